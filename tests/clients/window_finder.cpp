// Prints the ids of the viewable windows titled NAME (or whose _NET_WM_PID is PID),
// one a line, in the order a walk of the tree from the root meets them (the root's
// children bottom to top).
//
//   ambrellis_window_finder NAME
//   ambrellis_window_finder --pid PID
//
// The end-to-end tests look windows up this way and not with `xdotool search`, which
// gives up on the first window that is destroyed while it walks the tree: a browser
// or a short-lived pop-up that comes and goes then makes a shown window unfindable
// for seconds. Here a window gone meanwhile is only left out. Exits 0 when a window
// was found, 1 when none was, 2 without a display.

#include "XcbAtom.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Found {
    xcb_connection_t* c;
    xcb_atom_t netName;
    xcb_atom_t utf8;
    xcb_atom_t pid;
    std::string wanted;
    std::uint32_t wantedPid; // 0: by name
    std::vector<xcb_window_t> windows;
};

using ambrellis::testclients::atom;

// The property's bytes, or nothing when it is unset or the window is gone.
bool text(xcb_get_property_cookie_t cookie, xcb_connection_t* c, std::string* out)
{
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
    if (!r)
        return false;
    const bool set = r->type != XCB_ATOM_NONE && r->format == 8;
    if (set)
        out->assign(static_cast<const char*>(xcb_get_property_value(r)), std::size_t(xcb_get_property_value_length(r)));
    std::free(r);
    return set;
}

void walk(Found& f, xcb_window_t parent)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(f.c, xcb_query_tree(f.c, parent), nullptr);
    if (!tree)
        return; // gone while the walk went
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    // All of a level's questions go out before the first answer is read.
    struct Asked {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t netName, name, pid;
    };
    std::vector<Asked> asked;
    asked.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        asked.push_back({kids[i], xcb_get_window_attributes(f.c, kids[i]),
                         xcb_get_property(f.c, 0, kids[i], f.netName, f.utf8, 0, 1024),
                         xcb_get_property(f.c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 1024),
                         xcb_get_property(f.c, 0, kids[i], f.pid, XCB_ATOM_CARDINAL, 0, 1)});
    std::free(tree);
    for (const Asked& a : asked) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(f.c, a.attributes, nullptr);
        std::string name, plain;
        const bool named = text(a.netName, f.c, &name);
        const bool plainNamed = text(a.name, f.c, &plain);
        std::uint32_t pid = 0;
        if (xcb_get_property_reply_t* r = xcb_get_property_reply(f.c, a.pid, nullptr)) {
            if (r->format == 32 && xcb_get_property_value_length(r) == 4)
                std::memcpy(&pid, xcb_get_property_value(r), 4);
            std::free(r);
        }
        if (!attributes)
            continue;
        const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable)
            continue; // nor is anything inside it
        // Qt names a window without a title of its own (a tray icon, its balloon) by
        // the application in _NET_WM_NAME alone, with WM_NAME empty: such a window is
        // not one of that title (xdotool, which reads WM_NAME, never found them).
        const bool titled = plainNamed && !plain.empty();
        const bool matches =
            f.wantedPid ? pid == f.wantedPid : titled && ((named && name == f.wanted) || plain == f.wanted);
        if (matches)
            f.windows.push_back(a.window);
        walk(f, a.window);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool byPid = argc == 3 && std::strcmp(argv[1], "--pid") == 0;
    char* end = nullptr;
    const unsigned long wantedPid = byPid ? std::strtoul(argv[2], &end, 10) : 0;
    if (!(argc == 2 || byPid) || (byPid && (*end != 0 || wantedPid == 0 || wantedPid > UINT32_MAX))) {
        std::fprintf(stderr, "usage: ambrellis_window_finder NAME | --pid PID\n");
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "ambrellis_window_finder: cannot open the display\n");
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    Found f{c, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), atom(c, "_NET_WM_PID"), byPid ? "" : argv[1],
            std::uint32_t(wantedPid), {}};
    walk(f, it.data->root);
    for (const xcb_window_t w : f.windows)
        std::printf("%u\n", w);
    const bool broken = xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (broken) {
        std::fprintf(stderr, "ambrellis_window_finder: the connection broke\n");
        return 2;
    }
    return f.windows.empty() ? 1 : 0;
}
