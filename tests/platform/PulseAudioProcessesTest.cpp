/*
 * Checks how PulseAudio streams are turned into a list of processes that play or record, and what
 * happens when the server is absent or silent. The first test feeds property lists straight to the
 * conversion and needs no server. The other two connect to a socket path of their own, one that
 * does not exist and one where the test listens but never replies.
 */
#include "platform/linux/PulseAudioProcesses.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ambrellis;

namespace {

using Stream = PulseAudioProcesses::Stream;

// Property lists as a PulseAudio server reports them (pa_proplist_to_string).
const QByteArray kBrowser = "media.name = \"Playback\"\napplication.name = \"Firefox\"\n"
                            "application.process.id = \"4242\"\napplication.process.binary = \"firefox\"\n";
const QByteArray kPausedPlayer = "application.name = \"mpv\"\napplication.process.id = \"5151\"\n";
// Shares process 4242 with the browser's stream, so the two have to be merged into one entry.
const QByteArray kRecorder = "application.name = \"Meeting\"\napplication.process.id = \"4242\"\n";
const QByteArray kNoProcess = "application.name = \"Remote\"\n";
const QByteArray kBadProcess = "application.process.id = \"-3\"\n";
// Starts with digits but is not a number as a whole, so it must not be read as process 12.
const QByteArray kGarbage = "application.process.id = \"12abc\"\n";

TEST(PulseAudioProcesses, RecordedStreamsGivePlayingAndRecordingProcesses)
{
    // Each stream says whether it is output, whether it is paused, and its properties. The paused
    // player drops out, as do the three without a usable process number. The browser's output and
    // the recorder's input remain, both for 4242, which leaves one process with both flags set.
    const std::vector<Stream> streams{{true, false, kBrowser},     {true, true, kPausedPlayer}, {false, false, kRecorder},
                                      {true, false, kNoProcess},   {true, false, kBadProcess},  {false, false, kGarbage}};
    const auto processes = PulseAudioProcesses::processes(streams);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].pid, 4242);
    EXPECT_TRUE(processes[0].output);
    EXPECT_TRUE(processes[0].input);
    // The value is also accepted without quotes.
    EXPECT_EQ(PulseAudioProcesses::processIDFromProperties("application.process.id=77"), std::optional<ProcessID>(77));
}

TEST(PulseAudioProcesses, NoServerGivesNoActivityAndOneLogLine)
{
    test::LogCapture log;
    PulseAudioProcesses audio(QStringLiteral("unix:/nonexistent/ambrellis-test/native"), 0.5);
    // No value means that the activity is unknown, which is different from an empty list of
    // processes.
    EXPECT_FALSE(audio.processObjects());
    EXPECT_FALSE(audio.processObjects());
    EXPECT_FALSE(audio.processID(1));
    // Three questions failed, but the failure is logged once, so that repeated polling does not
    // fill the log.
    const QStringList lines = log.messages(QStringLiteral("registry"));
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("PulseAudio unavailable")));
}

TEST(PulseAudioProcesses, ServerThatNeverAnswersIsDroppedWithinTheDeadline)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("native")));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0); // accepted by the kernel, never answered
    PulseAudioProcesses audio(QStringLiteral("unix:") + QString::fromLocal8Bit(path), 0.3);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(audio.processObjects());
    // Far above the 0.3 second deadline, to leave room on a slow machine, yet low enough to catch
    // a call that keeps waiting for the server.
    EXPECT_LT(timer.elapsed(), 2000);
    ::close(fd);
}

} // namespace
