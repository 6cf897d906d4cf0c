/*
 * Handles a secondary click in two stages, with an asynchronous preview between them. The card and
 * its menu rows are copied at the click; when the image or its absence is reported, the popup
 * opens only if the overlay is still visible and that card still listed. Buttons report back with
 * the card's id rather than its position, and the card is looked up again before anything acts on
 * it. Deferred callbacks hold the controller weakly, and openContextMenu_ lets a further click
 * cancel the menu that is up.
 */
#include "controller/SwitcherController.h"

#include "browsers/ThumbnailService.h"
#include "common/Log.h"
#include "controller/BrowserRequests.h"
#include "controller/BrowserWindows.h"
#include "controller/MediaRemoteBridge.h"
#include "overlay/OverlayState.h"
#include "triggers/TriggerMonitor.h"
#include "views/CardMenuGlyphs.h"
#include "views/CardMenuHeaderView.h"
#include "windows/AXBridge.h"
#include "windows/PermissionsManager.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <cmath>

// The window card's context menu: a secondary click selects the card, keeps the
// overlay open and pops up one header item whose buttons act on the card.

namespace ambrellis {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Screen points print as whole numbers; one no integer holds prints as 0.
qint64 whole(double value)
{
    // 2^63 is exact as a double while the largest qint64 is not, so the upper test is strict and
    // the lower one lets -2^63 through. -12.7 gives -12; NaN and the infinities fail isfinite and
    // give 0.
    constexpr double limit = 9223372036854775808.0; // 2^63
    const double truncated = std::trunc(value);
    return std::isfinite(truncated) && truncated < limit && truncated >= -limit ? qint64(truncated) : 0;
}

bool isEmpty(const CardMenu::Rows& rows)
{
    return rows.windowControls.empty() && rows.moveResize.empty() && rows.fillArrange.empty() && rows.placement.empty()
           && rows.contents.empty() && rows.media.empty();
}

// Media buttons leave the menu up, so several tracks can be skipped in one visit; the other kinds
// close it before they act.
bool keepsMenuOpen(CardMenuItem::Kind kind)
{
    using Kind = CardMenuItem::Kind;
    return kind == Kind::pausePlayback || kind == Kind::nextTrack || kind == Kind::previousTrack;
}

} // namespace

void SwitcherController::rightMousePressed(Point atScreenPoint)
{
    // Cancelling does not end the handling: the same click goes on and may open a menu for the
    // card under it. With the pointer cleared, the older presentContextMenu finds a different
    // value once its popUp returns and leaves it alone.
    if (const std::shared_ptr<PopUpMenu> open = openContextMenu_.lock()) {
        Log::overlay().info(QStringLiteral("right-click while a menu was open; closing it"));
        open->cancelTracking();
        openContextMenu_.reset();
    }
    if (!state_->isVisible() || !panel_)
        return;
    // Slots are tested before cards, so where the two overlap the slot's menu wins.
    if (const std::optional<int> slot = shortcutSlot(atScreenPoint, *panel_)) {
        showSlotMenu(*slot, atScreenPoint);
        return;
    }
    const std::optional<int> index = cardIndex(atScreenPoint, *panel_);
    if (!index || *index < 0 || std::size_t(*index) >= state_->entries().size()) {
        Log::overlay().info(QStringLiteral("right-click inside the panel but not on a card"));
        return;
    }

    // A copy, since the preview callback runs later, when the list may have changed.
    const WindowEntry card = state_->entries()[std::size_t(*index)];
    Log::overlay().info(
        QStringLiteral("right-click on card %1 (%2); opening context menu").arg(*index).arg(card.applicationName));
    // Selecting and pinning come before the check for empty rows, so a card without a menu still
    // ends up selected in an overlay that stays open.
    state_->setSelection(*index);
    // Hover leaves the selection alone until the pointer moves.
    hoverHoldPoint_ = platform_.inputTaps->pointerLocation();
    // The switch to toggle mode also drops a queued activation, which would otherwise still be
    // pending while the user is in the menu. An overlay that is already persistent keeps its mode
    // and that flag.
    if (!state_->isPersistent()) {
        presentationMode_ = PresentationMode::toggle;
        state_->setIsPersistent(true);
        activateAsSoonAsReady_ = false;
        Log::overlay().info(QStringLiteral("right-click promoted the overlay to persistent"));
    }

    const CardMenu::Rows rows = CardMenu::rows(card, menuContext(card));
    if (isEmpty(rows)) {
        Log::overlay().info(QStringLiteral("no menu for this card kind"));
        return;
    }

    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    contextMenuPreview(card, [weak, card, rows, atScreenPoint](std::optional<QImage> preview) {
        auto self = weak.lock();
        if (!self)
            return;
        const std::vector<WindowEntry>& entries = self->state_->entries();
        const QString id = card.id();
        // Matched by id, since the card's index may have shifted during the capture.
        const bool present =
            std::any_of(entries.begin(), entries.end(), [&](const WindowEntry& e) { return e.id() == id; });
        if (self->state_->isVisible() && present)
            self->presentContextMenu(card, rows, atScreenPoint, preview);
        else
            Log::overlay().info(QStringLiteral("context menu abandoned: its card left the list during the capture"));
    });
}

CardMenu::Context SwitcherController::menuContext(const WindowEntry& entry) const
{
    CardMenu::Context c;
    c.isBrowser = entry.bundleIdentifier && BrowserTab::browserForBundleIdentifier(*entry.bundleIdentifier);
    const auto& scriptedWindowIdentifiers = browserWindows_->scriptedWindowIdentifiers();
    const auto scripted = scriptedWindowIdentifiers.find(entry.windowID);
    // A count is given only for a window with a scripted identifier and once tabs are loaded;
    // otherwise the field keeps its default.
    if (scripted != scriptedWindowIdentifiers.end() && state_->hasLoadedTabs())
        c.tabCount = state_->tabCount(scripted->second);
    c.isPlayingAudio = state_->isPlayingAudio(entry);
    c.hasAccessibilityElement = bool(entry.axElement);
    c.isMinimized = entry.isMinimized;
    // Only an explicit true counts as full screen, and without an accessibility element the
    // attribute is not read at all.
    c.isFullScreen = entry.axElement && AXBridge::boolean(entry.axElement, QStringLiteral("AXFullScreen")) == true;
    // With displays 1 and 2 and the window on 1, only 2 is offered. If no display matches the
    // frame, own is empty and both are listed.
    const std::optional<DisplayInfo> own = state_->displayLayout().display(entry.frame);
    for (const DisplayInfo& display : state_->displayLayout().displays) {
        if (!own || display.number != own->number)
            c.otherDisplays.push_back(display);
    }
    return c;
}

// Answers through done with the stored thumbnail, a fresh capture or nothing. The two answers
// known at once are posted to the main thread rather than called from here, so the caller can
// treat all three cases as deferred.
void SwitcherController::contextMenuPreview(const WindowEntry& entry, std::function<void(std::optional<QImage>)> done)
{
    const std::shared_ptr<Scheduler> mainThread = platform_.mainThread;
    const auto kept = state_->thumbnails().constFind(entry.windowID);
    if (kept != state_->thumbnails().constEnd()) {
        mainThread->post([done, image = *kept] { done(image); });
        return;
    }
    // Without the screen recording permission no capture is tried, and the menu opens without a
    // picture.
    if (permissions_.status(Authorization::screenRecording) != AuthorizationStatus::granted) {
        mainThread->post([done] { done(std::nullopt); });
        return;
    }
    // Asks for twice the screen's pixel density: at scale 2, which is also the fallback, a side of
    // 100 points becomes 400 pixels.
    const double scale = panel_ ? panel_->backingScaleFactor().value_or(2) : 2;
    const Size pixelSize{CardMenuHeaderView::previewWidth * scale * 2, CardMenuHeaderView::previewHeight * scale * 2};
    const std::shared_ptr<const Clock> clock = platform_.clock;
    const quint64 began = clock->uptimeNanoseconds();
    deliverOnMainThread<std::optional<QImage>>(
        thumbnails_.capturePreview(entry, pixelSize), mainThread, [clock, began, done](std::optional<QImage> image) {
            const quint64 now = clock->uptimeNanoseconds();
            // The unsigned subtraction would wrap to a huge number if the clock read earlier than
            // the start, so that case is logged as 0. The division drops the fraction: 1,900,000
            // ns gives 1 ms.
            const qint64 elapsed = now > began ? qint64((now - began) / 1000000) : 0;
            Log::overlay().info(QStringLiteral("context menu preview %1 in %2ms")
                                    .arg(image ? QStringLiteral("captured") : QStringLiteral("unavailable"))
                                    .arg(elapsed));
            done(image);
        });
}

void SwitcherController::presentContextMenu(const WindowEntry& entry, const CardMenu::Rows& rows, Point atScreenPoint,
                                            const std::optional<QImage>& preview)
{
    if (!panel_)
        return;
    // Declared before the menu, so it outlives the header the menu owns.
    CardMenuHoverModel hover;
    // The buttons need the menu in order to close it, yet the menu is made from the item that
    // holds them. This shared cell starts empty and is filled once the menu exists. It holds a
    // weak pointer, so menu, header and action do not keep each other alive.
    const MenuHandle handle = std::make_shared<std::weak_ptr<PopUpMenu>>();
    std::vector<PopUpMenuItem> items;
    items.push_back(headerItem(entry, preview, rows, &hover, handle));
    const std::shared_ptr<PopUpMenu> menu = platform_.menus->makeMenu(std::move(items));
    *handle = menu;

    // These three are set before popUp, since clicks and actions can arrive while it runs.
    isShowingContextMenu_ = true;
    triggerMonitor_.setContextMenuIsTracking(true);
    openContextMenu_ = menu;
    // The content is drawn from the top left, y downwards.
    Log::overlay().info(QStringLiteral("context menu at screen %1,%2; contentView flipped: %3")
                            .arg(whole(atScreenPoint.x))
                            .arg(whole(atScreenPoint.y))
                            .arg(boolText(hostView_ != nullptr)));
    // An action may end the controller's last owner while the menu tracks.
    const std::shared_ptr<SwitcherController> keep = shared_from_this();
    // Does not return until the menu has closed, which is why hover can live on this stack frame
    // and the flags are cleared below.
    const bool chosen = menu->popUp(atScreenPoint);
    Log::overlay().info(QStringLiteral("context menu popUp returned %1").arg(boolText(chosen)));

    isShowingContextMenu_ = false;
    triggerMonitor_.setContextMenuIsTracking(false);
    // A newer menu, prepared while this one closed, is left alone.
    if (openContextMenu_.lock() == menu)
        openContextMenu_.reset();
    Log::overlay().info(
        QStringLiteral("context menu closed; overlay still visible: %1").arg(boolText(state_->isVisible())));
}

PopUpMenuItem SwitcherController::headerItem(const WindowEntry& entry, const std::optional<QImage>& preview,
                                             const CardMenu::Rows& rows, CardMenuHoverModel* hover,
                                             const MenuHandle& menu)
{
    // Same rule as in menuContext: no count until the window has a scripted identifier and tabs
    // are loaded.
    std::optional<int> tabCount;
    const auto& scriptedWindowIdentifiers = browserWindows_->scriptedWindowIdentifiers();
    const auto scripted = scriptedWindowIdentifiers.find(entry.windowID);
    if (scripted != scriptedWindowIdentifiers.end() && state_->hasLoadedTabs())
        tabCount = state_->tabCount(scripted->second);
    std::optional<CardDetails::WindowPosition> position;
    if (const auto p = state_->windowPosition(entry))
        position = CardDetails::WindowPosition{p->index, p->count};
    // Cards that are not windows come out as not private here, because the lookup goes by window.
    const bool isPrivate = entry.isWindow() && state_->incognitoWindowIDs().contains(entry.windowID);

    CardMenuHeaderView::Content content;
    content.details =
        CardDetails::make(entry, state_->siteHost(entry), tabCount, position, isPrivate, state_->isPlayingAudio(entry),
                          state_->isUsingMicrophone(entry), platform_.clock->now());
    QStringList labels;
    for (const CardDetails::Row& row : content.details.rows)
        labels << row.label;
    Log::overlay().info(QStringLiteral("menu header: %1 facts [%2], preview: %3")
                            .arg(content.details.rows.size())
                            .arg(labels.join(QStringLiteral(", ")), boolText(preview.has_value())));

    content.thumbnail = preview;
    if (!entry.applicationIcon.isNull())
        content.icon = entry.applicationIcon;
    content.windowControls = rows.windowControls;
    content.media = rows.media;
    content.contents = rows.contents;
    content.moveResize = rows.moveResize;
    content.fillArrange = rows.fillArrange;
    content.placement = rows.placement;

    std::function<void(const CardMenuItem&)> onAction = menuAction(entry, menu, hover);
    // The guarded pointer turns null when the hover model is destroyed, so a button pressed after
    // that finds no model instead of a dangling one.
    QPointer<CardMenuHoverModel> model(hover);
    // Everything is captured by value, so the builder does not depend on this method's reference
    // arguments when it runs.
    return PopUpMenuItem::widget([content, model, onAction]() -> QWidget* {
        auto* view = new CardMenuHeaderView(content, model.data(), onAction);
        view->resize(view->sizeHint());
        return view;
    });
}

// The handler updates the menu first and performs the item last. It keeps the card's id instead of
// the entry and does not keep the menu, the model or the controller alive, so a press that comes
// after one of them is gone skips that part.
std::function<void(const CardMenuItem&)> SwitcherController::menuAction(const WindowEntry& entry, const MenuHandle& menu,
                                                                        CardMenuHoverModel* hover)
{
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    const QPointer<CardMenuHoverModel> model(hover);
    const QString id = entry.id();
    return [weak, menu, model, id](const CardMenuItem& item) {
        Log::overlay().info(QStringLiteral("menu glyph chosen: %1").arg(item.description()));
        if (keepsMenuOpen(item.kind())) {
            // Flips the shown state at once, without waiting to learn whether the key was sent:
            // playing, press, paused, press, playing.
            if (item.kind() == CardMenuItem::Kind::pausePlayback && model)
                model->setPlaybackPaused(!model->isPlaybackPaused());
        } else if (const std::shared_ptr<PopUpMenu> open = menu ? menu->lock() : nullptr) {
            open->cancelTracking();
        }
        if (auto self = weak.lock())
            self->perform(item, id);
    };
}

void SwitcherController::perform(const CardMenuItem& item, const QString& entryID)
{
    const std::vector<WindowEntry>& entries = state_->entries();
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const WindowEntry& e) { return e.id() == entryID; });
    if (found == entries.end()) {
        Log::overlay().info(QStringLiteral("menu action dropped: its card is no longer in the list"));
        return;
    }
    // The position in the list as it is now, which closeWindow needs; it can differ from the index
    // that was clicked.
    const int index = int(found - entries.begin());
    // A copy, because an action that changes the list would invalidate found.
    const WindowEntry entry = *found;
    Log::overlay().info(QStringLiteral("menu action %1").arg(item.description()));

    using Kind = CardMenuItem::Kind;
    const auto mediaKey = [this](MediaKey key, const QString& what) {
        // With no synthetic input the && stops before the bridge is built, and the log reports
        // false.
        const bool sent = platform_.syntheticInput && MediaRemoteBridge(*platform_.syntheticInput).postHIDMediaKey(key);
        Log::overlay().info(QStringLiteral("%1 sent: %2").arg(what, boolText(sent)));
    };
    switch (item.kind()) {
    case Kind::searchWindowTabs: searchTabs(entry); break;
    case Kind::tileWindow:
        // An item that carries no tile does nothing, and the same goes for one without a display
        // below.
        if (const std::optional<WindowTile> tile = item.tile())
            tileWindow(entry, *tile);
        break;
    case Kind::moveToDisplay:
        if (const DisplayInfo* display = item.display())
            moveWindow(entry, *display);
        break;
    case Kind::pausePlayback: mediaKey(MediaKey::playPause, QStringLiteral("play/pause")); break;
    case Kind::nextTrack: mediaKey(MediaKey::nextTrack, QStringLiteral("next track")); break;
    case Kind::previousTrack: mediaKey(MediaKey::previousTrack, QStringLiteral("previous track")); break;
    case Kind::closeWindow: closeWindow(index); break;
    case Kind::minimizeWindow:
        // Without an accessibility element there is nothing to write to, and the overlay stays
        // open.
        if (!entry.axElement)
            break;
        // A refused write still closes the overlay: the user asked to be done with it.
        entry.axElement->setAttributeValue(QStringLiteral("AXMinimized"), AXAttributeValue(true));
        dismiss(std::nullopt, 0);
        break;
    case Kind::enterFullScreen: setFullScreen(entry, true); break;
    case Kind::exitFullScreen: setFullScreen(entry, false); break;
    }
}

} // namespace ambrellis
