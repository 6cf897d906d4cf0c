/*
 * Listens on a loopback port and answers connections one after another on a single thread. The
 * constructor opens the socket and starts that thread; each connection is read up to the end of
 * its headers, recorded, handed to the handler and closed. The destructor raises a flag that the
 * loop checks between polls.
 */
#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ambrellis::test {

QByteArray LocalHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers) {
        // Stored names are lower-case, so the argument is lowered too. The first match wins; a
        // missing header and an empty one look alike.
        if (k == name.toLower())
            return v;
    }
    return {};
}

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname() reads back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0
        || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        // port_ is still 0 here, so isListening() reports the failure and no thread starts.
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer()
{
    stopping_ = true;
    stopped_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Closed after the join, because the thread polls this descriptor until it ends.
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

QString LocalHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

LocalHttpServer::Response LocalHttpServer::redirect(int status, const QByteArray& location)
{
    Response r;
    r.status = status;
    r.headers.emplace_back("Location", location);
    return r;
}

void LocalHttpServer::serve()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 20 ms limit bounds how long an idle loop takes to notice the flag.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        handle(fd);
        ::close(fd);
    }
}

void LocalHttpServer::handle(int fd)
{
    QByteArray raw;
    char buf[4096];
    while (!raw.contains("\r\n\r\n")) {
        pollfd p{fd, POLLIN, 0};
        // A client silent for two seconds is dropped without an answer or a record.
        if (::poll(&p, 1, 2000) <= 0)
            return;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        raw.append(buf, n);
    }
    Request request;
    // Trimming removes the "\r" left by the split. "GET /a?b=1 HTTP/1.1" gives method "GET" and
    // target "/a?b=1".
    const QList<QByteArray> lines = raw.left(raw.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        if (colon > 0)
            request.headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    {
        // Recorded before the answer is sent, so a test holding the response finds its request
        // here.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const Response response = handler_(request);
    if (response.stall) {
        // This occupies the only serving thread, so later connections wait in the backlog.
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_.load(); });
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
    for (const auto& [k, v] : response.headers)
        out += k + ": " + v + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    qsizetype sent = 0;
    while (sent < out.size()) {
        // send() may take part of the data, hence the offset; MSG_NOSIGNAL turns a closed peer
        // into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

} // namespace ambrellis::test
