/*
 * Gathers accessibility nodes and tooltips from a laid-out tree with two separate depth-first
 * walks, so results come in child order. A layout node that contributes nothing itself still
 * passes its children on to the list being filled.
 */
#include "views/kit/AccessibilityTree.h"

namespace ambrellis::kit {

namespace {
void walk(const LayoutNode& n, std::vector<AccessibilityNode>& out)
{
    if (const auto* a = n.node->as<AccessibilityInfo>()) {
        switch (a->info.role) {
        case Accessibility::Role::hidden: return;
        case Accessibility::Role::element:
            // Children that aren't ignored nest under the element just added. The recursion
            // appends to that element's own list and not to `out`, so `out.back()` stays valid
            // throughout.
            out.push_back({Accessibility::Role::element, a->info.label, a->info.traits, n.frame, {}});
            if (!a->info.childrenIgnored)
                for (const auto& c : n.children)
                    walk(c, out.back().children);
            return;
        case Accessibility::Role::container: {
            AccessibilityNode c{Accessibility::Role::container, a->info.label, 0, n.frame, {}};
            for (const auto& child : n.children)
                walk(child, c.children);
            out.push_back(std::move(c));
            return;
        }
        }
    }
    for (const auto& c : n.children)
        walk(c, out);
}

// An outer tooltip is listed before those nested in it.
void walkTips(const LayoutNode& n, std::vector<TooltipArea>& out)
{
    if (const auto* t = n.node->as<Tooltip>(); t && !t->text.isEmpty())
        out.push_back({t->text, n.frame});
    for (const auto& c : n.children)
        walkTips(c, out);
}
} // namespace

std::vector<AccessibilityNode> collectAccessibility(const LayoutNode& root)
{
    std::vector<AccessibilityNode> out;
    walk(root, out);
    return out;
}

std::vector<TooltipArea> collectTooltips(const LayoutNode& root)
{
    std::vector<TooltipArea> out;
    walkTips(root, out);
    return out;
}

} // namespace ambrellis::kit
