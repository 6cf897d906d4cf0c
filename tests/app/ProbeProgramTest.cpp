#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The built program, started as a user would start it, without any display.
TEST(ProbeProgram, WithoutADisplayPrintsOnlyTheReportAndExitsZero)
{
    const QString program = qEnvironmentVariable("AMBRELLIS_PROGRAM");
    if (program.isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {QStringLiteral("-x"), QStringLiteral("--probe")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    QStringList headings;
    for (const QString& l : lines) {
        if (!l.isEmpty() && !l.startsWith(QLatin1Char(' ')) && !l.startsWith(QLatin1Char('-')))
            headings << l;
        EXPECT_FALSE(l.startsWith(QLatin1Char('['))) << "a log line on standard output: " << l.toStdString();
    }
    // Headings, the caveat (nothing is granted here) and the closing advice, in order.
    const QStringList expected = {
        QStringLiteral("Ambrellis 0.1.0 diagnostics"),
        QStringLiteral("Permissions"),
        QStringLiteral("Caveat: this probe runs inside your terminal's session, and Linux"),
        QStringLiteral("answers some checks for that session's display and devices rather than for"),
        QStringLiteral("Ambrellis \u2014 Screen Recording especially. A \"not granted\" line here"),
        QStringLiteral("may be your terminal's status, not the app's."),
        QStringLiteral("For the app's own reading:"),
        QStringLiteral("Window identity"),
        QStringLiteral("Event tap placement"),
        QStringLiteral("X11 window list (no permission required)"),
        QStringLiteral("Window enumeration via X11 window list fallback (no Accessibility)"),
        QStringLiteral("Settings"),
        QStringLiteral("Grant anything missing in your desktop's settings, then run this again."),
    };
    EXPECT_EQ(headings, expected);
    EXPECT_TRUE(lines.contains(QStringLiteral("  nothing enumerated.")));
    // The log went to standard error.
    EXPECT_TRUE(p.readAllStandardError().contains("[trigger]"));
}

} // namespace
