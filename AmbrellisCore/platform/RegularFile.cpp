/*
 * Loads a whole file through a raw descriptor, or says why it will not. The read opens first and
 * then asks fstat about the open descriptor, so the type and size it checks belong to the file it
 * goes on to read, even if the path is replaced meanwhile. Contents are handed over only at the
 * very end, so a failed result carries none.
 */
#include "platform/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrellis {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

bool RegularFile::isRegular(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

RegularFile::Read RegularFile::read(const QString& path, std::int64_t maxBytes)
{
    Read result;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.systemError = errno;
        result.error = systemError(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Both uses of errno come before close(), which may overwrite it.
        result.systemError = errno;
        result.error = systemError(errno);
        ::close(fd);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = QStringLiteral("not a regular file");
        ::close(fd);
        return result;
    }
    if (st.st_size > maxBytes) {
        result.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        ::close(fd);
        return result;
    }
    // The size may change while we read (a writer at work): never past the cap.
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[64 * 1024];
    // Runs to end of file instead of relying on st_size: files under /proc report 0 yet have
    // contents.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.systemError = errno;
            result.error = systemError(errno);
            ::close(fd);
            return result;
        }
        if (n == 0)
            break;
        // With a cap of 100, a file of 90 bytes at fstat that has since grown to 120 is refused
        // here, since 0 + 120 > 100.
        if (bytes.size() + n > maxBytes) {
            result.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
            ::close(fd);
            return result;
        }
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    result.ok = true;
    result.contents = std::move(bytes);
    return result;
}

} // namespace ambrellis
