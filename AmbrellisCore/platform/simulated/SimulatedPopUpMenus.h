#pragma once

#include "platform/PopUpMenu.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

// A menu for tests. While popUp tracks, it runs the tracking handler of its factory
// (the user's doing: choose an item, cancel, let time pass); when the handler
// leaves the menu open, the menu closes without a choice, as a click elsewhere does.
class SimulatedPopUpMenu final : public PopUpMenu {
public:
    using TrackingHandler = std::function<void(SimulatedPopUpMenu&)>;

    explicit SimulatedPopUpMenu(std::vector<PopUpMenuItem> items,
                                std::shared_ptr<const TrackingHandler> handler = nullptr);

    bool popUp(Point atScreenPoint) override;
    void cancelTracking() override;
    bool isTracking() const override { return tracking_; }

    const std::vector<PopUpMenuItem>& items() const { return items_; }
    // The titles of the text items, "-" for separators, "[content]" for hosted
    // content and "[widget]" for widget items (a simulated menu builds no widgets).
    std::vector<QString> outline() const;
    // Every point it was popped up at.
    const std::vector<Point>& popUpPoints() const { return points_; }

    // While tracking: chooses the item (its action runs) and ends the tracking with a
    // choice. False when not tracking or the item is not an enabled text item.
    bool choose(std::size_t index);
    // The first text item with that title.
    bool choose(const QString& title);
    // Passes a press to the hosted item's content; false without one.
    bool pressContent(Point point);
    void hoverContent(std::optional<Point> point);
    std::shared_ptr<HostedContent> content() const;

private:
    std::vector<PopUpMenuItem> items_;
    std::shared_ptr<const TrackingHandler> handler_;
    std::vector<Point> points_;
    bool tracking_ = false;
    bool chosen_ = false;
};

class SimulatedPopUpMenus final : public PopUpMenus {
public:
    using TrackingHandler = SimulatedPopUpMenu::TrackingHandler;

    std::shared_ptr<PopUpMenu> makeMenu(std::vector<PopUpMenuItem> items) override;

    // Runs inside every popUp while the menu tracks.
    void setTrackingHandler(TrackingHandler handler) { *handler_ = std::move(handler); }

    // Every menu made, oldest first (held weakly: the menus belong to their makers).
    std::vector<std::shared_ptr<SimulatedPopUpMenu>> menus() const;
    std::shared_ptr<SimulatedPopUpMenu> lastMenu() const;
    int madeCount() const { return int(made_.size()); }

private:
    // Shared with the menus, which may outlive this factory.
    std::shared_ptr<TrackingHandler> handler_ = std::make_shared<TrackingHandler>();
    std::vector<std::weak_ptr<SimulatedPopUpMenu>> made_;
};

} // namespace ambrellis
