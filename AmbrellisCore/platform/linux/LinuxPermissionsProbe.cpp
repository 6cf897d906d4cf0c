/*
 * Answers the permission questions by what the X server offers, and turns requests for permission
 * into log lines. The three checks share one connection, which connection() opens on first use,
 * keeps while it is healthy and replaces after an error. Screen capture is refused under Wayland
 * before that connection is touched.
 */
#include "platform/linux/LinuxPermissionsProbe.h"

#include "common/Log.h"

#include "platform/linux/X11Requests.h"
#include "platform/linux/X11ScreenCapture.h"

#include <xcb/xinput.h>

namespace ambrellis {

LinuxPermissionsProbe::Environment LinuxPermissionsProbe::Environment::fromProcess()
{
    Environment env;
    env.display = qEnvironmentVariable("DISPLAY");
    env.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    env.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    return env;
}

// Returns null when there is no usable connection. The pointer belongs to this object and may be
// invalid after a later call replaces the connection.
XConnection* LinuxPermissionsProbe::connection() const
{
    if (connection_ && !connection_->hasError())
        return connection_.get();
    // The interval is in seconds and the timer in milliseconds: with 5, no new attempt is made for
    // 5000 ms after the last one. This spares callers the connect timeout on every question.
    if (lastAttempt_.isValid() && double(lastAttempt_.elapsed()) < env_.retryInterval * 1000)
        return nullptr;
    lastAttempt_.start();
    connection_.reset();
    if (env_.display.trimmed().isEmpty())
        return nullptr;
    connection_ = XConnection::open(env_.display, env_.connectTimeout);
    return connection_.get();
}

bool LinuxPermissionsProbe::hasXInput22(const XConnection& x)
{
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(x.xcb(), &xcb_input_id);
    // The presence check must come first, because xcb shuts down a connection on which a request
    // for an absent extension is sent. The extension data belongs to xcb and must not be freed.
    if (!data || !data->present)
        return false;
    auto version = xreply(xcb_input_xi_query_version_reply(x.xcb(), xcb_input_xi_query_version(x.xcb(), 2, 2), nullptr));
    // Versions 2.2 and 3.0 pass; 2.1 does not.
    return version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
}

bool LinuxPermissionsProbe::isWayland() const
{
    // Either sign is enough, so a set WAYLAND_DISPLAY counts even when the session type says
    // otherwise.
    return env_.sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 || !env_.waylandDisplay.isEmpty();
}

PermissionsProbe::Access LinuxPermissionsProbe::inputMonitoringAccess() const
{
    XConnection* x = connection();
    // Without a server nothing can be asked, which is unknown rather than denied.
    if (!x)
        return Access::unknown;
    return hasXInput22(*x) ? Access::granted : Access::denied;
}

bool LinuxPermissionsProbe::isAccessibilityTrusted() const
{
    XConnection* x = connection();
    return x && X11Requests::publishesClientList(*x);
}

bool LinuxPermissionsProbe::canCaptureScreen() const
{
    if (isWayland())
        return false;
    XConnection* x = connection();
    return x && X11ScreenCapture::hasComposite(*x);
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
