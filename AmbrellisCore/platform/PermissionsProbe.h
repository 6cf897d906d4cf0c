#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace ambrellis {

// The system's answers about the three privacy permissions the switcher needs, and
// the ways of asking for them. On Linux the checks probe what each permission guards
// (input devices readable, a display reachable, screen capture possible) and there is
// no prompt or settings pane to show. Main thread only; the checks are cheap.
class PermissionsProbe {
public:
    enum class Access { granted, denied, unknown };

    virtual ~PermissionsProbe() = default;

    // Listening to input events system-wide (the trigger button and shortcut).
    virtual Access inputMonitoringAccess() const = 0;
    // Reading and driving other applications' windows.
    virtual bool isAccessibilityTrusted() const = 0;
    // Capturing other applications' windows (and reading their titles).
    virtual bool canCaptureScreen() const = 0;

    // Shows the system's prompt for listen-event access, when there is one.
    virtual void requestInputMonitoringAccess() = 0;
    // Asks the trust check with its prompt shown.
    virtual void promptForAccessibilityTrust() = 0;
    virtual void requestScreenCaptureAccess() = 0;

    // Opens a privacy pane of the system settings by its deep link.
    virtual void openSettingsPane(const QUrl& url) = 0;

    // Where other applications' tab strips are read over a bus of their own (the
    // Linux accessibility bus): whether it is on, and what is left to the user.
    struct TabStripAccess {
        enum class State { on, off, unavailable };
        State state = State::unavailable;
        QString note;
        friend bool operator==(const TabStripAccess&, const TabStripAccess&) = default;
    };
    // Absent where tab strips come with the Accessibility permission itself.
    virtual std::optional<TabStripAccess> tabStripAccess() const { return std::nullopt; }
    // Switches the bus's accessibility flag on, as an assistive technology does.
    virtual void switchOnTabStrips() {}
};

} // namespace ambrellis
