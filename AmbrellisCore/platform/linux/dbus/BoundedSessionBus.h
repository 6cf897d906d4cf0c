#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace ambrellis {

// The session bus, reached without the main thread ever waiting on it for long.
//
// Qt D-Bus makes every connection on one thread of its own, with no time limit: a bus
// that accepts and never answers (a stuck or stopped daemon, a full listen queue, one
// that answers the authentication and then nothing) holds that thread, and with it
// every Qt D-Bus user in the process (the tray icon, the accessibility bridge, the
// desktop settings) and the program's exit. So no Qt D-Bus connection is made to the
// session bus before a handshake of our own, on a thread of its own, has gone through
// every stage of a usable connection (connect, authentication, descriptor
// negotiation, Hello and its reply) within one deadline.
//
// start() begins that handshake. whenConnected() hands a connected QDBusConnection
// to the main thread once the bus answered (the connect itself also runs off the
// main thread); a bus that did not answer is asked again after 5 s, then after twice
// as long each time, up to 5 minutes, while anyone waits for it. Main thread only,
// but for state().
class BoundedSessionBus final : public QObject {
    Q_OBJECT

public:
    enum class State {
        pending,  // the handshake runs
        answered, // the bus answered our Hello within the deadline
        silent,   // it did not get that far in time (or talked like no bus)
        absent,   // no address, nothing listens there, or it refused us
    };

    struct Options {
        QString address; // a D-Bus address; empty: none
        double deadlineSeconds = 0.25;
        double firstRetrySeconds = 5;
        double longestRetrySeconds = 300;
    };

    // The session bus address as libdbus would find it: $DBUS_SESSION_BUS_ADDRESS,
    // else $XDG_RUNTIME_DIR/bus when that is a socket; empty when neither.
    static QString addressFromEnvironment();

    explicit BoundedSessionBus(Options options, QObject* parent = nullptr);
    explicit BoundedSessionBus(QObject* parent = nullptr);
    ~BoundedSessionBus() override;
    BoundedSessionBus(const BoundedSessionBus&) = delete;
    BoundedSessionBus& operator=(const BoundedSessionBus&) = delete;

    const QString& address() const { return options_.address; }

    // Begins the handshake; does nothing while one runs or once the bus is connected.
    void start();
    // Any thread.
    State state() const { return state_.load(); }

    // For the program's start, before the first Qt part that uses Qt's own session
    // connection (the tray icon; the accessibility bridge on the first window shown):
    // waits for the handshake at most until its deadline (counted from start()), and
    // unless the bus has answered by then, makes Qt's own session connection fail at
    // once, so those parts go without the bus for this run rather than hang. The
    // environment keeps the bus's address for the programs this one starts. Returns
    // the state it decided on.
    State settleQtSessionConnection();

    // Calls `callback` on the main thread with the connection once the bus answered
    // and a connection is made (at once when that already happened); never for a bus
    // that does not answer. `context` going away drops the call.
    void whenConnected(QObject* context, std::function<void(const QDBusConnection&)> callback);
    bool isConnected() const { return connection_ != nullptr; }

    // One bounded handshake, on the calling thread: connect, authenticate, say Hello
    // and wait for its reply, all within `deadlineSeconds`, reading a bounded number of
    // bytes. `why` (when given) says how it ended. Any thread.
    static State handshake(const QString& address, double deadlineSeconds, QString* why = nullptr);

Q_SIGNALS:
    // After each handshake's verdict (main thread).
    void stateChanged(State state);
    // Emitted by the threads of the handshake and of the connect, queued to this one.
    void handshakeSettled(int attempt, int state, QPrivateSignal);
    void connectionMade(const QDBusConnection& connection, QPrivateSignal);

private:
    void handshakeFinished(int attempt, State state);
    void connectOffMainThread();
    void connected(const QDBusConnection& connection);
    void scheduleRetry();

    Options options_;
    std::atomic<State> state_{State::pending};
    bool running_ = false;
    int attempt_ = 0;
    std::chrono::steady_clock::time_point startedAt_;
    bool qtSessionRefused_ = false; // Qt's own connection was made to fail
    bool connecting_ = false;
    double nextRetry_ = 0;
    QTimer* retry_ = nullptr;
    std::unique_ptr<QDBusConnection> connection_;
    struct Waiter;
    std::vector<std::shared_ptr<Waiter>> waiters_;
    // Shared with the handshake threads, which may end after this object.
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace ambrellis
