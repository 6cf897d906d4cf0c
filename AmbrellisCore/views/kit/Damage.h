#pragma once

#include "common/Geometry.h"
#include "views/kit/Layout.h"

#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace ambrellis::kit {

// A laid-out frame with a digest of what each node paints, kept so that the next
// frame can be compared with it and only what changed is painted again.
class PaintedFrame {
public:
    PaintedFrame() = default;
    explicit PaintedFrame(LayoutNode tree);

    const LayoutNode& tree() const { return tree_; }
    bool isEmpty() const { return !tree_.node; }

    // Puts each new subtree in place of the node of its identity (the first, depth
    // first), which it must have been laid out over (same frame), and answers where
    // the frame may now paint differently: what damagedRects() between the frame
    // before and the one after would answer, without laying out or comparing the
    // rest. None, with nothing replaced, when an identity is missing, a new subtree
    // has another frame, or a node lies inside a layer compared by its key alone.
    std::optional<std::vector<Rect>> replace(std::vector<std::pair<QString, LayoutNode>> subtrees);
    // The node of an identity (the first, depth first) as replace() finds it; null when
    // there is none or it lies inside a layer compared by its key alone. Where it was
    // found is kept with the frame: a tick asks for the same few every time.
    const LayoutNode* find(const QString& identity) const;

    struct Digest {
        quint64 shell = 0; // the node itself: kind, what it paints, its frame
        quint64 whole = 0; // the node with everything below it
        std::vector<Digest> children;
    };

private:
    friend std::vector<Rect> damagedRects(const PaintedFrame& previous, const PaintedFrame& next);
    bool pathOf(const QString& identity, std::vector<std::size_t>& path) const;
    LayoutNode tree_;
    Digest digest_;
    mutable std::vector<std::pair<QString, std::vector<std::size_t>>> paths_;
};

// Where `next` may paint differently from `previous`, in root points (unmerged; the
// rectangles may overlap). Empty when both paint the same picture. Kept layers count
// as their key says: a layer drawn from the same key paints the same.
std::vector<Rect> damagedRects(const PaintedFrame& previous, const PaintedFrame& next);

// Rectangles grown to whole points plus `margin`, cut to `bounds` and merged where
// they overlap, at most `maxCount` of them (past that, or when they cover most of
// `bounds`, the one rectangle around them all).
std::vector<Rect> coalescedRects(const std::vector<Rect>& rects, const Rect& bounds, double margin = 1,
                                 std::size_t maxCount = 6);

} // namespace ambrellis::kit
