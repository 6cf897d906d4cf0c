#include "platform/linux/InstanceChannel.h"
#include "platform/linux/InstanceLock.h"

#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace ambrellis;

namespace {

TEST(InstanceLock, IsKeyedByTheDisplayNotByItsScreen)
{
    const struct {
        const char* display;
        const char* key;
    } cases[] = {
        {":0", "0"},
        {":0.0", "0"},
        {":1.2", "1"},
        {"unix:3", "3"},
        {"localhost:10.0", "localhost-10"},
        {"remote.example.org:2", "remote.example.org-2"},
        {"/tmp/launch-x/org.xquartz:0", "_tmp_launch-x_org.xquartz-0"},
        {" :4 ", "4"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstanceLock::displayKey(QString::fromUtf8(c.display)), QString::fromUtf8(c.key)) << c.display;
}

TEST(InstanceLock, EachDisplayHasItsOwnCopyAndOneDisplayOnlyOne)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString first = InstanceLock::defaultPath(QStringLiteral(":1"));
    EXPECT_EQ(first, runtime.filePath(QStringLiteral("ambrellis-1.lock")));
    EXPECT_EQ(InstanceLock::channelPath(first), runtime.filePath(QStringLiteral("ambrellis-1.socket")));

    InstanceLock::Attempt onOne = InstanceLock::acquire(first);
    ASSERT_EQ(onOne.outcome, InstanceLock::Outcome::acquired);
    EXPECT_EQ(InstanceLock::acquire(InstanceLock::defaultPath(QStringLiteral(":1.0"))).outcome,
              InstanceLock::Outcome::heldElsewhere);
    InstanceLock::Attempt onTwo = InstanceLock::acquire(InstanceLock::defaultPath(QStringLiteral(":2")));
    EXPECT_EQ(onTwo.outcome, InstanceLock::Outcome::acquired) << "a second display gets its own switcher";
    qunsetenv("XDG_RUNTIME_DIR");
}

bool askWhileServing(const QString& path, const QByteArray& request, QString* error)
{
    QFuture<bool> asked =
        QtConcurrent::run([path, request, error] { return InstanceChannel::ask(path, request, 5, error); });
    while (!asked.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return asked.result();
}

TEST(InstanceChannel, AnswersOnlyWhatItUnderstandsOnASocketOnlyItsUserCanOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ambrellis-0.socket"));
    // A socket a copy that crashed left behind is replaced.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    InstanceChannel channel;
    QList<QByteArray> heard;
    channel.onRequest = [&heard](const QByteArray& r) {
        heard << r;
        return r == InstanceChannel::kShowSettings;
    };
    QString error;
    ASSERT_TRUE(channel.listen(path, &error)) << error.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(askWhileServing(path, InstanceChannel::kShowSettings, &error)) << error.toStdString();
    EXPECT_FALSE(askWhileServing(path, QByteArrayLiteral("format-disk"), &error));
    EXPECT_EQ(error, QStringLiteral("the running copy answered \"unknown\""));
    EXPECT_EQ(heard, (QList<QByteArray>{InstanceChannel::kShowSettings, QByteArrayLiteral("format-disk")}));
}

TEST(InstanceChannel, ASilentOrMissingCopyCostsTheAskerOnlyItsDeadline)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(InstanceChannel::ask(dir.filePath(QStringLiteral("none.socket")), InstanceChannel::kShowSettings, 0.2,
                                      &error));
    EXPECT_TRUE(error.contains(QStringLiteral("No such file"))) << error.toStdString();

    // Listening, but its event loop never turns: the ask gives up in time.
    InstanceChannel channel;
    channel.onRequest = [](const QByteArray&) { return true; };
    ASSERT_TRUE(channel.listen(dir.filePath(QStringLiteral("busy.socket"))));
    EXPECT_FALSE(InstanceChannel::ask(channel.path(), InstanceChannel::kShowSettings, 0.3, &error));
    EXPECT_EQ(error, QStringLiteral("the running copy did not answer in time"));
}

// The running copy under SIGSTOP: it listens, but nothing accepts. Every launch gives
// up within its bound, also once the listen queue is full, and when the copy goes on
// it drops the requests of launches that have already given up.
TEST(InstanceChannel, AStoppedCopyCostsEachLaunchOnlyItsBoundAndHearsNoStaleRequest)
{
    QTemporaryDir dir;
    InstanceChannel channel;
    QList<QByteArray> heard;
    channel.onRequest = [&heard](const QByteArray& r) {
        heard << r;
        return true;
    };
    ASSERT_TRUE(channel.listen(dir.filePath(QStringLiteral("stopped.socket"))));
    const QString path = channel.path();
    test::LogCapture logs;

    constexpr int launches = 14; // past the listen queue of 8
    constexpr double bound = 0.3;
    std::vector<qint64> elapsedMs(launches, -1);
    std::vector<QString> errors(launches);
    std::promise<void> finished;
    std::thread asker([&] {
        for (int i = 0; i < launches; ++i) {
            QElapsedTimer t;
            t.start();
            EXPECT_FALSE(InstanceChannel::ask(path, InstanceChannel::kShowSettings, bound, &errors[i]));
            elapsedMs[i] = t.elapsed();
        }
        finished.set_value();
    });
    const bool inTime =
        finished.get_future().wait_for(std::chrono::milliseconds(int(launches * bound * 1000) + 3000)) ==
        std::future_status::ready;
    EXPECT_TRUE(inTime) << "a launch stayed in connect()";
    if (!inTime)
        channel.listen(path); // a new listener: the blocked connect is refused and the asker ends
    asker.join();
    for (int i = 0; i < launches; ++i) {
        EXPECT_LT(elapsedMs[i], qint64(bound * 1000) + 150) << "launch " << i;
        EXPECT_FALSE(errors[i].isEmpty()) << "launch " << i;
    }

    // The copy goes on: each queued connection is read and found without its sender.
    QElapsedTimer t;
    t.start();
    while (logs.messages(QStringLiteral("app")).filter(QStringLiteral("had already given up")).size() < 8 &&
           t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(logs.messages(QStringLiteral("app")).filter(QStringLiteral("had already given up")).size(), 8);
    EXPECT_TRUE(heard.isEmpty()) << heard.size() << " stale requests were acted on";

    // A launch that waits is still heard.
    QString error;
    EXPECT_TRUE(askWhileServing(path, InstanceChannel::kShowSettings, &error)) << error.toStdString();
    EXPECT_EQ(heard, QList<QByteArray>{InstanceChannel::kShowSettings});
}

} // namespace
