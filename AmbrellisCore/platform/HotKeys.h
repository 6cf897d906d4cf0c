#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

namespace ambrellis {

// Identity of a registered hot key: a four-character signature and a number.
struct HotKeyID {
    quint32 signature = 0;
    quint32 id = 0;
    friend bool operator==(const HotKeyID&, const HotKeyID&) = default;
};

constexpr quint32 fourCharCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8)
           | quint32(quint8(code[3]));
}

enum class HotKeyEventKind { pressed = 5, released = 6 };

struct HotKeyEvent {
    HotKeyEventKind kind = HotKeyEventKind::pressed;
    // Absent when the event's hot-key parameter cannot be read.
    std::optional<HotKeyID> hotKeyID;
    // When the key went down or up, in nanoseconds of the source's own clock; 0 when
    // the source gives none.
    quint64 timestamp = 0;
};

// System-wide key combinations delivered to this program whatever application is in
// front. Key codes and modifier masks use the stored numbering (Carbon masks). Main
// thread only; handlers are called on the main thread.
class GlobalHotKeys {
public:
    using Token = quint64; // 0 names nothing

    // Status codes.
    static constexpr int noErr = 0;
    static constexpr int eventNotHandled = -9874;
    // Another application already holds the combination.
    static constexpr int hotKeyExists = -9878;

    // Answers noErr when it handled the event, eventNotHandled to leave it to the
    // handlers installed before it.
    using Handler = std::function<int(const HotKeyEvent&)>;

    struct Result {
        int status = noErr;
        Token token = 0; // 0 unless status is noErr
    };

    virtual ~GlobalHotKeys() = default;

    // Handlers run newest first until one handles the event.
    virtual Result installHandler(Handler handler) = 0;
    virtual void removeHandler(Token handler) = 0;

    virtual Result registerHotKey(quint32 keyCode, quint32 carbonModifiers, HotKeyID id) = 0;
    virtual void unregisterHotKey(Token hotKey) = 0;
};

} // namespace ambrellis
