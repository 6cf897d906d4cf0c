/*
 * Holds values in a mutex-guarded map; initial entries pass through set, so they are converted, or
 * dropped, by the same rules as later writes.
 */
#include "platform/InMemoryDefaultsStore.h"

#include "common/Log.h"

namespace ambrellis {

InMemoryDefaultsStore::InMemoryDefaultsStore(const QVariantMap& initial)
{
    for (auto it = initial.cbegin(); it != initial.cend(); ++it)
        set(it.key(), it.value());
}

QVariant InMemoryDefaultsStore::object(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return values_.value(key);
}

void InMemoryDefaultsStore::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        // An invalid value erases the key; remove takes the mutex itself, so it can't be held
        // here.
        remove(key);
        return;
    }
    const auto stored = storableForm(key, value);
    if (!stored)
        return;
    std::lock_guard lock(mutex_);
    values_.insert(key, *stored);
}

void InMemoryDefaultsStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

QVariantMap InMemoryDefaultsStore::snapshot() const
{
    std::lock_guard lock(mutex_);
    // Copied while locked, so later writes don't show in the result.
    return values_;
}

} // namespace ambrellis
