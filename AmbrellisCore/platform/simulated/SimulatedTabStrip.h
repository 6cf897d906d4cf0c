#pragma once

#include "platform/simulated/SimulatedDesktop.h"
#include "platform/simulated/StaticAXElement.h"

#include <functional>
#include <optional>
#include <vector>

namespace ambrellis {

// One button of a simulated tab strip. Absent attributes do not read.
struct SimulatedTabButton {
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> subrole = QStringLiteral("AXTabButton");
};

// Builds the Accessibility tab strips browsers expose under their windows: a tab
// group ("AXTabGroup") whose children are tab buttons. Pressing a button selects it
// ("AXValue" true on it, false on the other buttons) and reports its 1-based
// position among the group's children.
class SimulatedTabStrip final {
public:
    SimulatedTabStrip() = delete;

    using PressHandler = std::function<void(int position)>;

    static std::shared_ptr<StaticAXElement> tabGroup(const std::vector<SimulatedTabButton>& buttons,
                                                     std::optional<ProcessID> pid = std::nullopt,
                                                     PressHandler onPress = {});
    // An element of `role` holding `children` ("AXGroup", "AXToolbar", …).
    static std::shared_ptr<StaticAXElement> container(const QString& role, std::vector<AXElementRef> children,
                                                      std::optional<ProcessID> pid = std::nullopt);
    // Makes `children` the window element's "AXChildren".
    static void setWindowChildren(SimulatedDesktop& desktop, WindowID window, std::vector<AXElementRef> children);
    // A toolbar holding one tab group of these buttons, placed under the window;
    // answers the tab group.
    static std::shared_ptr<StaticAXElement> install(SimulatedDesktop& desktop, WindowID window,
                                                    const std::vector<SimulatedTabButton>& buttons,
                                                    PressHandler onPress = {});
    // The 1-based position of the selected child of the group; absent when none is.
    static std::optional<int> selectedPosition(const StaticAXElement& group);
};

} // namespace ambrellis
