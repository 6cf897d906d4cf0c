#include "platform/linux/BoundedSessionBus.h"

#include "common/Log.h"

#include <QDBusError>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrellis {

namespace {

// A connection of its own per bus object: Qt shares connections by name.
QString connectionName()
{
    static std::atomic<int> next{1};
    return QStringLiteral("ambrellis-session-%1").arg(next.fetch_add(1));
}

// A value of a D-Bus address, with its %xx escapes undone.
QByteArray unescaped(const QString& value)
{
    return QByteArray::fromPercentEncoding(value.toUtf8());
}

struct UnixTarget {
    QByteArray path;
    bool abstract = false;
};

// The first unix-socket entry of an address ("unix:path=…" or "unix:abstract=…");
// none when it names another transport.
std::optional<UnixTarget> unixTarget(const QString& address)
{
    for (const QString& entry : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0 || entry.left(colon) != QLatin1String("unix"))
            continue;
        for (const QString& pair : entry.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString key = pair.left(eq);
            if (key == QLatin1String("path"))
                return UnixTarget{unescaped(pair.mid(eq + 1)), false};
            if (key == QLatin1String("abstract"))
                return UnixTarget{unescaped(pair.mid(eq + 1)), true};
        }
    }
    return std::nullopt;
}

// Milliseconds left until `end`, at least 0.
int msLeft(std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return int(std::max<std::int64_t>(0, left.count()));
}

bool waitFor(int fd, short events, std::chrono::steady_clock::time_point end)
{
    while (true) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, msLeft(end));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

const char* stateName(BoundedSessionBus::State s)
{
    switch (s) {
    case BoundedSessionBus::State::pending:
        return "pending";
    case BoundedSessionBus::State::answered:
        return "answered";
    case BoundedSessionBus::State::silent:
        return "silent";
    case BoundedSessionBus::State::absent:
        return "absent";
    }
    return "?";
}

} // namespace

struct BoundedSessionBus::Shared {
    std::mutex mutex;
    std::condition_variable settled;
    BoundedSessionBus* owner = nullptr; // cleared when the bus object goes
    int verdictAttempt = 0;             // the attempt the last verdict is for
    State verdict = State::pending;
};

struct BoundedSessionBus::Waiter {
    QPointer<QObject> context;
    std::function<void(const QDBusConnection&)> callback;
};

QString BoundedSessionBus::addressFromEnvironment()
{
    const QString named = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!named.isEmpty())
        return named;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(runtime + QStringLiteral("/bus"));
    struct stat st{};
    if (::stat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return QStringLiteral("unix:path=") + QString::fromLocal8Bit(path);
}

BoundedSessionBus::BoundedSessionBus(QObject* parent)
    : BoundedSessionBus(Options{addressFromEnvironment()}, parent)
{
}

BoundedSessionBus::BoundedSessionBus(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    nextRetry_ = options_.firstRetrySeconds;
    // Queued signals rather than posted closures: a closure is made on the sending
    // thread and read on this one, a hand-over inside Qt that ThreadSanitizer cannot
    // follow; Qt copies a signal's arguments itself (the state as a plain int, whose
    // copy is Qt's own code too).
    connect(
        this, &BoundedSessionBus::handshakeSettled, this,
        [this](int attempt, int state) { handshakeFinished(attempt, State(state)); }, Qt::QueuedConnection);
    connect(this, &BoundedSessionBus::connectionMade, this, &BoundedSessionBus::connected, Qt::QueuedConnection);
}

BoundedSessionBus::~BoundedSessionBus()
{
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
}

BoundedSessionBus::State BoundedSessionBus::handshake(const QString& address, double deadlineSeconds)
{
    const auto end = std::chrono::steady_clock::now()
        + std::chrono::microseconds(std::int64_t(std::max(0.0, deadlineSeconds) * 1e6));
    if (address.isEmpty())
        return State::absent;
    const std::optional<UnixTarget> target = unixTarget(address);
    // Another transport (tcp, autolaunch) cannot be checked here; Qt may try it.
    if (!target)
        return State::answered;

    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::size_t room = sizeof sa.sun_path - (target->abstract ? 1 : 0) - 1;
    if (target->path.isEmpty() || std::size_t(target->path.size()) > room)
        return State::absent;
    socklen_t length = 0;
    if (target->abstract) {
        std::memcpy(sa.sun_path + 1, target->path.constData(), std::size_t(target->path.size()));
        length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(target->path.size()));
    } else {
        std::memcpy(sa.sun_path, target->path.constData(), std::size_t(target->path.size()));
        length = socklen_t(sizeof sa);
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return State::absent;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR)
            return State::absent; // nothing listens there
        // A full listen queue: it accepts nothing, which is as good as silence.
        if (!waitFor(fd, POLLOUT, end))
            return State::silent;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return error == EAGAIN ? State::silent : State::absent;
    }

    // The credentials byte, then the EXTERNAL mechanism with our uid in hex digits of
    // its decimal form, as every bus expects first.
    const QByteArray uid = QByteArray::number(qulonglong(::getuid())).toHex();
    const QByteArray hello = QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n";
    qsizetype sent = 0;
    while (sent < hello.size()) {
        const ssize_t n = ::send(fd, hello.constData() + sent, std::size_t(hello.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, end))
            continue;
        return n < 0 && errno == EAGAIN ? State::silent : State::absent;
    }
    // Any line back (OK, REJECTED, ERROR) shows a bus that answers.
    QByteArray reply;
    while (!reply.contains("\r\n")) {
        if (!waitFor(fd, POLLIN, end))
            return State::silent;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.append(buffer, n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return State::absent; // closed on us
    }
    return State::answered;
}

void BoundedSessionBus::start()
{
    if (running_ || connection_ || connecting_)
        return;
    running_ = true;
    const int attempt = ++attempt_;
    state_ = State::pending;
    startedAt_ = std::chrono::steady_clock::now();
    std::shared_ptr<Shared> shared = shared_;
    const QString address = options_.address;
    const double deadline = options_.deadlineSeconds;
    // Detached: the handshake ends by its deadline, and its verdict may outlive us.
    std::thread([shared, address, deadline, attempt] {
        const State verdict = handshake(address, deadline);
        std::lock_guard lock(shared->mutex);
        shared->verdictAttempt = attempt;
        shared->verdict = verdict;
        shared->settled.notify_all();
        if (BoundedSessionBus* owner = shared->owner)
            Q_EMIT owner->handshakeSettled(attempt, int(verdict), QPrivateSignal());
    }).detach();
}

BoundedSessionBus::State BoundedSessionBus::settleQtSessionConnection()
{
    State decided = state_.load();
    if (running_ && decided == State::pending) {
        // A little past the deadline: the thread that holds the verdict needs a moment.
        const auto end = startedAt_ + std::chrono::microseconds(std::int64_t(options_.deadlineSeconds * 1e6))
            + std::chrono::milliseconds(20);
        std::unique_lock lock(shared_->mutex);
        shared_->settled.wait_until(lock, end, [&] { return shared_->verdictAttempt == attempt_; });
        if (shared_->verdictAttempt == attempt_)
            decided = shared_->verdict;
        else
            decided = State::silent; // not in time: as good as silent for this run
    }
    if (decided == State::pending || decided == State::silent) {
        // Qt keeps its first session connection, failed or not, for the whole run: make
        // that first one fail at once, then give the address back for our children.
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ambrellis-session-bus-did-not-answer");
        (void)QDBusConnection::sessionBus().isConnected();
        if (saved.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
        qtSessionRefused_ = true;
        Log::app().error(QStringLiteral("the session bus did not answer within %1 s; the tray icon and the "
                                        "accessibility bridge go without it, and desktop settings follow when it "
                                        "answers")
                             .arg(options_.deadlineSeconds));
    }
    return decided;
}

void BoundedSessionBus::handshakeFinished(int attempt, State verdict)
{
    if (attempt != attempt_)
        return;
    running_ = false;
    state_ = verdict;
    Log::app().debug(QStringLiteral("session bus handshake: %1").arg(QLatin1String(stateName(verdict))));
    Q_EMIT stateChanged(verdict);
    if (verdict == State::answered) {
        connectOffMainThread();
        return;
    }
    if (verdict == State::silent)
        scheduleRetry();
}

void BoundedSessionBus::scheduleRetry()
{
    if (waiters_.empty() || (retry_ && retry_->isActive()))
        return;
    if (!retry_) {
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        connect(retry_, &QTimer::timeout, this, [this] { start(); });
    }
    retry_->start(int(nextRetry_ * 1000));
    nextRetry_ = std::min(nextRetry_ * 2, options_.longestRetrySeconds);
}

void BoundedSessionBus::connectOffMainThread()
{
    if (connection_ || connecting_)
        return;
    connecting_ = true;
    std::shared_ptr<Shared> shared = shared_;
    const bool useQtSession = !qtSessionRefused_ && options_.address == addressFromEnvironment();
    const QString address = options_.address;
    const QString name = connectionName();
    // It answered a moment ago, so this connect is quick; it still runs here, never on
    // the main thread, in case the bus stops in between.
    std::thread([shared, useQtSession, address, name] {
        const QDBusConnection connection =
            useQtSession ? QDBusConnection::sessionBus() : QDBusConnection::connectToBus(address, name);
        std::lock_guard lock(shared->mutex);
        if (BoundedSessionBus* owner = shared->owner)
            Q_EMIT owner->connectionMade(connection, QPrivateSignal());
    }).detach();
}

void BoundedSessionBus::connected(const QDBusConnection& connection)
{
    connecting_ = false;
    if (!connection.isConnected()) {
        Log::app().info(QStringLiteral("session bus connection failed (%1)").arg(connection.lastError().message()));
        state_ = State::silent;
        scheduleRetry();
        return;
    }
    connection_ = std::make_unique<QDBusConnection>(connection);
    const auto waiters = std::exchange(waiters_, {});
    for (const auto& w : waiters) {
        if (w->context)
            w->callback(*connection_);
    }
}

void BoundedSessionBus::whenConnected(QObject* context, std::function<void(const QDBusConnection&)> callback)
{
    if (connection_) {
        callback(*connection_);
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->context = context;
    waiter->callback = std::move(callback);
    waiters_.push_back(std::move(waiter));
    if (state_.load() == State::silent && !running_)
        scheduleRetry();
}

} // namespace ambrellis
