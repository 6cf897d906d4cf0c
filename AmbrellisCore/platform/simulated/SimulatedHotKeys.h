#pragma once

#include "platform/HotKeys.h"
#include "platform/InputTaps.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ambrellis {

// Global hot keys for tests. Pressing a combination that this program registered
// dispatches a pressed event to the installed handlers, newest first; other
// applications can be made to hold combinations first.
class SimulatedHotKeys final : public GlobalHotKeys {
public:
    Result installHandler(Handler handler) override;
    void removeHandler(Token handler) override;
    Result registerHotKey(quint32 keyCode, quint32 carbonModifiers, HotKeyID id) override;
    void unregisterHotKey(Token hotKey) override;

    // Every later handler installation fails with this status (noErr lets them in).
    void setInstallStatus(int status) { installStatus_ = status; }
    // Another application holds the combination; registering it fails.
    void takeByAnotherApplication(quint32 keyCode, quint32 carbonModifiers);

    // The user presses or releases a combination. Answers whether a handler of this
    // program handled it (false when it is not registered here).
    bool press(quint32 keyCode, quint32 carbonModifiers);
    bool release(quint32 keyCode, quint32 carbonModifiers);
    // A key event that reached the application: a key down or up of a registered
    // combination (event flags read as modifiers) fires it; autorepeats do not.
    bool receive(const InputEvent& keyEvent);
    // Delivers an arbitrary event to the handlers.
    bool send(const HotKeyEvent& event);

    int registeredCount() const { return int(hotKeys_.size()); }
    int handlerCount() const { return int(handlers_.size()); }

private:
    struct HotKey {
        quint32 keyCode;
        quint32 modifiers;
        HotKeyID id;
    };
    bool dispatch(quint32 keyCode, quint32 carbonModifiers, HotKeyEventKind kind);

    Token next_ = 1;
    int installStatus_ = noErr;
    std::vector<std::pair<Token, Handler>> handlers_; // in installation order
    std::map<Token, HotKey> hotKeys_;
    std::set<std::pair<quint32, quint32>> takenElsewhere_;
};

} // namespace ambrellis
