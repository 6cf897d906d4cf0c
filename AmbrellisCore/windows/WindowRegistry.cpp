/*
 * Lists the windows for the switcher by joining Accessibility reads, which give titles, state and
 * elements, with the window server's list, which gives numbers and stacking. enumerate() takes one
 * snapshot of that list, reads the applications up to a deadline, fills the gaps from the snapshot
 * and adds windows remembered or found elsewhere. Windows read through Accessibility are
 * remembered with their elements, which the resolve methods use later to reach a card's window.
 * cacheLock_ guards the caches and is released before an application or the platform is asked.
 */
#include "windows/WindowRegistry.h"

#include "platform/AXNames.h"

#include "common/AppIdentity.h"
#include "common/Log.h"
#include "platform/Stopwatch.h"
#include "windows/AXBridge.h"
#include "windows/BoundedConcurrentCollector.h"

#include <QStringList>

#include <algorithm>

namespace ambrellis {

namespace {

// captureZOrder() reads both lists: a window in the second but not in the first is taken as off
// screen.
constexpr unsigned kOnScreenWindows = WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements;
constexpr unsigned kAllWindows = WindowListOption::excludeDesktopElements;

// Applied to x, y, width and height separately: 100 matches 102 but not 103.
constexpr double kFrameMatchTolerance = 2;
// These limits hold only for windows missing from the on-screen list: 200 by 120 is enough, 199 by
// 500 is not.
constexpr double kOffScreenMinimumWidth = 200;
constexpr double kOffScreenMinimumHeight = 120;

// Callers ask this only about a subrole that could be read; a window without one is let through.
bool isAllowedSubrole(const QString& subrole) { return subrole == QLatin1String("AXStandardWindow"); }

// Wider and higher than one point: smaller windows are helpers, not documents.
bool hasCardSize(const Rect& frame) { return frame.width() > 1 && frame.height() > 1; }

bool framesMatch(const Rect& a, const Rect& b)
{
    return std::abs(a.x() - b.x()) <= kFrameMatchTolerance && std::abs(a.y() - b.y()) <= kFrameMatchTolerance
           && std::abs(a.size.width - b.size.width) <= kFrameMatchTolerance
           && std::abs(a.size.height - b.size.height) <= kFrameMatchTolerance;
}

// A window in neither list still gets a card, with noPosition as its order.
std::int64_t zOrderOf(const WindowRegistry::ZOrderSnapshot& zIndex, WindowID id)
{
    auto it = zIndex.byWindowID.find(id);
    return it == zIndex.byWindowID.end() ? WindowRegistry::noPosition : it->second;
}

QString displayName(const RunningApplication& app)
{
    if (app.localizedName)
        return *app.localizedName;
    return QStringLiteral("pid %1").arg(app.processIdentifier);
}

// Overrides the field's default of true: a card counts as off the active Space until enumerate()
// marks those that Accessibility returned.
WindowEntry card(WindowID id, ProcessID pid, const WindowRegistry::ApplicationMetadata& meta)
{
    WindowEntry e;
    e.windowID = id;
    e.processID = pid;
    e.applicationName = meta.name;
    e.applicationIcon = meta.icon;
    e.bundleIdentifier = meta.bundleIdentifier;
    e.isOnActiveSpace = false;
    return e;
}

} // namespace

WindowRegistry::WindowRegistry(WindowServer& windowServer, Accessibility& accessibility, Workspace& workspace,
                               const Clock& clock)
    : windowServer_(windowServer), accessibility_(accessibility), workspace_(workspace), clock_(clock),
      ownProcessID_(workspace.ownProcessID()),
      // A few workers: the reads answer mostly from what the desktop already keeps,
      // so more threads would only wait on each other. A read that outlives its
      // deadline keeps its worker, but an application is never asked twice at once
      // and a read whose deadline passed in the queue ends at once, so the others
      // still answer. Idle workers end.
      accessibilityQueue_(std::make_unique<WorkQueue>(AppIdentity::queueLabel(".accessibility-enumeration"),
                                                      WorkQueue::Kind::concurrent, accessibilityWorkers,
                                                      WorkQueue::defaultIdleSeconds, &clock))
{}

// Defined here, where WorkQueue is a complete type, as deleting it through the unique_ptr
// requires.
WindowRegistry::~WindowRegistry() = default;

// enumerate() stops waiting at its timeout while a slow read may still hold a worker; this waits
// for the reads left behind.
void WindowRegistry::waitForAccessibilityReads() { accessibilityQueue_->drain(); }

std::size_t WindowRegistry::accessibilityWorkerCount() const { return accessibilityQueue_->workerCount(); }

// --- enumeration -----------------------------------------------------------

bool WindowRegistry::enumeratesWithoutApplications() const { return accessibility_.readsWindowsWithoutApplications(); }

// Only regular applications count, and the switcher's own process is left out so that it does not
// list itself.
std::vector<RunningApplication> WindowRegistry::switchableApplications() const
{
    std::vector<RunningApplication> apps;
    for (auto& app : workspace_.runningApplications()) {
        if (app.activationPolicy == ActivationPolicy::regular && app.processIdentifier != ownProcessID_
            && !app.isTerminated)
            apps.push_back(std::move(app));
    }
    return apps;
}

// Layer 0 holds ordinary windows. A window whose layer is unknown is dropped as well, since an
// absent value does not equal 0. A failed reading looks the same as an empty one to the caller,
// which is why pruneRememberedWindows() ignores an empty set.
std::vector<WindowServerWindow> WindowRegistry::normalLayerWindows(unsigned options) const
{
    auto list = windowServer_.windowList(options);
    if (!list)
        return {};
    std::erase_if(*list, [](const WindowServerWindow& w) { return w.layer != std::optional<std::int64_t>(0); });
    return std::move(*list);
}

// A window needs a number and an owner to become a card, and the switcher's own windows are
// skipped. Missing bounds become a default Rect.
std::optional<WindowRegistry::ZOrderSnapshot::Candidate> WindowRegistry::candidate(const WindowServerWindow& window,
                                                                                   bool isOnScreen) const
{
    if (window.number == 0 || !window.ownerProcessID || *window.ownerProcessID == ownProcessID_)
        return std::nullopt;
    return ZOrderSnapshot::Candidate{window.number, *window.ownerProcessID, window.bounds.value_or(Rect()), window.name,
                                     isOnScreen};
}

// Positions count through both lists without a gap, on-screen windows first: with 11 and 12 on
// screen and 11, 12 and 30 in the full list, they get 0, 1 and 2. regularProcessIDs limits only
// the off-screen candidates.
WindowRegistry::ZOrderSnapshot WindowRegistry::captureZOrder(const std::unordered_set<ProcessID>& regularProcessIDs) const
{
    ZOrderSnapshot s;
    std::int64_t position = 0;
    for (const auto& w : normalLayerWindows(kOnScreenWindows)) {
        auto c = candidate(w, true);
        // A number listed twice would give two cards one identity; the first wins.
        if (!c || s.byWindowID.count(c->id))
            continue;
        s.byWindowID[c->id] = position++;
        s.liveWindowIDs.insert(c->id);
        s.candidatesByPID[c->pid].push_back(*c);
    }
    for (const auto& w : normalLayerWindows(kAllWindows)) {
        auto c = candidate(w, false);
        if (!c)
            continue;
        // Done before the filters below, because this set decides which remembered windows still
        // exist. A window without a title or below the minimum size would otherwise be forgotten
        // while it is open.
        s.liveWindowIDs.insert(c->id);
        if (s.byWindowID.count(c->id))
            continue;
        s.byWindowID[c->id] = position++;
        // The full list also holds windows nobody can see, so an off-screen one must belong to a
        // requested application, have a title and reach the minimum size.
        if (regularProcessIDs.count(c->pid) && c->title && !c->title->isEmpty()
            && c->frame.width() >= kOffScreenMinimumWidth && c->frame.height() >= kOffScreenMinimumHeight) {
            // The per-process list serves matching and fallback cards; offScreenCandidates serves
            // the cards for windows found elsewhere.
            s.candidatesByPID[c->pid].push_back(*c);
            s.offScreenCandidates.push_back(*c);
        }
    }
    return s;
}

// Without a given list the switchable applications are read. The result joins the parts in a fixed
// order: windows read now, fallbacks for applications that did not answer, remembered windows,
// then newly found ones. A window number taken by an earlier part is skipped by the later ones, so
// the part that knows more wins.
std::vector<WindowEntry> WindowRegistry::enumerate(std::optional<std::vector<RunningApplication>> applications,
                                                   double accessibilityTimeout)
{
    Stopwatch stopwatch(QStringLiteral("window enumeration"), Log::registry(), clock_);
    // Shared with the Accessibility reads, which may outlive this call.
    // An application listed twice would be read twice and give every card twice.
    Apps unique;
    std::unordered_set<ProcessID> pids;
    for (auto& app : applications ? std::move(*applications) : switchableApplications()) {
        if (pids.insert(app.processIdentifier).second)
            unique.push_back(std::move(app));
    }
    // Both are const from here on, so the workers can read them without a lock.
    auto apps = std::make_shared<const Apps>(std::move(unique));
    auto zIndex = std::make_shared<const ZOrderSnapshot>(captureZOrder(pids));

    std::vector<WindowEntry> result;
    // Without the permission the window list is the only source. This path leaves the remembered
    // windows as they are.
    if (!accessibility_.isProcessTrusted()) {
        result = enumerateFromWindowListOnly(*zIndex, *apps);
        Log::registry().debug(
            [&] { return QStringLiteral("enumerated %1 windows without Accessibility").arg(result.size()); });
        stopwatch.log();
        return result;
    }

    // One time serves the whole pass, taken before the reads, so a slow application does not make
    // its windows look more recent than the others.
    const double now = clock_.now();
    AccessibilityOutcome ax = enumerateViaAccessibility(zIndex, apps, accessibilityTimeout);

    // An application that answered with no windows (the user is on an empty Space)
    // is an answer: the windows remembered elsewhere still belong in the switcher.
    if (!ax.entries.empty() || ax.anyAnswered) {
        // Remembering comes before pruning, so a window that is not in this pass's snapshot, such
        // as one opened during the reads, is dropped again and remembered in a later pass.
        remember(ax.entries, now);
        pruneRememberedWindows(zIndex->liveWindowIDs);
        std::unordered_set<WindowID> seen;
        for (auto& e : ax.entries) {
            e.isOnActiveSpace = true;
            e.lastSeenOnActiveSpace = now;
            seen.insert(e.windowID);
        }
        std::vector<WindowEntry> fallbacks;
        // The insert both filters and records, so a window shown as a fallback is not added again
        // from memory below.
        for (auto& e : enumerateFromWindowListOnly(*zIndex, ax.withoutTimelyResult)) {
            if (seen.insert(e.windowID).second)
                fallbacks.push_back(std::move(e));
        }
        auto remembered = rememberedEntries(seen, *zIndex, *apps);
        // A remembered window is often among the off-screen candidates too. Recording it here
        // keeps the remembered card, which has an element, and stops offScreenEntries() from
        // adding a second one.
        for (const auto& e : remembered)
            seen.insert(e.windowID);
        auto discovered = offScreenEntries(seen, *zIndex, *apps);

        // Read before the move below, which leaves the source without its cards; the log needs the
        // number afterwards.
        const std::size_t axCount = ax.entries.size();
        result = std::move(ax.entries);
        result.reserve(result.size() + fallbacks.size() + remembered.size() + discovered.size());
        for (auto* part : {&fallbacks, &remembered, &discovered})
            std::move(part->begin(), part->end(), std::back_inserter(result));
        Log::registry().info(QStringLiteral("enumerated %1 windows (%2 AX-backed on this Space, %3 deadline fallbacks, "
                                            "%4 remembered elsewhere, %5 newly discovered elsewhere)")
                                 .arg(result.size())
                                 .arg(axCount)
                                 .arg(fallbacks.size())
                                 .arg(remembered.size())
                                 .arg(discovered.size()));
    } else if (!zIndex->byWindowID.empty()) {
        // No application answered although the window server sees windows, so its list is shown in
        // place of an empty switcher. Nothing is remembered or pruned.
        result = enumerateFromWindowListOnly(*zIndex, *apps);
        Log::registry().error(QStringLiteral("Accessibility enumeration returned nothing across %1 applications while "
                                             "CGWindowList sees %2 windows; falling back to %3 window-list entries")
                                  .arg(apps->size())
                                  .arg(zIndex->byWindowID.size())
                                  .arg(result.size()));
    } else {
        Log::registry().debug(QStringLiteral("no windows found by either Accessibility or CGWindowList"));
    }
    stopwatch.log();
    return result;
}

// Cards come out in the applications' order, whatever order the reads finished in. Each
// application either contributes its cards or lands in withoutTimelyResult, which enumerate() then
// serves from the window list.
WindowRegistry::AccessibilityOutcome
WindowRegistry::enumerateViaAccessibility(std::shared_ptr<const ZOrderSnapshot> zIndex,
                                          std::shared_ptr<const Apps> apps, double timeout)
{
    if (apps->empty())
        return {};
    // Reads that never wait on an application gain nothing from workers but the
    // hand-offs, each a wait for a CPU on a loaded machine; nor can one hang, so the
    // one-read-per-application gate (which would turn a background enumeration's
    // overlap into missing cards) is not needed.
    const bool local = enumeratesWithoutApplications();
    const BoundedConcurrentCollector::Submit submit =
        local ? BoundedConcurrentCollector::Submit([](std::function<void()> item) { item(); })
              : BoundedConcurrentCollector::Submit(
                  [this](std::function<void()> item) { accessibilityQueue_->async(std::move(item)); });
    // A queued read can run after this call has returned, so the snapshot and the applications are
    // shared by value. The registry is captured as a bare pointer and has to outlive the reads.
    auto collected = BoundedConcurrentCollector::collect(
        int(apps->size()), timeout, submit,
        [this, zIndex, apps, local](int index, quint64 deadline) {
            const RunningApplication& app = (*apps)[std::size_t(index)];
            const ProcessID pid = app.processIdentifier;
            ApplicationAccessibilityEnumeration outcome;
            // An earlier read of this application is still running. The untouched outcome has
            // startedFreshQuery unset, so the application is shown from the window list this time.
            if (!local && !accessibilityInFlight_.begin(pid))
                return outcome;
            // Releases the application on every way out of the read. It is created only after
            // begin() succeeded, so a caller that was turned away cannot release a key held by
            // another read. A null gate means the read runs locally and took no key.
            struct EndGuard {
                SingleFlightGate<ProcessID>* gate;
                ProcessID pid;
                ~EndGuard()
                {
                    if (gate)
                        gate->end(pid);
                }
            } guard{local ? nullptr : &accessibilityInFlight_, pid};
            // Belongs to this read alone and so needs no lock; candidates are matched within one
            // process, so the reads do not compete for a number.
            std::unordered_set<WindowID> consumed;
            auto entries = windows(app, *zIndex, consumed, deadline);
            outcome.startedFreshQuery = true;
            // Keeps a list that could not be read apart from one that was read and is empty; only
            // the first sends the application to the fallback.
            outcome.readWindowList = entries.has_value();
            if (entries)
                outcome.entries = std::move(*entries);
            return outcome;
        },
        clock_);

    AccessibilityOutcome out;
    // Grown once: an application a window (a desktop of terminals) would have the
    // list moved over and over as it doubles.
    std::size_t read = 0;
    for (const auto& [index, outcome] : collected.valuesByIndex)
        read += outcome.entries.size();
    out.entries.reserve(read);
    QStringList names;
    // Walks the applications and not the collected map, so that one with no entry, having missed
    // the deadline, is noticed.
    for (std::size_t i = 0; i < apps->size(); ++i) {
        auto it = collected.valuesByIndex.find(int(i));
        // An application whose window list could not be read is shown from the
        // window server, like one that did not answer in time.
        if (it == collected.valuesByIndex.end() || !it->second.startedFreshQuery || !it->second.readWindowList) {
            out.withoutTimelyResult.push_back((*apps)[i]);
            names << displayName((*apps)[i]);
            continue;
        }
        // Set even when the application returned no windows, which is how enumerate() recognises
        // an empty Space.
        out.anyAnswered = true;
        std::move(it->second.entries.begin(), it->second.entries.end(), std::back_inserter(out.entries));
    }
    if (!names.isEmpty())
        Log::registry().error(
            QStringLiteral("Accessibility unavailable by the deadline for: %1").arg(names.join(QStringLiteral(", "))));
    return out;
}

// Gives nullopt only when the application's window list cannot be read. When the deadline passes
// midway, the windows read completely so far are still returned. Numbers given to cards are added
// to consumed.
std::optional<std::vector<WindowEntry>> WindowRegistry::windows(const RunningApplication& app,
                                                                const ZOrderSnapshot& zIndex,
                                                                std::unordered_set<WindowID>& consumed, quint64 deadline)
{
    auto pastDeadline = [&] { return clock_.uptimeNanoseconds() >= deadline; };
    if (pastDeadline())
        return std::vector<WindowEntry>{};

    const ProcessID pid = app.processIdentifier;
    auto windowElements = AXBridge::elements(applicationElement(pid), AXName::windows);
    if (!windowElements)
        return std::nullopt;
    const ApplicationMetadata meta = metadata(app);
    // Asked once per application; without the lookup every window goes through matching by frame.
    const bool lookupAvailable = AXBridge::isWindowIDLookupAvailable(accessibility_);

    // Holds a window between the two passes: first everything is read, then the windows still
    // without a number are matched.
    struct Reading {
        AXElementRef element;
        QString title;
        bool isMinimized;
        Rect frame;
        std::optional<WindowID> number;
    };
    std::vector<Reading> readings;
    for (const auto& element : *windowElements) {
        // Each attribute read may wait on the other application, so the deadline is checked again
        // between reads. Leaving the loop drops the half-read window, so no card appears with
        // fields missing for lack of time.
        if (pastDeadline())
            break;
        // A role that cannot be read does not equal the window role, so such an element is
        // skipped.
        if (AXBridge::string(element, AXName::role) != AXName::window)
            continue;
        if (pastDeadline())
            break;
        // Only a subrole that was read and is not allowed excludes the window; a missing one does
        // not.
        if (auto subrole = AXBridge::string(element, AXName::subrole); subrole && !isAllowedSubrole(*subrole))
            continue;
        if (pastDeadline())
            break;
        QString title = AXBridge::string(element, AXName::title).value_or(QString());
        if (pastDeadline())
            break;
        // An unreadable state counts as not minimized, so the size check below applies.
        const bool isMinimized = AXBridge::boolean(element, AXName::minimized) == std::optional<bool>(true);
        if (pastDeadline())
            break;
        const Point position = AXBridge::point(element, AXName::position).value_or(Point{});
        if (pastDeadline())
            break;
        const Size size = AXBridge::size(element, AXName::size).value_or(Size{});
        if (pastDeadline())
            break;
        const Rect frame(position, size);
        // A minimized window keeps its card whatever frame it reports; for the others a missing
        // size rules them out.
        if (!isMinimized && !hasCardSize(frame))
            continue;
        std::optional<WindowID> number;
        if (lookupAvailable) {
            number = AXBridge::windowID(accessibility_, element);
            // The same window listed twice gets one card.
            if (number && !consumed.insert(*number).second)
                continue;
        }
        readings.push_back({element, std::move(title), isMinimized, frame, number});
    }

    // Windows the lookup could not number are matched to the window list only now,
    // once every number the lookup found is taken, so no guess can take a number
    // that belongs to another window of the application.
    std::vector<WindowEntry> cards;
    cards.reserve(readings.size());
    for (auto& r : readings) {
        // Suppose windows 7 and 8 have the same frame and only 7 could be numbered. Because 7 is
        // already consumed, the other one gets 8, even when it came first in the application's
        // list.
        const auto id = r.number ? r.number : matchWindowListCandidate(pid, r.frame, zIndex, consumed);
        // Without a number the card would have no identity of its own, so the window is left out.
        if (!id)
            continue;
        WindowEntry e = card(*id, pid, meta);
        e.title = std::move(r.title);
        e.frame = r.frame;
        e.isMinimized = r.isMinimized;
        e.zOrder = zOrderOf(zIndex, *id);
        e.axElement = std::move(r.element);
        cards.push_back(std::move(e));
    }
    return cards;
}

// Looks first for an unused candidate whose frame agrees, then settles for the first unused one.
// The choice is added to consumed at once, so the next window cannot get it. With 7 consumed and
// candidates 7 and 8, the answer is 8 even if its frame is far off.
std::optional<WindowID> WindowRegistry::matchWindowListCandidate(ProcessID pid, const Rect& frame,
                                                                 const ZOrderSnapshot& zIndex,
                                                                 std::unordered_set<WindowID>& consumed) const
{
    auto it = zIndex.candidatesByPID.find(pid);
    if (it == zIndex.candidatesByPID.end() || it->second.empty())
        return std::nullopt;
    const auto& candidates = it->second;
    for (const auto& c : candidates) {
        if (!consumed.count(c.id) && framesMatch(c.frame, frame)) {
            consumed.insert(c.id);
            return c.id;
        }
    }
    // Candidates were added on-screen windows first, so the guess prefers a window on screen to
    // one elsewhere.
    for (const auto& c : candidates) {
        if (!consumed.count(c.id)) {
            consumed.insert(c.id);
            return c.id;
        }
    }
    return std::nullopt;
}

// These cards have no element, so remember() skips them, and their minimized state stays false
// because the list does not tell it. The resolve methods can still look for an element later.
std::vector<WindowEntry> WindowRegistry::enumerateFromWindowListOnly(const ZOrderSnapshot& zIndex, const Apps& apps)
{
    std::vector<WindowEntry> cards;
    // In the applications' order, so the result does not depend on hashing.
    std::unordered_set<ProcessID> done;
    for (const auto& app : apps) {
        const ProcessID pid = app.processIdentifier;
        auto it = zIndex.candidatesByPID.find(pid);
        // The insert is tested first, so a process is marked as done even when it has no
        // candidates.
        if (!done.insert(pid).second || it == zIndex.candidatesByPID.end())
            continue;
        const ApplicationMetadata meta = metadata(app);
        for (const auto& c : it->second) {
            if (!hasCardSize(c.frame))
                continue;
            WindowEntry e = card(c.id, pid, meta);
            e.title = c.title.value_or(QString());
            e.frame = c.frame;
            e.zOrder = zOrderOf(zIndex, c.id);
            cards.push_back(std::move(e));
        }
    }
    return cards;
}

// Filling the cache is the whole effect: the returned metadata is dropped, and the next
// enumeration finds names and icons ready.
void WindowRegistry::warmCaches()
{
    for (const auto& app : switchableApplications())
        metadata(app);
    std::size_t count = 0;
    {
        std::lock_guard lock(cacheLock_);
        count = applicationMetadata_.size();
    }
    Log::registry().debug(QStringLiteral("warmed metadata for %1 applications").arg(count));
}

// --- caches ----------------------------------------------------------------

AXElementRef WindowRegistry::applicationElement(ProcessID pid)
{
    {
        // The lock covers only the lookup, so creating an element does not hold up other threads.
        // Two threads may both miss and create one; the later store wins.
        std::lock_guard lock(cacheLock_);
        if (auto it = applicationElements_.find(pid); it != applicationElements_.end())
            return it->second;
    }
    AXElementRef element = accessibility_.applicationElement(pid);
    // Limits how long a call on this element can wait for an application that does not respond.
    if (element)
        element->setMessagingTimeout(AXBridge::messagingTimeout);
    std::lock_guard lock(cacheLock_);
    // A null element is not stored, so the next call asks again.
    if (element)
        applicationElements_[pid] = element;
    return element;
}

// The first answer is kept until invalidateCache() is called for the process, so a later change of
// name or icon does not show before that. As in applicationElement(), two threads may both build
// the value.
WindowRegistry::ApplicationMetadata WindowRegistry::metadata(const RunningApplication& app)
{
    {
        std::lock_guard lock(cacheLock_);
        if (auto it = applicationMetadata_.find(app.processIdentifier); it != applicationMetadata_.end())
            return it->second;
    }
    ApplicationMetadata meta{app.localizedName.value_or(QStringLiteral("Unknown")), app.icon, app.bundleIdentifier};
    std::lock_guard lock(cacheLock_);
    applicationMetadata_[app.processIdentifier] = meta;
    return meta;
}

// Only the given applications get an entry. The callers use this to leave out windows whose
// process is not part of the pass.
std::unordered_map<ProcessID, WindowRegistry::ApplicationMetadata> WindowRegistry::metadataByProcess(const Apps& apps)
{
    std::unordered_map<ProcessID, ApplicationMetadata> byProcess;
    for (const auto& app : apps)
        byProcess.emplace(app.processIdentifier, metadata(app));
    return byProcess;
}

// Forgets everything held for a process. Process ids are reused, so entries left from an ended
// application could give a new one the wrong name, icon or element. Remembered windows are keyed
// by window number, so the whole map is searched.
void WindowRegistry::invalidateCache(ProcessID pid)
{
    std::lock_guard lock(cacheLock_);
    applicationElements_.erase(pid);
    applicationMetadata_.erase(pid);
    std::erase_if(rememberedWindows_, [pid](const auto& item) { return item.second.processID == pid; });
}

// Only windows with an element are kept, since reaching the window later is what the memory is
// for. A window seen again overwrites its entry with the newest title, frame and time.
void WindowRegistry::remember(const std::vector<WindowEntry>& entries, double time)
{
    std::lock_guard lock(cacheLock_);
    for (const auto& e : entries) {
        if (e.axElement)
            rememberedWindows_[e.windowID] =
                RememberedWindow{e.processID, e.axElement, e.title, e.frame, e.isMinimized, time};
    }
}

void WindowRegistry::pruneRememberedWindows(const std::unordered_set<WindowID>& liveWindowIDs)
{
    // An empty or failed reading of the window list must not wipe the memory.
    if (liveWindowIDs.empty())
        return;
    std::lock_guard lock(cacheLock_);
    // A number gone from the full window list belongs to a closed window. With 7 and 8 live and 7
    // and 9 remembered, 9 is dropped.
    std::erase_if(rememberedWindows_, [&](const auto& item) { return !liveWindowIDs.count(item.first); });
}

std::size_t WindowRegistry::rememberedWindowCount() const
{
    std::lock_guard lock(cacheLock_);
    return rememberedWindows_.size();
}

// Gives null for an unknown window, which answersRole() turns down like an element that no longer
// answers.
AXElementRef WindowRegistry::axElement(WindowID number) const
{
    std::lock_guard lock(cacheLock_);
    auto it = rememberedWindows_.find(number);
    return it == rememberedWindows_.end() ? nullptr : it->second.axElement;
}

// Makes cards for windows seen in an earlier pass that this one did not return, typically because
// they are on another Space. Fresh data from the snapshot is preferred and the remembered reading
// fills in.
std::vector<WindowEntry> WindowRegistry::rememberedEntries(const std::unordered_set<WindowID>& excluding,
                                                           const ZOrderSnapshot& zIndex, const Apps& apps)
{
    std::vector<std::pair<WindowID, RememberedWindow>> taken;
    {
        // The entries are copied out because metadataByProcess() below takes cacheLock_ itself.
        std::lock_guard lock(cacheLock_);
        for (const auto& [id, remembered] : rememberedWindows_) {
            if (!excluding.count(id))
                taken.emplace_back(id, remembered);
        }
    }
    if (taken.empty())
        return {};
    const auto meta = metadataByProcess(apps);
    // Points into the snapshot, which outlives this call.
    std::unordered_map<WindowID, const ZOrderSnapshot::Candidate*> offScreen;
    for (const auto& c : zIndex.offScreenCandidates)
        offScreen[c.id] = &c;

    std::vector<WindowEntry> cards;
    for (const auto& [id, r] : taken) {
        auto m = meta.find(r.processID);
        // The process is not part of this pass. Its windows get no card but stay remembered.
        if (m == meta.end())
            continue;
        WindowEntry e = card(id, r.processID, m->second);
        const auto c = offScreen.find(id);
        const ZOrderSnapshot::Candidate* current = c == offScreen.end() ? nullptr : c->second;
        // The window server's title may be newer than the remembered one, but it can be missing or
        // empty, and then the remembered title is used.
        e.title = current && current->title && !current->title->isEmpty() ? *current->title : r.title;
        e.frame = current ? current->frame : r.frame;
        e.isMinimized = r.isMinimized;
        e.zOrder = zOrderOf(zIndex, id);
        e.axElement = r.axElement;
        // The old time is kept, so a window that is merely remembered does not rise in the order
        // by recency.
        e.lastSeenOnActiveSpace = r.lastSeen;
        cards.push_back(std::move(e));
    }
    // Stable output for the same state; the switcher orders by recency afterwards.
    std::sort(cards.begin(), cards.end(), [](const WindowEntry& a, const WindowEntry& b) {
        // Windows without a position share the same value, so the number breaks the tie. Without
        // the sort the order would follow the hash map.
        return a.zOrder != b.zOrder ? a.zOrder < b.zOrder : a.windowID < b.windowID;
    });
    return cards;
}

// Covers windows that no Accessibility read has returned yet, for instance those on another Space
// since before the first pass. Their cards have no element and no last-seen time. They keep the
// snapshot's order, so no sort is needed.
std::vector<WindowEntry> WindowRegistry::offScreenEntries(const std::unordered_set<WindowID>& excluding,
                                                          const ZOrderSnapshot& zIndex, const Apps& apps)
{
    std::vector<const ZOrderSnapshot::Candidate*> taken;
    for (const auto& c : zIndex.offScreenCandidates) {
        if (!excluding.count(c.id))
            taken.push_back(&c);
    }
    if (taken.empty())
        return {};
    const auto meta = metadataByProcess(apps);
    std::vector<WindowEntry> cards;
    std::unordered_set<WindowID> listed;
    for (const auto* c : taken) {
        auto m = meta.find(c->pid);
        if (m == meta.end() || !listed.insert(c->id).second)
            continue;
        WindowEntry e = card(c->id, c->pid, m->second);
        e.title = c->title.value_or(QString());
        e.frame = c->frame;
        e.zOrder = zOrderOf(zIndex, c->id);
        cards.push_back(std::move(e));
    }
    return cards;
}

// --- element resolution ----------------------------------------------------

bool WindowRegistry::answersRole(const AXElementRef& element)
{
    // Reading the role is a probe: an element whose window is gone gives no value. The null test
    // has to come first.
    return element && element->attributeValue(AXName::role).hasValue();
}

// Tries what is at hand before asking the application: the card's element, the remembered one, a
// search of the live windows, then the number. The search may settle on a window by its title,
// which resolveAXElementStrictly() does not do.
AXElementRef WindowRegistry::resolveAXElement(const WindowEntry& entry)
{
    if (answersRole(entry.axElement))
        return entry.axElement;
    if (AXElementRef remembered = axElement(entry.windowID); answersRole(remembered))
        return remembered;
    if (AXElementRef live = liveAXElement(entry.processID, entry.windowID, entry.title, entry.frame))
        return live;
    return elementByNumber(entry);
}

AXElementRef WindowRegistry::elementByNumber(const WindowEntry& entry)
{
    // A window its application does not list (on another desktop) is still reached
    // by its number where the platform can.
    if (entry.windowID == 0)
        return nullptr;
    // A found element is probed as well, so callers get one that answers or null.
    AXElementRef element = accessibility_.windowElement(entry.windowID, entry.processID);
    return answersRole(element) ? element : nullptr;
}

// Returns an element only if it was tied to this card earlier or carries its number, with no
// matching by title or frame. Without usable numbers only the card's own and the remembered
// element can qualify.
AXElementRef WindowRegistry::resolveAXElementStrictly(const WindowEntry& entry)
{
    const bool numbered = entry.windowID != 0 && AXBridge::isWindowIDLookupAvailable(accessibility_);
    const auto isOwn = [&](const AXElementRef& element) {
        if (!answersRole(element))
            return false;
        if (!numbered)
            return true;
        // An unreadable number leaves the card's own element trusted; a different
        // number means the element now stands for another window.
        const auto number = AXBridge::windowID(accessibility_, element);
        return !number || *number == entry.windowID;
    };
    if (isOwn(entry.axElement))
        return entry.axElement;
    if (AXElementRef remembered = axElement(entry.windowID); isOwn(remembered))
        return remembered;
    // From here on the number is the only evidence accepted, so without one the search ends.
    if (!numbered)
        return nullptr;
    const auto windowElements = AXBridge::elements(applicationElement(entry.processID), AXName::windows);
    if (!windowElements)
        return nullptr;
    for (const auto& element : *windowElements) {
        // An unreadable number does not equal the card's, so the window is passed over here,
        // unlike the card's own element above.
        if (AXBridge::windowID(accessibility_, element) == std::optional<WindowID>(entry.windowID))
            return element;
    }
    return elementByNumber(entry);
}

// nullopt means the list could not be read, which a caller must not take for a closed window. The
// full list is searched without the layer filter, so off-screen windows are found too.
std::optional<bool> WindowRegistry::isWindowListed(WindowID number) const
{
    const auto list = windowServer_.windowList(kAllWindows);
    if (!list)
        return std::nullopt;
    return std::any_of(list->begin(), list->end(), [number](const WindowServerWindow& w) { return w.number == number; });
}

// Searches the application's current windows, from certain to less certain: the same number, a
// single title match, the nearest of several title matches, then the only standard window. Null
// means that nothing was clear enough.
AXElementRef WindowRegistry::liveAXElement(ProcessID pid, WindowID windowID, const QString& title, const Rect& frame)
{
    auto windowElements = AXBridge::elements(applicationElement(pid), AXName::windows);
    if (!windowElements)
        return nullptr;

    // Title and "only window" matching are guesses; they may only pick among the
    // windows whose number could not be read. A window with a readable number that
    // is not the card's is certainly another window (closing it would close the
    // wrong one).
    std::vector<AXElementRef> unnumbered;
    if (AXBridge::isWindowIDLookupAvailable(accessibility_)) {
        for (const auto& element : *windowElements) {
            const auto number = AXBridge::windowID(accessibility_, element);
            if (number && *number == windowID)
                return element;
            if (!number)
                unnumbered.push_back(element);
        }
    } else {
        // Without the lookup no window can be ruled out by number, so all of them stay open to the
        // guesses below.
        unnumbered = *windowElements;
    }

    std::vector<AXElementRef> standard;
    for (const auto& element : unnumbered) {
        if (AXBridge::string(element, AXName::role) != AXName::window)
            continue;
        const auto subrole = AXBridge::string(element, AXName::subrole);
        // The same role and subrole rules as in windows(), so a guess can only fall on a window
        // that could have had a card.
        if (!subrole || isAllowedSubrole(*subrole))
            standard.push_back(element);
    }

    const QString trimmed = title.trimmed();
    // A blank title would match every untitled window, so it is not used as evidence.
    if (!trimmed.isEmpty()) {
        std::vector<AXElementRef> titled;
        for (const auto& element : standard) {
            if (AXBridge::string(element, AXName::title).value_or(QString()) == trimmed)
                titled.push_back(element);
        }
        if (titled.size() == 1)
            return titled.front();
        if (titled.size() > 1) {
            AXElementRef nearest;
            double best = 0;
            for (const auto& element : titled) {
                const double d = frameDistance(element, frame);
                // The null test accepts the first element whatever its distance. On a tie the
                // earlier one stays.
                if (!nearest || d < best) {
                    nearest = element;
                    best = d;
                }
            }
            return nearest;
        }
    }
    // Reached when the title is blank or matches nothing, for example after the window was
    // renamed. With two or more windows left there is no ground to choose, so none is returned.
    return standard.size() == 1 ? standard.front() : nullptr;
}

// The squared distance between the centres; no root is needed because the values are only
// compared. Centres at (100, 100) and (103, 104) give 9 + 16 = 25. A position or size that cannot
// be read counts as its default value.
double WindowRegistry::frameDistance(const AXElementRef& element, const Rect& frame)
{
    const Rect r(AXBridge::point(element, AXName::position).value_or(Point{}),
                 AXBridge::size(element, AXName::size).value_or(Size{}));
    const double dx = r.midX() - frame.midX();
    const double dy = r.midY() - frame.midY();
    return dx * dx + dy * dy;
}

} // namespace ambrellis
