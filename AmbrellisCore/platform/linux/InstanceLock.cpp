/*
 * Picks a lock file for each user and display and takes an exclusive flock on it without waiting.
 * defaultPath() builds the name from displayKey(), and channelPath() derives the matching socket
 * name from it, so both follow the same display. acquire() reports its result in an Attempt, whose
 * InstanceLock owns the descriptor and with it the lock.
 */
#include "platform/linux/InstanceLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrellis {

// Reduces a display name to a file name part: ":0" and "unix:0.1" both give "0", "localhost:10.0"
// gives "localhost-10", and "wayland-0", having no colon, stays as it is.
QString InstanceLock::displayKey(const QString& display)
{
    const QString trimmed = display.trimmed();
    if (trimmed.isEmpty())
        return {};
    QString host, number = trimmed;
    // The last colon is the separator, since the host may contain colons itself.
    if (const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = trimmed.left(colon);
        number = trimmed.mid(colon + 1);
        // The screen after the dot is a part of the same display.
        if (const qsizetype dot = number.indexOf(QLatin1Char('.')); dot >= 0)
            number.truncate(dot);
        if (host == QLatin1String("unix"))
            host.clear();
    }
    QString key = host.isEmpty() ? number : host + QLatin1Char('-') + number;
    for (QChar& c : key) {
        const bool safe = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
        // Replaces a slash among others, so the key cannot point into another directory.
        if (!safe)
            c = QLatin1Char('_');
    }
    return key;
}

QString InstanceLock::defaultPath(const QString& display)
{
    const QString key = displayKey(display);
    const QString suffix = key.isEmpty() ? QString() : QLatin1Char('-') + key;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("ambrellis%1.lock").arg(suffix));
    // The temporary directory is shared, so the user id joins the name: user 1000 on ":0" gets
    // ambrellis-1000-0.lock.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("ambrellis-%1%2.lock").arg(::getuid()).arg(suffix));
}

QString InstanceLock::channelPath(const QString& lockPath)
{
    QString path = lockPath;
    // ambrellis-0.lock becomes ambrellis-0.socket; a path without the ending just gains ".socket".
    if (path.endsWith(QLatin1String(".lock")))
        path.chop(5);
    return path + QStringLiteral(".socket");
}

InstanceLock::Attempt InstanceLock::acquire(const QString& path)
{
    Attempt a;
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
    // Asks about the open descriptor, not the path, so the file checked is the very one locked
    // below.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
        ::close(fd);
        a.reason = QStringLiteral("the file belongs to another user");
        return a;
    }
    // The lock belongs to this open file, so a second acquire() in the same process is also told
    // heldElsewhere. O_CLOEXEC above keeps programs started from here from inheriting the
    // descriptor and holding the lock on.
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

// Closing releases the lock. The file stays: removing it could let two copies lock different files
// under one name.
InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace ambrellis
