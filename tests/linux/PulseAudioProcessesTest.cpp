/*
 * Checks how PulseAudio stream lists become per-process playing and recording activity, first from
 * recorded property lists and then by running the follower against three servers: none, one that
 * stays silent, and a private real daemon. Constructing the follower starts its connection
 * attempts in the background, so the tests never drive it. They poll its getters and the captured
 * "registry" log until the expected state appears. processObjects() distinguishes two states that
 * the tests depend on: no value while no server is followed, and a list, possibly empty, once one
 * is.
 */
#include "platform/linux/pulse/PulseAudioProcesses.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/SessionBusFixtures.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

using Stream = PulseAudioProcesses::Stream;

// Property lists as a PulseAudio server reports them (pa_proplist_to_string).
const QByteArray kBrowser = "media.name = \"Playback\"\napplication.name = \"Firefox\"\n"
                            "application.process.id = \"4242\"\napplication.process.binary = \"firefox\"\n";
// Well formed, so only the paused flag of its stream can keep process 5151 out of the result.
const QByteArray kPausedPlayer = "application.name = \"mpv\"\napplication.process.id = \"5151\"\n";
// Shares process 4242 with kBrowser, so the two streams have to merge into one entry.
const QByteArray kRecorder = "application.name = \"Meeting\"\napplication.process.id = \"4242\"\n";
const QByteArray kNoProcess = "application.name = \"Remote\"\n";
// Parses as a number but is no usable process id.
const QByteArray kBadProcess = "application.process.id = \"-3\"\n";
// Starts with digits, so a parser that stopped at the first letter would wrongly report process
// 12.
const QByteArray kGarbage = "application.process.id = \"12abc\"\n";

TEST(PulseAudioProcesses, RecordedStreamsGivePlayingAndRecordingProcesses)
{
    // The first flag marks playback, the second a paused stream. Of the six, only the browser's
    // and the recorder's count: both belong to 4242, one playing and one recording, which gives a
    // single process with output and input set. 5151 is paused and the last three yield no valid
    // id.
    const std::vector<Stream> streams{{true, false, kBrowser},   {true, true, kPausedPlayer}, {false, false, kRecorder},
                                      {true, false, kNoProcess}, {true, false, kBadProcess},  {false, false, kGarbage}};
    const auto processes = PulseAudioProcesses::processes(streams);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].pid, 4242);
    EXPECT_TRUE(processes[0].output);
    EXPECT_TRUE(processes[0].input);
    // An unquoted value without a closing newline is accepted too.
    EXPECT_EQ(PulseAudioProcesses::processIDFromProperties("application.process.id=77"), std::optional<ProcessID>(77));
}

// Runs nothing but the clock: the follower lives on its own thread.
bool pollFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the deadline, so it runs at least once. No Qt events are
    // processed here, so a condition that needs this thread's event loop would never come true.
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

int unavailableLines(const test::LogCapture& log)
{
    int n = 0;
    for (const QString& m : log.messages(QStringLiteral("registry")))
        n += m.startsWith(QStringLiteral("PulseAudio unavailable")) ? 1 : 0;
    return n;
}

TEST(PulseAudioProcesses, NoServerGivesNoActivityAndOneLogLine)
{
    test::LogCapture log;
    // The retry delays are kept at 0.05 s so that three attempts fit easily into the poll.
    PulseAudioProcesses audio({QStringLiteral("unix:/nonexistent/ambrellis-test/native"), 0.5, 0.05, 0.05});
    EXPECT_FALSE(audio.processObjects());
    EXPECT_FALSE(audio.processID(1));
    // Tried again and again, said once.
    ASSERT_TRUE(pollFor([&] { return audio.connectionAttempts() >= 3; }));
    // Still no value rather than an empty list: failing to connect must not read as "nobody is
    // playing".
    EXPECT_FALSE(audio.processObjects());
    EXPECT_EQ(unavailableLines(log), 1) << log.messages(QStringLiteral("registry")).join(QLatin1Char('\n')).toStdString();
}

// A server that accepts and never answers costs a press nothing: the survey reads the
// kept set, and the connection gives up at its deadline and retries no sooner than
// it was told.
TEST(PulseAudioProcesses, ASilentServerCostsTheSurveyNothing)
{
    test::SilentUnixSocket silent;
    ASSERT_TRUE(silent.isListening());
    test::LogCapture log;
    QElapsedTimer made;
    made.start();
    // Here 0.3 s is the deadline for an answer and 5 s the wait before the next try, long enough
    // that a second attempt cannot slip in before the count is checked.
    PulseAudioProcesses audio({QStringLiteral("unix:") + silent.path(), 0.3, 5, 60});
    EXPECT_LT(made.elapsed(), 100) << "nothing waits for the server, not even the start";
    qint64 longest = 0;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(audio.processObjects());
        // The worst call is kept, not the average, because a single survey blocked on the server
        // would vanish among 200 quick ones. The limit below is 5 ms.
        longest = std::max(longest, t.nsecsElapsed());
    }
    EXPECT_LT(longest, 5'000'000) << "a survey took " << longest << " ns";
    ASSERT_TRUE(pollFor([&] { return unavailableLines(log) == 1; }));
    EXPECT_TRUE(
        log.messages(QStringLiteral("registry")).join(QString()).contains(QStringLiteral("no answer within 0.3 s")));
    EXPECT_EQ(audio.connectionAttempts(), 1) << "the next try waits its 5 s";
}

// A real server: a stream that starts playing shows up in the kept set from the
// server's events, and goes with the stream.
TEST(PulseAudioProcesses, StreamsAreFollowedThroughTheServersEvents)
{
    const QString server = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    const QString pacat = QStandardPaths::findExecutable(QStringLiteral("pacat"));
    if (server.isEmpty() || pacat.isEmpty())
        GTEST_SKIP() << "pulseaudio or pacat is not installed";
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("native"));
    // Daemon and player share this environment, which keeps their files in the temporary directory
    // and points the player at the private socket instead of the user's own sound server.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
    QProcess daemon;
    daemon.setProcessEnvironment(env);
    // -n skips the default startup script, so only the two modules named here are loaded. The null
    // sink gives streams somewhere to play without hardware, and the idle time of -1 keeps the
    // daemon running while no client is connected.
    daemon.start(server, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                          QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                          QStringLiteral("--load=module-null-sink")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    // Ends the daemon on any way out of the test, including a failed ASSERT, which returns early.
    // It is declared after the QProcess it refers to and before the follower, so the follower is
    // destroyed while the server still runs.
    struct Stop {
        QProcess& p;
        ~Stop()
        {
            p.kill();
            p.waitForFinished(5000);
        }
    } stopDaemon{daemon};
    if (!pollFor([&] { return QFileInfo(socket).exists(); }))
        GTEST_SKIP() << "pulseaudio did not start: " << daemon.readAllStandardError().toStdString();

    PulseAudioProcesses audio({QStringLiteral("unix:") + socket, 2.0, 0.2, 0.2});
    ASSERT_TRUE(pollFor([&] { return audio.isFollowing(); }));
    // Once following, the set has a value even though it is empty, unlike in the tests without a
    // usable server.
    ASSERT_TRUE(audio.processObjects());
    EXPECT_TRUE(audio.processObjects()->empty());

    QProcess player;
    player.setProcessEnvironment(env);
    // /dev/zero never ends, so the stream plays silence until the player is killed.
    player.start(pacat, {QStringLiteral("--playback"), QStringLiteral("/dev/zero")});
    ASSERT_TRUE(player.waitForStarted(5000));
    const auto playing = [&] {
        const auto objects = audio.processObjects();
        for (AudioObjectID o : objects.value_or(std::vector<AudioObjectID>{})) {
            // The set may change between these calls. An object that has gone meanwhile simply
            // fails to match, and the next poll looks again.
            if (audio.processID(o) == ProcessID(player.processId()) && audio.isRunningOutput(o) == 1u)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(pollFor(playing));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 100; ++i)
        (void)audio.processObjects();
    EXPECT_LT(t.nsecsElapsed() / 100, 1'000'000) << "a survey reads the kept set";
    player.kill();
    player.waitForFinished(5000);
    // Requires an empty list, not just a missing player: a lost connection would also make
    // playing() false, but would leave processObjects() without a value.
    EXPECT_TRUE(pollFor([&] { return !playing() && audio.processObjects() && audio.processObjects()->empty(); }));
}

} // namespace
