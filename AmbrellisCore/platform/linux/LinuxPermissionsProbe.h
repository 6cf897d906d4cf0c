#pragma once

#include "platform/PermissionsProbe.h"

#include <QString>

namespace ambrellis {

// The three permissions as what they guard on a Linux desktop:
// - input monitoring: an input event device can be opened for reading (the raw
//   button monitor and the key taps read them); no devices at all is unknown;
// - accessibility: the X display can be reached (windows are listed and raised
//   through it);
// - screen recording: the X display can be reached and the session is not Wayland
//   (where X clients cannot capture other applications' windows).
// There is no system prompt and no settings pane: those calls are logged and do nothing.
class LinuxPermissionsProbe final : public PermissionsProbe {
public:
    struct Environment {
        QString display;           // $DISPLAY
        QString sessionType;       // $XDG_SESSION_TYPE
        QString waylandDisplay;    // $WAYLAND_DISPLAY
        QString inputDirectory = QStringLiteral("/dev/input");
        QString x11SocketDirectory = QStringLiteral("/tmp/.X11-unix");

        static Environment fromProcess();
    };

    LinuxPermissionsProbe() : LinuxPermissionsProbe(Environment::fromProcess()) {}
    explicit LinuxPermissionsProbe(Environment environment) : env_(std::move(environment)) {}

    Access inputMonitoringAccess() const override;
    bool isAccessibilityTrusted() const override { return isDisplayReachable(); }
    bool canCaptureScreen() const override;

    void requestInputMonitoringAccess() override;
    void promptForAccessibilityTrust() override;
    void requestScreenCaptureAccess() override;
    void openSettingsPane(const QUrl& url) override;

    bool isDisplayReachable() const;

private:
    Environment env_;
};

} // namespace ambrellis
