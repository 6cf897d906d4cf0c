#pragma once

#include "platform/SyntheticInput.h"

namespace ambrellis {

// The card menu's media items: one press and release of a media key.
class MediaRemoteBridge final {
public:
    explicit MediaRemoteBridge(SyntheticInput& input) : input_(input) {}
    // True only when both the press and the release were posted; a press that
    // failed still tries the release, so no key is left held.
    bool postHIDMediaKey(MediaKey key);

private:
    SyntheticInput& input_;
};

} // namespace ambrellis
