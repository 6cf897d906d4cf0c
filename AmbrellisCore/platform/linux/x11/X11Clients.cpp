/*
 * Reads the desktop, its client windows, monitors and window icons from the X server and turns
 * them into plain values. Desktop state, window reads, ownership and the monitor list go to the
 * connection's client cache when it has one, and otherwise to the server; the functions ending in
 * FromServer skip that choice and ask the server directly. Server reads send a batch of requests,
 * keep the cookies and then take the replies, so a batch costs about one round trip instead of one
 * per value. Properties are written by other clients, so types, formats, lengths and ranges are
 * checked before use, and a value that fails reads as absent or is left out. The viewport helpers
 * and the monitor choice work only on values already read and send nothing.
 */
#include "platform/linux/x11/X11Clients.h"

#include "common/Log.h"
#include "platform/linux/x11/CompoundText.h"
#include "platform/linux/x11/X11ClientCache.h"

#include <QStringDecoder>

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_set>

namespace ambrellis {

namespace X11Clients {

namespace {

QString hex(xcb_window_t id) { return QStringLiteral("0x%1").arg(id, 0, 16); }

// Only sends the request; nothing waits here. The first 0 leaves the property in place on the
// server, and the length counts 32-bit units, so 1 asks for at most 4 bytes. Each cookie must
// later be taken or discarded, or its reply stays queued in the connection.
xcb_get_property_cookie_t property(const XConnection& x, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                                   std::uint32_t longs)
{
    return xcb_get_property(x.xcb(), 0, w, name, type, 0, longs);
}

using PropertyReply = XReply<xcb_get_property_reply_t>;

// A value another client stored that cannot be right reads as absent, and is told
// once: a client rewriting it in a loop does not fill the log, and what is
// remembered stays small whatever it writes.
void reportOutOfRange(const QString& message)
{
    static std::mutex mutex;
    static std::set<QString> told;
    {
        // The lock covers only the set and is released before the logging. Once 256 different
        // messages are remembered, the size test comes first and every further message is dropped,
        // new or not.
        std::lock_guard lock(mutex);
        if (told.size() >= 256 || !told.insert(message).second)
            return;
    }
    Log::registry().info(message);
}

// Waits for the reply of one request and owns it. The null error argument makes xcb drop an error,
// so a window that is gone shows up as a null reply, which the parsers below accept.
PropertyReply take(const XConnection& x, xcb_get_property_cookie_t cookie)
{
    return xreply(xcb_get_property_reply(x.xcb(), cookie, nullptr));
}

// The 32-bit items of a reply of the given format; empty when the type or format
// does not match.
std::vector<std::uint32_t> cardinals(const PropertyReply& r, xcb_atom_t type)
{
    // When a property has another type than the one asked for, the server still answers, with the
    // real type and no value. Comparing the type here keeps such a reply from passing as an empty
    // list of the right type.
    if (!r || r->format != 32 || (type != XCB_ATOM_ANY && r->type != type))
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes and a format 32 item takes four on the wire, so a 12-byte value gives
    // 3 items. The items are copied, so the result outlives the reply.
    const int count = xcb_get_property_value_length(r.get()) / 4;
    return std::vector<std::uint32_t>(data, data + std::max(count, 0));
}

// More client windows than any desktop holds; a longer list is cut to its top.
constexpr std::size_t kMostListedWindows = 4096;

// The windows a client list names, each once and in its order, without None or the
// root: another client may store anything there, and every window listed costs a
// read of its own.
std::vector<xcb_window_t> listedWindows(const std::vector<std::uint32_t>& list, xcb_window_t root)
{
    std::vector<xcb_window_t> out;
    out.reserve(list.size());
    std::unordered_set<xcb_window_t> seen;
    seen.reserve(list.size());
    for (xcb_window_t w : list) {
        // The insertion answers false for a window already seen, so the first place of a duplicate
        // is the one that counts. The tests run left to right, so None and the root never enter
        // the set.
        if (w != XCB_WINDOW_NONE && w != root && seen.insert(w).second)
            out.push_back(w);
    }
    if (out.size() < list.size())
        reportOutOfRange(QStringLiteral("the client list names %1 windows, %2 of them twice, None or the root; "
                                        "those are left out")
                             .arg(list.size())
                             .arg(list.size() - out.size()));
    if (out.size() > kMostListedWindows) {
        reportOutOfRange(QStringLiteral("the client list names %1 windows; the top %2 are read")
                             .arg(out.size())
                             .arg(kMostListedWindows));
        // A stacking list runs from bottom to top, so the windows to keep are at the end: of 5000
        // distinct windows the first 904 go. The cut comes after duplicates are removed, so
        // repeated entries cannot push real windows out.
        out.erase(out.begin(), out.end() - std::ptrdiff_t(kMostListedWindows));
    }
    return out;
}

// Atoms the server assigns at run time, against which text() compares a property's type. A member
// left at None matches nothing, because text() has by then turned away replies without a type.
struct TextTypes {
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t compoundText = XCB_ATOM_NONE;
};

// Decodes a name property by the type its owner gave it. Answers nullopt for a missing reply, an
// absent property or one not made of bytes, which lets the caller try the next property.
std::optional<QString> text(const PropertyReply& r, const TextTypes& types, xcb_window_t window)
{
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8)
        return std::nullopt;
    const int length = xcb_get_property_value_length(r.get());
    QByteArray bytes(static_cast<const char*>(xcb_get_property_value(r.get())), std::max(length, 0));
    // The request had a length limit; what lies beyond it is not fetched. The total logged is the
    // part read plus the part left on the server.
    if (r->bytes_after > 0) {
        Log::registry().debug(QStringLiteral("name of window %1 is %2 bytes long; read the first %3")
                                  .arg(hex(window))
                                  .arg(qulonglong(length) + r->bytes_after)
                                  .arg(length));
    }
    // Any type that is neither UTF-8 nor compound text is read as Latin-1, where every byte is a
    // character and decoding cannot fail. Only STRING is expected there, so other types are
    // logged.
    const TextEncoding encoding = r->type == types.utf8           ? TextEncoding::utf8
                                  : r->type == types.compoundText ? TextEncoding::compoundText
                                                                  : TextEncoding::latin1;
    if (encoding == TextEncoding::latin1 && r->type != XCB_ATOM_STRING)
        Log::registry().debug(
            QStringLiteral("name of window %1 has type %2; read as Latin-1").arg(hex(window)).arg(r->type));
    return decodeName(bytes, encoding, window);
}

// WM_CLASS holds the instance and then the class, each ended by a zero byte. "xterm\0XTerm\0"
// splits into "xterm", "XTerm" and an empty rest that is ignored; a value without a separator
// gives an instance and an empty class.
std::pair<QString, QString> wmClass(const PropertyReply& r)
{
    if (!r || r->format != 8)
        return {};
    const int length = xcb_get_property_value_length(r.get());
    const QByteArray bytes(static_cast<const char*>(xcb_get_property_value(r.get())), std::max(length, 0));
    const QList<QByteArray> parts = bytes.split('\0');
    return {parts.size() > 0 ? QString::fromLatin1(parts[0]) : QString(),
            parts.size() > 1 ? QString::fromLatin1(parts[1]) : QString()};
}

// The processes of clients that name none (_NET_WM_PID), from the X-Resource
// extension's client ids: the server knows the process of each local client.
// Absent for remote clients and without the extension.
std::vector<std::optional<ProcessID>> clientProcesses(const XConnection& x, const std::vector<xcb_window_t>& ids)
{
    // The result has one entry per id in the same order, absent until a process is found. Callers
    // pair it with their own list by index, so a window without an answer must keep its place.
    std::vector<std::optional<ProcessID>> out(ids.size());
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(x.xcb(), &xcb_res_id);
    if (!res || !res->present || ids.empty())
        return out;
    std::vector<xcb_res_query_client_ids_cookie_t> cookies;
    cookies.reserve(ids.size());
    for (xcb_window_t w : ids) {
        // The server accepts any resource id of a client to name that client, so the window itself
        // serves as the specification.
        const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        cookies.push_back(xcb_res_query_client_ids(x.xcb(), 1, &spec));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto reply = xreply(xcb_res_query_client_ids_reply(x.xcb(), cookies[i], nullptr));
        if (!reply)
            continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
            // The value's length is in bytes, so anything under 4 holds no process id and must not
            // be dereferenced.
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) || it.data->length < 4)
                continue;
            const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
            // Zero names no process, and a value above the signed 32-bit maximum cannot be one;
            // both leave the entry absent.
            if (pid > 0 && pid <= 0x7FFFFFFF)
                out[i] = ProcessID(pid);
        }
    }
    return out;
}

// The requests pending for one window. readFromServer() fills this by position, and the property
// cookies all share one type, so a member moved here without moving its request there would still
// compile and put one property's value into another's field.
struct Cookies {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t pid, netName, wmName, iconName, extents, type, state, desktop, actions, wmClass, gtkID,
        strutPartial, strut;
};

} // namespace

// Turns the bytes of a name into text and never fails: what cannot be decoded is replaced and
// logged. The window id serves only the log.
QString decodeName(const QByteArray& bytes, TextEncoding encoding, xcb_window_t window)
{
    if (encoding == TextEncoding::latin1)
        return QString::fromLatin1(bytes);
    if (encoding == TextEncoding::compoundText) {
        bool malformed = false;
        QString out = decodeCompoundText(bytes, &malformed);
        if (malformed)
            Log::registry().debug(
                QStringLiteral("name of window %1 is compound text this program cannot fully read; parts replaced")
                    .arg(hex(window)));
        return out;
    }
    QByteArray data = bytes;
    // A read cut at the length limit may end inside a sequence; drop that tail.
    qsizetype lead = data.size() - 1;
    // Steps back over continuation bytes (10xxxxxx) to the byte that starts the last sequence. A
    // sequence has at most four bytes, so four steps suffice, and an empty name leaves the
    // position at -1.
    for (int back = 0; lead >= 0 && back < 4 && (uchar(data[lead]) & 0xC0) == 0x80; ++back)
        --lead;
    if (lead >= 0 && uchar(data[lead]) >= 0xC0) {
        const uchar c = uchar(data[lead]);
        // The lead byte tells how long its sequence is. For 61 E2 82 the lead is E2 at index 1,
        // which needs 3 bytes where 2 remain, so the text is cut to 61; with AC following, the
        // sequence is whole and stays.
        const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (data.size() - lead < need)
            data.truncate(lead);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString out = decoder.decode(data);
    if (decoder.hasError())
        Log::registry().debug(
            QStringLiteral("name of window %1 is not UTF-8; undecodable bytes replaced").arg(hex(window)));
    return out;
}

// Asks the server through RandR and adds no substitute: the list is empty when the extension is
// missing or the request fails. It needs only a raw connection and a root window.
std::vector<X11Monitor> monitors(xcb_connection_t* c, xcb_window_t root)
{
    std::vector<X11Monitor> out;
    // A request of an extension the server lacks makes xcb close the connection.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present)
        return out;
    // The final 1 asks for active monitors only. The request is sent and awaited at once, so this
    // costs a full round trip.
    auto reply = xreply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
            out.push_back(
                {it.data->name, it.data->primary != 0, Rect(it.data->x, it.data->y, it.data->width, it.data->height)});
        }
    }
    return out;
}

std::vector<X11Monitor> monitors(const XConnection& x)
{
    if (X11ClientCache* cache = x.clientCache())
        return cache->monitors();
    return monitorsFromServer(x);
}

std::vector<X11Monitor> monitorsFromServer(const XConnection& x)
{
    // Without monitors from RandR the whole screen stands in as one primary monitor with no name,
    // so this list is never empty.
    std::vector<X11Monitor> out = monitors(x.xcb(), x.root());
    if (out.empty())
        out.push_back({XCB_ATOM_NONE, true, Rect(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels)});
    return out;
}

// Picks the primary monitor, or the first of them if several are marked. An empty list gives a
// default monitor, and a reference into the list is never handed out.
X11Monitor mainMonitor(const std::vector<X11Monitor>& all)
{
    if (all.empty())
        return {};
    for (const auto& m : all) {
        if (m.primary)
            return m;
    }
    // No primary monitor: the one at the root's origin, else the top-left-most.
    return *std::min_element(all.begin(), all.end(), [](const X11Monitor& a, const X11Monitor& b) {
        // False sorts before true, so a monitor at exactly (0, 0) beats all others whatever their
        // coordinates. Among the rest x decides before y: (0, 1080) is chosen over (1920, 0).
        return std::pair(a.bounds.minX() != 0 || a.bounds.minY() != 0, std::pair(a.bounds.minX(), a.bounds.minY()))
               < std::pair(b.bounds.minX() != 0 || b.bounds.minY() != 0, std::pair(b.bounds.minX(), b.bounds.minY()));
    });
}

Point primaryOrigin(const XConnection& x) { return mainMonitor(monitors(x)).bounds.origin; }

X11DesktopState desktopState(const XConnection& x)
{
    if (X11ClientCache* cache = x.clientCache())
        return cache->desktopState();
    // The server read leaves the origin unset, because it comes from the monitors and not from the
    // root's properties; it is filled in here.
    X11DesktopState state = desktopStateFromServer(x);
    state.origin = primaryOrigin(x);
    return state;
}

// Reads the root window's state in one batch, followed by a second one for the window manager's
// check window, whose id comes from the first. The origin is not set. The optional flag tells
// whether a live window manager publishes a client list.
X11DesktopState desktopStateFromServer(const XConnection& x, bool* publishesClientList)
{
    xcb_ewmh_connection_t* e = x.ewmh();
    const auto stacking = property(x, x.root(), e->_NET_CLIENT_LIST_STACKING, XCB_ATOM_WINDOW, 1u << 16);
    const auto mapping = property(x, x.root(), e->_NET_CLIENT_LIST, XCB_ATOM_WINDOW, 1u << 16);
    const auto current = property(x, x.root(), e->_NET_CURRENT_DESKTOP, XCB_ATOM_CARDINAL, 1);
    const auto count = property(x, x.root(), e->_NET_NUMBER_OF_DESKTOPS, XCB_ATOM_CARDINAL, 1);
    const auto active = property(x, x.root(), e->_NET_ACTIVE_WINDOW, XCB_ATOM_WINDOW, 1);
    const auto check = property(x, x.root(), e->_NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 1);
    const auto geometry = property(x, x.root(), e->_NET_DESKTOP_GEOMETRY, XCB_ATOM_CARDINAL, 2);
    const auto viewports = property(x, x.root(), e->_NET_DESKTOP_VIEWPORT, XCB_ATOM_CARDINAL, 2 * 64);
    const auto rootGeometry = xcb_get_geometry(x.xcb(), x.root());
    X11DesktopState state;
    auto list = cardinals(take(x, stacking), XCB_ATOM_WINDOW);
    // This reply is kept whole, as its type is needed again at the end to tell a list that is
    // empty from one that was never published.
    const PropertyReply mappingReply = take(x, mapping);
    auto fallback = cardinals(mappingReply, XCB_ATOM_WINDOW);
    // The stacking order is preferred; the list in mapping order stands in when the stacking list
    // is absent, malformed or empty.
    state.stacking = listedWindows(list.empty() ? fallback : list, x.root());
    if (auto c = cardinals(take(x, current), XCB_ATOM_CARDINAL); !c.empty()) {
        // Another client may store anything here; the index must name a desktop.
        const auto n = cardinals(take(x, count), XCB_ATOM_CARDINAL);
        // Indexes start at 0, so with 4 desktops 3 is the last valid one and 4 is refused. When no
        // desktop count is published, only the value that means all desktops is refused.
        if (!n.empty() && c.front() >= n.front())
            reportOutOfRange(QStringLiteral("_NET_CURRENT_DESKTOP names desktop %1 of %2; the current desktop reads "
                                            "as absent")
                                 .arg(c.front())
                                 .arg(n.front()));
        else if (c.front() == X11ClientWindow::allDesktops)
            reportOutOfRange(QStringLiteral("_NET_CURRENT_DESKTOP names desktop %1, which is none; the current "
                                            "desktop reads as absent")
                                 .arg(c.front()));
        else
            state.currentDesktop = c.front();
    } else {
        // The count was requested along with the others but is of no use without a current
        // desktop. Discarding it frees the reply, which would otherwise stay queued in the
        // connection.
        xcb_discard_reply(x.xcb(), count.sequence);
    }
    if (auto a = cardinals(take(x, active), XCB_ATOM_WINDOW); !a.empty())
        state.activeWindow = a.front();
    if (auto g = cardinals(take(x, geometry), XCB_ATOM_CARDINAL); g.size() == 2)
        state.desktopSize = Size{double(g[0]), double(g[1])};
    // One pair per desktop; a window manager that keeps one for all publishes one
    // pair. Counted in the vector's width: the desktop index is another client's.
    if (auto v = cardinals(take(x, viewports), XCB_ATOM_CARDINAL); v.size() >= 2) {
        const std::size_t pairs = v.size() / 2;
        // With pairs for several desktops the current one selects its own: for desktop 1 that is
        // v[2] and v[3]. A single pair serves every desktop, and without a known current desktop
        // the first pair is used.
        const std::size_t pair = pairs == 1 || !state.currentDesktop ? 0 : std::size_t(*state.currentDesktop);
        if (pair < pairs)
            state.viewport = Point{double(std::int32_t(v[2 * pair])), double(std::int32_t(v[2 * pair + 1]))};
        else
            reportOutOfRange(QStringLiteral("_NET_DESKTOP_VIEWPORT holds %1 pairs, none for desktop %2; the "
                                            "viewport reads as absent")
                                 .arg(pairs)
                                 .arg(pair));
    }
    if (auto r = xreply(xcb_get_geometry_reply(x.xcb(), rootGeometry, nullptr)))
        state.screenSize = Size{double(r->width), double(r->height)};
    // This must come after the batch, since it asks about a window the batch named. The root
    // property can outlive the window manager that set it, so the window is verified before it is
    // believed.
    if (auto c = cardinals(take(x, check), XCB_ATOM_WINDOW); !c.empty())
        state.windowManagerCheck = liveCheckWindow(x, c.front(), &state.windowManagerName);
    // Judged by the property's type, not its content: a running window manager with no clients
    // publishes an empty list of type WINDOW and still counts, while an absent property has no
    // type.
    if (publishesClientList)
        *publishesClientList = state.windowManagerCheck != 0 && mappingReply && mappingReply->type == XCB_ATOM_WINDOW;
    return state;
}

// Answers the candidate only if it exists and its own _NET_SUPPORTING_WM_CHECK points back at
// itself, otherwise 0. The second test also turns away an unrelated window that got the same id
// after the window manager ended. The name is written only on success.
xcb_window_t liveCheckWindow(const XConnection& x, xcb_window_t candidate, QString* name)
{
    if (candidate == 0)
        return 0;
    xcb_ewmh_connection_t* e = x.ewmh();
    const auto self = property(x, candidate, e->_NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 1);
    const auto called = property(x, candidate, e->_NET_WM_NAME, e->UTF8_STRING, 64);
    // A window that is gone answers BadWindow: no reply.
    const auto pointsAt = cardinals(take(x, self), XCB_ATOM_WINDOW);
    // Taken before the early return so that the reply is not left waiting when the candidate turns
    // out to be dead.
    const PropertyReply nameReply = take(x, called);
    if (pointsAt.empty() || pointsAt.front() != candidate)
        return 0;
    if (name) {
        // Only logged, as printable text.
        QString n = text(nameReply, TextTypes{e->UTF8_STRING, XCB_ATOM_NONE}, candidate).value_or(QString()).left(64);
        n.removeIf([](QChar c) { return !c.isPrint(); });
        *name = n;
    }
    return candidate;
}

std::vector<X11ClientWindow> read(const XConnection& x, const std::vector<xcb_window_t>& ids)
{
    if (X11ClientCache* cache = x.clientCache())
        return cache->read(ids);
    return readFromServer(x, ids);
}

// Reads everything known of each window and answers in the order of the ids. Windows that are gone
// are left out, so the result can be shorter than the request and must be matched by id, not by
// index.
std::vector<X11ClientWindow> readFromServer(const XConnection& x, const std::vector<xcb_window_t>& ids)
{
    xcb_ewmh_connection_t* e = x.ewmh();
    const xcb_atom_t gtkID = x.atom("_GTK_APPLICATION_ID");
    const TextTypes textTypes{e->UTF8_STRING, x.atom("COMPOUND_TEXT")};
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    const std::uint32_t nameLongs = maximumNameBytes / 4;
    // Every request first, then the replies: one round trip for the whole batch.
    for (xcb_window_t w : ids) {
        // The order here must follow the members of Cookies. The translation of the point (0, 0)
        // gives the client area's place on the root, which the geometry cannot: its position is
        // relative to the parent, often a window manager's frame.
        cookies.push_back({xcb_get_geometry(x.xcb(), w), xcb_translate_coordinates(x.xcb(), w, x.root(), 0, 0),
                           property(x, w, e->_NET_WM_PID, XCB_ATOM_CARDINAL, 1),
                           property(x, w, e->_NET_WM_NAME, e->UTF8_STRING, nameLongs),
                           property(x, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, nameLongs),
                           property(x, w, XCB_ATOM_WM_ICON_NAME, XCB_ATOM_ANY, nameLongs),
                           property(x, w, e->_NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 4),
                           property(x, w, e->_NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32),
                           property(x, w, e->_NET_WM_STATE, XCB_ATOM_ATOM, 64),
                           property(x, w, e->_NET_WM_DESKTOP, XCB_ATOM_CARDINAL, 1),
                           property(x, w, e->_NET_WM_ALLOWED_ACTIONS, XCB_ATOM_ATOM, 64),
                           property(x, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
                           property(x, w, gtkID, XCB_ATOM_ANY, 256),
                           property(x, w, e->_NET_WM_STRUT_PARTIAL, XCB_ATOM_CARDINAL, 12),
                           property(x, w, e->_NET_WM_STRUT, XCB_ATOM_CARDINAL, 4)});
    }
    std::vector<X11ClientWindow> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Cookies& c = cookies[i];
        const xcb_window_t w = ids[i];
        auto geometry = xreply(xcb_get_geometry_reply(x.xcb(), c.geometry, nullptr));
        auto position = xreply(xcb_translate_coordinates_reply(x.xcb(), c.position, nullptr));
        // All replies are taken before the window is tested for being gone, so that skipping it
        // leaves none of them queued.
        PropertyReply pid = take(x, c.pid), netName = take(x, c.netName), wmName = take(x, c.wmName),
                      iconName = take(x, c.iconName), extents = take(x, c.extents), type = take(x, c.type),
                      state = take(x, c.state), desktop = take(x, c.desktop), actions = take(x, c.actions),
                      cls = take(x, c.wmClass), gtk = take(x, c.gtkID), strutPartial = take(x, c.strutPartial),
                      strut = take(x, c.strut);
        if (!geometry || !position) {
            Log::registry().debug(QStringLiteral("window %1 is gone; left out").arg(hex(w)));
            continue;
        }
        X11ClientWindow win;
        win.id = w;
        // Zero or a value beyond a signed 32-bit number is treated like a missing process id, and
        // the window goes on to the X-Resource lookup below.
        if (auto p = cardinals(pid, XCB_ATOM_CARDINAL); !p.empty() && p.front() > 0 && p.front() <= 0x7FFFFFFF)
            win.pid = ProcessID(p.front());
        // The EWMH name comes first, as its encoding is fixed; then the older WM_NAME, and last
        // the icon name. A window with none of them keeps the default name.
        if (auto n = text(netName, textTypes, w))
            win.name = *n;
        else if (auto n2 = text(wmName, textTypes, w))
            win.name = *n2;
        else if (auto n3 = text(iconName, textTypes, w))
            win.name = *n3;
        win.clientRect = Rect(position->dst_x, position->dst_y, geometry->width, geometry->height);
        const auto ext = cardinals(extents, XCB_ATOM_CARDINAL);
        // X coordinates are 16-bit: wider extents are no frame's.
        if (ext.size() == 4 && extents->bytes_after == 0
            && std::all_of(ext.begin(), ext.end(), [](std::uint32_t side) { return side <= 0xFFFF; })) {
            // The property lists left, right, top, bottom. A missing or malformed one leaves the
            // default extents, and then the frame computed next follows from those.
            win.extents = {double(ext[0]), double(ext[1]), double(ext[2]), double(ext[3])};
        } else if (extents && extents->type != XCB_ATOM_NONE) {
            Log::registry().debug(
                QStringLiteral("frame extents of window %1 are malformed; the client area is its frame").arg(hex(w)));
        }
        // The extents surround the client area. A client of 800x600 at (10, 40) with left 5, right
        // 5, top 30 and bottom 5 has its frame at (5, 10), sized 810x635.
        win.frame = Rect(win.clientRect.minX() - win.extents.left, win.clientRect.minY() - win.extents.top,
                         win.clientRect.width() + win.extents.left + win.extents.right,
                         win.clientRect.height() + win.extents.top + win.extents.bottom);
        // The first type the window manager knows wins; the list is in preference order.
        for (xcb_atom_t t : cardinals(type, XCB_ATOM_ATOM)) {
            using T = X11ClientWindow::Type;
            std::optional<T> known;
            if (t == e->_NET_WM_WINDOW_TYPE_NORMAL)
                known = T::normal;
            else if (t == e->_NET_WM_WINDOW_TYPE_DIALOG)
                known = T::dialog;
            else if (t == e->_NET_WM_WINDOW_TYPE_DOCK)
                known = T::dock;
            else if (t == e->_NET_WM_WINDOW_TYPE_DESKTOP)
                known = T::desktop;
            else if (t == e->_NET_WM_WINDOW_TYPE_UTILITY || t == e->_NET_WM_WINDOW_TYPE_TOOLBAR
                     || t == e->_NET_WM_WINDOW_TYPE_MENU || t == e->_NET_WM_WINDOW_TYPE_SPLASH)
                known = T::utility;
            // Types not listed above are passed over, so a toolkit's private type followed by a
            // standard one ends as the standard one. If none is known, the default type stays.
            if (known) {
                win.type = *known;
                break;
            }
        }
        for (xcb_atom_t s : cardinals(state, XCB_ATOM_ATOM)) {
            win.hidden = win.hidden || s == e->_NET_WM_STATE_HIDDEN;
            win.fullScreen = win.fullScreen || s == e->_NET_WM_STATE_FULLSCREEN;
        }
        if (auto d = cardinals(desktop, XCB_ATOM_CARDINAL); !d.empty())
            win.desktop = d.front();
        // An absent list says nothing about closing, so the default is kept. A list that is
        // present decides, even when it is empty: without the close action the window is not
        // closable.
        if (actions && actions->type == XCB_ATOM_ATOM) {
            const auto list = cardinals(actions, XCB_ATOM_ATOM);
            win.closable = std::find(list.begin(), list.end(), e->_NET_WM_ACTION_CLOSE) != list.end();
        }
        std::tie(win.wmClassInstance, win.wmClassName) = wmClass(cls);
        if (gtk && gtk->format == 8)
            win.gtkApplicationID = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(gtk.get())),
                                                     xcb_get_property_value_length(gtk.get()));
        // The twelve-value form is preferred, as it also tells which stretch of each edge is
        // reserved. The plain form fills only the first four values and leaves the partial flag
        // alone.
        if (const auto v = cardinals(strutPartial, XCB_ATOM_CARDINAL); v.size() == 12) {
            win.strut = X11ClientWindow::Strut{};
            std::copy(v.begin(), v.end(), win.strut->values.begin());
            win.strut->partial = true;
        } else if (const auto v4 = cardinals(strut, XCB_ATOM_CARDINAL); v4.size() == 4) {
            win.strut = X11ClientWindow::Strut{};
            std::copy(v4.begin(), v4.end(), win.strut->values.begin());
        }
        out.push_back(std::move(win));
    }
    // Only the windows still without a process are looked up, in one further batch. Windows found
    // gone are no longer in the list, so none of them is asked about.
    std::vector<xcb_window_t> unnamed;
    for (const X11ClientWindow& w : out) {
        if (!w.pid)
            unnamed.push_back(w.id);
    }
    if (!unnamed.empty()) {
        const auto processes = clientProcesses(x, unnamed);
        std::size_t next = 0;
        for (X11ClientWindow& w : out) {
            if (w.pid)
                continue;
            // The answers are in the order in which the windows were collected, so the index moves
            // on only for windows without a process. The test above must stay the same as the one
            // that collected them.
            w.pid = processes[next];
            if (!w.pid)
                Log::registry().debug(QStringLiteral("window %1 names no process (_NET_WM_PID) and the server knows "
                                                     "none; it belongs to the application of its class \"%2\"")
                                          .arg(hex(w.id), w.wmClassName.isEmpty() ? w.wmClassInstance : w.wmClassName));
            ++next;
        }
    }
    return out;
}

// Answers the ids whose owner is the key, in list order. Without a cache, a process key needs just
// one property per window, with the server asked about those that name no process; a window-class
// key needs the full read.
std::vector<xcb_window_t> ownedBy(const XConnection& x, const std::vector<xcb_window_t>& ids, ProcessID pid)
{
    if (X11ClientCache* cache = x.clientCache())
        return cache->ownedBy(ids, pid);
    // A window-class key is owned by windows that name no process: their class tells.
    if (!ProcessKey::isProcess(pid)) {
        std::vector<xcb_window_t> out;
        for (const X11ClientWindow& w : readFromServer(x, ids)) {
            if (w.owner() == pid)
                out.push_back(w.id);
        }
        return out;
    }
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(ids.size());
    for (xcb_window_t w : ids)
        cookies.push_back(property(x, w, x.ewmh()->_NET_WM_PID, XCB_ATOM_CARDINAL, 1));
    std::vector<xcb_window_t> out, unnamed;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto p = cardinals(take(x, cookies[i]), XCB_ATOM_CARDINAL);
        if (!p.empty() && p.front() == std::uint32_t(pid))
            out.push_back(ids[i]);
        else if (p.empty())
            unnamed.push_back(ids[i]);
    }
    if (unnamed.empty())
        return out;
    // Windows that name no process belong to the client's; kept in list order.
    const auto processes = clientProcesses(x, unnamed);
    // The matches come from two passes, so appending the second would break the stacking order.
    // The set holds membership only, and the walk over the ids restores the order.
    std::set<xcb_window_t> owned(out.begin(), out.end());
    for (std::size_t i = 0; i < unnamed.size(); ++i) {
        if (processes[i] == pid)
            owned.insert(unnamed[i]);
    }
    out.clear();
    for (xcb_window_t w : ids) {
        if (owned.count(w))
            out.push_back(w);
    }
    return out;
}

// Absent when the window is gone, as read() leaves such windows out of its list.
std::optional<X11ClientWindow> readOne(const XConnection& x, xcb_window_t id)
{
    auto list = read(x, {id});
    if (list.empty())
        return std::nullopt;
    return std::move(list.front());
}

// How far the viewport would have to move to show the window, for window managers that keep one
// large desktop and show a screen-sized part of it. Zero when the sizes are unknown, the desktop
// is no larger than the screen, the window is on all desktops, or its frame touches the screen.
Point viewportOffset(const X11ClientWindow& w, const X11DesktopState& state)
{
    const Size screen = state.screenSize;
    const Size desktop = state.desktopSize;
    if (!(screen.width > 0) || !(screen.height > 0) || (desktop.width <= screen.width && desktop.height <= screen.height)
        || w.desktop == std::optional<std::uint32_t>(X11ClientWindow::allDesktops)
        || w.frame.intersects(Rect(0, 0, screen.width, screen.height)))
        return {};
    // Some window managers publish no viewport until it first moves: the first one.
    const Point current = state.viewport.value_or(Point{});
    // Window positions are relative to the current viewport, so the centre's screen-sized cell is
    // a step from it. With a 1920-wide screen a centre at 2400 lies in the cell at 1920, and one
    // at -500 in the cell at -1920; floor, unlike truncation, keeps the latter out of cell 0.
    const auto cell = [](double position, double extent) { return std::floor(position / extent) * extent; };
    const auto clamp = [](double position, double room) { return std::clamp(position, 0.0, std::max(room, 0.0)); };
    // The target is kept inside the desktop. On a desktop 3840 wide, viewport 0 and cell 1920 give
    // 1920. From viewport 1920 the same cell would give 3840, which is held at 1920, so the offset
    // is 0 and the window counts as being in the current viewport.
    const double x = clamp(current.x + cell(w.frame.midX(), screen.width), desktop.width - screen.width);
    const double y = clamp(current.y + cell(w.frame.midY(), screen.height), desktop.height - screen.height);
    return {x - current.x, y - current.y};
}

// Both ways of having workspaces must agree: the window's desktop is the current one, and no move
// of the viewport is needed to reach it.
bool isOnCurrentSpace(const X11ClientWindow& w, const X11DesktopState& state)
{
    return w.isOnDesktop(state.currentDesktop) && viewportOffset(w, state) == Point{};
}

// The frame as it would stand on the screen once its viewport is shown. With an offset of 1920, a
// frame at x 2000 is answered at x 80; a window in the current viewport is unchanged.
Rect frameInItsViewport(const X11ClientWindow& w, const X11DesktopState& state)
{
    const Point offset = viewportOffset(w, state);
    return w.frame.offsetBy(-offset.x, -offset.y);
}

namespace {

// How the server lays out images of one depth. The bits a pixel takes can exceed the depth, as
// with depth 24 stored in 32 bits, and each row is padded to a multiple of the scanline pad, in
// bits.
struct PixmapFormat {
    int bitsPerPixel = 0;
    int scanlinePad = 0;
};

std::optional<PixmapFormat> pixmapFormat(const XConnection& x, std::uint8_t depth)
{
    const xcb_setup_t* setup = xcb_get_setup(x.xcb());
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return PixmapFormat{it.data->bits_per_pixel, it.data->scanline_pad};
    }
    return std::nullopt;
}

// The visual holds the colour masks for pixels of the screen's depth. The pointer leads into the
// connection's setup data: it must not be freed and is good only while the connection is open.
// Null if no depth lists the visual.
const xcb_visualtype_t* rootVisual(const XConnection& x)
{
    for (auto d = xcb_screen_allowed_depths_iterator(x.screen()); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == x.screen()->root_visual)
                return v.data;
        }
    }
    return nullptr;
}

// One colour channel of a pixel by its visual's mask, scaled to 8 bits.
int channel(std::uint32_t pixel, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    // The mask is moved down to bit 0, so its shifted value is the channel's maximum; adding half
    // of that rounds to nearest. For mask F800 and pixel 8000 the value is 16 of 31, and (4080 +
    // 15) / 31 gives 132.
    const int shift = std::countr_zero(mask);
    const std::uint32_t top = mask >> shift;
    return int((((pixel & mask) >> shift) * 255 + top / 2) / top);
}

struct PixmapImage {
    std::uint8_t depth = 0;
    int width = 0, height = 0;
    XReply<xcb_get_image_reply_t> image{nullptr, &std::free};
};

// A pixmap's pixels as the server keeps them, within the bound; absent when it is
// gone, too large, or of a depth other than 1 and the screen's.
std::optional<PixmapImage> readPixmap(const XConnection& x, xcb_pixmap_t pixmap, int maximumSide, xcb_window_t window)
{
    // The geometry costs a round trip of its own, but it must be known before the pixels are asked
    // for: it bounds how much the server sends and gives the rectangle to request.
    auto g = xreply(xcb_get_geometry_reply(x.xcb(), xcb_get_geometry(x.xcb(), pixmap), nullptr));
    if (!g)
        return std::nullopt;
    if (g->width == 0 || g->height == 0 || g->width > maximumSide || g->height > maximumSide) {
        Log::registry().debug(QStringLiteral("icon pixmap of window %1 is %2x%3; left out (at most %4 a side)")
                                  .arg(hex(window))
                                  .arg(g->width)
                                  .arg(g->height)
                                  .arg(maximumSide));
        return std::nullopt;
    }
    if (g->depth != 1 && g->depth != x.screen()->root_depth) {
        Log::registry().debug(
            QStringLiteral("icon pixmap of window %1 has depth %2; left out").arg(hex(window)).arg(g->depth));
        return std::nullopt;
    }
    PixmapImage out;
    out.depth = g->depth;
    out.width = g->width;
    out.height = g->height;
    // All planes are requested in the Z format, which keeps each pixel's bits together as
    // PixelReader expects. The pixmap belongs to another client and can vanish after the geometry
    // was read, hence the second test for absence.
    out.image = xreply(xcb_get_image_reply(
        x.xcb(), xcb_get_image(x.xcb(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, g->width, g->height, ~0u), nullptr));
    if (!out.image)
        return std::nullopt;
    return out;
}

// The pixel (a bit for depth 1) at (column, row) of a ZPixmap image; absent when the
// image's layout is not one read here.
class PixelReader {
public:
    // Works out the layout once so that at() need not test anything. It borrows the image's bytes,
    // so the PixmapImage must outlive the reader. Each early return leaves valid() false.
    PixelReader(const XConnection& x, const PixmapImage& p)
    {
        const xcb_setup_t* setup = xcb_get_setup(x.xcb());
        lsbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        const auto format = pixmapFormat(x, p.depth);
        if (!format || format->scanlinePad <= 0 || format->scanlinePad % 8 != 0)
            return;
        bpp_ = format->bitsPerPixel;
        if (bpp_ == 1 && setup->bitmap_format_bit_order != setup->image_byte_order)
            return; // mixed orders: not met on servers of today
        if (bpp_ != 1 && bpp_ != 8 && bpp_ != 16 && bpp_ != 32)
            return;
        const std::uint64_t bits = std::uint64_t(p.width) * std::uint64_t(bpp_);
        const std::uint64_t pad = std::uint64_t(format->scanlinePad);
        // Rounds the row up to the pad and converts to bytes: 33 one-bit pixels with a pad of 32
        // take 64 bits, so 8 bytes.
        stride_ = std::size_t((bits + pad - 1) / pad * pad / 8);
        data_ = xcb_get_image_data(p.image.get());
        const int length = xcb_get_image_data_length(p.image.get());
        // The reply must hold every row in full, as at() relies on this instead of checking
        // bounds.
        valid_ = data_ && length >= 0 && std::uint64_t(length) >= std::uint64_t(stride_) * std::uint64_t(p.height);
    }
    bool valid() const { return valid_; }
    // Call only when valid() is true and with a column and row inside the image. The bytes are
    // combined in the server's order, so the result is the same number whatever the order of this
    // machine.
    std::uint32_t at(int column, int row) const
    {
        const std::uint8_t* line = data_ + std::size_t(row) * stride_;
        switch (bpp_) {
        case 1: {
            const std::uint8_t byte = line[column / 8];
            // Column 10 is in byte 1 at place 2: that is bit 2 when the lowest bit comes first and
            // bit 5 when the highest does.
            return lsbFirst_ ? (byte >> (column % 8)) & 1u : (byte >> (7 - column % 8)) & 1u;
        }
        case 8: return line[column];
        case 16: {
            const std::uint8_t* b = line + 2 * std::size_t(column);
            return lsbFirst_ ? std::uint32_t(b[0] | b[1] << 8) : std::uint32_t(b[1] | b[0] << 8);
        }
        default: {
            const std::uint8_t* b = line + 4 * std::size_t(column);
            return lsbFirst_ ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16
                                   | std::uint32_t(b[3]) << 24
                             : std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16
                                   | std::uint32_t(b[0]) << 24;
        }
        }
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t stride_ = 0;
    int bpp_ = 0;
    bool lsbFirst_ = true;
    bool valid_ = false;
};

} // namespace

// Builds an icon from the pixmaps named in WM_HINTS, the older way of giving one. Null when there
// is none or its form is not supported. A mask that cannot be used does not prevent the icon; it
// is then fully opaque.
QImage hintsIcon(const XConnection& x, xcb_window_t id, int maximumSide)
{
    constexpr std::uint32_t kIconPixmapHint = 1u << 2;
    constexpr std::uint32_t kIconMaskHint = 1u << 5;
    const auto hints = cardinals(take(x, property(x, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 9)), XCB_ATOM_WM_HINTS);
    // Word 0 holds the flags that tell which fields are set, word 3 the icon pixmap and word 7 the
    // mask. Shorter properties are accepted, so each index is guarded by the size.
    if (hints.size() < 4 || !(hints[0] & kIconPixmapHint) || hints[3] == 0)
        return {};
    const auto picture = readPixmap(x, hints[3], maximumSide, id);
    if (!picture)
        return {};
    const PixelReader pixels(x, *picture);
    // A pixmap carries no visual of its own. One of the screen's depth is read with the root's
    // colour masks, which readPixmap() makes possible by refusing other depths; a bitmap needs no
    // masks.
    const xcb_visualtype_t* visual = picture->depth == 1 ? nullptr : rootVisual(x);
    if (!pixels.valid()
        || (picture->depth != 1
            && (!visual
                || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)))) {
        Log::registry().debug(QStringLiteral("icon pixmap of window %1 is in a form not read here").arg(hex(id)));
        return {};
    }
    // The mask, when it is a bitmap of the same size: set bits are the icon's shape.
    std::optional<PixmapImage> mask;
    if (hints.size() >= 8 && (hints[0] & kIconMaskHint) && hints[7] != 0) {
        mask = readPixmap(x, hints[7], maximumSide, id);
        if (mask && (mask->depth != 1 || mask->width != picture->width || mask->height != picture->height))
            mask.reset();
    }
    std::optional<PixelReader> maskBits;
    // The reader points into the mask's image, so the mask is declared outside this block and
    // stays alive through the pixel loop.
    if (mask) {
        maskBits.emplace(x, *mask);
        if (!maskBits->valid())
            maskBits.reset();
    }
    QImage image(picture->width, picture->height, QImage::Format_ARGB32);
    for (int row = 0; row < picture->height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < picture->width; ++column) {
            // The mask has the picture's size, checked above, so the same column and row are valid
            // in both.
            if (maskBits && !maskBits->at(column, row)) {
                line[column] = qRgba(0, 0, 0, 0);
                continue;
            }
            const std::uint32_t p = pixels.at(column, row);
            if (picture->depth == 1) {
                // A bitmap icon is drawn in the foreground (black) on the background (white).
                line[column] = p ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            } else {
                line[column] =
                    qRgb(channel(p, visual->red_mask), channel(p, visual->green_mask), channel(p, visual->blue_mask));
            }
        }
    }
    return image;
}

// The EWMH icon comes first, as it carries its own alpha and often several sizes; the hints are
// read only when it yields nothing.
QImage icon(const XConnection& x, xcb_window_t id, int maximumSide)
{
    if (QImage own = netIcon(x, id, maximumSide); !own.isNull())
        return own;
    return hintsIcon(x, id, maximumSide);
}

// The property holds icons one after another, each as width, height and then width times height
// ARGB pixels. Picks the largest that fits the bound, else the smallest that is too large, scaled
// down. Null if there is no whole icon.
QImage netIcon(const XConnection& x, xcb_window_t id, int maximumSide)
{
    // Icons are a few hundred kilobytes at most; 4 MB bounds a hostile property.
    auto r = take(x, property(x, id, x.ewmh()->_NET_WM_ICON, XCB_ATOM_CARDINAL, 1u << 20));
    const auto data = cardinals(r, XCB_ATOM_CARDINAL);
    std::size_t best = data.size();
    std::uint32_t bestW = 0, bestH = 0;
    for (std::size_t i = 0; i + 2 <= data.size();) {
        const std::uint32_t w = data[i], h = data[i + 1];
        // The product is taken in 64 bits so that large sizes cannot wrap and pass the test below.
        // That test also bounds each side by the words left, which makes the later casts to int
        // exact, and drops an icon cut off by the read limit.
        const std::uint64_t pixels = std::uint64_t(w) * h;
        if (w == 0 || h == 0 || pixels > data.size() - i - 2)
            break; // malformed: stop at what was read so far
        const bool fits = int(std::max(w, h)) <= maximumSide;
        // With a bound of 64, sizes 16, 48 and 128 settle on 48: it fits and beats 16, and 128
        // cannot replace one that fits. Sizes 256 and 128 settle on 128, the smaller of two that
        // are too large.
        const bool better =
            best == data.size()
            || (fits && (std::max(w, h) > std::max(bestW, bestH) || int(std::max(bestW, bestH)) > maximumSide))
            || (!fits && int(std::max(bestW, bestH)) > maximumSide && std::max(w, h) < std::max(bestW, bestH));
        if (better) {
            best = i;
            bestW = w;
            bestH = h;
        }
        i += 2 + std::size_t(pixels);
    }
    // The index still stands at the end of the data, which no icon can start at, so nothing was
    // accepted.
    if (best == data.size())
        return {};
    QImage image(int(bestW), int(bestH), QImage::Format_ARGB32);
    for (std::uint32_t row = 0; row < bestH; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(row)));
        for (std::uint32_t col = 0; col < bestW; ++col)
            line[col] = data[best + 2 + row * bestW + col];
    }
    // Reached only when no icon fitted. The longer side becomes the bound and the proportions
    // stay: 256x128 with a bound of 64 becomes 64x32.
    if (std::max(bestW, bestH) > std::uint32_t(maximumSide))
        image = image.scaled(maximumSide, maximumSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace X11Clients

} // namespace ambrellis
