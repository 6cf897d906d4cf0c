/*
 * Asks the browsers which of their windows are incognito and which site each one shows, and passes
 * the overlay state incognito marks, site hosts and layered icons. A refresh (for a presentation)
 * or a learn (ahead of one) creates an inspection, whose listing passes pair scripted windows with
 * window entries, start icon requests and may retry for unsettled windows. A shared generation
 * number lets only the newest inspection go on. Incognito marks and icons outlive inspections, so
 * a later presentation can start from them. Answers arrive on the main thread through weak
 * pointers.
 */
#include "controller/BrowserWindows.h"

#include "browsers/BrowserFaviconService.h"
#include "browsers/BrowserMatchers.h"
#include "browsers/BrowserTabService.h"
#include "browsers/ComposedIcons.h"
#include "browsers/ScriptedBrowserWindow.h"
#include "common/Log.h"
#include "common/Text.h"
#include "controller/BrowserRequests.h"
#include "overlay/OverlayState.h"

#include <QFutureInterface>

#include <algorithm>
#include <cmath>
#include <map>

namespace ambrellis {

namespace {

constexpr std::size_t maximumRememberedBrowserIcons = 64;
// Seconds a learn waits before its first listing; it can still be cancelled or outdated during
// that time.
constexpr double learnDelaySeconds = 0.25;
// Composed icons are drawn at the density of a high-resolution display.
constexpr double composedIconScale = 2;

QString frameText(const Rect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(QString::number(r.minX()), QString::number(r.minY()), QString::number(r.width()),
             QString::number(r.height()));
}

// Allows a difference of up to 2 in each value: left edges at 100 and 102 agree, 100 and 103 do
// not. Two null frames never agree, because infinity minus infinity is not a number. The result
// feeds only the pairing log.
bool framesAgree(const Rect& a, const Rect& b)
{
    return std::abs(a.minX() - b.minX()) <= 2 && std::abs(a.minY() - b.minY()) <= 2
           && std::abs(a.width() - b.width()) <= 2 && std::abs(a.height() - b.height()) <= 2;
}

// Every supported application but the one whose windows scripting never lists.
bool isInspectableBrowser(const std::optional<QString>& bundleIdentifier)
{
    const auto browser = bundleIdentifier ? BrowserTab::browserForBundleIdentifier(*bundleIdentifier) : std::nullopt;
    return browser && *browser != BrowserTab::Browser::safari;
}

} // namespace

// The state of one refresh or learn, carried from callback to callback by shared pointer, so it
// lives as long as some step still holds it. The generation is fixed when the inspection is
// created and compared with the current one before each further step.
struct BrowserWindows::BrowserInspection {
    std::vector<WindowEntry> candidates;     // of the inspection
    std::vector<WindowEntry> passCandidates; // of the running pass
    std::vector<WindowEntry> remaining;      // not yet settled
    quint64 generation = 0;
    // Seconds to wait before each retry, so its length is also the number of retries. A learn
    // leaves it empty and makes a single pass.
    std::vector<double> retryWaits;
    bool allowPermissionPrompt = false;
    // Absent for a learn, which then publishes nothing to the overlay and only fills the memory.
    std::optional<int> presentationID;
    // Retries started so far, and the index of the next wait in retryWaits.
    std::size_t attempt = 0;
    // A learn is cancelled through browserAuthorizationTask_; a refresh never is.
    QFutureInterface<void> task;
};

// The scripting and workspace services are dereferenced here, so both must be set.
BrowserWindows::BrowserWindows(Services services) : state_(services.state), platform_{std::move(services.mainThread)}
{
    browserTabs_ = std::make_unique<BrowserTabService>(*services.scripting, *services.workspace);
    BrowserFaviconService::Dependencies favicons;
    favicons.transport = services.http;
    favicons.clock = services.clock.get();
    browserFavicons_ = std::make_unique<BrowserFaviconService>(favicons);
}

// The tab service is torn down while the other members still exist. Callbacks that arrive later
// hold only weak pointers and do nothing once this object is gone.
BrowserWindows::~BrowserWindows()
{
    browserTabs_.reset(); // waits for running scripts
}

std::vector<WindowEntry> BrowserWindows::candidates(const std::vector<WindowEntry>& entries)
{
    std::vector<WindowEntry> out;
    for (const WindowEntry& entry : entries) {
        if (entry.isWindow() && isInspectableBrowser(entry.bundleIdentifier))
            out.push_back(entry);
    }
    return out;
}

// Publishes what earlier inspections learned, without asking a browser. Only marks of windows
// among the entries are passed on; the others stay remembered here.
void BrowserWindows::applyKnownIncognitoWindows(std::vector<WindowEntry>& entries)
{
    QSet<WindowID> known;
    for (const WindowEntry& entry : entries) {
        if (knownIncognitoWindowIDs_.count(entry.windowID))
            known.insert(entry.windowID);
    }
    // An unchanged set is not written again.
    if (known != state_->incognitoWindowIDs())
        state_->setIncognitoWindowIDs(known);
}

void BrowserWindows::applyRememberedBrowserIcons(const std::vector<WindowEntry>& entries, int presentationID)
{
    if (browserIconsByWindowID_.empty())
        return;
    qint64 restored = 0;
    for (const WindowEntry& entry : browserWindowCandidates(entries)) {
        const auto found = browserIconsByWindowID_.find(entry.windowID);
        // The title must equal the one stored with the icon, since a different title may mean the
        // window now shows another page. A known incognito window gets no site icon even if one is
        // remembered.
        if (found == browserIconsByWindowID_.end() || found->second.title != entry.title
            || knownIncognitoWindowIDs_.count(entry.windowID))
            continue;
        if (state_->setBrowserIcon(found->second.icon, entry.windowID, presentationID, true, found->second.tint))
            ++restored;
    }
    if (restored >= 1)
        Log::registry().info(
            QStringLiteral("restored %1 verified browser icons without asking a browser").arg(restored));
}

// Starts an inspection tied to a presentation. It begins at once and never asks for permission to
// script a browser.
void BrowserWindows::refreshBrowserWindows(const std::vector<WindowEntry>& entries, int presentationID)
{
    std::vector<WindowEntry> candidates = browserWindowCandidates(entries);
    if (candidates.empty())
        return;
    auto inspection = std::make_shared<BrowserInspection>();
    inspection->candidates = std::move(candidates);
    // Taking a new number outdates any earlier inspection: its pending answers and retries find a
    // mismatch and stop.
    inspection->generation = ++browserInspectionGeneration_;
    // Two retries make up to three passes, the second 0.18 s after the first has been handled and
    // the third 0.42 s after the second.
    inspection->retryWaits = {0.18, 0.42};
    inspection->presentationID = presentationID;
    beginBrowserInspection(inspection);
}

// Starts an inspection with no presentation, which may raise the permission prompt. One unresolved
// window is enough to list all the candidates again; when each is already resolved, nothing is
// asked.
void BrowserWindows::learnBrowserWindows(const std::vector<WindowEntry>& entries)
{
    std::vector<WindowEntry> candidates = browserWindowCandidates(entries);
    if (candidates.empty())
        return;
    if (!incognitoResolvedWindowIDs_.empty()
        && std::all_of(candidates.begin(), candidates.end(),
                       [&](const WindowEntry& e) { return incognitoResolvedWindowIDs_.count(e.windowID) > 0; }))
        return;

    auto inspection = std::make_shared<BrowserInspection>();
    inspection->candidates = std::move(candidates);
    inspection->generation = ++browserInspectionGeneration_;
    inspection->allowPermissionPrompt = true;
    inspection->task.reportStarted();
    // At most one learn is pending: a newer one cancels the earlier and takes over its handle.
    if (browserAuthorizationTask_)
        browserAuthorizationTask_->cancel();
    browserAuthorizationTask_ = inspection->task.future();

    const std::weak_ptr<BrowserWindows> weak = weak_from_this();
    platform_.mainThread->schedule(learnDelaySeconds, [weak, inspection] {
        if (inspection->task.isCanceled())
            return;
        if (auto self = weak.lock())
            self->beginBrowserInspection(inspection);
    });
}

void BrowserWindows::beginBrowserInspection(const std::shared_ptr<BrowserInspection>& inspection)
{
    // Another inspection or an invalidation may have come during the learn delay.
    if (inspection->generation != browserInspectionGeneration_)
        return;
    // The consent prompt must not come up over a new overlay.
    if (inspection->allowPermissionPrompt && state_->isVisible())
        return;
    inspection->passCandidates = inspection->candidates;
    inspection->remaining = inspection->candidates;
    inspection->attempt = 0;
    runBrowserListingPass(inspection);
}

void BrowserWindows::runBrowserListingPass(const std::shared_ptr<BrowserInspection>& inspection)
{
    const std::weak_ptr<BrowserWindows> weak = weak_from_this();
    // Raised here and lowered when the answer arrives, before the generation is checked, so
    // outdated answers are counted off too.
    ++browserRequestsInFlight_;
    deliverOnMainThread<std::vector<ScriptedBrowserWindow>>(
        browserTabs_->windows(inspection->allowPermissionPrompt), platform_.mainThread,
        [weak, inspection](std::vector<ScriptedBrowserWindow> scripted) {
            auto self = weak.lock();
            if (!self)
                return;
            --self->browserRequestsInFlight_;
            self->finishBrowserListingPass(inspection, scripted);
        });
}

// Handles one listing: pairs the records with windows, updates the incognito marks, publishes
// them, starts icon requests, then schedules a retry if windows remain. Marks are settled before
// icons are requested, because the icon step depends on them.
void BrowserWindows::finishBrowserListingPass(const std::shared_ptr<BrowserInspection>& inspection,
                                              const std::vector<ScriptedBrowserWindow>& scripted)
{
    const bool current = inspection->generation == browserInspectionGeneration_;
    // An outdated learn must leave the handle alone, since it may by now belong to a newer learn.
    if (inspection->allowPermissionPrompt && current)
        browserAuthorizationTask_.reset();
    if (!current)
        return; // outdated: dropped quietly

    const std::vector<WindowEntry> allWindows = state_->allWindowEntries();
    std::unordered_set<WindowID> ids;
    for (const WindowEntry& entry : allWindows)
        ids.insert(entry.windowID);

    // Pairing uses the entries captured when the inspection began, and a window may have closed
    // since then. Only pairs whose window is still listed are kept: with 5 pairs and one window
    // gone, 4 are kept and the log says 1 of 5.
    const std::map<WindowID, ScriptedBrowserWindow> matched =
        IncognitoMatcher::matchedWindows(inspection->passCandidates, scripted);
    std::map<WindowID, ScriptedBrowserWindow> kept;
    for (const auto& [window, record] : matched) {
        if (ids.count(window))
            kept.emplace(window, record);
    }
    if (kept.size() < matched.size())
        Log::registry().info(QStringLiteral("%1 of %2 paired browser windows discarded as no longer current")
                                 .arg(qint64(matched.size() - kept.size()))
                                 .arg(qint64(matched.size())));

    for (const auto& [window, record] : kept)
        scriptedWindowIdentifiers_[window] = record.identifier;
    applyPendingTabSearch();

    // Without this a listing that could not be read would leave no trace.
    if (kept.empty())
        Log::registry().info(QStringLiteral("paired none of %1 browser windows (%2 reported by their browsers)")
                                 .arg(qint64(inspection->passCandidates.size()))
                                 .arg(qint64(scripted.size())));
    if (!kept.empty()) {
        std::vector<WindowID> incognito;
        // Old marks are cleared before new ones are set. A window whose record allows an icon
        // request loses its mark, while one with no reported mode keeps whatever mark it had.
        for (const auto& [window, record] : kept) {
            if (record.allowsFaviconRequest)
                knownIncognitoWindowIDs_.erase(window);
        }
        for (const auto& [window, record] : kept) {
            if (record.isIncognito) {
                knownIncognitoWindowIDs_.insert(window);
                incognito.push_back(window);
            }
            // Every kept window counts as resolved, even without a reported mode, so
            // learnBrowserWindows() does not ask again on its account.
            incognitoResolvedWindowIDs_.insert(window);
        }
        // Drops an icon remembered from before the window was known to be incognito, so that it is
        // not restored later.
        for (WindowID window : incognito)
            forgetBrowserIcon(window);

        // Marks go to the overlay only while the presentation that asked for them is still
        // showing. A learn has no presentation and skips this.
        if (inspection->presentationID && state_->isVisible()
            && state_->presentationID() == *inspection->presentationID) {
            // Built from all current windows, not just this pass's pairs, so windows marked
            // earlier stay in the set.
            QSet<WindowID> known;
            for (const WindowEntry& entry : state_->allWindowEntries()) {
                if (knownIncognitoWindowIDs_.count(entry.windowID))
                    known.insert(entry.windowID);
            }
            state_->setIncognitoWindowIDs(known);
        }

        Log::registry().info(
            QStringLiteral("inspected %1 of %2 browser windows (%3 reported by their browsers), %4 incognito")
                .arg(qint64(kept.size()))
                .arg(qint64(inspection->candidates.size()))
                .arg(qint64(scripted.size()))
                .arg(qint64(incognito.size())));

        // Logging only. For each card without a partner it counts the same browser's records that
        // agree on title or on frame, which shows what kept the pair apart. Titles are logged by
        // length, not by text.
        if (kept.size() < inspection->candidates.size()) {
            for (const WindowEntry& card : inspection->candidates) {
                if (kept.count(card.windowID))
                    continue;
                const std::optional<BrowserTab::Browser> browser =
                    card.bundleIdentifier ? BrowserTab::browserForBundleIdentifier(*card.bundleIdentifier)
                                          : std::nullopt;
                const QString ourTitle = text::trimmed(card.title);
                qint64 sameBrowser = 0, onTitle = 0, onFrame = 0;
                for (const ScriptedBrowserWindow& record : scripted) {
                    if (!browser || record.browser != *browser)
                        continue;
                    ++sameBrowser;
                    // An empty title is no evidence, so it never counts as agreement.
                    if (!ourTitle.isEmpty() && text::trimmed(record.title) == ourTitle)
                        ++onTitle;
                    if (framesAgree(record.frame, card.frame))
                        ++onFrame;
                }
                Log::registry().info(QStringLiteral("unpaired browser window %1: %2 same-browser records, %3 agree on "
                                                    "title, %4 agree on frame, our title %5 chars, our frame %6")
                                         .arg(card.windowID)
                                         .arg(sameBrowser)
                                         .arg(onTitle)
                                         .arg(onFrame)
                                         .arg(qint64(card.title.size()))
                                         .arg(frameText(card.frame)));
            }
            for (const ScriptedBrowserWindow& record : scripted) {
                // Compares whole records, so two identical records both count as partnered when
                // one of them is.
                const bool partnered =
                    std::any_of(kept.begin(), kept.end(), [&](const auto& pair) { return pair.second == record; });
                if (partnered)
                    continue;
                Log::registry().info(QStringLiteral("unpaired browser record %1: their title %2 chars, their frame %3")
                                         .arg(qint64(record.identifier))
                                         .arg(qint64(record.title.size()))
                                         .arg(frameText(record.frame)));
            }
        }

        // Windows that need no further pass. A record that allows an icon but has no active tab
        // address yet is left out, so its window is asked about again.
        std::unordered_set<WindowID> settled;
        for (const auto& [window, record] : kept) {
            if (!record.allowsFaviconRequest) {
                settled.insert(window); // private, or no reported mode: never a site icon
                continue;
            }
            if (knownIncognitoWindowIDs_.count(window) || !record.activeTabURL)
                continue;
            settled.insert(window);
            if (inspection->presentationID)
                state_->setSiteHost(BrowserTab::host(*record.activeTabURL), window, *inspection->presentationID);
            startSiteIconTask(window, *record.activeTabURL, inspection->generation, inspection->presentationID);
        }
        // With three windows, one private, one with an address and one without, only the last
        // remains, and the next pass covers it alone.
        std::erase_if(inspection->remaining,
                      [&](const WindowEntry& entry) { return settled.count(entry.windowID) > 0; });
    }

    // For a refresh, attempts 0 and 1 wait 0.18 s and 0.42 s, and attempt 2 stops. A learn stops
    // here after its first pass, because 0 is not below the size of its empty list.
    if (inspection->remaining.empty() || inspection->attempt >= inspection->retryWaits.size())
        return;
    const std::weak_ptr<BrowserWindows> weak = weak_from_this();
    platform_.mainThread->schedule(inspection->retryWaits[inspection->attempt], [weak, inspection] {
        if (inspection->task.isCanceled())
            return;
        auto self = weak.lock();
        // A newer inspection may have started during the wait; its own passes then take over.
        if (!self || inspection->generation != self->browserInspectionGeneration_)
            return;
        ++inspection->attempt;
        inspection->passCandidates = inspection->remaining;
        if (inspection->allowPermissionPrompt && self->state_->isVisible())
            return;
        self->runBrowserListingPass(inspection);
    });
}

// Requests the icon of the window's active site, remembers it and, for a refresh, publishes it.
// The generation is checked only before the request, so an icon that arrives after a newer
// inspection began is still remembered.
void BrowserWindows::startSiteIconTask(WindowID windowID, const QString& url, quint64 generation,
                                       std::optional<int> presentationID)
{
    if (generation != browserInspectionGeneration_)
        return;
    const bool prefetch = !presentationID.has_value();
    const std::weak_ptr<BrowserWindows> weak = weak_from_this();
    ++browserRequestsInFlight_;
    deliverOnMainThread<std::optional<QImage>>(
        browserFavicons_->favicon(url, prefetch), platform_.mainThread,
        [weak, windowID, presentationID, prefetch](std::optional<QImage> image) {
            auto self = weak.lock();
            if (!self)
                return;
            --self->browserRequestsInFlight_;
            if (!image || image->isNull()) {
                Log::registry().info(
                    QStringLiteral("no site icon resolved for a browser window; keeping its application icon"));
                return;
            }
            QImage site = *image;
            site.setDevicePixelRatio(1);
            const std::vector<WindowEntry> windows = self->state_->allWindowEntries();
            const auto card = std::find_if(windows.begin(), windows.end(),
                                           [&](const WindowEntry& e) { return e.windowID == windowID; });
            // The window may have closed, or turned out to be incognito, while the request ran;
            // its icon is then neither stored nor shown.
            if (card == windows.end() || self->knownIncognitoWindowIDs_.count(windowID))
                return;
            // The site icon is layered with the application icon, or used alone when the
            // application has none.
            const QImage icon = card->applicationIcon.isNull()
                                    ? site
                                    : BrowserWindowIcon::layered(site, card->applicationIcon).image(composedIconScale);
            // Sampled from the site icon alone, so the application icon does not affect the tint.
            const std::optional<IconTint> tint = IconTint::sampled(site);
            // Stored before publishing, so the icon is kept even when the state refuses it because
            // the presentation has ended. The title stored is the window's current one, which
            // applyRememberedBrowserIcons() later compares.
            self->rememberBrowserIcon(icon, windowID, card->title, tint);
            if (prefetch)
                return; // a learn only fills the memory
            // Reached only when prefetch is false, which means presentationID holds a value.
            if (self->state_->setBrowserIcon(icon, windowID, *presentationID, true, tint))
                Log::registry().info(QStringLiteral("published a layered site icon for a browser window"));
            else
                Log::registry().info(
                    QStringLiteral("a site icon arrived after its presentation ended; it will show on the next one"));
        });
}

// Keeps the icon map and the order list in step: an ID is in both or in neither. The front of the
// list is the icon stored longest ago.
void BrowserWindows::rememberBrowserIcon(const QImage& icon, WindowID windowID, const QString& title,
                                         const std::optional<IconTint>& tint)
{
    browserIconsByWindowID_[windowID] = CachedBrowserIcon{title, icon, tint};
    // Storing again moves the window to the end: with order 7, 8, 9, storing 7 gives 8, 9, 7.
    std::erase(browserIconOrder_, windowID);
    browserIconOrder_.push_back(windowID);
    // The 65th icon pushes out the one at the front, which brings the map back to 64.
    while (browserIconsByWindowID_.size() > maximumRememberedBrowserIcons && !browserIconOrder_.empty()) {
        browserIconsByWindowID_.erase(browserIconOrder_.front());
        browserIconOrder_.erase(browserIconOrder_.begin());
    }
}

void BrowserWindows::forgetBrowserIcon(WindowID windowID)
{
    browserIconsByWindowID_.erase(windowID);
    std::erase(browserIconOrder_, windowID);
}

// Raises the generation without starting an inspection, so listings under way are ignored when
// they answer and planned retries stop. A pending learn is cancelled as well.
void BrowserWindows::invalidateBrowserInspections()
{
    ++browserInspectionGeneration_;
    if (browserAuthorizationTask_) {
        browserAuthorizationTask_->cancel();
        browserAuthorizationTask_.reset();
    }
}

// Clears the window's incognito mark, its resolved state and its icon, so a later window with the
// same ID is inspected afresh.
void BrowserWindows::forgetWindow(WindowID windowID)
{
    knownIncognitoWindowIDs_.erase(windowID);
    incognitoResolvedWindowIDs_.erase(windowID);
    forgetBrowserIcon(windowID);
}

} // namespace ambrellis
