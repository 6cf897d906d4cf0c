/*
 * Decides which items a window card's context menu offers and how each one reads, looks and is
 * logged, and builds the labelled facts for the menu's header. CardMenu::rows turns an entry and a
 * context of facts gathered beforehand into groups of CardMenuItem values, whose title, icon and
 * description then switch on the item's kind. For tile and display kinds they read the payload
 * without checking it, relying on the factories to have paired the two. CardDetails::make is
 * separate from the items and only formats its arguments.
 */
#include "overlay/CardMenu.h"

#include "overlay/HubSummary.h"

namespace ambrellis {

using Kind = CardMenuItem::Kind;

// There are two ways to be empty: the payload is of another type, or it is a tab count that is not
// known. A caller that must tell them apart has to look at kind().
std::optional<int> CardMenuItem::tabCount() const
{
    const auto* c = std::get_if<std::optional<int>>(&payload_);
    return c ? *c : std::nullopt;
}

std::optional<WindowTile> CardMenuItem::tile() const
{
    const auto* t = std::get_if<WindowTile>(&payload_);
    return t ? std::optional<WindowTile>(*t) : std::nullopt;
}

QString CardMenuItem::title() const
{
    switch (kind_) {
    case Kind::searchWindowTabs: {
        // An unknown count gets a wording without a number, while 0 takes the plural form and
        // reads "Search through 0 Tabs".
        const std::optional<int> n = tabCount();
        if (!n)
            return QStringLiteral("Search through Tabs");
        if (*n == 1)
            return QStringLiteral("Search through 1 Tab");
        return QStringLiteral("Search through %1 Tabs").arg(*n);
    }
    case Kind::tileWindow:
        // Dereferencing is valid only because tileWindow() stores a tile with this kind.
        switch (*tile()) {
        case WindowTile::leftHalf: return QStringLiteral("Left half");
        case WindowTile::rightHalf: return QStringLiteral("Right half");
        case WindowTile::topHalf: return QStringLiteral("Top half");
        case WindowTile::bottomHalf: return QStringLiteral("Bottom half");
        case WindowTile::fill: return QStringLiteral("Fill");
        case WindowTile::leftTwoThirds: return QStringLiteral("Left two-thirds");
        case WindowTile::rightTwoThirds: return QStringLiteral("Right two-thirds");
        case WindowTile::topLeft: return QStringLiteral("Top left");
        }
        break;
    case Kind::moveToDisplay: {
        const DisplayInfo& d = *display();
        // A display without a name is shown by its number, so number 2 gives "Move to Screen 2".
        return QStringLiteral("Move to ") + (d.name.isEmpty() ? QStringLiteral("Screen %1").arg(d.number) : d.name);
    }
    case Kind::pausePlayback: return QStringLiteral("Play/Pause");
    case Kind::nextTrack: return QStringLiteral("Next track");
    case Kind::previousTrack: return QStringLiteral("Previous track");
    case Kind::closeWindow: return QStringLiteral("Close window");
    case Kind::minimizeWindow: return QStringLiteral("Minimize window");
    case Kind::enterFullScreen: return QStringLiteral("Full Screen");
    case Kind::exitFullScreen: return QStringLiteral("Exit Full Screen");
    }
    return {};
}

CardMenuItem::Icon CardMenuItem::icon() const
{
    // The names are plain ASCII, so the Latin-1 conversion at the end is exact.
    const char* name = "";
    switch (kind_) {
    case Kind::searchWindowTabs: name = "magnifyingglass"; break;
    case Kind::tileWindow:
        switch (*tile()) {
        case WindowTile::leftHalf: name = "rectangle.lefthalf.filled"; break;
        case WindowTile::rightHalf: name = "rectangle.righthalf.filled"; break;
        case WindowTile::topHalf: name = "rectangle.tophalf.filled"; break;
        case WindowTile::bottomHalf: name = "rectangle.bottomhalf.filled"; break;
        case WindowTile::fill: name = "rectangle"; break;
        case WindowTile::leftTwoThirds: name = "rectangle.split.2x1"; break;
        case WindowTile::rightTwoThirds: name = "rectangle.split.1x2"; break;
        case WindowTile::topLeft: name = "rectangle.split.2x2"; break;
        }
        break;
    case Kind::moveToDisplay: name = "display"; break;
    case Kind::pausePlayback: name = "pause.fill"; break;
    case Kind::nextTrack: name = "forward.end.fill"; break;
    case Kind::previousTrack: name = "backward.end.fill"; break;
    case Kind::closeWindow: name = "xmark"; break;
    case Kind::minimizeWindow: name = "minus"; break;
    case Kind::enterFullScreen: name = "arrow.up.left.and.arrow.down.right"; break;
    case Kind::exitFullScreen: name = "arrow.down.right.and.arrow.up.left"; break;
    }
    return {QString::fromLatin1(name)};
}

// Uses the tile's raw value and the display's number instead of the menu texts, so rewording a
// title leaves the log lines unchanged.
QString CardMenuItem::description() const
{
    switch (kind_) {
    case Kind::searchWindowTabs:
        return tabCount() ? QStringLiteral("searchWindowTabs(count: %1)").arg(*tabCount())
                          : QStringLiteral("searchWindowTabs(count: nil)");
    case Kind::tileWindow: return QStringLiteral("tileWindow(%1)").arg(WindowTiles::rawValue(*tile()));
    case Kind::moveToDisplay: return QStringLiteral("moveToDisplay(%1)").arg(display()->number);
    case Kind::pausePlayback: return QStringLiteral("pausePlayback");
    case Kind::nextTrack: return QStringLiteral("nextTrack");
    case Kind::previousTrack: return QStringLiteral("previousTrack");
    case Kind::closeWindow: return QStringLiteral("closeWindow");
    case Kind::minimizeWindow: return QStringLiteral("minimizeWindow");
    case Kind::enterFullScreen: return QStringLiteral("enterFullScreen");
    case Kind::exitFullScreen: return QStringLiteral("exitFullScreen");
    }
    return {};
}

// A group left empty has nothing to offer. A minimized browser window that has an element and
// plays audio gets two window controls, one contents item and three media items, but nothing in
// moveResize, fillArrange or placement.
CardMenu::Rows CardMenu::rows(const WindowEntry& entry, const Context& c)
{
    Rows r;
    if (!entry.isWindow())
        return r;
    if (c.hasAccessibilityElement) {
        r.windowControls = {CardMenuItem::of(Kind::minimizeWindow), CardMenuItem::of(Kind::closeWindow)};
        if (!c.isMinimized) {
            for (WindowTile t :
                 {WindowTile::leftHalf, WindowTile::rightHalf, WindowTile::topHalf, WindowTile::bottomHalf})
                r.moveResize.push_back(CardMenuItem::tileWindow(t));
            for (WindowTile t :
                 {WindowTile::fill, WindowTile::leftTwoThirds, WindowTile::rightTwoThirds, WindowTile::topLeft})
                r.fillArrange.push_back(CardMenuItem::tileWindow(t));
            // Exactly one of the two full-screen items is offered, and it comes before the
            // displays: with two other displays, placement holds three items.
            r.placement.push_back(CardMenuItem::of(c.isFullScreen ? Kind::exitFullScreen : Kind::enterFullScreen));
            for (const DisplayInfo& d : c.otherDisplays)
                r.placement.push_back(CardMenuItem::moveToDisplay(d));
        }
    }
    // Tab search and media items stand outside the element check, so a window without an
    // accessibility element can still offer them.
    if (c.isBrowser)
        r.contents = {CardMenuItem::searchWindowTabs(c.tabCount)};
    if (c.isPlayingAudio)
        r.media = {CardMenuItem::of(Kind::previousTrack), CardMenuItem::of(Kind::pausePlayback),
                   CardMenuItem::of(Kind::nextTrack)};
    return r;
}

// Rows are appended in a fixed order, but only when they have something to say, so a row must be
// found by its label and not by its index.
CardDetails CardDetails::make(const WindowEntry& entry, const std::optional<QString>& siteHost,
                              std::optional<int> tabCount, std::optional<WindowPosition> windowPosition,
                              bool isIncognito, bool isPlayingAudio, bool isUsingMicrophone, double now)
{
    CardDetails d;
    d.title = entry.displayTitle();
    d.applicationName = entry.applicationName;
    // A host equal to the application's name would print the same text twice, so it is dropped;
    // the comparison is case-sensitive. Host "example.com" with application "Browser" gives
    // "example.com · Browser", and no host gives just "Browser".
    const bool distinctHost = siteHost && !siteHost->isEmpty() && *siteHost != entry.applicationName;
    d.source = distinctHost ? *siteHost + QStringLiteral(" \u00B7 ") + entry.applicationName : entry.applicationName;
    if (distinctHost)
        d.identifyingSource = *siteHost;

    if (entry.isWindow() && !entry.isOnActiveSpace) {
        QString value = QStringLiteral("Another");
        // Without a last sighting the value stays "Another"; one from 300 seconds ago makes it
        // "Another · 5m ago".
        if (entry.lastSeenOnActiveSpace) {
            const double age = now - *entry.lastSeenOnActiveSpace;
            // A date in the future (the clock was set back) has no honest age.
            value += QStringLiteral(" \u00B7 ") + (age < 0 ? QStringLiteral("unknown") : HubSummary::relativeAge(age));
        }
        d.rows.push_back({QStringLiteral("Desktop"), value});
    }
    if (entry.isMinimized)
        d.rows.push_back({QStringLiteral("State"), QStringLiteral("Minimized")});
    // An unknown count and a count of zero both leave the row out, whereas the menu's search item
    // is still offered for them.
    if (tabCount && *tabCount > 0)
        d.rows.push_back({QStringLiteral("Tabs"),
                          *tabCount == 1 ? QStringLiteral("1 tab") : QStringLiteral("%1 tabs").arg(*tabCount)});
    if (isIncognito)
        d.rows.push_back({QStringLiteral("Session"), QStringLiteral("Private window")});
    // Playback and microphone share one row, so a window using both shows "Playing · microphone"
    // rather than two Audio rows.
    if (isPlayingAudio || isUsingMicrophone) {
        const QString value = isPlayingAudio && isUsingMicrophone ? QStringLiteral("Playing \u00B7 microphone")
                              : isPlayingAudio                    ? QStringLiteral("Playing")
                                                                  : QStringLiteral("Microphone in use");
        d.rows.push_back({QStringLiteral("Audio"), value});
    }
    // A lone window needs no position. The index is printed as given, so index 2 with count 5
    // reads "2 of 5".
    if (windowPosition && windowPosition->count > 1)
        d.rows.push_back({QStringLiteral("Window"),
                          QStringLiteral("%1 of %2").arg(windowPosition->index).arg(windowPosition->count)});
    return d;
}

} // namespace ambrellis
