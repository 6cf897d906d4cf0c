/*
 * Assembles small trees of static accessibility elements that look like a browser's tab strip and
 * hangs them under a desktop window. Installing looks up the window's process, builds the group of
 * buttons, wraps it in a toolbar and stores that as the window's children. The selection lives
 * only in the buttons' "AXValue" attributes: a press rewrites them all, and the selected position
 * is found by reading them back.
 */
#include "platform/simulated/SimulatedTabStrip.h"

namespace ambrellis {

std::shared_ptr<StaticAXElement> SimulatedTabStrip::tabGroup(const std::vector<SimulatedTabButton>& buttons,
                                                             std::optional<ProcessID> pid, PressHandler onPress)
{
    auto group = StaticAXElement::make({{QStringLiteral("AXRole"), QStringLiteral("AXTabGroup")}}, pid);
    std::vector<AXElementRef> children;
    std::vector<std::weak_ptr<StaticAXElement>> siblings;
    for (const auto& b : buttons) {
        // Each button starts unselected, so a fresh group has no selected position until one is
        // pressed or a test sets a value.
        auto button = StaticAXElement::make(
            {{QStringLiteral("AXRole"), QStringLiteral("AXRadioButton")}, {QStringLiteral("AXValue"), false}}, pid);
        if (b.subrole)
            button->set(QStringLiteral("AXSubrole"), *b.subrole);
        if (b.title)
            button->set(QStringLiteral("AXTitle"), *b.title);
        if (b.description)
            button->set(QStringLiteral("AXDescription"), *b.description);
        children.push_back(button);
        siblings.push_back(button);
    }
    // Weak references only: the buttons are owned by the group's children list.
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        // The local children list still owns the buttons here, so the lock yields a live element.
        auto self = siblings[i].lock();
        // The handler is stored inside a button, so owning pointers to the siblings, itself among
        // them, would form a cycle that is never freed. Pressing the second of three buttons has i
        // = 1: the values become false, true, false and onPress receives 2.
        self->onAction(QStringLiteral("AXPress"), [siblings, i, onPress] {
            for (std::size_t k = 0; k < siblings.size(); ++k) {
                if (auto s = siblings[k].lock())
                    s->set(QStringLiteral("AXValue"), k == i);
            }
            // Called once all values are settled, so a callback that asks for the selected
            // position gets the new one.
            if (onPress)
                onPress(static_cast<int>(i) + 1);
            return AXError::success;
        });
    }
    group->set(QStringLiteral("AXChildren"), std::move(children));
    return group;
}

std::shared_ptr<StaticAXElement> SimulatedTabStrip::container(const QString& role, std::vector<AXElementRef> children,
                                                              std::optional<ProcessID> pid)
{
    return StaticAXElement::make(
        {{QStringLiteral("AXRole"), role}, {QStringLiteral("AXChildren"), std::move(children)}}, pid);
}

void SimulatedTabStrip::setWindowChildren(SimulatedDesktop& desktop, WindowID window, std::vector<AXElementRef> children)
{
    desktop.updateWindow(window, [&](SimulatedDesktop::Window& w) {
        // Replaces the whole list, so a strip installed earlier on this window no longer hangs
        // under it.
        w.extraAttributes[QStringLiteral("AXChildren")] = std::move(children);
    });
}

std::shared_ptr<StaticAXElement> SimulatedTabStrip::install(SimulatedDesktop& desktop, WindowID window,
                                                            const std::vector<SimulatedTabButton>& buttons,
                                                            PressHandler onPress)
{
    // A window the desktop doesn't know leaves the process absent; the group is still built and
    // returned.
    const auto pid = desktop.read([&](const SimulatedDesktop::State& s) -> std::optional<ProcessID> {
        if (const auto* w = s.window(window))
            return w->pid;
        return std::nullopt;
    });
    auto group = tabGroup(buttons, pid, std::move(onPress));
    setWindowChildren(desktop, window, {container(QStringLiteral("AXToolbar"), {group}, pid)});
    return group;
}

std::optional<int> SimulatedTabStrip::selectedPosition(const StaticAXElement& group)
{
    const auto children = group.attributeValue(QStringLiteral("AXChildren")).as<std::vector<AXElementRef>>();
    if (!children)
        return std::nullopt;
    for (std::size_t i = 0; i < children->size(); ++i) {
        // A null child or one without a boolean value counts as unselected but still takes up a
        // position. With several selected, the first wins.
        if ((*children)[i] && (*children)[i]->attributeValue(QStringLiteral("AXValue")).as<bool>() == true)
            return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

} // namespace ambrellis
