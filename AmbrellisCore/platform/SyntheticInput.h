#pragma once

#include <QtGlobal>

namespace ambrellis {

// The media keys, numbered as the auxiliary-control key types of the designed
// platform (stored nowhere, but kept for log lines).
enum class MediaKey { playPause = 16, nextTrack = 17, previousTrack = 18 };

// Key events this program sends to the focused application: pinned key
// combinations and the media keys. Key codes and modifier flags keep the designed
// numbering (platform/InputTaps.h). Main thread only.
class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;
    // Down presses the modifiers and then the key; up releases the key and then the
    // modifiers in reverse order. False when nothing could be posted (no such key,
    // no way to post).
    virtual bool postKey(quint16 keyCode, quint64 modifierFlags, bool down) = 0;
    // False when the keyboard has no such key or nothing can be posted.
    virtual bool postMediaKey(MediaKey key, bool down) = 0;
};

} // namespace ambrellis
