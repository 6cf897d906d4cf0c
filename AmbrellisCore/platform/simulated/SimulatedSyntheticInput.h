#pragma once

#include "platform/SyntheticInput.h"

#include <set>
#include <utility>
#include <vector>

namespace ambrellis {

// Records what was posted and refuses posts on request.
class SimulatedSyntheticInput final : public SyntheticInput {
public:
    struct Post {
        enum class Kind { key, media } kind = Kind::key;
        quint16 keyCode = 0; // key posts
        quint64 modifierFlags = 0;
        MediaKey media = MediaKey::playPause;
        bool down = true;
        bool posted = true;
        friend bool operator==(const Post&, const Post&) = default;
    };

    bool postKey(quint16 keyCode, quint64 modifierFlags, bool down) override
    {
        const bool ok = !refuseAll && !refusedDowns_.count(down);
        posts.push_back({Post::Kind::key, keyCode, modifierFlags, MediaKey::playPause, down, ok});
        return ok;
    }
    bool postMediaKey(MediaKey key, bool down) override
    {
        const bool ok = !refuseAll && !refusedDowns_.count(down);
        posts.push_back({Post::Kind::media, 0, 0, key, down, ok});
        return ok;
    }

    // Refuses every press (down = true) or every release.
    void refuse(bool down) { refusedDowns_.insert(down); }

    bool refuseAll = false;
    std::vector<Post> posts; // refused ones too, with posted false

private:
    std::set<bool> refusedDowns_;
};

} // namespace ambrellis
