#pragma once

#include <mutex>
#include <unordered_set>

namespace ambrellis {

// Keys whose operation is in flight. A caller that gets true from begin() owns the
// key until it calls end(), which may be long after anybody stopped waiting for it;
// a caller that gets false must neither start the operation nor call end().
template <class Key, class Hash = std::hash<Key>>
class SingleFlightGate final {
public:
    bool begin(const Key& key)
    {
        std::lock_guard guard(lock_);
        return activeKeys_.insert(key).second;
    }

    void end(const Key& key)
    {
        std::lock_guard guard(lock_);
        activeKeys_.erase(key);
    }

    bool isActive(const Key& key) const
    {
        std::lock_guard guard(lock_);
        return activeKeys_.count(key) != 0;
    }

private:
    mutable std::mutex lock_;
    std::unordered_set<Key, Hash> activeKeys_;
};

} // namespace ambrellis
