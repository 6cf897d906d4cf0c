/*
 * Keeps the root's state, the monitors and the listed windows as read from the X server, and reads
 * again what an event has marked as changed. Each kept item has a generation, raised by handle(),
 * and a mark of the generation it was last read at; when the two agree, the kept copy is served. A
 * read notes the generation under the mutex, waits for the server without it, then locks again to
 * store. An event arriving in between thus leaves the item stale. root() decides which windows are
 * kept, and read() fills them in.
 */
#include "platform/linux/x11/X11ClientCache.h"

#include "common/Log.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

#include <xcb/randr.h>

namespace ambrellis {

namespace {

constexpr std::uint32_t kClientEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
// Frames nest only a few levels below the root; deeper means a loop or a bug.
constexpr int kMaximumFrameDepth = 8;

QString nameOrUnnamed(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("the window manager") : QLatin1Char('"') + name + QLatin1Char('"');
}

} // namespace

// The atom sets are filled before the subscription is made, because handle() looks every property
// event up in them.
X11ClientCache::X11ClientCache(XConnection& x) : x_(x), randrBase_(x.extensionEventBase(&xcb_randr_id))
{
    xcb_ewmh_connection_t* e = x_.ewmh();
    rootAtoms_ = {e->_NET_CLIENT_LIST_STACKING, e->_NET_CLIENT_LIST,         e->_NET_CURRENT_DESKTOP,
                  e->_NET_ACTIVE_WINDOW,        e->_NET_SUPPORTING_WM_CHECK, e->_NET_DESKTOP_GEOMETRY,
                  e->_NET_DESKTOP_VIEWPORT,     e->_NET_NUMBER_OF_DESKTOPS};
    // A property change on a window counts only if its atom is here. A property newly used when
    // windows are read must be added, or its changes would go unnoticed and the old value be
    // served.
    windowAtoms_ = {e->_NET_WM_PID,
                    e->_NET_WM_NAME,
                    XCB_ATOM_WM_NAME,
                    XCB_ATOM_WM_ICON_NAME,
                    e->_NET_FRAME_EXTENTS,
                    e->_NET_WM_WINDOW_TYPE,
                    e->_NET_WM_STATE,
                    e->_NET_WM_DESKTOP,
                    e->_NET_WM_ALLOWED_ACTIONS,
                    XCB_ATOM_WM_CLASS,
                    x_.atom("_GTK_APPLICATION_ID"),
                    e->_NET_WM_STRUT_PARTIAL,
                    e->_NET_WM_STRUT};
    if (randrBase_)
        xcb_randr_select_input(x_.xcb(), x_.root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                   | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // Substructure: the frames' moves; structure: the root's own size.
    x_.selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                        | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    subscription_ = x_.subscribe([this](const xcb_generic_event_t& event) { handle(event); });
    // A QTimer needs the event loop of its thread, so one is made only on the application's main
    // thread. Elsewhere refresh_ stays null, and stale items are read when somebody asks for them.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        refresh_ = std::make_unique<QTimer>();
        refresh_->setSingleShot(true);
        refresh_->setInterval(refreshDelayMilliseconds);
        refresh_->callOnTimeout([this] { refresh(); });
    }
}

// The subscribed function holds a bare pointer to this object, so the subscription must not
// outlive it.
X11ClientCache::~X11ClientCache() { x_.unsubscribe(subscription_); }

X11ClientCache::ServerReads X11ClientCache::serverReads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

// Marks a kept window as stale, whether the event names the window itself or its frame: if 0x40 is
// the frame of 0x52, an event for 0x40 raises the generation of 0x52. False means that neither is
// known. The caller holds the mutex.
bool X11ClientCache::touch(xcb_window_t window)
{
    if (auto it = clients_.find(window); it != clients_.end()) {
        ++it->second.generation;
        return true;
    }
    if (auto f = clientOfFrame_.find(window); f != clientOfFrame_.end()) {
        if (auto c = clients_.find(f->second); c != clients_.end()) {
            ++c->second.generation;
            return true;
        }
    }
    return false;
}

// The result is thrown away; the point is to have the copies current before they are asked for.
void X11ClientCache::refresh()
{
    // What a press reads first: the root's state, the monitors, the listed windows.
    read(desktopState().stacking);
}

void X11ClientCache::handle(const xcb_generic_event_t& event)
{
    // The top bit marks an event that a client sent with SendEvent. Without it, 150 becomes 22,
    // the plain ConfigureNotify, so window managers' synthetic notices are handled like the
    // server's own.
    const std::uint8_t type = event.response_type & ~0x80;
    std::lock_guard lock(mutex_);
    // Compared again when the method is left, by whichever path, to tell whether this event
    // changed anything worth reading back.
    const quint64 rootBefore = rootGeneration_, monitorsBefore = monitorsGeneration_;
    bool clientsMoved = false;
    // Restarted by each notice: the read back waits for the window manager to finish.
    const auto refreshLater = qScopeGuard([&] {
        if (refresh_ && (clientsMoved || rootGeneration_ != rootBefore || monitorsGeneration_ != monitorsBefore))
            refresh_->start();
    });
    // Extension events are numbered from a base known only at run time, so they cannot be cases of
    // the switch below.
    if (randrBase_ && (type == *randrBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == *randrBase_ + XCB_RANDR_NOTIFY)) {
        ++monitorsGeneration_;
        return;
    }
    switch (type) {
    case XCB_PROPERTY_NOTIFY: {
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // Root and client properties are looked up in separate sets; a root property outside its
        // set changes nothing.
        if (p.window == x_.root()) {
            if (rootAtoms_.count(p.atom))
                ++rootGeneration_;
        } else if (windowAtoms_.count(p.atom)) {
            clientsMoved = touch(p.window);
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto& c = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (c.window == x_.root()) {
            ++monitorsGeneration_; // without RandR the root is the one monitor
            ++rootGeneration_;     // the screen's size, against the desktop's
        } else
            clientsMoved = touch(c.window);
        break;
    }
    case XCB_MAP_NOTIFY: clientsMoved = touch(reinterpret_cast<const xcb_map_notify_event_t&>(event).window); break;
    case XCB_UNMAP_NOTIFY: clientsMoved = touch(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window); break;
    case XCB_REPARENT_NOTIFY: {
        // A new frame: found again at the next read.
        const auto& r = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        if (auto it = clients_.find(r.window); it != clients_.end()) {
            // Both directions of the frame link are dropped together. With the frame at 0, read()
            // looks for the new one even if nothing else has changed.
            clientOfFrame_.erase(it->second.frame);
            it->second.frame = 0;
            ++it->second.generation;
            clientsMoved = true;
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const xcb_window_t w = reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
        // The window manager's check window goes with the window manager; the root's
        // properties it set stay behind.
        if (w != 0 && w == root_.state.windowManagerCheck) {
            // The next root() must ask the server again, since another window manager may have
            // taken over.
            ++rootGeneration_;
            // Told now, and known gone: a successor may well reuse its window's id.
            Log::registry().error(QStringLiteral("No window manager is running: %1 ended (its check window 0x%2 "
                                                 "is gone); windows are listed and raised only through one")
                                      .arg(nameOrUnnamed(root_.state.windowManagerName))
                                      .arg(w, 0, 16));
            // With 0 here, a second notice for the same window is not reported again, and
            // followWindowManager() finds 0 before and 0 now and stays silent. A successor with
            // the same window id still differs from 0 and is announced.
            root_.state.windowManagerCheck = 0;
            root_.publishesClientList = false;
        }
        if (auto it = clients_.find(w); it != clients_.end()) {
            // The link is removed first because the frame's id is stored in the entry that is
            // about to go.
            clientOfFrame_.erase(it->second.frame);
            clients_.erase(it);
        } else if (auto f = clientOfFrame_.find(w); f != clientOfFrame_.end()) {
            // The frame is gone but its client is still kept: it loses its frame and is marked
            // stale, so the next read searches for a new one.
            if (auto c = clients_.find(f->second); c != clients_.end()) {
                c->second.frame = 0;
                ++c->second.generation;
                clientsMoved = true;
            }
            clientOfFrame_.erase(f);
        }
        break;
    }
    default: break;
    }
}

X11ClientCache::Root X11ClientCache::root()
{
    quint64 generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (rootReadAt_ == rootGeneration_)
            return root_;
        // Noted before the server is asked. If it is 7 here and an event raises it to 8 during the
        // read, the result is stored as read at 7, and the next call reads again.
        generation = rootGeneration_;
    }
    Root fresh;
    fresh.state = X11Clients::desktopStateFromServer(x_, &fresh.publishesClientList);
    std::lock_guard lock(mutex_);
    ++reads_.root;
    // A slower read that started earlier does not replace a newer one.
    if (generation >= rootReadAt_) {
        // A mark of 0 means that no read has been stored yet. This and the two values below must
        // be taken before root_ and the mark are overwritten.
        const bool first = rootReadAt_ == 0;
        const xcb_window_t before = root_.state.windowManagerCheck;
        const QString beforeName = root_.state.windowManagerName;
        root_ = fresh;
        rootReadAt_ = generation;
        followClientList(fresh.state.stacking);
        followWindowManager(first, before, beforeName);
    }
    return fresh;
}

// Reports a change of window manager and watches the new one's check window. Called with the mutex
// held and root_ already replaced, which is why the earlier window and name are passed in.
void X11ClientCache::followWindowManager(bool first, xcb_window_t before, const QString& beforeName)
{
    const xcb_window_t now = root_.state.windowManagerCheck;
    // The first read goes on even without a difference, so that a missing window manager is
    // reported at the start.
    if (!first && now == before)
        return;
    if (now != 0) {
        // Its end is told by the check window's DestroyNotify (the root's substructure
        // tells it too when it is a child of the root).
        const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(x_.xcb(), now, XCB_CW_EVENT_MASK, mask);
        xcb_flush(x_.xcb());
        // A window manager found by the first read is watched but not announced; one that appears
        // later is.
        if (!first)
            Log::registry().info(QStringLiteral("window manager %1 is running (check window 0x%2)")
                                     .arg(nameOrUnnamed(root_.state.windowManagerName))
                                     .arg(now, 0, 16));
    } else if (first) {
        Log::registry().error(QStringLiteral("No window manager is running: windows are listed and raised only "
                                             "through one"));
    } else {
        // Its check window's end was missed (it was not a child of the root).
        Log::registry().error(QStringLiteral("No window manager is running: %1 ended (its check window 0x%2 is "
                                             "gone); windows are listed and raised only through one")
                                  .arg(nameOrUnnamed(beforeName))
                                  .arg(before, 0, 16));
    }
}

// Makes the kept windows match the list: entries no longer listed are dropped with their frame
// links, new ones are added unread. The caller holds the mutex; the requests sent here wait for no
// reply.
void X11ClientCache::followClientList(const std::vector<xcb_window_t>& stacking)
{
    const std::unordered_set<xcb_window_t> listed(stacking.begin(), stacking.end());
    bool unwatched = false;
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        // Withdrawn but not destroyed: it stops telling us of its changes.
        if (it->second.watched) {
            const std::uint32_t none[] = {0};
            xcb_change_window_attributes(x_.xcb(), it->first, XCB_CW_EVENT_MASK, none);
            unwatched = true;
        }
        clientOfFrame_.erase(it->second.frame);
        it = clients_.erase(it);
    }
    // An existing entry is left as it is, with what was read for it, so a restacking alone causes
    // no window to be read again.
    for (xcb_window_t w : stacking)
        clients_.try_emplace(w);
    if (unwatched)
        xcb_flush(x_.xcb());
}

// Finds the ancestor directly below the root for each window, in the order of ids. If 0x52 lies in
// 0x41, which lies in 0x40 below the root, the rounds see the parents 0x41, 0x40 and then the
// root, and the answer is 0x40. A window directly below the root is its own frame. 0 stands for
// one that is gone or nested too deeply.
std::vector<xcb_window_t> X11ClientCache::framesOf(const std::vector<xcb_window_t>& ids) const
{
    std::vector<xcb_window_t> current = ids;
    std::vector<xcb_window_t> frames(ids.size(), 0);
    std::vector<std::size_t> pending(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        pending[i] = i;
    for (int depth = 0; depth < kMaximumFrameDepth && !pending.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(pending.size());
        // A whole level is asked before the first reply is awaited, so the waiting grows with the
        // depth of nesting and not with the number of windows.
        for (std::size_t i : pending)
            cookies.push_back(xcb_query_tree(x_.xcb(), current[i]));
        std::vector<std::size_t> next;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            const std::size_t i = pending[k];
            auto tree = xreply(xcb_query_tree_reply(x_.xcb(), cookies[k], nullptr));
            if (!tree)
                continue; // gone
            // A parent of none belongs to a root window, where the climb has to end as well.
            if (tree->parent == x_.root() || tree->parent == XCB_WINDOW_NONE) {
                frames[i] = current[i];
            } else {
                current[i] = tree->parent;
                next.push_back(i);
            }
        }
        pending = std::move(next);
    }
    return frames;
}

// Returns the windows in the order of ids, reading from the server those that cannot be served
// from the cache. Windows the server gave nothing for are left out, so the result can be shorter
// than ids and must be matched by id, not by position.
std::vector<X11ClientWindow> X11ClientCache::read(const std::vector<xcb_window_t>& ids)
{
    struct Ask {
        xcb_window_t id;
        quint64 generation; // 0: not kept
        bool watch;
        bool findFrame;
    };
    std::vector<Ask> asks;
    {
        std::lock_guard lock(mutex_);
        for (xcb_window_t id : ids) {
            auto it = clients_.find(id);
            // Not in the client list as last read: it is read for this call, but neither watched
            // nor stored.
            if (it == clients_.end()) {
                asks.push_back({id, 0, false, false});
                continue;
            }
            const Client& c = it->second;
            // An unchanged generation proves nothing while the window is unwatched or its frame
            // unknown, because changes or moves would not have been noticed. Either is reason
            // enough to read again.
            if (c.readAt != c.generation || c.frame == 0 || !c.watched)
                asks.push_back({id, c.generation, !c.watched, c.frame == 0});
        }
    }
    std::unordered_map<xcb_window_t, X11ClientWindow> fresh;
    if (!asks.empty()) {
        // Watched before they are read: a change the read misses is told by an event.
        std::vector<xcb_window_t> toFrame;
        for (const Ask& a : asks) {
            if (a.watch) {
                const std::uint32_t mask[] = {kClientEvents};
                // The server handles a connection's requests in order, so the event mask is in
                // force before the reads sent after it are answered.
                xcb_change_window_attributes(x_.xcb(), a.id, XCB_CW_EVENT_MASK, mask);
            }
            if (a.findFrame)
                toFrame.push_back(a.id);
        }
        // The frames are known before the read, so a frame's move after it is noticed.
        if (!toFrame.empty()) {
            const std::vector<xcb_window_t> frames = framesOf(toFrame);
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < toFrame.size(); ++i) {
                // Looked up again because the mutex was released while the frames were searched,
                // and an event may have removed the entry.
                auto it = clients_.find(toFrame[i]);
                if (it == clients_.end() || frames[i] == 0)
                    continue;
                // The old link goes before the new one is set; otherwise events for the former
                // frame would still mark this window.
                clientOfFrame_.erase(it->second.frame);
                it->second.frame = frames[i];
                clientOfFrame_[frames[i]] = toFrame[i];
            }
        }
        std::vector<xcb_window_t> askIds;
        askIds.reserve(asks.size());
        for (const Ask& a : asks)
            askIds.push_back(a.id);
        for (X11ClientWindow& w : X11Clients::readFromServer(x_, askIds))
            fresh.emplace(w.id, std::move(w));
    }

    std::lock_guard lock(mutex_);
    reads_.windows += asks.size();
    for (const Ask& a : asks) {
        if (a.generation == 0)
            continue;
        auto it = clients_.find(a.id);
        if (it == clients_.end())
            continue; // forgotten meanwhile
        Client& c = it->second;
        if (a.watch)
            c.watched = true;
        // Of two overlapping reads the newer generation wins: one begun at 5 does not overwrite a
        // result stored at 6.
        if (a.generation >= c.readAt) {
            auto f = fresh.find(a.id);
            // A window the server returned nothing for is stored as empty, replacing an older copy
            // that would otherwise still be served.
            c.window = f == fresh.end() ? std::nullopt : std::optional<X11ClientWindow>(f->second);
            c.readAt = a.generation;
        }
    }
    std::vector<X11ClientWindow> out;
    out.reserve(ids.size());
    for (xcb_window_t id : ids) {
        // What was just read comes first: it may belong to a window that is not kept, or may not
        // have been stored.
        if (auto f = fresh.find(id); f != fresh.end()) {
            out.push_back(f->second);
        } else if (auto it = clients_.find(id); it != clients_.end() && it->second.window) {
            out.push_back(*it->second.window);
        }
    }
    return out;
}

// Filters ids by owning process and keeps their order. Current windows are compared inside the
// cache, without a copy, and the others are read together first.
std::vector<xcb_window_t> X11ClientCache::ownedBy(const std::vector<xcb_window_t>& ids, ProcessID owner)
{
    // Each application of a presentation asks this of the whole list: copying every
    // window for each would cost the square of the window count.
    std::vector<xcb_window_t> stale;
    {
        std::lock_guard lock(mutex_);
        for (xcb_window_t id : ids) {
            const auto it = clients_.find(id);
            // The same test as in read(). The two must stay in step, or a window that read()
            // considers stale would be judged here by its old copy.
            if (it == clients_.end() || it->second.readAt != it->second.generation || it->second.frame == 0
                || !it->second.watched)
                stale.push_back(id);
        }
    }
    std::unordered_map<xcb_window_t, ProcessID> readNow;
    if (!stale.empty()) {
        for (const X11ClientWindow& w : read(stale))
            readNow.emplace(w.id, w.owner());
    }
    std::vector<xcb_window_t> out;
    std::lock_guard lock(mutex_);
    for (xcb_window_t id : ids) {
        // The owner just read takes precedence over the cache. A window found in neither place is
        // left out.
        if (const auto f = readNow.find(id); f != readNow.end()) {
            if (f->second == owner)
                out.push_back(id);
        } else if (const auto it = clients_.find(id); it != clients_.end() && it->second.window) {
            if (it->second.window->owner() == owner)
                out.push_back(id);
        }
    }
    return out;
}

// Follows the same steps as root(): the generation is noted first, the server is asked without the
// mutex, and an older result is returned to its caller but not stored over a newer one.
std::vector<X11Monitor> X11ClientCache::monitors()
{
    quint64 generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (monitorsReadAt_ == monitorsGeneration_)
            return monitors_;
        generation = monitorsGeneration_;
    }
    std::vector<X11Monitor> fresh = X11Clients::monitorsFromServer(x_);
    std::lock_guard lock(mutex_);
    ++reads_.monitors;
    if (generation >= monitorsReadAt_) {
        monitors_ = fresh;
        monitorsReadAt_ = generation;
    }
    return fresh;
}

X11DesktopState X11ClientCache::desktopState()
{
    X11DesktopState state = root().state;
    // Set on the copy and not in root_: the origin depends on the monitors, which go stale
    // separately, so a change of monitor need not force the root's properties to be read again.
    state.origin = X11Clients::mainMonitor(monitors()).bounds.origin;
    return state;
}

bool X11ClientCache::publishesClientList() { return root().publishesClientList; }

} // namespace ambrellis
