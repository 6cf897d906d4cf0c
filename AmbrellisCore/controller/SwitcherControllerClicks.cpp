/*
 * Turns a primary click into an action on the overlay: commit a card, close a window, press a
 * shortcut slot or dismiss. The result tells the caller whether the click was used up here (true)
 * or is left to go on to whatever else is under it (false).
 */
#include "controller/SwitcherController.h"

#include "common/Log.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"

#include <cmath>

// Primary clicks from the event tap and the two click monitors meet here.

namespace ambrellis {

bool SwitcherController::handleLeftMouseDown(Point at, ClickSource source)
{
    if (!state_->isVisible() || !panel_)
        return false;
    if (isShowingContextMenu_) {
        Log::overlay().info(QStringLiteral("primary click left to the tracking context menu"));
        return false;
    }
    // Outside the panel the click is not ours: close, and let it reach what lies beneath.
    const Rect frame = panel_->frame();
    // A NaN or infinite coordinate counts as outside, so it never reaches the hit test.
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || !frame.contains(at)) {
        dismiss(std::nullopt, 0);
        return false;
    }

    // The layout works in panel coordinates: with the panel's corner at (200, 100), a click at
    // (250, 130) becomes (50, 30).
    const Point panelPoint{at.x - frame.minX(), at.y - frame.minY()};
    const OverlayLayout::HitTarget target =
        state_->layout().target(panelPoint, state_->scrollOffset(), state_->selectedScale());
    const QString sourceName = clickSourceLogName(source);
    using Kind = OverlayLayout::HitTarget::Kind;
    switch (target.kind()) {
    case Kind::card:
        Log::overlay().info(QStringLiteral("card %1 clicked via %2 monitor").arg(target.index()).arg(sourceName));
        // The selection has to move first, because commitSelection takes no index and acts on
        // whatever is selected.
        state_->setSelection(target.index());
        commitSelection(ConfirmationIntent::selection);
        return true;
    case Kind::closeButton: {
        const int index = target.index();
        const std::vector<WindowEntry>& entries = state_->entries();
        // The range test must stay first, since the later terms index into the entries.
        const bool closable = index >= 0 && std::size_t(index) < entries.size()
                              && entries[std::size_t(index)].isWindow() && entries[std::size_t(index)].axElement
                              && state_->canCloseWindows();
        if (closable) {
            Log::overlay().info(QStringLiteral("close clicked on card %1 via %2 monitor").arg(index).arg(sourceName));
            closeWindow(index);
            return true;
        }
        // A button that cannot close is part of its card.
        state_->setSelection(index);
        commitSelection(ConfirmationIntent::selection);
        return true;
    }
    case Kind::shortcutSlot: pressShortcutSlot(target.index()); return true;
    case Kind::confirmRegion:
        Log::overlay().info(QStringLiteral("preview clicked via %1 monitor").arg(sourceName));
        commitSelection(ConfirmationIntent::selection);
        return true;
    // A click on an empty part of the panel closes the overlay like one outside it, but is used up
    // here.
    case Kind::empty: dismiss(std::nullopt, 0); return true;
    }
    return false;
}

} // namespace ambrellis
