/*
 * Keeps the overlay's cards, selection, search and icons, and tells the views when they change.
 * Window, tab and application lists come in separately; applySearch builds the shown cards from
 * them, and reload replaces those cards together with the selection, counts, displays and scroll
 * position. Writes mark a property and queue one delivery, so a burst of them reaches the views as
 * one round of signals. Search indexes and tints are caches over the lists and must be dropped or
 * marked stale when a list changes. Icons that arrive late carry a presentation number and are
 * ignored once a newer presentation has begun.
 */
#include "overlay/OverlayState.h"

#include "browsers/BrowserMatchers.h"
#include "browsers/ComposedIcons.h"
#include "common/Log.h"
#include "common/Text.h"
#include "platform/Clock.h"
#include "windows/WebSearch.h"
#include "windows/WindowSearch.h"

#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ambrellis {

namespace {

using Emitter = void (*)(OverlayState&);

// Indexed by OverlayState::Property.
const Emitter kSignals[] = {
    [](OverlayState& s) { Q_EMIT s.entriesChanged(); },
    [](OverlayState& s) { Q_EMIT s.hasLoadedTabsChanged(); },
    [](OverlayState& s) { Q_EMIT s.hasLoadedApplicationsChanged(); },
    [](OverlayState& s) { Q_EMIT s.searchQueryChanged(); },
    [](OverlayState& s) { Q_EMIT s.isQuerySelectedChanged(); },
    [](OverlayState& s) { Q_EMIT s.selectedIndexChanged(); },
    [](OverlayState& s) { Q_EMIT s.radialRingAngleChanged(); },
    [](OverlayState& s) { Q_EMIT s.thumbnailsChanged(); },
    [](OverlayState& s) { Q_EMIT s.browserIconsByWindowIDChanged(); },
    [](OverlayState& s) { Q_EMIT s.siteHostsByWindowIDChanged(); },
    [](OverlayState& s) { Q_EMIT s.scrollOffsetChanged(); },
    [](OverlayState& s) { Q_EMIT s.visibleStartChanged(); },
    [](OverlayState& s) { Q_EMIT s.availableContentWidthChanged(); },
    [](OverlayState& s) { Q_EMIT s.availableContentHeightChanged(); },
    [](OverlayState& s) { Q_EMIT s.reduceMotionChanged(); },
    [](OverlayState& s) { Q_EMIT s.isVisibleChanged(); },
    [](OverlayState& s) { Q_EMIT s.layoutStyleChanged(); },
    [](OverlayState& s) { Q_EMIT s.viewModeChanged(); },
    [](OverlayState& s) { Q_EMIT s.tintsWindowsByIconChanged(); },
    [](OverlayState& s) { Q_EMIT s.increaseContrastChanged(); },
    [](OverlayState& s) { Q_EMIT s.siteIconsByEntryIDChanged(); },
    [](OverlayState& s) { Q_EMIT s.incognitoWindowIDsChanged(); },
    [](OverlayState& s) { Q_EMIT s.audioActivityChanged(); },
    [](OverlayState& s) { Q_EMIT s.tabMediaAlertsChanged(); },
    [](OverlayState& s) { Q_EMIT s.windowMediaAlertsChanged(); },
    [](OverlayState& s) { Q_EMIT s.narrowedBrowserProcessesChanged(); },
    [](OverlayState& s) { Q_EMIT s.isRevealedChanged(); },
    [](OverlayState& s) { Q_EMIT s.presentationIDChanged(); },
    [](OverlayState& s) { Q_EMIT s.canCloseWindowsChanged(); },
    [](OverlayState& s) { Q_EMIT s.hoveredCloseButtonIndexChanged(); },
    [](OverlayState& s) { Q_EMIT s.pinnedShortcutsChanged(); },
    [](OverlayState& s) { Q_EMIT s.slotIconsChanged(); },
    [](OverlayState& s) { Q_EMIT s.draggingSlotChanged(); },
    [](OverlayState& s) { Q_EMIT s.hoveredSlotChanged(); },
    [](OverlayState& s) { Q_EMIT s.isPersistentChanged(); },
    [](OverlayState& s) { Q_EMIT s.windowCountsByApplicationChanged(); },
    [](OverlayState& s) { Q_EMIT s.displayLayoutChanged(); },
    [](OverlayState& s) { Q_EMIT s.displaysByWindowIDChanged(); },
    [](OverlayState& s) { Q_EMIT s.tabScopeChanged(); },
    [](OverlayState& s) { Q_EMIT s.isAwaitingTabScopeChanged(); },
    [](OverlayState& s) { Q_EMIT s.tabScopeFailureChanged(); },
};
// This stops the build when a property and its signal are not added together. It compares sizes
// alone, so two entries swapped in the table would still compile and send the wrong signals.
static_assert(std::size(kSignals) == std::size_t(OverlayState::publishedPropertyCount));

// Composed icons are drawn at their point size: 256 px covers the largest card icon
// at twice its size.
constexpr double kComposedIconScale = 1;

// Room for the web destinations after the matches, so appending them moves no card.
constexpr std::size_t kMostWebDestinations = 8;

// Whether the identity strings are equal, without building them for the usual
// window and tab cards (a search compares hundreds on every keystroke).
bool sameIdentity(const WindowEntry& x, const WindowEntry& y)
{
    // Two windows are the same card when their numbers match, whatever their titles or frames. A
    // window whose title changed therefore does not count as a new search result.
    if (x.isWindow() && y.isWindow())
        return x.windowID == y.windowID;
    if (x.isTab() && y.isTab() && x.tab->browser == y.tab->browser)
        return x.tab->windowIdentifier == y.tab->windowIdentifier && x.tab->tabIndex == y.tab->tabIndex;
    // Mixed kinds, tabs of two different browsers, applications and web cards end up here and pay
    // for building both strings.
    return x.id() == y.id();
}

bool sameIdentities(const std::vector<WindowEntry>& a, const std::vector<WindowEntry>& b)
{
    // Passing both ends makes a difference in length count as a difference, so a list that merely
    // begins like the other is not equal. Order matters too.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameIdentity);
}

std::vector<BrowserTab> tabValues(const std::vector<WindowEntry>& cards)
{
    std::vector<BrowserTab> tabs;
    tabs.reserve(cards.size());
    for (const WindowEntry& card : cards) {
        // Cards without a tab are skipped, so positions in the result can differ from positions in
        // the cards. enrichTabAddresses steps through both with that in mind.
        if (card.tab)
            tabs.push_back(*card.tab);
    }
    return tabs;
}

} // namespace

// The pinned shortcuts are read straight into the field, without noting a change, so creating the
// object queues no delivery.
OverlayState::OverlayState(const ConfigStore& defaults, const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), pinnedShortcuts_(PinnedShortcut::load(defaults))
{}

OverlayState::~OverlayState() = default;

// ---- Notifications ----------------------------------------------------------------

void OverlayState::note(Property property)
{
    // The fields have no lock. They belong to the thread this object lives on, and a build with
    // assertions stops on a write from another thread.
    Q_ASSERT_X(thread() == QThread::currentThread(), "OverlayState", "written off its thread");
    pending_.set(std::size_t(property));
    // The revision moves on each note at once, even when a delivery is already queued, so it runs
    // ahead of the signals.
    ++revision_;
    if (deliveryScheduled_)
        return;
    // The first write of a burst queues the delivery and later ones only add their bit. load, for
    // example, touches many properties, yet the views hear of them once, after control returns to
    // the event loop and the fields agree with each other.
    deliveryScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before the signals go out, so a slot that writes to the state
            // queues a further delivery instead of having its change left waiting.
            deliveryScheduled_ = false;
            flushNotifications();
        },
        Qt::QueuedConnection);
}

void OverlayState::flushNotifications()
{
    // The pending set is taken and emptied before the first signal. Writes made by a slot then
    // belong to the next round. If this is called directly, the delivery already queued finds
    // nothing and returns.
    const Changes changes = std::exchange(pending_, Changes{});
    if (changes.none())
        return;
    // Signals go out in the order of the Property values, not in the order of the writes, and a
    // property written several times is announced once.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes.test(i))
            kSignals[i](*this);
    }
    // Sent once after the single signals, so a listener that wants the whole state can update here
    // just one time.
    Q_EMIT changed();
}

// ---- Directly assigned properties -------------------------------------------------

void OverlayState::setIsVisible(bool value) { assign(isVisible_, value, Property::isVisible); }
void OverlayState::setPresentationID(int value) { assign(presentationID_, value, Property::presentationID); }
void OverlayState::setLayoutStyle(OverlayLayoutStyle value) { assign(layoutStyle_, value, Property::layoutStyle); }
void OverlayState::setViewMode(OverlayViewMode value) { assign(viewMode_, value, Property::viewMode); }
void OverlayState::setAvailableContentWidth(double value)
{
    assign(availableContentWidth_, value, Property::availableContentWidth);
}
void OverlayState::setAvailableContentHeight(double value)
{
    assign(availableContentHeight_, value, Property::availableContentHeight);
}
void OverlayState::setReduceMotion(bool value) { assign(reduceMotion_, value, Property::reduceMotion); }

void OverlayState::setTintsWindowsByIcon(bool value)
{
    // The comparison has to come before the assignment, which overwrites the old value.
    // Recomputing walks all searchable cards, so it is kept for real changes.
    const bool changes = value != tintsWindowsByIcon_;
    assign(tintsWindowsByIcon_, value, Property::tintsWindowsByIcon);
    if (changes)
        recomputeTints();
}

void OverlayState::setIncreaseContrast(bool value)
{
    const bool changes = value != increaseContrast_;
    assign(increaseContrast_, value, Property::increaseContrast);
    if (changes)
        recomputeTints();
}

void OverlayState::setDisplayLayout(DisplayLayout value)
{
    // reload looks up the display of each window in this layout, so the layout must be set before
    // load for the new cards to get their displays.
    assign(displayLayout_, std::move(value), Property::displayLayout);
}

void OverlayState::setIncognitoWindowIDs(QSet<WindowID> value)
{
    // Compared first because the value is moved away on the next line. The tints depend on this
    // set: tintSource passes over the site tint of a private window and uses the application's.
    const bool changes = value != incognitoWindowIDs_;
    assign(incognitoWindowIDs_, std::move(value), Property::incognitoWindowIDs);
    if (changes)
        recomputeTints();
}

void OverlayState::setAudioActivity(AudioActivity value)
{
    assign(audioActivity_, std::move(value), Property::audioActivity);
}
void OverlayState::setTabMediaAlerts(QHash<QString, TabMediaAlert> value)
{
    assign(tabMediaAlerts_, std::move(value), Property::tabMediaAlerts);
}
void OverlayState::setWindowMediaAlerts(QHash<WindowID, TabMediaAlert> value)
{
    assign(windowMediaAlerts_, std::move(value), Property::windowMediaAlerts);
}
void OverlayState::setNarrowedBrowserProcesses(QSet<ProcessID> value)
{
    assign(narrowedBrowserProcesses_, std::move(value), Property::narrowedBrowserProcesses);
}
void OverlayState::setCanCloseWindows(bool value) { assign(canCloseWindows_, value, Property::canCloseWindows); }
void OverlayState::setHoveredCloseButtonIndex(std::optional<int> value)
{
    assign(hoveredCloseButtonIndex_, value, Property::hoveredCloseButtonIndex);
}
void OverlayState::setPinnedShortcuts(std::vector<PinnedShortcut> value)
{
    assign(pinnedShortcuts_, std::move(value), Property::pinnedShortcuts);
}
void OverlayState::setSlotIcons(QHash<QUrl, QImage> value)
{
    assign(slotIcons_, std::move(value), Property::slotIcons);
}
void OverlayState::setSlotIcon(const QUrl& url, QImage icon)
{
    // The change may be noted before the value is stored, because delivery is queued and the slots
    // run after this method has returned.
    note(Property::slotIcons);
    slotIcons_.insert(url, std::move(icon));
}
void OverlayState::setDraggingSlot(std::optional<int> value) { assign(draggingSlot_, value, Property::draggingSlot); }
void OverlayState::setHoveredSlot(std::optional<int> value) { assign(hoveredSlot_, value, Property::hoveredSlot); }
void OverlayState::setIsPersistent(bool value) { assign(isPersistent_, value, Property::isPersistent); }
void OverlayState::setIsRevealed(bool value) { assign(isRevealed_, value, Property::isRevealed); }
void OverlayState::setThumbnail(WindowID windowID, QImage image)
{
    note(Property::thumbnails);
    thumbnails_.insert(windowID, std::move(image));
}

// ---- Loading and selection ----------------------------------------------------------

void OverlayState::load(std::vector<WindowEntry> entries, std::optional<std::vector<WindowEntry>> searchable,
                        std::optional<int> selectedIndex)
{
    // Without a list of its own to search, the search covers the shown cards. entries is copied
    // here and again below because its last use, in reload, moves it away.
    allEntries_ = searchable ? std::move(*searchable) : entries;
    // These are the cards the list goes back to when the query is emptied.
    restingEntries_ = entries;
    // Tabs belong to one opening of the overlay and are dropped here. The installed applications
    // and their index stay, so a later opening can search them at once.
    tabEntries_.clear();
    stripTabEntries_.clear();
    stripTabScope_.reset();
    windowsOrTabsChanged();
    // Set before reload, which then recomputes the tints for the new windows.
    tintsStale_ = true;

    // The search fields are reset one by one instead of through clearSearch, which would run a
    // search and reload the cards an extra time.
    assign(hasLoadedTabs_, false, Property::hasLoadedTabs);
    assign(searchQuery_, QString(), Property::searchQuery);
    assign(tabScope_, std::nullopt, Property::tabScope);
    assign(isAwaitingTabScope_, false, Property::isAwaitingTabScope);
    assign(tabScopeFailure_, std::nullopt, Property::tabScopeFailure);
    assign(isQuerySelected_, false, Property::isQuerySelected);

    // Icons, hosts and site tints of the previous opening go before reload. Otherwise the
    // recomputed tints would still draw on the old site tints.
    note(Property::browserIconsByWindowID);
    browserIconsByWindowID_.clear();
    note(Property::siteHostsByWindowID);
    siteHostsByWindowID_.clear();
    siteTintsByWindowID_.clear();
    note(Property::siteIconsByEntryID);
    siteIconsByEntryID_.clear();
    siteTintsByEntryID_.clear();

    // A selection outside the cards would point the views past the list.
    if (selectedIndex && (*selectedIndex < 0 || *selectedIndex >= int(entries.size()))) {
        Log::overlay().error(QStringLiteral("selection %1 is outside the %2 loaded cards; nothing selected")
                                 .arg(*selectedIndex)
                                 .arg(entries.size()));
        selectedIndex.reset();
    }
    reload(std::move(entries), selectedIndex);
}

void OverlayState::reload(std::vector<WindowEntry> list, std::optional<int> selectedIndex)
{
    // The cards and the selection go in first because layout() below reads both from the fields.
    assign(entries_, std::move(list), Property::entries);
    assign(selectedIndex_, selectedIndex, Property::selectedIndex);

    QHash<QString, int> counts;
    QHash<WindowID, DisplayInfo> displays;
    // The counts cover the shown windows, so a search lowers them. windowPosition counts in the
    // full searchable list instead.
    for (const WindowEntry& entry : entries_) {
        if (!entry.isWindow())
            continue;
        ++counts[entry.applicationName];
        if (auto display = displayLayout_.display(entry.frame))
            displays.insert(entry.windowID, *display);
    }
    assign(windowCountsByApplication_, std::move(counts), Property::windowCountsByApplication);
    assign(displaysByWindowID_, std::move(displays), Property::displaysByWindowID);

    // The tints are spread over all searchable windows, not the shown list: a new
    // search result alone leaves them as they are.
    if (tintsStale_)
        recomputeTints();

    // visibleStart_ is itself an input of layout(), so the old start is set to zero first.
    // Otherwise the new list would be laid out from a position that belonged to the previous one.
    assign(visibleStart_, 0, Property::visibleStart);
    const OverlayLayout current = layout();
    assign(visibleStart_, current.visibleStart(0), Property::visibleStart);
    // Only the strip scrolls by an offset; the other styles get 0, so an offset left by the strip
    // does not carry over when the style changes.
    assign(scrollOffset_, layoutStyle_ == OverlayLayoutStyle::strip ? current.stripLayout().scrollOffset(0) : 0.0,
           Property::scrollOffset);

    // A new list puts the ring in place at once, since a turn from the old card's angle would mean
    // nothing.
    syncRingAngle(true);
}

void OverlayState::setSelection(std::optional<int> index)
{
    // Compared before clamping, so choosing the selected card again leaves the scroll position and
    // the ring alone.
    if (index == selectedIndex_)
        return;
    std::optional<int> next;
    // With 5 cards, index 7 becomes 4 and index -1 becomes 0. With no cards the selection becomes
    // empty, which also spares std::clamp an upper bound of -1.
    if (index && !entries_.empty())
        next = std::clamp(*index, 0, int(entries_.size()) - 1);
    assign(selectedIndex_, next, Property::selectedIndex);

    const OverlayLayout current = layout();
    // The present start and offset are passed in, where reload passes 0, so the new position is
    // worked out from where the list stands now.
    assign(visibleStart_, current.visibleStart(visibleStart_), Property::visibleStart);
    assign(scrollOffset_,
           layoutStyle_ == OverlayLayoutStyle::strip ? current.stripLayout().scrollOffset(scrollOffset_) : 0.0,
           Property::scrollOffset);

    syncRingAngle(false);
}

double OverlayState::turnedRingAngle(double current, double target)
{
    constexpr double turn = 2 * std::numbers::pi;
    // Takes the short way round. From 350 to 10 degrees the remainder is -340, which becomes 20,
    // so the result is 370 and the ring turns 20 forward. From 10 to 350 it is 340, which becomes
    // -20, giving -10.
    double d = std::fmod(target - current, turn);
    // std::fmod keeps the sign of its first argument, so the remainder can be negative. Adding a
    // turn brings it into the range from 0 up to a full turn.
    if (d < 0)
        d += turn;
    if (d > std::numbers::pi)
        d -= turn;
    // The result is not brought back into one turn. It stays next to the current angle, which is
    // what keeps an animation between the two short.
    return current + d;
}

void OverlayState::syncRingAngle(bool snap)
{
    // Without a radial style or a selection the ring keeps its last angle, and the same holds
    // below when the selected card has no seat in the present layout.
    if (!isRadial(layoutStyle_) || !selectedIndex_)
        return;
    const auto seats = layout().radialSeats();
    const auto seat = std::find_if(seats.begin(), seats.end(),
                                   [&](const OverlayLayout::PositionedSeat& s) { return s.index == *selectedIndex_; });
    if (seat == seats.end())
        return;
    // The ring points at the middle of the seat: one reaching from 0.2 to 0.6 gives 0.4.
    const double target = (seat->seat.startAngle + seat->seat.endAngle) / 2;
    const double angle = (snap || reduceMotion_) ? target : turnedRingAngle(radialRingAngle_, target);
    assign(radialRingAngle_, angle, Property::radialRingAngle);
}

std::optional<WindowEntry> OverlayState::selectedEntry() const
{
    // The bounds are checked again here, so a selection that does not fit the cards gives nothing.
    // The card is returned as a copy and outlives a later reload.
    if (!selectedIndex_ || *selectedIndex_ < 0 || *selectedIndex_ >= int(entries_.size()))
        return std::nullopt;
    return entries_[std::size_t(*selectedIndex_)];
}

// Built anew from the fields on each call, so the result holds for that moment. Callers that
// change cards, selection or visible start must do so before asking.
OverlayLayout OverlayState::layout() const
{
    OverlayLayout::Parameters p;
    p.style = layoutStyle_;
    p.cardCount = int(entries_.size());
    p.selectedIndex = selectedIndex_;
    p.availableContentWidth = availableContentWidth_;
    p.availableContentHeight = availableContentHeight_;
    p.isSearching = showsSearch();
    p.visibleStart = visibleStart_;
    // More shortcuts may be pinned than the ring has room for; the surplus gets no slot.
    p.shortcutSlotCount = std::min(int(pinnedShortcuts_.size()), RadialLayout::maximumShortcutSlots);
    return OverlayLayout(p);
}

bool OverlayState::reveal(int token)
{
    // The token is the presentation number known when the reveal was asked for. A request that
    // arrives after the overlay was hidden or presented again must not reveal the newer one.
    if (token != presentationID_ || !isVisible_)
        return false;
    assign(isRevealed_, true, Property::isRevealed);
    return true;
}

// ---- Windows -----------------------------------------------------------------------

bool OverlayState::remove(WindowID windowID)
{
    // Only window cards carry window numbers; tab, application and web cards have 0.
    const auto carries = [&](const WindowEntry& e) { return e.isWindow() && e.windowID == windowID; };
    const auto hit = std::find_if(entries_.begin(), entries_.end(), carries);
    if (hit == entries_.end())
        return false;
    const int removedIndex = int(hit - entries_.begin());
    // The card is taken out of a copy, as reload replaces the whole list. entries_ stays whole
    // until then.
    std::vector<WindowEntry> next = entries_;
    next.erase(next.begin() + removedIndex);

    // The window must leave these two lists as well, or the next search or emptied query would
    // bring it back.
    std::erase_if(allEntries_, carries);
    std::erase_if(restingEntries_, carries);
    windowsOrTabsChanged();
    tintsStale_ = true;

    // The selection stays on its card; when that card was the one removed it passes
    // to the card that followed it (or the new last card).
    std::optional<int> selection;
    if (!next.empty()) {
        // With cards 0 to 4 and card 2 removed, selection 3 becomes 2 and selection 1 stays. If
        // card 4 was both selected and removed, the minimum gives 3. Without a selection, the
        // place of the removed card is used.
        int index = selectedIndex_.value_or(removedIndex);
        if (index > removedIndex)
            --index;
        selection = std::min(int(next.size()) - 1, index);
    }

    // The window's stored images, host and tint are dropped before reload, which recomputes the
    // tints from what is left.
    note(Property::thumbnails);
    thumbnails_.remove(windowID);
    note(Property::browserIconsByWindowID);
    browserIconsByWindowID_.remove(windowID);
    note(Property::siteHostsByWindowID);
    siteHostsByWindowID_.remove(windowID);
    siteTintsByWindowID_.remove(windowID);

    reload(std::move(next), selection);
    return true;
}

void OverlayState::setFrame(const Rect& frame, WindowID windowID)
{
    // The lists hold copies of the cards, so the frame has to be written to each of them. A change
    // made here alone would be undone by the next search.
    for (WindowEntry& entry : entries_) {
        if (entry.isWindow() && entry.windowID == windowID) {
            note(Property::entries);
            entry.frame = frame;
        }
    }
    for (auto* list : {&allEntries_, &restingEntries_}) {
        for (WindowEntry& entry : *list) {
            if (entry.isWindow() && entry.windowID == windowID)
                entry.frame = frame;
        }
    }
    // The search index holds copies too and is built again on its next use.
    windowsOrTabsChanged();
    if (auto display = displayLayout_.display(frame)) {
        note(Property::displaysByWindowID);
        displaysByWindowID_.insert(windowID, *display);
    }
}

bool OverlayState::setApplications(std::vector<WindowEntry> applications)
{
    applicationEntries_ = std::move(applications);
    // The index was built from the old list, so it goes before the search below can use it.
    applicationIndex_.reset();
    assign(hasLoadedApplications_, true, Property::hasLoadedApplications);
    // Without a query no application cards are listed, so nothing shown changes. With one, the
    // search runs again even if the list came back empty, because web results may have been
    // waiting for this answer. The return value says whether the cards were replaced.
    if (searchQuery_.isEmpty())
        return false;
    return applySearch(searchQuery_, false);
}

void OverlayState::removeApplication(const QString& id)
{
    // The id is matched against the path of the bundle, not against the card's own id().
    std::erase_if(applicationEntries_, [&](const WindowEntry& e) {
        return e.launchableApplication && e.launchableApplication->bundleURL.path() == id;
    });
    applicationIndex_.reset();
    if (!searchQuery_.isEmpty())
        applySearch(searchQuery_, false);
}

void OverlayState::releaseThumbnails()
{
    note(Property::thumbnails);
    thumbnails_.clear();
    note(Property::browserIconsByWindowID);
    browserIconsByWindowID_.clear();
    note(Property::siteHostsByWindowID);
    siteHostsByWindowID_.clear();
    siteTintsByWindowID_.clear();
    note(Property::siteIconsByEntryID);
    siteIconsByEntryID_.clear();
    siteTintsByEntryID_.clear();
    // The tints are only marked here, and the next reload works them out. This saves a pass over
    // the cards while the images are being let go.
    tintsStale_ = true;
}

double OverlayState::selectedScale() const
{
    if (reduceMotion_)
        return 1.0;
    // There is no default label, so the compiler can warn about a style that is missing here. The
    // return after the switch covers a value outside the listed ones.
    switch (layoutStyle_) {
    case OverlayLayoutStyle::strip: return 1.08;
    case OverlayLayoutStyle::grid: return 1.04;
    case OverlayLayoutStyle::list:
    case OverlayLayoutStyle::circular:
    case OverlayLayoutStyle::spiral: return 1.0;
    }
    return 1.0;
}

std::optional<DisplayInfo> OverlayState::display(const WindowEntry& entry) const
{
    // With fewer than two displays there is nothing to tell apart, so the card gets no display
    // even though one is stored for it.
    if (!entry.isWindow() || displayLayout_.displays.size() < 2)
        return std::nullopt;
    const auto it = displaysByWindowID_.constFind(entry.windowID);
    if (it == displaysByWindowID_.cend())
        return std::nullopt;
    return *it;
}

std::optional<OverlayState::WindowPosition> OverlayState::windowPosition(const WindowEntry& entry) const
{
    if (!entry.isWindow())
        return std::nullopt;
    int count = 0;
    std::optional<int> index;
    // Positions count from 1 in the order of the searchable list, so a search does not renumber
    // them. For windows 11, 12 and 13 of one application, window 12 is 2 of 3. The loop goes on
    // after the hit because the total is needed as well.
    for (const WindowEntry& sibling : allEntries_) {
        if (!sibling.isWindow() || sibling.applicationName != entry.applicationName)
            continue;
        ++count;
        if (!index && sibling.windowID == entry.windowID)
            index = count;
    }
    // A single window needs no number, and a card that is not in the searchable list has none.
    if (count < 2 || !index)
        return std::nullopt;
    return WindowPosition{*index, count};
}

HubSummary OverlayState::hubSummary(const WindowEntry& entry) const
{
    const auto position = windowPosition(entry);
    // Index and count are passed together or not at all.
    return HubSummary::make(entry, siteHost(entry), position ? std::optional(position->index) : std::nullopt,
                            position ? std::optional(position->count) : std::nullopt, clock_.now());
}

std::vector<WindowEntry> OverlayState::allWindowEntries() const
{
    std::vector<WindowEntry> windows;
    std::copy_if(allEntries_.begin(), allEntries_.end(), std::back_inserter(windows),
                 [](const WindowEntry& e) { return e.isWindow(); });
    return windows;
}

// ---- Search ------------------------------------------------------------------------

bool OverlayState::appendToSearch(const QString& text)
{
    // Text typed over a selected query replaces it: with "abc" selected, "d" gives "d", otherwise
    // "abcd". applySearch then takes the selection mark off.
    return applySearch(isQuerySelected_ ? text : searchQuery_ + text, false);
}

bool OverlayState::backspaceSearch()
{
    if (searchQuery_.isEmpty())
        return false;
    QString query;
    // A selected query is deleted whole: query simply stays empty.
    if (!isQuerySelected_) {
        // One step removes one visible character, however many code units it takes. For "cafe"
        // followed by a combining accent, the last boundary is at 3 and "caf" is left. Cutting a
        // single unit would leave the bare letter.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, searchQuery_);
        graphemes.toEnd();
        const qsizetype start = graphemes.toPreviousBoundary();
        // toPreviousBoundary gives -1 when there is no boundary left, and the lower bound keeps
        // that from reaching left(), which would then return the whole string.
        query = searchQuery_.left(std::max<qsizetype>(start, 0));
    }
    return applySearch(query, false);
}

bool OverlayState::selectAllSearch()
{
    // False means nothing changed: there is no text, or it is selected already.
    if (searchQuery_.isEmpty() || isQuerySelected_)
        return false;
    assign(isQuerySelected_, true, Property::isQuerySelected);
    return true;
}

bool OverlayState::clearSearch()
{
    if (searchQuery_.isEmpty() && !tabScope_ && !isAwaitingTabScope_ && !tabScopeFailure_)
        return false;
    // The scope, the waiting mark and the failure all go before the search runs. While one of them
    // is set, applySearch would list the scope's tabs or nothing instead of the resting cards.
    dropStripTabsUnlessScope(std::nullopt);
    assign(tabScope_, std::nullopt, Property::tabScope);
    assign(isAwaitingTabScope_, false, Property::isAwaitingTabScope);
    assign(tabScopeFailure_, std::nullopt, Property::tabScopeFailure);
    applySearch(QString(), false);
    // True even if the cards stay the same, because the query or the scope has been cleared in any
    // case.
    return true;
}

bool OverlayState::setTabs(std::vector<WindowEntry> tabs)
{
    tabEntries_ = std::move(tabs);
    windowsOrTabsChanged();
    // This means the tabs have been answered for, even if there are none. Application and web
    // results wait for it when nothing open matches.
    assign(hasLoadedTabs_, true, Property::hasLoadedTabs);
    // While a scope is awaited or has failed, the new tabs are stored but the list stays empty.
    if (isHoldingEmptyTabSearch())
        return false;
    // The resting list is made of the loaded cards, so without a query or a scope new tabs change
    // nothing shown.
    if (searchQuery_.isEmpty() && !tabScope_)
        return false;
    // Reached with a failure only if a scope is set. The tabs it lacked may have come now, so the
    // message goes and the search runs again.
    assign(tabScopeFailure_, std::nullopt, Property::tabScopeFailure);
    return applySearch(searchQuery_, false);
}

bool OverlayState::setStripTabs(std::vector<WindowEntry> tabs, ScriptedWindowID identifier)
{
    stripTabEntries_ = std::move(tabs);
    stripTabScope_ = identifier;
    // The same window may send its strip a second time. The cached index would then match by
    // identifier and still list the old tabs.
    scopedTabs_.reset();
    assign(isAwaitingTabScope_, false, Property::isAwaitingTabScope);
    assign(tabScopeFailure_, std::nullopt, Property::tabScopeFailure);
    // The scope is set before the search, which then lists this strip at once, even if the
    // browser's other tabs have not been loaded.
    assign(tabScope_, std::optional<ScriptedWindowID>(identifier), Property::tabScope);
    return applySearch(searchQuery_, false);
}

bool OverlayState::isStripTabScope() const { return stripTabScope_ && tabScope_ == stripTabScope_; }

void OverlayState::dropStripTabsUnlessScope(std::optional<ScriptedWindowID> identifier)
{
    // The strip stays while its own window is the scope. With an empty identifier it is dropped,
    // since it belongs to one window alone.
    if (!stripTabScope_ || identifier == stripTabScope_)
        return;
    stripTabEntries_.clear();
    stripTabScope_.reset();
    scopedTabs_.reset();
}

bool OverlayState::setTabScope(std::optional<ScriptedWindowID> identifier)
{
    dropStripTabsUnlessScope(identifier);
    assign(isAwaitingTabScope_, false, Property::isAwaitingTabScope);
    assign(tabScopeFailure_, std::nullopt, Property::tabScopeFailure);
    if (identifier == tabScope_)
        return false;
    // An empty identifier leaves the scope, and the search goes back to windows and tabs with the
    // same query.
    assign(tabScope_, identifier, Property::tabScope);
    return applySearch(searchQuery_, false);
}

void OverlayState::beginAwaitingTabScope()
{
    // From here until a scope is known, applySearch keeps the list empty, so typing meanwhile
    // changes the query but brings no cards.
    assign(isAwaitingTabScope_, true, Property::isAwaitingTabScope);
    if (!entries_.empty())
        reload({}, std::nullopt);
}

void OverlayState::finishTabScopeWithoutTabs(const QString& reason, std::optional<ScriptedWindowID> windowIdentifier)
{
    assign(isAwaitingTabScope_, false, Property::isAwaitingTabScope);
    // If the window is known, a strip of another window is dropped; otherwise the present scope
    // decides.
    dropStripTabsUnlessScope(windowIdentifier ? windowIdentifier : tabScope_);
    if (windowIdentifier)
        assign(tabScope_, windowIdentifier, Property::tabScope);
    // Without a scope this message keeps the list empty as well, until the search is cleared, a
    // scope is set or the overlay is loaded again.
    assign(tabScopeFailure_, reason, Property::tabScopeFailure);
    if (!entries_.empty())
        reload({}, std::nullopt);
}

bool OverlayState::enrichTabAddresses(const std::vector<BrowserTab>& scriptedTabs, const WindowEntry* window)
{
    // The addresses belong to the tabs a strip gave, while they are listed.
    std::vector<WindowEntry>& cards = isStripTabScope() ? stripTabEntries_ : tabEntries_;
    const std::vector<BrowserTab> tabs = tabValues(cards);
    if (tabs.empty())
        return false;
    const std::vector<BrowserTab> enriched = TabAddressMatcher::enrich(tabs, scriptedTabs, window);

    bool changed = false;
    // next counts cards with a tab, to match the list made by tabValues. For cards tab A, no tab,
    // tab B, the list is A, B, and next is 1 when the third card is reached.
    std::size_t next = 0;
    for (WindowEntry& card : cards) {
        if (!card.tab)
            continue;
        if (next >= enriched.size())
            break; // the rest keep their tabs as they were
        if (!(*card.tab == enriched[next])) {
            card.tab = enriched[next];
            changed = true;
        }
        ++next;
    }
    if (!changed)
        return false;
    // The indexes hold copies with the old addresses, so they go before the search runs again.
    windowsOrTabsChanged();
    if (searchQuery_.isEmpty() && !tabScope_)
        return false;
    // The reload is forced because a tab's identity is its browser, window and index. A new
    // address leaves all three alone, and the search would otherwise find the same cards and keep
    // the old ones.
    return applySearch(searchQuery_, true);
}

std::optional<OverlayState::ScriptedWindowID> OverlayState::windowIdentifierForTabScope(const WindowEntry& window) const
{
    // siteHost gives nothing for a private window, so the match has to do without a host there.
    return TabWindowMatcher::scriptingIdentifier(window, siteHost(window), tabValues(tabEntries_));
}

std::vector<WindowEntry> OverlayState::tabsInScope(ScriptedWindowID identifier) const
{
    // A strip is taken as it is, ahead of the loaded tabs, and is not joined with groups.
    if (stripTabScope_ == identifier)
        return stripTabEntries_;
    std::vector<WindowEntry> direct;
    // The first pass takes the window's own tabs and collects their group keys; the second adds
    // tabs of other windows that share a key. If window 5 has a tab with key "k", a tab of window
    // 9 with "k" is listed too.
    QSet<QString> keys;
    for (const WindowEntry& card : tabEntries_) {
        if (card.tab && card.tab->windowIdentifier == identifier) {
            direct.push_back(card);
            if (card.tab->groupKey)
                keys.insert(*card.tab->groupKey);
        }
    }
    if (keys.isEmpty())
        return direct;
    std::vector<WindowEntry> joined;
    // Going through the whole list again keeps its order, where appending the group's tabs to
    // direct would move them behind the others.
    for (const WindowEntry& card : tabEntries_) {
        if (card.tab
            && (card.tab->windowIdentifier == identifier || (card.tab->groupKey && keys.contains(*card.tab->groupKey))))
            joined.push_back(card);
    }
    return joined;
}

std::optional<int> OverlayState::tabCount(ScriptedWindowID identifier) const
{
    // Nothing returned means the count is not known yet; 0 means the tabs were loaded and this
    // window has none.
    if (!hasLoadedTabs_ && stripTabScope_ != identifier)
        return std::nullopt;
    return int(tabsInScope(identifier).size());
}

bool OverlayState::showsSearch() const
{
    // The search can be showing with no text: a scope, the wait for one and a failed one each
    // count. layout() reads this as well.
    return !searchQuery_.isEmpty() || tabScope_ || isAwaitingTabScope_ || tabScopeFailure_;
}

std::vector<WindowEntry> OverlayState::localEntries() const
{
    std::vector<WindowEntry> local;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(local),
                 [](const WindowEntry& e) { return !e.webSearch; });
    return local;
}

bool OverlayState::hasNoSearchMatches() const
{
    // Web destinations do not count as matches, so a list holding just those still has none. An
    // empty query is not a search without matches.
    return !searchQuery_.isEmpty()
           && std::none_of(entries_.begin(), entries_.end(), [](const WindowEntry& e) { return !e.webSearch; });
}

bool OverlayState::isResolvingSearch() const
{
    // A strip scope lists everything it will: nothing more is on its way.
    if (isStripTabScope())
        return false;
    return hasNoSearchMatches() && (!hasLoadedTabs_ || !hasLoadedApplications_);
}

WindowSearch::SearchIndex& OverlayState::windowsAndTabs()
{
    // Built on the first search after a change and reused for the following keystrokes. Windows go
    // in ahead of tabs. The reference holds until windowsOrTabsChanged drops the index.
    if (!windowsAndTabs_) {
        std::vector<WindowEntry> all;
        all.reserve(allEntries_.size() + tabEntries_.size());
        all.insert(all.end(), allEntries_.begin(), allEntries_.end());
        all.insert(all.end(), tabEntries_.begin(), tabEntries_.end());
        windowsAndTabs_.emplace(std::move(all));
    }
    return *windowsAndTabs_;
}

WindowSearch::SearchIndex& OverlayState::applicationIndex()
{
    // Dropped when the applications are set or one is removed, and built again here when a search
    // first needs it.
    if (!applicationIndex_)
        applicationIndex_.emplace(applicationEntries_);
    return *applicationIndex_;
}

WindowSearch::SearchIndex& OverlayState::scopedTabs(ScriptedWindowID identifier)
{
    // One scope is kept at a time, and asking for another replaces it. A change to the tabs under
    // the same identifier is not noticed here, so whoever changes them must reset the index.
    if (!scopedTabs_ || scopedTabs_->first != identifier)
        scopedTabs_.emplace(identifier, WindowSearch::SearchIndex(tabsInScope(identifier)));
    return scopedTabs_->second;
}

void OverlayState::windowsOrTabsChanged()
{
    // The indexes copy their cards, so a change to the windows or tabs that skips this call would
    // not be found by the search.
    windowsAndTabs_.reset();
    scopedTabs_.reset();
}

// Once a scope is set the search runs inside it, even if a failure is still recorded.
bool OverlayState::isHoldingEmptyTabSearch() const { return !tabScope_ && (isAwaitingTabScope_ || tabScopeFailure_); }

bool OverlayState::publishEmpty()
{
    // An empty list is not published again, so the caller learns that nothing changed.
    if (entries_.empty())
        return false;
    reload({}, std::nullopt);
    return true;
}

bool OverlayState::applySearch(const QString& query, bool forceReload)
{
    // The query is stored before the early returns, so text typed while the list is held empty is
    // used once the tabs arrive.
    assign(searchQuery_, query, Property::searchQuery);
    assign(isQuerySelected_, false, Property::isQuerySelected);
    if (isHoldingEmptyTabSearch())
        return publishEmpty();

    // A query of spaces counts as no text: the resting cards or the whole scope are listed, though
    // searchQuery_ is not empty.
    const bool hasText = !text::trimmed(query).isEmpty();
    std::vector<WindowEntry> list;
    if (!tabScope_) {
        std::vector<WindowEntry> matches;
        if (hasText) {
            matches = windowsAndTabs().filter(query, kMostWebDestinations);
            // Installed applications only stand in when nothing open matches, and only
            // once both sources have answered, so the list does not jump.
            if (matches.empty() && hasLoadedTabs_ && hasLoadedApplications_)
                matches = applicationIndex().filter(query, kMostWebDestinations);
        } else {
            matches = restingEntries_;
        }
        // This must run before matches is moved away, since it looks at whether there were
        // matches.
        std::vector<WindowEntry> web = webSearchResults(query, matches);
        list = std::move(matches);
        list.reserve(list.size() + web.size());
        list.insert(list.end(), std::make_move_iterator(web.begin()), std::make_move_iterator(web.end()));
    } else {
        // Before the tabs have loaded, the scope would look empty for the wrong reason. setTabs
        // runs the search again when they come. A strip scope brings its own tabs and need not
        // wait.
        if (!hasLoadedTabs_ && !isStripTabScope())
            return publishEmpty();
        WindowSearch::SearchIndex& scoped = scopedTabs(*tabScope_);
        // Inside a scope neither applications nor web destinations are offered.
        list = hasText ? scoped.filter(query) : scoped.entries();
    }

    if (forceReload) {
        // A forced reload keeps the selected position if the new list reaches that far, otherwise
        // it takes the first card: selection 3 in a list of 2 becomes 0.
        std::optional<int> selection;
        if (!list.empty())
            selection =
                (selectedIndex_ && *selectedIndex_ >= 0 && *selectedIndex_ < int(list.size())) ? *selectedIndex_ : 0;
        reload(std::move(list), selection);
        return true;
    }
    // The same cards in the same order are left alone, so the selection and scroll position
    // survive a keystroke that does not narrow the list.
    if (sameIdentities(list, entries_))
        return false;
    // A different list starts at its first card, the best place for a new search, or with no
    // selection when it is empty.
    const std::optional<int> selection = list.empty() ? std::nullopt : std::optional<int>(0);
    reload(std::move(list), selection);
    return true;
}

std::vector<WindowEntry> OverlayState::webSearchResults(const QString& query,
                                                        const std::vector<WindowEntry>& matches) const
{
    if (text::trimmed(query).isEmpty())
        return {};
    // While nothing matches and a source has not answered, web cards are held back. They would
    // otherwise be selected first and then give way to a late match. When something matches there
    // is no wait.
    if (matches.empty() && (!hasLoadedTabs_ || !hasLoadedApplications_))
        return {};
    std::vector<WindowEntry> cards;
    for (const WebSearch::Destination& destination : WebSearch::destinations(query)) {
        WindowEntry card;
        card.windowID = 0;
        card.processID = 0;
        card.webSearch = WebSearchTarget{query, destination};
        card.applicationName = card.webSearch->sourceLabel();
        if (auto symbol = card.webSearch->icon())
            card.applicationIcon = symbol->image;
        card.title = query;
        card.zOrder = std::numeric_limits<std::int64_t>::max();
        card.isOnActiveSpace = false;
        cards.push_back(std::move(card));
    }
    return cards;
}

// ---- Icons, tints and badges ---------------------------------------------------------

QString OverlayState::ownerKey(const WindowEntry& entry)
{
    // An empty identifier is treated like a missing one. Otherwise all applications without one
    // would share a key, and with it one tint and one private icon.
    if (entry.bundleIdentifier && !entry.bundleIdentifier->isEmpty())
        return *entry.bundleIdentifier;
    return entry.applicationName;
}

bool OverlayState::isPrivate(const WindowEntry& entry) const
{
    return entry.isWindow() && incognitoWindowIDs_.contains(entry.windowID);
}

std::optional<QImage> OverlayState::setBrowserIcon(const QImage& icon, WindowID windowID, int presentationID,
                                                   bool isComposed, std::optional<IconTint> siteTint)
{
    // Icons are fetched while the overlay is open and may arrive late. One meant for an earlier
    // presentation must not be stored for this one.
    if (!isVisible_ || presentationID != presentationID_)
        return std::nullopt;
    // Looked up among the searchable windows, so a window that the search hides at the moment
    // still gets its icon.
    const auto card = std::find_if(allEntries_.begin(), allEntries_.end(),
                                   [&](const WindowEntry& e) { return e.isWindow() && e.windowID == windowID; });
    if (card == allEntries_.end() || isPrivate(*card))
        return std::nullopt;

    // A composed icon already contains its layers, and without an application icon there is
    // nothing to layer it with. Either way it is stored as given.
    const QImage image = (isComposed || card->applicationIcon.isNull())
                             ? icon
                             : BrowserWindowIcon::layered(icon, card->applicationIcon).image(kComposedIconScale);
    note(Property::browserIconsByWindowID);
    browserIconsByWindowID_.insert(windowID, image);

    if (siteTint) {
        const auto stored = siteTintsByWindowID_.constFind(windowID);
        // The tints are recomputed for a new or different colour only, since many icons can arrive
        // in a row and each pass goes through all windows.
        if (stored == siteTintsByWindowID_.cend() || !(*stored == *siteTint)) {
            siteTintsByWindowID_.insert(windowID, *siteTint);
            recomputeTints();
        }
    }
    return image;
}

void OverlayState::setSiteHost(const QString& host, WindowID windowID, int presentationID)
{
    // The host of a private window is not stored, and a host from an earlier presentation is
    // ignored.
    if (presentationID != presentationID_ || incognitoWindowIDs_.contains(windowID) || host.isEmpty())
        return;
    note(Property::siteHostsByWindowID);
    siteHostsByWindowID_.insert(windowID, host);
}

void OverlayState::storeSiteIcon(const QImage& icon, std::optional<IconTint> tint, const QString& entryID)
{
    note(Property::siteIconsByEntryID);
    siteIconsByEntryID_.insert(entryID, icon);
    // An icon without a colour leaves an earlier tint of the card in place.
    if (!tint)
        return;
    const auto stored = siteTintsByEntryID_.constFind(entryID);
    if (stored != siteTintsByEntryID_.cend() && *stored == *tint)
        return;
    siteTintsByEntryID_.insert(entryID, *tint);
    recomputeTints();
}

bool OverlayState::setTabIcon(const QImage& icon, std::optional<IconTint> tint, const QString& entryID,
                              int presentationID)
{
    if (!isVisible_ || presentationID != presentationID_)
        return false;
    const auto isCard = [&](const WindowEntry& e) { return e.id() == entryID; };
    // Strip tabs are kept apart from the loaded ones, so both lists are asked. A tab that is
    // filtered out still takes its icon and has it when it comes back.
    if (std::none_of(tabEntries_.begin(), tabEntries_.end(), isCard)
        && std::none_of(stripTabEntries_.begin(), stripTabEntries_.end(), isCard))
        return false;
    storeSiteIcon(icon, tint, entryID);
    return true;
}

bool OverlayState::setWebResultIcon(const QImage& icon, std::optional<IconTint> tint, const QString& entryID,
                                    int presentationID)
{
    if (!isVisible_ || presentationID != presentationID_)
        return false;
    // Web cards are made by the search and live in the shown list, so a result whose card has gone
    // since is refused.
    const auto card =
        std::find_if(entries_.begin(), entries_.end(), [&](const WindowEntry& e) { return e.id() == entryID; });
    if (card == entries_.end() || !card->webSearch)
        return false;
    storeSiteIcon(icon, tint, entryID);
    return true;
}

std::optional<OverlayState::TintSource> OverlayState::tintSource(const WindowEntry& entry) const
{
    if (entry.isWindow() && !isPrivate(entry)) {
        const auto site = siteTintsByWindowID_.constFind(entry.windowID);
        // Each site tint gets an owner of its own, such as "site:42" for window 42. The prefix
        // keeps it apart from application keys, so two windows of one browser can have different
        // colours.
        if (site != siteTintsByWindowID_.cend())
            return TintSource{QStringLiteral("site:") + QString::number(entry.windowID), *site};
    }
    if (entry.isTab() || entry.isWebSearch()) {
        const QString id = entry.id();
        const auto site = siteTintsByEntryID_.constFind(id);
        if (site != siteTintsByEntryID_.cend())
            return TintSource{QStringLiteral("site:") + id, *site};
    }
    const QString owner = ownerKey(entry);
    // Cards of the same owner share one sample. The cache is keyed by owner and kept across
    // presentations.
    auto cached = applicationTints_.constFind(owner);
    if (cached == applicationTints_.cend()) {
        // A card without an icon says nothing about its owner's icon: a later card
        // that has one is still sampled.
        const QImage icon = entry.isApplication() && entry.applicationIcon.isNull()
                                ? entry.launchableApplication->icon.image()
                                : entry.applicationIcon;
        if (icon.isNull())
            return std::nullopt;
        // A miss is remembered too, so an icon without colour is sampled only once.
        cached = applicationTints_.insert(owner, IconTint::sampled(icon));
        // A window of this owner without an icon of its own takes this tint next time.
        tintsStale_ = true;
    }
    // An owner found in the cache can still have no tint: its icon was sampled and gave no colour.
    if (!*cached)
        return std::nullopt;
    return TintSource{owner, **cached};
}

void OverlayState::recomputeTints()
{
    // Cleared before the loop because tintSource sets it again when it samples a new icon. The
    // mark then stays for the next reload, and a card passed over in this pass can take the cached
    // tint.
    tintsStale_ = false;
    // Emptied even when tinting is off, so old colours do not return later.
    resolvedTints_.clear();
    if (!isTintingOn())
        return;
    // The owners are gathered first because separated() needs them all together. Three windows of
    // one application and one of another give four cards but two owners, so the three share a
    // colour.
    std::vector<std::pair<QString, QString>> ownerByCard;
    QHash<QString, IconTint> tintByOwner;
    for (const WindowEntry& entry : allEntries_) {
        if (auto source = tintSource(entry)) {
            ownerByCard.emplace_back(entry.id(), source->owner);
            tintByOwner.insert(source->owner, source->tint);
        }
    }
    const QHash<QString, IconTint> spread = IconTint::separated(tintByOwner);
    for (const auto& [card, owner] : ownerByCard) {
        const auto tint = spread.constFind(owner);
        if (tint != spread.cend())
            resolvedTints_.insert(card, *tint);
    }
}

std::optional<IconTint> OverlayState::tint(const WindowEntry& entry) const
{
    if (!isTintingOn())
        return std::nullopt;
    // Resolved tints exist for the searchable cards. Other cards, such as tabs and web results,
    // use their source's tint as it is, without the spreading.
    const auto resolved = resolvedTints_.constFind(entry.id());
    if (resolved != resolvedTints_.cend())
        return *resolved;
    if (auto source = tintSource(entry))
        return source->tint;
    return std::nullopt;
}

QImage OverlayState::displayIcon(const WindowEntry& entry) const
{
    if (entry.isTab() || entry.isWebSearch()) {
        const auto site = siteIconsByEntryID_.constFind(entry.id());
        return site != siteIconsByEntryID_.cend() ? *site : entry.applicationIcon;
    }
    if (entry.isWindow()) {
        // Tested before the site icon, so a window found to be private after its icon was stored
        // does not show it.
        if (isPrivate(entry)) {
            // A missing icon is not put in the cache, so a later window of the same owner that has
            // one still gets its badge.
            if (entry.applicationIcon.isNull())
                return {};
            const QString owner = ownerKey(entry);
            // The badge is drawn once for an owner and shared by its private windows.
            auto badged = badgedPrivateIcons_.constFind(owner);
            if (badged == badgedPrivateIcons_.cend())
                badged = badgedPrivateIcons_.insert(
                    owner, PrivateWindowIcon::badged(entry.applicationIcon).image(kComposedIconScale));
            return *badged;
        }
        const auto site = browserIconsByWindowID_.constFind(entry.windowID);
        if (site != browserIconsByWindowID_.cend())
            return *site;
    }
    if (entry.isApplication() && entry.applicationIcon.isNull())
        return entry.launchableApplication->icon.image(); // decoded the first time a card shows it
    return entry.applicationIcon;
}

std::optional<QString> OverlayState::siteHost(const WindowEntry& entry) const
{
    if (entry.isTab()) {
        const QString host = entry.tab->host();
        return host.isEmpty() ? std::nullopt : std::optional(host);
    }
    // Privacy is checked on reading too, because a window can be marked private after its host was
    // stored.
    if (entry.isWindow() && !isPrivate(entry)) {
        const auto host = siteHostsByWindowID_.constFind(entry.windowID);
        if (host != siteHostsByWindowID_.cend())
            return *host;
    }
    return std::nullopt;
}

std::optional<int> OverlayState::badgeCount(const WindowEntry& entry) const
{
    if (!entry.isWindow())
        return std::nullopt;
    const int count = windowCountsByApplication_.value(entry.applicationName, 0);
    // A lone window gets no badge; the number starts at 2.
    return count >= 2 ? std::optional(count) : std::nullopt;
}

std::optional<TabMediaAlert> OverlayState::windowAlert(const WindowEntry& entry) const
{
    // A window's own alert counts only for processes in the narrowed set. For the others, audio is
    // known for the process as a whole.
    if (!narrowedBrowserProcesses_.contains(entry.processID))
        return std::nullopt;
    const auto alert = windowMediaAlerts_.constFind(entry.windowID);
    if (alert == windowMediaAlerts_.cend())
        return std::nullopt;
    return *alert;
}

std::optional<TabMediaAlert> OverlayState::mediaAlert(const WindowEntry& entry) const
{
    if (entry.isTab()) {
        const auto alert = tabMediaAlerts_.constFind(entry.id());
        if (alert == tabMediaAlerts_.cend())
            return std::nullopt;
        return *alert;
    }
    return windowAlert(entry);
}

bool OverlayState::isPlayingAudio(const WindowEntry& entry) const
{
    // Tabs and windows of narrowed processes are judged by their own alert. If a browser process
    // plays sound and has two windows, only the one whose alert says so is marked. Without the
    // narrowing, both would be.
    if (entry.isTab() || (entry.isWindow() && narrowedBrowserProcesses_.contains(entry.processID))) {
        const auto alert = mediaAlert(entry);
        return alert && *alert == TabMediaAlert::playingAudio;
    }
    return entry.isWindow() && audioActivity_.isPlaying(entry.processID);
}

bool OverlayState::isUsingMicrophone(const WindowEntry& entry) const
{
    if (entry.isTab() || (entry.isWindow() && narrowedBrowserProcesses_.contains(entry.processID))) {
        // A card has a single alert, so on this path it is shown as recording or as playing, not
        // both.
        const auto alert = mediaAlert(entry);
        return alert && *alert == TabMediaAlert::recording;
    }
    return entry.isWindow() && audioActivity_.isRecording(entry.processID);
}

std::optional<PinnedShortcut> OverlayState::pinnedShortcut(int slot) const
{
    // The slot is checked against all pinned shortcuts, not against the number layout() has room
    // for.
    if (slot < 0 || slot >= int(pinnedShortcuts_.size()))
        return std::nullopt;
    return pinnedShortcuts_[std::size_t(slot)];
}

} // namespace ambrellis
