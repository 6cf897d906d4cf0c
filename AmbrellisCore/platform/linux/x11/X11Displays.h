#pragma once

#include "platform/Displays.h"
#include "platform/linux/x11/XConnection.h"

#include <map>
#include <memory>

namespace ambrellis {

// Displays and screens of an X11 desktop from RandR monitors (one per monitor, also
// for monitors made with `xrandr --setmonitor`), in global coordinates with the
// primary monitor's top-left corner at the origin. A monitor's usable area is its
// bounds less the struts docks reserve on it (_NET_WM_STRUT_PARTIAL, else
// _NET_WM_STRUT): the window manager's _NET_WORKAREA is one rectangle for the whole
// desktop and is wrong beside a dock on one of two monitors. Changes (RandR screen
// changes, a changed work area) reach the observers on the connection's thread.
class X11Displays final : public DisplayServer, public ScreenList {
public:
    struct Strut {
        enum class Edge { left, right, top, bottom } edge;
        Rect area; // root coordinates
    };

    explicit X11Displays(std::shared_ptr<XConnection> connection);
    ~X11Displays() override;

    std::optional<std::vector<ActiveDisplay>> activeDisplays() const override;
    std::vector<ScreenInfo> screens() const override;
    ObserverToken observeScreenChanges(std::function<void()> callback) override;
    void removeScreenObserver(ObserverToken token) override;

    // The struts every client window reserves.
    std::vector<Strut> struts() const;
    // A monitor's bounds less the struts that touch it.
    static Rect visibleArea(const Rect& monitor, const std::vector<Strut>& struts);

private:
    void handle(const xcb_generic_event_t& event);

    std::shared_ptr<XConnection> x_;
    XConnection::Token subscription_ = 0;
    std::optional<std::uint8_t> randrBase_;
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken next_ = 1;
};

} // namespace ambrellis
