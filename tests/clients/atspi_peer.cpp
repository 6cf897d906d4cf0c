// A stand-in application on the accessibility bus, for tests of readers that must
// hold against any peer: it maps one X window and answers for one frame with a page
// tab list and a document, as a browser does, and can answer wrongly on request.
//
//   ambrellis_atspi_peer [options]
//     --title T          the window's title and the frame's name
//     --class C          the window's class (lxterminal, chromium, firefox …)
//     --tabs A,B,C       the tabs' names; --tab-count N names N tabs "tab K" instead
//     --selected K       the selected tab (0-based)
//     --address URL      the document's address
//     --firefox-list     the list starts with a section and a scroll button
//     --shape [P:]M=SIG  answers member M (GetChildren, GetRole, GetState, GetExtents,
//                        GetAttributes, Name, Parent, DoAction, GetIndexInParent) on
//                        paths containing P with a reply of D-Bus signature SIG
//     --silent M         never answers member M
//     --vanish M         leaves the bus (exits) when asked M
//     --frames N         lists N frames (the real one first)
//     --loop N           the frame holds a panel that lists itself N times
//     --name-length N    pads every tab name to N characters
//     --unregistered 1   never registers with the bus's registry (an application
//                        started before accessibility was on)
//
// It prints "ready" once registered and "pressed K" when tab K's action is done.

#include "support/AtspiShapes.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Serves accessibility calls from a made-up tree of named nodes under one object path, beside a
// plain X window carrying the same title, class and process id. The program reads its options,
// registers the marshalled types, maps the window and connects to the bus, then registers a single
// Peer for the whole subtree and sends Embed. From then on the event loop hands incoming calls to
// Peer::handleMessage, where the vanish, silent and shape options are tried in that order before
// answer() builds the regular reply from the node's name. The current tab lives in
// Options::selected: DoAction and SelectChild write it, GetState reads it.
struct Reference {
    QString service;
    QDBusObjectPath path;
};
// Written as the D-Bus struct (so). The field order is the wire format, so it has to stay the same
// as in the reading operator.
QDBusArgument& operator<<(QDBusArgument& arg, const Reference& r)
{
    arg.beginStructure();
    arg << r.service << r.path;
    arg.endStructure();
    return arg;
}
// qDBusRegisterMetaType needs both directions, so this has to exist although the program only
// sends References.
const QDBusArgument& operator>>(const QDBusArgument& arg, Reference& r)
{
    arg.beginStructure();
    arg >> r.service >> r.path;
    arg.endStructure();
    return arg;
}
struct Box {
    int x, y, w, h;
};
// Four ints inside one structure give the signature (iiii); without beginStructure they would go
// out as four separate values.
QDBusArgument& operator<<(QDBusArgument& arg, const Box& b)
{
    arg.beginStructure();
    arg << b.x << b.y << b.w << b.h;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, Box& b)
{
    arg.beginStructure();
    arg >> b.x >> b.y >> b.w >> b.h;
    arg.endStructure();
    return arg;
}

// Has no trailing slash: code that builds a path adds one, and handleMessage skips one character
// more than this length to get the node's name.
const QString kBase = QStringLiteral("/org/a11y/atspi/accessible");

struct Options {
    QString title = QStringLiteral("atspi peer");
    QString windowClass = QStringLiteral("lxterminal");
    QStringList tabs{QStringLiteral("one"), QStringLiteral("two")};
    int selected = 0;
    QString address;
    bool firefoxList = false;
    // One --shape option. The path is matched as a substring and stays empty when no "P:" is
    // given, which makes the shape apply to every path.
    struct Shape {
        QString path, member, signature;
    };
    QList<Shape> shapes;
    QStringList silent, vanish;
    int frames = 1;
    int loop = 0;
    int nameLength = 0;
    bool unregistered = false;
};

class Peer final : public QDBusVirtualObject {
public:
    explicit Peer(Options o) : o_(std::move(o)) {}

    QString introspect(const QString&) const override { return {}; }
    // Returns true on every path, which tells QtDBus that the call is dealt with and keeps it from
    // sending an error reply of its own.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
    {
        const QString path = m.path();
        QString member = m.member();
        // A property read arrives as Get(interface, name), so the second argument becomes the
        // member and "Name" or "Parent" can be handled, silenced or shaped like a method. GetAll
        // has one argument and Set three, so those keep their own names.
        if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties") && m.arguments().size() == 2)
            member = m.arguments().at(1).toString();
        // _exit runs no destructors and flushes no stdio buffers, hence the flush first. The
        // caller gets no reply, and the X window goes with the process.
        if (o_.vanish.contains(member)) {
            std::fflush(stdout);
            ::_exit(0);
        }
        // Claiming the call without sending anything leaves the caller waiting until its own
        // timeout.
        if (o_.silent.contains(member))
            return true;
        // The first matching shape wins, so the order of the options matters. Because the path
        // test is a substring test, "tab1" also catches tab10. The seed grows with each shaped
        // reply, starting at 1.
        for (const auto& s : o_.shapes) {
            if (s.member == member && path.contains(s.path)) {
                c.send(m.createReply(ambrellis::test::AtspiShapes::make(s.signature, ++seed_)));
                return true;
            }
        }
        // "/org/a11y/atspi/accessible/tab3" gives "tab3". The base path itself gives an empty
        // name, which answer() treats as an unnamed panel without children.
        const QString node = path.mid(kBase.size() + 1);
        QList<QVariant> reply;
        if (!answer(node, member, m, reply)) {
            c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
            return true;
        }
        c.send(m.createReply(reply));
        return true;
    }

private:
    // Turns node names into the a(so) list that GetChildren returns. The list is typed, so an
    // empty one still goes out with the right signature.
    QVariant refs(const QStringList& nodes) const
    {
        QList<Reference> out;
        for (const QString& n : nodes)
            out.push_back({service_, QDBusObjectPath(kBase + QLatin1Char('/') + n)});
        return QVariant::fromValue(out);
    }
    // Padding only lengthens: with a name length of 8, "one" becomes "onexxxxx", while a longer
    // name stays whole. An index past the list gets a made-up name instead of an out-of-range
    // read.
    QString tabName(int k) const
    {
        QString name = k < o_.tabs.size() ? o_.tabs.at(k) : QStringLiteral("tab %1").arg(k);
        if (o_.nameLength > name.size())
            name += QString(o_.nameLength - name.size(), QLatin1Char('x'));
        return name;
    }
    // Fills out and returns true, or returns false with out untouched so that handleMessage sends
    // an error. Nodes are not checked for existence: an unknown name still gets a role, a state
    // and an empty child list.
    bool answer(const QString& node, const QString& member, const QDBusMessage& m, QList<QVariant>& out)
    {
        const bool isTab = node.startsWith(QLatin1String("tab"));
        const int k = isTab ? node.mid(3).toInt() : 0;
        if (member == QLatin1String("GetChildren")) {
            QStringList kids;
            if (node == QLatin1String("root")) {
                // The real frame is listed whatever the count says; --frames 3 gives frame0,
                // other1 and other2. The others have no children.
                kids << QStringLiteral("frame0");
                for (int f = 1; f < o_.frames; ++f)
                    kids << QStringLiteral("other%1").arg(f);
            } else if (node == QLatin1String("frame0")) {
                // Placed before the list, so that a depth-first reader runs into the loop before
                // it reaches the tabs.
                if (o_.loop > 0)
                    kids << QStringLiteral("loop");
                kids << QStringLiteral("list") << QStringLiteral("doc");
            } else if (node == QLatin1String("loop")) {
                // Every entry is the same path again, so the tree has no bottom. With --loop 3 a
                // reader that does not remember visited nodes meets 3 references at the first
                // level, 9 at the next, then 27.
                for (int n = 0; n < o_.loop; ++n)
                    kids << QStringLiteral("loop");
            } else if (node == QLatin1String("list")) {
                // These two come first and push the tabs along: tab0 is then the third child.
                if (o_.firefoxList)
                    kids << QStringLiteral("section") << QStringLiteral("scroll");
                for (int t = 0; t < o_.tabs.size(); ++t)
                    kids << QStringLiteral("tab%1").arg(t);
            }
            out << refs(kids);
            return true;
        }
        if (member == QLatin1String("GetRole")) {
            // The default covers the loop node and any name not matched below. The value must stay
            // a uint, since the variant's type decides the reply's signature.
            uint role = 39; // panel
            if (node == QLatin1String("root"))
                role = 75;
            else if (node.startsWith(QLatin1String("frame")) || node.startsWith(QLatin1String("other")))
                role = 23;
            else if (node == QLatin1String("list"))
                role = 38;
            else if (isTab)
                role = 37;
            else if (node == QLatin1String("doc"))
                role = 95;
            else if (node == QLatin1String("section"))
                role = 85;
            else if (node == QLatin1String("scroll"))
                role = 43;
            out << QVariant(role);
            return true;
        }
        if (member == QLatin1String("Name")) {
            QString name;
            if (node == QLatin1String("frame0"))
                name = o_.title;
            else if (node.startsWith(QLatin1String("other")))
                name = QStringLiteral("other window %1").arg(node.mid(5));
            else if (isTab)
                name = tabName(k);
            else if (node == QLatin1String("root"))
                name = o_.windowClass;
            // Properties.Get returns a variant, so the string is wrapped in QDBusVariant; a bare
            // string would go out as s instead of v. Nodes not matched above have an empty name.
            out << QVariant::fromValue(QDBusVariant(name));
            return true;
        }
        if (member == QLatin1String("Parent")) {
            Reference parent{service_,
                             QDBusObjectPath(kBase + (isTab ? QStringLiteral("/list") : QStringLiteral("/root")))};
            // Wrapped twice: the inner QVariant carries the registered struct, the QDBusVariant
            // makes it the v that a property read returns.
            out << QVariant::fromValue(QDBusVariant(QVariant::fromValue(parent)));
            return true;
        }
        if (member == QLatin1String("GetState")) {
            // The state set is sent as two 32-bit words, low word first. Bit 23 is set on the
            // selected tab alone and bit 25 on every node; if the selected index matches no tab,
            // no tab has bit 23.
            uint low = 0, high = 0;
            if (isTab && k == o_.selected)
                low |= 1u << 23;
            low |= 1u << 25;
            out << QVariant::fromValue(QList<uint>{low, high});
            return true;
        }
        if (member == QLatin1String("GetExtents")) {
            // The same box for every node, with the size main gives the X window; change the two
            // together.
            out << QVariant::fromValue(Box{0, 0, 400, 300});
            return true;
        }
        if (member == QLatin1String("GetIndexInParent")) {
            out << QVariant(isTab ? k : 0);
            return true;
        }
        if (member == QLatin1String("GetAttributes") && node == QLatin1String("doc")) {
            QMap<QString, QString> attributes;
            // Without an address the call still succeeds, with an empty map. On nodes other than
            // the document it ends in the unknown-method error.
            if (!o_.address.isEmpty())
                attributes.insert(QStringLiteral("DocURL"), o_.address);
            out << QVariant::fromValue(attributes);
            return true;
        }
        if (member == QLatin1String("DoAction") && isTab) {
            // After an action on tab2 the next GetState shows bit 23 there and no longer on the
            // former tab. The line is printed before the reply goes out, as handleMessage sends it
            // only after this returns, and flushed because stdout to a pipe is block-buffered.
            o_.selected = k;
            std::printf("pressed %d\n", k);
            std::fflush(stdout);
            out << QVariant(true);
            return true;
        }
        // Selection through the list instead of the tab, reported with the same "pressed" line. A
        // call without arguments falls through to the error.
        if (member == QLatin1String("SelectChild") && node == QLatin1String("list") && !m.arguments().isEmpty()) {
            o_.selected = m.arguments().constFirst().toInt();
            std::printf("pressed %d\n", o_.selected);
            std::fflush(stdout);
            out << QVariant(true);
            return true;
        }
        return false;
    }

public:
    // This connection's unique bus name, put into every reference handed out. It must be set
    // before the object is registered, or early callers would get references without a
    // destination.
    QString service_;

private:
    Options o_;
    quint32 seed_ = 0;
};

// Takes the length from the byte array, so a value may contain NUL bytes, as WM_CLASS does. The
// request is only queued until a flush.
void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const QByteArray& value)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, uint32_t(value.size()), value.constData());
}

// Waits for a server round trip and creates the atom if it does not exist yet. A failed request
// gives XCB_ATOM_NONE; the reply is the caller's to free, and free accepts null.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

} // namespace

// Exits with 2 when the display or the bus is unavailable or the registry refuses, otherwise with
// the event loop's code.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    const QStringList args = app.arguments();
    // Options are read strictly in pairs, which is why even switches take a value. A last key
    // without a value is ignored, and an unknown key is skipped together with its value.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args.at(i);
        const QString& value = args.at(i + 1);
        if (key == QLatin1String("--title"))
            o.title = value;
        else if (key == QLatin1String("--class"))
            o.windowClass = value;
        else if (key == QLatin1String("--tabs"))
            o.tabs = value.split(QLatin1Char(','));
        else if (key == QLatin1String("--tab-count")) {
            o.tabs.clear();
            for (int t = 0; t < value.toInt(); ++t)
                o.tabs << QStringLiteral("tab %1").arg(t);
        } else if (key == QLatin1String("--selected"))
            o.selected = value.toInt();
        else if (key == QLatin1String("--address"))
            o.address = value;
        else if (key == QLatin1String("--firefox-list")) {
            o.firefoxList = value == QLatin1String("1");
        } else if (key == QLatin1String("--shape")) {
            // "tab1:GetRole=s" becomes path "tab1", member "GetRole" and signature "s". The colon
            // is searched for only to the left of the equals sign.
            const qsizetype eq = value.indexOf(QLatin1Char('='));
            QString target = value.left(eq);
            Options::Shape s;
            const qsizetype colon = target.indexOf(QLatin1Char(':'));
            if (colon >= 0) {
                s.path = target.left(colon);
                target = target.mid(colon + 1);
            }
            s.member = target;
            s.signature = value.mid(eq + 1);
            o.shapes.push_back(s);
        } else if (key == QLatin1String("--silent"))
            o.silent << value;
        else if (key == QLatin1String("--vanish"))
            o.vanish << value;
        else if (key == QLatin1String("--frames"))
            o.frames = value.toInt();
        else if (key == QLatin1String("--loop"))
            o.loop = value.toInt();
        else if (key == QLatin1String("--name-length"))
            o.nameLength = value.toInt();
        else if (key == QLatin1String("--unregistered"))
            o.unregistered = value == QLatin1String("1");
    }
    // QtDBus can marshal these types only once they are registered, so this comes before any
    // message is built.
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
    qDBusRegisterMetaType<Box>();
    qDBusRegisterMetaType<QList<uint>>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    ambrellis::test::AtspiShapes::registerTypes();

    // The window, owned by this process as the server and _NET_WM_PID say.
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the error has to be asked for
    // instead of testing for null.
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "atspi peer: no display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t window = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const QByteArray title = o.title.toUtf8();
    // The title is stored under both names because readers differ: the walk in window_finder.cpp
    // passes over a window whose WM_NAME is empty, whatever _NET_WM_NAME says.
    setText(x, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    setText(x, window, atom(x, "_NET_WM_NAME"), atom(x, "UTF8_STRING"), title);
    const QByteArray cls = o.windowClass.toUtf8();
    // WM_CLASS holds two NUL-terminated strings, instance then class; "lxterminal" twice makes 22
    // bytes.
    setText(x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, cls + '\0' + cls + '\0');
    const uint32_t pid = uint32_t(::getpid());
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom(x, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(x, window);
    // Nothing later waits on an X reply, so without this flush the map request could stay in the
    // buffer and the window never show.
    xcb_flush(x);

    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    // An address in the environment takes precedence; otherwise the session bus is asked, waiting
    // at most five seconds.
    if (address.isEmpty()) {
        const QDBusMessage r = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 5000);
        if (!r.arguments().isEmpty())
            address = r.arguments().constFirst().toString();
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("peer"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "atspi peer: no accessibility bus\n");
        return 2;
    }
    // Stays on the bus with its window shown, but serves no objects and sends no Embed, so "ready"
    // can be printed at once.
    if (o.unregistered) {
        std::printf("ready\n");
        std::fflush(stdout);
        const int code = app.exec();
        xcb_disconnect(x);
        return code;
    }
    Peer peer(o);
    // Set ahead of registration, since calls may come in as soon as the event loop runs.
    peer.service_ = bus.baseService();
    // SubPath routes every path below the base to this one object, so nodes need no registration
    // of their own. The connection does not own the peer, which lives on the stack until the loop
    // has ended.
    bus.registerVirtualObject(kBase, &peer, QDBusConnection::SubPath);
    QDBusMessage embed =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), kBase + QStringLiteral("/root"),
                                       QStringLiteral("org.a11y.atspi.Socket"), QStringLiteral("Embed"));
    // Hands the registry the reference to the root node, from which a reader can descend to the
    // frames.
    embed << QVariant::fromValue(Reference{bus.baseService(), QDBusObjectPath(kBase + QStringLiteral("/root"))});
    // Asked without blocking: the registry may call in before it answers.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(embed, 5000), &app);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&](QDBusPendingCallWatcher* w) {
        // Runs inside the event loop, so exit(2) makes exec below return 2 and the X connection is
        // still closed.
        if (w->isError()) {
            std::fprintf(stderr, "atspi peer: the registry refused: %s\n", qPrintable(w->error().message()));
            app.exit(2);
            return;
        }
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int code = app.exec();
    // Closing the connection makes the server destroy the window.
    xcb_disconnect(x);
    return code;
}
