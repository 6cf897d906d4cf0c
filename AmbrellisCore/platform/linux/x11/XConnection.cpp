/*
 * Opens a connection to an X server within a time limit, asks for atoms and extension data in one
 * batch, and hands incoming events to subscribers. A connection is made by open(), and everything
 * it holds is released in the destructor, in a fixed order. On the application's main thread, the
 * Qt event loop drives dispatchPending(), which records the event's server time and then calls the
 * handlers. Atom lookups and the second connection for pictures have mutexes of their own, while
 * the handler list and root event mask have no lock and belong to the dispatching thread.
 */
#include "platform/linux/x11/XConnection.h"

#include "common/Log.h"
#include "platform/linux/x11/X11ClientCache.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
// The XKB protocol header names a member `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ambrellis {

namespace {

// The connect runs on a thread of its own: xcb_connect blocks until the server sends
// its set-up reply, and a server that accepted the socket but never answers would
// hold the caller forever. The thread outlives an abandoned wait and closes what it
// got.
struct PendingConnect {
    // Guards every field below. Whichever of finished and abandoned is set first under it decides
    // who owns the connection: the waiter or the connecting thread.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
};

// Returns null with answered false on a timeout, leaving screenOut untouched. With answered true
// the result may still be a connection in error, because xcb_connect reports failure that way, so
// the caller must check it and disconnect it.
xcb_connection_t* connectWithin(const QString& name, double timeoutSeconds, int* screenOut, bool* answered)
{
    auto pending = std::make_shared<PendingConnect>();
    // The thread gets its own copy of the name and a share of the state, since both may be needed
    // after this function has returned.
    const QByteArray encoded = name.toLocal8Bit();
    std::thread([pending, encoded] {
        int screen = 0;
        xcb_connection_t* c = xcb_connect(encoded.constData(), &screen);
        // Locked only after the blocking connect, so the waiter can time out and set abandoned in
        // the meantime.
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned) {
            xcb_disconnect(c);
            return;
        }
        pending->connection = c;
        pending->screen = screen;
        pending->finished = true;
        pending->done.notify_all();
    }).detach();

    std::unique_lock lock(pending->mutex);
    // A fixed point on the steady clock: spurious wake-ups do not lengthen the wait, and changes
    // to the system time do not affect it.
    const auto deadline =
        std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // The predicate is tested once more at the deadline, so a connection finished just then is
    // still taken. The lock is held again here, so the thread cannot finish between that test and
    // setting abandoned.
    if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) {
        pending->abandoned = true;
        *answered = false;
        return nullptr;
    }
    *answered = true;
    *screenOut = pending->screen;
    return pending->connection;
}

} // namespace

std::shared_ptr<XConnection> XConnection::open(const QString& display, double timeoutSeconds)
{
    const QString name = display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display;
    if (name.trimmed().isEmpty()) {
        Log::app().info(QStringLiteral("no X display named ($DISPLAY is empty); the desktop services run reduced"));
        return nullptr;
    }
    int screen = 0;
    bool answered = false;
    xcb_connection_t* c = connectWithin(name, timeoutSeconds, &screen, &answered);
    if (!answered) {
        Log::app().error(QStringLiteral("X display %1 did not answer within %2 s; the desktop services run reduced")
                             .arg(name)
                             .arg(timeoutSeconds));
        return nullptr;
    }
    // xcb_connect gives back an object even when it fails, and that object must be disconnected
    // too.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        Log::app().info(QStringLiteral("X display %1 cannot be reached; the desktop services run reduced").arg(name));
        return nullptr;
    }
    // From here the object owns c, so the early return below closes it through the destructor.
    std::shared_ptr<XConnection> connection(new XConnection(c, screen, name));
    // The screen number comes from the display name, not from the server: ":0.2" asks for screen
    // 2, and on a server with one screen the constructor's search ends without finding it.
    if (!connection->screen_) {
        Log::app().error(QStringLiteral("X display %1 has no screen %2").arg(name).arg(screen));
        return nullptr;
    }
    return connection;
}

XConnection::XConnection(xcb_connection_t* connection, int screenNumber, QString displayName)
    : connection_(connection), screenNumber_(screenNumber), displayName_(std::move(displayName))
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber_) {
            screen_ = it.data;
            break;
        }
    }
    ewmh_ = std::make_unique<xcb_ewmh_connection_t>();
    // Zero is XCB_ATOM_NONE, so each atom reads as absent until its reply is stored; the
    // destructor relies on this too.
    std::memset(ewmh_.get(), 0, sizeof(xcb_ewmh_connection_t));
    // Only sends the requests. The replies are collected further down, after the other questions
    // have been queued, which is what makes them share a round trip.
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, ewmh_.get());
    // Each extension's data is asked for at its first use, and each first use waited
    // for its own answer: at start, one round trip per extension. Asked here, the
    // questions go out with the atoms' and are answered in the same round trip.
    for (xcb_extension_t* extension : {&xcb_randr_id, &xcb_input_id, &xcb_xkb_id, &xcb_test_id, &xcb_xfixes_id,
                                       &xcb_composite_id, &xcb_res_id, &xcb_shm_id})
        xcb_prefetch_extension_data(connection_, extension);
    // The other atoms the services ask for by name (atom()), interned in the same
    // round trip: each asked at its first use waited for its own answer.
    const std::string compositorSelection = "_NET_WM_CM_S" + std::to_string(screenNumber_);
    // Holds a pointer into compositorSelection, which must live as long as this array. For screen
    // 0 that name is "_NET_WM_CM_S0".
    const char* const named[] = {"_GTK_APPLICATION_ID", "COMPOUND_TEXT", compositorSelection.c_str(),
                                 "_XROOTPMAP_ID",       "_NET_WM_PID",   "WM_CHANGE_STATE"};
    // Filled in the order of the names, so cookie i answers name i when the replies are read.
    std::vector<xcb_intern_atom_cookie_t> namedCookies;
    for (const char* name : named)
        namedCookies.push_back(xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name));
    if (!cookies || !xcb_ewmh_init_atoms_replies(ewmh_.get(), cookies, nullptr)) {
        // Every EWMH atom is then XCB_ATOM_NONE and each read finds nothing.
        Log::app().error(QStringLiteral("EWMH atoms could not be interned on %1").arg(displayName_));
    }
    for (std::size_t i = 0; i < namedCookies.size(); ++i) {
        // One refused is asked again at its use.
        if (auto reply = xreply(xcb_intern_atom_reply(connection_, namedCookies[i], nullptr)))
            atoms_[named[i]] = reply->atom;
    }

    // The notifier needs a running event loop. On another thread none is made, and events are
    // delivered only when dispatchPending() is called.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { dispatchPending(); });
        // While waiting for a reply, xcb may read events off the socket into its own queue. The
        // socket then no longer looks readable and the notifier stays silent, so the queue is
        // emptied before the loop sleeps.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { dispatchPending(); });
    }
}

XConnection::~XConnection()
{
    // Goes first, because the cache was built on this object and the connection must still be open
    // while it is destroyed.
    clientCache_.reset();
    if (images_)
        xcb_disconnect(images_);
    // Deleted before the disconnect below closes the descriptor it watches.
    delete notifier_;
    notifier_ = nullptr;
    if (ewmh_ && ewmh_->_NET_WM_NAME != XCB_ATOM_NONE)
        xcb_ewmh_connection_wipe(ewmh_.get());
    xcb_disconnect(connection_);
}

xcb_atom_t XConnection::atom(const char* name) const
{
    {
        std::lock_guard lock(atomsMutex_);
        if (auto it = atoms_.find(name); it != atoms_.end())
            return it->second;
    }
    // Asked without the lock, so other threads are not held up for a round trip. Two threads may
    // ask for the same name at once; the server gives both the same atom.
    auto reply = xreply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::lock_guard lock(atomsMutex_);
    atoms_[name] = value;
    return value;
}

QString XConnection::atomName(xcb_atom_t atom) const
{
    // An atom keeps its name for the server's life: asked once.
    {
        std::lock_guard lock(atomsMutex_);
        if (auto it = atomNames_.find(atom); it != atomNames_.end())
            return it->second;
    }
    auto reply = xreply(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    // A failure is not remembered, so the next call asks again.
    if (!reply)
        return {};
    QString name = QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    std::lock_guard lock(atomsMutex_);
    atomNames_.emplace(atom, name);
    return name;
}

void XConnection::keepClientsCurrent()
{
    if (!clientCache_)
        clientCache_ = std::make_unique<X11ClientCache>(*this);
}

bool XConnection::hasVersion(Version which, const std::function<bool()>& ask) const
{
    // Three states: negative is not yet known, 0 is no, 1 is yes. Relaxed order is enough because
    // no other data is published along with the value.
    std::atomic<signed char>& known = versions_[std::size_t(which)];
    if (const signed char k = known.load(std::memory_order_relaxed); k >= 0)
        return k != 0;
    const bool has = ask();
    // A broken connection answers nothing: asked again on the next one.
    if (!hasError())
        known.store(has ? 1 : 0, std::memory_order_relaxed);
    return has;
}

// An extension's events are numbered from this base: with a base of 90, its event 1 arrives as 91.
// The data belongs to xcb and must not be freed.
std::optional<std::uint8_t> XConnection::extensionEventBase(xcb_extension_t* extension) const
{
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
    if (!data || !data->present)
        return std::nullopt;
    return data->first_event;
}

// Opened at the first call. Null tells the caller to read on the main connection. The lock is held
// while connecting, at most about a second, so threads arriving together share one attempt.
xcb_connection_t* XConnection::imageConnection() const
{
    std::lock_guard lock(imagesMutex_);
    if (images_ && xcb_connection_has_error(images_)) {
        // Kept open until we end (a reader may still hold it); the first one reads.
        if (!imagesFailed_)
            Log::app().error(
                QStringLiteral("the second connection to X display %1 broke; pictures are read on the first")
                    .arg(displayName_));
        imagesFailed_ = true;
        return nullptr;
    }
    // After a failed attempt images_ is null and stays so: the connect is not tried again.
    if (images_ || imagesFailed_)
        return images_;
    int screen = 0;
    bool answered = false;
    xcb_connection_t* c = connectWithin(displayName_, 1.0, &screen, &answered);
    if (!answered || !c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        imagesFailed_ = true;
        Log::app().error(QStringLiteral("a second connection to X display %1 failed; pictures are read on the first")
                             .arg(displayName_));
        return nullptr;
    }
    images_ = c;
    return images_;
}

void XConnection::selectRootEvents(std::uint32_t mask)
{
    // Setting the event mask replaces this client's earlier one, so bits are gathered and sent
    // together. With 0x1 selected, asking for 0x4 sends 0x5, and asking for 0x1 again sends
    // nothing.
    if ((rootMask_ | mask) == rootMask_)
        return;
    rootMask_ |= mask;
    const std::uint32_t values[] = {rootMask_};
    xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, values);
    xcb_flush(connection_);
}

XConnection::Token XConnection::subscribe(EventHandler handler)
{
    const Token token = nextToken_++;
    // Held by shared pointer so that dispatchPending() can keep a handler alive during its call,
    // even if the handler unsubscribes itself.
    handlers_.emplace(token, std::make_shared<EventHandler>(std::move(handler)));
    return token;
}

void XConnection::unsubscribe(Token token) { handlers_.erase(token); }

void XConnection::noteTimestamp(const xcb_generic_event_t& event)
{
    // The top bit marks an event sent by another client with SendEvent; it is cleared so that such
    // events match their type as well.
    switch (event.response_type & ~0x80) {
    case XCB_PROPERTY_NOTIFY: lastTimestamp_ = reinterpret_cast<const xcb_property_notify_event_t&>(event).time; break;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    // Key, button and motion events have their time at the same offset, so one cast serves all
    // five.
    case XCB_MOTION_NOTIFY: lastTimestamp_ = reinterpret_cast<const xcb_key_press_event_t&>(event).time; break;
    default: break;
    }
}

void XConnection::dispatchPending()
{
    if (dispatching_)
        return; // a subscriber's own wait for a reply brought us back here
    dispatching_ = true;
    // Runs until the queue is empty, so events that a nested call left alone are picked up here.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
        XReply<xcb_generic_event_t> event = xreply(raw);
        if (event->response_type == 0)
            continue; // an error of a request whose reply nobody waits for
        noteTimestamp(*event);
        // A copy of the list, so subscribers may change it; each handler is kept
        // alive while it runs and skipped once removed.
        std::vector<std::pair<Token, std::weak_ptr<EventHandler>>> handlers;
        handlers.reserve(handlers_.size());
        for (const auto& [token, handler] : handlers_)
            handlers.emplace_back(token, handler);
        for (const auto& [token, weak] : handlers) {
            // If the first handler removes the second, the second is skipped for this same event.
            // A handler added during the round is not in the copy and gets its first call with the
            // next event.
            if (!handlers_.count(token))
                continue;
            if (auto handler = weak.lock())
                (*handler)(*event);
        }
    }
    dispatching_ = false;
    // A broken socket keeps reporting itself readable, which would wake the loop without end.
    // Disabling the notifier stops that and also keeps the error to one log line.
    if (notifier_ && notifier_->isEnabled() && xcb_connection_has_error(connection_)) {
        Log::app().error(QStringLiteral("the connection to X display %1 broke").arg(displayName_));
        notifier_->setEnabled(false);
    }
}

// Sends a request in the form window managers expect: the message goes to the root window, while
// its window field names the window concerned. The two substructure masks bring it to the client
// managing the root's children.
void XConnection::sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                                  std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) const
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = d3;
    event.data.data32[4] = d4;
    xcb_send_event(connection_, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    // No reply is awaited that would push the request out, so it is flushed here.
    xcb_flush(connection_);
}

} // namespace ambrellis
