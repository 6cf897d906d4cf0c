/*
 * Connects one global hot key to a press and a release callback. registerShortcut() installs the
 * event handler first and the hot key second, and unregister() undoes whatever part of that
 * succeeded. handle() records or consumes the press moment at once and posts the callback through
 * reports_. The callbacks are looked up when the report runs, so a report that runs while nothing
 * is registered does nothing.
 */
#include "triggers/HotKeyMonitor.h"

#include "common/Log.h"
#include "platform/Clock.h"

namespace ambrellis {

namespace {
const QString firstFiring =
    QStringLiteral("global hotkey fired for the first time; the shortcut is reaching Ambrellis");
}

HotKeyMonitor::HotKeyMonitor(GlobalHotKeys& hotKeys, const Clock& clock, Scheduler& scheduler)
    : hotKeys_(hotKeys), clock_(clock), reports_(scheduler)
{}

HotKeyMonitor::~HotKeyMonitor() { unregister(); }

bool HotKeyMonitor::registerShortcut(const HotKeyShortcut& shortcut, std::function<void()> onPress,
                                     std::function<void(double)> onRelease)
{
    unregister();
    pressHandler_ = std::move(onPress);
    releaseHandler_ = std::move(onRelease);

    const GlobalHotKeys::Result installed =
        hotKeys_.installHandler([this](const HotKeyEvent& event) { return handle(event); });
    // A zero token counts as failure whatever the status, because zero means "none" in the members
    // and unregister() would skip it.
    if (installed.status != GlobalHotKeys::noErr || installed.token == 0) {
        Log::trigger().error(QStringLiteral("InstallEventHandler failed: %1").arg(installed.status));
        // Nothing half-registered: the callbacks go too.
        unregister();
        return false;
    }
    // Stored before the hot key is requested, so that unregister() can remove the handler if that
    // request fails.
    eventHandler_ = installed.token;

    const GlobalHotKeys::Result registered =
        hotKeys_.registerHotKey(shortcut.keyCode, shortcut.carbonModifiers, hotKeyID);
    if (registered.status == GlobalHotKeys::noErr && registered.token != 0) {
        hotKeyRef_ = registered.token;
        registeredShortcut_ = shortcut;
        hasEverFired_ = false;
        Log::trigger().info(QStringLiteral("global hotkey %1 registered (note: success here does not prove another "
                                           "app is not swallowing it)")
                                .arg(shortcut.displayName));
        return true;
    }
    Log::trigger().error(
        QStringLiteral("RegisterEventHotKey failed for %1: %2; the combination is probably already taken")
            .arg(shortcut.displayName)
            .arg(registered.status));
    unregister();
    // What fired before was another shortcut.
    hasEverFired_ = false;
    return false;
}

void HotKeyMonitor::unregister()
{
    if (hotKeyRef_ != 0)
        hotKeys_.unregisterHotKey(hotKeyRef_);
    if (eventHandler_ != 0)
        hotKeys_.removeHandler(eventHandler_);
    hotKeyRef_ = 0;
    eventHandler_ = 0;
    pressHandler_ = nullptr;
    releaseHandler_ = nullptr;
    pressTimestamp_.reset();
    registeredShortcut_.reset();
}

void HotKeyMonitor::noteArrival()
{
    // The flag is shared with recordFiring(), so the first arrival is logged once, whichever road
    // it takes.
    if (hasEverFired_)
        return;
    hasEverFired_ = true;
    Log::trigger().info(firstFiring);
}

int HotKeyMonitor::handle(const HotKeyEvent& event)
{
    // Only our own hot key; the signature is not compared.
    if (!event.hotKeyID || event.hotKeyID->id != hotKeyID.id)
        return GlobalHotKeys::eventNotHandled;
    if (event.kind == HotKeyEventKind::released) {
        // Measured before posting, so the time the report waits for its turn cannot lengthen the
        // hold.
        const double held = consumeHeldDuration(event.timestamp);
        reports_.post([this, held] {
            if (releaseHandler_)
                releaseHandler_(held);
        });
    } else {
        // Any kind other than released is treated as a press.
        recordFiring(event.timestamp);
        reports_.post([this] {
            if (pressHandler_)
                pressHandler_();
        });
    }
    return GlobalHotKeys::noErr;
}

double HotKeyMonitor::consumeHeldDuration(quint64 releaseTimestamp)
{
    // Event times of 2000000000 and 2350000000 give 0.35 seconds. The press is then cleared, so a
    // second release without a new press gives 0.
    const double held = heldSeconds(pressTimestamp_, releaseTimestamp, clock_);
    pressTimestamp_.reset();
    return held;
}

void HotKeyMonitor::recordFiring(quint64 timestamp)
{
    pressTimestamp_ = pressMoment(clock_, timestamp);
    if (!hasEverFired_) {
        hasEverFired_ = true;
        Log::trigger().info(firstFiring);
    } else {
        Log::trigger().debug(QStringLiteral("global hotkey fired"));
    }
}

} // namespace ambrellis
