// A stand-in for a browser on the accessibility bus, for tests of reading tab strips:
// it maps X windows of a given class and answers the AT-SPI requests a reader sends
// about them from a tree it is given, each answer after a chosen delay.
//
//   ambrellis_accessible_peer TREE.json
//
// The tree: {"class": "chromium", "delayMs": 200, "windows": [{"title": "…",
// "frameName": "…", "maximized": true, "x": 0, "y": 0, "width": 640, "height": 480,
// "tabs": [{"name": "…", "selected": true, "controls": [{"name": "Mute tab",
// "showing": true, "pressed": false}]}]}]}.
// A frame's extents are its window's place on the screen. It prints "ready" once
// registered, "pressed W T" when tab T of window W is pressed, and "calls N" (the
// requests answered so far) when it reads "count" on standard input.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSocketNotifier>
#include <QTimer>

#include "XcbAtom.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct ObjectRef {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& a, const ObjectRef& r)
{
    a.beginStructure();
    a << r.service << r.path;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ObjectRef& r)
{
    a.beginStructure();
    a >> r.service >> r.path;
    a.endStructure();
    return a;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};
QDBusArgument& operator<<(QDBusArgument& a, const Box& b)
{
    a.beginStructure();
    a << b.x << b.y << b.width << b.height;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Box& b)
{
    a.beginStructure();
    a >> b.x >> b.y >> b.width >> b.height;
    a.endStructure();
    return a;
}

} // namespace

Q_DECLARE_METATYPE(ObjectRef)
Q_DECLARE_METATYPE(Box)

namespace {

constexpr uint roleApplication = 75, roleFrame = 23, rolePageTabList = 38, rolePageTab = 37, rolePushButton = 43;
constexpr uint stateSelected = 23, stateShowing = 25, statePressed = 20;
const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");

class Peer final : public QDBusVirtualObject {
public:
    Peer(QJsonObject tree, xcb_connection_t* x, std::vector<xcb_window_t> windows)
        : tree_(std::move(tree)), x_(x), windows_(std::move(windows)), delayMs_(tree_.value("delayMs").toInt())
    {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        ++calls;
        QDBusMessage reply;
        if (!answer(message, reply))
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("not here"));
        message.setDelayedReply(true);
        if (delayMs_ <= 0) {
            connection.send(reply);
            return true;
        }
        // Late, and each on its own: the answers of a batch come together.
        QDBusConnection c = connection;
        QTimer::singleShot(delayMs_, qApp, [c, reply]() mutable { c.send(reply); });
        return true;
    }

private:
    QJsonArray windowTrees() const { return tree_.value("windows").toArray(); }

    // "/w1/t2/c0" → {1, 2, 0}; the root is {}.
    static std::vector<int> parts(const QString& path)
    {
        std::vector<int> out;
        if (path == kRoot)
            return out;
        for (const QString& p : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            out.push_back(p.mid(1).toInt());
        return out;
    }

    bool answer(const QDBusMessage& m, QDBusMessage& reply)
    {
        const std::vector<int> at = parts(m.path());
        const QString member = m.member();
        const QJsonArray ws = windowTrees();
        QJsonObject w, tab, control;
        if (!at.empty()) {
            if (at[0] < 0 || at[0] >= ws.size())
                return false;
            w = ws.at(at[0]).toObject();
        }
        if (at.size() >= 3) {
            const QJsonArray tabs = w.value("tabs").toArray();
            if (at[2] < 0 || at[2] >= tabs.size())
                return false;
            tab = tabs.at(at[2]).toObject();
        }
        if (at.size() >= 4) {
            const QJsonArray controls = tab.value("controls").toArray();
            if (at[3] < 0 || at[3] >= controls.size())
                return false;
            control = controls.at(at[3]).toObject();
        }
        const QString base = m.path() == kRoot ? QString() : m.path();
        auto ref = [&](const QString& path) { return ObjectRef{bus_, QDBusObjectPath(path)}; };
        // Paths: /wN the frame, /wN/l0 its page tab list, /wN/l0/tM a tab, …/cK a control.
        if (member == QLatin1String("GetChildren")) {
            QList<ObjectRef> kids;
            if (at.empty()) {
                for (int i = 0; i < ws.size(); ++i)
                    kids << ref(QStringLiteral("/w%1").arg(i));
            } else if (at.size() == 1) {
                kids << ref(base + QStringLiteral("/l0"));
            } else if (at.size() == 2) {
                for (int i = 0; i < w.value("tabs").toArray().size(); ++i)
                    kids << ref(base + QStringLiteral("/t%1").arg(i));
            } else if (at.size() == 3) {
                for (int i = 0; i < tab.value("controls").toArray().size(); ++i)
                    kids << ref(base + QStringLiteral("/c%1").arg(i));
            }
            reply = m.createReply(QVariant::fromValue(kids));
            return true;
        }
        if (member == QLatin1String("GetRole")) {
            const uint roles[] = {roleApplication, roleFrame, rolePageTabList, rolePageTab, rolePushButton};
            reply = m.createReply(QVariant::fromValue(roles[std::min<std::size_t>(at.size(), 4)]));
            return true;
        }
        if (member == QLatin1String("GetState")) {
            uint low = 1u << 8; // enabled
            if (at.size() == 3 && tab.value("selected").toBool())
                low |= 1u << stateSelected;
            bool showing = at.size() != 4 || control.value("showing").toBool(true);
            if (showing)
                low |= 1u << stateShowing;
            if (at.size() == 4 && control.value("pressed").toBool())
                low |= 1u << statePressed;
            reply = m.createReply(QVariant::fromValue(QList<uint>{low, 0}));
            return true;
        }
        if (member == QLatin1String("GetExtents") && at.size() == 1) {
            reply = m.createReply(QVariant::fromValue(extents(at[0])));
            return true;
        }
        if (member == QLatin1String("Get") && m.arguments().size() == 2) {
            const QString property = m.arguments().at(1).toString();
            QVariant value;
            if (property == QLatin1String("Name")) {
                if (at.empty())
                    value = tree_.value("class").toString();
                else if (at.size() == 1)
                    value = w.value("frameName").toString(w.value("title").toString());
                else if (at.size() == 2)
                    value = QString();
                else if (at.size() == 3)
                    value = tab.value("name").toString();
                else
                    value = control.value("name").toString();
            } else if (property == QLatin1String("Parent")) {
                const qsizetype cut = base.lastIndexOf(QLatin1Char('/'));
                value = QVariant::fromValue(ref(cut <= 0 ? kRoot : base.left(cut)));
            } else {
                return false;
            }
            reply = m.createReply(QVariant::fromValue(QDBusVariant(value)));
            return true;
        }
        if (member == QLatin1String("GetIndexInParent")) {
            reply = m.createReply(QVariant::fromValue(at.empty() ? -1 : at.back()));
            return true;
        }
        if (member == QLatin1String("DoAction") && at.size() == 3) {
            std::printf("pressed %d %d\n", at[0], at[2]);
            std::fflush(stdout);
            reply = m.createReply(QVariant::fromValue(true));
            return true;
        }
        return false;
    }

    Box extents(int window) const
    {
        Box b;
        if (window < 0 || std::size_t(window) >= windows_.size())
            return b;
        const xcb_window_t id = windows_[std::size_t(window)];
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, id), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(x_, xcb_translate_coordinates(x_, id, root, 0, 0), nullptr);
        if (g && t)
            b = Box{t->dst_x, t->dst_y, g->width, g->height};
        std::free(g);
        std::free(t);
        return b;
    }

public:
    QString bus_;
    std::atomic<int> calls{0};

private:
    QJsonObject tree_;
    xcb_connection_t* x_;
    std::vector<xcb_window_t> windows_;
    int delayMs_;
};

using ambrellis::testclients::atom;

void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const QByteArray& text)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, std::uint32_t(text.size()), text.constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ambrellis_accessible_peer TREE.json\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QJsonObject tree = QJsonDocument::fromJson(file.readAll()).object();
    qDBusRegisterMetaType<ObjectRef>();
    qDBusRegisterMetaType<QList<ObjectRef>>();
    qDBusRegisterMetaType<Box>();
    qDBusRegisterMetaType<QList<uint>>();

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x))
        return 3;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const QByteArray windowClass = tree.value("class").toString().toUtf8();
    const QByteArray classProperty = windowClass + '\0' + windowClass + '\0';
    const std::uint32_t pid = std::uint32_t(getpid());
    std::vector<xcb_window_t> windows;
    for (const QJsonValue& v : tree.value("windows").toArray()) {
        const QJsonObject w = v.toObject();
        const xcb_window_t id = xcb_generate_id(x);
        const std::uint32_t values[] = {screen->white_pixel};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, id, screen->root, std::int16_t(w.value("x").toInt()),
                          std::int16_t(w.value("y").toInt()), std::uint16_t(w.value("width").toInt(640)),
                          std::uint16_t(w.value("height").toInt(480)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const QByteArray title = w.value("title").toString().toUtf8();
        setText(x, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        setText(x, id, atom(x, "_NET_WM_NAME"), atom(x, "UTF8_STRING"), title);
        setText(x, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classProperty);
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, atom(x, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (w.value("maximized").toBool()) {
            const xcb_atom_t state[] = {atom(x, "_NET_WM_STATE_MAXIMIZED_VERT"),
                                        atom(x, "_NET_WM_STATE_MAXIMIZED_HORZ")};
            xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, atom(x, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, state);
        }
        xcb_map_window(x, id);
        windows.push_back(id);
    }
    xcb_flush(x);

    // The accessibility bus, as the session bus names it.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty())
        return 4;
    QDBusConnection bus =
        QDBusConnection::connectToBus(address.arguments().constFirst().toString(), QStringLiteral("peer"));
    if (!bus.isConnected())
        return 5;
    Peer peer(tree, x, windows);
    peer.bus_ = bus.baseService();
    bus.registerVirtualObject(QStringLiteral("/"), &peer, QDBusConnection::SubPath);

    QDBusMessage embed =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), kRoot,
                                       QStringLiteral("org.a11y.atspi.Socket"), QStringLiteral("Embed"));
    embed << QVariant::fromValue(ObjectRef{bus.baseService(), QDBusObjectPath(kRoot)});
    const QDBusMessage embedded = bus.call(embed, QDBus::Block, 5000);
    if (embedded.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "embed failed: %s\n", qPrintable(embedded.errorMessage()));
        return 6;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            return;
        }
        if (QByteArray(line).trimmed() == "count") {
            std::printf("calls %d\n", peer.calls.load());
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
