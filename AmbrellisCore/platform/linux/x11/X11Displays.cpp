/*
 * Turns RandR monitors and the windows' struts into displays and screens, in two coordinate
 * systems. activeDisplays() gives global coordinates with y growing downwards. screens() pairs
 * those displays with the monitors by index, cuts off the reserved edges in root coordinates, then
 * flips the result so that y grows upwards from the main display's bottom edge. Observers are told
 * only that something changed and must read again to learn what.
 */
#include "platform/linux/x11/X11Displays.h"

#include "platform/linux/x11/X11Clients.h"

#include <xcb/randr.h>

#include <algorithm>

namespace ambrellis {

X11Displays::X11Displays(std::shared_ptr<XConnection> connection) : x_(std::move(connection))
{
    randrBase_ = x_->extensionEventBase(&xcb_randr_id);
}

X11Displays::~X11Displays()
{
    if (subscription_)
        x_->unsubscribe(subscription_);
}

std::optional<std::vector<ActiveDisplay>> X11Displays::activeDisplays() const
{
    if (x_->hasError())
        return std::nullopt;
    const auto monitors = X11Clients::monitors(*x_);
    const Point origin = X11Clients::primaryOrigin(*x_);
    std::vector<ActiveDisplay> out;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        ActiveDisplay d;
        // Ids are positions in the server's order plus one, which leaves 0 free to mean "no
        // mirror". An id may name another monitor after a change.
        d.id = DisplayID(i + 1);
        d.bounds = X11Clients::toGlobal(monitors[i].bounds, origin);
        const QString name = monitors[i].name ? x_->atomName(monitors[i].name) : QString();
        for (const char* prefix : {"eDP", "LVDS", "DSI"})
            d.isBuiltIn = d.isBuiltIn || name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
        for (const ActiveDisplay& earlier : out) {
            // The target is never a mirror itself: with three equal bounds, 2 and 3 both point to
            // 1.
            if (earlier.mirrors == 0 && earlier.bounds == d.bounds) {
                d.mirrors = earlier.id;
                break;
            }
        }
        out.push_back(d);
    }
    return out;
}

std::vector<X11Displays::Strut> X11Displays::struts() const
{
    const double width = x_->screen()->width_in_pixels;
    const double height = x_->screen()->height_in_pixels;
    // Through the client cache when the connection keeps one: a press then asks the
    // server nothing unless a client's struts or the client list changed.
    const X11DesktopState state = X11Clients::desktopState(*x_);
    std::vector<Strut> out;
    for (const X11ClientWindow& w : X11Clients::read(*x_, state.stacking)) {
        if (!w.strut)
            continue;
        // Values 0 to 3 are the depths at left, right, top and bottom; start and end pairs along
        // those edges follow in the same order, from 4-5 to 10-11. Depths count from the root's
        // edges, not a monitor's.
        std::uint32_t v[12] = {};
        std::copy(w.strut->values.begin(), w.strut->values.end(), v);
        if (!w.strut->partial) {
            // The old form reserves along the whole edge.
            v[4] = v[6] = 0;
            v[5] = v[7] = std::uint32_t(height - 1);
            v[8] = v[10] = 0;
            v[9] = v[11] = std::uint32_t(width - 1);
        }
        // Ends are inclusive: 0 to 1079 spans 1080. A reversed pair spans nothing, and
        // visibleArea() skips the empty rectangle.
        auto span = [](std::uint32_t a, std::uint32_t b) { return b >= a ? double(b - a) + 1 : 0.0; };
        if (v[0])
            out.push_back({Strut::Edge::left, Rect(0, v[4], v[0], span(v[4], v[5]))});
        if (v[1])
            out.push_back({Strut::Edge::right, Rect(width - v[1], v[6], v[1], span(v[6], v[7]))});
        if (v[2])
            out.push_back({Strut::Edge::top, Rect(v[8], 0, span(v[8], v[9]), v[2])});
        if (v[3])
            out.push_back({Strut::Edge::bottom, Rect(v[10], height - v[3], span(v[10], v[11]), v[3])});
    }
    return out;
}

// Moves each edge in to the deepest strut on it, so struts on one edge do not add up. With two
// monitors side by side, a full-height left strut of 1960 covers the first, 0 to 1920, wholly, and
// that one keeps its full bounds; the second, from 1920, begins at 1960.
Rect X11Displays::visibleArea(const Rect& monitor, const std::vector<Strut>& struts)
{
    double minX = monitor.minX(), minY = monitor.minY(), maxX = monitor.maxX(), maxY = monitor.maxY();
    for (const Strut& s : struts) {
        const Rect i = s.area.intersected(monitor);
        if (i.isEmpty())
            continue;
        switch (s.edge) {
        case Strut::Edge::left: minX = std::max(minX, i.maxX()); break;
        case Strut::Edge::right: maxX = std::min(maxX, i.minX()); break;
        case Strut::Edge::top: minY = std::max(minY, i.maxY()); break;
        case Strut::Edge::bottom: maxY = std::min(maxY, i.minY()); break;
        }
    }
    if (maxX <= minX || maxY <= minY)
        return monitor; // struts that would leave nothing are not believed
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

std::vector<ScreenInfo> X11Displays::screens() const
{
    if (x_->hasError())
        return {};
    const auto monitors = X11Clients::monitors(*x_);
    const auto displays = activeDisplays().value_or(std::vector<ActiveDisplay>{});
    const auto reserved = struts();
    const Point origin = X11Clients::primaryOrigin(*x_);
    double mainHeight = 0;
    for (const auto& m : monitors) {
        if (m.bounds.origin == origin)
            mainHeight = m.bounds.height();
    }
    // Top-left y to bottom-left y: the main display's height flips the axis.
    auto flipped = [mainHeight](const Rect& r) { return Rect(r.minX(), mainHeight - r.maxY(), r.width(), r.height()); };
    std::vector<ScreenInfo> out;
    // The monitors are read here and again in activeDisplays(), so the loop stops at the shorter
    // list.
    for (std::size_t i = 0; i < monitors.size() && i < displays.size(); ++i) {
        if (displays[i].mirrors != 0)
            continue;
        ScreenInfo s;
        s.displayID = displays[i].id;
        s.localizedName = monitors[i].name ? x_->atomName(monitors[i].name) : QStringLiteral("Screen");
        // With a main height of 1080, a 720-high display whose top is at 0 gets y = 1080 - 720 =
        // 360.
        s.frame = flipped(displays[i].bounds);
        s.visibleFrame = flipped(X11Clients::toGlobal(visibleArea(monitors[i].bounds, reserved), origin));
        s.backingScaleFactor = 1; // X11 coordinates are device pixels, taken as points
        out.push_back(s);
    }
    // The main screen first: the one at the global origin.
    std::stable_partition(out.begin(), out.end(),
                          [&](const ScreenInfo& s) { return s.frame.minX() == 0 && s.frame.minY() == 0; });
    return out;
}

ScreenList::ObserverToken X11Displays::observeScreenChanges(std::function<void()> callback)
{
    // The first observer makes the one subscription, which stays until the destructor even when
    // observers leave.
    if (!subscription_) {
        if (randrBase_)
            xcb_randr_select_input(x_->xcb(), x_->root(),
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                       | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        x_->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
        subscription_ = x_->subscribe([this](const xcb_generic_event_t& e) { handle(e); });
    }
    const ObserverToken token = next_++;
    observers_.emplace(token, std::move(callback));
    return token;
}

void X11Displays::removeScreenObserver(ObserverToken token) { observers_.erase(token); }

void X11Displays::handle(const xcb_generic_event_t& event)
{
    const std::uint8_t type = event.response_type & ~0x80;
    bool changed = false;
    if (randrBase_ && (type == *randrBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == *randrBase_ + XCB_RANDR_NOTIFY))
        changed = true;
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        changed = p.window == x_->root() && p.atom == x_->ewmh()->_NET_WORKAREA;
    }
    if (!changed)
        return;
    // A callback may add or remove observers, itself included: the copy keeps the iteration and
    // the running function valid, the count skips those removed, and new ones wait for the next
    // change.
    const auto observers = observers_;
    for (const auto& [token, callback] : observers) {
        if (observers_.count(token))
            callback();
    }
}

} // namespace ambrellis
