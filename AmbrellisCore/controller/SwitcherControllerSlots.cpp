/*
 * Handles presses, drags, the menu and edits on the overlay's pinned shortcut slots. Pressing a
 * filled slot only marks it as dragged; once polling finds the button released, the shortcut is
 * run, moved or left alone. Menu rows that need a dialog dismiss the overlay first and ask on a
 * later main-thread turn. Each edit copies the list out of state_, changes the copy, then sets and
 * saves it, so the model and the stored settings stay in step.
 */
#include "controller/SwitcherController.h"

#include "browsers/BrowserFaviconService.h"
#include "common/Log.h"
#include "controller/BrowserRequests.h"
#include "controller/MenuAction.h"
#include "controller/PinnedShortcutPerformer.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "triggers/TriggerMonitor.h"
#include "windows/ApplicationCatalog.h"
#include "windows/SettingsStore.h"

#include <QFileInfo>

#include <algorithm>

namespace ambrellis {

namespace {

const QString ellipsis = QString(QChar(0x2026));

// The slot under a screen point of the panel, none off every slot.
std::optional<int> slotUnder(const OverlayState& state, Point atScreenPoint, const OverlayPanel& panel)
{
    // Subtracting the panel's origin makes the point relative to the panel, without flipping y:
    // with the panel at 100,200 a pointer at 130,250 becomes 30,50.
    const Rect frame = panel.frame();
    const Point panelPoint{atScreenPoint.x - frame.x(), atScreenPoint.y - frame.origin.y};
    const OverlayLayout::HitTarget target =
        state.layout().target(panelPoint, state.scrollOffset(), state.selectedScale());
    // A hit on anything else in the panel counts as off every slot, so a drag released there
    // changes nothing.
    if (target.kind() != OverlayLayout::HitTarget::Kind::shortcutSlot)
        return std::nullopt;
    return target.index();
}

} // namespace

// Only a filled slot can become the dragging slot; one without a shortcut has nothing to run or
// move and opens its menu at the pointer straight away.
void SwitcherController::pressShortcutSlot(int slot)
{
    if (!state_->pinnedShortcut(slot)) {
        showSlotMenu(slot, platform_.inputTaps->pointerLocation());
        return;
    }
    // The release on the next hover tick decides: run, move, or nothing.
    state_->setDraggingSlot(slot);
}

// Both callers pass a copy of their own rather than an element of the model's list, so the
// dismissal cannot pull the shortcut away before it is performed.
void SwitcherController::runPinnedShortcut(const PinnedShortcut& shortcut)
{
    dismiss(std::nullopt, 0);
    PinnedShortcutPerformer(platform_.workspace, platform_.mainThread, platform_.syntheticInput).perform(shortcut);
}

void SwitcherController::showSlotMenu(int slot, Point atScreenPoint)
{
    // Turns a held overlay into a toggled one and drops a hold release still waiting to commit the
    // selection, so that no switch cuts the menu short.
    if (!state_->isPersistent()) {
        presentationMode_ = PresentationMode::toggle;
        state_->setIsPersistent(true);
        activateAsSoonAsReady_ = false;
    }

    const std::optional<PinnedShortcut> current = state_->pinnedShortcut(slot);
    // Also the index one past the last shortcut, which the Add rows use.
    const int count = int(state_->pinnedShortcuts().size());
    const std::weak_ptr<SwitcherController> weak = weak_from_this();

    // Owns the actions until this function returns; the items refer to them only weakly, so this
    // vector has to outlive popUp or a chosen row would do nothing.
    std::vector<std::shared_ptr<MenuAction>> actions;
    std::vector<PopUpMenuItem> items;
    const auto row = [&](const QString& title, std::function<void()> run) {
        auto action = std::make_shared<MenuAction>(std::move(run));
        std::weak_ptr<MenuAction> held = action;
        actions.push_back(std::move(action));
        items.push_back(PopUpMenuItem::text(title, [held] {
            if (auto a = held.lock())
                a->fire();
        }));
    };
    // The dialog comes after the menu has closed and the overlay has gone.
    const auto asking = [&](const QString& title, int index,
                            std::optional<PinnedShortcut> (SwitcherController::*ask)()) {
        row(title, [weak, index, ask] {
            auto self = weak.lock();
            if (!self)
                return;
            self->dismiss(std::nullopt, 0);
            self->platform_.mainThread->post([weak, index, ask] {
                // The lock lasts for the whole assignSlot call, which keeps the raw pointer inside
                // the ask function valid while the dialog is open.
                if (auto later = weak.lock())
                    later->assignSlot(index, [raw = later.get(), ask] { return (raw->*ask)(); });
            });
        });
    };

    if (current) {
        // Open runs the shortcut copied when the menu was built, whereas Remove goes by index into
        // the list as it is when chosen.
        row(QStringLiteral("Open ") + current->name(), [weak, shortcut = *current] {
            if (auto self = weak.lock())
                self->runPinnedShortcut(shortcut);
        });
        row(QStringLiteral("Remove"), [weak, slot] {
            auto self = weak.lock();
            if (!self)
                return;
            std::vector<PinnedShortcut> list = self->state_->pinnedShortcuts();
            // The list may have changed since the menu was built, and erasing past its end would
            // be undefined.
            if (slot < 0 || slot >= int(list.size()))
                return;
            list.erase(list.begin() + slot);
            self->state_->setPinnedShortcuts(list);
            PinnedShortcut::save(list, self->settings_.defaults());
        });
        items.push_back(PopUpMenuItem::separator());
    }
    const QString verb = current ? QStringLiteral("Replace with") : QStringLiteral("Pin");
    asking(verb + QStringLiteral(" Link") + ellipsis, slot, &SwitcherController::askForLink);
    asking(verb + QStringLiteral(" App") + ellipsis, slot, &SwitcherController::askForApp);
    asking(verb + QStringLiteral(" Keyboard Shortcut") + ellipsis, slot, &SwitcherController::askForKeys);
    // Adding is offered only on a filled slot, with at least five shortcuts pinned and room for
    // another. With five, count is 5 while the last index is 4, so assignSlot finds the index
    // outside the list and appends.
    if (current && count > 4 && count < PinnedShortcut::maximumCount) {
        items.push_back(PopUpMenuItem::separator());
        asking(QStringLiteral("Add Link") + ellipsis, count, &SwitcherController::askForLink);
        asking(QStringLiteral("Add App") + ellipsis, count, &SwitcherController::askForApp);
        asking(QStringLiteral("Add Keyboard Shortcut") + ellipsis, count, &SwitcherController::askForKeys);
    }

    std::shared_ptr<PopUpMenu> menu = platform_.menus->makeMenu(std::move(items));
    // The flag and the trigger monitor must both cover the whole time the menu is up. A return
    // added between here and the clearing below would leave them set.
    isShowingContextMenu_ = true;
    triggerMonitor_.setContextMenuIsTracking(true);
    openContextMenu_ = menu;
    // The controller may go while the menu tracks (a chosen row quits, say).
    std::shared_ptr<SwitcherController> keep = shared_from_this();
    menu->popUp(atScreenPoint);
    isShowingContextMenu_ = false;
    triggerMonitor_.setContextMenuIsTracking(false);
    // A different menu may have been recorded while this one was up; its reference then stays.
    if (openContextMenu_.lock() == menu)
        openContextMenu_.reset();
}

// Polls instead of waiting for a release event: while bit 0 of the mask, the primary button, is
// set, the drag goes on. The first call that finds it clear ends the drag at the slot under the
// given point.
void SwitcherController::trackSlotDrag(int fromSlot, Point atScreenPoint, const OverlayPanel& panel)
{
    if (platform_.inputTaps->pressedMouseButtons() & 1u)
        return;
    finishSlotDrag(fromSlot, slotUnder(*state_, atScreenPoint, panel));
}

void SwitcherController::finishSlotDrag(int fromSlot, std::optional<int> target)
{
    // Cleared ahead of the early returns, so a release off the slots also ends the drag.
    state_->setDraggingSlot(std::nullopt);
    const std::optional<PinnedShortcut> shortcut = state_->pinnedShortcut(fromSlot);
    if (!shortcut || !target)
        return;
    if (*target == fromSlot) {
        Log::overlay().info(QStringLiteral("running pinned shortcut %1").arg(shortcut->name()));
        runPinnedShortcut(*shortcut);
        return;
    }
    std::vector<PinnedShortcut> list = state_->pinnedShortcuts();
    // The target is a position in the list after the removal. With A B C D, dragging slot 0 onto 2
    // leaves B C D and gives B C A D; dropping it on an empty slot 4 clamps to 3 and gives B C D
    // A. The erase relies on pinnedShortcut having found fromSlot in this list.
    list.erase(list.begin() + fromSlot);
    const int at = std::clamp(*target, 0, int(list.size()));
    list.insert(list.begin() + at, *shortcut);
    state_->setPinnedShortcuts(list);
    PinnedShortcut::save(list, settings_.defaults());
}

void SwitcherController::assignSlot(int slot, const std::function<std::optional<PinnedShortcut>()>& ask)
{
    platform_.workspace->activateApplication(platform_.workspace->ownProcessID());
    const std::optional<PinnedShortcut> answer = ask();
    if (!answer)
        return;
    // Read only after the answer, so changes made while the dialog was open are kept. An index
    // inside the list replaces; one outside appends, so slot 5 of a list of three fills index 3.
    // At the maximum the answer is dropped.
    std::vector<PinnedShortcut> list = state_->pinnedShortcuts();
    if (slot >= 0 && slot < int(list.size()))
        list[std::size_t(slot)] = *answer;
    else if (int(list.size()) < PinnedShortcut::maximumCount)
        list.push_back(*answer);
    else
        return;
    state_->setPinnedShortcuts(list);
    PinnedShortcut::save(list, settings_.defaults());
}

std::optional<PinnedShortcut> SwitcherController::askForLink()
{
    const std::optional<QString> text = platform_.pinDialogs->askForLinkText();
    if (!text)
        return std::nullopt;
    return PinnedShortcut::linkFromTypedText(*text);
}

std::optional<PinnedShortcut> SwitcherController::askForApp()
{
    std::vector<ApplicationChoiceItem> choices;
    for (const LaunchableApplication& application : applicationCatalog_->applications())
        choices.push_back({application.name, application.bundleURL, application.icon.image()});
    const std::optional<QUrl> chosen = platform_.pinDialogs->chooseApplication(choices);
    // An invalid or empty address counts as a cancelled dialog, and assignSlot then leaves the
    // list as it was.
    if (!chosen || !chosen->isValid() || chosen->isEmpty())
        return std::nullopt;
    return PinnedShortcut::app(*chosen);
}

std::optional<PinnedShortcut> SwitcherController::askForKeys()
{
    const std::optional<CapturedKeyCombination> keys = platform_.pinDialogs->askForKeys();
    if (!keys)
        return std::nullopt;
    return PinnedShortcut::keys(HotKeyShortcut{keys->keyCode, keys->carbonModifiers, keys->displayName});
}

void SwitcherController::refreshSlotIcons()
{
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    // Lasts for this pass only: two slots with the same link cause one request, but a later pass
    // may ask again while an answer is still due.
    QSet<QUrl> asked;
    for (const PinnedShortcut& shortcut : state_->pinnedShortcuts()) {
        const QUrl url = shortcut.url();
        if (shortcut.kind() != PinnedShortcut::Kind::link || state_->slotIcons().contains(url) || asked.contains(url))
            continue;
        asked.insert(url);
        // An answer of nothing stores nothing, so the next presentation asks again.
        deliverOnMainThread<std::optional<QImage>>(browserFavicons().favicon(url.toString(QUrl::FullyEncoded), false),
                                                   platform_.mainThread, [weak, url](std::optional<QImage> icon) {
                                                       if (!icon || icon->isNull())
                                                           return;
                                                       // Stored by address, not by slot, so the icon still
                                                       // fits if the shortcuts were moved during the wait.
                                                       if (auto self = weak.lock())
                                                           self->state_->setSlotIcon(url, *icon);
                                                   });
    }
}

} // namespace ambrellis
