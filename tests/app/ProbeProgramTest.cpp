#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {

struct ProbeRun {
    int exitCode = -1;
    QStringList lines;
    QByteArray standardError;
};

// The built program, started as a user would start it.
ProbeRun probe(const std::optional<QString>& display)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display)
        env.insert(QStringLiteral("DISPLAY"), *display);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("AMBRELLIS_PROGRAM"), {QStringLiteral("-x"), QStringLiteral("--probe")});
    ProbeRun run;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.standardError = p.readAllStandardError();
    return run;
}

// Without a desktop to probe, the report would blame permissions for what is only a
// missing display: it says which and fails.
TEST(ProbeProgram, WithoutAReachableDisplayItSaysSoAndFails)
{
    if (qEnvironmentVariable("AMBRELLIS_PROGRAM").isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    // A display number no server of this machine uses.
    const QString silent = QStringLiteral(":%1").arg(5000 + int(::getpid() % 2000));
    const struct {
        std::optional<QString> display;
        QString line;
    } cases[] = {
        {std::nullopt, QStringLiteral("no X display (DISPLAY is not set)")},
        {silent, QStringLiteral("the X display %1 did not answer").arg(silent)},
    };
    for (const auto& c : cases) {
        const ProbeRun run = probe(c.display);
        EXPECT_EQ(run.exitCode, 1) << c.line.toStdString();
        EXPECT_EQ(run.lines,
                  (QStringList{QStringLiteral("Ambrellis 0.1.0 diagnostics"), QString(52, QLatin1Char('-')), c.line}));
        // The log went to standard error, with the same line.
        EXPECT_TRUE(run.standardError.contains(c.line.toUtf8())) << run.standardError.toStdString();
    }
}

} // namespace
