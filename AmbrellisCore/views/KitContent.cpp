/*
 * Builds the view anew from the stored function for each paint and each measurement, then lays it
 * out and renders it or returns its size.
 */
#include "views/KitContent.h"

#include "views/kit/Layout.h"

namespace ambrellis {

void KitContent::paint(QPainter& painter, Size size, const HostedDrawContext& context)
{
    const kit::LayoutNode tree = kit::layout(body_(), size);
    kit::render(painter, tree, kit::RenderContext{backdrop_, context.originInGlobal, context.scale, &layers_});
    // Ends the frame only after render has used the layer cache.
    layers_.endFrame();
}

Size KitContent::fittingSize() const { return kit::sizeThatFits(body_(), kit::Proposal{}); }

} // namespace ambrellis
