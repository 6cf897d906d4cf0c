/*
 * Checks that one copy of the program runs per X display and that a later launch can reach the
 * copy already running. The path goes from a display name to a key, from the key to a lock file
 * and a socket beside it, and from there to taking the lock, naming its holder or sending a
 * request over the socket. Folder choice depends on environment variables, which belong to the
 * whole process, so tests set them before asking for a path. A channel answers only while its
 * thread's event loop turns, and the channel tests use this both to serve requests and to play a
 * copy that hangs.
 */
#include "platform/linux/dbus/InstanceChannel.h"
#include "platform/linux/system/InstanceLock.h"

#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace ambrellis;

namespace {

// Goes through spellings of a display name and the key each must give. Two names for one server
// with different keys would let two copies run on one display.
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
        // The same server over TCP on this machine is the same display.
        {"localhost:10.0", "10"},
        {"LOCALHOST:10", "10"},
        {"127.0.0.1:10", "10"},
        {"127.1.2.3:10.1", "10"},
        {"[::1]:10", "10"},
        {"tcp/localhost:10", "10"},
        {"128.0.0.1:10", "128.0.0.1-10"},
        {"127.0.0.1.example.org:10", "127.0.0.1.example.org-10"},
        {"remote.example.org:2", "remote.example.org-2"},
        {"/tmp/launch-x/org.xquartz:0", "_tmp_launch-x_org.xquartz-0"},
        {" :4 ", "4"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstanceLock::displayKey(QString::fromUtf8(c.display)), QString::fromUtf8(c.key)) << c.display;
    // Zero-filled, with one byte held back from the call, so the name ends in a zero even if it is
    // cut to fit.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(InstanceLock::displayKey(QString::fromLocal8Bit(host) + QStringLiteral(":7.0")), QStringLiteral("7"))
        << "this machine's own name";
}

// Sets environment variables for a test and puts them back after it.
class ScopedEnvironment {
public:
    // A null value unsets the variable, while an empty but non-null one sets it to nothing. The
    // old value is kept first, since it is gone after the change.
    void set(const char* name, const QByteArray& value)
    {
        keep(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Runs also when an ASSERT leaves the test early, so later tests in the process see the
    // earlier environment. Each name is kept once, so the order of restoring does not matter.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : kept_) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }

private:
    // Only the first value seen for a name is kept. A test that unsets XDG_RUNTIME_DIR and then
    // points it at a folder still gets back what was there before both changes, not the unset
    // state between them.
    void keep(const char* name)
    {
        for (const auto& k : kept_)
            if (k.first == name)
                return;
        // A null value records that the variable was not set, and the destructor then unsets it
        // instead of leaving it empty.
        kept_.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }
    std::vector<std::pair<QByteArray, QByteArray>> kept_;
};

// Uses lstat, so a link to a private folder fails the directory check instead of being followed.
// The permission bits must be exactly 0700: 0755 fails, and so does 0500.
bool isPrivateDirectory(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700;
}

TEST(InstanceLock, TheSameServerOverTcpOnThisMachineHasTheSameLock)
{
    QTemporaryDir runtime;
    ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    InstanceLock::Attempt first = InstanceLock::acquire(InstanceLock::defaultPath(QStringLiteral(":9")));
    ASSERT_EQ(first.outcome, InstanceLock::Outcome::acquired);
    // The lock conflicts even within this one process because it is an flock, which belongs to the
    // open file, not to the process. That is why a test can play both copies, as long as the first
    // attempt stays in scope.
    for (const char* display : {"localhost:9", "127.0.0.1:9.0", "unix:9", "tcp/localhost:9"})
        EXPECT_EQ(InstanceLock::acquire(InstanceLock::defaultPath(QString::fromLatin1(display))).outcome,
                  InstanceLock::Outcome::heldElsewhere)
            << display;
}

// Without a private runtime folder the lock goes where no other user can plant it:
// a folder of our own in the temporary one, else one in our cache. Whatever another
// user left in the temporary folder is not followed, and the lock still holds.
TEST(InstanceLock, WithoutARuntimeFolderTheLockIsInAFolderOnlyThisUserMayEnter)
{
    // The user's number is part of the name, so for user 1000 the folder is "ambrellis-1000".
    const QString mine = QStringLiteral("ambrellis-%1").arg(::getuid());
    enum class Planted { nothing, openFolder, link, othersFolder, runtimeOpenToOthers };
    const struct {
        const char* what;
        Planted planted;
        bool inCache;
    } cases[] = {
        {"nothing planted", Planted::nothing, false},
        {"a folder open to everyone", Planted::openFolder, true},
        {"a link to a folder elsewhere", Planted::link, true},
        {"a folder of another user", Planted::othersFolder, true},
        {"$XDG_RUNTIME_DIR open to others", Planted::runtimeOpenToOthers, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.planted == Planted::othersFolder && ::getuid() != 0)
            continue; // only root can give a folder to another user
        // New folders for each row, so nothing planted in one is met by the next. The environment
        // is declared after them and therefore restored before they are removed.
        QTemporaryDir temporary, cache, elsewhere;
        ScopedEnvironment env;
        env.set("XDG_RUNTIME_DIR", QByteArray());
        env.set("TMPDIR", QFile::encodeName(temporary.path()));
        env.set("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        const QByteArray planted = QFile::encodeName(temporary.filePath(mine));
        switch (c.planted) {
        case Planted::nothing: break;
        case Planted::openFolder:
            ASSERT_EQ(::mkdir(planted.constData(), 0700), 0);
            // A separate chmod, because mkdir's mode is cut by the umask: with 022, asking for
            // 0777 would give only 0755.
            ASSERT_EQ(::chmod(planted.constData(), 0777), 0);
            break;
        case Planted::link:
            ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700);
            // The link's target is made a private folder of this user, so a check that followed
            // the link would find nothing wrong. Only the link itself can be the reason to go to
            // the cache.
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), planted.constData()), 0);
            break;
        case Planted::othersFolder:
            ASSERT_EQ(::mkdir(planted.constData(), 0700), 0);
            // The mode stays 0700, which leaves the owner as the only thing wrong with this
            // folder.
            ASSERT_EQ(::chown(planted.constData(), 65534, 65534), 0);
            break;
        case Planted::runtimeOpenToOthers:
            // Nothing is planted in the temporary folder here, so refusing the runtime folder
            // leads there and not on to the cache.
            ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);
            env.set("XDG_RUNTIME_DIR", QFile::encodeName(elsewhere.path()));
            break;
        }
        const QString path = InstanceLock::defaultPath(QStringLiteral(":3"));
        const QString folder = QFileInfo(path).absolutePath();
        EXPECT_EQ(folder, c.inCache ? cache.filePath(QStringLiteral("ambrellis")) : temporary.filePath(mine))
            << path.toStdString();
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("ambrellis-3.lock"));
        EXPECT_TRUE(isPrivateDirectory(folder)) << folder.toStdString();
        EXPECT_EQ(InstanceLock::channelPath(path), QDir(folder).filePath(QStringLiteral("ambrellis-3.socket")));
        InstanceLock::Attempt first = InstanceLock::acquire(path);
        ASSERT_EQ(first.outcome, InstanceLock::Outcome::acquired) << first.reason.toStdString();
        // Takes the lock again under another spelling of the display, to show that the fallback
        // folder is found again and that its lock still excludes a second copy.
        EXPECT_EQ(InstanceLock::acquire(InstanceLock::defaultPath(QStringLiteral("localhost:3"))).outcome,
                  InstanceLock::Outcome::heldElsewhere);
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing went through the link";
    }
}

// Closes every place in turn: no runtime folder, no cache, and a folder open to everyone where the
// private temporary one would go. The path must come back empty, with one log message, and
// acquiring that empty path must fail with a reason.
TEST(InstanceLock, WithNoFolderOfOurOwnThereIsNoLockAndItSaysWhy)
{
    QTemporaryDir temporary;
    ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", QByteArray());
    env.set("XDG_CACHE_HOME", QByteArray());
    // HOME goes as well, since the cache folder is by convention $HOME/.cache when XDG_CACHE_HOME
    // is unset. With an empty home that would become /.cache, which the last check looks for.
    env.set("HOME", QByteArray());
    env.set("TMPDIR", QFile::encodeName(temporary.path()));
    const QByteArray planted = QFile::encodeName(temporary.filePath(QStringLiteral("ambrellis-%1").arg(::getuid())));
    ASSERT_EQ(::mkdir(planted.constData(), 0700), 0);
    ASSERT_EQ(::chmod(planted.constData(), 0777), 0);
    // Has to exist before defaultPath is called, as the message is logged during that call.
    test::LogCapture log;
    const QString path = InstanceLock::defaultPath(QStringLiteral(":3"));
    EXPECT_TRUE(path.isEmpty()) << path.toStdString();
    EXPECT_EQ(log.messages(QStringLiteral("app"))
                  .filter(QStringLiteral("no cache folder of ours can hold the instance lock"))
                  .size(),
              1);
    const InstanceLock::Attempt attempt = InstanceLock::acquire(path);
    EXPECT_EQ(attempt.outcome, InstanceLock::Outcome::failed);
    EXPECT_FALSE(attempt.reason.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/.cache/ambrellis"))) << "nothing went to the root folder";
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
    // ":1.0" loses its screen and leads to ambrellis-1.lock again, where it meets the lock held by
    // onOne. ":2" leads to a file of its own.
    EXPECT_EQ(InstanceLock::acquire(InstanceLock::defaultPath(QStringLiteral(":1.0"))).outcome,
              InstanceLock::Outcome::heldElsewhere);
    InstanceLock::Attempt onTwo = InstanceLock::acquire(InstanceLock::defaultPath(QStringLiteral(":2")));
    EXPECT_EQ(onTwo.outcome, InstanceLock::Outcome::acquired) << "a second display gets its own switcher";
    qunsetenv("XDG_RUNTIME_DIR");
}

// Asking blocks its thread until an answer or the deadline, and the channel under test answers
// from this thread's loop. Asking from here directly would therefore always time out, so the
// request goes out on another thread while the loop turns here.
bool askWhileServing(const QString& path, const QByteArray& request, QString* error)
{
    // A thread of its own, not the pool: the thread checker sees what its start hands over.
    std::future<bool> asked =
        std::async(std::launch::async, [path, request, error] { return InstanceChannel::ask(path, request, 5, error); });
    // A wait of zero seconds only looks whether the answer is in, so the loop keeps getting its
    // turns.
    while (asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The asking thread writes to error, so callers may read it only once this has returned.
    return asked.get();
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
    // The kernel's table names a file as major:minor:inode, the device numbers in hex with at
    // least two digits and the inode in decimal. Device 8, 1 with inode 1234 reads "08:01:1234".
    const QByteArray device = QByteArray::number(::major(info.st_dev), 16).rightJustified(2, '0') + ':'
                              + QByteArray::number(::minor(info.st_dev), 16).rightJustified(2, '0') + ':';
    const QByteArray inode = QByteArray::number(qulonglong(info.st_ino));
    const QByteArray otherInode = QByteArray::number(qulonglong(info.st_ino) + 1);
    // An empty pid with held true means that the file is locked but the holder cannot be named, as
    // with pid 0. The line with the arrow is a process waiting for the lock, so its 77 must not be
    // taken for the holder.
    struct Case {
        const char* what;
        QByteArray table;
        bool held;
        std::optional<qint64> pid;
    } cases[] = {
        {"held", "1: FLOCK  ADVISORY  WRITE 4242 " + device + inode + " 0 EOF\n", true, 4242},
        {"another file's lock", "1: FLOCK  ADVISORY  WRITE 4242 " + device + otherInode + " 0 EOF\n", false, {}},
        {"a record lock, not ours", "1: POSIX  ADVISORY  WRITE 4242 " + device + inode + " 0 EOF\n", false, {}},
        {"a waiter's line first",
         "1: -> FLOCK  ADVISORY  WRITE 77 " + device + inode
             + " 0 EOF\n"
               "1: FLOCK  ADVISORY  WRITE 4242 "
             + device + inode + " 0 EOF\n",
         true, 4242},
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
    // A file that does not exist has no inode to look for, so it counts as not held.
    EXPECT_FALSE(InstanceLock::holder(dir.filePath(QStringLiteral("none.lock")), tablePath).held);

    // The kernel's own table: our lock is held, by no other process.
    const InstanceLock::Attempt ours = InstanceLock::acquire(path);
    ASSERT_EQ(ours.outcome, InstanceLock::Outcome::acquired);
    const InstanceLock::Holder h = InstanceLock::holder(path);
    EXPECT_TRUE(h.held);
    EXPECT_FALSE(h.pid);
}

TEST(InstanceChannel, AnswersOnlyWhatItUnderstandsOnASocketOnlyItsUserCanOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ambrellis-0.socket"));
    // A socket a copy that crashed left behind is replaced.
    QFile stale(path);
    // An ordinary file will do for this: binding a socket fails on any path that already exists,
    // so listen has to clear it first.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    InstanceChannel channel;
    QList<QByteArray> heard;
    // The return value decides the answer: true makes the ask succeed, false is reported to the
    // asker as "unknown". Each request is noted before that, so a refused one shows up in heard
    // too.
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
    EXPECT_FALSE(
        InstanceChannel::ask(dir.filePath(QStringLiteral("none.socket")), InstanceChannel::kShowSettings, 0.2, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("No such file"))) << error.toStdString();

    // Listening, but its event loop never turns: the ask gives up in time.
    InstanceChannel channel;
    channel.onRequest = [](const QByteArray&) { return true; };
    ASSERT_TRUE(channel.listen(dir.filePath(QStringLiteral("busy.socket"))));
    // Asked from the channel's own thread, so the loop cannot turn meanwhile. The connection
    // itself succeeds, because the kernel queues it without the program's help, and it is the
    // answer that never comes.
    EXPECT_FALSE(InstanceChannel::ask(channel.path(), InstanceChannel::kShowSettings, 0.3, &error));
    EXPECT_EQ(error, QStringLiteral("the running copy did not answer in time"));
}

// The running copy under SIGSTOP: it listens, but nothing accepts. Every launch gives
// up within its bound, also once the listen queue is full, and when the copy goes on
// it drops the requests of launches that have already given up.
TEST(InstanceChannel, AStoppedCopyCostsEachLaunchOnlyItsBoundAndHearsNoStaleRequest)
{
    // Nothing turns the event loop until the asker has finished, which has the same effect on the
    // launches as a stopped process.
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
    // Sized before the thread starts, so the asker writes into elements that stay in place. They
    // are read here only after the join.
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
    // All launches run one after another, so the wait allows their bounds together plus a margin:
    // 14 times 0.3 s and 3 s more, about 7.2 s.
    const bool inTime = finished.get_future().wait_for(std::chrono::milliseconds(int(launches * bound * 1000) + 3000))
                        == std::future_status::ready;
    EXPECT_TRUE(inTime) << "a launch stayed in connect()";
    if (!inTime)
        channel.listen(path); // a new listener: the blocked connect is refused and the asker ends
    // No ASSERT may stand between the thread's start and this join: returning early would destroy
    // a thread that is still joinable, which ends the whole program.
    asker.join();
    for (int i = 0; i < launches; ++i) {
        // Each launch has its 300 ms and 150 ms of slack, so it must be back in under 450 ms.
        EXPECT_LT(elapsedMs[i], qint64(bound * 1000) + 150) << "launch " << i;
        EXPECT_FALSE(errors[i].isEmpty()) << "launch " << i;
    }

    // The copy goes on: each queued connection is read and found without its sender.
    QElapsedTimer t;
    t.start();
    while (logs.messages(QStringLiteral("app")).filter(QStringLiteral("had already given up")).size() < 8
           && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // At least 8, not exactly: the kernel may queue a connection more than the listener asked for.
    EXPECT_GE(logs.messages(QStringLiteral("app")).filter(QStringLiteral("had already given up")).size(), 8);
    EXPECT_TRUE(heard.isEmpty()) << heard.size() << " stale requests were acted on";

    // A launch that waits is still heard.
    QString error;
    EXPECT_TRUE(askWhileServing(path, InstanceChannel::kShowSettings, &error)) << error.toStdString();
    // Exactly one entry also shows that no stale request slipped in while this one was served.
    EXPECT_EQ(heard, QList<QByteArray>{InstanceChannel::kShowSettings});
}

} // namespace
