/*
 * Plans and runs the ghost image that flies from a window's card to the window itself.
 * planTransition computes both rectangles in bottom-left screen points without changing anything,
 * and returns nothing where no flight should be shown. It reads the card's place from the visible
 * panel, so it has to run before the overlay is dismissed. runTransition then puts the ghost in a
 * panel of its own, held by activeTransition_ until the flight ends.
 */
#include "controller/SwitcherController.h"

#include "common/Log.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "platform/OverlayPanel.h"
#include "platform/TransitionPanel.h"
#include "views/KitContent.h"
#include "views/SemanticColors.h"
#include "views/TransitionGhostView.h"

#include <cmath>

namespace ambrellis {

namespace {

// Smaller targets than this are not worth a flight.
constexpr double minimumTargetSize = 40;
constexpr double inPlaceDuration = 0.2;
constexpr double acrossDisplaysDuration = 0.42;

bool isFinite(const Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
           && std::isfinite(r.size.height);
}

} // namespace

std::optional<WindowTransition> SwitcherController::planTransition(const WindowEntry& entry) const
{
    if (!entry.isWindow() || entry.isMinimized || !entry.isOnActiveSpace || !panel_ || !state_->isVisible())
        return std::nullopt;

    // Matched by ID to get the index, which is what the positioned cards carry.
    const auto& entries = state_->entries();
    const QString id = entry.id();
    std::optional<int> position;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id() == id) {
            position = int(i);
            break;
        }
    }
    if (!position)
        return std::nullopt;

    const OverlayLayout layout = state_->layout();
    std::optional<Rect> card;
    for (const auto& positioned : layout.positionedCards(state_->scrollOffset())) {
        if (positioned.index == *position) {
            card = positioned.frame;
            break;
        }
    }
    if (!card)
        return std::nullopt; // scrolled out of view

    const double scale = state_->selectedScale();
    // The selected card is drawn enlarged about its centre, and the flight starts from that
    // outline. At scale 1.1 a card of 200 by 100 gains 10 on the left and right and 5 above and
    // below, making 220 by 110.
    if (layout.selectedIndex() == position && scale > 1) {
        const double dx = card->width() * (scale - 1) / 2;
        const double dy = card->height() * (scale - 1) / 2;
        card = Rect{card->minX() - dx, card->minY() - dy, card->width() + 2 * dx, card->height() + 2 * dy};
    }

    const Rect panelFrame = panel_->frame();
    // Card frames count y down from the panel's top, the screen up from the bottom. With the
    // panel's top at 900, a card spanning 50 to 150 has its lower edge at 750.
    const Rect from{panelFrame.minX() + card->minX(), panelFrame.maxY() - card->maxY(), card->width(), card->height()};

    const std::optional<double> primaryHeight = primaryDisplayHeight(*platform_.screens);
    if (!primaryHeight)
        return std::nullopt;
    // Window frames count down from the primary display's top, whichever display they are on. With
    // a height of 1080, a window spanning 100 to 700 gets its lower edge at 380.
    const Rect to{entry.frame.minX(), *primaryHeight - entry.frame.maxY(), entry.frame.width(), entry.frame.height()};

    std::vector<Rect> frames;
    for (const ScreenInfo& screen : platform_.screens->screens())
        frames.push_back(screen.frame);

    // Asked afresh, so a change made while the overlay is open already counts.
    if (platform_.accessibilityDisplay->options().reduceMotion)
        return std::nullopt;
    // A frame that is not finite could not be flown to (nor compared meaningfully).
    if (!isFinite(from) || !isFinite(to))
        return std::nullopt;
    if (to.width() < minimumTargetSize || to.height() < minimumTargetSize)
        return std::nullopt;
    // A start without area has nothing to grow from, and equal rectangles leave nothing to move.
    if (!(from.width() > 0) || !(from.height() > 0) || from == to)
        return std::nullopt;

    const bool sameDisplay = WindowTransition::display(from, frames) == WindowTransition::display(to, frames);
    return WindowTransition{from, to, sameDisplay ? inPlaceDuration : acrossDisplaysDuration, !sameDisplay};
}

void SwitcherController::runTransition(const WindowTransition& transition, const WindowEntry&,
                                       const std::optional<QImage>& image, const QImage& icon)
{
    if (!platform_.transitionPanels)
        return;
    double mainScale = 2;
    if (const auto screens = platform_.screens->screens(); !screens.empty())
        mainScale = screens.front().backingScaleFactor;
    TransitionGhostView ghost{image, icon.isNull() ? std::nullopt : std::optional<QImage>(icon), mainScale};
    auto content = std::make_shared<KitContent>([ghost] { return ghost.body(SemanticColors::current()); });

    std::shared_ptr<TransitionPanel> panel =
        platform_.transitionPanels->makeTransitionPanel(transition.from, std::move(content));
    if (!panel)
        return;
    // Recorded before the run, so the completion below finds it however soon it is called. It also
    // replaces the reference to an earlier flight.
    activeTransition_ = panel;

    Log::overlay().debug(
        QStringLiteral("switch animation %1, moving %2")
            .arg(transition.isAcrossDisplays ? QStringLiteral("across displays") : QStringLiteral("in place"),
                 WindowTransition::word(transition.direction())));

    std::weak_ptr<SwitcherController> weak = weak_from_this();
    // Weak, so that the panel's own completion does not keep the panel alive.
    std::weak_ptr<TransitionPanel> flying = panel;
    panel->run(transition.to, transition.duration, [weak, flying] {
        auto self = weak.lock();
        if (!self)
            return;
        // A later commit may have started another flight: leave that one in place.
        if (self->activeTransition_ && self->activeTransition_ == flying.lock())
            self->activeTransition_.reset();
    });
}

} // namespace ambrellis
