/*
 * Reads mouse, keyboard and pointer from the X server and hands events to registered handlers.
 * start() selects the events and loads the keymap and the main display; from then on handle()
 * keeps these current and passes raw buttons, keys, core buttons and mapping changes to their
 * lists. A key event is offered until a handler takes it, while the other kinds go to the whole
 * list. Text lookups use the cached keymap without a round trip; pointer and window questions may
 * ask the server. No lock is taken here, so calls and event dispatch must share a thread.
 */
#include "platform/linux/x11/X11Input.h"

#include "common/Log.h"
#include "platform/InputTaps.h"
#include "platform/linux/x11/KeyCodeTable.h"
#include "platform/linux/x11/X11CapabilityProbe.h"

#include <xcb/randr.h>
#include <xcb/xinput.h>
// The XKB protocol header names a member `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace ambrellis {

std::shared_ptr<X11Input> X11Input::create(std::shared_ptr<XConnection> x)
{
    if (!x || x->hasError())
        return nullptr;
    std::shared_ptr<X11Input> input(new X11Input(std::move(x)));
    input->start();
    return input;
}

X11Input::X11Input(std::shared_ptr<XConnection> x) : x_(std::move(x)) {}

X11Input::~X11Input()
{
    // Comes first, so that no event reaches handle() once the xkb objects are released.
    x_->unsubscribe(subscription_);
    if (state_)
        xkb_state_unref(state_);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    if (context_)
        xkb_context_unref(context_);
}

void X11Input::start()
{
    xcb_connection_t* c = x_->xcb();
    subscription_ = x_->subscribe([this](const xcb_generic_event_t& event) { handle(event); });
    // Structure events on the root bring the ConfigureNotify on which handle() reads the main
    // display again.
    x_->selectRootEvents(XCB_EVENT_MASK_STRUCTURE_NOTIFY);

    // Raw events reach every client that selects them on the root window, grabs or
    // not, from client version 2.1 on; 2.2 is what we ask for.
    // Asked once for the connection, with the permissions' reads of it.
    if (X11CapabilityProbe::hasXInput22(*x_)) {
        hasXInput_ = true;
        xinputOpcode_ = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
        selectRawEvents();
    }
    if (!hasXInput_)
        Log::trigger().error(QStringLiteral("the X server has no XInput 2.2; raw mouse buttons unavailable"));

    std::uint8_t eventBase = 0;
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr)) {
        xkbEventBase_ = eventBase;
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        keyboardDevice_ = xkb_x11_get_core_keyboard_device_id(c);
        const std::uint16_t events =
            XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS
                                       | XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS
                                       | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS
                                       | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        // The affect masks name the bits to change and the detail masks give their new values, so
        // equal pairs switch the named parts on and leave the others alone.
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.affectState = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH
                              | XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE
                              | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
        details.stateDetails = details.affectState;
        xcb_xkb_select_events_aux(c, std::uint16_t(keyboardDevice_), events, 0, 0, mapParts, mapParts, &details);
        // A held key then repeats as presses alone, so a press of a key already down
        // is a repeat and the release comes once.
        free(xcb_xkb_per_client_flags_reply(
            c,
            xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
        // Read after the selection above, so that a change made after the read is reported.
        refreshKeymap();
    } else {
        Log::trigger().error(QStringLiteral("the X server has no XKB; key names and typed text unavailable"));
    }
    refreshMainDisplay();
    x_->flush();
}

void X11Input::selectRawEvents()
{
    // The request expects the mask words right behind the header, and mask_len counts 4-byte
    // words. A new selection replaces the former one for the device, so the buttons are named each
    // time, even when only motion changes.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    selection.mask = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
    if (motionFollowers_ > 0)
        selection.mask |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    xcb_input_xi_select_events(x_->xcb(), x_->root(), 1, &selection.head);
}

// Counts followers and acts only when the count leaves or reaches zero. With two followers, the
// second to join and the first to leave send no request; the last to leave deselects motion. An
// unmatched false stays at 0 and cannot cancel a later follower.
void X11Input::followPointerMotion(bool follow)
{
    const bool before = motionFollowers_ > 0;
    motionFollowers_ = std::max(0, motionFollowers_ + (follow ? 1 : -1));
    if (before == (motionFollowers_ > 0))
        return;
    // What was read before motion was selected may be stale, and once it is not
    // selected nothing would say so.
    keptPointer_.reset();
    if (!hasXInput_)
        return;
    selectRawEvents();
    x_->flush();
}

// Builds the new keymap and its state before releasing the old ones, so a failure leaves the
// previous pair in use and keymap_ and state_ stay matched. The state is read from the device, so
// the modifiers and layout in force carry over.
void X11Input::refreshKeymap()
{
    if (!context_)
        return;
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(context_, x_->xcb(), keyboardDevice_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        Log::trigger().error(QStringLiteral("the keyboard map could not be read; keeping the previous one"));
        return;
    }
    xkb_state* state = xkb_x11_state_new_from_device(keymap, x_->xcb(), keyboardDevice_);
    if (!state) {
        xkb_keymap_unref(keymap);
        return;
    }
    if (state_)
        xkb_state_unref(state_);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = state;
}

// Starts from the whole root window and narrows it to the primary output's CRTC. With no primary
// output, one that is switched off, or a failed reply, the whole root remains.
void X11Input::refreshMainDisplay()
{
    xcb_connection_t* c = x_->xcb();
    const xcb_screen_t* s = x_->screen();
    mainDisplay_ = Rect(0, 0, s->width_in_pixels, s->height_in_pixels);
    // Without RandR the screen is the one display (a request of a missing extension
    // would close the connection).
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id); !randr || !randr->present)
        return;
    auto primary = xreply(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, x_->root()), nullptr));
    if (!primary || primary->output == XCB_NONE)
        return;
    auto output = xreply(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, primary->output, XCB_CURRENT_TIME), nullptr));
    if (!output || output->crtc == XCB_NONE)
        return;
    auto crtc =
        xreply(xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, output->crtc, XCB_CURRENT_TIME), nullptr));
    if (crtc && crtc->width > 0 && crtc->height > 0)
        mainDisplay_ = Rect(crtc->x, crtc->y, crtc->width, crtc->height);
    keptPointer_.reset(); // its screen points are measured from the old display
}

// MARK: - Numbering

std::optional<std::uint8_t> X11Input::xButton(int number)
{
    // X counts the middle button as 2 and the right as 3, the reverse of the numbers here, and
    // uses 4 to 7 for scrolling. Numbers from 3 up therefore begin at 8: 3 gives 8, and 250 gives
    // 255, the largest a button byte holds.
    switch (number) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default:
        if (number >= 3 && number + 5 <= 255)
            return std::uint8_t(number + 5);
        return std::nullopt;
    }
}

// The inverse of xButton(): 8 gives 3. Scroll buttons 4 to 7 give no number, so a wheel step is
// not mistaken for a click.
std::optional<int> X11Input::buttonNumber(std::uint32_t xButton)
{
    switch (xButton) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 1;
    default:
        if (xButton >= 8 && xButton <= 255)
            return int(xButton) - 5;
        return std::nullopt;
    }
}

// Mod1 and Mod4 are taken as option and command by convention, without asking the keymap. Other
// bits, such as Mod2, held buttons and the layout, are dropped: 0x51, which is Shift, Mod2 and
// Mod4, gives shift and command.
quint64 X11Input::modifierFlags(std::uint16_t xState)
{
    quint64 flags = 0;
    if (xState & XCB_MOD_MASK_SHIFT)
        flags |= EventFlag::shift;
    if (xState & XCB_MOD_MASK_LOCK)
        flags |= EventFlag::capsLock;
    if (xState & XCB_MOD_MASK_CONTROL)
        flags |= EventFlag::control;
    if (xState & XCB_MOD_MASK_1)
        flags |= EventFlag::option;
    if (xState & XCB_MOD_MASK_4)
        flags |= EventFlag::command;
    return flags;
}

std::uint16_t X11Input::xModifiers(quint64 flags)
{
    std::uint16_t state = 0;
    if (flags & EventFlag::shift)
        state |= XCB_MOD_MASK_SHIFT;
    if (flags & EventFlag::capsLock)
        state |= XCB_MOD_MASK_LOCK;
    if (flags & EventFlag::control)
        state |= XCB_MOD_MASK_CONTROL;
    if (flags & EventFlag::option)
        state |= XCB_MOD_MASK_1;
    if (flags & EventFlag::command)
        state |= XCB_MOD_MASK_4;
    return state;
}

quint64 X11Input::modifierFlagOfKey(quint16 keyCode)
{
    switch (keyCode) {
    case 54:
    case 55: return EventFlag::command;
    case 56:
    case 60: return EventFlag::shift;
    case 57: return EventFlag::capsLock;
    case 58:
    case 61: return EventFlag::option;
    case 59:
    case 62: return EventFlag::control;
    default: return 0;
    }
}

// MARK: - Pointer

Point X11Input::toScreenPoints(double rootX, double rootY) const
{
    // Flips y about the main display, whose bottom edge becomes 0. With a 1920x1080 main display
    // at root (1280, 0), root (1380, 80) becomes (100, 1000); a point left of it gets a negative
    // x, one below it a negative y.
    return Point{rootX - mainDisplay_.minX(), mainDisplay_.height() - (rootY - mainDisplay_.minY())};
}

X11Input::Pointer X11Input::queryPointer() const
{
    Pointer p;
    auto reply = xreply(xcb_query_pointer_reply(x_->xcb(), xcb_query_pointer(x_->xcb(), x_->root()), nullptr));
    if (!reply)
        return p;
    p.ok = true;
    p.state = reply->mask;
    p.location = toScreenPoints(reply->root_x, reply->root_y);
    return p;
}

// Saves round trips while motion is followed: a good reading is kept until a raw motion event
// drops it. The kConfirmReads limit forces a fresh one even so, which bounds how long a position
// changed without such an event can be served. A failed reading is returned once but not reused.
X11Input::Pointer X11Input::sampledPointer()
{
    if (!followsPointerMotion())
        return queryPointer();
    if (keptPointer_ && keptPointer_->ok && ++keptReads_ < kConfirmReads)
        return *keptPointer_;
    // Motion the server handles after this request comes as events after its reply,
    // and resets what is kept when dispatched.
    keptPointer_ = queryPointer();
    keptReads_ = 0;
    return *keptPointer_;
}

std::optional<std::uint32_t> X11Input::windowPid(xcb_window_t window) const
{
    xcb_connection_t* c = x_->xcb();
    const xcb_atom_t pidAtom = x_->atom("_NET_WM_PID");
    if (pidAtom == XCB_ATOM_NONE)
        return std::nullopt;
    auto reply =
        xreply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

bool X11Input::pointerIsOverOwnWindow() const
{
    xcb_connection_t* c = x_->xcb();
    const std::uint32_t self = std::uint32_t(getpid());
    xcb_window_t window = x_->root();
    // Down from the root: the frame, the client inside it, at most a level or two more.
    for (int depth = 0; depth < 4; ++depth) {
        auto reply = xreply(xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr));
        if (!reply || reply->child == XCB_NONE)
            return false;
        window = reply->child;
        // A window without a process id, such as a frame, is passed through to its child; the
        // first one that has an id decides, even when it is another process's.
        if (const auto pid = windowPid(window))
            return *pid == self;
    }
    return false;
}

QString X11Input::deviceName(std::uint16_t device) const
{
    if (const auto it = deviceNames_.find(device); it != deviceNames_.end())
        return it->second;
    QString name;
    if (hasXInput_) {
        xcb_connection_t* c = x_->xcb();
        auto reply = xreply(xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, device), nullptr));
        if (reply) {
            xcb_input_xi_device_info_iterator_t it = xcb_input_xi_query_device_infos_iterator(reply.get());
            if (it.rem > 0)
                name = QString::fromUtf8(xcb_input_xi_device_info_name(it.data),
                                         xcb_input_xi_device_info_name_length(it.data));
        }
    }
    // Empty names are kept too, so a device that cannot be queried costs one round trip, not one
    // per call.
    deviceNames_[device] = name;
    return name;
}

// MARK: - Keymap

QString X11Input::text(std::uint32_t xKeycode, std::uint16_t xState) const
{
    if (!keymap_)
        return {};
    // A scratch state leaves the live one untouched. In the X state, bits 0 to 7 are modifiers and
    // 13 to 14 the layout: 0x2001 is Shift on layout 1. Lock is passed as locked rather than held
    // down, since Caps Lock outlasts its key press.
    xkb_state* scratch = xkb_state_new(keymap_);
    if (!scratch)
        return {};
    const std::uint32_t locked = xState & XCB_MOD_MASK_LOCK;
    const std::uint32_t depressed = xState & 0xff & ~locked;
    xkb_state_update_mask(scratch, depressed, 0, locked, 0, 0, (xState >> 13) & 3);
    char buffer[64];
    const int n = xkb_state_key_get_utf8(scratch, xKeycode, buffer, sizeof buffer);
    xkb_state_unref(scratch);
    // The count is the full length even when the buffer was too small, so 64 or more means cut
    // text, which is dropped whole.
    if (n <= 0 || n >= int(sizeof buffer))
        return {};
    return QString::fromUtf8(buffer, n);
}

std::optional<QString> X11Input::unmodifiedText(std::uint32_t xKeycode) const
{
    if (!keymap_ || !state_)
        return std::nullopt;
    // Only the layout of the live state is used, packed into the bits where text() looks for it:
    // layout 1 becomes 0x2000. Modifiers stay zero, and a key that types nothing gives no value.
    const xkb_layout_index_t layout = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
    const QString t = text(xKeycode, std::uint16_t((layout & 3) << 13));
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

std::optional<std::uint32_t> X11Input::keycodeForKeysym(std::uint32_t keysym) const
{
    if (!keymap_)
        return std::nullopt;
    // Looks only at the first layout's unshifted level and returns the lowest keycode that
    // matches. On a common Latin layout the keysym for a is found, but not the one for A, which
    // sits on the Shift level.
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap_); k <= xkb_keymap_max_keycode(keymap_); ++k) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_, k, 0, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == keysym)
                return k;
    }
    return std::nullopt;
}

// MARK: - Subscriptions

X11Input::Token X11Input::addRawButtonHandler(RawButtonHandler handler)
{
    const Token t = next_++;
    rawButtons_[t] = std::make_shared<RawButtonHandler>(std::move(handler));
    return t;
}

X11Input::Token X11Input::addKeyHandler(KeyHandler handler, bool first)
{
    const Token t = next_++;
    (first ? keysFirst_ : keys_)[t] = std::make_shared<KeyHandler>(std::move(handler));
    return t;
}

X11Input::Token X11Input::addButtonHandler(ButtonHandler handler)
{
    const Token t = next_++;
    buttons_[t] = std::make_shared<ButtonHandler>(std::move(handler));
    return t;
}

X11Input::Token X11Input::addMappingHandler(std::function<void()> handler)
{
    const Token t = next_++;
    mappings_[t] = std::make_shared<std::function<void()>>(std::move(handler));
    return t;
}

void X11Input::remove(Token token)
{
    // One counter numbers all the lists, so the token is in at most one of them and the other
    // erases do nothing.
    rawButtons_.erase(token);
    keysFirst_.erase(token);
    keys_.erase(token);
    buttons_.erase(token);
    mappings_.erase(token);
}

namespace {

// Calls every handler of a copy of the list, skipping those removed meanwhile.
template <class Map, class... Args>
void callAll(Map& handlers, Args&&... args)
{
    // The copy lets handlers add or remove others while it is walked; one added meanwhile waits
    // for the next event. Its pointers are weak so that a removed handler is freed at once, unless
    // it is running, when the lock below keeps it alive.
    std::vector<std::pair<quint64, std::weak_ptr<typename Map::mapped_type::element_type>>> copy;
    for (const auto& [token, handler] : handlers)
        copy.emplace_back(token, handler);
    for (const auto& [token, weak] : copy) {
        if (!handlers.count(token))
            continue;
        if (auto handler = weak.lock())
            (*handler)(args...);
    }
}

// Asks each handler of a copy of the list until one takes the event.
template <class Map, class... Args>
bool offer(Map& handlers, Args&&... args)
{
    std::vector<std::pair<quint64, std::weak_ptr<typename Map::mapped_type::element_type>>> copy;
    for (const auto& [token, handler] : handlers)
        copy.emplace_back(token, handler);
    for (const auto& [token, weak] : copy) {
        if (!handlers.count(token))
            continue;
        if (auto handler = weak.lock(); handler && (*handler)(args...))
            return true;
    }
    return false;
}

} // namespace

// MARK: - Events

void X11Input::handle(const xcb_generic_event_t& event)
{
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        handleGeneric(event);
        return;
    }
    if (xkbEventBase_ && type == *xkbEventBase_) {
        // The XKB event's own kind follows the response type.
        const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(&event)[1];
        if (xkbType == XCB_XKB_STATE_NOTIFY) {
            // Carries the server's new modifiers and layout into the live state, so
            // unmodifiedText() follows a layout switch without asking.
            const auto& s = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
            if (state_)
                xkb_state_update_mask(state_, s.baseMods, s.latchedMods, s.lockedMods, xkb_layout_index_t(s.baseGroup),
                                      xkb_layout_index_t(s.latchedGroup), s.lockedGroup);
        } else if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
            // Done before the handlers are called, so that what they look up comes from the new
            // map.
            refreshKeymap();
            callAll(mappings_);
        }
        return;
    }
    switch (type) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        if (key.event != x_->root())
            return;
        const bool pressed = type == XCB_KEY_PRESS;
        // Insertion fails for a key already down: press, press, release of one key gives repeat
        // false, then true, and the release clears it. This relies on the detectable auto-repeat
        // asked for in start().
        bool repeat = false;
        if (pressed)
            repeat = !heldKeys_.insert(key.detail).second;
        else
            heldKeys_.erase(key.detail);
        if (!offer(keysFirst_, key, pressed, repeat))
            offer(keys_, key, pressed, repeat);
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(event);
        if (button.event == x_->root())
            callAll(buttons_, button, type == XCB_BUTTON_PRESS);
        break;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto& m = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
        if (m.request == XCB_MAPPING_KEYBOARD || m.request == XCB_MAPPING_MODIFIER) {
            refreshKeymap();
            callAll(mappings_);
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY:
        if (reinterpret_cast<const xcb_configure_notify_event_t&>(event).window == x_->root())
            refreshMainDisplay();
        break;
    default: break;
    }
}

void X11Input::handleGeneric(const xcb_generic_event_t& event)
{
    const auto& ge = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    // Generic events of all extensions share one type, so the opcode must match before event_type
    // means anything.
    if (!hasXInput_ || ge.extension != xinputOpcode_)
        return;
    if (ge.event_type == XCB_INPUT_RAW_MOTION) {
        // Only drops the kept reading: raw values are the device's own, so the next
        // sampledPointer() asks the server for the position.
        keptPointer_.reset();
        return;
    }
    if (ge.event_type != XCB_INPUT_RAW_BUTTON_PRESS && ge.event_type != XCB_INPUT_RAW_BUTTON_RELEASE)
        return;
    const auto& raw = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event);
    const bool pressed = ge.event_type == XCB_INPUT_RAW_BUTTON_PRESS;
    const std::uint32_t button = raw.detail;
    // The core state mask has bits for buttons 1 to 5 only, so the extra ones held down are
    // remembered here.
    if (button >= 8) {
        if (pressed)
            heldExtraButtons_.insert(button);
        else
            heldExtraButtons_.erase(button);
    }
    // The source is the physical device, though the selection was for masters, so deviceName() can
    // tell two mice apart.
    callAll(rawButtons_, button, pressed, std::uint16_t(raw.sourceid), raw.time);
}

} // namespace ambrellis
