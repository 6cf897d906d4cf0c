// What other clients and the X server hand us is outside input: root properties any
// client may write, and extensions a server may lack. None of it may end the program
// or its connection.
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/x11/X11Backdrop.h"
#include "platform/linux/x11/X11Clients.h"
#include "support/LogCapture.h"
#include "support/ProgramOnDisplay.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <sys/socket.h>

namespace ambrellis {
namespace {

using test::XDesktop;

// An X server of the test's own with no window manager, so that nothing but the test
// writes its root properties; extra arguments switch extensions off.
class BareServer {
public:
    // Leaves display() empty when Xvfb is not installed, exits early or never names a display. The
    // constructor itself fails nothing: each test checks for the empty string and skips.
    explicit BareServer(const QStringList& arguments = {})
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return;
        // With -displayfd Xvfb picks a free display number itself and writes it to the given
        // descriptor, here its standard output, so servers of tests running side by side do not
        // collide.
        server_.start(QStringLiteral("Xvfb"),
                      QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                  QStringLiteral("800x600x24")}
                          + arguments);
        QByteArray number;
        if (XDesktop::waitFor(
                [&] {
                    // The number may arrive in pieces, so the output is gathered until the newline
                    // that ends it. A server that has exited ends the wait early, since nothing
                    // more will come.
                    number += server_.readAllStandardOutput();
                    return number.contains('\n') || server_.state() == QProcess::NotRunning;
                },
                20)
            && number.contains('\n'))
            display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    }
    ~BareServer()
    {
        // Asked first, so that the server can remove its socket and lock file; killed only if it
        // does not go. On a process that never started these calls do nothing.
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
    }
    const QString& display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

// The server answers a connection's requests in order, so once this reply is here everything sent
// before it on `x` has been carried out and other connections can see it. The reply's content does
// not matter. It is null on a broken connection, which free takes.
void roundTrip(const XConnection& x)
{
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

// Replaces the whole property, counted in 32-bit items. The round trip matters because the readers
// are other connections: without it they might still find the old value.
void setCardinals(const XConnection& x, xcb_atom_t property, const std::vector<std::uint32_t>& values)
{
    xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, x.root(), property, XCB_ATOM_CARDINAL, 32,
                        std::uint32_t(values.size()), values.data());
    roundTrip(x);
}

// Four desktops' viewports of a 1600x1200 desktop shown 800x600 at a time.
const std::vector<std::uint32_t> kViewports = {0, 0, 800, 0, 0, 600, 800, 600};

// One state of the root properties with what both ways of reading must make of it: afresh from the
// server and from kept state.
struct DesktopCase {
    const char* what;
    std::uint32_t current;
    std::optional<std::uint32_t> count; // _NET_NUMBER_OF_DESKTOPS; absent: unpublished
    // Absent where the index is refused. Without a published count an index may stand although no
    // viewport belongs to it.
    std::optional<std::uint32_t> readCurrent;
    // A refused index still reads as viewport 0,0; an index that stands but lies past the
    // published pairs reads as no viewport at all.
    std::optional<Point> readViewport;
    const char* logged; // empty: nothing
};

// Desktop n's viewport is values 2n and 2n+1, so desktop 2 reads items 4 and 5 of kViewports:
// 0,600. A length check of 2 * (n + 1) <= 8 in 32 bits is fooled by large indices: 0xFFFFFFFF + 1
// is 0, 2 * 0x80000000 is 0, and for 0x80000003 the product 2 * 0x80000004 leaves exactly 8. With
// a count of 4 these are refused by the count; without one, only all ones is refused as an index
// and the others fail at the viewports.
const DesktopCase kDesktopCases[] = {
    {"a desktop in range", 2, 4u, 2u, Point{0, 600}, ""},
    {"all ones: 2 * (n + 1) wraps to 0", 0xFFFFFFFFu, 4u, std::nullopt, Point{0, 0},
     "_NET_CURRENT_DESKTOP names desktop 4294967295 of 4"},
    {"2 * (n + 1) wraps to 0 again", 0x7FFFFFFFu, 4u, std::nullopt, Point{0, 0},
     "_NET_CURRENT_DESKTOP names desktop 2147483647 of 4"},
    {"2 * (n + 1) wraps to the vector's length", 0x80000003u, 4u, std::nullopt, Point{0, 0},
     "_NET_CURRENT_DESKTOP names desktop 2147483651 of 4"},
    {"the count itself", 4, 4u, std::nullopt, Point{0, 0}, "_NET_CURRENT_DESKTOP names desktop 4 of 4"},
    {"all ones with no count", 0xFFFFFFFFu, std::nullopt, std::nullopt, Point{0, 0},
     "_NET_CURRENT_DESKTOP names desktop 4294967295, which is none"},
    {"wrapping with no count", 0x80000003u, std::nullopt, 0x80000003u, std::nullopt,
     "_NET_DESKTOP_VIEWPORT holds 4 pairs, none for desktop 2147483651"},
    {"past the viewports with no count", 5, std::nullopt, 5u, std::nullopt,
     "_NET_DESKTOP_VIEWPORT holds 4 pairs, none for desktop 5"},
};

TEST(X11RootProperties, ADesktopIndexNoDesktopHasReadsAsAbsentAndIsToldOnce)
{
    BareServer server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    const auto writer = XConnection::open(server.display(), 5);
    const auto reader = XConnection::open(server.display(), 5);
    // The same reads through a connection that keeps them current from events, as the
    // program's does.
    const auto watcher = XConnection::open(server.display(), 5);
    ASSERT_TRUE(writer && reader && watcher);
    // From here on this connection answers from what its events told it, so its reads change only
    // after dispatchPending.
    watcher->keepClientsCurrent();
    // Atoms belong to the server, not the connection, so the writer's names are good for what the
    // others read.
    xcb_ewmh_connection_t* e = writer->ewmh();
    // Geometry and viewports stay the same for all cases; the loop rewrites only the count and the
    // index.
    setCardinals(*writer, e->_NET_DESKTOP_GEOMETRY, {1600, 1200});
    setCardinals(*writer, e->_NET_DESKTOP_VIEWPORT, kViewports);

    for (const DesktopCase& c : kDesktopCases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so that the single message expected below is this case's
        // own.
        test::LogCapture log;
        // The count of the case before is still on the root, so absence has to be made by deleting
        // it. The deletion has no round trip of its own; the one after the index is written
        // carries it, as both go over the same connection.
        if (c.count)
            setCardinals(*writer, e->_NET_NUMBER_OF_DESKTOPS, {*c.count});
        else
            xcb_delete_property(writer->xcb(), writer->root(), e->_NET_NUMBER_OF_DESKTOPS);
        setCardinals(*writer, e->_NET_CURRENT_DESKTOP, {c.current});

        // The second read meets the same bad value again: it must give the same answer and add no
        // second message.
        for (int read = 0; read < 2; ++read) {
            const X11DesktopState state = X11Clients::desktopStateFromServer(*reader);
            EXPECT_EQ(state.currentDesktop, c.readCurrent);
            EXPECT_EQ(state.viewport, c.readViewport);
        }
        // Property events reach the watcher in their own time, so its state is asked until it
        // matches. Both values are compared in one pass, since either alone could still match from
        // the case before.
        EXPECT_TRUE(XDesktop::waitFor(
            [&] {
                watcher->dispatchPending();
                const X11DesktopState state = X11Clients::desktopState(*watcher);
                return state.currentDesktop == c.readCurrent && state.viewport == c.readViewport;
            },
            5));
        EXPECT_FALSE(watcher->hasError());
        // A bare server has no window manager, which is said too; only the values count here.
        QStringList told = log.messages(QStringLiteral("registry"));
        told.removeIf(
            [](const QString& line) { return line.startsWith(QLatin1String("No window manager is running")); });
        // An empty text means the case must log nothing. Otherwise the message must appear exactly
        // once, although the reader read the value twice and the watcher at least once.
        if (*c.logged) {
            EXPECT_EQ(told.filter(QString::fromUtf8(c.logged)).size(), 1) << told.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// Of the 60000 entries one is no window, one is the root and 59998 are the same window, so one
// window must be left to read.
TEST(X11RootProperties, AClientListOfRepeatsNoneAndTheRootIsReadAsTheWindowsItNames)
{
    BareServer server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    const auto x = XConnection::open(server.display(), 5);
    ASSERT_TRUE(x);
    // The window is never mapped: existing on the server is enough for it to be listed and read.
    const xcb_window_t w = xcb_generate_id(x->xcb());
    xcb_create_window(x->xcb(), XCB_COPY_FROM_PARENT, w, x->root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x->screen()->root_visual, 0, nullptr);
    // The same window sixty thousand times would cost sixty thousand reads.
    std::vector<std::uint32_t> list(60000, w);
    list[1] = XCB_WINDOW_NONE;
    list[2] = x->root();
    // 60000 items are 240,000 bytes, which still fits the 262,140 bytes of one core protocol
    // request, so the list arrives whole in a single write.
    xcb_change_property(x->xcb(), XCB_PROP_MODE_REPLACE, x->root(), x->ewmh()->_NET_CLIENT_LIST, XCB_ATOM_WINDOW, 32,
                        std::uint32_t(list.size()), list.data());
    roundTrip(*x);
    test::LogCapture log;
    const X11DesktopState state = X11Clients::desktopStateFromServer(*x);
    // Only _NET_CLIENT_LIST was written and no window manager publishes a stacking order, so the
    // stacking has to come from this list.
    EXPECT_EQ(state.stacking, std::vector<xcb_window_t>{w});
    EXPECT_EQ(X11Clients::readFromServer(*x, state.stacking).size(), 1u);
    EXPECT_EQ(
        log.messages(QStringLiteral("registry")).filter(QStringLiteral("the client list names 60000 windows")).size(),
        1);
}

// Frame extents wider than X coordinates reach are no frame's: the client area is.
TEST(X11RootProperties, FrameExtentsBeyondSixteenBitsLeaveTheFrameTheClientArea)
{
    BareServer server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    const auto x = XConnection::open(server.display(), 5);
    ASSERT_TRUE(x);
    const xcb_window_t w = xcb_generate_id(x->xcb());
    xcb_create_window(x->xcb(), XCB_COPY_FROM_PARENT, w, x->root(), 20, 30, 100, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x->screen()->root_visual, 0, nullptr);
    // Extents come as left, right, top, bottom. For 1, 2, 3, 4 the frame starts at 20 - 1 = 19 and
    // 30 - 3 = 27 and measures 100 + 1 + 2 = 103 by 50 + 3 + 4 = 57. 0xFFFFFFFF would turn into -1
    // as a signed number, and 0x10000 is the first value past sixteen bits, cut to 0 if narrowed;
    // either must drop all four extents.
    const struct {
        std::vector<std::uint32_t> extents;
        Rect frame;
    } cases[] = {
        {{1, 2, 3, 4}, Rect(19, 27, 103, 57)},
        {{0xFFFFFFFFu, 0, 0, 0}, Rect(20, 30, 100, 50)},
        {{0, 0x10000, 0, 0}, Rect(20, 30, 100, 50)},
    };
    for (const auto& c : cases) {
        xcb_change_property(x->xcb(), XCB_PROP_MODE_REPLACE, w, x->ewmh()->_NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 32, 4,
                            c.extents.data());
        roundTrip(*x);
        const auto read = X11Clients::readFromServer(*x, {w});
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read.front().frame, c.frame) << c.extents[0] << " " << c.extents[1];
    }
}

// The program itself, no press: a client that writes a desktop index no desktop has
// beside the viewports must not end it.
TEST(X11RootProperties, TheProgramOutlivesACurrentDesktopNoDesktopHas)
{
    if (test::ProgramOnDisplay::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    BareServer server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    const auto writer = XConnection::open(server.display(), 5);
    ASSERT_TRUE(writer);
    xcb_ewmh_connection_t* e = writer->ewmh();
    // Count, geometry and viewports are in place before the program starts, so the index is the
    // only root property the test changes while it runs.
    setCardinals(*writer, e->_NET_NUMBER_OF_DESKTOPS, {4});
    setCardinals(*writer, e->_NET_DESKTOP_GEOMETRY, {1600, 1200});
    setCardinals(*writer, e->_NET_DESKTOP_VIEWPORT, kViewports);
    // Declared before the program, so that the directory is removed only after the program object
    // is gone.
    QTemporaryDir scratch;
    test::ProgramOnDisplay program(server.display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
    ASSERT_TRUE(program.start()) << program.output().toStdString();
    for (std::uint32_t current : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000003u}) {
        setCardinals(*writer, e->_NET_CURRENT_DESKTOP, {current});
        // The message proves the program has read this value. Without waiting for it, the check
        // that it still runs could pass before the index was ever looked at.
        EXPECT_TRUE(program.waitForOutput(QStringLiteral("_NET_CURRENT_DESKTOP names desktop %1 of 4").arg(current)))
            << program.output().toStdString();
        ASSERT_TRUE(program.running()) << program.output().toStdString();
    }
    EXPECT_GE(program.terminate(), 0);
    // A status of 0 counts only with a normal exit: damage done by the indices might show no
    // sooner than at the end.
    EXPECT_TRUE(program.exitedNormally());
    EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
}

// MARK: - Missing extensions

// Every X service of the program over a server without the extension: each either
// does without it or falls back, and the connections stay up.
TEST(X11MissingExtensions, EveryServiceDoesWithoutEachExtension)
{
    // A server's extensions are fixed when it starts, so each one missing needs a server of its
    // own.
    for (const char* extension :
         {"RANDR", "MIT-SHM", "Composite", "XFIXES", "DAMAGE", "XInputExtension", "X-Resource", "XTEST", "XKEYBOARD"}) {
        SCOPED_TRACE(extension);
        BareServer server({QStringLiteral("-extension"), QString::fromLatin1(extension)});
        // Skipping returns from the whole test, not just this round, so the extensions left in the
        // list are not tried either.
        if (server.display().isEmpty())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        // Begins before the platform is made, so that what is logged while connections open is
        // caught too.
        test::LogCapture log;
        QTemporaryDir config;
        LinuxPlatform platform = LinuxPlatform::make({server.display(), 5, config.filePath(QStringLiteral("s.json"))});
        ASSERT_TRUE(platform.connection);
        XConnection& x = *platform.connection;
        // A window that names no process: its client's is asked of X-Resource.
        const xcb_window_t w = xcb_generate_id(x.xcb());
        xcb_create_window(x.xcb(), XCB_COPY_FROM_PARENT, w, x.root(), 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          x.screen()->root_visual, 0, nullptr);
        xcb_map_window(x.xcb(), w);
        roundTrip(x);
        EXPECT_EQ(X11Clients::readFromServer(x, {w}).size(), 1u);
        // The bounds expected are those of the server's one 800x600 screen, whether RANDR tells
        // them or, when it is the one missing, the root window does.
        const std::vector<X11Monitor> monitors = X11Clients::monitors(x);
        ASSERT_FALSE(monitors.empty());
        EXPECT_EQ(X11Clients::mainMonitor(monitors).bounds, Rect(0, 0, 800, 600));
        EXPECT_FALSE(platform.bundle.screens->screens().empty());
        // From here to the key events the results are dropped: an answer may well differ without
        // the extension. What counts is that each call returns and that the connections are still
        // up at the end.
        platform.bundle.screens->observeScreenChanges([] {});
        platform.bundle.windowServer->windowList(0);
        platform.bundle.workspace->runningApplications();
        platform.bundle.screenCapture->shareableContent(true, false);
        platform.bundle.permissionsProbe->canCaptureScreen();
        // Press and release come as a pair, so no key is left held down on the server.
        platform.syntheticInput->postKey(0, 0, true);
        platform.syntheticInput->postKey(0, 0, false);

        // The glass: the screen behind a panel is read, through shared memory or over
        // the socket, and again for the next showing on the same connections.
        auto* backdrop = dynamic_cast<X11Backdrop*>(platform.bundle.backdrop.get());
        ASSERT_TRUE(backdrop);
        for (int showing = 0; showing < 2; ++showing) {
            backdrop->captureBehind(Rect(100, 100, 200, 100), 1);
            backdrop->panelShown();
            // The wait also ends when the captured area is gone, that is when the capture was
            // given up. The check after it tells that from a picture.
            EXPECT_TRUE(XDesktop::waitFor([&] { return backdrop->hasPicture() || !backdrop->capturedArea(); }))
                << "showing " << showing;
            EXPECT_TRUE(backdrop->hasPicture()) << "showing " << showing;
        }
        // The server has to work through everything sent above before the connection is judged; a
        // connection it closed over one of those requests then shows as broken.
        roundTrip(x);
        x.dispatchPending();
        EXPECT_FALSE(x.hasError());
        // The pictures are read on a connection of their own, whose failure x.hasError() would not
        // show.
        xcb_connection_t* images = x.imageConnection();
        ASSERT_TRUE(images);
        EXPECT_FALSE(xcb_connection_has_error(images));
        EXPECT_TRUE(log.messages().filter(QStringLiteral("broke")).isEmpty())
            << log.messages().join(QLatin1Char('\n')).toStdString();
        // Without MIT-SHM the way over the socket is told once for two showings; without any other
        // extension shared memory is still used and the line must not appear.
        const qsizetype overSocket =
            log.messages(QStringLiteral("overlay"))
                .filter(QStringLiteral("no shared memory (MIT-SHM); the screen is read over the socket"))
                .size();
        EXPECT_EQ(overSocket, QByteArray(extension) == "MIT-SHM" ? 1 : 0);
    }
}

// The second connection the pictures are read on breaks (here: its socket is shut):
// the first one reads them from then on, and says so once.
TEST(X11MissingExtensions, ABrokenPictureConnectionGivesWayToTheFirst)
{
    BareServer server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    const auto x = XConnection::open(server.display(), 5);
    ASSERT_TRUE(x);
    const xcb_window_t red = xcb_generate_id(x->xcb());
    // The values follow the order of the mask bits, not of the arguments: the background pixel
    // first, then override-redirect.
    const std::uint32_t values[] = {0xFF0000, 1};
    xcb_create_window(x->xcb(), XCB_COPY_FROM_PARENT, red, x->root(), 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x->screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x->xcb(), red);
    roundTrip(*x);
    test::LogCapture log;
    X11Backdrop backdrop(x);
    // Lies wholly inside the red window, which covers 100 to 400 across and 100 to 300 down, so
    // every pixel behind the panel is red.
    const Rect panel(150, 150, 100, 50);
    // One whole showing: capture, show, wait, read. It runs before the break and after it, so both
    // are held to the same result.
    const auto readsRed = [&](int showing) {
        backdrop.captureBehind(panel, 1);
        backdrop.panelShown();
        EXPECT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture() || !backdrop.capturedArea(); }))
            << "showing " << showing;
        // At scale 1 the picture is 100x50, so 50,25 is its middle. The mask drops the alpha byte,
        // which is not part of the comparison.
        const QImage picture = backdrop.unblurred(panel, 1);
        return !picture.isNull() && (picture.pixel(50, 25) & 0xFFFFFF) == 0xFF0000u;
    };
    // A good showing before the break proves that a later failure comes from the shut socket and
    // not from the setup.
    ASSERT_TRUE(readsRed(0));
    ASSERT_FALSE(backdrop.composed(Rect(100, 100, 300, 200)).isNull());
    xcb_connection_t* images = x->imageConnection();
    // They must differ: shutting the socket of a shared connection would break the very one that
    // has to take over.
    ASSERT_TRUE(images && images != x->xcb());
    ::shutdown(xcb_get_file_descriptor(images), SHUT_RDWR);
    // xcb notices a dead socket only when it is used. This request fails, gives null and leaves
    // the connection marked broken, so the next showing starts with a connection known to be lost.
    std::free(xcb_get_input_focus_reply(images, xcb_get_input_focus(images), nullptr));
    ASSERT_TRUE(xcb_connection_has_error(images));

    // The first of these has to change over; the second finds the change already made and must not
    // report it again.
    EXPECT_TRUE(readsRed(1));
    EXPECT_TRUE(readsRed(2));
    const QImage composed = backdrop.composed(Rect(100, 100, 300, 200));
    ASSERT_FALSE(composed.isNull());
    // Pixel 10,10 of an area starting at 100,100 is 110,110 on the root: inside the red window but
    // outside the panel, so more than the panel's own part was read.
    EXPECT_EQ(composed.pixel(10, 10) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(x->imageConnection(), nullptr);
    EXPECT_FALSE(x->hasError());
    EXPECT_EQ(
        log.messages(QStringLiteral("app")).filter(QStringLiteral("broke; pictures are read on the first")).size(), 1);
}

// The program on a server without the extension (Qt's own connection uses these
// too): it starts, opens its settings window (Qt places it from the monitors), and
// stops when asked.
TEST(X11MissingExtensions, TheProgramRunsWithoutEach)
{
    if (test::ProgramOnDisplay::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    for (const char* extension : {"RANDR", "MIT-SHM", "XFIXES", "XInputExtension", "XKEYBOARD"}) {
        SCOPED_TRACE(extension);
        BareServer server({QStringLiteral("-extension"), QString::fromLatin1(extension)});
        if (server.display().isEmpty())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        // The test's own connection, used only to look for the settings window from outside the
        // program.
        const auto x = XConnection::open(server.display(), 5);
        ASSERT_TRUE(x);
        QTemporaryDir scratch;
        test::ProgramOnDisplay program(server.display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
        ASSERT_TRUE(program.start()) << program.output().toStdString();
        QString log;
        // The second launch must itself end with 0; the settings window then appears while the
        // first program goes on running.
        EXPECT_EQ(program.launchAgain(&log), 0) << log.toStdString();
        // A program that has exited will open no window, so its end stops the wait too; the check
        // after it tells the two apart.
        EXPECT_TRUE(XDesktop::waitFor([&] {
            return test::mappedWindowTitled(*x, QStringLiteral("Ambrellis Settings")) || !program.running();
        })) << program.output().toStdString();
        EXPECT_TRUE(program.running()) << program.output().toStdString();
        EXPECT_GE(program.terminate(), 0);
        EXPECT_TRUE(program.exitedNormally());
        EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
    }
}

} // namespace
} // namespace ambrellis
