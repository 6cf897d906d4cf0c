/*
 * Works out which rectangles of a frame have to be painted again. Each node of a laid-out tree
 * gets one hash of itself and one that also covers what lies below it. diff() walks two trees side
 * by side, stops where the second hashes agree, and on the way back up widens or cuts the
 * rectangles it found by the effects above them. replace() does the same for subtrees swapped into
 * a kept tree, then rehashes their ancestors so that the digest still describes the tree.
 * coalescedRects() reduces the raw list to a few rectangles of whole points.
 */
#include "views/kit/Damage.h"

#include "views/kit/Render.h"

#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace ambrellis::kit {

namespace {

// A multiple of the blur radius; if the renderer's layers come to reach further, this has to grow
// with them or stale edges stay on screen.
constexpr double kBlurReach = 3; // as far as the renderer's blur and shadow layers reach

// Folds values into one running hash. Order counts, since each value is mixed with the state left
// by those before it. The values themselves are not kept, so equal hashes are taken as equal
// content: a painted property that is not added here changes without causing a repaint.
struct Hasher {
    quint64 h = 0xcbf29ce484222325ull;

    void add(quint64 v)
    {
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0x100000001b3ull;
    }
    void add(double v)
    {
        if (v == 0)
            v = 0; // -0 paints as 0
        // NaNs with different bits are hashed as one, so they do not count as a change.
        add(std::isnan(v) ? quint64(0x7ff8000000000000ull) : std::bit_cast<quint64>(v));
    }
    void add(int v) { add(quint64(qint64(v))); }
    void add(bool v) { add(quint64(v ? 1 : 0)); }
    void add(const QString& s) { add(quint64(qHash(s))); }
    void add(const Rect& r)
    {
        add(r.minX());
        add(r.minY());
        add(r.width());
        add(r.height());
    }
    void add(const UnitPoint& u)
    {
        add(u.x);
        add(u.y);
    }
    void add(const Color& c)
    {
        add(c.red);
        add(c.green);
        add(c.blue);
        add(c.alpha);
    }
    void add(const std::vector<GradientStop>& stops)
    {
        // The count goes in first, so that a longer list cannot run into the fields added after
        // it.
        add(quint64(stops.size()));
        for (const GradientStop& s : stops) {
            add(s.color);
            add(s.location);
        }
    }
    void add(const Paint& paint)
    {
        // The kind goes in before its values, so that two kinds of gradient holding the same stops
        // still differ.
        add(quint64(paint.index()));
        if (const auto* c = std::get_if<Color>(&paint)) {
            add(*c);
        } else if (const auto* lg = std::get_if<LinearGradient>(&paint)) {
            add(lg->stops);
            add(lg->start);
            add(lg->end);
        } else if (const auto* rg = std::get_if<RadialGradient>(&paint)) {
            add(rg->stops);
            add(rg->center);
            add(rg->startRadius);
            add(rg->endRadius);
        } else if (const auto* ag = std::get_if<AngularGradient>(&paint)) {
            add(ag->stops);
            add(ag->center);
            add(ag->startAngle);
        }
    }
    // A custom outline is only known by the path it makes for the frame.
    void add(const Shape& shape, const Rect& frame)
    {
        add(int(shape.kind));
        add(shape.cornerRadius);
        add(shape.continuousCorners);
        if (shape.kind != Shape::Kind::custom)
            return;
        if (shape.identity != 0) {
            // Told apart by its identity (the frame is added beside it).
            add(shape.identity);
            add(frame);
            return;
        }
        // Without an identity the outline is built and read element by element, at the cost of one
        // path for every digest.
        const QPainterPath path = shape.path(frame);
        add(int(path.fillRule()));
        add(path.elementCount());
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            add(int(e.type));
            add(e.x);
            add(e.y);
        }
    }
    void add(const TextStyle& s)
    {
        add(s.font.size);
        add(int(s.font.weight));
        add(s.font.monospacedDigits);
        add(s.color);
        add(s.lineLimit);
        add(s.minimumScaleFactor);
        add(int(s.truncation));
        add(int(s.alignment));
        add(s.tracking);
    }
};

// What a node paints by itself. Layout-only payloads (stacks, frames, padding,
// offsets, spacers) and those that paint nothing add nothing: where they put their
// children shows in the children's frames.
void addPayload(Hasher& h, const LayoutNode& n)
{
    const Node& node = *n.node;
    // The kind and the frame go in for layout-only nodes too, so exchanging one modifier for
    // another, or moving a node, changes its shell hash even if it paints nothing.
    h.add(quint64(node.payload.index()));
    h.add(n.frame);
    if (const auto* shapeDrawing = node.as<ShapeDrawing>()) {
        h.add(shapeDrawing->shape, n.frame);
        h.add(int(shapeDrawing->mode));
        h.add(shapeDrawing->paint);
        h.add(shapeDrawing->stroke.lineWidth);
        h.add(int(shapeDrawing->stroke.cap));
        h.add(int(shapeDrawing->stroke.join));
        h.add(shapeDrawing->stroke.miterLimit);
        h.add(quint64(shapeDrawing->stroke.dash.size()));
        for (double v : shapeDrawing->stroke.dash)
            h.add(v);
        h.add(shapeDrawing->stroke.dashPhase);
    } else if (const auto* textContent = node.as<TextContent>()) {
        h.add(textContent->string);
        h.add(textContent->style);
    } else if (const auto* imageContent = node.as<ImageContent>()) {
        // The cache key stands for the pixels, which are not read: two images built separately
        // count as different even when they look alike.
        h.add(quint64(imageContent->image.cacheKey()));
        h.add(imageContent->resizable);
        h.add(int(imageContent->contentMode));
        h.add(imageContent->highQuality);
    } else if (const auto* symbol = node.as<SymbolContent>()) {
        h.add(symbol->name);
        h.add(symbol->font.size);
        h.add(int(symbol->font.weight));
        h.add(symbol->color);
    } else if (const auto* backdrop = node.as<BackdropContent>()) {
        h.add(int(backdrop->request.material));
        h.add(backdrop->request.dark);
        h.add(backdrop->request.emphasized);
        h.add(backdrop->request.tintOpacity);
    } else if (const auto* decoration = node.as<Decoration>()) {
        h.add(decoration->inFront);
    } else if (const auto* opacity = node.as<OpacityEffect>()) {
        h.add(opacity->value);
    } else if (const auto* scale = node.as<ScaleEffect>()) {
        h.add(scale->x);
        h.add(scale->y);
        h.add(scale->anchor);
    } else if (const auto* rotation = node.as<RotationEffect>()) {
        h.add(rotation->radians);
        h.add(rotation->anchor);
        h.add(rotation->round);
    } else if (const auto* blur = node.as<BlurEffect>()) {
        h.add(blur->radius);
        h.add(blur->opaque);
        h.add(blur->soft);
        if (blur->covered) {
            h.add(blur->covered->minX());
            h.add(blur->covered->minY());
            h.add(blur->covered->width());
            h.add(blur->covered->height());
        }
    } else if (const auto* shadow = node.as<ShadowEffect>()) {
        h.add(shadow->shadow.color);
        h.add(shadow->shadow.radius);
        h.add(shadow->shadow.x);
        h.add(shadow->shadow.y);
    } else if (const auto* blend = node.as<BlendEffect>()) {
        h.add(int(blend->mode));
    } else if (const auto* clip = node.as<ClipEffect>()) {
        h.add(clip->shape, n.frame);
        h.add(clip->antialiased);
    } else if (const auto* z = node.as<ZIndex>()) {
        h.add(z->value);
    } else if (const auto* cached = node.as<CachedLayer>()) {
        h.add(cached->key);
        h.add(cached->resampled);
    }
}

// A layer kept for one transform paints what its key says; nothing below it is read.
bool opaqueToDigest(const Node& node)
{
    const auto* c = node.as<CachedLayer>();
    // A resampled layer is digested with its children like an ordinary node.
    return c && !c->resampled;
}

// Hashes the children first, because a node's whole hash is made from its shell and the wholes of
// its children. For a layer compared by its key alone the list of child digests stays empty though
// the layout node may have children; pathTo() recognises such a layer by that difference in count.
PaintedFrame::Digest digest(const LayoutNode& n)
{
    PaintedFrame::Digest d;
    Hasher shell;
    addPayload(shell, n);
    d.shell = shell.h;
    Hasher whole;
    whole.add(d.shell);
    if (!opaqueToDigest(*n.node)) {
        d.children.reserve(n.children.size());
        for (const LayoutNode& c : n.children) {
            d.children.push_back(digest(c));
            whole.add(d.children.back().whole);
        }
    }
    d.whole = whole.h;
    return d;
}

// Moves the anchor to the origin, scales or turns there and moves it back; QTransform applies the
// call made last to a point first. With a frame from x 10 to 30, anchor 0.5 and scale 2, the
// anchor is at 20 and the left edge goes 10, -10, -20, 0. Nodes of other kinds get the identity.
QTransform effectTransform(const LayoutNode& n)
{
    QTransform t;
    const Node& node = *n.node;
    if (const auto* s = node.as<ScaleEffect>()) {
        const double ax = n.frame.minX() + s->anchor.x * n.frame.width();
        const double ay = n.frame.minY() + s->anchor.y * n.frame.height();
        t.translate(ax, ay);
        t.scale(s->x, s->y);
        t.translate(-ax, -ay);
    } else if (const auto* r = node.as<RotationEffect>()) {
        const double ax = n.frame.minX() + r->anchor.x * n.frame.width();
        const double ay = n.frame.minY() + r->anchor.y * n.frame.height();
        t.translate(ax, ay);
        t.rotate(r->radians * 180 / std::numbers::pi);
        t.translate(-ax, -ay);
    }
    return t;
}

// Where a change at `r` below the node shows once the node has painted it.
Rect spread(const LayoutNode& n, const Rect& r)
{
    const Node& node = *n.node;
    // The result is the upright box around the mapped rectangle, so a turned one covers more than
    // its own area.
    if (node.is<ScaleEffect>() || node.is<RotationEffect>())
        return Rect::from(effectTransform(n).mapRect(r.toQRectF()));
    // A radius of 4 grows the rectangle by 4 * 3 + 1 = 13 points on each side.
    if (const auto* b = node.as<BlurEffect>())
        return r.insetBy(-b->radius * kBlurReach - 1, -b->radius * kBlurReach - 1);
    if (const auto* s = node.as<ShadowEffect>()) {
        // A shadow reaches half as far for its radius as a blur: radius 8 gives 8 * 3 / 2 + 1 =
        // 13. The unshifted rectangle stays in the union because the content itself changed as
        // well as its shadow.
        const double reach = s->shadow.radius * kBlurReach / 2 + 1;
        return r.united(r.offsetBy(s->shadow.x, s->shadow.y).insetBy(-reach, -reach));
    }
    return r;
}

// Where a mask or a clip lets its content show, or where turned round content can
// paint (null for any other node: it cuts nothing).
Rect cutTo(const LayoutNode& n)
{
    if (n.node->is<MaskEffect>())
        return paintBounds(n);
    if (const auto* rotation = n.node->as<RotationEffect>(); rotation && rotation->round)
        return paintBounds(n);
    // One point wider than the outline, which leaves room for partly covered pixels along its
    // edge.
    if (const auto* c = n.node->as<ClipEffect>())
        return Rect::from(c->shape.path(n.frame).boundingRect()).insetBy(-1, -1);
    // Null means no cut at all to the callers, unlike an empty rectangle, which would remove
    // everything.
    return Rect::null();
}

void addBounds(const LayoutNode& n, std::vector<Rect>& out)
{
    const Rect b = paintBounds(n);
    if (!b.isEmpty())
        out.push_back(b);
}

// Appends to `out` the places where two subtrees paint differently, in the coordinates the parent
// of `a` and `b` paints in. Equal whole hashes end the walk at once, so the cost follows the size
// of the change and not that of the tree.
void diff(const LayoutNode& a, const PaintedFrame::Digest& da, const LayoutNode& b, const PaintedFrame::Digest& db,
          std::vector<Rect>& out)
{
    if (da.whole == db.whole)
        return;
    // Children are paired by index, so their counts have to match in the layouts and in the
    // digests alike before the loop below may index all four lists. One inserted child therefore
    // damages the node's full bounds.
    const bool sameShell = da.shell == db.shell && a.children.size() == b.children.size()
                           && da.children.size() == a.children.size() && db.children.size() == b.children.size();
    if (!sameShell || a.children.empty()) {
        // Both bounds are needed: the old one to wipe what was there, the new one to paint what is
        // there now.
        addBounds(a, out);
        addBounds(b, out);
        return;
    }
    // The same node over changed children: only what the children changed, as this
    // node spreads it (each pair of children paints within its own bounds).
    std::vector<Rect> inner;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        diff(a.children[i], da.children[i], b.children[i], db.children[i], inner);
    // Nor does it reach past where the node paints, before or after: a fill cut to a
    // wedge by a mask changes the wedge, not the whole panel it is laid out over.
    const Rect reach = cutTo(a).united(cutTo(b));
    for (const Rect& r : inner) {
        // Equal shells mean equal frames and effect values, so spreading by `a` gives the same
        // result as spreading by `b`.
        const Rect s = reach.isNull() ? spread(a, r) : spread(a, r).intersected(reach);
        if (!s.isEmpty())
            out.push_back(s);
    }
}

} // namespace

PaintedFrame::PaintedFrame(LayoutNode tree) : tree_(std::move(tree))
{
    // An empty frame keeps a zero digest; isEmpty() has to be asked before the digest is compared.
    if (tree_.node)
        digest_ = digest(tree_);
}

namespace {

// Has to mix the same values in the same order as digest(), or a tree patched by replace() would
// look changed beside a freshly built equal one.
quint64 wholeOf(const PaintedFrame::Digest& d)
{
    Hasher whole;
    whole.add(d.shell);
    for (const PaintedFrame::Digest& c : d.children)
        whole.add(c.whole);
    return whole.h;
}

// The child indices from `n` down to the first node of the identity, depth first;
// false when there is none or it is reached only through a node with no digest below.
bool pathTo(const LayoutNode& n, const PaintedFrame::Digest& d, const QString& identity, std::vector<std::size_t>& path)
{
    // The node itself is tested before its digest is looked at. On failure `path` is left as it
    // came in, since each index pushed is popped again.
    if (const auto* id = n.node->as<Identity>(); id && id->id == identity)
        return true;
    if (d.children.size() != n.children.size())
        return false;
    for (std::size_t i = 0; i < n.children.size(); ++i) {
        path.push_back(i);
        if (pathTo(n.children[i], d.children[i], identity, path))
            return true;
        path.pop_back();
    }
    return false;
}

// Whether any node below `n` (not `n` itself) has the identity.
bool holdsBelow(const LayoutNode& n, const QString& identity)
{
    // LayoutNode::find() also looks inside layers compared by their key, where pathTo() does not
    // go, so this may answer yes for an identity that pathTo() would not reach.
    for (const LayoutNode& c : n.children)
        if (c.find(identity))
            return true;
    return false;
}

} // namespace

// Looks through the kept paths first and walks the tree on a miss. An identity that is not found
// is not remembered, so asking for it walks the tree every time. The method is const but appends
// to `paths_`, so one frame must not be asked from two threads at once.
bool PaintedFrame::pathOf(const QString& identity, std::vector<std::size_t>& path) const
{
    for (const auto& [id, kept] : paths_)
        if (id == identity) {
            path = kept;
            return true;
        }
    path.clear();
    if (isEmpty() || !pathTo(tree_, digest_, identity, path))
        return false;
    paths_.emplace_back(identity, path);
    return true;
}

const LayoutNode* PaintedFrame::find(const QString& identity) const
{
    std::vector<std::size_t> path;
    if (!pathOf(identity, path))
        return nullptr;
    // An empty path means the root. The pointer leads into `tree_` and is good until replace()
    // exchanges that part or the frame goes away.
    const LayoutNode* at = &tree_;
    for (std::size_t i : path)
        at = &at->children[i];
    return at;
}

std::optional<std::vector<Rect>> PaintedFrame::replace(std::vector<std::pair<QString, LayoutNode>> subtrees)
{
    if (isEmpty())
        return std::nullopt;
    // Everything is checked before anything is moved, which is what lets a refusal leave the frame
    // untouched.
    std::vector<std::vector<std::size_t>> paths(subtrees.size());
    for (std::size_t k = 0; k < subtrees.size(); ++k) {
        if (!subtrees[k].second.node || !pathOf(subtrees[k].first, paths[k]))
            return std::nullopt;
        const LayoutNode* at = &tree_;
        for (std::size_t i : paths[k])
            at = &at->children[i];
        // An equal frame means the ancestors keep their layout, and so their shell hashes too;
        // only their whole hashes need renewing.
        if (!(at->frame == subtrees[k].second.frame))
            return std::nullopt;
    }
    // One inside another would be replaced from under it.
    for (std::size_t a = 0; a < paths.size(); ++a)
        for (std::size_t b = 0; b < paths.size(); ++b)
            if (a != b && paths[a].size() <= paths[b].size()
                && std::equal(paths[a].begin(), paths[a].end(), paths[b].begin()))
                return std::nullopt;
    std::vector<Rect> out;
    for (std::size_t k = 0; k < subtrees.size(); ++k) {
        // The nodes from the root down, and where each cut its content before.
        std::vector<std::pair<LayoutNode*, Digest*>> chain{{&tree_, &digest_}};
        for (std::size_t i : paths[k])
            chain.emplace_back(&chain.back().first->children[i], &chain.back().second->children[i]);
        std::vector<Rect> cutBefore;
        // Taken before the exchange, because what a mask shows depends on the nodes below it. The
        // last node is left out, being the one replaced.
        for (std::size_t j = 0; j + 1 < chain.size(); ++j)
            cutBefore.push_back(cutTo(*chain[j].first));
        LayoutNode& old = *chain.back().first;
        Digest& oldDigest = *chain.back().second;
        LayoutNode next = std::move(subtrees[k].second);
        // A kept place stays the first of its identity unless it lay inside what is
        // taken out or what is put in holds one.
        for (const auto& [id, kept] : paths_)
            if ((kept.size() > paths[k].size() && std::equal(paths[k].begin(), paths[k].end(), kept.begin()))
                || holdsBelow(next, id) || (id != subtrees[k].first && next.find(id))) {
                // Losing the paths costs one new walk for each identity asked for later.
                paths_.clear();
                // The loop has to end here, since clear() invalidated its iterators.
                break;
            }
        Digest nextDigest = digest(next);
        std::vector<Rect> rects;
        // Reads both subtrees, so it has to come before either is moved.
        diff(old, oldDigest, next, nextDigest, rects);
        old = std::move(next);
        oldDigest = std::move(nextDigest);
        // Up the chain as diff() would have spread them on its way down.
        for (std::size_t j = chain.size() - 1; j-- > 0;) {
            const LayoutNode& a = *chain[j].first;
            const Rect reach = cutBefore[j].united(cutTo(a));
            std::vector<Rect> spreadOut;
            for (const Rect& r : rects) {
                const Rect s = reach.isNull() ? spread(a, r) : spread(a, r).intersected(reach);
                if (!s.isEmpty())
                    spreadOut.push_back(s);
            }
            rects = std::move(spreadOut);
            // The child on the chain already has its new hash, so working upwards makes this one
            // agree with a digest taken afresh.
            chain[j].second->whole = wholeOf(*chain[j].second);
            chain[j].first->keptPaintBounds.reset();
        }
        out.insert(out.end(), rects.begin(), rects.end());
    }
    return out;
}

std::vector<Rect> damagedRects(const PaintedFrame& previous, const PaintedFrame& next)
{
    std::vector<Rect> out;
    if (previous.isEmpty() && next.isEmpty())
        return out;
    if (previous.isEmpty() || next.isEmpty()) {
        // With nothing to compare against, all that the other frame paints is damaged.
        addBounds(previous.isEmpty() ? next.tree_ : previous.tree_, out);
        return out;
    }
    diff(previous.tree_, previous.digest_, next.tree_, next.digest_, out);
    return out;
}

std::vector<Rect> coalescedRects(const std::vector<Rect>& rects, const Rect& bounds, double margin, std::size_t maxCount)
{
    std::vector<Rect> out;
    for (const Rect& r : rects) {
        // With a margin of 1, a span from 10.2 to 14.6 becomes 9.2 to 15.6 and then 9 to 16.
        // Rectangles wholly outside `bounds` come out empty and are dropped.
        const Rect g = r.insetBy(-margin, -margin).integral().intersected(bounds);
        if (!g.isEmpty())
            out.push_back(g);
    }
    // Merge overlapping rectangles until none overlap.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < out.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < out.size(); ++j) {
                if (out[i].intersects(out[j]) || out[i].contains(out[j]) || out[j].contains(out[i])) {
                    // The union may touch rectangles already passed over, so the scan starts again
                    // from the front. Each merge removes one entry, so this ends.
                    out[i] = out[i].united(out[j]);
                    out.erase(out.begin() + std::ptrdiff_t(j));
                    merged = true;
                    break;
                }
            }
        }
    }
    double area = 0;
    for (const Rect& r : out)
        area += r.area();
    // No two rectangles overlap by now, so the sum is the area really covered. In bounds of 100 by
    // 100, one of 80 by 90 passes the limit of 7000. An empty list has no area and stays empty.
    if (out.size() > maxCount || (bounds.area() > 0 && area > 0.7 * bounds.area())) {
        Rect all = Rect::null();
        for (const Rect& r : out)
            all = all.united(r);
        out = {all};
    }
    return out;
}

} // namespace ambrellis::kit
