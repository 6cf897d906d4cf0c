/*
 * Supplies session buses for tests, from broken to working. Two fixtures listen on a Unix socket
 * in a temporary folder and misbehave in chosen ways: one never accepts, the other fills its
 * queue, floods its clients or stops partway through the D-Bus handshake, served by a thread that
 * a pipe wakes to stop. The other two form a working pair: a private dbus-daemon, and a settings
 * portal that connects to its address, answers reads from a table guarded by a mutex and signals
 * changes.
 */
#include "support/SessionBusFixtures.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cstring>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrellis::test {

// A client's connect succeeds once the kernel queues it, and its reads then wait for bytes that
// don't come. On failure fd_ is -1.
SilentUnixSocket::SilentUnixSocket()
{
    path_ = dir_.filePath(QStringLiteral("silent"));
    const QByteArray path = QFile::encodeName(path_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the zeroed address supplies; hence
    // >= and not >.
    if (fd_ < 0 || std::size_t(path.size()) >= sizeof address.sun_path) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // Accepted by the kernel's queue, never by us.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

SilentUnixSocket::~SilentUnixSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Set-up that fails returns early with no thread running and listener_ at -1. In fullQueue mode
// there is no thread either: the kernel alone produces the behaviour.
HalfWorkingBus::HalfWorkingBus(Mode mode) : mode_(mode)
{
    path_ = dir_.filePath(QStringLiteral("bus"));
    const QByteArray path = QFile::encodeName(path_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path || ::pipe2(stop_, O_CLOEXEC) != 0)
        return;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, mode == Mode::fullQueue ? 0 : 16) != 0) {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        return;
    }
    if (mode == Mode::fullQueue) {
        // Connect until the kernel refuses: from then on every connect gets EAGAIN.
        for (int i = 0; i < 64; ++i) {
            // Non-blocking, so that a full queue refuses the connect; a blocking socket would hang
            // here.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                break;
            }
            fillers_.push_back(fd);
        }
        return;
    }
    // Started last, once the listener and the pipe that serve() polls are ready.
    thread_ = std::thread([this] { serve(); });
}

HalfWorkingBus::~HalfWorkingBus()
{
    if (thread_.joinable()) {
        // The byte makes the pipe readable, which ends the poll in serve(). The join comes before
        // the closes below, so the thread never polls a closed descriptor.
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
    }
    for (int fd : fillers_)
        ::close(fd);
    for (int fd : {listener_, stop_[0], stop_[1]})
        if (fd >= 0)
            ::close(fd);
}

// One thread serves all clients. The poll list is rebuilt on each pass: slot 0 is the stop pipe,
// slot 1 the listener, and client i sits in slot i + 2.
void HalfWorkingBus::serve()
{
    struct Client {
        int fd;
        QByteArray in;
        bool authenticated = false;
        bool binary = false; // past BEGIN: messages, never answered
    };
    std::vector<Client> clients;
    // The handshake's OK carries the server's id as 32 hex digits.
    const QByteArray ok = "OK 0123456789abcdef0123456789abcdef\r\n";
    const QByteArray flood(4096, 'x');
    // MSG_NOSIGNAL keeps a client that has gone from killing the test with SIGPIPE. A short or
    // failed send is simply dropped.
    auto say = [](int fd, const QByteArray& bytes) {
        [[maybe_unused]] const ssize_t n = ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
    };
    for (;;) {
        std::vector<pollfd> polled{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Client& c : clients)
            polled.push_back({c.fd, short(POLLIN | (mode_ == Mode::flood ? POLLOUT : 0)), 0});
        // An interrupted poll leaves every revents at its initial 0, so the pass does nothing and
        // polls again. The wait has no time limit; the pipe is what ends it.
        if (::poll(polled.data(), nfds_t(polled.size()), -1) < 0 && errno != EINTR)
            break;
        if (polled[0].revents)
            break;
        if (polled[1].revents & POLLIN) {
            // The listener is non-blocking, so this takes all waiting connections and stops when
            // none is left.
            for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                clients.push_back({fd, {}});
                connections_.fetch_add(1);
            }
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            // Clients accepted in this pass have no slot yet, and after an erase the later ones no
            // longer line up with theirs. With descriptors 7 and 8, once 7 is erased, 8 moves to
            // index 0, whose slot still names 7. Such clients count as having no events; poll
            // reports them again on the next pass.
            const short revents = i + 2 < polled.size() && polled[i + 2].fd == c.fd ? polled[i + 2].revents : 0;
            bool gone = (revents & (POLLHUP | POLLERR)) != 0;
            if (revents & POLLIN) {
                char buffer[4096];
                // Read even when the client is past the handshake, so its bytes are taken off the
                // socket and dropped.
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    gone = true;
                else if (n > 0 && !c.binary)
                    c.in.append(buffer, qsizetype(n));
            }
            // Writable means the client still has room, so it gets another 4096 bytes each time it
            // has.
            if ((revents & POLLOUT) && !gone)
                say(c.fd, flood);
            // One read may hold several lines or part of one. Complete ones are taken off the
            // front, and a remainder waits for more bytes.
            for (qsizetype eol; !gone && !c.binary && (eol = c.in.indexOf("\r\n")) >= 0;) {
                const QByteArray line = c.in.left(eol);
                c.in.remove(0, eol + 2);
                // The first line, whatever it says, gets the OK; everything after it is ignored.
                if (mode_ == Mode::authThenSilence) {
                    if (!c.authenticated)
                        say(c.fd, ok);
                    c.authenticated = true;
                    c.binary = true; // and nothing more
                } else if (mode_ == Mode::neverHello) {
                    // A D-Bus client sends a zero byte before its first line, so AUTH is searched
                    // for within the line, not compared with its start.
                    if (line.contains("AUTH "))
                        say(c.fd, ok);
                    else if (line == "NEGOTIATE_UNIX_FD")
                        say(c.fd, "AGREE_UNIX_FD\r\n");
                    else if (line == "BEGIN")
                        c.binary = true;
                }
            }
            if (gone) {
                ::close(c.fd);
                clients.erase(clients.begin() + std::ptrdiff_t(i));
                // Undone by the loop's ++i, so the client that moved into this place isn't passed
                // over. At i = 0 the unsigned value wraps round and back to 0.
                --i;
            }
        }
    }
    for (const Client& c : clients)
        ::close(c.fd);
}

// Each early return leaves the reason in failure_ and address_ empty. The daemon stays in the
// foreground (--nofork), so daemon_ is the bus itself and killing it ends the bus.
PrivateSessionBus::PrivateSessionBus()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        failure_ = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        failure_ = QStringLiteral("cannot write the bus configuration");
        return;
    }
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(dir_.path())
                   .toUtf8());
    // Closed before the daemon starts, so the whole configuration is on disk when it reads it.
    file.close();
    daemon_.setProgram(program);
    daemon_.setArguments(
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) {
        failure_ = QStringLiteral("dbus-daemon did not start");
        return;
    }
    // The address is its first line.
    QByteArray out;
    // The line may come in pieces, so reading goes on until its newline. A wait of 5 seconds
    // without output, or the daemon's end, stops it.
    while (!out.contains('\n') && daemon_.waitForReadyRead(5000))
        out += daemon_.readAllStandardOutput();
    address_ = QString::fromUtf8(out).trimmed();
    if (address_.isEmpty())
        failure_ =
            QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(daemon_.readAllStandardError());
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
}

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Qt keeps connections by name across the process and hands back the existing one for a name
// already in use, so each portal needs its own.
QString nextName()
{
    static std::atomic<int> n{1};
    return QStringLiteral("stand-in-portal-%1").arg(n.fetch_add(1));
}
} // namespace

StandInSettingsPortal::StandInSettingsPortal(const QString& address)
    : name_(nextName()), connection_(QDBusConnection::connectToBus(address, name_))
{
    // Qt can only marshal the nested map that ReadAll returns once its type is registered.
    qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    registered_ = connection_.isConnected() && connection_.registerService(portalService)
                  && connection_.registerVirtualObject(portalPath, this);
}

// The object and the service name are given up while the connection still exists; disconnecting by
// name comes last.
StandInSettingsPortal::~StandInSettingsPortal()
{
    if (connection_.isConnected()) {
        connection_.unregisterObject(portalPath);
        connection_.unregisterService(portalService);
    }
    QDBusConnection::disconnectFromBus(name_);
}

// Stores a value without announcing it, as if it had been there from the start.
void StandInSettingsPortal::hold(const QString& settingsNamespace, const QString& key, const QVariant& value)
{
    std::lock_guard lock(mutex_);
    values_[settingsNamespace][key] = value;
}

void StandInSettingsPortal::set(const QString& settingsNamespace, const QString& key, const QVariant& value)
{
    // Stored before the signal goes out, so a client that reads on receiving it gets the new
    // value. hold() has released the mutex by then.
    hold(settingsNamespace, key, value);
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    signal << settingsNamespace << key << QVariant::fromValue(QDBusVariant(value));
    connection_.send(signal);
}

// Must agree with the argument types handleMessage() reads and sends.
QString StandInSettingsPortal::introspect(const QString&) const
{
    return QStringLiteral("<interface name=\"org.freedesktop.portal.Settings\">"
                          "<method name=\"ReadAll\"><arg type=\"as\" direction=\"in\"/>"
                          "<arg type=\"a{sa{sv}}\" direction=\"out\"/></method>"
                          "<method name=\"Read\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                          "<arg type=\"v\" direction=\"out\"/></method>"
                          "<signal name=\"SettingChanged\"><arg type=\"s\"/><arg type=\"s\"/><arg type=\"v\"/></signal>"
                          "</interface>");
}

// From now on ReadAll gets exactly these arguments, whatever their number or types, in place of
// the held values. Read is not affected.
void StandInSettingsPortal::answerReadAllWith(QVariantList arguments)
{
    std::lock_guard lock(mutex_);
    readAllAnswer_ = std::move(arguments);
}

bool StandInSettingsPortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() != settingsInterface)
        return false;
    // Counts every call on the settings interface, including ones that end in an error.
    ++reads_;
    std::lock_guard lock(mutex_);
    if (message.member() == QLatin1String("ReadAll") && readAllAnswer_) {
        QDBusMessage reply = message.createReply();
        reply.setArguments(*readAllAnswer_);
        connection.send(reply);
        return true;
    }
    if (message.member() == QLatin1String("ReadAll")) {
        // An empty list asks for every namespace. Names are compared whole, so a wildcard pattern
        // is not expanded.
        const QStringList wanted = message.arguments().value(0).toStringList();
        QMap<QString, QVariantMap> answer;
        for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
            if (wanted.isEmpty() || wanted.contains(it.key()))
                answer.insert(it.key(), it.value());
        }
        connection.send(message.createReply(QVariant::fromValue(answer)));
        return true;
    }
    if (message.member() == QLatin1String("Read")) {
        const QString ns = message.arguments().value(0).toString();
        const QString key = message.arguments().value(1).toString();
        // Checked first, since value() on a missing key would give an invalid variant instead of
        // an error.
        if (!values_.value(ns).contains(key)) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("no such setting")));
            return true;
        }
        // Older portals wrap the value twice.
        connection.send(message.createReply(
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(values_.value(ns).value(key)))))));
        return true;
    }
    return false;
}

} // namespace ambrellis::test
