/*
 * Remembers when each window was last activated and sorts window entries by that. Workspace
 * activations stamp the application's focused window and move a single accessibility observer to
 * that application, whose notifications then stamp window changes inside it. Stamps are kept by
 * window number until forget() or prune() drops them. Ordering combines them with last-seen times
 * and z-order for windows that have no stamp, and yields a full searchable list plus a shorter
 * resting one.
 */
#include "windows/MRUTracker.h"

#include "common/Log.h"
#include "windows/AXBridge.h"

#include <QStringList>

#include <algorithm>

namespace ambrellis {

namespace {

// Seen stamps sit this far below activation stamps, so any activation outranks any
// sighting while clock values stay below it (until about 2064).
constexpr double kSeenOffset = 2'000'000'000.0;

// Where an entry's rank came from. It is used only for the log; the sort looks at the numeric
// stamp alone.
enum class StampSource { used, seen, stack };

QString sourceName(StampSource s)
{
    switch (s) {
    case StampSource::used: return QStringLiteral("used");
    case StampSource::seen: return QStringLiteral("seen");
    case StampSource::stack: return QStringLiteral("stack");
    }
    return {};
}

QString logName(const RunningApplication& app)
{
    return app.localizedName ? *app.localizedName : QStringLiteral("pid %1").arg(app.processIdentifier);
}

} // namespace

MRUTracker::MRUTracker(Workspace& workspace, Accessibility& accessibility, WindowServer& windowServer,
                       const Clock& clock)
    : workspace_(workspace), accessibility_(accessibility), windowServer_(windowServer), clock_(clock)
{}

// The registered callbacks capture `this`, so they must be removed before the members go away.
MRUTracker::~MRUTracker() { stopObserving(); }

// --- observation -----------------------------------------------------------

void MRUTracker::startObserving()
{
    if (isObserving())
        return;
    // The direct read records the window focused at the moment of activation; the observer
    // attached afterwards covers later changes within the same application.
    workspaceObservers_.push_back(workspace_.observeActivation([this](const RunningApplication& app) {
        stampFocusedWindow(app);
        attachAXObserver(app);
    }));
    workspaceObservers_.push_back(workspace_.observeTermination([this](const RunningApplication& app) {
        // Only the observer is dropped; the stamps of the application's windows stay until they
        // are forgotten or pruned.
        if (observedPID_ == app.processIdentifier)
            detachAXObserver();
    }));
    // This application became frontmost before the observers were registered, so it is stamped and
    // observed directly instead of waiting for its next activation.
    if (auto front = workspace_.frontmostApplication()) {
        stampFocusedWindow(*front);
        attachAXObserver(*front);
    }
}

void MRUTracker::stopObserving()
{
    for (auto token : workspaceObservers_)
        workspace_.removeObserver(token);
    workspaceObservers_.clear();
    detachAXObserver();
}

// Tries the focused window named by Accessibility first, then the application's frontmost window
// in the window server's list. If neither gives a number nothing is stamped, and the application's
// windows keep the rank they had.
void MRUTracker::stampFocusedWindow(const RunningApplication& app)
{
    AXElementRef appElement = accessibility_.applicationElement(app.processIdentifier);
    if (appElement)
        appElement->setMessagingTimeout(AXBridge::messagingTimeout);
    const QString name = logName(app);
    // A null application element needs no check of its own: the bridge returns null for it and the
    // window server is asked instead.
    if (AXElementRef focused = AXBridge::element(appElement, QStringLiteral("AXFocusedWindow"))) {
        if (auto id = AXBridge::windowID(accessibility_, focused)) {
            stamp(*id);
            Log::registry().info(
                QStringLiteral("recorded activation of %1 window %2 from Accessibility").arg(name).arg(*id));
            return;
        }
    }
    if (auto id = frontmostWindowID(app.processIdentifier)) {
        stamp(*id);
        Log::registry().info(
            QStringLiteral("recorded activation of %1 window %2 from the window server; Accessibility named none")
                .arg(name)
                .arg(*id));
        return;
    }
    Log::registry().info(
        QStringLiteral("could not identify a window for %1; it keeps no activation of its own").arg(name));
}

void MRUTracker::attachAXObserver(const RunningApplication& app)
{
    const ProcessID pid = app.processIdentifier;
    if (observedPID_ == pid)
        return;
    // One application is observed at a time. The old observer goes before the new one is created,
    // so if creation fails no process is recorded as observed and the next activation tries again.
    detachAXObserver();
    // The observer is owned here and destroyed before the tracker, so the callback
    // never outlives `this`.
    auto observer = accessibility_.createObserver(
        pid, [this](const AXElementRef& element, const QString&) { handleNotification(element); });
    if (!observer) {
        Log::registry().debug(QStringLiteral("AXObserverCreate failed for pid %1; MRU falls back to z-order").arg(pid));
        return;
    }
    AXElementRef appElement = accessibility_.applicationElement(pid);
    if (appElement) {
        appElement->setMessagingTimeout(AXBridge::messagingTimeout);
        for (const char* n : {"AXFocusedWindowChanged", "AXMainWindowChanged", "AXApplicationActivated"})
            observer->addNotification(appElement, QString::fromLatin1(n));
    }
    axObserver_ = std::move(observer);
    observedPID_ = pid;
    observedAppElement_ = std::move(appElement);
}

void MRUTracker::detachAXObserver()
{
    axObserver_.reset();
    observedPID_.reset();
    observedAppElement_.reset();
}

void MRUTracker::handleNotification(const AXElementRef& element)
{
    if (!element)
        return;
    // The element may be something other than a window and then has no window number; its process
    // is used to find that application's frontmost window.
    if (auto id = AXBridge::windowID(accessibility_, element)) {
        stamp(*id);
        return;
    }
    const auto pid = element->processID();
    if (!pid)
        return;
    if (auto id = frontmostWindowID(*pid))
        stamp(*id);
}

// Relies on the window server listing windows front to back, so the first match is the frontmost.
// Layer 0 holds ordinary windows; menus and panels sit on other layers, and a window with no known
// layer does not match either.
std::optional<WindowID> MRUTracker::frontmostWindowID(ProcessID pid) const
{
    auto list = windowServer_.windowList(WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements);
    if (!list)
        return std::nullopt;
    for (const auto& w : *list) {
        if (w.ownerProcessID == pid && w.layer == std::optional<std::int64_t>(0) && w.number != 0)
            return w.number;
    }
    return std::nullopt;
}

// --- stamps ----------------------------------------------------------------

void MRUTracker::stamp(WindowID windowID) { timestamps_[windowID] = clock_.now(); }

void MRUTracker::recordActivation(const WindowEntry& entry)
{
    // Entries that do not stand for a window have no number of their own to stamp.
    if (entry.isWindow())
        stamp(entry.windowID);
}

void MRUTracker::forget(WindowID windowID) { timestamps_.erase(windowID); }

void MRUTracker::prune(const std::unordered_set<WindowID>& livingWindowIDs)
{
    // Without this, stamps of closed windows would pile up. An empty set clears every stamp.
    std::erase_if(timestamps_, [&](const auto& item) { return !livingWindowIDs.count(item.first); });
}

std::optional<double> MRUTracker::timestamp(WindowID windowID) const
{
    auto it = timestamps_.find(windowID);
    return it == timestamps_.end() ? std::nullopt : std::optional<double>(it->second);
}

// --- ordering --------------------------------------------------------------

MRUTracker::Ordering MRUTracker::ordered(const std::vector<WindowEntry>& entries, int historyDepth,
                                         const QSet<QString>& pinnedApplications) const
{
    if (entries.empty())
        return {};

    // Points into the caller's entries, so sorting moves small records and not whole entries; the
    // pointers are used only within this call.
    struct Ranked {
        const WindowEntry* entry;
        double stamp;
        StampSource source;
        bool pinned;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(entries.size());
    for (const auto& e : entries) {
        // An entry without a bundle identifier can never count as pinned.
        Ranked r{&e, 0, StampSource::stack, e.bundleIdentifier && pinnedApplications.contains(*e.bundleIdentifier)};
        if (auto it = timestamps_.find(e.windowID); it != timestamps_.end()) {
            r.stamp = it->second;
            r.source = StampSource::used;
        } else if (e.lastSeenOnActiveSpace) {
            // For example, a sighting at 700,000,000 becomes -1,300,000,000 and so ranks below an
            // activation at 600,000,000, while later sightings still rank above earlier ones.
            r.stamp = *e.lastSeenOnActiveSpace - kSeenOffset;
            r.source = StampSource::seen;
        } else {
            // Subtracting the z-order puts windows nearer the front higher: z-order 1 gets a
            // larger stamp than z-order 4.
            r.stamp = unseenBase - double(e.zOrder);
        }
        ranked.push_back(r);
    }
    // Pinned applications come first, then the newer stamp, then the window nearer the front. The
    // window number makes the result repeatable when all of these are equal.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        if (a.stamp != b.stamp)
            return a.stamp > b.stamp;
        if (a.entry->zOrder != b.entry->zOrder)
            return a.entry->zOrder < b.entry->zOrder;
        return a.entry->windowID < b.entry->windowID;
    });
    // The window the user is looking at leads, even ahead of pinned applications.
    std::size_t front = 0;
    // Finds the smallest z-order; on a tie the entry already ranked higher stays ahead.
    for (std::size_t i = 1; i < ranked.size(); ++i) {
        if (ranked[i].entry->zOrder < ranked[front].entry->zOrder)
            front = i;
    }
    // Moves that one entry to the head and shifts the ones before it back by a place, keeping
    // their order: A B C D with C in front becomes C A B D.
    if (front != 0)
        std::rotate(ranked.begin(), ranked.begin() + std::ptrdiff_t(front), ranked.begin() + std::ptrdiff_t(front) + 1);

    Ordering ordering;
    ordering.searchable.reserve(ranked.size());
    // By place in the searchable list: only the log line below reads them, so no
    // card's identity is built for them.
    std::vector<StampSource> sources;
    sources.reserve(ranked.size());
    for (const auto& r : ranked) {
        ordering.searchable.push_back(*r.entry);
        sources.push_back(r.source);
    }
    // Trimmed from the list already sorted, so each application keeps its best-ranked windows and
    // the front window always survives.
    ordering.resting = resting(ordering.searchable, historyDepth);

    const auto total = qlonglong(ordering.searchable.size());
    if (ordering.resting.size() < ordering.searchable.size()) {
        Log::registry().info(
            QStringLiteral("history depth %1 trimmed %2 of %3 windows from the resting list; all %4 remain searchable")
                .arg(historyDepth)
                .arg(total - qlonglong(ordering.resting.size()))
                .arg(total)
                .arg(total));
    }
    Log::registry().info([&] {
        QStringList heads;
        for (std::size_t i = 0; i < std::min<std::size_t>(4, ordering.resting.size()); ++i) {
            const auto& e = ordering.resting[i];
            StampSource source = StampSource::stack;
            // Trimming shifts positions, so a resting entry's index does not lead to its source;
            // the entry is looked up in the searchable list. The window number is compared first,
            // which avoids building identities for most pairs.
            for (std::size_t j = 0; j < ordering.searchable.size(); ++j) {
                const WindowEntry& o = ordering.searchable[j];
                if (o.windowID == e.windowID && o.id() == e.id()) {
                    source = sources[j];
                    break;
                }
            }
            heads << QStringLiteral("%1 (%2)").arg(e.applicationName, sourceName(source));
        }
        return QStringLiteral("ordered by recency: %1").arg(heads.join(QStringLiteral(", ")));
    });
    return ordering;
}

// The depth limits windows per application, not the whole list. With depth 2, the entries A1 A2 B1
// A3 become A1 A2 B1, in their original order.
std::vector<WindowEntry> MRUTracker::resting(const std::vector<WindowEntry>& entries, int historyDepth)
{
    // No application can have more windows than there are entries, so nothing would be trimmed.
    // The sign is tested first because a negative depth would turn into a huge unsigned number.
    if (historyDepth >= 0 && std::size_t(historyDepth) >= entries.size())
        return entries;
    std::unordered_map<QString, int> kept;
    std::vector<WindowEntry> out;
    for (const auto& e : entries) {
        // Applications without a bundle identifier are grouped by name instead.
        const QString key = e.bundleIdentifier.value_or(e.applicationName);
        int& count = kept[key];
        // A depth of zero or less still keeps one window per application, so none vanishes from
        // the resting list.
        if (count < std::max(historyDepth, 1)) {
            out.push_back(e);
            ++count;
        }
    }
    return out;
}

} // namespace ambrellis
