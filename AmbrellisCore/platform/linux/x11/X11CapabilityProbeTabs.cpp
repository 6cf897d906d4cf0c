/*
 * Turns the state of the accessibility bus into findings, and a "Turn On" action, for the
 * accessibility capability. tabStripsAdvice() wraps the tab strips in two functions: one describes
 * their state through describeTabStrips(), the other carries out the action that the description
 * offered. The two meet in the identifier kTurnOnTabStrips, so offering and recognising must use
 * the same constant.
 */
#include "platform/linux/x11/X11CapabilityProbe.h"

// The accessibility bus's part of the Accessibility row: browser and terminal tabs.

namespace ambrellis {

void X11CapabilityProbe::describeTabStrips(AtspiTabStrips::BusState state, const AtspiTabStrips::Status& status,
                                           PermissionAdvice& advice)
{
    // Begins with a space because it is appended to a finished sentence in both places that use
    // it.
    const QString chromium =
        QStringLiteral(" Chromium, Google Chrome, Microsoft Edge and Brave show their tabs only when started with "
                       "--force-renderer-accessibility.");
    switch (state) {
    case AtspiTabStrips::BusState::connecting: return; // a moment after start; the next poll says more
    case AtspiTabStrips::BusState::unavailable:
        advice.findings << QStringLiteral("Browser and terminal tabs are not listed: %1. They need the desktop's "
                                          "accessibility bus (at-spi2-core) on the session bus.")
                               .arg(status.message);
        return;
    case AtspiTabStrips::BusState::connected: break;
    }
    if (!status.isEnabled) {
        advice.findings << QStringLiteral("The desktop's accessibility flag is off, so browsers and terminals show no "
                                          "tabs. Turn it on, then restart them.")
                               + chromium;
        advice.actions.push_back({kTurnOnTabStrips, QStringLiteral("Turn On")});
        return;
    }
    QString note =
        QStringLiteral("Tabs of Firefox, GNOME Terminal and the other listed browsers and terminals are "
                       "searched. Those Chromium-based started before Ambrellis need a restart; Firefox does not.")
        + chromium;
    // The flag is on at this point, so a false wasEnabled means it was off before and has been
    // switched since.
    if (!status.wasEnabled)
        note = QStringLiteral("Ambrellis switched the desktop's accessibility flag on. ") + note;
    advice.findings << note;
}

// Both functions hold a share of the strips, which therefore live at least as long as the source.
// With null strips nothing is described.
X11CapabilityProbe::AdviceSource X11CapabilityProbe::tabStripsAdvice(std::shared_ptr<AtspiTabStrips> strips)
{
    AdviceSource source;
    source.describe = [strips](Capability capability, PermissionAdvice& advice) {
        if (capability == Capability::accessibility && strips)
            describeTabStrips(strips->state(), strips->status(), advice);
    };
    source.perform = [strips](const QString& action) {
        if (action != kTurnOnTabStrips)
            return false;
        if (strips)
            strips->switchOn();
        // True says that the identifier belongs here, not that switching on succeeded; it is
        // returned for null strips as well.
        return true;
    };
    return source;
}

} // namespace ambrellis
