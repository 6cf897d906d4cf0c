/*
 * Tests tab strip reading over the accessibility bus end to end, with real client programs on a
 * test X desktop and a private session bus, plus table tests of the naming and frame-matching
 * functions. Helper classes start a client, wait for its window and exchange lines with it; the
 * reader then finds tabs by process, title and rectangle, and further tests go through the script
 * responder and the tab services above it. The fixture's tests share one bus and one reader, so
 * read state carries over between them. Tests skip themselves when the bus or another needed
 * program is absent.
 */
#include "browsers/BrowserTabAlertService.h"
#include "browsers/BrowserTabService.h"
#include "platform/linux/x11/X11WindowElements.h"
#include "platform/linux/atspi/AtspiTabStrips.h"
#include "platform/linux/dbus/BoundedSessionBus.h"
#include "platform/linux/atspi/AtspiScriptResponder.h"
#include "platform/linux/system/ProcProcessTable.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Requests.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/system/XdgApplicationSource.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/SessionBusFixtures.h"
#include "support/XDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::XDesktop;

// One private session bus for the test program; at-spi2-core's launcher starts the
// accessibility bus on it when asked.
class PrivateSessionBus {
public:
    // Starts the bus on the first call and gives the same one to later callers. A failed start is
    // not tried again: later calls return null with the reason kept from the first.
    static PrivateSessionBus* shared(QString* whyNot)
    {
        static std::unique_ptr<PrivateSessionBus> bus;
        static QString reason;
        static bool tried = false;
        if (!tried) {
            tried = true;
            auto b = std::unique_ptr<PrivateSessionBus>(new PrivateSessionBus);
            if (b->start(&reason))
                bus = std::move(b);
        }
        if (!bus && whyNot)
            *whyNot = reason;
        return bus.get();
    }
    ~PrivateSessionBus()
    {
        // Runs at program exit. The wait lets the daemon end before dir_, which holds its socket,
        // is removed.
        daemon_.kill();
        daemon_.waitForFinished(3000);
    }
    const QString& address() const { return address_; }

private:
    bool start(QString* whyNot)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            *whyNot = QStringLiteral("dbus-daemon is not installed (scripts/setup.sh installs dbus)");
            return false;
        }
        if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))) {
            *whyNot = QStringLiteral("at-spi2-core is not installed (scripts/setup.sh installs it)");
            return false;
        }
        QFile config(dir_.filePath(QStringLiteral("session.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // The bus listens in the test's own directory, knows the standard service files so that
        // the accessibility launcher can be started on demand, and lets any client own any name
        // and send to any other.
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<standard_session_servicedirs/><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>")
                .arg(dir_.path())
                .toUtf8());
        // Closed, and so flushed, before the daemon is started and reads it.
        config.close();
        // The accessibility bus launcher the bus starts puts its socket in the runtime
        // directory (else in ~/.cache): a shared one lets two runs take each other's.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        daemon_.setProcessEnvironment(env);
        // With --nofork the daemon stays this QProcess's own child, so kill() reaches it. With
        // --print-address=1 it writes the address it chose to standard output, where the first
        // line is read below.
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000) || !XDesktop::waitFor([&] { return daemon_.canReadLine(); }, 10)) {
            *whyNot = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // Set for the test process itself: clients started later copy its environment, and the
        // reader's connection to the session bus takes the address from here too.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        // An inherited value would lead clients to another accessibility bus than the one this
        // session bus starts.
        qunsetenv("AT_SPI_BUS_ADDRESS");
        return true;
    }

    // Declared before daemon_, so the directory is removed only after the process object is gone.
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

// Declares `bus` in the test, or skips the test with the reason. GTEST_SKIP returns from the
// function it stands in, so this belongs in the test body itself and not in a helper; it also
// declares busWhyNot, so once per scope.
#define AMBRELLIS_REQUIRE_SESSION_BUS(bus)                                                                             \
    QString busWhyNot;                                                                                                 \
    PrivateSessionBus* bus = PrivateSessionBus::shared(&busWhyNot);                                                    \
    if (!bus)                                                                                                          \
        GTEST_SKIP() << busWhyNot.toStdString();

// The test suite's tab-widget program, shown on the test desktop.
class TabClient {
public:
    // With a window class, its windows carry it (as a terminal's would).
    TabClient(XDesktop& desk, const QString& title, const QStringList& tabs, const QString& windowClass = {})
        : desk_(desk), title_(title)
    {
        // The program's path comes from the environment. If it does not start, the constructor
        // says nothing; window() then comes back empty and the test fails there.
        const QString program = qEnvironmentVariable("AMBRELLIS_TAB_CLIENT");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), desk.display());
        // Makes the client use X11, and so the test desktop, whatever platform the test process
        // itself was told to use.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt's X11 platform takes the instance name of WM_CLASS from RESOURCE_NAME, which lets a
        // plain Qt program pass as a terminal or a browser.
        if (!windowClass.isEmpty())
            env.insert(QStringLiteral("RESOURCE_NAME"), windowClass);
        process_.setProcessEnvironment(env);
        // Only the error channel is passed through; standard output stays with process_, where
        // saw() looks for the client's lines.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, QStringList{title} + tabs);
        process_.waitForStarted(5000);
    }
    ~TabClient()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }

    // The managed window; absent when it did not appear in time.
    std::optional<X11ClientWindow> window()
    {
        std::optional<X11ClientWindow> found;
        // The title is what finds the window, so clients that are open together need different
        // ones. A window whose process is not known yet is passed over until a later poll, as
        // callers read w->pid without checking.
        XDesktop::waitFor([&] {
            for (const X11ClientWindow& w : X11Clients::read(desk_.x(), desk_.clientList())) {
                if (w.name == title_ && w.pid) {
                    found = w;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    void send(const QString& command)
    {
        // One command is one line. The wait writes the bytes out at once, since no event loop need
        // be running to do it.
        process_.write((command + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(1000);
    }
    // Waits for a line the program prints.
    bool saw(const QString& line)
    {
        // All output since the start is kept and searched, so a line printed before the call
        // counts, and so does one that an earlier call already found. Only a line equal to the
        // text matches, not one that merely contains it.
        return XDesktop::waitFor([&] {
            process_.waitForReadyRead(10);
            output_ += QString::fromUtf8(process_.readAll());
            return output_.split(QLatin1Char('\n')).contains(line);
        });
    }

private:
    // Borrowed: the desktop must outlive the client.
    XDesktop& desk_;
    QString title_;
    QProcess process_;
    QString output_;
};

// The suite's stand-in browser on the accessibility bus (tests/clients/accessible_peer):
// windows of a class and the tree it answers for them, after a delay of its choosing.
class AccessiblePeer {
public:
    AccessiblePeer(XDesktop& desk, const QJsonObject& tree) : desk_(desk)
    {
        QFile file(dir_.filePath(QStringLiteral("tree.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(tree).toJson());
        // The peer gets only the file's path, so the tree must be written out in full before it
        // starts.
        file.close();
        // Kept in the order of the tree; windows() puts its result in the same order.
        for (const QJsonValue& w : tree.value(QStringLiteral("windows")).toArray())
            titles_ << w.toObject().value(QStringLiteral("title")).toString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), desk.display());
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(qEnvironmentVariable("AMBRELLIS_ACCESSIBLE_PEER"), {file.fileName()});
        process_.waitForStarted(5000);
    }
    ~AccessiblePeer()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    bool ready()
    {
        // Output is gathered here as in TabClient::saw. Tests wait for this line before they ask
        // for the peer's windows.
        return XDesktop::waitFor([&] {
            process_.waitForReadyRead(10);
            output_ += QString::fromUtf8(process_.readAll());
            return output_.split(QLatin1Char('\n')).contains(QStringLiteral("ready"));
        });
    }
    // Its managed windows in the order its tree names them, once each is mapped where it goes.
    std::vector<X11ClientWindow> windows()
    {
        std::vector<X11ClientWindow> out;
        XDesktop::waitFor([&] {
            out.clear();
            // Marks the titles that already have a window. With "New Tab - Chromium" twice in the
            // tree, the first such window in the client list takes place 0 and the second place 1,
            // instead of both taking place 0.
            std::vector<bool> taken(titles_.size());
            for (const X11ClientWindow& w : X11Clients::read(desk_.x(), desk_.clientList())) {
                // Another client may show a window of the same title, so only those of the peer's
                // own process count.
                if (!w.pid || *w.pid != ProcessID(process_.processId()))
                    continue;
                for (qsizetype i = 0; i < titles_.size(); ++i) {
                    if (!taken[i] && titles_[i] == w.name) {
                        taken[i] = true;
                        // The result grows only to the highest place matched. If the wait runs out
                        // it can therefore be shorter than the tree or hold empty entries, which
                        // is why tests check its size before they index it.
                        out.resize(std::max<std::size_t>(out.size(), i + 1));
                        out[i] = w;
                        break;
                    }
                }
            }
            // Ends the wait only when each title has its window; until then every poll starts over
            // with an empty result.
            return std::count(taken.begin(), taken.end(), true) == titles_.size();
        });
        return out;
    }
    ProcessID pid() const { return ProcessID(process_.processId()); }
    // The requests it has answered so far; -1 when it does not say.
    int calls()
    {
        // Only output from here on is searched, so the answer to an earlier "count" is not taken
        // for this one.
        const qsizetype from = output_.size();
        process_.write("count\n");
        process_.waitForBytesWritten(1000);
        int n = -1;
        XDesktop::waitFor([&] {
            process_.waitForReadyRead(10);
            output_ += QString::fromUtf8(process_.readAll());
            for (const QString& line : output_.mid(from).split(QLatin1Char('\n'))) {
                // The closing newline shows that the number has arrived whole: "calls 12" could
                // still become "calls 123".
                if (line.startsWith(QLatin1String("calls ")) && output_.endsWith(QLatin1Char('\n'))) {
                    n = line.mid(6).toInt();
                    return true;
                }
            }
            return false;
        });
        return n;
    }

private:
    XDesktop& desk_;
    QTemporaryDir dir_;
    QProcess process_;
    QString output_;
    QStringList titles_;
};

// Marks one tab as selected, counted from 0 and the first by default; an index outside the list
// selects none.
QJsonArray tabList(const QStringList& names, int selected = 0)
{
    QJsonArray tabs;
    for (qsizetype i = 0; i < names.size(); ++i)
        tabs.append(QJsonObject{{"name", names[i]}, {"selected", i == selected}});
    return tabs;
}

QStringList titles(const AtspiTabStrip& strip)
{
    QStringList out;
    for (const AtspiTab& t : strip.tabs)
        out << t.title;
    return out;
}

// The place of the first selected tab, counted from 0, or nothing when the strip has none.
std::optional<int> selectedIndex(const AtspiTabStrip& strip)
{
    for (std::size_t i = 0; i < strip.tabs.size(); ++i) {
        if (strip.tabs[i].selected)
            return int(i);
    }
    return std::nullopt;
}

// Reads until the strip holds what `expected` wants; the last read.
std::optional<AtspiTabStrip> readUntil(AtspiTabStrips& strips, const X11ClientWindow& w,
                                       const std::function<bool(const AtspiTabStrip&)>& expected)
{
    // The strip is asked for anew on each poll, since a client's tree may come later than its
    // window. When the time runs out the last read is returned even though it did not satisfy
    // `expected`, so ASSERT_TRUE on the result proves only that some strip was read; tests check
    // its contents again afterwards.
    std::optional<AtspiTabStrip> last;
    XDesktop::waitFor([&] {
        last = strips.strip(*w.pid, w.name, w.clientRect);
        return last && expected(*last);
    });
    return last;
}

struct TabStripsTest : ::testing::Test {
    // One reader for the program: its connection stays up across tests, as the
    // switcher's does.
    static std::shared_ptr<AtspiTabStrips> reader()
    {
        // Never destroyed: its bus connection must not outlive the application object.
        static auto* kept = new std::shared_ptr<AtspiTabStrips>([] {
            // Made on the first call, and the session bus address is read from the environment at
            // that time. A test must therefore have started the bus with
            // AMBRELLIS_REQUIRE_SESSION_BUS before it touches the reader.
            auto strips = std::make_shared<AtspiTabStrips>();
            strips->connectThrough(
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tab-strips-test-session")));
            return strips;
        }());
        return *kept;
    }
    static AtspiTabStrips& strips() { return *reader(); }
};

TEST_F(TabStripsTest, ListsATabWidgetsTabsAndPressSelectsOne)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    // The reader switches the bus's flag on before the client starts, as the switcher
    // does before the user's applications.
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    EXPECT_TRUE(strips().status().isEnabled);
    TabClient client(*desk, QStringLiteral("tab-client listing"),
                     {QStringLiteral("alpha one"), QStringLiteral("beta two"), QStringLiteral("gamma three")});
    const auto w = client.window();
    ASSERT_TRUE(w);
    const auto strip = readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 3; });
    ASSERT_TRUE(strip);
    EXPECT_EQ(titles(*strip), (QStringList{"alpha one", "beta two", "gamma three"}));
    EXPECT_EQ(selectedIndex(*strip), 0);

    // The press is checked from both sides: the client prints the tab it switched to, and a later
    // read shows that tab as selected. Both count from 0, so tabs[2] gives "current 2".
    EXPECT_TRUE(strips().press(strip->tabs[2].object));
    EXPECT_TRUE(client.saw(QStringLiteral("current 2")));
    const auto after = readUntil(strips(), *w, [](const AtspiTabStrip& s) { return selectedIndex(s) == 2; });
    ASSERT_TRUE(after);
    EXPECT_EQ(selectedIndex(*after), 2);
}

TEST_F(TabStripsTest, TabsOpenedAndClosedBetweenReadsAreSeen)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    TabClient client(*desk, QStringLiteral("tab-client changes"), {QStringLiteral("first"), QStringLiteral("second")});
    const auto w = client.window();
    ASSERT_TRUE(w);
    ASSERT_TRUE(readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 2; }));

    client.send(QStringLiteral("add third"));
    // Waits until the client has made the change, so a strip that is still old after this is the
    // reader's doing and not the client's.
    ASSERT_TRUE(client.saw(QStringLiteral("done add third")));
    auto strip = readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 3; });
    ASSERT_TRUE(strip);
    EXPECT_EQ(titles(*strip), (QStringList{"first", "second", "third"}));

    // Closing the first tab moves the others down a place, so a reader that held on to earlier
    // places would give wrong titles, not merely a wrong count.
    client.send(QStringLiteral("close 0"));
    ASSERT_TRUE(client.saw(QStringLiteral("done close 0")));
    strip = readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 2; });
    ASSERT_TRUE(strip);
    EXPECT_EQ(titles(*strip), (QStringList{"second", "third"}));
}

TEST_F(TabStripsTest, AHungClientCostsOneRequestBound)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    TabClient client(*desk, QStringLiteral("tab-client hung"), {QStringLiteral("stuck"), QStringLiteral("tab")});
    const auto w = client.window();
    ASSERT_TRUE(w);
    // A good read first, so that the failure below comes from the hang and not from a client that
    // has yet to appear on the bus.
    ASSERT_TRUE(readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 2; }));

    client.send(QStringLiteral("hang 3"));
    QElapsedTimer timer;
    timer.start();
    // The client's main thread sleeps: its bridge answers nothing.
    const auto strip = strips().strip(*w->pid, w->name, w->clientRect);
    // Taken right behind the one read, before the hang is waited out below.
    const qint64 elapsed = timer.elapsed();
    EXPECT_FALSE(strip);
    // One 0.25 s bound, with room for a loaded machine; nowhere near the hang.
    EXPECT_LT(elapsed, 750);
    // The client has to wake first; after that reads must recover within the time readUntil waits.
    EXPECT_TRUE(client.saw(QStringLiteral("done hang 3")));
    EXPECT_TRUE(readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 2; }));
}

// A read that ran into the bound leaves the application alone for a while; the
// user's own choice of a tab must still reach it, and wait out a short stall.
TEST_F(TabStripsTest, APressReachesAClientThatWasSlowAMomentAgo)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    TabClient client(*desk, QStringLiteral("tab-client slow"), {QStringLiteral("one"), QStringLiteral("two")});
    const auto w = client.window();
    ASSERT_TRUE(w);
    // The tab's object is fetched while the client still answers, as the press below needs it at a
    // time when no read gets through.
    const auto strip = readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 2; });
    ASSERT_TRUE(strip);

    // 0.8 s is longer than the 0.25 s a read waits, so the next read fails, yet short enough for a
    // press to wait out.
    client.send(QStringLiteral("hang 0.8"));
    EXPECT_FALSE(strips().strip(*w->pid, w->name, w->clientRect)); // runs into the read's bound
    EXPECT_TRUE(strips().press(strip->tabs[1].object));
    EXPECT_TRUE(client.saw(QStringLiteral("current 1")));
    // Answering the press ends the rest: reads work again at once.
    EXPECT_TRUE(strips().strip(*w->pid, w->name, w->clientRect));
}

TEST_F(TabStripsTest, ThreeWindowsOfThirtyTabsAreListedWithinTheTabTimeOut)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    std::vector<std::unique_ptr<TabClient>> clients;
    std::vector<X11ClientWindow> windows;
    for (int c = 0; c < 3; ++c) {
        QStringList tabs;
        for (int t = 0; t < 30; ++t)
            tabs << QStringLiteral("window %1 tab %2").arg(c).arg(t);
        // The titles differ by number, because window() finds each client by its title.
        clients.push_back(std::make_unique<TabClient>(*desk, QStringLiteral("tab-client many %1").arg(c), tabs));
    }
    for (auto& c : clients) {
        const auto w = c->window();
        ASSERT_TRUE(w);
        // Waits out each client's start here, so the timed loop measures reading alone.
        ASSERT_TRUE(readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 30; }));
        windows.push_back(*w);
    }
    // As a listing reads them: one window after another, the strips already found once.
    QElapsedTimer timer;
    timer.start();
    std::size_t tabs = 0;
    for (const auto& w : windows) {
        const auto strip = strips().strip(*w.pid, w.name, w.clientRect);
        ASSERT_TRUE(strip);
        tabs += strip->tabs.size();
    }
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(tabs, 90u);
    EXPECT_LT(elapsed, 750);
    std::printf("three windows of thirty tabs listed in %lld ms\n", static_cast<long long>(elapsed));
}

TEST_F(TabStripsTest, ATerminalsTabsAreListedAndSelectedThroughTheScripts)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    TabClient client(*desk, QStringLiteral("tab-client terminal"),
                     {QStringLiteral("shell one"), QStringLiteral("shell two")}, QStringLiteral("gnome-terminal"));
    const auto w = client.window();
    ASSERT_TRUE(w);
    ASSERT_TRUE(readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 2; }));

    // No desktop entry names it: its window class makes it the terminal.
    QTemporaryDir empty;
    // The only directory given for desktop entries is empty, so applications installed on the
    // machine cannot decide the result.
    auto installed =
        std::make_shared<XdgApplicationSource>(QStringList{empty.path()}, QStringLiteral("C"), QStringList{});
    ProcProcessTable processes;
    auto workspace = std::make_shared<X11Workspace>(desk->connection(), installed, processes);
    const auto app = workspace->runningApplication(*w->pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, QStringLiteral("org.gnome.Terminal.desktop"));

    // The path of a listing: the tab service sends its scripts to the responder, which answers
    // them from the strips of the shared reader. The workspace tells both which applications run.
    AtspiScriptResponder scripting(desk->connection(), workspace, reader());
    BrowserTabService tabs(scripting, *workspace);
    std::vector<BrowserTab> listed;
    // A listing is not limited to one window and may hold tabs of others on the desktop, so it is
    // filtered by window.
    for (const BrowserTab& t : tabs.tabs().result()) {
        if (t.windowIdentifier == std::int64_t(w->id))
            listed.push_back(t);
    }
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].browser, BrowserTab::Browser::terminal);
    EXPECT_EQ(listed[0].title, QStringLiteral("shell one"));
    EXPECT_EQ(listed[1].title, QStringLiteral("shell two"));
    // tabIndex counts from 1 while the client counts from 0: the second tab is 2 here and "current
    // 1" below.
    EXPECT_EQ(listed[1].tabIndex, 2);

    EXPECT_TRUE(tabs.activate(listed[1]).result());
    EXPECT_TRUE(client.saw(QStringLiteral("current 1")));
    // Activating a tab must also bring its window forward, which the window manager does in its
    // own time; hence the wait.
    EXPECT_TRUE(XDesktop::waitFor([&] { return X11Clients::desktopState(desk->x()).activeWindow == w->id; }));
}

// A real GTK terminal: LXTerminal's notebook is a page tab list like any other.
TEST_F(TabStripsTest, AGtkTerminalsTabsAreListedAndSelectedThroughTheScripts)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    if (QStandardPaths::findExecutable(QStringLiteral("lxterminal")).isEmpty())
        GTEST_SKIP() << "lxterminal is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    // A home and shell of its own: nothing retitles the tabs.
    QTemporaryDir home;
    QProcess terminal;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), desk->display());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    terminal.setProcessEnvironment(env);
    // With --no-remote the window belongs to the process started here and is not handed to a
    // running lxterminal, so the search by process id below can find it.
    terminal.start(QStringLiteral("lxterminal"),
                   {QStringLiteral("--no-remote"), QStringLiteral("--tabs=lxalpha,lxbeta,lxgamma")});
    ASSERT_TRUE(terminal.waitForStarted(5000));
    // Ends the terminal on every way out of the test, the early return of a failed ASSERT
    // included. Declared after `terminal`, it is destroyed first and so still has a process to
    // end.
    struct Ender {
        QProcess& p;
        ~Ender()
        {
            p.kill();
            p.waitForFinished(3000);
        }
    } ender{terminal};

    std::optional<X11ClientWindow> w;
    ASSERT_TRUE(XDesktop::waitFor(
        [&] {
            for (const X11ClientWindow& c : X11Clients::read(desk->x(), desk->clientList())) {
                // Found by process and not by title, as the terminal names its window itself.
                if (c.pid && *c.pid == ProcessID(terminal.processId()))
                    w = c;
            }
            return w.has_value();
        },
        20));
    QTemporaryDir empty;
    auto installed =
        std::make_shared<XdgApplicationSource>(QStringList{empty.path()}, QStringLiteral("C"), QStringList{});
    ProcProcessTable processes;
    auto workspace = std::make_shared<X11Workspace>(desk->connection(), installed, processes);
    AtspiScriptResponder scripting(desk->connection(), workspace, reader());
    BrowserTabService tabs(scripting, *workspace);
    std::vector<BrowserTab> listed;
    // Its tree comes a moment after its window.
    XDesktop::waitFor(
        [&] {
            // Emptied for each try; otherwise the tabs of an earlier, partial listing would be
            // counted again.
            listed.clear();
            for (const BrowserTab& t : tabs.tabs().result()) {
                if (t.windowIdentifier == std::int64_t(w->id))
                    listed.push_back(t);
            }
            return listed.size() == 3;
        },
        20);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].browser, BrowserTab::Browser::terminal);
    // Only the end is compared, so the terminal may put text of its own before the name given on
    // the command line.
    EXPECT_TRUE(listed[0].title.endsWith(QLatin1String("lxalpha"))) << listed[0].title.toStdString();
    EXPECT_TRUE(listed[1].title.endsWith(QLatin1String("lxbeta"))) << listed[1].title.toStdString();
    EXPECT_EQ(listed[2].title, QStringLiteral("lxgamma"));

    EXPECT_TRUE(tabs.activate(listed[0]).result());
    // The window takes the selected tab's title.
    EXPECT_TRUE(XDesktop::waitFor([&] {
        for (const X11ClientWindow& c : X11Clients::read(desk->x(), desk->clientList())) {
            if (c.id == w->id)
                return c.name.endsWith(QLatin1String("lxalpha"));
        }
        return false;
    }));
}

TEST_F(TabStripsTest, AWindowElementsTabStripIsReadAndPressedThroughAccessibility)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    TabClient client(*desk, QStringLiteral("tab-client elements"),
                     {QStringLiteral("north"), QStringLiteral("south"), QStringLiteral("east")});
    const auto w = client.window();
    ASSERT_TRUE(w);
    ASSERT_TRUE(readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 3; }));

    QTemporaryDir empty;
    auto installed =
        std::make_shared<XdgApplicationSource>(QStringList{empty.path()}, QStringLiteral("C"), QStringList{});
    ProcProcessTable processes;
    X11Workspace workspace(desk->connection(), installed, processes);
    // Takes the same reader as the scripts do, so window elements and listings see the same
    // strips.
    X11WindowElements accessibility(desk->connection(), Clock::system(), reader());
    BrowserTabAlertService service(accessibility, workspace);
    const AXElementRef window = accessibility.windowElement(w->id, *w->pid);
    // The caller says which browser it is, and the window need not bear that out: this client is a
    // plain tab widget, and its three tabs are still returned.
    const auto tabs = service.tabsInWindow(window, w->id, BrowserTab::Browser::chromium);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[1].title, QStringLiteral("south"));
    EXPECT_EQ(tabs[2].tabIndex, 3);
    EXPECT_TRUE(tabs[2].usesNativeWindowIdentifier);
    // Every window of the process, as the search falls back to.
    EXPECT_EQ(service.tabsInProcess(*w->pid, BrowserTab::Browser::chromium).size(), 3u);

    // selectTab counts from 1: 3 is the last tab, which the client reports as "current 2", and 4
    // lies past the end and must be refused.
    EXPECT_TRUE(service.selectTab(*w->pid, w->id, 3));
    EXPECT_TRUE(client.saw(QStringLiteral("current 2")));
    EXPECT_FALSE(service.selectTab(*w->pid, w->id, 4));
    // No tab plays sound: no reading.
    EXPECT_TRUE(service.survey({*w->pid}).readings.empty());
}

// The reader takes the bounded session bus's connection once it answered; a bus that
// does not answer leaves it unavailable at once, so reads never wait on it.
TEST(TabStripsSessionBus, TheBoundedBusHandsOverItsConnectionOrItsSilence)
{
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    // Turns the event loop while it waits. A plain test runs none, so results that are delivered
    // through events would otherwise never arrive.
    const auto spin = [](const std::function<bool()>& done) {
        return XDesktop::waitFor([&] {
            QCoreApplication::processEvents();
            return done();
        });
    };
    {
        // This half has a reader of its own and not the fixture's, since it checks the states a
        // reader goes through from its start.
        BoundedSessionBus session(BoundedSessionBus::Options{bus->address()});
        session.start();
        auto strips = std::make_shared<AtspiTabStrips>();
        // Checked before the session is handed over: a reader starts out as connecting, not as
        // unavailable.
        EXPECT_EQ(strips->state(), AtspiTabStrips::BusState::connecting);
        AtspiTabStrips::connectThroughSessionBus(strips, session);
        EXPECT_TRUE(spin([&] { return strips->state() == AtspiTabStrips::BusState::connected; }));
        EXPECT_TRUE(strips->status().busFound);
        EXPECT_TRUE(strips->status().isEnabled);
    }
    test::SilentUnixSocket silent;
    ASSERT_TRUE(silent.isListening());
    BoundedSessionBus session(BoundedSessionBus::Options{QStringLiteral("unix:path=") + silent.path(), 0.2, 60, 60});
    session.start();
    auto strips = std::make_shared<AtspiTabStrips>();
    AtspiTabStrips::connectThroughSessionBus(strips, session);
    ASSERT_TRUE(spin([&] { return strips->state() == AtspiTabStrips::BusState::unavailable; }));
    EXPECT_EQ(strips->status().message, QStringLiteral("the session bus did not answer"));
    // Timed only now, when the reader already knows that the bus is silent. 50 ms is well below
    // the 250 ms that one unanswered request would cost, so the test fails if the read sends any.
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(strips->strip(ProcessID(getpid()), QStringLiteral("any"), Rect(0, 0, 10, 10)));
    EXPECT_LT(t.elapsed(), 50) << "a read does not wait for a bus that did not answer";
}

TEST(TabStripsNames, BrowserAnnotationsLeaveTheTitleAndTheIndicator)
{
    struct Case {
        const char* name;
        const char* title;
        const char* indicator;
    };
    // Annotations are taken off the end, more than one if need be: "Tea - Pinned - Audio playing"
    // becomes "Tea" and keeps only the sound as its indicator. "Rock - Paper - Scissors" stays
    // whole, because a hyphen alone does not make an annotation.
    const Case cases[] = {
        {"News", "News", ""},
        {"News - Audio playing", "News", "Audio playing"},
        {"Page a title - Memory usage - 22.7 MB", "Page a title", ""},
        {"Call - Microphone and camera recording", "Call", "Microphone and camera recording"},
        {"Tea - Pinned - Audio playing", "Tea", "Audio playing"},
        {"Rock - Paper - Scissors", "Rock - Paper - Scissors", ""},
    };
    for (const Case& c : cases) {
        // New for each case, so an indicator left by an earlier one cannot make a later case pass.
        QString indicator;
        EXPECT_EQ(AtspiTabStrips::titleOfName(QString::fromUtf8(c.name), &indicator), QString::fromUtf8(c.title))
            << c.name;
        EXPECT_EQ(indicator, QString::fromUtf8(c.indicator)) << c.name;
    }
}

// The workspace, scripting and tab service a listing goes through, over the test desktop.
struct Listing {
    explicit Listing(XDesktop& desk)
        : installed(
            std::make_shared<XdgApplicationSource>(QStringList{empty.path()}, QStringLiteral("C"), QStringList{})),
          workspace(std::make_shared<X11Workspace>(desk.connection(), installed, processes)),
          scripting(desk.connection(), workspace, TabStripsTest::reader()), tabs(scripting, *workspace)
    {}
    // Runs a whole listing and keeps one window's tabs, so each call costs as much as listing
    // everything.
    std::vector<BrowserTab> of(const X11ClientWindow& w)
    {
        std::vector<BrowserTab> out;
        for (BrowserTab& t : tabs.tabs().result()) {
            if (t.windowIdentifier == std::int64_t(w.id))
                out.push_back(std::move(t));
        }
        return out;
    }
    // The order of the members matters, as they are built in it: `installed` needs the directory's
    // path, the workspace needs `installed` and `processes`, and the last two need the workspace.
    QTemporaryDir empty;
    std::shared_ptr<XdgApplicationSource> installed;
    ProcProcessTable processes;
    std::shared_ptr<X11Workspace> workspace;
    AtspiScriptResponder scripting;
    BrowserTabService tabs;
};

QStringList titlesOf(const std::vector<BrowserTab>& tabs)
{
    QStringList out;
    for (const BrowserTab& t : tabs)
        out << t.title;
    return out;
}

// Names that tell their place: numbered("slow", 3) gives "slow 0", "slow 1" and "slow 2".
QStringList numbered(const QString& stem, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("%1 %2").arg(stem).arg(i);
    return out;
}

// A peer that answers every call after 200 ms costs its own tabs: the others' are
// listed within the tab search's deadline.
TEST_F(TabStripsTest, OneSlowApplicationCostsOnlyItsOwnTabs)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    // Chrome comes first of the browsers a listing asks.
    AccessiblePeer slow(*desk,
                        QJsonObject{{"class", "google-chrome"},
                                    {"delayMs", 200},
                                    {"windows", QJsonArray{QJsonObject{{"title", "slow - Google Chrome"},
                                                                       {"x", 40},
                                                                       {"y", 40},
                                                                       {"tabs", tabList(numbered("slow", 30))}}}}});
    ASSERT_TRUE(slow.ready());
    TabClient chromium(*desk, QStringLiteral("fast chromium"), numbered(QStringLiteral("chromium"), 30),
                       QStringLiteral("chromium"));
    TabClient firefox(*desk, QStringLiteral("fast firefox"), numbered(QStringLiteral("firefox"), 30),
                      QStringLiteral("firefox"));
    const auto c = chromium.window();
    const auto f = firefox.window();
    ASSERT_TRUE(c && f);
    // The slow window must really be on the desktop, else the listing would be fast with nothing
    // to hold it up.
    ASSERT_EQ(slow.windows().size(), 1u);
    Listing listing(*desk);
    // Their strips found once, as after the first press.
    ASSERT_TRUE(XDesktop::waitFor([&] { return listing.of(*c).size() == 30 && listing.of(*f).size() == 30; }));

    // Without this the timed listing could be served from the read that the wait above has just
    // made.
    strips().forgetReads();
    QElapsedTimer timer;
    timer.start();
    const std::vector<BrowserTab> all = listing.tabs.tabs().result();
    const qint64 elapsed = timer.elapsed();
    std::size_t fast = 0;
    // Adds one for each tab of either fast window; whatever the slow peer managed to give is left
    // out of the count.
    for (const BrowserTab& t : all)
        fast += t.windowIdentifier == std::int64_t(c->id) || t.windowIdentifier == std::int64_t(f->id);
    EXPECT_EQ(fast, 60u);
    // A 200 ms answer stays within the 250 ms bound of one request, so no single call times out.
    // Thirty tabs asked one after another would take 6 s, so this holds only if the slow read is
    // cut off as a whole or runs beside the others.
    EXPECT_LT(elapsed, 750);
    std::printf("3 windows x 30 tabs, one peer answering after 200 ms: %zu other tabs listed in %lld ms\n", fast,
                static_cast<long long>(elapsed));
}

// The press's inspection reads every strip; a listing asked right behind it shares
// that read rather than waiting for it and reading them all again.
TEST_F(TabStripsTest, AListingRightAfterThePressSharesItsRead)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    TabClient one(*desk, QStringLiteral("two hundred one"), numbered(QStringLiteral("one"), 200),
                  QStringLiteral("chromium"));
    TabClient two(*desk, QStringLiteral("two hundred two"), numbered(QStringLiteral("two"), 200),
                  QStringLiteral("chromium"));
    const auto a = one.window();
    const auto b = two.window();
    ASSERT_TRUE(a && b);
    Listing listing(*desk);
    ASSERT_TRUE(XDesktop::waitFor([&] { return listing.of(*a).size() == 200 && listing.of(*b).size() == 200; }));

    strips().forgetReads();
    QElapsedTimer timer;
    timer.start();
    // The result is not waited for before the listing is asked: the two must be under way together
    // for the listing to join the read.
    auto inspection = listing.tabs.windows(false);
    auto tabs = listing.tabs.tabs();
    const std::size_t listed = tabs.result().size();
    // Stopped after the listing's result and before the inspection's is fetched, so it is the
    // listing's wait that is measured.
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(inspection.result().size(), 2u);
    EXPECT_GE(listed, 400u);
    EXPECT_LT(elapsed, 750);
    std::printf("200 + 200 tabs listed right behind the press's inspection in %lld ms\n",
                static_cast<long long>(elapsed));
}

// The listing right behind the press's inspection shares its read: the peer answers
// the requests of one read, not two.
TEST_F(TabStripsTest, AListingBehindTheInspectionReadsNothingAgain)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    AccessiblePeer peer(
        *desk,
        QJsonObject{
            {"class", "chromium"},
            {"windows",
             QJsonArray{
                 QJsonObject{{"title", "first - Chromium"}, {"x", 0}, {"y", 0}, {"tabs", tabList(numbered("first", 20))}},
                 QJsonObject{
                     {"title", "second - Chromium"}, {"x", 700}, {"y", 0}, {"tabs", tabList(numbered("second", 20))}}}}});
    ASSERT_TRUE(peer.ready());
    const auto windows = peer.windows();
    ASSERT_EQ(windows.size(), 2u);
    Listing listing(*desk);
    // Waits until the peer's tree can be read, so that the requests counted below are those of an
    // ordinary read.
    ASSERT_TRUE(XDesktop::waitFor([&] { return listing.of(windows[0]).size() == 20; }));

    // One read on its own, as the press's inspection makes it.
    strips().forgetReads();
    // The peer's count runs on from its start, so a read is measured as the difference between two
    // counts.
    int before = peer.calls();
    ASSERT_EQ(listing.tabs.windows(false).result().size(), 2u);
    const int oneRead = peer.calls() - before;
    // Two windows of 20 tabs make 40, and a read asks more than one thing per tab. With 40 or
    // fewer the tabs were not really read, and the comparison below would prove nothing.
    ASSERT_GT(oneRead, 40);

    // The read just measured must not serve the next one, or the second count would come out too
    // low.
    strips().forgetReads();
    before = peer.calls();
    auto inspection = listing.tabs.windows(false);
    const auto listed = listing.tabs.tabs().result();
    EXPECT_EQ(inspection.result().size(), 2u);
    EXPECT_EQ(listed.size(), 40u);
    // Equality is the point: a listing that read for itself would bring the count to about twice
    // oneRead.
    EXPECT_EQ(peer.calls() - before, oneRead) << "the listing asked again";
}

// The X window's title and the accessible frame's name are given apart, as a browser may add a
// sound note or "(Incognito)" to the second alone.
QJsonObject maximised(const QString& title, const QString& frameName, const QJsonArray& tabs)
{
    return QJsonObject{{"title", title}, {"frameName", frameName}, {"maximized", true}, {"tabs", tabs}};
}

// Two maximised Chromium windows on one spot, one playing sound, one incognito: each
// lists its own tabs, with its own badges and mode.
TEST_F(TabStripsTest, TwoMaximisedWindowsOnePlayingOneIncognitoListTheirOwnTabs)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    QJsonArray privateTabs = tabList({QStringLiteral("Otter"), QStringLiteral("Panda - Audio muted")});
    // A QJsonArray gives out copies, so the tab is taken out, given its control and put back.
    QJsonObject panda = privateTabs[1].toObject();
    panda.insert(QStringLiteral("controls"), QJsonArray{QJsonObject{{"name", "Mute tab"}, {"showing", true}}});
    privateTabs[1] = panda;
    AccessiblePeer peer(
        *desk, QJsonObject{{"class", "chromium"},
                           {"windows",
                            QJsonArray{maximised("Lemur - Chromium", "Lemur - Audio playing - Chromium",
                                                 tabList({"Lemur - Audio playing", "Koala"})),
                                       maximised("Otter - Chromium", "Otter - Chromium (Incognito)", privateTabs)}}});
    ASSERT_TRUE(peer.ready());
    const auto windows = peer.windows();
    ASSERT_EQ(windows.size(), 2u);
    // A window can be mapped before it is maximised. The test needs both on exactly the same
    // rectangle, so that their place cannot tell them apart.
    ASSERT_TRUE(XDesktop::waitFor([&] {
        const auto now = peer.windows();
        return now.size() == 2 && now[0].clientRect == now[1].clientRect;
    })) << "both maximised";

    Listing listing(*desk);
    EXPECT_EQ(titlesOf(listing.of(windows[0])), (QStringList{"Lemur", "Koala"}));
    const auto privateListed = listing.of(windows[1]);
    EXPECT_EQ(titlesOf(privateListed), (QStringList{"Otter", "Panda"}));
    for (const BrowserTab& t : privateListed)
        EXPECT_FALSE(t.allowsFaviconRequest) << "a private window's tabs ask no site for an icon";
    std::map<std::int64_t, bool> incognito;
    for (const ScriptedBrowserWindow& w : listing.tabs.windows(true).result())
        incognito[w.identifier] = w.isIncognito;
    // The whole map is compared, so a window too many or too few fails as well as a wrong mode.
    EXPECT_EQ(incognito, (std::map<std::int64_t, bool>{{windows[0].id, false}, {windows[1].id, true}}));

    // The badges: the playing tab plays; the muted one, whose control still says
    // "Mute tab", does not.
    X11WindowElements accessibility(desk->connection(), Clock::system(), reader());
    BrowserTabAlertService service(accessibility, *listing.workspace);
    const auto survey = service.survey({peer.pid()});
    // One reading for four tabs: neither the silent tabs nor the muted one gives any.
    ASSERT_EQ(survey.readings.size(), 1u);
    EXPECT_EQ(survey.readings[0].windowID, std::optional<WindowID>(windows[0].id));
    // The description is put together anew from title and indicator with an en dash, while the
    // tab's own name had a hyphen.
    EXPECT_EQ(survey.readings[0].accessibilityDescription, QStringLiteral("Lemur \u2013 Audio playing"));
}

// Two windows of one title on one spot cannot be told apart: neither gets tabs that
// may be the other's.
TEST_F(TabStripsTest, WindowsThatCannotBeToldApartGetNoTabs)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    AccessiblePeer peer(
        *desk,
        QJsonObject{{"class", "chromium"},
                    {"windows",
                     QJsonArray{maximised("New Tab - Chromium", "New Tab - Chromium", tabList({"New Tab", "Heron"})),
                                maximised("New Tab - Chromium", "New Tab - Chromium", tabList({"New Tab", "Ibis"}))}}});
    ASSERT_TRUE(peer.ready());
    const auto windows = peer.windows();
    ASSERT_EQ(windows.size(), 2u);
    // Until the two rectangles are equal the windows still differ by place, and tabs could be
    // listed for them after all.
    ASSERT_TRUE(XDesktop::waitFor([&] {
        const auto now = peer.windows();
        return now.size() == 2 && now[0].clientRect == now[1].clientRect;
    }));
    Listing listing(*desk);
    EXPECT_TRUE(listing.of(windows[0]).empty());
    EXPECT_TRUE(listing.of(windows[1]).empty());
    // The same must hold for the other way in, by window element, which does not go through the
    // scripts.
    X11WindowElements accessibility(desk->connection(), Clock::system(), reader());
    BrowserTabAlertService service(accessibility, *listing.workspace);
    EXPECT_TRUE(service
                    .tabsInWindow(accessibility.windowElement(windows[1].id, peer.pid()), windows[1].id,
                                  BrowserTab::Browser::chromium)
                    .empty());
}

// Browsers name a frame with more than the X window's title; two maximised windows lie
// on one spot; a frame two windows fit alike goes to neither.
TEST(TabStripsFrames, WindowsAreMatchedToFramesAsBrowsersNameThem)
{
    const Rect screen(0, 0, 1440, 900);
    const Rect left(0, 0, 700, 900);
    const Rect right(740, 0, 700, 900);
    // Larger than `screen` by 4 on the left, right and bottom and by 24 at the top: -4 + 1448 is
    // 1444, and -24 + 928 is 904.
    const Rect decorated(-4, -24, 1448, 928); // the window manager's frame around `screen`
    struct Frame {
        const char* name;
        // Absent when a frame gives no extents; its name is then all there is to match by.
        std::optional<Rect> extents;
        // The title of the frame's selected tab, which decides when neither name nor place does;
        // empty when it is not known.
        const char* selected;
    };
    struct Window {
        const char* title;
        Rect client;
    };
    struct Case {
        const char* what;
        std::vector<Window> windows;
        std::vector<Frame> frames;
        std::vector<int> expected; // frame index per window, -1 for none
    };
    // Each case turns on one rule. In the first the frames come in the other order than the
    // windows, so {1, 0} shows that they are matched by name and not by position. Where two frames
    // fit equally well the answer is -1: no tabs are better than another window's.
    const Case cases[] = {
        {"one plays sound, one is incognito, both maximised",
         {{"Lemur - Chromium", screen}, {"Otter - Chromium", screen}},
         {{"Otter - Chromium (Incognito)", screen, "Otter"}, {"Lemur - Audio playing - Chromium", screen, "Lemur"}},
         {1, 0}},
        {"a muted window's frame", {{"Lemur - Chromium", screen}}, {{"Lemur - Audio muted - Chromium", screen, ""}}, {0}},
        {"same title, same place: neither",
         {{"New Tab - Chromium", screen}, {"New Tab - Chromium", screen}},
         {{"New Tab - Chromium", screen, "New Tab"}, {"New Tab - Chromium", screen, "New Tab"}},
         {-1, -1}},
        {"same title, each in its place",
         {{"New Tab - Chromium", left}, {"New Tab - Chromium", right}},
         {{"New Tab - Chromium", right, ""}, {"New Tab - Chromium", left, ""}},
         {1, 0}},
        {"one frame for two windows of one title: the one it lies on",
         {{"Docs - Chromium", left}, {"Docs - Chromium", right}},
         {{"Docs - Chromium", right, ""}},
         {-1, 0}},
        {"names differ: the frame on the window", {{"Tea", screen}}, {{"Other", screen, ""}}, {0}},
        {"names differ, two frames on the window: the selected tab tells",
         {{"Koala - Chromium", screen}},
         {{"Window A", screen, "Panda"}, {"Window B", screen, "Koala"}},
         {1}},
        {"names differ, two frames alike: neither", {{"Koala", screen}}, {{"A", screen, ""}, {"B", screen, ""}}, {-1}},
        {"extents of the window manager's frame", {{"Tea", screen}}, {{"Other", decorated, ""}}, {0}},
        {"a frame elsewhere with another name", {{"Tea", left}}, {{"Other", right, ""}}, {-1}},
        {"a frame without extents, by name", {{"Tea", left}}, {{"Tea", std::nullopt, ""}}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<AtspiWindow> windows;
        // Only windows that fill the screen get `decorated` as the window manager's frame; the
        // others have none. The case of the decorated extents depends on it, as its frame differs
        // from the client rectangle.
        for (const Window& w : c.windows)
            windows.push_back({0, QString::fromUtf8(w.title), w.client,
                               w.client == screen ? std::optional<Rect>(decorated) : std::nullopt});
        std::vector<AtspiFrameTraits> frames;
        for (const Frame& f : c.frames)
            frames.push_back({QString::fromUtf8(f.name), f.extents, QString::fromUtf8(f.selected)});
        const auto matched = AtspiTabStrips::matchFrames(windows, frames);
        std::vector<int> got;
        for (const auto& m : matched)
            got.push_back(m ? int(*m) : -1);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(TabStripsNames, ATabsSoundIsReadFromItsNameAndItsControls)
{
    // AT-SPI hands out states as a bit mask in which a state's number is its bit: showing is 25
    // and pressed is 20.
    constexpr std::uint64_t showing = std::uint64_t(1) << 25;
    constexpr std::uint64_t pressed = std::uint64_t(1) << 20;
    using Control = AtspiTabStrips::Control;
    struct Case {
        const char* name;
        std::vector<Control> controls;
        const char* indicator;
        bool muted;
    };
    // A control counts only while it shows. "Mute tab" with no state says nothing, showing it
    // means that the tab plays, and showing and pressed it means muted. Muting takes away the
    // sound indicator and no other: the last case is muted and still says "Camera recording".
    const Case cases[] = {
        {"News - Audio playing", {}, "Audio playing", false},
        // Chromium keeps the control named "Mute tab" on a muted tab.
        {"News - Audio muted", {{"Mute tab", showing}}, "", true},
        {"News - Audio muted", {}, "", true},
        // Firefox names no sound in the tab: its control does.
        {"News", {{"Close tab", showing}, {"Mute tab", showing}}, "Audio playing", false},
        {"News", {{"Unmute tab", showing}}, "", true},
        {"News", {{"Unmute tab (Ctrl+M)", showing}}, "", true},
        {"News", {{"Mute tab", showing | pressed}}, "", true},
        {"News", {{"Mute tab", 0}}, "", false},
        {"News", {{"Close tab", showing}}, "", false},
        {"Call - Camera recording - Audio muted", {}, "Camera recording", true},
    };
    for (const Case& c : cases) {
        const AtspiTabStrips::Sound sound = AtspiTabStrips::soundOf(QString::fromUtf8(c.name), c.controls);
        EXPECT_EQ(sound.indicator, QString::fromUtf8(c.indicator)) << c.name;
        EXPECT_EQ(sound.muted, c.muted) << c.name;
    }
}

// The suite's stand-in application on the accessibility bus (tests/clients/atspi_peer.cpp):
// one window and one frame with a page tab list and a document, answering as told.
class PeerClient {
public:
    PeerClient(XDesktop& desk, const QString& title, const QStringList& options) : desk_(desk), title_(title)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), desk.display());
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The title always goes first and the test's own options follow it.
        process_.start(qEnvironmentVariable("AMBRELLIS_ATSPI_PEER"),
                       QStringList{QStringLiteral("--title"), title} + options);
        process_.waitForStarted(5000);
    }
    ~PeerClient()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    // Registered on the bus and its window managed; the window.
    std::optional<X11ClientWindow> window()
    {
        // The window may be up before the peer has finished setting up, and a read at that moment
        // could find no tabs. Waiting for the line first rules that out.
        if (!saw(QStringLiteral("ready")))
            return std::nullopt;
        std::optional<X11ClientWindow> found;
        XDesktop::waitFor([&] {
            for (const X11ClientWindow& w : X11Clients::read(desk_.x(), desk_.clientList())) {
                // Both title and process must fit, so the window of a peer from another test is
                // not taken for this one.
                if (w.name == title_ && w.pid && *w.pid == ProcessID(process_.processId()))
                    found = w;
            }
            return found.has_value();
        });
        return found;
    }
    bool saw(const QString& line)
    {
        return XDesktop::waitFor([&] {
            process_.waitForReadyRead(10);
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
            return output_.split(QLatin1Char('\n')).contains(line);
        });
    }
    ProcessID pid() const { return ProcessID(process_.processId()); }

private:
    XDesktop& desk_;
    QString title_;
    QProcess process_;
    QString output_;
};

// Has to stand in the test body, because GTEST_SKIP returns from the function around it.
#define AMBRELLIS_REQUIRE_PEER()                                                                                       \
    if (qEnvironmentVariable("AMBRELLIS_ATSPI_PEER").isEmpty())                                                        \
        GTEST_SKIP() << "AMBRELLIS_ATSPI_PEER is not set (ctest sets it)";

// Does the same work as Listing, but its caller chooses the strip reader.
struct PeerListing {
    std::shared_ptr<X11Workspace> workspace;
    std::unique_ptr<AtspiScriptResponder> scripting;
    std::unique_ptr<BrowserTabService> service;
    QTemporaryDir empty;
    ProcProcessTable processes;
    explicit PeerListing(XDesktop& desk, std::shared_ptr<AtspiTabStrips> strips)
    {
        auto installed =
            std::make_shared<XdgApplicationSource>(QStringList{empty.path()}, QStringLiteral("C"), QStringList{});
        workspace = std::make_shared<X11Workspace>(desk.connection(), installed, processes);
        // Made in the order they build on one another: the responder takes the workspace, and the
        // service takes both.
        scripting = std::make_unique<AtspiScriptResponder>(desk.connection(), workspace, strips);
        service = std::make_unique<BrowserTabService>(*scripting, *workspace);
    }
    std::vector<BrowserTab> tabsOf(xcb_window_t window)
    {
        std::vector<BrowserTab> out;
        for (const BrowserTab& t : service->tabs().result()) {
            if (t.windowIdentifier == std::int64_t(window))
                out.push_back(t);
        }
        return out;
    }
};

// Counts the captured messages that contain the text and not how often it occurs in them. Tests
// compare the count with 1, which catches both a missing line and a repeated one.
int linesWith(const test::LogCapture& log, const QString& text)
{
    int n = 0;
    for (const QString& m : log.messages(QStringLiteral("registry"), LogLevel::info))
        n += m.contains(text) ? 1 : 0;
    return n;
}

// Peers that claim a supported class and answer a reader with the wrong shape: every
// way in (the press's window inspection, the listing scripts, a press) reads on, and
// the program goes on; each application's wrong shape is said once.
TEST_F(TabStripsTest, MalformedPeersEndNothing)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    AMBRELLIS_REQUIRE_PEER();
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    struct Case {
        const char* windowClass;
        QStringList shapes;
        std::size_t tabs;            // what a read finds
        std::optional<bool> pressed; // a press of the first tab, where one is found
        const char* told;            // part of the one line about it
    };
    // What is lost depends on which answer is wrong. Without usable children, roles or names there
    // is no strip and 0 tabs, while wrong extents, states or attributes still leave both tabs. The
    // prefix matters too: GetChildren=ao leaves nothing, tab:GetChildren=ao leaves both.
    const Case cases[] = {
        {"lxterminal",
         {"GetExtents=(ii)", "GetState=a(ss)", "GetAttributes=(iiii)"},
         2,
         true,
         "gave its extents as (ii) instead of (iiii)"},
        {"chromium", {"GetExtents=a{sv}", "GetState=a{sv}", "GetAttributes=as", "DoAction=s"}, 2, true, "instead of"},
        {"lxterminal", {"GetChildren=au"}, 0, std::nullopt, "gave children as au instead of a(so)"},
        {"chromium", {"GetChildren=ao"}, 0, std::nullopt, "gave children as ao instead of a(so)"},
        {"lxterminal", {"GetChildren=ai"}, 0, std::nullopt, "as ai instead"},
        {"lxterminal", {"GetChildren=ad"}, 0, std::nullopt, "as ad instead"},
        {"chromium", {"tab:GetChildren=ao", "DoAction=vi", "Parent=vs"}, 2, false, "gave children as ao instead of a(so)"},
        {"chromium", {"list:GetChildren=a(ss)"}, 0, std::nullopt, "as a(ss) instead"},
        {"firefox", {"GetRole=s"}, 0, std::nullopt, "gave a number as s instead of u"},
        {"lxterminal", {"Name=vi", "GetExtents=(iiii)u"}, 0, std::nullopt, "gave a name as a variant of int instead of s"},
        {"lxterminal",
         {"GetIndexInParent=s", "DoAction=i", "list:Name=v(so)"},
         2,
         false,
         "gave a name as a variant of (so) instead of s"},
        {"chromium", {"Parent=v(ii)", "DoAction=vb"}, 2, false, "gave the outcome of an action as v instead of b"},
    };
    int k = 0;
    for (const Case& c : cases) {
        // Each peer gets its own title, so a window of the previous case that is still closing is
        // not found instead.
        const QString title = QStringLiteral("malformed peer %1").arg(k++);
        SCOPED_TRACE(c.shapes.join(QLatin1Char(' ')).toStdString());
        QStringList options{QStringLiteral("--class"), QLatin1String(c.windowClass)};
        for (const QString& shape : c.shapes)
            options << QStringLiteral("--shape") << shape;
        // Created before the peer starts and anew for each case, so it holds this case's lines
        // from the very first read.
        test::LogCapture log;
        PeerClient peer(*desk, title, options);
        const auto w = peer.window();
        ASSERT_TRUE(w);
        // The first read walks, the second starts from what the first found.
        std::optional<AtspiTabStrip> strip;
        for (int read = 0; read < 2; ++read)
            strip = strips().strip(*w->pid, w->name, w->clientRect);
        EXPECT_EQ(strip ? strip->tabs.size() : 0u, c.tabs);
        if (c.pressed && strip && !strip->tabs.empty()) {
            // A press that gets a wrong-shaped answer must still return true or false; which of
            // them depends on the case.
            EXPECT_EQ(strips().press(strip->tabs[0].object), *c.pressed);
        }

        // The same peer is now read through the listing scripts and then through the window
        // elements. Each way has to find the same number of tabs as the direct reads.
        PeerListing listing(*desk, reader());
        EXPECT_EQ(listing.tabsOf(w->id).size(), c.tabs);
        X11WindowElements accessibility(desk->connection(), Clock::system(), reader());
        BrowserTabAlertService alerts(accessibility, *listing.workspace);
        EXPECT_EQ(
            alerts.tabsInWindow(accessibility.windowElement(w->id, *w->pid), w->id, BrowserTab::Browser::chromium).size(),
            c.tabs);
        alerts.survey({*w->pid});

        // The two reads, the listing, the window element and the survey all met the same peer, so
        // a count of 1 shows that the fault is remembered beyond a single read.
        EXPECT_EQ(linesWith(log, QLatin1String(c.told)), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
        // Catches lines with any other text about this peer: a case with three wrong shapes must
        // still give one line, not one for each shape.
        EXPECT_EQ(linesWith(log, QStringLiteral("ambrellis_atspi (process %1) gave ").arg(peer.pid())), 1)
            << "one line for one application: " << log.messages().join(QLatin1Char('\n')).toStdString();
    }
}

// A peer that never answers, leaves mid-read or floods is said once, at info level:
// which application, what it did, and for how long it is left alone; a flood costs
// a bounded read.
TEST_F(TabStripsTest, MisbehavingPeersAreToldOfOnceAndCostABoundedRead)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    AMBRELLIS_REQUIRE_PEER();
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    struct Case {
        QStringList options;
        const char* told;
        std::optional<std::size_t> tabs; // absent: whatever was read before it left
        // The cut is what the long list checks, not the deadline: a loaded machine reads
        // 1,100 tabs in more than the usual budget.
        std::chrono::milliseconds budget = AtspiTabStrips::defaultBudget;
    };
    // The first two cases fail in the middle of a read, and the peer is then left alone for 2 s.
    // The other three answer, but with more than a read takes: the surplus is cut and what lies
    // before the cut is kept, for example 1000 of 1100 tabs.
    const Case cases[] = {
        {{"--silent", "GetChildren"}, "did not answer within 250 ms; its tabs are not read for 2 s", 0},
        {{"--vanish", "GetState"}, "left the bus in the middle of a read; its tabs are not read for 2 s", std::nullopt},
        {{"--frames", "5000"}, "lists more than 200 windows; only the first 200 are read", 2},
        {{"--loop", "305"}, "has containers of more than 200 children", 2},
        {{"--tab-count", "1100", "--firefox-list", "1"},
         "has a window of more than 1000 tabs; only the first 1000 are listed",
         1000,
         std::chrono::seconds(10)},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        test::LogCapture log;
        PeerClient peer(*desk, QStringLiteral("misbehaving peer %1").arg(k++),
                        QStringList{QStringLiteral("--class"), QStringLiteral("chromium")} + c.options);
        const auto w = peer.window();
        ASSERT_TRUE(w);
        QElapsedTimer timer;
        timer.start();
        // Goes through strips() and not strip(), since that takes the deadline: the case of 1,100
        // tabs allows 10 s and the others the default.
        const auto read = [&] {
            return strips()
                .strips(*w->pid, {AtspiWindow{0, w->name, w->clientRect, std::nullopt}},
                        std::chrono::steady_clock::now() + c.budget, std::chrono::milliseconds(0))
                .front();
        };
        const auto strip = read();
        const qint64 elapsed = timer.elapsed();
        if (c.tabs) {
            EXPECT_EQ(strip ? strip->tabs.size() : 0u, *c.tabs);
        }
        // Made for the log alone: the same peer is met again, and no second line about it may
        // appear.
        read();
        // The read may overrun its budget by 900 ms at most, so the 10 s case must be done within
        // 10,900 ms.
        EXPECT_LT(elapsed, c.budget.count() + 900);
        std::printf("%s: first read in %lld ms\n", qPrintable(c.options.join(QLatin1Char(' '))),
                    static_cast<long long>(elapsed));
        const QStringList lines = log.messages(QStringLiteral("registry"), LogLevel::info);
        EXPECT_EQ(linesWith(log, QLatin1String(c.told)), 1) << lines.join(QLatin1Char('\n')).toStdString();
        // On a loaded machine the second read may time out on its own; that line says
        // something else and is not the repeat this looks for.
        const int timeOuts = QLatin1String(c.told).startsWith(QLatin1String("did not answer"))
                                 ? 0
                                 : linesWith(log, QStringLiteral("did not answer within"));
        // All lines about the peer less the time-outs: two lines of which one is a time-out count
        // as 1. In the silent case nothing is taken off, since there the time-out is itself the
        // line looked for.
        EXPECT_EQ(linesWith(log, QStringLiteral("ambrellis_atspi (process %1)").arg(peer.pid())) - timeOuts, 1)
            << lines.join(QLatin1Char('\n')).toStdString();
    }
}

// Firefox's list starts with a section and a scroll button: a window of 500 tabs lists
// 500. Names are kept as long as a browser keeps a title, titles as long as a card
// could show.
TEST_F(TabStripsTest, RealWindowsAreListedWholeAndNamesKeptToABrowsersLength)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    AMBRELLIS_REQUIRE_PEER();
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    PeerClient wide(*desk, QStringLiteral("five hundred tabs"),
                    {QStringLiteral("--class"), QStringLiteral("firefox"), QStringLiteral("--tab-count"),
                     QStringLiteral("500"), QStringLiteral("--firefox-list"), QStringLiteral("1")});
    PeerClient longNames(*desk, QStringLiteral("long names"),
                         {QStringLiteral("--class"), QStringLiteral("firefox"), QStringLiteral("--tab-count"),
                          QStringLiteral("20"), QStringLiteral("--name-length"), QStringLiteral("20000")});
    const auto w = wide.window();
    const auto l = longNames.window();
    ASSERT_TRUE(w && l);
    // A single call and no readUntil: the first read alone must bring all 500 tabs.
    const auto strip = strips().strip(*w->pid, w->name, w->clientRect);
    ASSERT_TRUE(strip);
    ASSERT_EQ(strip->tabs.size(), 500u);
    // Counted from 0, so the last of 500 is 499. The section and the scroll button at the head of
    // the list must have been passed over, not taken for tabs.
    EXPECT_EQ(strip->tabs.back().title, QStringLiteral("tab 499"));
    const auto named = strips().strip(*l->pid, l->name, l->clientRect);
    ASSERT_TRUE(named);
    ASSERT_EQ(named->tabs.size(), 20u);
    // What is laid out is shorter still.
    for (const AtspiTab& t : named->tabs) {
        // Two limits, one after the other: a name of 20,000 characters is kept to 4096, and the
        // title made from it to 256.
        EXPECT_EQ(t.name.size(), 4096);
        EXPECT_EQ(t.title.size(), 256);
    }
}

// What the listing scripts answer for a browser window: the shown page's address on
// its tab alone, and a private window marked so (no site icons asked for).
TEST_F(TabStripsTest, TheShownTabHasTheAddressAndAPrivateWindowIsMarked)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    AMBRELLIS_REQUIRE_PEER();
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    PeerClient normal(*desk, QStringLiteral("Plain - Chromium"),
                      {QStringLiteral("--class"), QStringLiteral("chromium"), QStringLiteral("--tabs"),
                       QStringLiteral("Alpha,Beta,Gamma"), QStringLiteral("--selected"), QStringLiteral("1"),
                       QStringLiteral("--address"), QStringLiteral("https://beta.example/page")});
    // Nothing but the "(Incognito)" at the end of its title marks this window as private; no
    // option says so.
    PeerClient secret(*desk, QStringLiteral("Hidden - Chromium (Incognito)"),
                      {QStringLiteral("--class"), QStringLiteral("chromium"), QStringLiteral("--tabs"),
                       QStringLiteral("Delta"), QStringLiteral("--address"), QStringLiteral("https://delta.example/")});
    const auto n = normal.window();
    const auto p = secret.window();
    ASSERT_TRUE(n && p);
    PeerListing listing(*desk, reader());
    const auto plain = listing.tabsOf(n->id);
    ASSERT_EQ(plain.size(), 3u);
    // The peer was started with tab 1 selected, counted from 0, so only Beta has an address and
    // its neighbours have an empty one.
    EXPECT_EQ(plain[0].url, QString());
    EXPECT_EQ(plain[1].url, QStringLiteral("https://beta.example/page"));
    EXPECT_EQ(plain[2].url, QString());
    EXPECT_TRUE(plain[1].allowsFaviconRequest);
    const auto hidden = listing.tabsOf(p->id);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].title, QStringLiteral("Delta"));
    EXPECT_FALSE(hidden[0].allowsFaviconRequest) << "a private window's tabs ask for no site icons";

    std::map<std::int64_t, bool> incognito;
    for (const ScriptedBrowserWindow& window : listing.service->windows(true).result())
        incognito[window.identifier] = window.isIncognito;
    // at() throws for a window that is not in the map, so one left out of the result fails the
    // test too.
    EXPECT_EQ(incognito.at(std::int64_t(p->id)), true);
    EXPECT_EQ(incognito.at(std::int64_t(n->id)), false);
}

// A tab that plays sound carries it in its description, as the media survey reads it.
TEST_F(TabStripsTest, APlayingTabIsSurveyedAsPlaying)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    // The client has no browser's class; the survey is given its process directly and goes by the
    // tab names.
    TabClient client(*desk, QStringLiteral("tab-client sound"),
                     {QStringLiteral("Song - Audio playing"), QStringLiteral("Quiet")});
    const auto w = client.window();
    ASSERT_TRUE(w);
    ASSERT_TRUE(readUntil(strips(), *w, [](const AtspiTabStrip& s) { return s.tabs.size() == 2; }));
    QTemporaryDir empty;
    auto installed =
        std::make_shared<XdgApplicationSource>(QStringList{empty.path()}, QStringLiteral("C"), QStringList{});
    ProcProcessTable processes;
    X11Workspace workspace(desk->connection(), installed, processes);
    X11WindowElements accessibility(desk->connection(), Clock::system(), reader());
    BrowserTabAlertService service(accessibility, workspace);
    const auto survey = service.survey({*w->pid});
    // Two tabs but one reading: "Quiet" carries no annotation and gives none.
    ASSERT_EQ(survey.readings.size(), 1u);
    EXPECT_EQ(survey.readings[0].alert, TabMediaAlert::playingAudio);
    EXPECT_EQ(survey.readings[0].accessibilityDescription, QStringLiteral("Song \u2013 Audio playing"));
}

// Two maximised terminal windows share their bounds and nothing else: no tab of one
// is joined to the other's.
TEST_F(TabStripsTest, TwoTerminalWindowsWithEqualBoundsStayTwo)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    AMBRELLIS_REQUIRE_PEER();
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    PeerClient first(
        *desk, QStringLiteral("terminal one"),
        {QStringLiteral("--class"), QStringLiteral("lxterminal"), QStringLiteral("--tabs"), QStringLiteral("a1,a2")});
    PeerClient second(
        *desk, QStringLiteral("terminal two"),
        {QStringLiteral("--class"), QStringLiteral("lxterminal"), QStringLiteral("--tabs"), QStringLiteral("b1")});
    auto a = first.window();
    auto b = second.window();
    ASSERT_TRUE(a && b);
    // Moves both windows to the same 500 by 400 rectangle at the origin, which makes their bounds
    // as alike as those of two maximised ones.
    for (xcb_window_t id : {a->id, b->id})
        X11Requests::moveResize(desk->x(), id, Point{0, 0}, Size{500, 400});
    // The window manager carries the requests out in its own time. The width is checked as well,
    // because the two frames could already be equal before either was resized.
    ASSERT_TRUE(XDesktop::waitFor([&] {
        const auto read = X11Clients::read(desk->x(), {a->id, b->id});
        return read.size() == 2 && read[0].frame == read[1].frame && read[0].clientRect.width() == 500;
    }));
    PeerListing listing(*desk, reader());
    std::vector<BrowserTab> tabs;
    ASSERT_TRUE(XDesktop::waitFor([&] {
        tabs.clear();
        for (const BrowserTab& t : listing.service->tabs().result()) {
            if (t.windowIdentifier == std::int64_t(a->id) || t.windowIdentifier == std::int64_t(b->id))
                tabs.push_back(t);
        }
        // Two tabs of the first window and one of the second; the comparison below needs all
        // three.
        return tabs.size() == 3;
    }));
    for (const BrowserTab& t : tabs) {
        for (const BrowserTab& other : tabs) {
            if (other.windowIdentifier != t.windowIdentifier) {
                // The key is tested for presence first: two tabs without a key are not joined,
                // although their keys compare equal.
                EXPECT_FALSE(t.groupKey && other.groupKey == t.groupKey) << t.title.toStdString();
            }
        }
    }
}

// A Chromium that is not on the bus is told of by what is true of it: started before
// accessibility was on although it has the flag, or started without the flag.
TEST_F(TabStripsTest, ABrowserAbsentFromTheBusIsToldWhatToDo)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    AMBRELLIS_REQUIRE_SESSION_BUS(bus);
    AMBRELLIS_REQUIRE_PEER();
    ASSERT_TRUE(strips().waitConnected(std::chrono::seconds(10)));
    // Captures from before the peers start, so no line about them can be missed.
    test::LogCapture log;
    // The flag as its own argument, as a browser's command line has it.
    PeerClient flagged(*desk, QStringLiteral("flagged - Chromium"),
                       {QStringLiteral("--class"), QStringLiteral("chromium"), QStringLiteral("--unregistered"),
                        QStringLiteral("1"), QStringLiteral("--force-renderer-accessibility"), QStringLiteral("1")});
    PeerClient plain(
        *desk, QStringLiteral("plain - Chromium"),
        {QStringLiteral("--class"), QStringLiteral("chromium"), QStringLiteral("--unregistered"), QStringLiteral("1")});
    // Both windows must be up, as a listing can only tell of browsers it finds on the desktop.
    ASSERT_TRUE(flagged.window() && plain.window());
    PeerListing listing(*desk, reader());
    // Listed twice on purpose: the counts of 1 below also show that the advice is not repeated
    // with every listing.
    listing.service->tabs().result();
    listing.service->tabs().result();
    const QString lines = log.messages(QStringLiteral("registry"), LogLevel::info).join(QLatin1Char('\n'));
    // The process id in the text ties each line to its peer, so the two pieces of advice cannot be
    // exchanged unnoticed.
    EXPECT_EQ(linesWith(log, QStringLiteral(
                                 "(process %1) is not on the accessibility bus, so its tabs are not listed: it was "
                                 "started before accessibility was on (it has --force-renderer-accessibility); "
                                 "restart it")
                                 .arg(flagged.pid())),
              1)
        << lines.toStdString();
    EXPECT_EQ(linesWith(log, QStringLiteral("(process %1) is not on the accessibility bus, so its tabs are not listed: "
                                            "restart it with --force-renderer-accessibility")
                                 .arg(plain.pid())),
              1)
        << lines.toStdString();
}
} // namespace
} // namespace ambrellis
