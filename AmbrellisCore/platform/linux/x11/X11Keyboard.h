#pragma once

#include "platform/HotKeys.h"
#include "platform/KeyboardLayout.h"
#include "platform/SyntheticInput.h"

#include <map>
#include <memory>
#include <set>

namespace ambrellis {

class ClickMonitorSet;
class X11Input;

// Hot keys as passive key grabs on the root window: the combination and its variants
// with Caps Lock and Num Lock, so those locks do not hide it. A combination another
// client holds answers hotKeyExists. Detectable autorepeat makes a held key one press
// and one release. The grabs are renewed when the keyboard mapping changes.
class X11GlobalHotKeys final : public GlobalHotKeys {
public:
    // A key code the key-code table does not name.
    static constexpr int paramErr = -50;

    explicit X11GlobalHotKeys(std::shared_ptr<X11Input> input);
    ~X11GlobalHotKeys() override;

    Result installHandler(Handler handler) override;
    void removeHandler(Token handler) override;
    Result registerHotKey(quint32 keyCode, quint32 carbonModifiers, HotKeyID id) override;
    void unregisterHotKey(Token hotKey) override;

    // The X modifier mask of a Carbon mask (command Mod4, shift, option Mod1, control).
    static std::uint16_t xModifiersOfCarbon(quint32 carbonModifiers);

private:
    struct HotKey {
        std::uint8_t xKeycode = 0;
        std::uint16_t modifiers = 0;
        HotKeyID id;
    };
    bool grab(const HotKey& key);
    void ungrab(const HotKey& key);
    bool key(std::uint8_t xKeycode, std::uint16_t state, bool pressed, bool repeat, std::uint32_t time);
    void dispatch(HotKeyEventKind kind, HotKeyID id, std::uint32_t time);
    void regrabAll();

    std::shared_ptr<X11Input> input_;
    quint64 keyToken_ = 0;
    quint64 mappingToken_ = 0;
    Token next_ = 1;
    std::map<Token, std::shared_ptr<Handler>> handlers_;
    std::map<Token, HotKey> hotKeys_;
    std::map<std::uint8_t, Token> held_; // X keycode down -> the hot key it pressed
};

// Key names in the current layout, without modifiers, over the key-code table.
class X11KeyboardLayout final : public KeyboardLayout {
public:
    explicit X11KeyboardLayout(std::shared_ptr<X11Input> input);
    std::optional<QString> character(quint16 keyCode) const override;

private:
    std::shared_ptr<X11Input> input_;
    mutable std::set<quint16> reported_;
};

// Key events posted through XTEST as if typed.
class XTestSyntheticInput final : public SyntheticInput {
public:
    explicit XTestSyntheticInput(std::shared_ptr<X11Input> input);
    bool postKey(quint16 keyCode, quint64 modifierFlags, bool down) override;
    bool postMediaKey(MediaKey key, bool down) override;

private:
    bool available();
    void fake(std::uint8_t xKeycode, bool down);

    std::shared_ptr<X11Input> input_;
    bool hasXTest_ = false;
    bool reportedMissing_ = false;
};

// Feeds the global primary-click monitors from the raw presses that land outside
// this program's windows.
class X11GlobalClicks final {
public:
    X11GlobalClicks(std::shared_ptr<X11Input> input, std::shared_ptr<ClickMonitorSet> monitors);
    ~X11GlobalClicks();
    X11GlobalClicks(const X11GlobalClicks&) = delete;
    X11GlobalClicks& operator=(const X11GlobalClicks&) = delete;

private:
    std::shared_ptr<X11Input> input_;
    std::shared_ptr<ClickMonitorSet> monitors_;
    quint64 token_ = 0;
};

} // namespace ambrellis
