/*
 * Posts a media key's press, then its release, through the injected input.
 */
#include "controller/MediaRemoteBridge.h"

namespace ambrellis {

bool MediaRemoteBridge::postHIDMediaKey(MediaKey key)
{
    // Kept in a variable because && between the calls would skip the release after a failed press.
    const bool pressed = input_.postMediaKey(key, true);
    const bool released = input_.postMediaKey(key, false);
    return pressed && released;
}

} // namespace ambrellis
