#include "platform/linux/system/InstanceLock.h"

#include "common/Log.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ambrellis {

namespace {

// A host name that reaches the X server of this machine: the loopback names and
// addresses, and the machine's own name. Compared without case.
bool isThisMachine(QString host)
{
    host = host.toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("unix") || host == QLatin1String("localhost") || host == QLatin1String("::1")
        || host == QLatin1String("localhost.localdomain"))
        return true;
    const QStringList octets = host.split(QLatin1Char('.'));
    if (octets.size() == 4 && octets.front() == QLatin1String("127")) {
        bool numeric = true;
        for (const QString& o : octets) {
            bool ok = false;
            numeric = numeric && o.toUInt(&ok) <= 255 && ok;
        }
        if (numeric)
            return true;
    }
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 && name[0] && host == QString::fromLocal8Bit(name).toLower();
}

// A directory only this user may enter: a real directory (lstat: a link planted in
// its place is not followed), ours, and closed to everyone else.
bool isPrivateDirectory(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The directory, made (0700) when missing; empty when it is not ours alone.
QString privateDirectory(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    ::mkdir(QFile::encodeName(path).constData(), 0700); // one that exists is judged as it is
    return isPrivateDirectory(path) ? path : QString();
}

} // namespace

QString InstanceLock::displayKey(const QString& display)
{
    const QString trimmed = display.trimmed();
    if (trimmed.isEmpty())
        return {};
    QString host, number = trimmed;
    if (const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = trimmed.left(colon);
        number = trimmed.mid(colon + 1);
        // The screen after the dot is a part of the same display.
        if (const qsizetype dot = number.indexOf(QLatin1Char('.')); dot >= 0)
            number.truncate(dot);
        // "tcp/localhost:1" names the protocol before the host.
        for (const char* protocol : {"tcp/", "inet/", "inet6/", "unix/"}) {
            if (host.startsWith(QLatin1String(protocol), Qt::CaseInsensitive)) {
                host = host.mid(qsizetype(std::strlen(protocol)));
                break;
            }
        }
        // The same server over TCP on this machine is the same display.
        if (isThisMachine(host))
            host.clear();
    }
    QString key = host.isEmpty() ? number : host + QLatin1Char('-') + number;
    for (QChar& c : key) {
        const bool safe =
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!safe)
            c = QLatin1Char('_');
    }
    return key;
}

QString InstanceLock::defaultPath(const QString& display)
{
    const QString key = displayKey(display);
    const QString suffix = key.isEmpty() ? QString() : QLatin1Char('-') + key;
    const QString name = QStringLiteral("ambrellis%1.lock").arg(suffix);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateDirectory(runtime))
        return QDir(runtime).filePath(name);
    // Another user must not be able to plant the lock (and so run every launch
    // unguarded): a directory of our own in the temporary one, else in our cache.
    QString why = runtime.isEmpty()
                      ? QStringLiteral("$XDG_RUNTIME_DIR is not set")
                      : QStringLiteral("$XDG_RUNTIME_DIR (%1) is not a directory only this user may enter").arg(runtime);
    const QString temporary = QDir(QDir::tempPath()).filePath(QStringLiteral("ambrellis-%1").arg(::getuid()));
    QString directory = privateDirectory(temporary);
    if (directory.isEmpty()) {
        QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(cache))
            cache = QDir::isAbsolutePath(home) ? home + QLatin1String("/.cache") : QString();
        if (!cache.isEmpty()) {
            QDir().mkpath(cache);
            directory = privateDirectory(QDir(cache).filePath(QStringLiteral("ambrellis")));
        }
        why += QStringLiteral(" and %1 is not ours alone").arg(temporary);
    }
    if (directory.isEmpty()) {
        Log::app().error(QStringLiteral("%1, and no cache folder of ours can hold the instance lock").arg(why));
        return {};
    }
    Log::app().info(QStringLiteral("%1; the instance lock is kept in %2").arg(why, directory));
    return QDir(directory).filePath(name);
}

QString InstanceLock::channelPath(const QString& lockPath)
{
    QString path = lockPath;
    if (path.endsWith(QLatin1String(".lock")))
        path.chop(5);
    return path + QStringLiteral(".socket");
}

InstanceLock::Attempt InstanceLock::acquire(const QString& path)
{
    Attempt a;
    if (path.isEmpty()) {
        a.reason = QStringLiteral("no folder only this user may enter holds it");
        return a;
    }
    const QByteArray native = QFile::encodeName(path);
    // No O_TRUNC or writes: the file only carries the lock.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        a.reason = QString::fromLocal8Bit(std::strerror(errno));
        return a;
    }
    // In a shared temporary directory another user could plant the file and hold
    // its lock; only our own file counts.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
        ::close(fd);
        a.reason = QStringLiteral("the file belongs to another user");
        return a;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            a.outcome = Outcome::heldElsewhere;
        } else {
            a.reason = QString::fromLocal8Bit(std::strerror(error));
        }
        return a;
    }
    a.outcome = Outcome::acquired;
    a.lock.reset(new InstanceLock(path, fd));
    return a;
}

InstanceLock::Holder InstanceLock::holder(const QString& path, const QString& locksTable)
{
    Holder h;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return h;
    QFile table(locksTable);
    if (!table.open(QIODevice::ReadOnly))
        return h;
    // A line per lock: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters
    // are marked "->". A table of thousands of locks is still well under this.
    const QByteArray text = table.read(4 * 1024 * 1024);
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f[1] != "FLOCK")
            continue;
        const QList<QByteArray> id = f[5].split(':');
        if (id.size() != 3)
            continue;
        bool okMajor = false, okMinor = false, okInode = false, okPid = false;
        const uint major = id[0].toUInt(&okMajor, 16), minor = id[1].toUInt(&okMinor, 16);
        const qulonglong inode = id[2].toULongLong(&okInode);
        if (!okMajor || !okMinor || !okInode || inode != qulonglong(info.st_ino) || major != ::major(info.st_dev)
            || minor != ::minor(info.st_dev))
            continue;
        h.held = true;
        // Another namespace's holder shows with no process we can name.
        const qint64 pid = f[4].toLongLong(&okPid);
        if (okPid && pid > 0 && pid != qint64(::getpid()))
            h.pid = pid;
        return h;
    }
    return h;
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace ambrellis
