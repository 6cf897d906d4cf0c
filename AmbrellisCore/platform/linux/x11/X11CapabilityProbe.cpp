/*
 * Answers the permission questions by asking the X server what it offers, and turns a missing
 * answer into sentences for the user. The member queries go through connection(), which hands out
 * a healthy connection, opens a new one, or returns null while the last attempt is still recent.
 * The access methods reduce the answers to a yes or no, with an unknown for input monitoring.
 * advice() asks them again, works out which reason applies, and then lets the added sources append
 * their own findings. perform() offers an action to those same sources.
 */
#include "platform/linux/x11/X11CapabilityProbe.h"

#include "common/Log.h"

#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Requests.h"
#include "platform/linux/x11/X11ScreenCapture.h"

#include <xcb/xinput.h>

namespace ambrellis {

// A variable that is unset reads as an empty string, so unset and empty count as the same thing
// from here on. The two timings keep their defaults.
X11CapabilityProbe::Environment X11CapabilityProbe::Environment::fromProcess()
{
    Environment env;
    env.display = qEnvironmentVariable("DISPLAY");
    env.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    env.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    return env;
}

// Returns a borrowed pointer, null when there is no usable connection. A later call may replace
// the connection, so callers fetch it anew instead of storing it.
XConnection* X11CapabilityProbe::connection() const
{
    if (connection_ && !connection_->hasError())
        return connection_.get();
    // elapsed() counts milliseconds and retryInterval seconds: with the default 5, a call 4200 ms
    // after the last attempt gives up here (4200 < 5000), one at 5000 ms tries again. The timer is
    // invalid before the first attempt, so that one is not held back.
    if (lastAttempt_.isValid() && double(lastAttempt_.elapsed()) < env_.retryInterval * 1000)
        return nullptr;
    // Started before the outcome is known, so an empty display name and a failed open both begin a
    // new wait.
    lastAttempt_.start();
    connection_.reset();
    if (env_.display.trimmed().isEmpty())
        return nullptr;
    connection_ = XConnection::open(env_.display, env_.connectTimeout);
    return connection_.get();
}

bool X11CapabilityProbe::hasXInput22(const XConnection& x)
{
    return x.hasVersion(XConnection::Version::xinput22, [&x] {
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(x.xcb(), &xcb_input_id);
        // This has to come before the version request: xcb shuts the whole connection down when a
        // request is sent for an extension the server lacks.
        if (!data || !data->present)
            return false;
        auto version =
            xreply(xcb_input_xi_query_version_reply(x.xcb(), xcb_input_xi_query_version(x.xcb(), 2, 2), nullptr));
        // The major number decides first: 2.1 fails, 2.2 and 2.4 pass, and 3.0 passes although its
        // minor number is below 2. No reply counts as not offered.
        return version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
    });
}

bool X11CapabilityProbe::isWayland() const
{
    return env_.sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
           || !env_.waylandDisplay.isEmpty();
}

// Unknown and denied are kept apart: without a connection nothing was asked, while denied means a
// server was reached and XInput 2.2 was not confirmed.
PermissionsProbe::Access X11CapabilityProbe::inputMonitoringAccess() const
{
    XConnection* x = connection();
    if (!x)
        return Access::unknown;
    return hasXInput22(*x) ? Access::granted : Access::denied;
}

bool X11CapabilityProbe::isAccessibilityTrusted() const
{
    XConnection* x = connection();
    return x && X11Requests::publishesClientList(*x);
}

bool X11CapabilityProbe::canCaptureScreen() const
{
    // Asked before the server, because an X server running inside a Wayland session can be reached
    // and offer Composite too, which would give a wrong yes.
    if (isWayland())
        return false;
    XConnection* x = connection();
    return x && X11ScreenCapture::hasComposite(*x);
}

void X11CapabilityProbe::requestInputMonitoringAccess()
{
    Log::app().info(QStringLiteral("input monitoring: nothing to ask for on X11; the X server must offer XInput 2.2"));
}

void X11CapabilityProbe::promptForAccessibilityTrust()
{
    Log::app().info(
        QStringLiteral("accessibility: nothing to ask for on X11; a window manager must publish its client list"));
}

void X11CapabilityProbe::requestScreenCaptureAccess()
{
    Log::app().info(QStringLiteral("screen recording: nothing to ask for on X11; the X server must offer Composite "
                                   "in an X11 session"));
}

QString X11CapabilityProbe::displayProblem(const QString& display, bool answered)
{
    if (display.trimmed().isEmpty())
        return QStringLiteral("no X display (DISPLAY is not set)");
    if (!answered)
        return QStringLiteral("the X display %1 did not answer").arg(display.trimmed());
    return {};
}

QString X11CapabilityProbe::windowManagerProblem(const XConnection& x)
{
    xcb_ewmh_connection_t* e = x.ewmh();
    // The length is counted in 32-bit units, so the 1 asks for a single window id, the 4 bytes
    // tested below. An absent property comes back with type 0 and fails the type test, so the
    // value is not read.
    auto check = xreply(xcb_get_property_reply(
        x.xcb(), xcb_get_property(x.xcb(), 0, x.root(), e->_NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!check || check->type != XCB_ATOM_WINDOW || check->format != 32
        || xcb_get_property_value_length(check.get()) < 4)
        return QStringLiteral("No window manager is running");
    // One that died leaves the property behind, naming a window that is gone.
    if (X11Clients::liveCheckWindow(x, *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()))) == 0)
        return QStringLiteral("No window manager is running");
    // A length of 0 fetches the property's type without its contents. A list that is published but
    // empty therefore passes.
    auto list = xreply(xcb_get_property_reply(
        x.xcb(), xcb_get_property(x.xcb(), 0, x.root(), e->_NET_CLIENT_LIST, XCB_ATOM_WINDOW, 0, 0), nullptr));
    if (!list || list->type != XCB_ATOM_WINDOW)
        return QStringLiteral("The window manager does not publish its list of windows (_NET_CLIENT_LIST)");
    return {};
}

PermissionAdvice X11CapabilityProbe::advice(Capability capability) const
{
    PermissionAdvice advice;
    // Drops an empty finding and capitalises the rest: "no X display (DISPLAY is not set)" is
    // shown as "No X display (DISPLAY is not set)".
    auto say = [&advice](const QString& finding) {
        if (!finding.isEmpty())
            advice.findings << finding.left(1).toUpper() + finding.mid(1);
    };
    switch (capability) {
    case Capability::inputMonitoring:
        // Leaves the switch, not the method: the sources below are still asked when the capability
        // itself is granted.
        if (inputMonitoringAccess() == Access::granted)
            break;
        if (connection())
            say(QStringLiteral("The X server does not offer XInput 2.2, which the mouse trigger needs"));
        else
            say(displayProblem(env_.display, false));
        break;
    case Capability::accessibility:
        if (isAccessibilityTrusted())
            break;
        if (XConnection* x = connection())
            say(windowManagerProblem(*x));
        else
            say(displayProblem(env_.display, false));
        break;
    case Capability::screenRecording:
        if (canCaptureScreen())
            break;
        // Same order as in canCaptureScreen(), so the reason given is the one that made it return
        // false.
        if (isWayland())
            say(QStringLiteral("This is a Wayland session: only X11 windows can be switched"));
        else if (connection())
            say(QStringLiteral("The X server does not offer the Composite extension, which window previews need"));
        else
            say(displayProblem(env_.display, false));
        break;
    }
    for (const AdviceSource& source : sources_) {
        if (source.describe)
            source.describe(capability, advice);
    }
    return advice;
}

bool X11CapabilityProbe::perform(const QString& actionIdentifier)
{
    // Sources are tried in the order they were added, and the first that claims the identifier
    // ends the search.
    for (const AdviceSource& source : sources_) {
        if (source.perform && source.perform(actionIdentifier))
            return true;
    }
    return false;
}

void X11CapabilityProbe::openSettingsPane(const QUrl& url)
{
    Log::app().info(QStringLiteral("no system settings pane on this desktop for %1").arg(url.toString()));
}

} // namespace ambrellis
