#pragma once

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/WindowServer.h"
#include "platform/WorkQueue.h"
#include "platform/Workspace.h"
#include "windows/SingleFlightGate.h"
#include "windows/WindowEntry.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ambrellis {

// The one enumerator of switchable windows. It combines the window server's list
// (numbers, stacking order, titles with screen-capture access) with each
// application's Accessibility windows, read in parallel under one deadline, and
// remembers windows seen through Accessibility so they can still be shown and raised
// from another Space.
//
// Thread-safe: enumeration runs on a background queue, element resolution on the main
// thread. The cache lock is never held across an Accessibility request.
class WindowRegistry final {
public:
    struct ApplicationMetadata {
        QString name;
        QImage icon;
        std::optional<QString> bundleIdentifier;
    };

    struct RememberedWindow {
        ProcessID processID = 0;
        AXElementRef axElement;
        QString title;
        Rect frame;
        bool isMinimized = false;
        double lastSeen = 0; // seconds since 2001-01-01
    };

    // One reading of the window server's list.
    struct ZOrderSnapshot {
        struct Candidate {
            WindowID id = 0;
            ProcessID pid = 0;
            Rect frame; // zero when the server gives none
            std::optional<QString> title;
            bool isOnScreen = false;
        };
        // From 0 at the frontmost on-screen window; on-screen windows first.
        std::unordered_map<WindowID, std::int64_t> byWindowID;
        // Per process: on-screen windows front to back, then qualifying off-screen ones.
        std::unordered_map<ProcessID, std::vector<Candidate>> candidatesByPID;
        // Every normal-layer window of another process, on screen or not.
        std::unordered_set<WindowID> liveWindowIDs;
        // Titled off-screen windows of regular applications, at least 200 x 120.
        std::vector<Candidate> offScreenCandidates;
    };

    // zOrder of a card whose window the snapshot does not know.
    static constexpr std::int64_t noPosition = std::numeric_limits<std::int64_t>::max() - 1;

    // The services must outlive the registry.
    WindowRegistry(WindowServer& windowServer, Accessibility& accessibility, Workspace& workspace,
                   const Clock& clock = Clock::system());
    ~WindowRegistry(); // waits for Accessibility reads still running
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // Blocks for at most the budget plus the window-list readings and card building.
    // Where no read asks an application (enumeratesWithoutApplications), the reads run
    // one after another on the calling thread.
    std::vector<WindowEntry> enumerate(std::optional<std::vector<RunningApplication>> applications,
                                       double accessibilityTimeout);
    std::vector<RunningApplication> switchableApplications() const;
    // Whether enumerate() is answered from what the window server and this process
    // keep, asking no application: then it needs no worker and may run on the main
    // thread.
    bool enumeratesWithoutApplications() const;
    void warmCaches();
    ZOrderSnapshot captureZOrder(const std::unordered_set<ProcessID>& regularProcessIDs) const;

    void invalidateCache(ProcessID pid);
    AXElementRef axElement(WindowID number) const;
    // A live element for a window card, or null (the caller then activates only the
    // application).
    AXElementRef resolveAXElement(const WindowEntry& entry);
    // The card's own window and no other, for operations that destroy (closing): its
    // element or the remembered one while it answers (and, where window numbers can
    // be read, carries the card's number), else the application's window with the
    // card's number. Never a title or only-window guess. Null when not found.
    AXElementRef resolveAXElementStrictly(const WindowEntry& entry);
    // Whether the window server still lists the window, on any Space and minimised
    // or not; absent when the list cannot be read.
    std::optional<bool> isWindowListed(WindowID number) const;
    // Every window the registry remembers, on this Space as on others.
    std::size_t rememberedWindowCount() const;

    // Blocks until every Accessibility read has ended, late ones included.
    void waitForAccessibilityReads();

    // The Accessibility reads of one enumeration run on at most this many threads.
    static constexpr std::size_t accessibilityWorkers = 4;
    std::size_t accessibilityWorkerCount() const;

private:
    struct ApplicationAccessibilityEnumeration {
        std::vector<WindowEntry> entries;
        bool startedFreshQuery = false;
        bool readWindowList = false; // the application answered its window list
    };
    struct AccessibilityOutcome {
        std::vector<WindowEntry> entries;
        std::vector<RunningApplication> withoutTimelyResult;
        bool anyAnswered = false; // some application answered its window list in time
    };
    using Apps = std::vector<RunningApplication>;

    std::vector<WindowServerWindow> normalLayerWindows(unsigned options) const;
    std::optional<ZOrderSnapshot::Candidate> candidate(const WindowServerWindow& window, bool isOnScreen) const;
    AccessibilityOutcome enumerateViaAccessibility(std::shared_ptr<const ZOrderSnapshot> zIndex,
                                                   std::shared_ptr<const Apps> apps, double timeout);
    std::optional<std::vector<WindowEntry>> windows(const RunningApplication& app, const ZOrderSnapshot& zIndex,
                                                    std::unordered_set<WindowID>& consumed, quint64 deadline);
    std::optional<WindowID> matchWindowListCandidate(ProcessID pid, const Rect& frame, const ZOrderSnapshot& zIndex,
                                                     std::unordered_set<WindowID>& consumed) const;
    std::vector<WindowEntry> enumerateFromWindowListOnly(const ZOrderSnapshot& zIndex, const Apps& apps);

    AXElementRef applicationElement(ProcessID pid);
    ApplicationMetadata metadata(const RunningApplication& app);
    std::unordered_map<ProcessID, ApplicationMetadata> metadataByProcess(const Apps& apps);
    void remember(const std::vector<WindowEntry>& entries, double time);
    void pruneRememberedWindows(const std::unordered_set<WindowID>& liveWindowIDs);
    std::vector<WindowEntry> rememberedEntries(const std::unordered_set<WindowID>& excluding,
                                               const ZOrderSnapshot& zIndex, const Apps& apps);
    std::vector<WindowEntry> offScreenEntries(const std::unordered_set<WindowID>& excluding,
                                              const ZOrderSnapshot& zIndex, const Apps& apps);
    AXElementRef elementByNumber(const WindowEntry& entry);
    AXElementRef liveAXElement(ProcessID pid, WindowID windowID, const QString& title, const Rect& frame);
    static double frameDistance(const AXElementRef& element, const Rect& frame);
    static bool answersRole(const AXElementRef& element);

    WindowServer& windowServer_;
    Accessibility& accessibility_;
    Workspace& workspace_;
    const Clock& clock_;
    const ProcessID ownProcessID_;

    mutable std::mutex cacheLock_;
    std::unordered_map<ProcessID, AXElementRef> applicationElements_;
    std::unordered_map<ProcessID, ApplicationMetadata> applicationMetadata_;
    std::unordered_map<WindowID, RememberedWindow> rememberedWindows_;

    SingleFlightGate<ProcessID> accessibilityInFlight_;
    // Last, so it is destroyed first: late reads end while what they touch still lives.
    std::unique_ptr<WorkQueue> accessibilityQueue_;
};

} // namespace ambrellis
