#include "platform/linux/x11/X11CapabilityProbe.h"
#include "platform/linux/x11/X11Clients.h"
#include "support/ProgramOnDisplay.h"
#include "support/SessionBusFixtures.h"
#include "support/XDesktop.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace ambrellis;

namespace {

using Program = test::ProgramOnDisplay;

std::optional<xcb_window_t> clientNamed(test::XDesktop& desk, const QString& name)
{
    for (const X11ClientWindow& w : X11Clients::readFromServer(desk.x(), desk.clientList()))
        if (w.name == name)
            return w.id;
    return std::nullopt;
}

xcb_window_t activeWindow(test::XDesktop& desk) { return X11Clients::desktopStateFromServer(desk.x()).activeWindow; }

TEST(ProgramInstance, ASecondLaunchBringsTheRunningCopysSettingsToTheFront)
{
    if (Program::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    QTemporaryDir scratch;
    Program first(desk->display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
    ASSERT_TRUE(first.start()) << first.output().toStdString();
    const std::optional<test::XDesktop::Terminal> terminal = desk->startTerminal(QStringLiteral("in front"));
    ASSERT_TRUE(terminal);

    // Openbox runs no tray: a second launch is the way to Settings. Twice: the first
    // builds the window over the terminal, the second brings it back over it.
    for (int launch = 1; launch <= 2; ++launch) {
        desk->switchToDesktop(0);
        // Asked again while it is not active: on a loaded machine openbox can still be
        // settling the new terminal when the first request comes, and drops it.
        QElapsedTimer sinceAsked;
        ASSERT_TRUE(test::XDesktop::waitFor([&] {
            if (activeWindow(*desk) == terminal->window)
                return true;
            if (!sinceAsked.isValid() || sinceAsked.elapsed() > 500) {
                desk->x().sendRootMessage(terminal->window, desk->x().ewmh()->_NET_ACTIVE_WINDOW, 2, XCB_CURRENT_TIME,
                                          0);
                sinceAsked.start();
            }
            return false;
        })) << "launch "
            << launch << ": the terminal did not become active\n"
            << first.output().toStdString();
        QString log;
        EXPECT_EQ(first.launchAgain(&log), 0) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Ambrellis is already running; asked it to open Settings")))
            << log.toStdString();
        std::optional<xcb_window_t> settings;
        EXPECT_TRUE(test::XDesktop::waitFor([&] {
            settings = clientNamed(*desk, QStringLiteral("Ambrellis Settings"));
            return settings && activeWindow(*desk) == *settings;
        })) << "launch "
            << launch << ": the settings window is not the active window";
        EXPECT_TRUE(first.running());
    }
    desk->closeTerminal(*terminal);
}

// The session bus half works (its queue full, silent after AUTH, no answer to Hello,
// or a flood of bytes): the program starts as soon as without a bus, goes without it,
// and a SIGTERM ends it through its own stop.
TEST(ProgramInstance, ABusThatHalfWorksHoldsNeitherTheStartNorTheStop)
{
    if (Program::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    using Mode = test::HalfWorkingBus::Mode;
    for (const Mode mode : {Mode::fullQueue, Mode::authThenSilence, Mode::neverHello, Mode::flood}) {
        test::HalfWorkingBus bus(mode);
        ASSERT_TRUE(bus.isListening());
        QTemporaryDir scratch;
        Program program(desk->display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
        program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        QElapsedTimer started;
        started.start();
        ASSERT_TRUE(program.start()) << int(mode) << "\n" << program.output().toStdString();
        EXPECT_LT(started.elapsed(), 15000) << int(mode);
        EXPECT_TRUE(program.output().contains(QStringLiteral("the session bus did not answer within")))
            << int(mode) << "\n"
            << program.output().toStdString();
        const double stop = program.terminate(5);
        EXPECT_GE(stop, 0) << int(mode);
        EXPECT_LT(stop, 1.0) << int(mode);
        EXPECT_TRUE(program.exitedNormally()) << int(mode);
        EXPECT_EQ(program.exitCode(), 0) << int(mode);
        EXPECT_TRUE(program.output().contains(QStringLiteral("received SIGTERM; stopping")))
            << int(mode) << "\n"
            << program.output().toStdString();
    }
}

// The report run beside a copy on the same display says what is true for that copy:
// the button's grab is the copy's own (not mouse software's), its settings window is
// not among the cards, and the wheel draws icons whatever the stored view.
TEST(ProgramInstance, AProbeBesideTheRunningCopySaysWhatIsItsOwn)
{
    if (Program::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    QTemporaryDir scratch;
    Program first(desk->display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
    ASSERT_TRUE(first.start()) << first.output().toStdString();
    const std::optional<test::XDesktop::Terminal> terminal = desk->startTerminal(QStringLiteral("beside the probe"));
    ASSERT_TRUE(terminal);
    QString log;
    ASSERT_EQ(first.launchAgain(&log), 0) << log.toStdString();
    ASSERT_TRUE(
        test::XDesktop::waitFor([&] { return clientNamed(*desk, QStringLiteral("Ambrellis Settings")).has_value(); }));

    QString report;
    ASSERT_EQ(first.launchAgain(&report, {QStringLiteral("--probe")}), 0) << report.toStdString();
    EXPECT_TRUE(
        report.contains(QStringLiteral("  trigger tap installed at: session level (measured beside the running copy)\n"
                                       "  the running copy holds the trigger button's grab")))
        << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("mouse software"))) << report.toStdString();
    const QString heading = QStringLiteral("Spiral contents, in order:");
    ASSERT_TRUE(report.contains(heading)) << report.toStdString();
    const QString contents = report.section(heading, 1).section(QStringLiteral("\n\n"), 0, 0);
    EXPECT_TRUE(contents.contains(QStringLiteral("beside the probe"))) << contents.toStdString();
    EXPECT_FALSE(contents.contains(QStringLiteral("Ambrellis Settings"))) << contents.toStdString();
    EXPECT_TRUE(report.contains(
        QStringLiteral("  each window shows: Window View (live previews); the Spiral wheel draws app icons")))
        << report.toStdString();
    desk->closeTerminal(*terminal);
}

// Openbox killed while the switcher runs: within a second its log says so, and so
// does a probe; once a window manager runs again the switcher says that too.
TEST(ProgramInstance, AWindowManagerThatDiesIsNoticedWithinASecond)
{
    if (Program::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    QString why;
    test::XDesktop* desk = test::XDesktop::sharedWith(QStringLiteral("openbox"), &why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir scratch;
    Program program(desk->display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
    ASSERT_TRUE(program.start()) << program.output().toStdString();
    const QString said = QStringLiteral("No window manager is running");
    ASSERT_FALSE(program.output().contains(said));

    QElapsedTimer sinceKilled;
    sinceKilled.start();
    desk->killWindowManager();
    const bool noticed = program.waitForOutput(said, 5);
    const qint64 noticedMs = sinceKilled.elapsed();
    RecordProperty("noticedMs", std::to_string(noticedMs));
    EXPECT_TRUE(noticed) << program.output().toStdString();
    EXPECT_LT(noticedMs, 1000);
    QString report;
    EXPECT_EQ(program.launchAgain(&report, {QStringLiteral("--probe")}), 0);
    EXPECT_TRUE(report.contains(QStringLiteral("  [NO ] Accessibility: Not granted\n        ") + said))
        << report.toStdString();

    ASSERT_TRUE(desk->restartWindowManager(&why)) << why.toStdString();
    EXPECT_TRUE(program.waitForOutput(QStringLiteral("window manager \"Openbox\" is running"), 5))
        << program.output().toStdString();
    EXPECT_TRUE(program.running());
}

// A bare X server, no window manager: Xvfb names its display on standard output.
QString startBareServer(QProcess& server)
{
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
    QByteArray number;
    const bool named = test::XDesktop::waitFor(
        [&] {
            number += server.readAllStandardOutput();
            return number.contains('\n');
        },
        20);
    return named ? QLatin1Char(':') + QString::fromLatin1(number.trimmed()) : QString();
}

TEST(ProgramInstance, ASecondDisplayGetsItsOwnSwitcher)
{
    if (Program::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    QProcess server;
    const QString secondDisplay = startBareServer(server);
    ASSERT_FALSE(secondDisplay.isEmpty());

    QTemporaryDir scratch; // one runtime directory for both, as one user has
    Program onFirst(desk->display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
    Program onSecond(secondDisplay, scratch.path(), scratch.filePath(QStringLiteral("config")));
    ASSERT_TRUE(onFirst.start()) << onFirst.output().toStdString();
    EXPECT_TRUE(onSecond.start()) << onSecond.output().toStdString();
    EXPECT_FALSE(onSecond.output().contains(QStringLiteral("already running")));
    EXPECT_TRUE(onFirst.running());
    EXPECT_TRUE(onSecond.running());
    // The programs end before their server (destroyed in reverse order).
}

// The same server reached over TCP on this machine is the same display: a launch
// that names it so finds the copy already running there.
TEST(ProgramInstance, ALaunchOnTheSameServerOverTcpFindsTheRunningCopy)
{
    if (Program::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    QString whyNot;
    test::XDesktop* desk = test::XDesktop::sharedListeningOnTcp(&whyNot);
    if (!desk)
        GTEST_SKIP() << whyNot.toStdString();
    QTemporaryDir scratch;
    Program first(desk->display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
    ASSERT_TRUE(first.start()) << first.output().toStdString();
    const QString number = desk->display().mid(desk->display().lastIndexOf(QLatin1Char(':')) + 1);
    for (const QString& host : {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}) {
        Program again(host + QLatin1Char(':') + number, scratch.path(), scratch.filePath(QStringLiteral("config")));
        QString log;
        EXPECT_EQ(again.launchAgain(&log), 0) << host.toStdString() << "\n" << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Ambrellis is already running"))) << log.toStdString();
    }
    EXPECT_TRUE(first.running());
}

// The permission rows' findings, read from real servers: a display without a window
// manager lacks the client list; the desktop with openbox lacks nothing.
TEST(PermissionAdviceOnX11, ADisplayWithoutAWindowManagerSaysSo)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    using Capability = PermissionsProbe::Capability;
    // The findings are the point, not the connection's deadline: a loaded server may
    // take longer than the program's quarter second to let a client in.
    X11CapabilityProbe::Environment full;
    full.display = desk->display();
    full.connectTimeout = 5;
    const X11CapabilityProbe onDesktop(full);
    for (Capability c : {Capability::inputMonitoring, Capability::accessibility, Capability::screenRecording})
        EXPECT_TRUE(onDesktop.advice(c).isEmpty()) << int(c);

    QProcess server;
    X11CapabilityProbe::Environment bare;
    bare.display = startBareServer(server);
    bare.connectTimeout = 5;
    ASSERT_FALSE(bare.display.isEmpty());
    const X11CapabilityProbe onBare(bare);
    EXPECT_FALSE(onBare.isAccessibilityTrusted());
    EXPECT_EQ(onBare.advice(Capability::accessibility).findings,
              QStringList{QStringLiteral("No window manager is running")});
    EXPECT_TRUE(onBare.advice(Capability::accessibility).actions.empty());
    EXPECT_TRUE(onBare.advice(Capability::inputMonitoring).isEmpty()) << "Xvfb offers XInput 2.2";
}

} // namespace
