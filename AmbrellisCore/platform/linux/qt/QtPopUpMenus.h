#pragma once

#include "platform/PopUpMenu.h"

#include <QPointer>

#include <QMenu>

namespace ambrellis {

// Pop-up menus as QMenus: text items with symbol icons, separators, and hosted
// content in a widget item at its fitting size. popUp runs the menu's own event
// loop, so timers and input keep arriving while it tracks. Main thread only.
class QtPopUpMenu final : public PopUpMenu, public std::enable_shared_from_this<QtPopUpMenu> {
public:
    explicit QtPopUpMenu(std::vector<PopUpMenuItem> items);
    ~QtPopUpMenu() override;

    bool popUp(Point atScreenPoint) override;
    void cancelTracking() override;
    bool isTracking() const override { return tracking_; }

    // The menu itself, for tests that act on it while it tracks.
    QMenu* menu() const { return menu_; }

private:
    QPointer<QMenu> menu_;
    std::vector<PopUpMenuItem> items_;
    bool tracking_ = false;
    bool chosen_ = false;
};

class QtPopUpMenus final : public PopUpMenus {
public:
    std::shared_ptr<PopUpMenu> makeMenu(std::vector<PopUpMenuItem> items) override;
};

} // namespace ambrellis
