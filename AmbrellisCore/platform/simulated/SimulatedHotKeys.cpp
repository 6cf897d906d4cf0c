/*
 * Keeps hot keys and event handlers in memory, so tests can fire combinations without the system.
 * A press or release, given directly or translated from a key event by receive(), goes to
 * dispatch(), which looks the combination up among the registrations and hands its id to send().
 * send() then offers the event to the handlers until one answers noErr. Handlers and hot keys draw
 * their tokens from one counter, so a token never names both.
 */
#include "platform/simulated/SimulatedHotKeys.h"

#include <algorithm>

namespace ambrellis {

GlobalHotKeys::Result SimulatedHotKeys::installHandler(Handler handler)
{
    if (installStatus_ != noErr)
        return {installStatus_, 0};
    // Tokens start at 1, which leaves 0 for the failure results.
    const Token token = next_++;
    handlers_.emplace_back(token, std::move(handler));
    return {noErr, token};
}

void SimulatedHotKeys::removeHandler(Token handler)
{
    std::erase_if(handlers_, [handler](const auto& h) { return h.first == handler; });
}

GlobalHotKeys::Result SimulatedHotKeys::registerHotKey(quint32 keyCode, quint32 carbonModifiers, HotKeyID id)
{
    if (takenElsewhere_.count({keyCode, carbonModifiers}))
        return {hotKeyExists, 0};
    // Refusing duplicates keeps each combination unique, so dispatch() can stop at its first
    // match.
    for (const auto& [token, hk] : hotKeys_)
        if (hk.keyCode == keyCode && hk.modifiers == carbonModifiers)
            return {hotKeyExists, 0};
    const Token token = next_++;
    hotKeys_.emplace(token, HotKey{keyCode, carbonModifiers, id});
    return {noErr, token};
}

void SimulatedHotKeys::unregisterHotKey(Token hotKey) { hotKeys_.erase(hotKey); }

void SimulatedHotKeys::takeByAnotherApplication(quint32 keyCode, quint32 carbonModifiers)
{
    takenElsewhere_.insert({keyCode, carbonModifiers});
}

bool SimulatedHotKeys::press(quint32 keyCode, quint32 carbonModifiers)
{
    return dispatch(keyCode, carbonModifiers, HotKeyEventKind::pressed);
}

bool SimulatedHotKeys::release(quint32 keyCode, quint32 carbonModifiers)
{
    return dispatch(keyCode, carbonModifiers, HotKeyEventKind::released);
}

bool SimulatedHotKeys::receive(const InputEvent& keyEvent)
{
    if (keyEvent.isAutorepeat || (keyEvent.type != InputEventType::keyDown && keyEvent.type != InputEventType::keyUp))
        return false;
    // Carbon masks: command 0x100, shift 0x200, option 0x800, control 0x1000.
    quint32 modifiers = 0;
    // Command and shift together give 0x300, which must equal the registered modifiers exactly.
    // Flags other than these four are dropped, so they cannot spoil a match.
    if (keyEvent.flags & EventFlag::command)
        modifiers |= 0x100;
    if (keyEvent.flags & EventFlag::shift)
        modifiers |= 0x200;
    if (keyEvent.flags & EventFlag::option)
        modifiers |= 0x800;
    if (keyEvent.flags & EventFlag::control)
        modifiers |= 0x1000;
    return keyEvent.type == InputEventType::keyDown ? press(keyEvent.keyCode, modifiers)
                                                    : release(keyEvent.keyCode, modifiers);
}

bool SimulatedHotKeys::dispatch(quint32 keyCode, quint32 carbonModifiers, HotKeyEventKind kind)
{
    for (const auto& [token, hk] : hotKeys_)
        if (hk.keyCode == keyCode && hk.modifiers == carbonModifiers)
            return send(HotKeyEvent{kind, hk.id});
    return false;
}

bool SimulatedHotKeys::send(const HotKeyEvent& event)
{
    // Newest first; copies, since a handler may install or remove handlers.
    const auto handlers = handlers_;
    // Empty handlers are skipped; any status but noErr passes the event on to the next older
    // handler.
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if (it->second && it->second(event) == noErr)
            return true;
    return false;
}

} // namespace ambrellis
