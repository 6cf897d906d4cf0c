#include "support/SessionBusFixtures.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrellis::test {

SilentUnixSocket::SilentUnixSocket()
{
    path_ = dir_.filePath(QStringLiteral("silent"));
    const QByteArray path = QFile::encodeName(path_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
    file.close();
    daemon_.setProgram(program);
    daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) {
        failure_ = QStringLiteral("dbus-daemon did not start");
        return;
    }
    // The address is its first line.
    QByteArray out;
    while (!out.contains('\n') && daemon_.waitForReadyRead(5000))
        out += daemon_.readAllStandardOutput();
    address_ = QString::fromUtf8(out).trimmed();
    if (address_.isEmpty())
        failure_ = QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(daemon_.readAllStandardError());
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

QString nextName()
{
    static std::atomic<int> n{1};
    return QStringLiteral("stand-in-portal-%1").arg(n.fetch_add(1));
}
} // namespace

StandInSettingsPortal::StandInSettingsPortal(const QString& address)
    : name_(nextName()), connection_(QDBusConnection::connectToBus(address, name_))
{
    qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    registered_ = connection_.isConnected() && connection_.registerService(portalService)
        && connection_.registerVirtualObject(portalPath, this);
}

StandInSettingsPortal::~StandInSettingsPortal()
{
    if (connection_.isConnected()) {
        connection_.unregisterObject(portalPath);
        connection_.unregisterService(portalService);
    }
    QDBusConnection::disconnectFromBus(name_);
}

void StandInSettingsPortal::hold(const QString& settingsNamespace, const QString& key, const QVariant& value)
{
    std::lock_guard lock(mutex_);
    values_[settingsNamespace][key] = value;
}

void StandInSettingsPortal::set(const QString& settingsNamespace, const QString& key, const QVariant& value)
{
    hold(settingsNamespace, key, value);
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    signal << settingsNamespace << key << QVariant::fromValue(QDBusVariant(value));
    connection_.send(signal);
}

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

void StandInSettingsPortal::answerReadAllWith(QVariantList arguments)
{
    std::lock_guard lock(mutex_);
    readAllAnswer_ = std::move(arguments);
}

bool StandInSettingsPortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() != settingsInterface)
        return false;
    ++reads_;
    std::lock_guard lock(mutex_);
    if (message.member() == QLatin1String("ReadAll") && readAllAnswer_) {
        QDBusMessage reply = message.createReply();
        reply.setArguments(*readAllAnswer_);
        connection.send(reply);
        return true;
    }
    if (message.member() == QLatin1String("ReadAll")) {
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
