/*
 * Holds the value types behind a card's context menu: items, the groups they are offered in, and
 * the facts of the menu's header. An item's constructor is private, so a new one starts from a
 * factory that pairs its kind with the matching payload. Rows are worked out from an entry and a
 * Context, while CardDetails is filled separately by its own make.
 */
#pragma once

#include "overlay/WindowTile.h"
#include "windows/DisplayLayout.h"
#include "windows/WindowEntry.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace ambrellis {

// One thing a window card's context menu can do.
class CardMenuItem {
public:
    enum class Kind {
        searchWindowTabs,
        tileWindow,
        moveToDisplay,
        pausePlayback,
        nextTrack,
        previousTrack,
        closeWindow,
        minimizeWindow,
        enterFullScreen,
        exitFullScreen,
    };
    struct Icon {
        QString symbolName;
        friend bool operator==(const Icon&, const Icon&) = default;
    };

    static CardMenuItem searchWindowTabs(std::optional<int> count) { return {Kind::searchWindowTabs, count}; }
    static CardMenuItem tileWindow(WindowTile tile) { return {Kind::tileWindow, tile}; }
    static CardMenuItem moveToDisplay(DisplayInfo display) { return {Kind::moveToDisplay, std::move(display)}; }
    // Meant for kinds without a payload. Tiles and displays need their own factories, since
    // title() dereferences what those store.
    static CardMenuItem of(Kind kind) { return {kind, std::monostate{}}; }

    Kind kind() const { return kind_; }
    std::optional<int> tabCount() const;
    std::optional<WindowTile> tile() const;
    // Null unless the item carries a display. The pointer leads into this item, so it must not
    // outlive it.
    const DisplayInfo* display() const { return std::get_if<DisplayInfo>(&payload_); }

    // The menu's text; also the item's key in the menu's hover model.
    QString title() const;
    Icon icon() const;
    // For log lines.
    QString description() const;

    // The payload counts too: two tab searches with counts 3 and 4 are different items.
    friend bool operator==(const CardMenuItem&, const CardMenuItem&) = default;

private:
    using Payload = std::variant<std::monostate, std::optional<int>, WindowTile, DisplayInfo>;
    // Not explicit, because the factories return braced lists, which an explicit constructor would
    // reject.
    CardMenuItem(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    Payload payload_;
};

namespace CardMenu {

struct Context {
    bool isBrowser = false;
    // Empty when unknown; a browser window then still gets its search item, worded without a
    // number.
    std::optional<int> tabCount;
    bool isPlayingAudio = false;
    bool hasAccessibilityElement = false;
    bool isMinimized = false;
    bool isFullScreen = false;
    std::vector<DisplayInfo> otherDisplays; // in display-layout order
};

struct Rows {
    std::vector<CardMenuItem> windowControls, moveResize, fillArrange, placement, contents, media;
    friend bool operator==(const Rows&, const Rows&) = default;
};

Rows rows(const WindowEntry& entry, const Context& context);

} // namespace CardMenu

// The facts the card menu's header shows about a card.
struct CardDetails {
    struct Row {
        QString label;
        QString value;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct WindowPosition {
        int index = 0;
        int count = 0;
    };

    QString title;
    QString source;
    QString applicationName;
    // Set only for a site host that is not empty and differs from the application's name.
    std::optional<QString> identifyingSource;
    std::vector<Row> rows;

    // `now` in seconds since 2001-01-01.
    static CardDetails make(const WindowEntry& entry, const std::optional<QString>& siteHost,
                            std::optional<int> tabCount, std::optional<WindowPosition> windowPosition, bool isIncognito,
                            bool isPlayingAudio, bool isUsingMicrophone, double now);
};

} // namespace ambrellis
