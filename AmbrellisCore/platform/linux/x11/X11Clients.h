#pragma once

#include "common/Geometry.h"
#include "platform/Accessibility.h"
#include "platform/ProcessKey.h"
#include "platform/linux/x11/XConnection.h"

#include <QImage>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace ambrellis {

// What the window manager publishes about one client window, read in one batch.
struct X11ClientWindow {
    enum class Type { normal, dialog, dock, desktop, utility, other };

    xcb_window_t id = 0;
    std::optional<ProcessID> pid; // _NET_WM_PID, else the client's process as the server knows it
    QString name;                 // _NET_WM_NAME, else WM_NAME, else WM_ICON_NAME; empty when none
    Type type = Type::normal;
    bool hidden = false; // _NET_WM_STATE_HIDDEN (minimised)
    bool fullScreen = false;
    std::optional<std::uint32_t> desktop; // _NET_WM_DESKTOP; 0xFFFFFFFF: all desktops
    std::optional<bool> closable;         // from _NET_WM_ALLOWED_ACTIONS; absent when not published
    Rect clientRect;                      // root coordinates
    Rect frame;                           // clientRect grown by _NET_FRAME_EXTENTS, root coordinates
    struct Extents {
        double left = 0, right = 0, top = 0, bottom = 0;
    } extents;
    QString wmClassInstance;
    QString wmClassName;
    QString gtkApplicationID;
    // The room the window reserves at the screen's edges: _NET_WM_STRUT_PARTIAL's
    // twelve values, else _NET_WM_STRUT's four (`partial` false, the rest zero);
    // absent when it publishes neither.
    struct Strut {
        std::array<std::uint32_t, 12> values{};
        bool partial = false;
        bool operator==(const Strut&) const = default;
    };
    std::optional<Strut> strut;

    // The application the window belongs to: its process, else the key of its window
    // class (the class name, else the instance), which no process holds.
    ProcessID owner() const
    {
        return pid ? *pid : ProcessKey::forWindowClass(wmClassName.isEmpty() ? wmClassInstance : wmClassName);
    }

    static constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
    bool isOnDesktop(std::optional<std::uint32_t> current) const
    {
        return !desktop || *desktop == allDesktops || !current || *desktop == *current;
    }
};

// The root window's EWMH state.
struct X11DesktopState {
    std::vector<xcb_window_t> stacking; // client windows, bottom to top
    std::optional<std::uint32_t> currentDesktop;
    xcb_window_t activeWindow = 0;
    Point origin; // root coordinates of the global origin
    // A desktop larger than the screen is shown a screen at a time (viewports):
    // _NET_DESKTOP_GEOMETRY (zero when unpublished), the current desktop's
    // _NET_DESKTOP_VIEWPORT (root coordinates are relative to it; absent when
    // unpublished) and the root window's size.
    Size desktopSize;
    std::optional<Point> viewport;
    Size screenSize;
    // The running window manager's check window (_NET_SUPPORTING_WM_CHECK, alive and
    // naming itself) and its _NET_WM_NAME; 0 when none runs. One that died leaves the
    // root's properties behind, naming a window that is gone.
    xcb_window_t windowManagerCheck = 0;
    QString windowManagerName;
};

// One RandR monitor, in root coordinates.
struct X11Monitor {
    xcb_atom_t name = XCB_ATOM_NONE;
    bool primary = false;
    Rect bounds;
};

namespace X11Clients {

// Longest name read from a window; longer ones are cut (and the cut logged).
inline constexpr std::uint32_t maximumNameBytes = 4096;

// Client list (stacking order, else mapping order), current desktop, active window
// and the origin of global coordinates (the primary monitor's top-left corner; without
// a primary one, the monitor at the root's origin). These reads, `monitors(x)`,
// `read` and `ownedBy` come from the connection's client cache when it keeps one.
X11DesktopState desktopState(const XConnection& x);
Point primaryOrigin(const XConnection& x);
// The main display among monitors: the primary one, else the one at the root's origin,
// else the top-left-most. Everything that converts to global coordinates agrees on it.
X11Monitor mainMonitor(const std::vector<X11Monitor>& monitors);
// The active monitors on c's first screen, in the server's order; empty when RandR has none.
std::vector<X11Monitor> monitors(xcb_connection_t* c, xcb_window_t root);
// The active monitors in the server's order; the whole root window when RandR has none.
std::vector<X11Monitor> monitors(const XConnection& x);

// The same reads straight from the server, whatever the connection keeps: what a
// client cache refreshes itself with. The state's origin is left at zero; the flag
// tells whether a window manager publishes its EWMH client list.
X11DesktopState desktopStateFromServer(const XConnection& x, bool* publishesClientList = nullptr);
// The candidate when it is a window manager's live check window: it exists and its
// own _NET_SUPPORTING_WM_CHECK names itself; 0 otherwise. Its _NET_WM_NAME goes to
// `name` (empty when it has none).
xcb_window_t liveCheckWindow(const XConnection& x, xcb_window_t candidate, QString* name = nullptr);
std::vector<X11ClientWindow> readFromServer(const XConnection& x, const std::vector<xcb_window_t>& ids);
std::vector<X11Monitor> monitorsFromServer(const XConnection& x);

// Reads the windows in one batch of requests. A window destroyed meanwhile, or one
// whose geometry cannot be read, is left out (logged at debug level); unreadable or
// malformed properties read as absent, so the window is kept as far as it goes.
std::vector<X11ClientWindow> read(const XConnection& x, const std::vector<xcb_window_t>& ids);
std::optional<X11ClientWindow> readOne(const XConnection& x, xcb_window_t id);
// The windows of the list whose owner() is the process or window-class key, in list
// order: for a process one small read each, so a full read is made only of those.
std::vector<xcb_window_t> ownedBy(const XConnection& x, const std::vector<xcb_window_t>& ids, ProcessID pid);

// The window's own icon: _NET_WM_ICON, else the WM_HINTS icon; null when none.
QImage icon(const XConnection& x, xcb_window_t id, int maximumSide = 256);
// _NET_WM_ICON: the largest image up to `maximumSide` pixels; null when none.
QImage netIcon(const XConnection& x, xcb_window_t id, int maximumSide = 256);
// The WM_HINTS icon pixmap (a bitmap drawn black on white, or a pixmap of the
// screen's depth) shaped by its mask bitmap; null when there is none or it is larger
// than `maximumSide` a side (another client's pixmap: its size is bounded, not
// scaled).
QImage hintsIcon(const XConnection& x, xcb_window_t id, int maximumSide = 256);

// How a text property's bytes are encoded, from its type.
enum class TextEncoding { latin1, utf8, compoundText };

// Text from a property value by its encoding: UTF-8 (malformed bytes replaced),
// Latin-1 (STRING), or compound text (ISO 2022 segments: the Latin, Cyrillic, Greek,
// Arabic and Hebrew parts of ISO 8859, JIS X 0201/0208/0212, GB 2312, KS C 5601, UTF-8
// and extended segments an ICU converter knows; unknown sets replaced). A sequence cut
// by the length limit is dropped. Logs malformed text.
QString decodeName(const QByteArray& bytes, TextEncoding encoding, xcb_window_t window);

// How far the viewport a window is shown in lies from the current one: zero when the
// window is on the current viewport, sticky, or the desktop has no viewports. A window
// wholly off the screen of a larger desktop is on the viewport that holds its centre
// (root coordinates are relative to the current viewport).
Point viewportOffset(const X11ClientWindow& w, const X11DesktopState& state);
// On the current desktop and on its current viewport: what the user sees now.
bool isOnCurrentSpace(const X11ClientWindow& w, const X11DesktopState& state);
// The frame where the window shows once its viewport is current, root coordinates.
Rect frameInItsViewport(const X11ClientWindow& w, const X11DesktopState& state);

// The frame's top-left in global coordinates.
inline Rect toGlobal(const Rect& root, const Point& origin) { return root.offsetBy(-origin.x, -origin.y); }

} // namespace X11Clients

} // namespace ambrellis
