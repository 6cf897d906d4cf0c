#pragma once

#include "common/Geometry.h"
#include "triggers/ArrowDirection.h"
#include "triggers/TriggerSource.h"

#include <QString>

#include <optional>

namespace ambrellis {

// Which path delivered a primary click: the overlay event tap, the overlay panel's
// own (local) click monitor, or the global click monitor.
enum class ClickSource { eventTap, local, global };

// "HID event-tap", "local", "global": how log lines name a click source.
inline QString clickSourceLogName(ClickSource source)
{
    switch (source) {
    case ClickSource::eventTap: return QStringLiteral("HID event-tap");
    case ClickSource::local: return QStringLiteral("local");
    case ClickSource::global: break;
    }
    return QStringLiteral("global");
}

// What the trigger monitor reports, always on the main thread. Screen points are in
// screen coordinates with the origin at the bottom left of the main display.
class TriggerMonitorDelegate {
public:
    virtual ~TriggerMonitorDelegate() = default;

    // The trigger button or the keyboard shortcut went down; `at` is where the pointer
    // was at the press when its event says (absent: ask the pointer).
    virtual void handlePress(TriggerSource source, std::optional<Point> at = std::nullopt) = 0;
    // The trigger button or the shortcut key came up, after `heldFor` seconds.
    virtual void triggerButtonReleased(double heldFor) = 0;
    // A mouse button was pressed while capturing a new trigger button.
    virtual void buttonCaptured(int number) = 0;
    // A primary click while the overlay is interactive; answers whether it was
    // handled (the monitor decides pass or swallow by the click region alone).
    virtual bool handleLeftMouseDown(Point at, ClickSource source) = 0;
    // A secondary click inside the overlay.
    virtual void rightMousePressed(Point atScreenPoint) = 0;
    virtual void scrollReceived(double delta) = 0;
    virtual void arrowPressed(ArrowDirection direction) = 0;
    // Return or Enter.
    virtual void confirmPressed() = 0;
    // Shift-Return or Shift-Enter.
    virtual void firstWebResultPressed() = 0;
    virtual void escapePressed() = 0;
    // Delete or Forward Delete without Command.
    virtual void searchBackspacePressed() = 0;
    // Ctrl+Backspace or Ctrl+Delete.
    virtual void searchClearPressed() = 0;
    // Command-A while searching.
    virtual void searchSelectAllPressed() = 0;
    // Printable text typed while the overlay is interactive.
    virtual void searchCharactersTyped(const QString& text) = 0;
    // True while three or more unexpected tap disables happened within a minute;
    // false when the taps are stable again.
    virtual void eventTapBecameUnstable(bool unstable) = 0;
};

} // namespace ambrellis
