#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace ambrellis {

// A key press made in one of this application's own windows, in the stored
// numbering: the key code as KeyNaming names it and the modifier flags as EventFlag
// numbers them.
struct LocalKeyPress {
    // None when the key has no stored code (the press is still reported, so that a
    // monitor can keep it from the window).
    std::optional<quint16> keyCode;
    quint64 modifierFlags = 0;
    QString characters;
    bool isAutorepeat = false;
};

// A key event of one of the application's windows read as a press in the stored
// numbering; none for a modifier key pressed alone. Main thread only.
using KeyEventReader = std::function<std::optional<LocalKeyPress>(const QKeyEvent&)>;

enum class LocalKeyDecision { pass, swallow };

// An installed monitor; destroying it removes it.
class LocalKeyMonitor {
public:
    virtual ~LocalKeyMonitor() = default;
};

// Application-local key-down monitors: they see every key press made in the
// application's windows before any widget or shortcut does, and may swallow it.
// Presses of the modifier keys alone are not key downs and reach no monitor.
// Main thread only.
class LocalKeyMonitors {
public:
    using Handler = std::function<LocalKeyDecision(const LocalKeyPress&)>;

    virtual ~LocalKeyMonitors() = default;

    // The newest monitor is asked first; a swallowed press goes no further. Null when
    // no monitor can be installed.
    virtual std::unique_ptr<LocalKeyMonitor> addKeyDownMonitor(Handler handler) = 0;
};

} // namespace ambrellis
