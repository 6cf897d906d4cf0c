#pragma once

#include "common/Geometry.h"
#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/Workspace.h"

#include <QImage>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace ambrellis {

using SpaceID = int;

struct SimulatedApplication {
    ProcessID pid = 0; // 0: assigned by addApplication
    std::optional<QString> localizedName;
    std::optional<QString> bundleIdentifier;
    QImage icon;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isHidden = false;
    bool isTerminated = false;

    // Accessibility behaviour.
    double responseDelay = 0; // seconds every request to this application takes
    bool observerCreationFails = false;
    std::map<QString, AXError> failingAttributes; // reads of the application element
    std::map<QString, AXAttributeValue> extraAttributes;
};

enum class SimulatedNumberLookup { answers, fails, answersZero };

struct SimulatedWindow {
    WindowID number = 0; // 0: assigned by addWindow
    ProcessID pid = 0;   // set by addWindow
    QString title;
    Rect frame; // global, origin at the top left of the main display
    bool isMinimized = false;
    SpaceID space = -1; // -1: the active Space when added; 0: every Space
    QString role = QStringLiteral("AXWindow");
    std::optional<QString> subrole = QStringLiteral("AXStandardWindow"); // absent: no such attribute
    std::int64_t layer = 0;
    bool isDesktopElement = false;
    bool isOrderedOut = false; // exists but is not drawn (not on screen anywhere)
    bool isFullScreen = false;
    bool hasCloseButton = true;
    bool listedByAccessibility = true;

    // Window-server faults.
    bool serverReportsBounds = true;
    bool serverReportsOwner = true;

    // Accessibility faults and extras.
    SimulatedNumberLookup numberLookup = SimulatedNumberLookup::answers;
    std::map<QString, AXError> failingAttributes;
    std::map<QString, AXError> refusedWrites;
    std::map<QString, AXError> refusedActions;
    std::map<QString, AXAttributeValue> extraAttributes;
};

// One in-memory desktop: applications, their windows, the Spaces, and what the
// system would do to us (late answers, failing reads, a missing window-number
// lookup). The platform services in this directory (SimulatedWindowServer,
// SimulatedAccessibility, SimulatedWorkspace, and the ones added later) are small
// views of this one state, so a change made here is seen by all of them alike.
//
// Thread-safe. Notifications are delivered synchronously on the thread that makes
// the change; tests make changes on the main thread, as the real desktop delivers.
class SimulatedDesktop final {
public:
    static constexpr SpaceID allSpaces = 0; // a window shown on every Space

    using Application = SimulatedApplication;
    using NumberLookup = SimulatedNumberLookup;
    using Window = SimulatedWindow;

    struct State {
        std::vector<Application> applications; // launch order
        std::vector<Window> windows;           // front to back
        std::vector<SpaceID> spaces{1};
        SpaceID activeSpace = 1;
        std::optional<ProcessID> frontmost;
        ProcessID ownProcessID = 100;
        bool accessibilityTrusted = true;
        int trustPromptCount = 0;
        bool screenCaptureAccess = true;
        bool windowListFails = false;
        bool windowNumberLookupAvailable = true;
        bool dynamicLoaderAvailable = true;

        const Application* application(ProcessID pid) const;
        Application* application(ProcessID pid);
        const Window* window(WindowID number) const;
        Window* window(WindowID number);
        // Drawn on the active Space: not minimised, not hidden, not ordered out.
        bool isOnScreen(const Window& w) const;
        // Accessibility lists an application's windows of the active Space and its
        // minimised windows.
        bool isListedByAccessibility(const Window& w) const;
    };

    // What an Accessibility request asked, in the order they arrived.
    struct Request {
        enum class Kind { read, write, action, lookup };
        ProcessID pid = 0;
        WindowID window = 0; // 0: the application element or another element
        Kind kind = Kind::read;
        QString name;
    };

    enum class Event { applicationActivated, applicationTerminated, activeSpaceChanged };
    using Listener = std::function<void(Event, ProcessID)>;

    explicit SimulatedDesktop(const Clock& clock = Clock::system());
    ~SimulatedDesktop(); // stops delaying
    SimulatedDesktop(const SimulatedDesktop&) = delete;
    SimulatedDesktop& operator=(const SimulatedDesktop&) = delete;

    const Clock& clock() const { return clock_; }

    // Reads or changes the whole state under the lock. `f` must not call back into
    // the desktop or its services.
    template <class F>
    auto read(F&& f) const
    {
        std::lock_guard lock(mutex_);
        return f(static_cast<const State&>(state_));
    }
    template <class F>
    auto modify(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f(state_);
    }

    // Building.
    ProcessID addApplication(Application app = {});
    // The new window goes behind the existing ones, so windows added in turn are
    // listed front to back.
    WindowID addWindow(ProcessID pid, Window window = {});
    // A window whose process cannot be found (a client on another machine): it goes to
    // the application of its window class (ProcessKey::forWindowClass), made on first
    // use, named by the class, as the X11 workspace names one.
    WindowID addWindowOfNoProcess(const QString& windowClass, Window window = {});
    SpaceID addSpace();
    void setOwnProcessID(ProcessID pid);

    // Changes as the user or the applications make them.
    void updateApplication(ProcessID pid, const std::function<void(Application&)>& change);
    void updateWindow(WindowID number, const std::function<void(Window&)>& change);
    void raise(WindowID number);   // to the front of the stack
    void activate(ProcessID pid);  // frontmost, unhidden, windows of the Space raised
    void terminate(ProcessID pid); // windows gone, marked terminated
    void closeWindow(WindowID number);
    void moveWindowToSpace(WindowID number, SpaceID space);
    void switchToSpace(SpaceID space);

    // Faults and permissions.
    void setResponseDelay(ProcessID pid, double seconds);
    void setAccessibilityTrusted(bool trusted);
    void setScreenCaptureAccess(bool granted);
    void setWindowListFails(bool fails);
    // Takes effect for Accessibility services that have not resolved the lookup yet.
    void setWindowNumberLookupAvailable(bool available);

    // Requests, for tests.
    std::vector<Request> requests() const;
    // On by default; benchmarks turn the journal off so it does not grow.
    void setRecordsRequests(bool records);
    std::size_t requestCount(ProcessID pid) const;
    void clearRequests();
    // Blocks until `count` requests to the application are waiting on its delay (or
    // ten seconds of real time pass, which answers false).
    bool waitForWaitingRequests(ProcessID pid, std::size_t count = 1) const;
    // Every request waiting right now answers as if its delay had passed.
    void releaseWaitingRequests();
    // From now on no request waits (tear-down: late reads finish at once).
    void stopDelaying();

    // Listeners of changes (the simulated workspace); removing twice does nothing.
    quint64 addListener(Listener listener);
    void removeListener(quint64 token);

    // For the services: journals a request, then blocks for the application's delay.
    // cannotComplete when the delay exceeds the timeout (after waiting the timeout),
    // invalidElement when the application is gone.
    AXError awaitAnswer(const Request& request, float messagingTimeout) const;

private:
    void notify(Event event, ProcessID pid);

    const Clock& clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    State state_;
    ProcessID nextPID_ = 1000;
    WindowID nextWindowNumber_ = 100;
    SpaceID nextSpace_ = 2;
    mutable std::vector<Request> requests_;
    bool recordsRequests_ = true;
    mutable std::map<ProcessID, std::size_t> waiting_;
    quint64 releaseGeneration_ = 0;
    bool shuttingDown_ = false;

    std::mutex listenerMutex_;
    std::map<quint64, Listener> listeners_;
    quint64 nextListener_ = 1;
};

} // namespace ambrellis
