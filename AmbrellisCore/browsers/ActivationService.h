#pragma once

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "windows/DisplayLayout.h"
#include "windows/WindowEntry.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace ambrellis {

class BrowserTabAlertService;
class BrowserTabService;
class WindowRegistry;

// The one place that acts on what a card stands for: opens an installed application
// or a web destination, selects a browser or Terminal tab, brings a window forward
// (unhiding its application, unminimising it, moving it onto the display the user
// is looking at, raising and focusing it), raises a window where it is, and closes
// a window. A window whose process cannot be found (its card's process is a
// window-class key) is raised, moved and closed as a window alone: nothing is asked of
// or done to a process for it, and what would need one is refused with a log line.
// Main thread only.
class ActivationService final {
public:
    enum class Failure {
        windowGone,      // the card's window no longer exists
        applicationGone, // the card's process quit, or the installed application left its location
        notClosable,     // the window cannot be closed through Accessibility
        noProcess,       // the window names no process and cannot be reached as a window
    };
    static QString description(Failure failure);

    // What activate came to: a failure, or whether the target itself was raised
    // (or its opening or tab selection started) rather than only its application.
    struct Outcome {
        bool raised = false;
        std::optional<Failure> failure;

        static Outcome success(bool raised) { return {raised, std::nullopt}; }
        static Outcome failed(Failure f) { return {false, f}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    using LaunchFailureHandler = std::function<void(const LaunchableApplication&, const QString& errorDescription)>;

    // The services must outlive the service and the tab selections it starts.
    ActivationService(WindowRegistry& registry, BrowserTabService& tabs, BrowserTabAlertService& tabStrips,
                      Workspace& workspace, Scheduler& mainThread, const Clock& clock = Clock::system());

    // Told on the main thread when opening an installed application failed.
    LaunchFailureHandler onApplicationLaunchFailure;

    Outcome activate(const WindowEntry& entry, bool canUseAccessibility, const DisplayLayout& displayLayout,
                     const std::optional<DisplayInfo>& lookingAt);
    // Presses the close button of the card's own window; nullopt on success.
    std::optional<Failure> close(const WindowEntry& entry, bool canUseAccessibility);
    // Brings the window forward where it is, without the display logic.
    void raiseInPlace(const WindowEntry& entry, bool canUseAccessibility);
    // Opens an address in its default handler; only web addresses are handed on.
    bool open(const WebSearch::Destination& destination);

    // The tab selection the last activate of a tab card started, finished once its
    // script has answered and any fallback press is posted to the main thread
    // (true when the script selected the tab). Invalid before the first.
    QFuture<bool> lastTabSelection() const { return lastTabSelection_; }

private:
    Outcome openApplication(const LaunchableApplication& application);
    Outcome activateTab(const WindowEntry& entry, const BrowserTab& tab);
    Outcome activateWindow(const WindowEntry& entry, bool canUseAccessibility, const DisplayLayout& displayLayout,
                           const std::optional<DisplayInfo>& lookingAt);
    bool raiseAndActivate(const WindowEntry& entry, const AXElementRef& axWindow, bool activateApplicationFirst);
    // Brings the card's application forward by its process; none for a window-class key.
    void activateApplication(const WindowEntry& entry);
    static std::optional<Rect> currentFrame(const AXElementRef& window);
    // Whether an unresolvable window is certainly gone rather than out of reach.
    bool isWindowGone(const WindowEntry& entry) const;

    WindowRegistry& registry_;
    BrowserTabService& tabs_;
    BrowserTabAlertService& tabStrips_;
    Workspace& workspace_;
    Scheduler& mainThread_;
    const Clock& clock_;
    QFuture<bool> lastTabSelection_;
};

} // namespace ambrellis
