/*
 * Turns a tree of views into a tree of frames. A parent proposes a size, size() answers with the
 * one the node would take, and place() sets the node's frame from that answer and goes on to the
 * children with proposals of their own. A side missing from a proposal asks for the natural
 * length, an infinite one for the greatest. Placing asks again for much that measuring has already
 * worked out, so sizes are remembered by node, proposal and axis for the length of one layout.
 * computeSize() and place() have to offer the children matching proposals, or a child is placed at
 * another size than it was measured.
 */
#include "views/kit/Layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <type_traits>

namespace ambrellis::kit {

namespace {

// The main axis of the stack a node sits in, handed down so that a spacer takes length along it
// and none across it.
enum class ParentAxis { none, horizontal, vertical };

// Side of a shape or backdrop where the proposal leaves that side open.
constexpr double kDefaultShapeSide = 10;

// An absent side stays absent, and a present one stops at zero: 10 less 16 is 0.
std::optional<double> minus(std::optional<double> v, double d)
{
    if (!v)
        return v;
    return std::max(0.0, *v - d);
}

double symbolSide(const Font& f) { return f.size * 1.2; }

// The sizes a layout measured, by node and proposal: open addressing over a
// power-of-two table, since a frame measures thousands of nodes. One table is kept
// per thread and stamped per layout, so a layout starts with none without clearing
// or allocating; a table grown past kKeptMemoSlots is dropped after its layout.
struct SizeMemo {
    // One measured size. Node, width, height and axis form the key together; the node is held by
    // address, so it has to stay alive for the whole layout.
    struct Entry {
        const Node* node = nullptr;
        std::uint64_t width = 0, height = 0; // the proposal's bits (an absent side: -1)
        std::uint32_t generation = 0;        // the layout that measured it; another: a free slot
        int axis = 0;
        Size size;
    };
    std::vector<Entry> table;
    // Counts the slots filled in the present generation, not the stale ones.
    std::size_t used = 0;
    std::uint32_t generation = 0;
    // Set while an engine holds the table, so that a second one on the same thread keeps off it.
    bool busy = false;
};
constexpr std::size_t kKeptMemoSlots = 4096;

class Engine {
public:
    Engine()
    {
        // A layout started while another runs on this thread takes its own table; stamping the
        // shared one anew would free the outer layout's slots under it.
        thread_local SizeMemo kept;
        memo_ = kept.busy ? &own_ : &kept;
        memo_->busy = true;
        memo_->used = 0;
        // Slots that were never filled carry generation 0. When the counter wraps round to it, the
        // table is cleared and counting starts at 1, or very old sizes could pass for current
        // ones.
        if (++memo_->generation == 0) {
            std::fill(memo_->table.begin(), memo_->table.end(), SizeMemo::Entry{});
            memo_->generation = 1;
        }
    }
    ~Engine()
    {
        memo_->busy = false;
        // Swapping with an empty vector gives the memory back, which clear() would not. A table of
        // 4096 slots is kept and one of 8192 is dropped.
        if (memo_->table.size() > kKeptMemoSlots)
            std::vector<SizeMemo::Entry>().swap(memo_->table);
    }
    // A copy would carry a `memo_` that points into the other engine and would release the table
    // twice.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Size size(const Node& n, Proposal p, ParentAxis axis = ParentAxis::none);
    LayoutNode place(const std::shared_ptr<const Node>& node, Point origin, Proposal p,
                     ParentAxis axis = ParentAxis::none);

private:
    Size computeSize(const Node& n, Proposal p, ParentAxis axis);
    std::vector<Size> stackSizes(const Node& n, const Stack& s, Proposal p);

    // Compares proposals by their bits, so a NaN matches itself; zeros of different sign are
    // measured separately, which costs time but gives no wrong size.
    static std::uint64_t bitsOf(std::optional<double> v)
    {
        const double d = v ? *v : -1.0;
        std::uint64_t b = 0;
        std::memcpy(&b, &d, sizeof b);
        return b;
    }
    // Callers keep just the low bits of the result, so the last steps fold the high bits down into
    // them.
    static std::size_t slotOf(const Node* n, std::uint64_t w, std::uint64_t h, int axis)
    {
        std::uint64_t x = std::uint64_t(reinterpret_cast<std::uintptr_t>(n)) * 0x9e3779b97f4a7c15ULL;
        x ^= (w + 0x632be59bd9b4e019ULL) * 0xbf58476d1ce4e5b9ULL;
        x ^= (h + 0x85ebca6b0fd5a3c1ULL) * 0x94d049bb133111ebULL;
        x ^= std::uint64_t(axis);
        x ^= x >> 31;
        x *= 0xd6e8feb86659fd39ULL;
        return std::size_t(x ^ (x >> 29));
    }
    void remember(const SizeMemo::Entry& e);

    SizeMemo own_; // when the thread's table is in use further up the stack
    SizeMemo* memo_ = nullptr;
};

enum class Measure { asChild, directly, memoized };

// How a node is measured: modifiers that leave layout to their only child as that
// child; leaves that take the proposal or a fixed size directly; the rest once per
// proposal.
Measure measureOf(const Node& n)
{
    return std::visit(
        [](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            // A payload type in neither list is measured as its first child. A new type that lays
            // out by itself has to be added to one of them, or computeSize() is not reached for
            // it.
            if constexpr (
                std::is_same_v<
                    T,
                    EmptyContent> || std::is_same_v<T, ShapeDrawing> || std::is_same_v<T, BackdropContent> || std::is_same_v<T, SymbolContent> || std::is_same_v<T, Spacer> || std::is_same_v<T, ImageContent>)
                return Measure::directly;
            else if constexpr (
                std::is_same_v<
                    T,
                    TextContent> || std::is_same_v<T, Stack> || std::is_same_v<T, FixedFrame> || std::is_same_v<T, FlexibleFrame> || std::is_same_v<T, Padding> || std::is_same_v<T, Decoration> || std::is_same_v<T, MaskEffect> || std::is_same_v<T, Position> || std::is_same_v<T, FixedSize>)
                return Measure::memoized;
            else
                return Measure::asChild;
        },
        n.payload);
}

void Engine::remember(const SizeMemo::Entry& e)
{
    std::vector<SizeMemo::Entry>& table = memo_->table;
    // At most half the slots are filled, which guarantees the free slot that ends each search. A
    // table of 64 takes 32 sizes, and the next one doubles it to 128. An empty table starts at 64,
    // and doubling keeps the length a power of two, as the mask needs.
    if (2 * (memo_->used + 1) > table.size()) {
        std::vector<SizeMemo::Entry> old(std::max<std::size_t>(64, 2 * table.size()));
        old.swap(table);
        memo_->used = 0;
        // Sizes from earlier layouts are left behind. The calls made here cannot grow the table
        // again, as what they put back fills at most a quarter of it.
        for (const SizeMemo::Entry& o : old)
            if (o.generation == memo_->generation)
                remember(o);
    }
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = slotOf(e.node, e.width, e.height, e.axis) & mask;; i = (i + 1) & mask) {
        // A slot stamped by another layout counts as free and is overwritten.
        if (table[i].generation != memo_->generation) {
            table[i] = e;
            ++memo_->used;
            return;
        }
    }
}

Size Engine::size(const Node& n, Proposal p, ParentAxis axis)
{
    // A chain of modifiers is measured once, at the node that lays out.
    const Node* at = &n;
    Measure how;
    // The proposal and axis pass through such modifiers unchanged, so a spacer under an opacity
    // effect still knows its stack.
    while ((how = measureOf(*at)) == Measure::asChild) {
        if (at->children.empty())
            return {0, 0};
        at = at->children[0].get();
    }
    if (how == Measure::directly)
        return computeSize(*at, p, axis);
    const std::uint64_t w = bitsOf(p.width), h = bitsOf(p.height);
    const std::vector<SizeMemo::Entry>& table = memo_->table;
    // An empty table has no valid mask and no slot to look at.
    if (!table.empty()) {
        const std::size_t mask = table.size() - 1;
        // The search may stop at the first free slot because nothing is removed during a layout,
        // so runs of filled slots have no gaps.
        for (std::size_t i = slotOf(at, w, h, int(axis)) & mask; table[i].generation == memo_->generation;
             i = (i + 1) & mask) {
            const SizeMemo::Entry& e = table[i];
            if (e.node == at && e.width == w && e.height == h && e.axis == int(axis))
                return e.size;
        }
    }
    // Measuring may itself add entries and grow the table, so remember() looks for a slot afresh
    // and the index from the search above is not reused.
    const Size s = computeSize(*at, p, axis);
    remember({at, w, h, memo_->generation, int(axis), s});
    return s;
}

// Shares out the length of a horizontal or vertical stack and returns the children's sizes in
// child order. Both computeSize() and place() call it with the same proposal, so the measured and
// the placed sizes agree.
std::vector<Size> Engine::stackSizes(const Node& n, const Stack& s, Proposal p)
{
    const bool horizontal = s.axis == Stack::Axis::horizontal;
    const ParentAxis pa = horizontal ? ParentAxis::horizontal : ParentAxis::vertical;
    const std::size_t count = n.children.size();
    std::vector<Size> sizes(count);
    if (count == 0)
        return sizes;
    const std::optional<double> along = horizontal ? p.width : p.height;
    const std::optional<double> across = horizontal ? p.height : p.width;
    auto propose = [&](std::optional<double> a) { return horizontal ? Proposal{a, across} : Proposal{across, a}; };
    auto alongOf = [&](Size z) { return horizontal ? z.width : z.height; };
    // With no finite length there is nothing to share: each child gets the open or infinite length
    // as it came.
    if (!along || !std::isfinite(*along)) {
        for (std::size_t i = 0; i < count; ++i)
            sizes[i] = size(*n.children[i], propose(along), pa);
        return sizes;
    }
    // Offer the least flexible children their share first; what they leave goes to
    // the more flexible ones (fill frames), and what is left then to the spacers.
    std::vector<double> flex(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Flexibility is the difference between a child's sizes at the proposals zero and
        // infinity: 0 for a fixed frame, infinite for a bare shape.
        const double lo = alongOf(size(*n.children[i], propose(0.0), pa));
        const double hi = alongOf(size(*n.children[i], propose(kInfinity), pa));
        flex[i] = hi - lo;
    }
    // Spacers only take what the other children leave: their minimum lengths are
    // held back while the others are offered their shares (least flexible first),
    // so a long title beside a spacer truncates at the row's end, not half way.
    std::vector<std::size_t> others, spacers;
    double reserved = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto* sp = n.children[i]->as<Spacer>()) {
            spacers.push_back(i);
            reserved += sp->minLength;
        } else {
            others.push_back(i);
        }
    }
    // Stable, so that equally flexible children are served in their order in the stack.
    std::stable_sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) { return flex[a] < flex[b]; });
    // Take a width of 100, spacing 10, a frame fixed at 30, a shape and a spacer of at least 5.
    // This leaves 100 - 20 - 5 = 75. The frame is offered 37.5 and takes 30, the shape gets the
    // remaining 45, and the spacer then gets the 5 held back.
    double remaining = *along - s.spacing * double(count - 1) - reserved;
    auto offer = [&](const std::vector<std::size_t>& group) {
        std::size_t left = group.size();
        for (std::size_t i : group) {
            // What a child leaves of its share is split among those after it. A child may also
            // take more than offered, which can push the rest below zero; the others are then
            // offered 0.
            const double share = std::max(0.0, remaining / double(left));
            sizes[i] = size(*n.children[i], propose(share), pa);
            remaining -= alongOf(sizes[i]);
            --left;
        }
    };
    offer(others);
    remaining += reserved;
    offer(spacers);
    return sizes;
}

// Measures one node with its own rules, without looking in the table. size() is the way in: it
// skips the modifiers that leave layout alone and remembers the result where that pays.
Size Engine::computeSize(const Node& n, Proposal p, ParentAxis axis)
{
    // No axis is passed on here, so a spacer inside padding or a frame stands free and takes both
    // proposed sides.
    auto child = [&](std::size_t i, Proposal cp) { return size(*n.children[i], cp); };
    if (n.isEmpty())
        return {0, 0};
    if (n.is<ShapeDrawing>() || n.is<BackdropContent>())
        return {p.width.value_or(kDefaultShapeSide), p.height.value_or(kDefaultShapeSide)};
    if (const auto* t = n.as<TextContent>())
        return layoutText(t->string, t->style, p.width, p.height).size;
    if (const auto* im = n.as<ImageContent>()) {
        // Natural size is in points: 200 pixels at a ratio of 2 are 100 points.
        const double dpr = im->image.devicePixelRatio() > 0 ? im->image.devicePixelRatio() : 1;
        const Size natural{im->image.width() / dpr, im->image.height() / dpr};
        // An image without area leaves here, before its sides are divided by.
        if (!im->resizable || natural.width <= 0 || natural.height <= 0)
            return natural;
        if (im->contentMode == ContentMode::stretch)
            return {p.width.value_or(natural.width), p.height.value_or(natural.height)};
        if (!p.width && !p.height)
            return natural;
        // An open side must not limit the scale, so it counts as infinite for the smaller of the
        // two and as 0 for the larger. An image of 100 by 50 offered 200 by 50 has factors 2 and
        // 1: fit gives 100 by 50, fill gives 200 by 100.
        const double sx = p.width ? *p.width / natural.width : kInfinity;
        const double sy = p.height ? *p.height / natural.height : kInfinity;
        double k =
            im->contentMode == ContentMode::fit ? std::min(sx, sy) : std::max(p.width ? sx : 0, p.height ? sy : 0);
        // An infinite proposal can make the factor infinite; the proposed sides are then passed on
        // as they are.
        if (!std::isfinite(k))
            return {p.width.value_or(natural.width), p.height.value_or(natural.height)};
        return {natural.width * k, natural.height * k};
    }
    if (const auto* sym = n.as<SymbolContent>())
        return {symbolSide(sym->font), symbolSide(sym->font)};
    if (const auto* sp = n.as<Spacer>()) {
        // A spacer in a stack keeps its minimum length even when offered less.
        const double w = std::max(sp->minLength, p.width.value_or(sp->minLength));
        const double h = std::max(sp->minLength, p.height.value_or(sp->minLength));
        if (axis == ParentAxis::horizontal)
            return {w, 0};
        if (axis == ParentAxis::vertical)
            return {0, h};
        return {p.width.value_or(0), p.height.value_or(0)};
    }
    if (const auto* st = n.as<Stack>()) {
        if (st->axis == Stack::Axis::depth) {
            // Layers are all offered the full proposal, and the stack is as wide as the widest and
            // as high as the highest.
            Size s{0, 0};
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                const Size c = child(i, p);
                s = {std::max(s.width, c.width), std::max(s.height, c.height)};
            }
            return s;
        }
        const auto sizes = stackSizes(n, *st, p);
        const bool horizontal = st->axis == Stack::Axis::horizontal;
        // Spacing lies between children, so there is one less than there are children. The test
        // for none keeps the unsigned subtraction from wrapping.
        double along = sizes.empty() ? 0 : st->spacing * double(sizes.size() - 1);
        double across = 0;
        for (const Size& z : sizes) {
            along += horizontal ? z.width : z.height;
            across = std::max(across, horizontal ? z.height : z.width);
        }
        return horizontal ? Size{along, across} : Size{across, along};
    }
    if (const auto* f = n.as<FixedFrame>()) {
        // A side that is set replaces the proposal, an unset one passes it through. The frame
        // reports its set side even if the child comes out larger, so the child may stick out.
        const Proposal cp{f->width ? f->width : p.width, f->height ? f->height : p.height};
        const Size c = child(0, cp);
        return {f->width.value_or(c.width), f->height.value_or(c.height)};
    }
    if (const auto* f = n.as<FlexibleFrame>()) {
        auto clampProposal = [](std::optional<double> v, std::optional<double> lo, std::optional<double> ideal,
                                std::optional<double> hi) -> std::optional<double> {
            // An open side becomes the ideal length, which may be absent too. Where the limits
            // contradict each other the upper one wins, being applied last.
            if (!v)
                return ideal;
            double x = *v;
            if (lo)
                x = std::max(*lo, x);
            if (hi)
                x = std::min(*hi, x);
            return x;
        };
        const Proposal cp{clampProposal(p.width, f->minWidth, f->idealWidth, f->maxWidth),
                          clampProposal(p.height, f->minHeight, f->idealHeight, f->maxHeight)};
        const Size c = child(0, cp);
        auto side = [](double childSide, std::optional<double> proposed, std::optional<double> lo,
                       std::optional<double> ideal, std::optional<double> hi) {
            // With just a minimum of 50 and 100 proposed, a child of 30 gives 50 and a child of
            // 120 gives 100. With just an infinite maximum, the child of 30 gives 100: the frame
            // fills what it is offered.
            const double prop = proposed ? *proposed : ideal.value_or(childSide);
            double r = childSide;
            if (lo)
                r = std::max(*lo, std::min(r, prop));
            if (hi)
                r = std::min(*hi, std::max(r, prop));
            return r;
        };
        return {side(c.width, p.width, f->minWidth, f->idealWidth, f->maxWidth),
                side(c.height, p.height, f->minHeight, f->idealHeight, f->maxHeight)};
    }
    if (const auto* pad = n.as<Padding>()) {
        const double dx = pad->insets.leading + pad->insets.trailing;
        const double dy = pad->insets.top + pad->insets.bottom;
        const Size c = child(0, {minus(p.width, dx), minus(p.height, dy)});
        // Negative insets may take away more than the child has; the result stops at zero.
        return {std::max(0.0, c.width + dx), std::max(0.0, c.height + dy)};
    }
    // The second child, the decoration or the mask, has no say in the size.
    if (n.is<Decoration>() || n.is<MaskEffect>())
        return child(0, p);
    if (n.is<Position>()) {
        const Size c = child(0, p);
        // Takes all the finite room it is offered and falls back to the child's side where the
        // proposal is open or infinite.
        auto side = [](std::optional<double> v, double fallback) { return v && std::isfinite(*v) ? *v : fallback; };
        return {side(p.width, c.width), side(p.height, c.height)};
    }
    if (const auto* fs = n.as<FixedSize>()) {
        // Dropping the proposal along an axis makes the child answer with its natural length
        // there, even if that is more than was offered.
        const Proposal cp{fs->horizontal ? std::nullopt : p.width, fs->vertical ? std::nullopt : p.height};
        return child(0, cp);
    }
    // Every other node is a modifier that does not change layout.
    if (!n.children.empty())
        return size(*n.children[0], p, axis);
    return {0, 0};
}

// An anchor of 0 puts the inner box at the start, 0.5 in the middle and 1 at the end. A larger
// inner box gets a negative shift: 140 in 100 at 0.5 starts at -20.
Point aligned(Point origin, Size outer, Size inner, UnitPoint a)
{
    return {origin.x + (outer.width - inner.width) * a.x, origin.y + (outer.height - inner.height) * a.y};
}

// Builds the layout node for `node` at `origin`. The proposal and axis have to be those its parent
// measured it with, as the frame is worked out from them again.
LayoutNode Engine::place(const std::shared_ptr<const Node>& node, Point origin, Proposal p, ParentAxis axis)
{
    const Node& n = *node;
    LayoutNode out;
    out.node = node;
    const Size s = size(n, p, axis);
    out.frame = Rect(origin, s);
    out.children.reserve(n.children.size());
    auto add = [&](std::size_t i, Point o, Proposal cp, ParentAxis a = ParentAxis::none) {
        out.children.push_back(place(n.children[i], o, cp, a));
    };
    auto propFor = [](Size z) { return Proposal{z.width, z.height}; };

    if (const auto* t = n.as<TextContent>()) {
        // Text is laid out again because the table holds its size alone, while the layout node
        // carries the full result.
        out.text = layoutText(t->string, t->style, p.width, p.height);
        return out;
    }
    if (const auto* st = n.as<Stack>()) {
        if (st->axis == Stack::Axis::depth) {
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                const Size c = size(*n.children[i], p);
                // Each layer is aligned by its own size within the largest, but offered the same
                // full proposal as when it was measured.
                add(i, aligned(origin, s, c, st->alignment), p);
            }
            return out;
        }
        const bool horizontal = st->axis == Stack::Axis::horizontal;
        const auto sizes = stackSizes(n, *st, p);
        double cursor = horizontal ? origin.x : origin.y;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const Size c = sizes[i];
            Point o;
            if (horizontal)
                o = {cursor, origin.y + (s.height - c.height) * st->alignment.y};
            else
                o = {origin.x + (s.width - c.width) * st->alignment.x, cursor};
            // Re-propose the allocated size so the child lays out as it was measured.
            const Proposal cp = horizontal ? Proposal{c.width, p.height} : Proposal{p.width, c.height};
            out.children.push_back(
                place(n.children[i], o, cp, horizontal ? ParentAxis::horizontal : ParentAxis::vertical));
            cursor += (horizontal ? c.width : c.height) + st->spacing;
        }
        return out;
    }
    if (const auto* f = n.as<FixedFrame>()) {
        const Proposal cp{f->width ? f->width : p.width, f->height ? f->height : p.height};
        const Size c = size(*n.children[0], cp);
        add(0, aligned(origin, s, c, f->alignment), cp);
        return out;
    }
    if (const auto* f = n.as<FlexibleFrame>()) {
        // The child is offered the frame's own size, clamped as when measuring.
        Proposal cp = propFor(s);
        const Size c = size(*n.children[0], cp);
        add(0, aligned(origin, s, c, f->alignment), cp);
        return out;
    }
    if (const auto* pad = n.as<Padding>()) {
        const double dx = pad->insets.leading + pad->insets.trailing;
        const double dy = pad->insets.top + pad->insets.bottom;
        // The child starts inside the leading and top insets, with the same reduced proposal as in
        // computeSize().
        add(0, {origin.x + pad->insets.leading, origin.y + pad->insets.top}, {minus(p.width, dx), minus(p.height, dy)});
        return out;
    }
    if (const auto* d = n.as<Decoration>()) {
        add(0, origin, p);
        // Needs two children. The second is offered the first one's finished size, so a background
        // fits its content and cannot enlarge it.
        const Size c = size(*n.children[1], propFor(s));
        add(1, aligned(origin, s, c, d->alignment), propFor(s));
        return out;
    }
    if (const auto* m = n.as<MaskEffect>()) {
        add(0, origin, p);
        const Size c = size(*n.children[1], propFor(s));
        add(1, aligned(origin, s, c, m->alignment), propFor(s));
        return out;
    }
    if (const auto* off = n.as<Offset>()) {
        // The node's own frame stays at `origin` and only the child moves, so siblings are laid
        // out as if there were no offset.
        add(0, {origin.x + off->x, origin.y + off->y}, p, axis);
        return out;
    }
    if (const auto* pos = n.as<Position>()) {
        const Size c = size(*n.children[0], p);
        // The position names the child's centre, measured from the node's origin: a child of 30 by
        // 10 at (50, 20) starts at (35, 15).
        add(0, {origin.x + pos->x - c.width / 2, origin.y + pos->y - c.height / 2}, p);
        return out;
    }
    if (const auto* fs = n.as<FixedSize>()) {
        add(0, origin, {fs->horizontal ? std::nullopt : p.width, fs->vertical ? std::nullopt : p.height});
        return out;
    }
    // Handing the axis on matches size(), which passes it through these modifiers too; without it
    // a spacer below would be placed at another size than measured.
    for (std::size_t i = 0; i < n.children.size(); ++i)
        add(i, origin, p, axis);
    return out;
}

void collect(const LayoutNode& n, const std::function<bool(const LayoutNode&)>& pred,
             std::vector<const LayoutNode*>& out)
{
    // A parent comes before its children in the result, and the search goes on below a match.
    if (pred(n))
        out.push_back(&n);
    for (const auto& c : n.children)
        collect(c, pred, out);
}

} // namespace

const LayoutNode* LayoutNode::find(const QString& identity) const
{
    // Depth first, so the node itself is tested before its children. `node` has to be set here and
    // in every node below.
    if (const auto* id = node->as<Identity>(); id && id->id == identity)
        return this;
    for (const auto& c : children)
        if (const auto* f = c.find(identity))
            return f;
    return nullptr;
}

std::vector<const LayoutNode*> LayoutNode::findAll(const std::function<bool(const LayoutNode&)>& pred) const
{
    // The pointers lead into this tree and are good as long as it is neither changed nor
    // destroyed.
    std::vector<const LayoutNode*> out;
    collect(*this, pred, out);
    return out;
}

double LayoutNode::zIndex() const
{
    // A rank set anywhere along the chain of single-child modifiers applies.
    const Node* n = node.get();
    while (n) {
        if (const auto* z = n->as<ZIndex>())
            return z->value;
        // A rank inside a stack orders that stack's own children and does not get out, even if
        // there is just one child. Where several ranks lie on the chain, the outermost applies.
        if (n->children.size() != 1 || n->is<Stack>())
            break;
        n = n->children[0].get();
    }
    return 0;
}

LayoutNode layout(const View& root, Size size)
{
    Engine e;
    const Proposal p{size.width, size.height};
    const Size s = e.size(root.node(), p);
    // A root that does not take the size offered is centred in it: 200 wide in 300 starts at 50,
    // and one 400 wide starts at -50.
    const Point origin{(size.width - s.width) / 2, (size.height - s.height) / 2};
    return e.place(root.shared(), origin, p);
}

LayoutNode layoutIn(const View& view, const Rect& frame)
{
    Engine e;
    // Unlike layout(), this does not centre: a view that takes less than `frame` stays at its top
    // left corner, and the resulting frame is then the smaller one.
    return e.place(view.shared(), frame.origin, Proposal{frame.width(), frame.height()});
}

Size sizeThatFits(const View& view, Proposal proposal)
{
    Engine e;
    return e.size(view.node(), proposal);
}

} // namespace ambrellis::kit
