#pragma once

#include "common/Geometry.h"
#include "platform/Backdrop.h"
#include "views/kit/Paint.h"
#include "views/kit/Shape.h"

#include <QImage>
#include <QString>

#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace ambrellis::kit {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum class FontWeight { light = 300, regular = 400, medium = 500, semibold = 600, bold = 700 };
enum class Truncation { tail, middle, head };
enum class TextAlignment { leading, center, trailing };

struct Font {
    double size = 13;
    FontWeight weight = FontWeight::regular;
    bool monospacedDigits = false;
    static Font system(double size, FontWeight weight = FontWeight::regular) { return {size, weight, false}; }
};

struct TextStyle {
    Font font;
    Color color = Color::white(0);
    int lineLimit = 1; // 0: as many lines as it takes
    double minimumScaleFactor = 1;
    Truncation truncation = Truncation::tail;
    TextAlignment alignment = TextAlignment::leading;
    double tracking = 0; // extra points between letters
};

enum class ContentMode { fit, fill, stretch };

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    static EdgeInsets all(double v) { return {v, v, v, v}; }
    static EdgeInsets horizontal(double v) { return {0, v, 0, v}; }
    static EdgeInsets vertical(double v) { return {v, 0, v, 0}; }
};

struct Shadow {
    Color color = Color::black(0.33);
    double radius = 0;
    double x = 0;
    double y = 0;
};

enum class AccessibilityTrait : unsigned { none = 0, button = 1, selected = 2 };
inline unsigned operator|(AccessibilityTrait a, AccessibilityTrait b) { return unsigned(a) | unsigned(b); }

struct Accessibility {
    enum class Role { element, container, hidden };
    Role role = Role::element;
    QString label;
    unsigned traits = 0;
    bool childrenIgnored = true; // elements only
};

// The payloads of the node kinds. Nodes are immutable once built; a view is a
// function from state to a tree of them.
struct ShapeDrawing {
    enum class Mode { fill, stroke, strokeBorder };
    Shape shape;
    Mode mode = Mode::fill;
    Paint paint = Color::black();
    StrokeStyle stroke;
};
struct TextContent {
    QString string;
    TextStyle style;
};
struct ImageContent {
    QImage image;
    bool resizable = false;
    ContentMode contentMode = ContentMode::fit;
    bool highQuality = false;
};
struct SymbolContent {
    QString name;
    Font font;
    Color color;
};
struct BackdropContent {
    BackdropRequest request;
};
struct Spacer {
    double minLength = 0;
};
struct Stack {
    enum class Axis { horizontal, vertical, depth };
    Axis axis = Axis::depth;
    UnitPoint alignment = Alignment::center;
    double spacing = 8;
};
struct FixedFrame {
    std::optional<double> width, height;
    UnitPoint alignment = Alignment::center;
};
struct FlexibleFrame {
    std::optional<double> minWidth, idealWidth, maxWidth, minHeight, idealHeight, maxHeight;
    UnitPoint alignment = Alignment::center;
};
struct Padding {
    EdgeInsets insets;
};
// Children: [primary, secondary]. The secondary view is proposed the primary's size.
struct Decoration {
    bool inFront = false; // overlay; otherwise background
    UnitPoint alignment = Alignment::center;
};
struct Offset {
    double x = 0, y = 0;
};
struct Position {
    double x = 0, y = 0;
};
struct FixedSize {
    bool horizontal = true, vertical = true;
};
struct OpacityEffect {
    double value = 1;
};
struct ScaleEffect {
    double x = 1, y = 1;
    UnitPoint anchor = Alignment::center;
};
struct RotationEffect {
    double radians = 0; // clockwise on screen
    UnitPoint anchor = Alignment::center;
    // What it turns paints only within the circle its bounds' square inscribes, so
    // turning it paints no further than that circle's square: not the turned
    // square's larger box.
    bool round = false;
};
struct BlurEffect {
    double radius = 0;
    bool opaque = false;
    // Where opaque content drawn over the blur hides it, in points from the blurred
    // view's top left: the kept picture of a blurred shape leaves it out.
    std::optional<Rect> covered;
    // A wide glow of one colour, redrawn every frame: its outline is covered and
    // blurred at a fraction of the resolution and sampled up where it is drawn, a
    // level or two off the full blur.
    bool soft = false;
};
struct ShadowEffect {
    Shadow shadow;
};
struct BlendEffect {
    BlendMode mode = BlendMode::normal;
};
struct ClipEffect {
    Shape shape;
    bool antialiased = true;
};
// Children: [content, mask]. The mask's alpha keeps the content.
struct MaskEffect {
    UnitPoint alignment = Alignment::center;
};
struct CompositingGroup {};
struct AccessibilityInfo {
    Accessibility info;
};
struct Tooltip {
    QString text;
};
struct ZIndex {
    double value = 0;
};
struct Identity {
    QString id;
};
struct HitTesting {
    bool enabled = true;
};
// Its subtree is rasterised once and reused while the key stays the same.
// `resampled`: rasterised at the display's scale without the transforms above it,
// and redrawn under whatever scale and rotation they give each frame.
struct CachedLayer {
    QString key;
    bool resampled = false;
    // A frame makes only a few of these pictures and draws the rest straight, to be
    // made by a later frame that draws them alike: many pictures shown at once (a
    // presentation's first frame) cost no offscreen copies.
    bool keptWhenRepeated = false;
    // A presentation's first frame draws it straight (no offscreen picture); the next
    // frame makes the picture and repaints where it was drawn (LayerCache::drawnStraight).
    bool keptFromSecondFrame = false;
};
struct EmptyContent {};

using NodePayload =
    std::variant<EmptyContent, ShapeDrawing, TextContent, ImageContent, SymbolContent, BackdropContent, Spacer, Stack,
                 FixedFrame, FlexibleFrame, Padding, Decoration, Offset, Position, FixedSize, OpacityEffect,
                 ScaleEffect, RotationEffect, BlurEffect, ShadowEffect, BlendEffect, ClipEffect, MaskEffect,
                 CompositingGroup, AccessibilityInfo, Tooltip, ZIndex, Identity, HitTesting, CachedLayer>;

class View;

struct Node;

// A node's children: modifiers have one, decorations and masks two, so up to two are
// held in place and only stacks of more take an allocation.
class NodeChildren {
public:
    using Child = std::shared_ptr<const Node>;
    NodeChildren() = default;
    NodeChildren(std::initializer_list<Child> children)
    {
        reserve(children.size());
        for (const Child& c : children)
            push_back(c);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Child& operator[](std::size_t i) const { return data()[i]; }
    const Child* begin() const { return data(); }
    const Child* end() const { return data() + size_; }
    const Child& back() const { return data()[size_ - 1]; }

    void reserve(std::size_t n)
    {
        if (n > kHeld)
            more_.reserve(n);
    }
    void push_back(Child c)
    {
        if (size_ < kHeld && more_.empty()) {
            held_[size_++] = std::move(c);
            return;
        }
        if (more_.empty())
            for (Child& h : held_)
                more_.push_back(std::move(h));
        more_.push_back(std::move(c));
        ++size_;
    }

private:
    static constexpr std::size_t kHeld = 2;
    const Child* data() const { return more_.empty() ? held_ : more_.data(); }
    Child held_[kHeld];
    std::vector<Child> more_;
    std::size_t size_ = 0;
};

struct Node {
    NodePayload payload;
    NodeChildren children;

    template <class T>
    const T* as() const
    {
        return std::get_if<T>(&payload);
    }
    template <class T>
    bool is() const
    {
        return std::holds_alternative<T>(payload);
    }
    bool isEmpty() const { return is<EmptyContent>(); }
};

// A handle on an immutable node with the modifiers of a declarative toolkit. Every
// modifier wraps the view in a new node, so order matters as it reads.
class View {
public:
    View() : node_(emptyNode()) {}
    explicit View(std::shared_ptr<const Node> n) : node_(std::move(n)) {}

    const Node& node() const { return *node_; }
    std::shared_ptr<const Node> shared() const { return node_; }
    bool isEmpty() const { return node_->isEmpty(); }

    // Layout.
    View frame(std::optional<double> width, std::optional<double> height, UnitPoint alignment = Alignment::center) const;
    View frame(const FlexibleFrame& f) const;
    View fillWidth(UnitPoint alignment = Alignment::center) const;
    View padding(EdgeInsets insets) const;
    View padding(double all) const { return padding(EdgeInsets::all(all)); }
    View offset(double x, double y) const;
    View position(double x, double y) const;
    View fixedSize(bool horizontal = true, bool vertical = true) const;
    View background(const View& v, UnitPoint alignment = Alignment::center) const;
    View overlay(const View& v, UnitPoint alignment = Alignment::center) const;
    View zIndex(double rank) const;
    View id(const QString& identity) const;

    // Paint.
    View opacity(double value) const;
    View scaleEffect(double s, UnitPoint anchor = Alignment::center) const { return scaleEffect(s, s, anchor); }
    View scaleEffect(double x, double y, UnitPoint anchor = Alignment::center) const;
    View rotationEffect(double radians, UnitPoint anchor = Alignment::center) const;
    // The same for content that paints only within the circle inscribed in its
    // bounds (a disc's picture): its bounds and damage stay that circle's square.
    View roundRotationEffect(double radians, UnitPoint anchor = Alignment::center) const;
    View blur(double radius, bool opaque = false) const;
    // A blur of which `covered` (from the view's top left) is hidden under opaque
    // content drawn over it, such as a card's shadow beneath the card.
    View blur(double radius, const Rect& covered) const;
    // The blur of a soft one-colour glow (BlurEffect::soft).
    View softBlur(double radius) const;
    View shadow(const Shadow& s) const;
    View blendMode(BlendMode mode) const;
    View clipShape(const Shape& shape, bool antialiased = true) const;
    View clipped() const { return clipShape(Shape::rectangle()); }
    View mask(const View& mask, UnitPoint alignment = Alignment::center) const;
    View compositingGroup() const;
    // Keeps the rendered subtree between frames. `contentKey` must change whenever
    // anything the subtree draws changes (the caller knows its inputs).
    View cachedLayer(const QString& contentKey) const;
    // The same, but a frame makes only a few such pictures of keys it shows first
    // and draws the rest straight, to be kept by the next frames that draw them
    // alike: for many pictures that appear at once.
    View cachedLayerWhenRepeated(const QString& contentKey) const;
    // The same, but drawn straight on the first frame of a presentation, when the
    // LayerCache allows it (setDrawsFirstFrameStraight): many pictures shown at once
    // cost no offscreen copies then, and the next frame repaints them exactly.
    View cachedLayerFromSecondFrame(const QString& contentKey) const;
    // The same for content that only turns, grows or fades from frame to frame: the
    // picture is kept across those changes and resampled when drawn. Not for
    // content that shows what lies behind the panel.
    View cachedImage(const QString& contentKey) const;

    // Accessibility and help.
    View accessibilityElement(const QString& label, unsigned traits = 0) const;
    View accessibilityContainer(const QString& label) const;
    View accessibilityHidden() const;
    View help(const QString& tooltip) const;
    View allowsHitTesting(bool enabled) const;

private:
    // One empty node for every empty view: nodes are immutable.
    static std::shared_ptr<const Node> emptyNode();
    View wrap(NodePayload payload) const;
    View wrap2(NodePayload payload, const View& second) const;
    std::shared_ptr<const Node> node_;
};

// Leaf views.
View empty();
View spacer(double minLength = 0);
View fill(const Shape& shape, Paint paint);
View stroke(const Shape& shape, Paint paint, StrokeStyle style = {});
// A stroke that lies entirely inside the shape's edge.
View strokeBorder(const Shape& shape, Paint paint, double lineWidth = 1);
View text(const QString& plainText, TextStyle style);
View image(const QImage& img, bool resizable = true, ContentMode mode = ContentMode::fit, bool highQuality = true);
View symbol(const QString& name, Font font, Color color);
// What lies behind the panel, blurred as the material says.
View backdrop(const BackdropRequest& request);

// Containers. Empty children are dropped and take no spacing.
View hstack(std::vector<View> children, double spacing = 8, UnitPoint alignment = Alignment::center);
View vstack(std::vector<View> children, double spacing = 8, UnitPoint alignment = Alignment::center);
View zstack(std::vector<View> children, UnitPoint alignment = Alignment::center);

} // namespace ambrellis::kit
