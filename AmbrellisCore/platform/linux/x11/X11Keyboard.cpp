/*
 * Turns X key and button events into hot-key and click callbacks, and turns requests for key
 * presses into XTEST events. The classes share one X11Input: it supplies the connection, delivers
 * events to the handlers registered on it and reads the keyboard map. A hot key travels from
 * registerHotKey through a root-window grab to key(), which matches the event and hands it to
 * dispatch(). xcb buffers requests, so a path that sends them without waiting for a reply ends
 * with a flush.
 */
#include "platform/linux/x11/X11Keyboard.h"

#include "common/Log.h"
#include "platform/ClickMonitorSet.h"
#include "platform/InputTaps.h"
#include "platform/linux/x11/KeyCodeTable.h"
#include "platform/linux/x11/X11Input.h"

#include <xcb/xtest.h>

#include <array>

namespace ambrellis {

namespace {

// Caps Lock and Num Lock (Mod2 on every common keymap) change nothing about a hot key.
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The same two locks that kLockVariants adds to the grabs. The two must agree: a lock grabbed but
// not masked out here would bring in presses that match no hot key.
constexpr std::uint16_t kIgnoredModifiers = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

} // namespace

// MARK: - Hot keys

X11GlobalHotKeys::X11GlobalHotKeys(std::shared_ptr<X11Input> input) : input_(std::move(input))
{
    // Without an input nothing is registered, and registerHotKey refuses, so hotKeys_ stays empty.
    if (!input_)
        return;
    keyToken_ = input_->addKeyHandler([this](const xcb_key_press_event_t& e, bool pressed,
                                             bool repeat) { return key(e.detail, e.state, pressed, repeat, e.time); },
                                      true);
    mappingToken_ = input_->addMappingHandler([this] { regrabAll(); });
}

X11GlobalHotKeys::~X11GlobalHotKeys()
{
    // The handlers registered on the input capture this object, so they have to be gone before it
    // is.
    if (!input_)
        return;
    for (const auto& [token, hotKey] : hotKeys_)
        ungrab(hotKey);
    input_->remove(keyToken_);
    input_->remove(mappingToken_);
    input_->x().flush();
}

// Bits other than these four are dropped. For example 0x300 (command and shift) becomes Mod4 |
// Shift, 0x41.
std::uint16_t X11GlobalHotKeys::xModifiersOfCarbon(quint32 carbonModifiers)
{
    std::uint16_t mods = 0;
    if (carbonModifiers & 0x100)
        mods |= XCB_MOD_MASK_4;
    if (carbonModifiers & 0x200)
        mods |= XCB_MOD_MASK_SHIFT;
    if (carbonModifiers & 0x800)
        mods |= XCB_MOD_MASK_1;
    if (carbonModifiers & 0x1000)
        mods |= XCB_MOD_MASK_CONTROL;
    return mods;
}

GlobalHotKeys::Result X11GlobalHotKeys::installHandler(Handler handler)
{
    if (!handler)
        return {eventNotHandled, 0};
    // Handlers and hot keys draw from the same counter, so a token of one kind is never a key in
    // the other's map.
    const Token t = next_++;
    handlers_[t] = std::make_shared<Handler>(std::move(handler));
    return {noErr, t};
}

void X11GlobalHotKeys::removeHandler(Token handler) { handlers_.erase(handler); }

bool X11GlobalHotKeys::grab(const HotKey& hotKey)
{
    xcb_connection_t* c = input_->x().xcb();
    // All four requests go out before the first check, so their replies share the wait. For
    // modifiers 0x41 the grabs are 0x41, 0x43, 0x51 and 0x53.
    std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
    for (size_t i = 0; i < kLockVariants.size(); ++i)
        cookies[i] = xcb_grab_key_checked(c, 0, input_->x().root(), hotKey.modifiers | kLockVariants[i],
                                          hotKey.xKeycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool ok = true;
    for (const xcb_void_cookie_t& cookie : cookies) {
        // The error belongs to the caller. The loop goes on after a failure so that each cookie is
        // collected.
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            ok = false;
            free(error);
        }
    }
    // All or nothing: one refused variant gives back the others, otherwise the hot key would work
    // or not depending on the locks.
    if (!ok)
        ungrab(hotKey);
    return ok;
}

void X11GlobalHotKeys::ungrab(const HotKey& hotKey)
{
    // Ungrabbing a variant we never held does nothing to another client's grab.
    for (std::uint16_t variant : kLockVariants)
        xcb_ungrab_key(input_->x().xcb(), hotKey.xKeycode, input_->x().root(), hotKey.modifiers | variant);
}

GlobalHotKeys::Result X11GlobalHotKeys::registerHotKey(quint32 keyCode, quint32 carbonModifiers, HotKeyID id)
{
    if (!input_)
        return {eventNotHandled, 0};
    // The range check comes before the narrowing: 0x10000 would otherwise turn into key code 0.
    // Core X keycodes fit in 8 bits, hence the limit of 255.
    const std::optional<quint32> xKeycode = keyCode <= 0xFFFF ? KeyCodeTable::xKeycode(quint16(keyCode)) : std::nullopt;
    if (!xKeycode || *xKeycode > 255) {
        Log::trigger().error(QStringLiteral("key code %1 has no X key; the hot key is not registered").arg(keyCode));
        return {paramErr, 0};
    }
    HotKey hotKey{std::uint8_t(*xKeycode), xModifiersOfCarbon(carbonModifiers), id};
    // The server refuses a grab only when another client holds it, so registering one combination
    // twice here succeeds and gives two tokens. key() then finds the lower token first.
    if (!grab(hotKey)) {
        Log::trigger().error(QStringLiteral("another client has grabbed X keycode %1 with modifiers 0x%2 on the root "
                                            "window (the window manager, for its own shortcut?); the hot key is not "
                                            "registered")
                                 .arg(hotKey.xKeycode)
                                 .arg(hotKey.modifiers, 0, 16));
        return {hotKeyExists, 0};
    }
    input_->x().flush();
    const Token t = next_++;
    hotKeys_[t] = hotKey;
    return {noErr, t};
}

void X11GlobalHotKeys::unregisterHotKey(Token hotKey)
{
    const auto it = hotKeys_.find(hotKey);
    if (it == hotKeys_.end())
        return;
    // Copied and erased first, so that the search below does not find the entry itself.
    const HotKey key = it->second;
    hotKeys_.erase(it);
    // Another registration of the same combination keeps the grab.
    for (const auto& [token, other] : hotKeys_)
        if (other.xKeycode == key.xKeycode && other.modifiers == key.modifiers)
            return;
    ungrab(key);
    input_->x().flush();
}

// Renews the grabs with the stored keycodes; they are not looked up in the table again. A hot key
// whose grab fails stays in hotKeys_ and is tried again at the next mapping change.
void X11GlobalHotKeys::regrabAll()
{
    for (const auto& [token, hotKey] : hotKeys_) {
        ungrab(hotKey);
        if (!grab(hotKey))
            Log::trigger().error(
                QStringLiteral("hot key on X keycode %1 could not be grabbed again after the keyboard mapping changed")
                    .arg(hotKey.xKeycode));
    }
    input_->x().flush();
}

// Returns whether the event belonged to a hot key. A release is matched by keycode alone through
// held_, so letting go of the modifiers first still ends the hot key.
bool X11GlobalHotKeys::key(std::uint8_t xKeycode, std::uint16_t state, bool pressed, bool repeat, xcb_timestamp_t time)
{
    if (!pressed) {
        const auto held = held_.find(xKeycode);
        if (held == held_.end())
            return false;
        const Token token = held->second;
        held_.erase(held);
        // A hot key unregistered while down has its release taken, but no event is sent for it.
        if (const auto it = hotKeys_.find(token); it != hotKeys_.end())
            dispatch(HotKeyEventKind::released, it->second.id, time);
        return true;
    }
    if (const auto held = held_.find(xKeycode); held != held_.end()) {
        if (repeat)
            return true; // the key repeating: one press until it is released
        // Its release went elsewhere (a keyboard grab ended while it was down).
        held_.erase(held);
    }
    // Tested after the release branch, so a hot key pressed before a tap took the keyboard still
    // gets its release.
    if (input_->keyboardHeldByTap())
        return false;
    // The low byte holds the modifiers, the bits above it the pointer buttons. State 0x151 (button
    // 1, Mod4, Mod2, Shift) gives 0x41. The comparison is exact: an extra Control prevents the
    // match.
    const std::uint16_t modifiers = state & 0xff & ~kIgnoredModifiers;
    for (const auto& [token, hotKey] : hotKeys_) {
        if (hotKey.xKeycode == xKeycode && hotKey.modifiers == modifiers) {
            held_[xKeycode] = token;
            // A handler may register or unregister hot keys, so the loop must not go on after this
            // call.
            dispatch(HotKeyEventKind::pressed, hotKey.id, time);
            return true;
        }
    }
    return false;
}

// Tokens grow, so walking the map backwards gives the newest handler first; the first to answer
// noErr ends the round. Weak pointers let a handler remove itself or others meanwhile: a removed
// one is skipped, and the running one is kept alive by the lock.
void X11GlobalHotKeys::dispatch(HotKeyEventKind kind, HotKeyID id, xcb_timestamp_t time)
{
    std::vector<std::weak_ptr<Handler>> newestFirst;
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it)
        newestFirst.push_back(it->second);
    const HotKeyEvent event{kind, id, X11Input::timestamp(time)};
    for (const auto& weak : newestFirst) {
        if (auto handler = weak.lock(); handler && (*handler)(event) == noErr)
            return;
    }
}

// MARK: - Keyboard layout

X11KeyboardLayout::X11KeyboardLayout(std::shared_ptr<X11Input> input) : input_(std::move(input)) {}

std::optional<QString> X11KeyboardLayout::character(quint16 keyCode) const
{
    const std::optional<quint32> xKeycode = KeyCodeTable::xKeycode(keyCode);
    if (!xKeycode) {
        // Each key code is logged once, however often its name is asked for.
        if (reported_.insert(keyCode).second)
            Log::trigger().info(QStringLiteral("key code %1 has no X key; it has no name in the layout").arg(keyCode));
        return std::nullopt;
    }
    if (!input_)
        return std::nullopt;
    return input_->unmodifiedText(*xKeycode);
}

// MARK: - Synthetic input

XTestSyntheticInput::XTestSyntheticInput(std::shared_ptr<X11Input> input) : input_(std::move(input))
{
    if (!input_)
        return;
    // The reply is cached by xcb and must not be freed. With no input hasXTest_ stays false, so
    // available() stops both post methods before they use input_.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(input_->x().xcb(), &xcb_test_id);
    hasXTest_ = ext && ext->present;
}

bool XTestSyntheticInput::available()
{
    if (hasXTest_)
        return true;
    if (!reportedMissing_) {
        reportedMissing_ = true;
        Log::app().error(QStringLiteral("the X server has no XTEST; key presses cannot be posted"));
    }
    return false;
}

// Only queues the event; the caller flushes once after the whole sequence.
void XTestSyntheticInput::fake(std::uint8_t xKeycode, bool down)
{
    xcb_test_fake_input(input_->x().xcb(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, xKeycode, XCB_CURRENT_TIME, XCB_NONE,
                        0, 0, 0);
}

// Modifiers pressed with down stay down until a call with the same flags and down false, so calls
// must come in pairs. Control and shift give control, shift, key, and on release key, shift,
// control.
bool XTestSyntheticInput::postKey(quint16 keyCode, quint64 modifierFlags, bool down)
{
    if (!available())
        return false;
    const std::optional<quint32> key = KeyCodeTable::xKeycode(keyCode);
    if (!key || *key > 255) {
        Log::app().error(QStringLiteral("key code %1 has no X key; nothing posted").arg(keyCode));
        return false;
    }
    // Control, option (Alt), shift, command (Super): pressed in this order, released
    // in the reverse.
    struct Modifier {
        quint64 flag;
        quint16 keyCode;
    };
    static constexpr Modifier kModifiers[] = {
        {EventFlag::control, 59}, {EventFlag::option, 58}, {EventFlag::shift, 56}, {EventFlag::command, 55}};
    std::vector<std::uint8_t> modifiers;
    // A modifier without an X key is left out and the key is still posted.
    for (const Modifier& m : kModifiers)
        if (modifierFlags & m.flag)
            if (const auto x = KeyCodeTable::xKeycode(m.keyCode))
                modifiers.push_back(std::uint8_t(*x));
    if (down) {
        for (std::uint8_t m : modifiers)
            fake(m, true);
        fake(std::uint8_t(*key), true);
    } else {
        fake(std::uint8_t(*key), false);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            fake(*it, false);
    }
    input_->x().flush();
    return true;
}

bool XTestSyntheticInput::postMediaKey(MediaKey key, bool down)
{
    if (!available())
        return false;
    std::uint32_t keysym = 0;
    const char* name = "";
    switch (key) {
    case MediaKey::playPause:
        keysym = 0x1008FF14;
        name = "XF86AudioPlay";
        break;
    case MediaKey::nextTrack:
        keysym = 0x1008FF17;
        name = "XF86AudioNext";
        break;
    case MediaKey::previousTrack:
        keysym = 0x1008FF16;
        name = "XF86AudioPrev";
        break;
    }
    // Media keys are found by keysym in the current keyboard map, not through the key-code table,
    // so a layout without the symbol cannot post them.
    const std::optional<std::uint32_t> xKeycode = input_->keycodeForKeysym(keysym);
    if (!xKeycode || *xKeycode > 255) {
        Log::app().error(
            QStringLiteral("the keyboard map has no %1; media key %2 not posted").arg(QLatin1String(name)).arg(int(key)));
        return false;
    }
    fake(std::uint8_t(*xKeycode), down);
    input_->x().flush();
    return true;
}

// MARK: - Global clicks

X11GlobalClicks::X11GlobalClicks(std::shared_ptr<X11Input> input, std::shared_ptr<ClickMonitorSet> monitors)
    : input_(std::move(input)), monitors_(std::move(monitors))
{
    if (!input_ || !monitors_)
        return;
    token_ = input_->addRawButtonHandler([this](std::uint32_t button, bool pressed, std::uint16_t, xcb_timestamp_t) {
        // The count is tested before the pointer is queried, so clicks cost no query while no
        // monitor is registered.
        if (button != 1 || !pressed || monitors_->globalCount() == 0)
            return;
        // The handler is given no position, so the location is the pointer's when the query is
        // answered, which may be slightly after the press.
        const X11Input::Pointer pointer = input_->queryPointer();
        if (!pointer.ok || input_->pointerIsOverOwnWindow())
            return;
        monitors_->dispatchGlobal(pointer.location);
    });
}

X11GlobalClicks::~X11GlobalClicks()
{
    if (input_)
        input_->remove(token_);
}

} // namespace ambrellis
