/*
 * Keeps values in a map guarded by one mutex; the constructor and later writes both go through
 * set, which converts before locking, and reads return copies.
 */
#include "platform/InMemoryConfigStore.h"

#include "common/Log.h"

namespace ambrellis {

InMemoryConfigStore::InMemoryConfigStore(const QVariantMap& initial)
{
    for (auto it = initial.cbegin(); it != initial.cend(); ++it)
        set(it.key(), it.value());
}

QVariant InMemoryConfigStore::object(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return values_.value(key);
}

void InMemoryConfigStore::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        // Must run before the lock below is taken, since remove locks the same non-recursive
        // mutex.
        remove(key);
        return;
    }
    const auto stored = storableForm(key, value);
    // With no storable form, any earlier value under the key stays.
    if (!stored)
        return;
    std::lock_guard lock(mutex_);
    values_.insert(key, *stored);
}

void InMemoryConfigStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

QVariantMap InMemoryConfigStore::snapshot() const
{
    std::lock_guard lock(mutex_);
    return values_;
}

} // namespace ambrellis
