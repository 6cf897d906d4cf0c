#include "platform/linux/dbus/BoundedSessionBus.h"

#include "common/Log.h"

#include <QDBusError>
#include <QtEndian>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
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
QByteArray unescaped(const QString& value) { return QByteArray::fromPercentEncoding(value.toUtf8()); }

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

enum class Io { done, late, overflow, closed };

// A bus's lines are short and its replies to Hello small: more is not a bus.
constexpr qsizetype kMaxLineBytes = 512;
constexpr qsizetype kMaxReplyBytes = 64 * 1024;
constexpr char kMethodReturn = 2;
constexpr char kError = 3;

Io sendAll(int fd, const QByteArray& bytes, std::chrono::steady_clock::time_point end)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (msLeft(end) == 0 || !waitFor(fd, POLLOUT, end))
                return Io::late;
            continue;
        }
        return Io::closed;
    }
    return Io::done;
}

// Reads into `in` until `enough` holds, at most `cap` bytes in all and never past the
// deadline: data that keeps coming does not keep the wait going.
template <class Enough>
Io readUntil(int fd, QByteArray& in, std::chrono::steady_clock::time_point end, qsizetype cap, Enough enough)
{
    while (!enough(in)) {
        if (in.size() >= cap)
            return Io::overflow;
        if (msLeft(end) == 0 || !waitFor(fd, POLLIN, end))
            return Io::late;
        char buffer[1024];
        const std::size_t room = std::size_t(std::min<qsizetype>(qsizetype(sizeof buffer), cap - in.size()));
        const ssize_t n = ::recv(fd, buffer, room, 0);
        if (n > 0) {
            in.append(buffer, qsizetype(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return Io::closed;
    }
    return Io::done;
}

// One line of the authentication exchange, taken off the front of `in`.
Io readLine(int fd, QByteArray& in, QByteArray& line, std::chrono::steady_clock::time_point end)
{
    const Io io = readUntil(fd, in, end, kMaxLineBytes, [](const QByteArray& bytes) { return bytes.contains("\r\n"); });
    if (io != Io::done)
        return io;
    const qsizetype eol = in.indexOf("\r\n");
    line = in.left(eol);
    in.remove(0, eol + 2);
    return Io::done;
}

// The bus's Hello call as libdbus sends it, little-endian, serial 1.
QByteArray helloMessage()
{
    QByteArray m;
    auto pad = [&m](qsizetype alignment) {
        while (m.size() % alignment)
            m.append('\0');
    };
    auto u32 = [&](quint32 value) {
        pad(4);
        char bytes[4];
        qToLittleEndian(value, bytes);
        m.append(bytes, 4);
    };
    m.append('l').append(char(1)).append(char(0)).append(char(1)); // method call, version 1
    u32(0);                                                        // no body
    u32(1);                                                        // serial
    u32(0);                                                        // header fields' length, below
    auto field = [&](char code, char signature, const QByteArray& value) {
        pad(8);
        m.append(code).append(char(1)).append(signature).append('\0');
        u32(quint32(value.size()));
        m.append(value).append('\0');
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    qToLittleEndian(quint32(m.size() - 16), m.data() + 12);
    pad(8);
    return m;
}

// The whole size of the message that `bytes` begins with (its fixed 16-byte header
// read); none when that header is not a D-Bus message's.
std::optional<quint64> messageSize(const QByteArray& bytes)
{
    if (bytes.size() < 16 || (bytes[0] != 'l' && bytes[0] != 'B') || bytes[3] != 1)
        return std::nullopt;
    auto u32 = [&](qsizetype at) {
        return bytes[0] == 'l' ? qFromLittleEndian<quint32>(bytes.constData() + at)
                               : qFromBigEndian<quint32>(bytes.constData() + at);
    };
    const quint64 fields = u32(12);
    const quint64 body = u32(4);
    return 16 + ((fields + 7) / 8) * 8 + body;
}

const char* stateName(BoundedSessionBus::State s)
{
    switch (s) {
    case BoundedSessionBus::State::pending: return "pending";
    case BoundedSessionBus::State::answered: return "answered";
    case BoundedSessionBus::State::silent: return "silent";
    case BoundedSessionBus::State::absent: return "absent";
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
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return QStringLiteral("unix:path=") + QString::fromLocal8Bit(path);
}

BoundedSessionBus::BoundedSessionBus(QObject* parent) : BoundedSessionBus(Options{addressFromEnvironment()}, parent) {}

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

BoundedSessionBus::State BoundedSessionBus::handshake(const QString& address, double deadlineSeconds, QString* why)
{
    const auto end = std::chrono::steady_clock::now()
                     + std::chrono::microseconds(std::int64_t(std::max(0.0, deadlineSeconds) * 1e6));
    auto verdict = [why](State state, const char* reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return state;
    };
    if (address.isEmpty())
        return verdict(State::absent, "no address");
    const std::optional<UnixTarget> target = unixTarget(address);
    // Another transport (tcp, autolaunch) cannot be checked here; Qt may try it.
    if (!target)
        return verdict(State::answered, "not a unix socket; not checked");

    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::size_t room = sizeof sa.sun_path - (target->abstract ? 1 : 0) - 1;
    if (target->path.isEmpty() || std::size_t(target->path.size()) > room)
        return verdict(State::absent, "an address no socket can have");
    socklen_t length = 0;
    if (target->abstract) {
        std::memcpy(sa.sun_path + 1, target->path.constData(), std::size_t(target->path.size()));
        length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(target->path.size()));
    } else {
        std::memcpy(sa.sun_path, target->path.constData(), std::size_t(target->path.size()));
        length = socklen_t(sizeof sa);
    }

    struct Closer {
        int fd = -1;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } socket;
    // A full listen queue refuses at once (EAGAIN) without queueing us: try again
    // until the deadline, as the bus may take us a moment later.
    for (;;) {
        socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket.fd < 0)
            return verdict(State::absent, "no socket");
        if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&sa), length) == 0)
            break;
        const int error = errno;
        if (error == EINPROGRESS) {
            if (!waitFor(socket.fd, POLLOUT, end))
                return verdict(State::silent, "the connect did not complete in time");
            int pending = 0;
            socklen_t size = sizeof pending;
            if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0)
                break;
            return verdict(State::absent, "the connect failed");
        }
        ::close(socket.fd);
        socket.fd = -1;
        if (error != EAGAIN && error != EINTR)
            return verdict(State::absent, "nothing listens there");
        if (msLeft(end) == 0)
            return verdict(State::silent, "its listen queue stayed full");
        ::poll(nullptr, 0, std::min(5, msLeft(end)));
    }
    const int fd = socket.fd;
    QByteArray in;
    auto failed = [&](Io io, const char* late) {
        if (io == Io::late)
            return verdict(State::silent, late);
        if (io == Io::overflow)
            return verdict(State::silent, "it sent more than a bus would without ending it");
        return verdict(State::absent, "it closed the connection");
    };

    // The credentials byte, then the EXTERNAL mechanism with our uid in hex digits of
    // its decimal form, as every bus expects first.
    const QByteArray uid = QByteArray::number(qulonglong(::getuid())).toHex();
    Io io = sendAll(fd, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", end);
    if (io != Io::done)
        return failed(io, "it took no authentication in time");
    QByteArray line;
    io = readLine(fd, in, line, end);
    if (io != Io::done)
        return failed(io, "it did not answer the authentication in time");
    if (!line.startsWith("OK "))
        return verdict(State::absent, "it refused the authentication");
    // libdbus asks for descriptor passing next and waits for the answer without a
    // time limit: ask as it does.
    if (sendAll(fd, "NEGOTIATE_UNIX_FD\r\n", end) != Io::done)
        return verdict(State::silent, "it took no further line in time");
    io = readLine(fd, in, line, end);
    if (io != Io::done)
        return failed(io, "it did not answer the descriptor negotiation in time");
    // Then the first message, Hello, whose reply makes a connection usable.
    if (sendAll(fd, QByteArray("BEGIN\r\n") + helloMessage(), end) != Io::done)
        return verdict(State::silent, "it took no Hello in time");
    for (int message = 0; message < 8; ++message) {
        io = readUntil(fd, in, end, kMaxReplyBytes, [](const QByteArray& bytes) { return bytes.size() >= 16; });
        if (io != Io::done)
            return failed(io, "it did not answer Hello in time");
        const std::optional<quint64> size = messageSize(in);
        if (!size || *size > quint64(kMaxReplyBytes))
            return verdict(State::silent, "it answered Hello with no message a bus sends");
        io = readUntil(fd, in, end, kMaxReplyBytes,
                       [&](const QByteArray& bytes) { return quint64(bytes.size()) >= *size; });
        if (io != Io::done)
            return failed(io, "it did not answer Hello in time");
        const char type = in.at(1);
        if (type == kMethodReturn)
            return verdict(State::answered, "it answered Hello");
        if (type == kError)
            return verdict(State::absent, "it refused Hello");
        in.remove(0, qsizetype(*size)); // a signal before the reply: read on
    }
    return verdict(State::silent, "it sent no reply to Hello");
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
        QString why;
        const State verdict = handshake(address, deadline, &why);
        Log::app().debug(QStringLiteral("session bus at %1: %2").arg(address, why));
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
    if (decided != State::answered) {
        // Qt's own connection has no time limit at any stage (a full listen queue, an
        // authentication or a Hello left unanswered hold it for good, and with it the
        // main thread), and without an address it may launch a bus of its own. Qt keeps
        // its first session connection, failed or not, for the whole run: make that
        // first one fail at once, then give the address back for our children. A bus
        // that answers later is reached through a connection of our own.
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ambrellis-session-bus-did-not-answer");
        (void)QDBusConnection::sessionBus().isConnected();
        if (saved.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
        qtSessionRefused_ = true;
        if (decided == State::absent)
            Log::app().info(QStringLiteral("no usable session bus; the tray icon and the accessibility bridge go "
                                           "without it"));
        else
            Log::app().error(QStringLiteral("the session bus did not answer within %1 s; the tray icon and the "
                                            "accessibility bridge go without it, and desktop settings follow when "
                                            "it answers")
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
