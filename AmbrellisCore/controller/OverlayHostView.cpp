#include "controller/OverlayHostView.h"

#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"
#include "views/kit/Layout.h"

#include <QPainter>

namespace ambrellis {

OverlayHostView::OverlayHostView(std::shared_ptr<OverlayState> state,
                                 std::weak_ptr<const SwitcherController> controller, const Backdrop* backdrop)
    : state_(std::move(state)), controller_(std::move(controller)), backdrop_(backdrop)
{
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

kit::View OverlayHostView::body() const
{
    // The overlay root view (state, hoveredIndex()) replaces this empty root.
    return kit::View();
}

void OverlayHostView::paint(QPainter& painter, Size size, const HostedDrawContext& context)
{
    const kit::LayoutNode tree = kit::layout(body(), size);
    kit::RenderContext render;
    render.backdrop = backdrop_;
    render.panelOrigin = context.originInGlobal;
    render.scale = context.scale;
    render.layerCache = &layers_;
    kit::render(painter, tree, render);
    layers_.endFrame();
}

} // namespace ambrellis
