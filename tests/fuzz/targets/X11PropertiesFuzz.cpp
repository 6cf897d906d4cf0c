#include "fuzz/FuzzTarget.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/XConnection.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <memory>
#include <vector>

// Root and window properties as any client on the display may set them: each record
// of the input names a property, its format and type, and its bytes; they are set on
// the root window or on a window of the target's own, which is then read as the
// desktop and its clients are. Needs an X server ($DISPLAY; scripts/fuzz.sh and the
// regression suite start one): without one the target does nothing.
namespace {

struct Session {
    std::shared_ptr<ambrellis::XConnection> x;
    xcb_window_t window = 0;
    std::vector<xcb_atom_t> atoms;
};

Session* session()
{
    static Session* s = [] {
        auto* made = new Session;
        if (!std::getenv("DISPLAY"))
            return made;
        made->x = ambrellis::XConnection::open(QString(), 2.0);
        if (!made->x)
            return made;
        xcb_connection_t* c = made->x->xcb();
        made->window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, made->window, made->x->root(), 10, 10, 64, 48, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_ewmh_connection_t* e = made->x->ewmh();
        made->atoms = {e->_NET_CLIENT_LIST_STACKING,
                       e->_NET_CLIENT_LIST,
                       e->_NET_CURRENT_DESKTOP,
                       e->_NET_ACTIVE_WINDOW,
                       e->_NET_SUPPORTING_WM_CHECK,
                       e->_NET_DESKTOP_GEOMETRY,
                       e->_NET_DESKTOP_VIEWPORT,
                       e->_NET_NUMBER_OF_DESKTOPS,
                       e->_NET_WORKAREA,
                       e->_NET_DESKTOP_NAMES,
                       e->_NET_WM_NAME,
                       XCB_ATOM_WM_NAME,
                       XCB_ATOM_WM_ICON_NAME,
                       XCB_ATOM_WM_CLASS,
                       XCB_ATOM_WM_HINTS,
                       XCB_ATOM_WM_TRANSIENT_FOR,
                       e->_NET_WM_ICON,
                       e->_NET_WM_PID,
                       e->_NET_WM_DESKTOP,
                       e->_NET_WM_STATE,
                       e->_NET_WM_WINDOW_TYPE,
                       e->_NET_WM_ALLOWED_ACTIONS,
                       e->_NET_FRAME_EXTENTS,
                       e->_NET_WM_STRUT,
                       e->_NET_WM_STRUT_PARTIAL,
                       made->x->atom("WM_STATE"),
                       made->x->atom("_GTK_APPLICATION_ID")};
        return made;
    }();
    return s;
}

} // namespace

AMBRELLIS_FUZZ_TARGET(X11Properties)
{
    Session* s = session();
    if (!s->x || s->x->hasError())
        return;
    xcb_connection_t* c = s->x->xcb();
    const xcb_atom_t types[] = {XCB_ATOM_CARDINAL, XCB_ATOM_WINDOW,           XCB_ATOM_ATOM,
                                XCB_ATOM_STRING,   s->x->ewmh()->UTF8_STRING, s->x->atom("COMPOUND_TEXT"),
                                XCB_ATOM_WM_HINTS, s->x->atom("WM_STATE"),    XCB_ATOM_INTEGER};
    const std::uint8_t formats[] = {8, 16, 32};

    // Each record: target (root or window), property, type, format, length, bytes.
    std::vector<std::pair<xcb_window_t, xcb_atom_t>> set;
    std::size_t at = 0;
    while (at + 5 <= size && set.size() < 32) {
        const xcb_window_t on = (data[at] & 1) ? s->x->root() : s->window;
        const xcb_atom_t property = s->atoms[data[at + 1] % s->atoms.size()];
        const xcb_atom_t type = types[data[at + 2] % std::size(types)];
        const std::uint8_t format = formats[data[at + 3] % 3];
        const std::size_t unit = format / 8;
        std::size_t length = std::min<std::size_t>(data[at + 4], (size - at - 5) / unit);
        at += 5;
        std::vector<std::uint8_t> bytes(data + at, data + at + length * unit);
        at += length * unit;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, property, type, format, std::uint32_t(length), bytes.data());
        set.emplace_back(on, property);
    }
    (void)ambrellis::X11Clients::desktopStateFromServer(*s->x);
    (void)ambrellis::X11Clients::readFromServer(*s->x, {s->window, s->x->root()});
    (void)ambrellis::X11Clients::icon(*s->x, s->window, 64);
    for (const auto& [on, property] : set)
        xcb_delete_property(c, on, property);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
