#pragma once

#include "common/Geometry.h"

#include <QString>

#include <functional>
#include <vector>
#include <optional>

class QPainter;

namespace ambrellis {

// Where hosted content is being drawn.
struct HostedDrawContext {
    Point originInGlobal; // the content's top left, in global top-left points
    double scale = 1;     // device pixels per point
};

// What the content exposes to assistive technology: containers with their
// children and labelled elements, framed in the content's points.
struct HostedAccessibilityElement {
    enum class Role { element, container };
    Role role = Role::element;
    QString label;
    bool isButton = false;
    bool isSelected = false;
    Rect frame;
    std::vector<HostedAccessibilityElement> children;
};

// Content this program draws inside a platform surface (the overlay panel, a menu
// item). Points are the content's own, from its top left. Main thread only.
class HostedContent {
public:
    virtual ~HostedContent() = default;

    // Paints the content at `size`; the painter already maps points to device pixels.
    virtual void paint(QPainter& painter, Size size, const HostedDrawContext& context) = 0;
    // The size the content wants when its host sizes itself to it (a menu item).
    virtual Size fittingSize() const { return {}; }

    // Pointer input, for content that takes it (the overlay panel's does not): the
    // pointer moved to a point, or left (none).
    virtual void pointerMoved(std::optional<Point>) {}
    // A primary press; answers whether the content used it.
    virtual bool pointerPressed(Point) { return false; }

    // Brings the next frame up to date at `size` and answers where it may differ from
    // the frame painted before, in content points: empty when it paints the same
    // picture (nothing needs painting). The paint that follows draws this frame.
    // Content that cannot tell answers all of itself.
    virtual std::vector<Rect> prepareFrame(Size size, const HostedDrawContext& context)
    {
        (void)context;
        return {Rect(0, 0, size.width, size.height)};
    }

    // Seconds from now until the content wants to be drawn again although nothing it
    // shows has changed (an animation in flight: 0, the next display frame; a ticker:
    // the time to its next tick); none while it is at rest. Asked after each paint.
    virtual std::optional<double> nextFrameDelay() const { return std::nullopt; }

    // The accessibility elements of what was drawn last.
    virtual std::vector<HostedAccessibilityElement> accessibilityElements() const { return {}; }

    // Installed by the host: the content calls it when it must be drawn again.
    void setNeedsDisplayHandler(std::function<void()> handler) { needsDisplay_ = std::move(handler); }
    void setNeedsDisplay() const
    {
        if (needsDisplay_)
            needsDisplay_();
    }

private:
    std::function<void()> needsDisplay_;
};

} // namespace ambrellis
