#pragma once

#include "common/Geometry.h"
#include "views/kit/Node.h"
#include "views/kit/Text.h"

#include <functional>
#include <optional>
#include <vector>

namespace ambrellis::kit {

// A size offered to a view; an absent side asks for the view's ideal size there,
// an infinite one for its largest.
struct Proposal {
    std::optional<double> width;
    std::optional<double> height;
};

// One node of the laid-out tree: where its view sits in the root's coordinates
// (offsets applied; scale and rotation are drawing-only and not applied).
struct LayoutNode {
    std::shared_ptr<const Node> node; // keeps the view tree alive with the layout
    Rect frame;
    std::optional<TextLayoutResult> text; // text nodes only
    std::vector<LayoutNode> children;
    // Where the subtree may paint, once a render has asked: a laid-out subtree does not
    // change, and a tick repaints over the same tree two dozen times a second. Whoever
    // puts another subtree below a node forgets it on the node and those above.
    mutable std::optional<Rect> keptPaintBounds;

    // The first node (depth first) with this identity, or null.
    const LayoutNode* find(const QString& identity) const;
    // Every node that satisfies `pred`, depth first.
    std::vector<const LayoutNode*> findAll(const std::function<bool(const LayoutNode&)>& pred) const;
    template <class T>
    std::vector<const LayoutNode*> findAll() const
    {
        return findAll([](const LayoutNode& n) { return n.node->is<T>(); });
    }
    // The stacking rank the node's own modifiers give it (0 without one).
    double zIndex() const;
};

// Lays a view out in a root of `size`, centred as a hosting window would.
LayoutNode layout(const View& root, Size size);
// Lays a view out at `frame` as a parent that proposes its size there would (a child
// of a stack placed by a layout before); the result's frame may differ from `frame`
// when the view takes another size for that proposal.
LayoutNode layoutIn(const View& view, const Rect& frame);
// The size a view takes for a proposal.
Size sizeThatFits(const View& view, Proposal proposal);

} // namespace ambrellis::kit
