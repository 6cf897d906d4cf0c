#pragma once

#include "common/Geometry.h"
#include "platform/linux/x11/XConnection.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace ambrellis {

// The X server's input as the input services share it: XInput 2.2 raw button events
// selected on the root window (they arrive whatever window holds the pointer or a
// grab), the core key and button events our grabs bring, and xkbcommon's copy of the
// keymap, refreshed when the server's keymap changes. Main thread only.
class X11Input final {
public:
    using Token = quint64; // 0 is never a token

    // Null when the connection is missing or broken.
    static std::shared_ptr<X11Input> create(std::shared_ptr<XConnection> x);
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    XConnection& x() const { return *x_; }
    bool hasRawEvents() const { return hasXInput_; }
    bool hasKeymap() const { return keymap_ != nullptr; }

    // Designed button numbers against X buttons: 0 primary is X button 1, 1 secondary
    // is 3, 2 middle is 2, n >= 3 is n + 5 (4 to 7 are the wheel, no number).
    static std::optional<std::uint8_t> xButton(int number);
    static std::optional<int> buttonNumber(std::uint32_t xButton);
    static bool isWheel(std::uint32_t xButton) { return xButton >= 4 && xButton <= 7; }
    // An X event time (milliseconds of the server's clock) as an event timestamp in
    // nanoseconds; the server's current time (0) stays 0, unknown.
    static quint64 timestamp(xcb_timestamp_t time) { return quint64(time) * 1'000'000; }
    // The designed modifier flags of an X modifier state (Shift, Lock, Control, Mod1
    // as option, Mod4 as command): the one place that maps them.
    static quint64 modifierFlags(std::uint16_t xState);
    static std::uint16_t xModifiers(quint64 flags);
    // The flag a modifier key (designed code) sets, 0 for other keys.
    static quint64 modifierFlagOfKey(quint16 keyCode);

    // The pointer in bottom-left screen points, its X modifier and button state.
    struct Pointer {
        Point location;
        std::uint16_t state = 0;
        bool ok = false;
    };
    Pointer queryPointer() const;
    // While anyone follows it, pointer motion is selected as XInput raw motion, and
    // sampledPointer() answers the pointer last read until a motion event (or a
    // change of the main display) says it may have moved, so a resting pointer costs
    // no round trip. A warp makes no raw event: every kConfirmReads-th read asks
    // anyway. Not followed, no motion is selected and every read asks (a hidden
    // switcher is not woken by each move of the mouse).
    static constexpr int kConfirmReads = 15;
    void followPointerMotion(bool follow);
    bool followsPointerMotion() const { return motionFollowers_ > 0 && hasXInput_; }
    Pointer sampledPointer();
    Point toScreenPoints(double rootX, double rootY) const;
    // X buttons 8 and up held now (the core state covers 1 to 5 only).
    const std::set<std::uint32_t>& heldExtraButtons() const { return heldExtraButtons_; }

    // The text the key gives in the current layout with the X modifier state.
    QString text(std::uint32_t xKeycode, std::uint16_t xState) const;
    // Without modifiers, in the current layout.
    std::optional<QString> unmodifiedText(std::uint32_t xKeycode) const;
    // The first keycode whose first level gives the key symbol.
    std::optional<std::uint32_t> keycodeForKeysym(std::uint32_t keysym) const;

    // Raw button presses and releases of every device, in X buttons, with the
    // device that made them (its XInput id) and the server's time of the event.
    using RawButtonHandler =
        std::function<void(std::uint32_t xButton, bool pressed, std::uint16_t device, xcb_timestamp_t time)>;
    Token addRawButtonHandler(RawButtonHandler handler);
    // Core key events our grabs bring; `repeat` for a press of a key already down.
    // Answers whether it took the event; the first to take it ends the round, and
    // handlers added with `first` are asked before the others.
    using KeyHandler = std::function<bool(const xcb_key_press_event_t& event, bool pressed, bool repeat)>;
    Token addKeyHandler(KeyHandler handler, bool first = false);
    // Core button events a passive grab on the root window brings.
    using ButtonHandler = std::function<void(const xcb_button_press_event_t& event, bool pressed)>;
    Token addButtonHandler(ButtonHandler handler);
    // The keymap changed (after the local copy is refreshed).
    Token addMappingHandler(std::function<void()> handler);
    void remove(Token token);

    // The device's name as the server gives it (asked once per device), empty when
    // unknown.
    QString deviceName(std::uint16_t device) const;

    // A tap holds the keyboard: key presses are its, not the hot keys'.
    // When the grab ends, the releases of keys still down go to the focused window:
    // they are forgotten, so their next press is a press, not a repeat.
    void setKeyboardHeldByTap(bool held)
    {
        keyboardHeldByTap_ = held;
        if (!held)
            heldKeys_.clear();
    }
    bool keyboardHeldByTap() const { return keyboardHeldByTap_; }

    // Whether the top-level window at the pointer belongs to this process.
    bool pointerIsOverOwnWindow() const;

    // Refreshes the keymap copy now (the server's notices do it otherwise).
    void refreshKeymap();

private:
    explicit X11Input(std::shared_ptr<XConnection> x);
    void start();
    void handle(const xcb_generic_event_t& event);
    void handleGeneric(const xcb_generic_event_t& event);
    void refreshMainDisplay();
    void selectRawEvents();
    std::optional<std::uint32_t> windowPid(xcb_window_t window) const;

    std::shared_ptr<XConnection> x_;
    XConnection::Token subscription_ = 0;
    bool hasXInput_ = false;
    std::uint8_t xinputOpcode_ = 0;
    std::optional<std::uint8_t> xkbEventBase_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::int32_t keyboardDevice_ = -1;
    Rect mainDisplay_;
    std::set<std::uint32_t> heldKeys_;
    bool keyboardHeldByTap_ = false;
    mutable std::map<std::uint16_t, QString> deviceNames_;
    std::set<std::uint32_t> heldExtraButtons_;
    int motionFollowers_ = 0;
    std::optional<Pointer> keptPointer_; // reset by each motion event
    int keptReads_ = 0;

    Token next_ = 1;
    std::map<Token, std::shared_ptr<RawButtonHandler>> rawButtons_;
    std::map<Token, std::shared_ptr<KeyHandler>> keysFirst_;
    std::map<Token, std::shared_ptr<KeyHandler>> keys_;
    std::map<Token, std::shared_ptr<ButtonHandler>> buttons_;
    std::map<Token, std::shared_ptr<std::function<void()>>> mappings_;
};

} // namespace ambrellis
