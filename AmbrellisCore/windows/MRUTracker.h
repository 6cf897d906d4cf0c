#pragma once

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "windows/WindowEntry.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ambrellis {

// When each window was last activated, and the recency order of a presentation's
// cards. It learns activations from the workspace, from an Accessibility observer on
// the frontmost application, and from the switcher's own activations.
// Confined to the main thread.
class MRUTracker final {
public:
    struct Ordering {
        std::vector<WindowEntry> searchable; // every window, in recency order
        std::vector<WindowEntry> resting;    // shown before anything is typed
    };

    // The stamp base of windows never seen on the active Space.
    static constexpr double unseenBase = -4611686018427387904.0; // -2^62

    // The services and the clock (wall seconds since 2001-01-01) must outlive it.
    MRUTracker(Workspace& workspace, Accessibility& accessibility, WindowServer& windowServer,
               const Clock& clock = Clock::system());
    ~MRUTracker(); // stops observing
    MRUTracker(const MRUTracker&) = delete;
    MRUTracker& operator=(const MRUTracker&) = delete;

    void startObserving();
    void stopObserving();
    bool isObserving() const { return !workspaceObservers_.empty(); }
    std::optional<ProcessID> observedProcessID() const { return observedPID_; }

    void recordActivation(const WindowEntry& entry);
    void forget(WindowID windowID);
    void prune(const std::unordered_set<WindowID>& livingWindowIDs);
    std::optional<double> timestamp(WindowID windowID) const;

    Ordering ordered(const std::vector<WindowEntry>& entries, int historyDepth,
                     const QSet<QString>& pinnedApplications) const;
    // `entries` already in recency order: each application keeps its first
    // `historyDepth` windows (and always its first one).
    static std::vector<WindowEntry> resting(const std::vector<WindowEntry>& entries, int historyDepth);

private:
    void stampFocusedWindow(const RunningApplication& app);
    void attachAXObserver(const RunningApplication& app);
    void detachAXObserver();
    void handleNotification(const AXElementRef& element);
    void stamp(WindowID windowID);
    std::optional<WindowID> frontmostWindowID(ProcessID pid) const;

    Workspace& workspace_;
    Accessibility& accessibility_;
    WindowServer& windowServer_;
    const Clock& clock_;

    std::unordered_map<WindowID, double> timestamps_;
    std::vector<Workspace::ObserverToken> workspaceObservers_;
    std::unique_ptr<AXObserver> axObserver_;
    std::optional<ProcessID> observedPID_;
    AXElementRef observedAppElement_;
};

} // namespace ambrellis
