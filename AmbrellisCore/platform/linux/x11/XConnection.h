#pragma once

#include <QObject>
#include <QString>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class QSocketNotifier;

namespace ambrellis {

class X11ClientCache;

// One connection of our own to the X server, shared by every X11 service.
//
// Requests may be made from any thread (xcb is thread-safe). Events are read only on
// the thread that opened the connection (the main thread): a socket notifier wakes it
// when the server writes, and the queue is drained again before the event loop
// sleeps, since a reply read on another thread may have queued events behind it.
// Components subscribe with a callback; each subscriber sees every event.
class XConnection final : public QObject {
public:
    using EventHandler = std::function<void(const xcb_generic_event_t& event)>;
    using Token = quint64; // 0 is never a token

    // Connects to `display` (empty: $DISPLAY) within `timeoutSeconds`. A server that
    // does not answer in time is given up (its half-open connection is closed when it
    // finally answers) and one line is logged; so is a display that cannot be reached.
    static std::shared_ptr<XConnection> open(const QString& display = QString(), double timeoutSeconds = 1.0);

    ~XConnection() override;
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* xcb() const { return connection_; }
    xcb_ewmh_connection_t* ewmh() const { return ewmh_.get(); }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    int screenNumber() const { return screenNumber_; }
    const QString& displayName() const { return displayName_; }
    // The server went away or the connection failed; every request then fails.
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }

    // An interned atom, asked once per name; XCB_ATOM_NONE when the server refuses.
    xcb_atom_t atom(const char* name) const;
    QString atomName(xcb_atom_t atom) const;
    // The extension's first event number, when the server has it.
    std::optional<std::uint8_t> extensionEventBase(xcb_extension_t* extension) const;

    // Whether the server offers an extension at a version, asked with `ask` once per
    // connection: a server keeps its extensions for a connection's life, and the
    // permissions, read several times during a start, each asked again otherwise.
    enum class Version { xinput22, composite02 };
    bool hasVersion(Version which, const std::function<bool()>& ask) const;

    // Adds to the events this client selects on the root window.
    void selectRootEvents(std::uint32_t mask);

    // Subscribers are called on the connection's thread, in subscription order. A
    // subscriber may subscribe or unsubscribe while being called.
    Token subscribe(EventHandler handler);
    void unsubscribe(Token token);

    // Reads and dispatches every event the connection holds. Called by the socket
    // notifier and before the event loop sleeps; tests call it while polling.
    void dispatchPending();

    // From now on the desktop's client list, client windows and monitors are kept
    // current from events, and X11Clients reads ask the server only for what changed
    // since. Call on the connection's thread.
    void keepClientsCurrent();
    X11ClientCache* clientCache() const { return clientCache_.get(); }

    // A second connection to the same server for large image replies (screen and
    // window pictures), opened at first use, so that no reply the first one waits for
    // (a grab, a round trip) queues behind megabytes of pixels. Null when it cannot
    // be opened or once it broke; callers then read on xcb(). Any thread.
    xcb_connection_t* imageConnection() const;

    // Sends what is buffered.
    void flush() const { xcb_flush(connection_); }

    // A client message to the root window, as pagers and switchers send EWMH
    // requests to the window manager.
    void sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1 = 0,
                         std::uint32_t d2 = 0, std::uint32_t d3 = 0, std::uint32_t d4 = 0) const;

    // The latest server time seen in an event (0 before any), for requests that want
    // a timestamp.
    xcb_timestamp_t lastTimestamp() const { return lastTimestamp_; }

private:
    XConnection(xcb_connection_t* connection, int screenNumber, QString displayName);
    void noteTimestamp(const xcb_generic_event_t& event);

    xcb_connection_t* connection_;
    int screenNumber_;
    QString displayName_;
    xcb_screen_t* screen_ = nullptr;
    std::unique_ptr<xcb_ewmh_connection_t> ewmh_;
    QSocketNotifier* notifier_ = nullptr;
    std::uint32_t rootMask_ = 0;

    mutable std::mutex atomsMutex_;
    mutable std::unordered_map<std::string, xcb_atom_t> atoms_;

    std::map<Token, std::shared_ptr<EventHandler>> handlers_;
    Token nextToken_ = 1;
    bool dispatching_ = false;
    xcb_timestamp_t lastTimestamp_ = 0;
    mutable std::unordered_map<xcb_atom_t, QString> atomNames_; // under atomsMutex_
    std::unique_ptr<X11ClientCache> clientCache_;
    mutable std::mutex imagesMutex_;
    mutable xcb_connection_t* images_ = nullptr;
    mutable bool imagesFailed_ = false;
    // -1 not asked yet, else the answer.
    mutable std::array<std::atomic<signed char>, 2> versions_{-1, -1};
};

// A reply that frees itself.
template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
XReply<T> xreply(T* reply)
{
    return XReply<T>(reply, &std::free);
}

} // namespace ambrellis
