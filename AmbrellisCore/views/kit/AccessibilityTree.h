#pragma once

#include "common/Geometry.h"
#include "views/kit/Layout.h"

#include <QString>

#include <vector>

namespace ambrellis::kit {

// What the overlay window exposes to assistive technology, gathered from a
// laid-out tree: containers with their children, elements with label and traits.
struct AccessibilityNode {
    Accessibility::Role role = Accessibility::Role::element;
    QString label;
    unsigned traits = 0;
    Rect frame;
    std::vector<AccessibilityNode> children;

    bool hasTrait(AccessibilityTrait t) const { return (traits & unsigned(t)) != 0; }
};

// Top-level accessibility nodes of a tree; hidden subtrees are left out and an
// element's children are not visited.
std::vector<AccessibilityNode> collectAccessibility(const LayoutNode& root);

struct TooltipArea {
    QString text;
    Rect frame;
};
// Every tooltip with the frame it covers (hidden-from-accessibility views keep theirs).
std::vector<TooltipArea> collectTooltips(const LayoutNode& root);

} // namespace ambrellis::kit
