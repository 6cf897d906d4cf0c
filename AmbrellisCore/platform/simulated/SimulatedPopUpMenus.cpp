/*
 * Runs pop-up menus without drawing them: popUp marks the menu as tracking, calls the handler
 * shared by the factory and reports whether an item was chosen meanwhile. The handler acts on the
 * menu it is given, through choose, cancelTracking or pressContent. Since choose is refused
 * outside tracking, a choice has to be made while popUp runs. The factory keeps weak references,
 * so a menu lives as long as someone else owns it.
 */
#include "platform/simulated/SimulatedPopUpMenus.h"

namespace ambrellis {

SimulatedPopUpMenu::SimulatedPopUpMenu(std::vector<PopUpMenuItem> items, std::shared_ptr<const TrackingHandler> handler)
    : items_(std::move(items)), handler_(std::move(handler))
{}

bool SimulatedPopUpMenu::popUp(Point atScreenPoint)
{
    if (tracking_)
        return false; // a menu tracks once at a time
    points_.push_back(atScreenPoint);
    tracking_ = true;
    // A choice left from an earlier popUp must not count for this one.
    chosen_ = false;
    // Both the pointer and the function behind it may be empty; either way the menu closes without
    // a choice.
    if (handler_ && *handler_) {
        const TrackingHandler handler = *handler_; // the handler may replace itself
        handler(*this);
    }
    tracking_ = false;
    return chosen_;
}

void SimulatedPopUpMenu::cancelTracking() { tracking_ = false; }

std::vector<QString> SimulatedPopUpMenu::outline() const
{
    std::vector<QString> out;
    for (const PopUpMenuItem& item : items_) {
        switch (item.kind) {
        case PopUpMenuItem::Kind::action: out.push_back(item.title); break;
        case PopUpMenuItem::Kind::separator: out.push_back(QStringLiteral("-")); break;
        case PopUpMenuItem::Kind::content: out.push_back(QStringLiteral("[content]")); break;
        case PopUpMenuItem::Kind::widget: out.push_back(QStringLiteral("[widget]")); break;
        }
    }
    return out;
}

bool SimulatedPopUpMenu::choose(std::size_t index)
{
    if (!tracking_ || index >= items_.size())
        return false;
    const PopUpMenuItem& item = items_[index];
    if (item.kind != PopUpMenuItem::Kind::action || !item.isEnabled)
        return false;
    // The state is settled before the action runs, because the action may drop the menu and no
    // member may be touched after that.
    tracking_ = false;
    chosen_ = true;
    if (item.action) {
        const auto action = item.action; // the action may drop the menu
        action();
    }
    return true;
}

bool SimulatedPopUpMenu::choose(const QString& title)
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // The first match decides: if it is disabled, a later enabled item with the same title is
        // not tried.
        if (items_[i].kind == PopUpMenuItem::Kind::action && items_[i].title == title)
            return choose(i);
    }
    return false;
}

std::shared_ptr<HostedContent> SimulatedPopUpMenu::content() const
{
    for (const PopUpMenuItem& item : items_) {
        if (item.kind == PopUpMenuItem::Kind::content && item.content)
            return item.content;
    }
    return nullptr;
}

bool SimulatedPopUpMenu::pressContent(Point point)
{
    const auto hosted = content();
    return hosted && tracking_ && hosted->pointerPressed(point);
}

void SimulatedPopUpMenu::hoverContent(std::optional<Point> point)
{
    if (const auto hosted = content())
        hosted->pointerMoved(point);
}

std::shared_ptr<PopUpMenu> SimulatedPopUpMenus::makeMenu(std::vector<PopUpMenuItem> items)
{
    auto menu = std::make_shared<SimulatedPopUpMenu>(std::move(items), handler_);
    made_.push_back(menu);
    return menu;
}

std::vector<std::shared_ptr<SimulatedPopUpMenu>> SimulatedPopUpMenus::menus() const
{
    std::vector<std::shared_ptr<SimulatedPopUpMenu>> out;
    for (const auto& weak : made_) {
        if (auto menu = weak.lock())
            out.push_back(std::move(menu));
    }
    return out;
}

std::shared_ptr<SimulatedPopUpMenu> SimulatedPopUpMenus::lastMenu() const
{
    // Null also when the newest menu is already gone; an older living one is not returned instead.
    return made_.empty() ? nullptr : made_.back().lock();
}

} // namespace ambrellis
