#include "platform/linux/LinuxPermissionsProbe.h"

#include "common/Log.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrellis {

namespace {

// Connects to a local stream socket and hangs up at once; false when nobody listens.
// Non-blocking: a server whose backlog is full would otherwise stall the caller (the
// main thread, once a second); a full backlog still means someone listens.
bool canConnect(const QByteArray& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), std::size_t(path.size()));
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + std::size_t(path.size()) + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0
        || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return connected;
}

} // namespace

LinuxPermissionsProbe::Environment LinuxPermissionsProbe::Environment::fromProcess()
{
    Environment env;
    env.display = qEnvironmentVariable("DISPLAY");
    env.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    env.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    return env;
}

PermissionsProbe::Access LinuxPermissionsProbe::inputMonitoringAccess() const
{
    const QStringList devices =
        QDir(env_.inputDirectory).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name);
    if (devices.isEmpty())
        return Access::unknown;
    bool refused = false;
    for (const QString& name : devices) {
        const QByteArray path = QFile::encodeName(env_.inputDirectory + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return Access::granted;
        }
        refused = refused || errno == EACCES || errno == EPERM;
    }
    return refused ? Access::denied : Access::unknown;
}

bool LinuxPermissionsProbe::isDisplayReachable() const
{
    // ":N", ":N.S", "unix:N" are local; "host:N" is remote.
    const QString display = env_.display.trimmed();
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (display.isEmpty() || colon < 0)
        return false;
    const QString host = display.left(colon);
    const QString number = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0);
    bool ok = false;
    number.toUInt(&ok);
    if (!ok)
        return false;
    if (!host.isEmpty() && host != QLatin1String("unix")) {
        // A remote display is taken on trust: no blocking network connect on the
        // main thread once a second.
        return true;
    }
    const QByteArray path = QFile::encodeName(env_.x11SocketDirectory + QLatin1String("/X") + number);
    return canConnect(path, true) || canConnect(path, false);
}

bool LinuxPermissionsProbe::canCaptureScreen() const
{
    const bool wayland = env_.sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !env_.waylandDisplay.isEmpty();
    return !wayland && isDisplayReachable();
}

void LinuxPermissionsProbe::requestInputMonitoringAccess()
{
    Log::app().info(QStringLiteral("input monitoring: no system prompt on this desktop; "
                                   "grant read access to /dev/input (the \"input\" group)"));
}

void LinuxPermissionsProbe::promptForAccessibilityTrust()
{
    Log::app().info(QStringLiteral("accessibility: no system prompt on this desktop; an X display is needed"));
}

void LinuxPermissionsProbe::requestScreenCaptureAccess()
{
    Log::app().info(QStringLiteral("screen recording: no system prompt on this desktop; an X11 session is needed"));
}

void LinuxPermissionsProbe::openSettingsPane(const QUrl& url)
{
    Log::app().info(QStringLiteral("no system settings pane on this desktop for %1").arg(url.toString()));
}

} // namespace ambrellis
