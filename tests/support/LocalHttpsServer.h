#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ambrellis::test {

// An HTTPS server on 127.0.0.1 for tests of the real transport. At start it makes a
// throwaway certificate authority and a server certificate for 127.0.0.1 and
// localhost (in memory; the authority is written to a temporary PEM file that
// clients are told to trust). One thread per connection, one request per
// connection, answers from a handler. Nothing listens beyond the loopback address.
class LocalHttpsServer {
public:
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        Headers headers;   // names lower-cased
        bool hasHeader(const QByteArray& lowerName) const;
        QByteArray header(const QByteArray& lowerName) const;
    };

    struct Reply {
        int status = 200;
        Headers headers;
        QByteArray body;
        bool announceLength = true; // false: no Content-Length, the body ends at close
        bool stall = false;         // read the request, then answer nothing until stopped
    };

    using Handler = std::function<Reply(const Request&)>;

    explicit LocalHttpsServer(Handler handler);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    // False (with a reason) when TLS set-up or listening failed.
    bool start(QString* error = nullptr);
    void stop();

    quint16 port() const { return port_; }
    QString caBundlePath() const { return caPath_; }
    // "https://127.0.0.1:<port><path>".
    QString url(const QString& path) const;

    std::vector<Request> requests() const;

private:
    struct Tls;
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    std::unique_ptr<Tls> tls_;
    QString caPath_;
    QString tempDir_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    quint16 port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    std::vector<Request> requests_;
};

} // namespace ambrellis::test
