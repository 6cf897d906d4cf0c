/*
 * Lets a second launch pass a one-line request to the running copy over a local socket and read a
 * one-line answer. The running copy calls listen(), and its event loop then drives accept() and
 * serve(), which hand each request to onRequest and reply "ok" or "unknown". The second launch
 * calls the blocking ask(), which uses plain system calls and needs no event loop. Both ends
 * compare the peer's user id with their own before exchanging data.
 */
#include "platform/linux/InstanceChannel.h"

#include "common/Log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrellis {

namespace {

// Bounds the request on one side and the answer on the other, so a peer cannot make either buffer
// grow without end.
constexpr qsizetype kMaxLine = 64;
// A peer that connects and says nothing is let go after this long.
constexpr int kServeTimeoutMs = 2000;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int remainingMs(const QElapsedTimer& timer, double timeoutSeconds)
{
    // Clamped at zero because poll() takes a negative timeout as "wait forever". With 1.5 s
    // allowed and 400 ms gone, 1100 is left.
    return std::max(0, int(timeoutSeconds * 1000 - double(timer.elapsed())));
}

} // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel()
{
    if (server_)
        server_->close(); // removes the socket file
}

// The kernel supplies the credentials, so the peer cannot choose them. The wide signed result
// keeps the failure value -1 apart from every 32-bit user id, so a failed lookup never matches
// getuid().
long long InstanceChannel::peerUid(int socketDescriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return credentials.uid;
}

QString InstanceChannel::path() const
{
    return server_ ? server_->fullServerName() : QString();
}

bool InstanceChannel::listen(const QString& path, QString* error)
{
    // A socket file left by a crash would make the bind fail. The file goes even if a live copy is
    // listening on it, so the caller must already know that it is the only one.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    // Qt binds the socket in a private directory, sets its mode and only then moves
    // it into place, so it is never reachable with looser rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        if (error)
            *error = server->errorString();
        return false;
    }
    // Read and write for the owner is all a socket needs.
    ::chmod(QFile::encodeName(path).constData(), 0600);
    connect(server.get(), &QLocalServer::newConnection, this, &InstanceChannel::accept);
    // Stored only after success: a failed first listen() leaves path() empty.
    server_ = std::move(server);
    return true;
}

void InstanceChannel::accept()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (peerUid(int(socket->socketDescriptor())) != ::getuid()) {
            Log::app().error(QStringLiteral("a process of another user spoke on %1; not heard").arg(path()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void InstanceChannel::serve(QLocalSocket* socket)
{
    QPointer<QLocalSocket> guarded(socket);
    // Counts from the connection and is not restarted by incoming data, so a slow trickle is cut
    // off too. With the socket as context, the timer's call is dropped once the socket is deleted.
    QTimer::singleShot(kServeTimeoutMs, socket, [guarded] {
        if (guarded)
            guarded->abort();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // A request may arrive in pieces: a partial line waits for the next readyRead, but more
        // than 64 bytes without a line feed ends the connection.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxLine)
                socket->abort();
            return;
        }
        // The extra byte is for the line feed after a 64-byte request.
        const QByteArray request = socket->readLine(kMaxLine + 1).trimmed();
        const bool understood = onRequest && onRequest(request);
        if (!understood)
            Log::app().info(QStringLiteral("a second launch asked for \"%1\", which this version does not do")
                                .arg(QString::fromLatin1(request.left(kMaxLine))));
        socket->write(understood ? "ok\n" : "unknown\n");
        // Closes only after the pending answer is written; disconnected then deletes the socket.
        socket->disconnectFromServer();
    });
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
    // Equality fails as well, because the zeroed address must keep a final zero byte after the
    // path.
    if (std::size_t(native.size()) >= sizeof address.sun_path)
        return fail(QStringLiteral("the socket path %1 is too long").arg(path));
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));

    QElapsedTimer timer;
    timer.start();
    int fd = -1;
    // The running copy listens only once its launch is under way; until then the
    // socket is missing or refuses.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(systemError(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        // Saved first, since close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        fd = -1;
        // Other errors end the attempt at once. The time is checked after connecting, so even a
        // timeout of 0 gets one try.
        if ((e != ENOENT && e != ECONNREFUSED && e != EAGAIN) || remainingMs(timer, timeoutSeconds) == 0)
            return fail(QStringLiteral("%1: %2").arg(path, systemError(e)));
        ::usleep(50 * 1000);
    }
    // Closes the descriptor on every return from here on; failed attempts were closed in the loop.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (peerUid(fd) != ::getuid())
        return fail(QStringLiteral("%1 belongs to another user").arg(path));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // The line feed marks the end for serve(), so the request itself must not contain one.
    const QByteArray line = request + '\n';
    qsizetype sent = 0;
    while (sent < line.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(timer, timeoutSeconds)) <= 0)
            return fail(QStringLiteral("the running copy did not take the request in time"));
        // May take only part of the line, hence the running offset. MSG_NOSIGNAL turns a peer that
        // has gone into an error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd, line.constData() + sent, std::size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(systemError(errno));
        if (n > 0)
            sent += n;
    }
    QByteArray answer;
    // Ends at a line feed, at more than 64 bytes or when the peer closes; an "ok" without a line
    // feed before the close is accepted.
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
        return fail(answer.isEmpty() ? QStringLiteral("the running copy closed without an answer")
                                     : QStringLiteral("the running copy answered \"%1\"").arg(QString::fromLatin1(answer)));
    return true;
}

} // namespace ambrellis
