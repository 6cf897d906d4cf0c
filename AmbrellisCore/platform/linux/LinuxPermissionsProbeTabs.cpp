/*
 * Translates the state of the shared AtspiTabStrips object into an access state with a note for
 * the user, and passes on the request to switch tabs on. The bus state is looked at first, and the
 * accessibility flag only once the bus is connected. Until setTabStrips() has supplied an object,
 * tabStripAccess() gives no answer and switchOnTabStrips() does nothing.
 */
#include "platform/linux/LinuxPermissionsProbe.h"

#include "platform/linux/AtspiTabStrips.h"

// The accessibility bus's part of the Accessibility row: browser and terminal tabs.

namespace ambrellis {

void LinuxPermissionsProbe::setTabStrips(std::shared_ptr<AtspiTabStrips> strips)
{
    tabStrips_ = std::move(strips);
}

std::optional<PermissionsProbe::TabStripAccess> LinuxPermissionsProbe::tabStripAccess() const
{
    // No value means there is nothing to report on, which differs from tabs being off or
    // unavailable.
    if (!tabStrips_)
        return std::nullopt;
    using State = TabStripAccess::State;
    const QString chromium = QStringLiteral(
        " Chromium, Google Chrome, Microsoft Edge and Brave show their tabs only when started with "
        "--force-renderer-accessibility.");
    switch (tabStrips_->state()) {
    case AtspiTabStrips::BusState::connecting:
        // Connecting is reported as off, not unavailable, since it may still succeed.
        return TabStripAccess{State::off, QStringLiteral("Connecting to the accessibility bus…")};
    case AtspiTabStrips::BusState::unavailable:
        return TabStripAccess{State::unavailable,
                              QStringLiteral("Browser and terminal tabs are not listed: %1. They need the desktop's "
                                             "accessibility bus (at-spi2-core) on the session bus.")
                                  .arg(tabStrips_->status().message)};
    case AtspiTabStrips::BusState::connected:
        break;
    }
    // Read once, so that both flags below come from the same status.
    const AtspiTabStrips::Status status = tabStrips_->status();
    if (!status.isEnabled)
        return TabStripAccess{State::off,
                              QStringLiteral("The desktop's accessibility flag is off, so browsers and terminals show "
                                             "no tabs. Turn it on, then restart them.")
                                  + chromium};
    QString note = QStringLiteral("Tabs of Firefox, GNOME Terminal and the other listed browsers and terminals are "
                                  "searched. Restart those started before Ambrellis.")
        + chromium;
    // The flag is on now but was not before, so the user is told that a desktop-wide setting was
    // changed.
    if (!status.wasEnabled)
        note = QStringLiteral("Ambrellis switched the desktop's accessibility flag on. ") + note;
    return TabStripAccess{State::on, note};
}

void LinuxPermissionsProbe::switchOnTabStrips()
{
    if (tabStrips_)
        tabStrips_->switchOn();
}

} // namespace ambrellis
