/*
 * Builds the immutable tree of nodes that describes a view; no measuring or drawing happens here.
 * Modifiers pack their arguments into a payload and pass it through wrap or wrap2 to make, which
 * puts it on a new node above the existing one. Leaf factories call make directly, and the stack
 * factories go through stackOf, which filters their children first. Subtrees are shared by
 * pointer, not copied, so one view can sit under several parents.
 */
#include "views/kit/Node.h"

namespace ambrellis::kit {

namespace {
// The node is filled while still mutable and then handed to View, which holds it as const, so
// nothing may change it after this returns.
View make(NodePayload payload, NodeChildren children = {})
{
    auto n = std::make_shared<Node>();
    n->payload = std::move(payload);
    n->children = std::move(children);
    return View(std::move(n));
}

View stackOf(Stack s, std::vector<View> children)
{
    NodeChildren kids;
    kids.reserve(children.size());
    // Only a view whose own node is empty is dropped: {a, empty(), b} leaves two children, but
    // empty().padding(4) is a Padding node and stays in.
    for (auto& c : children)
        if (!c.isEmpty())
            kids.push_back(c.shared());
    return make(s, std::move(kids));
}
} // namespace

std::shared_ptr<const Node> View::emptyNode()
{
    // A default Node holds EmptyContent, the variant's first alternative. As a function-local
    // static it is built on first use, so views made during static initialisation can rely on it
    // too.
    static const std::shared_ptr<const Node> node = std::make_shared<Node>();
    return node;
}

View View::wrap(NodePayload payload) const { return make(std::move(payload), {node_}); }
// The receiver goes first and the second view after it, the order Decoration and MaskEffect are
// read in.
View View::wrap2(NodePayload payload, const View& second) const
{
    return make(std::move(payload), {node_, second.node_});
}

View View::frame(std::optional<double> width, std::optional<double> height, UnitPoint alignment) const
{
    return wrap(FixedFrame{width, height, alignment});
}
View View::frame(const FlexibleFrame& f) const { return wrap(f); }
View View::fillWidth(UnitPoint alignment) const
{
    FlexibleFrame f;
    // Only the maximum width is set; the other limits stay absent, so the height is left
    // unconstrained.
    f.maxWidth = kInfinity;
    f.alignment = alignment;
    return wrap(f);
}
View View::padding(EdgeInsets insets) const { return wrap(Padding{insets}); }
View View::offset(double x, double y) const { return wrap(Offset{x, y}); }
View View::position(double x, double y) const { return wrap(Position{x, y}); }
View View::fixedSize(bool h, bool v) const { return wrap(FixedSize{h, v}); }
// An empty decoration adds no node and returns the view itself.
View View::background(const View& v, UnitPoint a) const { return v.isEmpty() ? *this : wrap2(Decoration{false, a}, v); }
View View::overlay(const View& v, UnitPoint a) const { return v.isEmpty() ? *this : wrap2(Decoration{true, a}, v); }
View View::zIndex(double rank) const { return wrap(ZIndex{rank}); }
View View::id(const QString& identity) const { return wrap(Identity{identity}); }
View View::opacity(double value) const { return wrap(OpacityEffect{value}); }
View View::scaleEffect(double x, double y, UnitPoint anchor) const { return wrap(ScaleEffect{x, y, anchor}); }
View View::rotationEffect(double radians, UnitPoint anchor) const { return wrap(RotationEffect{radians, anchor}); }
// The third field sets `round`. A 100 by 100 view turned 45 degrees has a box about 141 wide, but
// is taken to paint within 100, so the caller must keep its content inside the inscribed circle.
View View::roundRotationEffect(double radians, UnitPoint anchor) const
{
    return wrap(RotationEffect{radians, anchor, true});
}
View View::blur(double radius, bool opaque) const { return wrap(BlurEffect{radius, opaque}); }
View View::blur(double radius, const Rect& covered) const { return wrap(BlurEffect{radius, false, covered}); }
View View::softBlur(double radius) const { return wrap(BlurEffect{radius, false, std::nullopt, true}); }
View View::shadow(const Shadow& s) const { return wrap(ShadowEffect{s}); }
View View::blendMode(BlendMode mode) const { return wrap(BlendEffect{mode}); }
View View::clipShape(const Shape& shape, bool aa) const { return wrap(ClipEffect{shape, aa}); }
// Unlike background and overlay, an empty mask is not skipped: the MaskEffect node is still built,
// with the empty view as its mask.
View View::mask(const View& m, UnitPoint a) const { return wrap2(MaskEffect{a}, m); }
View View::compositingGroup() const { return wrap(CompositingGroup{}); }
// The cached variants differ only in CachedLayer's flags, given by position after the key:
// resampled, keptWhenRepeated, keptFromSecondFrame. Reordering those fields would silently change
// what these methods ask for.
View View::cachedLayer(const QString& contentKey) const { return wrap(CachedLayer{contentKey, false}); }
View View::cachedLayerWhenRepeated(const QString& contentKey) const
{
    return wrap(CachedLayer{contentKey, false, true});
}
View View::cachedLayerFromSecondFrame(const QString& contentKey) const
{
    return wrap(CachedLayer{contentKey, false, false, true});
}
View View::cachedImage(const QString& contentKey) const { return wrap(CachedLayer{contentKey, true}); }
View View::accessibilityElement(const QString& label, unsigned traits) const
{
    return wrap(AccessibilityInfo{{Accessibility::Role::element, label, traits, true}});
}
// A container leaves childrenIgnored false, whereas an element sets it true and speaks for its
// subtree.
View View::accessibilityContainer(const QString& label) const
{
    return wrap(AccessibilityInfo{{Accessibility::Role::container, label, 0, false}});
}
View View::accessibilityHidden() const { return wrap(AccessibilityInfo{{Accessibility::Role::hidden, {}, 0, true}}); }
View View::help(const QString& tooltip) const { return wrap(Tooltip{tooltip}); }
View View::allowsHitTesting(bool enabled) const { return wrap(HitTesting{enabled}); }

View empty() { return View(); }
View spacer(double minLength) { return make(Spacer{minLength}); }
View fill(const Shape& shape, Paint paint)
{
    return make(ShapeDrawing{shape, ShapeDrawing::Mode::fill, std::move(paint), {}});
}
View stroke(const Shape& shape, Paint paint, StrokeStyle style)
{
    return make(ShapeDrawing{shape, ShapeDrawing::Mode::stroke, std::move(paint), std::move(style)});
}
View strokeBorder(const Shape& shape, Paint paint, double lineWidth)
{
    StrokeStyle s;
    s.lineWidth = lineWidth;
    return make(ShapeDrawing{shape, ShapeDrawing::Mode::strokeBorder, std::move(paint), s});
}
View text(const QString& plainText, TextStyle style) { return make(TextContent{plainText, style}); }
View image(const QImage& img, bool resizable, ContentMode mode, bool highQuality)
{
    return make(ImageContent{img, resizable, mode, highQuality});
}
View symbol(const QString& name, Font font, Color color) { return make(SymbolContent{name, font, color}); }
View backdrop(const BackdropRequest& request) { return make(BackdropContent{request}); }

View hstack(std::vector<View> children, double spacing, UnitPoint alignment)
{
    return stackOf(Stack{Stack::Axis::horizontal, alignment, spacing}, std::move(children));
}
View vstack(std::vector<View> children, double spacing, UnitPoint alignment)
{
    return stackOf(Stack{Stack::Axis::vertical, alignment, spacing}, std::move(children));
}
View zstack(std::vector<View> children, UnitPoint alignment)
{
    // Spacing is passed as 0 because Stack's own default is 8.
    return stackOf(Stack{Stack::Axis::depth, alignment, 0}, std::move(children));
}

} // namespace ambrellis::kit
