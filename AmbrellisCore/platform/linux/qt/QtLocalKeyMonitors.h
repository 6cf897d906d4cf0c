#pragma once

#include "platform/LocalKeyMonitors.h"

#include <memory>
#include <optional>

class QKeyEvent;

namespace ambrellis {

// Local key monitors over the Qt application: one application-wide event filter
// sees each key press before the focused widget and before any shortcut (it answers
// the shortcut-override query of a press it swallows). Key codes come from the
// event's native scan code, an X (or XKB) keycode, through the key-code table.
class QtLocalKeyMonitors final : public LocalKeyMonitors {
public:
    QtLocalKeyMonitors();
    ~QtLocalKeyMonitors() override;

    std::unique_ptr<LocalKeyMonitor> addKeyDownMonitor(Handler handler) override;

    // The press in the stored numbering; none for a modifier key pressed alone. A
    // keycode the table does not know gives a press without a key code.
    static std::optional<LocalKeyPress> translate(const QKeyEvent& event);

    struct Filter; // the event filter, shared with the installed monitors

private:
    std::shared_ptr<Filter> filter_;
};

} // namespace ambrellis
