#include "controller/OverlayHostView.h"

#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"
#include "views/OverlayView.h"
#include "views/kit/AccessibilityTree.h"
#include "views/kit/Layout.h"

#include <QPainter>

namespace ambrellis {

OverlayHostView::OverlayHostView(std::shared_ptr<OverlayState> state,
                                 std::weak_ptr<const SwitcherController> controller, const Backdrop* backdrop,
                                 const DesktopAppearance* appearance, const AccessibilityDisplay* display,
                                 const Clock* clock)
    : state_(std::move(state)), controller_(std::move(controller)), backdrop_(backdrop), appearance_(appearance),
      display_(display)
{
    if (clock) {
        frameClock_ = std::make_unique<kit::ClockFrameClock>(*clock);
        animator_ = std::make_unique<kit::Animator>(*frameClock_);
    }
    // One repaint per turn of published changes.
    if (state_)
        observation_ = QObject::connect(state_.get(), &OverlayState::changed, state_.get(), [this] { setNeedsDisplay(); });
}

OverlayHostView::~OverlayHostView() { QObject::disconnect(observation_); }

std::optional<int> OverlayHostView::hoveredIndex() const
{
    const auto controller = controller_.lock();
    return controller ? controller->hoveredIndex_ : std::nullopt;
}

EnvironmentValues OverlayHostView::environment() const
{
    EnvironmentValues env =
        EnvironmentValues::forScheme(!appearance_ || appearance_->prefersDark() ? ColorScheme::dark : ColorScheme::light);
    if (display_)
        env.systemReduceTransparency = display_->options().reduceTransparency;
    return env;
}

namespace {
HostedAccessibilityElement hosted(const kit::AccessibilityNode& n)
{
    HostedAccessibilityElement e;
    e.role = n.role == kit::Accessibility::Role::container ? HostedAccessibilityElement::Role::container
                                                             : HostedAccessibilityElement::Role::element;
    e.label = n.label;
    e.isButton = n.hasTrait(kit::AccessibilityTrait::button);
    e.isSelected = n.hasTrait(kit::AccessibilityTrait::selected);
    e.frame = n.frame;
    for (const kit::AccessibilityNode& c : n.children)
        e.children.push_back(hosted(c));
    return e;
}
} // namespace

kit::View OverlayHostView::body() const
{
    if (!state_)
        return kit::View();
    // A new presentation starts every animation afresh.
    if (animator_ && animator_->presentation() != state_->presentationID())
        animator_->setPresentation(state_->presentationID());
    return OverlayView{*state_, hoveredIndex(), animator_.get()}.body(environment());
}

std::optional<double> OverlayHostView::nextFrameDelay() const
{
    if (animator_ && animator_->isAnimating())
        return 0.0;
    return std::nullopt;
}

void OverlayHostView::paint(QPainter& painter, Size size, const HostedDrawContext& context)
{
    // Kept layers hold the desktop behind the panel: a new presentation sees anew.
    if (state_ && paintedPresentation_ != state_->presentationID()) {
        layers_.clear();
        paintedPresentation_ = state_->presentationID();
    }
    const kit::LayoutNode tree = kit::layout(body(), size);
    kit::RenderContext render;
    render.backdrop = backdrop_;
    render.panelOrigin = context.originInGlobal;
    render.scale = context.scale;
    render.layerCache = &layers_;
    kit::render(painter, tree, render);
    layers_.endFrame();
    accessibility_.clear();
    for (const kit::AccessibilityNode& n : kit::collectAccessibility(tree))
        accessibility_.push_back(hosted(n));
}

} // namespace ambrellis
