#pragma once

#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/XConnection.h"

#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ambrellis {

// What the X11 services read of the desktop, kept between reads: the root window's
// EWMH state, the client windows of the client list and the RandR monitors. Each part
// carries a generation that the events telling of a change to it advance (root and
// client PropertyNotify of the properties read, ConfigureNotify of a client or of its
// frame, ReparentNotify, DestroyNotify, RandR notifications); a read asks the server,
// in one batch, only for the parts whose generation moved since they were read. A
// read that races a change keeps the older generation, so the next read asks again.
//
// Events are handled on the connection's thread; reads are safe on any thread. Only
// client windows that are in the client list are kept (and watched); others are read
// from the server each time. When the connection's thread runs an event loop, what a
// change's notices left stale is read back once they have been quiet a moment, so a
// press after a switch (the active window, the stacking) waits on no round trip.
class X11ClientCache final {
public:
    explicit X11ClientCache(XConnection& x);
    ~X11ClientCache();
    X11ClientCache(const X11ClientCache&) = delete;
    X11ClientCache& operator=(const X11ClientCache&) = delete;

    X11DesktopState desktopState();
    std::vector<X11ClientWindow> read(const std::vector<xcb_window_t>& ids);
    // The windows of the list whose owner() is the key, in list order: told from what
    // is kept where it is current (nothing copied), the others read first.
    std::vector<xcb_window_t> ownedBy(const std::vector<xcb_window_t>& ids, ProcessID owner);
    std::vector<X11Monitor> monitors();
    bool publishesClientList();

    // How often each part was read from the server, for tests.
    struct ServerReads {
        quint64 root = 0;
        quint64 windows = 0; // windows read, not batches
        quint64 monitors = 0;
    };
    ServerReads serverReads() const;

    void handle(const xcb_generic_event_t& event);

    // Quiet time after a change's last notice before the stale parts are read back.
    static constexpr int refreshDelayMilliseconds = 100;

private:
    struct Root {
        X11DesktopState state; // origin left at zero
        bool publishesClientList = false;
    };
    struct Client {
        quint64 generation = 1;
        quint64 readAt = 0;                    // the generation the kept window was read at; 0: never
        std::optional<X11ClientWindow> window; // absent: gone when last read
        xcb_window_t frame = 0;                // its ancestor just below the root; 0: unknown
        bool watched = false;
    };

    Root root();
    // Watches the window manager's check window and logs its coming and going.
    void followWindowManager(bool first, xcb_window_t before, const QString& beforeName);
    // Marks every window the list names as kept, forgets (and stops watching) the others.
    void followClientList(const std::vector<xcb_window_t>& stacking);
    // Top-level ancestors of the windows, 0 for those gone.
    std::vector<xcb_window_t> framesOf(const std::vector<xcb_window_t>& ids) const;
    // Answers whether the window is kept (and so now stale).
    bool touch(xcb_window_t window);
    void refresh();

    XConnection& x_;
    std::optional<std::uint8_t> randrBase_;
    std::unordered_set<xcb_atom_t> rootAtoms_;
    std::unordered_set<xcb_atom_t> windowAtoms_;
    XConnection::Token subscription_ = 0;

    mutable std::mutex mutex_;
    quint64 rootGeneration_ = 1;
    quint64 rootReadAt_ = 0;
    Root root_;
    quint64 monitorsGeneration_ = 1;
    quint64 monitorsReadAt_ = 0;
    std::vector<X11Monitor> monitors_;
    std::unordered_map<xcb_window_t, Client> clients_;
    std::unordered_map<xcb_window_t, xcb_window_t> clientOfFrame_;
    ServerReads reads_;
    std::unique_ptr<QTimer> refresh_; // null without an event loop on this thread
};

} // namespace ambrellis
