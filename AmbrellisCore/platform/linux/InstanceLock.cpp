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

QString InstanceLock::defaultPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("ambrellis.lock"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("ambrellis-%1.lock").arg(::getuid()));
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

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace ambrellis
