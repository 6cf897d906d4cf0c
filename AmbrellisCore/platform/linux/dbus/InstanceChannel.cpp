#include "platform/linux/dbus/InstanceChannel.h"

#include "common/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrellis {

namespace {

constexpr qsizetype kMaxLine = 64;
// A peer that connects and says nothing is let go after this long.
constexpr int kServeTimeoutMs = 2000;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int remainingMs(const QElapsedTimer& timer, double timeoutSeconds)
{
    return std::max(0, int(timeoutSeconds * 1000 - double(timer.elapsed())));
}

} // namespace

// One connection from a second launch: a line in, a line out, then closed; a peer
// that says nothing goes after kServeTimeoutMs. Owned by the channel.
class InstanceChannel::Peer final : public QObject {
public:
    Peer(InstanceChannel* channel, int fd)
        : QObject(channel), channel_(channel), fd_(fd), readable_(fd, QSocketNotifier::Read, this)
    {
        connect(&readable_, &QSocketNotifier::activated, this, [this] { read(); });
        QTimer::singleShot(kServeTimeoutMs, this, [this] { deleteLater(); });
    }
    ~Peer() override
    {
        readable_.setEnabled(false);
        ::close(fd_);
    }

private:
    void read()
    {
        char buffer[kMaxLine + 1];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            finish();
            return;
        }
        line_.append(buffer, n);
        const qsizetype end = line_.indexOf('\n');
        if (end < 0) {
            if (line_.size() > kMaxLine)
                finish();
            return;
        }
        // The line may have come in pieces: its end can lie past the bound.
        if (end > kMaxLine) {
            finish();
            return;
        }
        const QByteArray request = line_.left(end).trimmed();
        // A copy that was stopped (SIGSTOP, a debugger) finds the requests of the
        // launches that gave up meanwhile still queued: acting on them now would open
        // Settings for launches that already said they could not.
        if (senderGone()) {
            Log::app().info(QStringLiteral("a second launch asked for \"%1\" but had already given up; not acted on")
                                .arg(QString::fromLatin1(request.left(kMaxLine))));
            finish();
            return;
        }
        const bool understood = channel_->onRequest && channel_->onRequest(request);
        if (!understood)
            Log::app().info(QStringLiteral("a second launch asked for \"%1\", which this version does not do")
                                .arg(QString::fromLatin1(request.left(kMaxLine))));
        // A few bytes into an empty socket buffer: taken at once or never.
        const QByteArray answer = understood ? QByteArrayLiteral("ok\n") : QByteArrayLiteral("unknown\n");
        [[maybe_unused]] const ssize_t sent = ::send(fd_, answer.constData(), std::size_t(answer.size()), MSG_NOSIGNAL);
        finish();
    }
    // Whether the launch closed its end (it gives up and closes after its bound).
    bool senderGone() const
    {
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    void finish()
    {
        readable_.setEnabled(false);
        deleteLater();
    }

    InstanceChannel* channel_;
    int fd_;
    QSocketNotifier readable_;
    QByteArray line_;
};

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel() { close(); }

void InstanceChannel::close()
{
    if (listener_ < 0)
        return;
    delete incoming_;
    incoming_ = nullptr;
    ::close(listener_);
    listener_ = -1;
    ::unlink(QFile::encodeName(path_).constData());
    path_.clear();
}

long long InstanceChannel::peerUid(int socketDescriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return credentials.uid;
}

QString InstanceChannel::path() const { return path_; }

bool InstanceChannel::listen(const QString& path, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    close();
    const QByteArray native = QFile::encodeName(path);
    // The socket is bound in a private directory beside its place, made the owner's
    // alone and only then moved into place, so it is never reachable with looser rights.
    QByteArray privateDir = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.ambrellis-channel-XXXXXX";
    if (!::mkdtemp(privateDir.data()))
        return fail(systemError(errno));
    const QByteArray bound = privateDir + "/socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(std::max(bound.size(), native.size())) >= sizeof address.sun_path) {
        ::rmdir(privateDir.constData());
        return fail(QStringLiteral("the socket path %1 is too long").arg(path));
    }
    std::memcpy(address.sun_path, bound.constData(), std::size_t(bound.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QString reason;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::chmod(bound.constData(), 0600) != 0 || ::listen(fd, 8) != 0
        || ::rename(bound.constData(), native.constData()) != 0)
        reason = systemError(errno);
    ::unlink(bound.constData());
    ::rmdir(privateDir.constData());
    if (!reason.isEmpty()) {
        if (fd >= 0)
            ::close(fd);
        return fail(reason);
    }
    listener_ = fd;
    path_ = path;
    incoming_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, &InstanceChannel::accept);
    return true;
}

void InstanceChannel::accept()
{
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // nothing more waiting (or the peer already left)
        if (peerUid(fd) != ::getuid()) {
            Log::app().error(QStringLiteral("a process of another user spoke on %1; not heard").arg(path_));
            ::close(fd);
            continue;
        }
        new Peer(this, fd);
    }
}

bool InstanceChannel::ask(const QString& path, const QByteArray& request, double timeoutSeconds, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(native.size()) >= sizeof address.sun_path)
        return fail(QStringLiteral("the socket path %1 is too long").arg(path));
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));

    QElapsedTimer timer;
    timer.start();
    int fd = -1;
    // The running copy listens only once its launch is under way; until then the
    // socket is missing or refuses. Non-blocking: a copy that is stopped leaves its
    // listen queue full, where a blocking connect would wait for as long as it is.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return fail(systemError(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int e = errno;
        ::close(fd);
        fd = -1;
        const int left = remainingMs(timer, timeoutSeconds);
        if (e == EAGAIN && left == 0)
            return fail(QStringLiteral("the running copy did not take the request in time"));
        if ((e != ENOENT && e != ECONNREFUSED && e != EAGAIN && e != EINTR) || left == 0)
            return fail(QStringLiteral("%1: %2").arg(path, systemError(e)));
        ::poll(nullptr, 0, std::min(50, left));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (peerUid(fd) != ::getuid())
        return fail(QStringLiteral("%1 belongs to another user").arg(path));

    const QByteArray line = request + '\n';
    qsizetype sent = 0;
    while (sent < line.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(timer, timeoutSeconds)) <= 0)
            return fail(QStringLiteral("the running copy did not take the request in time"));
        const ssize_t n = ::send(fd, line.constData() + sent, std::size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(systemError(errno));
        if (n > 0)
            sent += n;
    }
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= kMaxLine) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(timer, timeoutSeconds)) <= 0)
            return fail(QStringLiteral("the running copy did not answer in time"));
        char buffer[kMaxLine];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return fail(systemError(errno));
        }
        answer.append(buffer, n);
    }
    answer = answer.trimmed();
    if (answer != "ok")
        return fail(answer.isEmpty()
                        ? QStringLiteral("the running copy closed without an answer")
                        : QStringLiteral("the running copy answered \"%1\"").arg(QString::fromLatin1(answer)));
    return true;
}

} // namespace ambrellis
