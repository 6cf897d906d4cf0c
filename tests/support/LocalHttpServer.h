#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ambrellis::test {

// A plain HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for transport tests.
// Each connection gets one response; the handler runs on the server thread.
class LocalHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;                                      // path and query as sent
        std::vector<std::pair<QByteArray, QByteArray>> headers; // names lower-cased
        QByteArray header(const QByteArray& name) const;
    };
    struct Response {
        int status = 200;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool stall = false; // send nothing until the server stops
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer();

    bool isListening() const { return port_ != 0; }
    int port() const { return port_; }
    QString url(const QString& path) const;
    std::vector<Request> requests() const;

    static Response redirect(int status, const QByteArray& location);

private:
    void serve();
    void handle(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<Request> requests_;
    std::thread thread_;
};

} // namespace ambrellis::test
