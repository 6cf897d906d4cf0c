#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ambrellis {

// How a second launch reaches the copy that runs on its display: a local socket
// beside the instance lock. The session bus would serve too, but a bus that does not
// answer must never hold up a start; this socket needs nothing but the two
// processes. Only the same user is heard: the socket is made 0600, and each peer's
// credentials are checked on both sides.
//
// A request is one line ("show-settings"); the answer one line, "ok" or "unknown".
class InstanceChannel final : public QObject {
    Q_OBJECT

public:
    static inline const QByteArray kShowSettings = QByteArrayLiteral("show-settings");

    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Runs on the main thread for each request heard; true when it was understood.
    std::function<bool(const QByteArray& request)> onRequest;

    // Listens at `path`, replacing a socket a copy that ended left there (the caller
    // holds the instance lock, so no live copy owns it). False with the reason.
    bool listen(const QString& path, QString* error = nullptr);
    QString path() const;

    // The second launch's side, blocking and bounded: connects (retrying while the
    // running copy may still be starting), sends the request and waits for the
    // answer. True when the answer was "ok"; otherwise false with the reason.
    static bool ask(const QString& path, const QByteArray& request, double timeoutSeconds, QString* error = nullptr);

    // The uid of the process at the other end of a connected local socket; -1 when
    // the system does not say.
    static long long peerUid(int socketDescriptor);

private:
    class Peer;
    void accept();
    void close();

    int listener_ = -1;
    QString path_;
    QSocketNotifier* incoming_ = nullptr;
};

} // namespace ambrellis
