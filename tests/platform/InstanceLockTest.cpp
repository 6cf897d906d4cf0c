/*
 * Checks how the program is held to one copy per display and how another copy can reach the
 * running one. A display name becomes a key, the key becomes part of a lock file's path in the
 * runtime directory, and that path gives the path of a socket beside it. The lock decides who may
 * run; the holder can be looked up in the kernel's table of locks or asked something over the
 * socket. Answers come from the holder's event loop, so a channel replies only while that loop
 * turns.
 */
#include "platform/linux/InstanceChannel.h"
#include "platform/linux/InstanceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace ambrellis;

namespace {

// The key goes into a file name, so slashes become underscores. What is cut is the screen after
// the last colon: "localhost:10.0" gives "localhost-10", while the dots of a host name stay. A
// "unix" host is dropped, so "unix:3" and ":3" mean the same display.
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
    // ":1.0" is a screen of display ":1" and leads to the same lock file. The second attempt is
    // refused even though it comes from the same process.
    EXPECT_EQ(InstanceLock::acquire(InstanceLock::defaultPath(QStringLiteral(":1.0"))).outcome,
              InstanceLock::Outcome::heldElsewhere);
    InstanceLock::Attempt onTwo = InstanceLock::acquire(InstanceLock::defaultPath(QStringLiteral(":2")));
    EXPECT_EQ(onTwo.outcome, InstanceLock::Outcome::acquired) << "a second display gets its own switcher";
    qunsetenv("XDG_RUNTIME_DIR");
}

// ask() blocks, so it runs on a worker while this thread turns the event loop that serves the
// channel. On a single thread the request would wait for a reply that could not be made. The
// worker writes to error, so it may be read only after the future has finished.
bool askWhileServing(const QString& path, const QByteArray& request, QString* error)
{
    QFuture<bool> asked =
        QtConcurrent::run([path, request, error] { return InstanceChannel::ask(path, request, 5, error); });
    while (!asked.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return asked.result();
}

// The holder is read from the kernel's table of locks, by the file's device and
// inode, never by taking the lock.
TEST(InstanceLock, NamesTheHolderFromTheTableOfLocks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ambrellis-9.lock"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The table names a file by device and inode, with major and minor in hexadecimal of at least
    // two digits and the inode in decimal. Major 8 and minor 1 give "08:01:".
    const QByteArray device = QByteArray::number(::major(info.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(::minor(info.st_dev), 16).rightJustified(2, '0') + ':';
    const QByteArray inode = QByteArray::number(qulonglong(info.st_ino));
    const QByteArray otherInode = QByteArray::number(qulonglong(info.st_ino) + 1);
    // Only a FLOCK entry for this device and inode counts. "->" marks a process still waiting, so
    // 77 is passed over for 4242. A process number of 0 still means the lock is held, but leaves
    // no one to name.
    struct Case {
        const char* what;
        QByteArray table;
        bool held;
        std::optional<qint64> pid;
    } cases[] = {
        {"held", "1: FLOCK  ADVISORY  WRITE 4242 " + device + inode + " 0 EOF\n", true, 4242},
        {"another file's lock", "1: FLOCK  ADVISORY  WRITE 4242 " + device + otherInode + " 0 EOF\n", false, {}},
        {"a record lock, not ours", "1: POSIX  ADVISORY  WRITE 4242 " + device + inode + " 0 EOF\n", false, {}},
        {"a waiter's line first", "1: -> FLOCK  ADVISORY  WRITE 77 " + device + inode + " 0 EOF\n"
                                  "1: FLOCK  ADVISORY  WRITE 4242 " + device + inode + " 0 EOF\n", true, 4242},
        {"a holder in another namespace", "1: FLOCK  ADVISORY  WRITE 0 " + device + inode + " 0 EOF\n", true, {}},
        {"garbage", "1: FLOCK\n\n\x01 FLOCK a b c d:e\n", false, {}},
    };
    const QString tablePath = dir.filePath(QStringLiteral("locks"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile table(tablePath);
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        table.write(c.table);
        table.close();
        const InstanceLock::Holder h = InstanceLock::holder(path, tablePath);
        EXPECT_EQ(h.held, c.held);
        EXPECT_EQ(h.pid, c.pid);
    }
    EXPECT_FALSE(InstanceLock::holder(dir.filePath(QStringLiteral("none.lock")), tablePath).held);

    // The kernel's own table: our lock is held, by no other process.
    const InstanceLock::Attempt ours = InstanceLock::acquire(path);
    ASSERT_EQ(ours.outcome, InstanceLock::Outcome::acquired);
    const InstanceLock::Holder h = InstanceLock::holder(path);
    EXPECT_TRUE(h.held);
    // An empty pid beside a held lock therefore has two causes: a holder that cannot be named, or,
    // as here, this process itself.
    EXPECT_FALSE(h.pid);
}

TEST(InstanceChannel, AnswersOnlyWhatItUnderstandsOnASocketOnlyItsUserCanOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ambrellis-0.socket"));
    // A socket a copy that crashed left behind is replaced.
    QFile stale(path);
    // A plain file can stand for the leftover socket, as binding fails on any path that already
    // exists.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    InstanceChannel channel;
    QList<QByteArray> heard;
    // The returned value decides the reply: false reaches the asker as "unknown", which ask()
    // turns into a failure with an error text.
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
    // The handler would accept, so only the idle loop can make this fail. The system completes a
    // connection to a listening socket before the program accepts it, which is why the error is a
    // missed deadline and not a refused connection.
    EXPECT_FALSE(InstanceChannel::ask(channel.path(), InstanceChannel::kShowSettings, 0.3, &error));
    EXPECT_EQ(error, QStringLiteral("the running copy did not answer in time"));
}

} // namespace
