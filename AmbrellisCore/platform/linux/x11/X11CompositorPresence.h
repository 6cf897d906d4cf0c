#pragma once

#include "platform/linux/x11/XConnection.h"

#include <memory>
#include <mutex>
#include <optional>

namespace ambrellis {

// Whether a compositing manager runs: someone owns the screen's _NET_WM_CM_S<n>
// selection. The answer is kept and asked again only after XFixes tells of a new
// owner (or of the owner's window or client going away), so a paint that wants it
// makes no round trip. Without XFixes every call asks the server.
//
// Events are handled on the connection's thread; `present()` is safe on any thread.
class X11CompositorPresence final {
public:
    explicit X11CompositorPresence(const std::shared_ptr<XConnection>& x);
    ~X11CompositorPresence();
    X11CompositorPresence(const X11CompositorPresence&) = delete;
    X11CompositorPresence& operator=(const X11CompositorPresence&) = delete;

    // False when the connection is gone.
    bool present();
    // How often the owner was asked of the server, for tests.
    quint64 serverReads() const;

private:
    void handle(const xcb_generic_event_t& event);

    std::weak_ptr<XConnection> x_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    std::optional<std::uint8_t> xfixesBase_;
    XConnection::Token subscription_ = 0;

    mutable std::mutex mutex_;
    quint64 generation_ = 1;
    quint64 readAt_ = 0; // the generation the kept answer was read at; 0: never
    bool present_ = false;
    quint64 reads_ = 0;
};

} // namespace ambrellis
