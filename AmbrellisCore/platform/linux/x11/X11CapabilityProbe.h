#pragma once

#include "platform/PermissionsProbe.h"
#include "platform/linux/atspi/AtspiTabStrips.h"
#include "platform/linux/x11/XConnection.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ambrellis {

// The three permissions as what they guard on an X11 desktop, asked of the X server:
// - input monitoring: the server offers XInput 2.2 (raw device events for the
//   trigger button and the key taps); unknown when no display can be reached;
// - accessibility: a window manager publishes the EWMH client list (windows are
//   listed and raised through it);
// - screen recording: the server offers Composite (window contents) and the session
//   is not Wayland (where X clients cannot see other applications' windows).
// The display is reached through the connection given, or one of the probe's own
// opened with a short deadline; after a failed or unanswered connect it is tried
// again only some seconds later, so a dead display costs the main thread little.
// There is no system prompt and no settings pane: those calls are logged and do nothing.
// What is missing is said in the desktop's words (advice()); another part of the
// desktop a capability depends on adds its own findings and actions as a source.
class X11CapabilityProbe final : public PermissionsProbe {
public:
    struct Environment {
        QString display;        // $DISPLAY
        QString sessionType;    // $XDG_SESSION_TYPE
        QString waylandDisplay; // $WAYLAND_DISPLAY
        double connectTimeout = 0.25;
        double retryInterval = 5;

        static Environment fromProcess();
    };

    X11CapabilityProbe() : X11CapabilityProbe(Environment::fromProcess()) {}
    explicit X11CapabilityProbe(Environment environment, std::shared_ptr<XConnection> connection = nullptr)
        : env_(std::move(environment)), connection_(std::move(connection))
    {}

    Access inputMonitoringAccess() const override;
    bool isAccessibilityTrusted() const override;
    bool canCaptureScreen() const override;

    void requestInputMonitoringAccess() override;
    void promptForAccessibilityTrust() override;
    void requestScreenCaptureAccess() override;
    void openSettingsPane(const QUrl& url) override;

    PermissionAdvice advice(Capability capability) const override;
    bool perform(const QString& actionIdentifier) override;

    // A part of the desktop that a capability also depends on: it adds its findings
    // and actions to the advice, and runs its own actions.
    struct AdviceSource {
        std::function<void(Capability, PermissionAdvice&)> describe;
        // True when the identifier was one of its actions.
        std::function<bool(const QString& actionIdentifier)> perform;
    };
    void addAdviceSource(AdviceSource source) { sources_.push_back(std::move(source)); }

    // The accessibility bus's part of the Accessibility row: what browser and terminal
    // tabs still need from the user, and "Turn On" while the bus's flag is off.
    static AdviceSource tabStripsAdvice(std::shared_ptr<AtspiTabStrips> strips);
    static void describeTabStrips(AtspiTabStrips::BusState state, const AtspiTabStrips::Status& status,
                                  PermissionAdvice& advice);
    static inline const QString kTurnOnTabStrips = QStringLiteral("accessibilityBus.turnOn");

    // The server's answers, each on one connection.
    static bool hasXInput22(const XConnection& x);

    // Why no display can be used: "no X display (DISPLAY is not set)" or "the X
    // display :N did not answer"; empty when it answered.
    static QString displayProblem(const QString& display, bool answered);
    // "No window manager is running" when nothing sets _NET_SUPPORTING_WM_CHECK, or
    // what the one that runs does not publish; empty when the client list is there.
    static QString windowManagerProblem(const XConnection& x);

private:
    XConnection* connection() const;
    bool isWayland() const;

    Environment env_;
    mutable std::shared_ptr<XConnection> connection_;
    std::vector<AdviceSource> sources_;
    mutable QElapsedTimer lastAttempt_;
};

} // namespace ambrellis
