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
        remove(key);
        return;
    }
    if (!isStorable(value)) {
        Log::app().error(QStringLiteral("defaults: value of type %1 for key %2 cannot be stored")
                             .arg(QString::fromLatin1(value.typeName()), key));
        return;
    }
    std::lock_guard lock(mutex_);
    values_.insert(key, normalized(value));
}

void InMemoryDefaultsStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

QVariantMap InMemoryDefaultsStore::snapshot() const
{
    std::lock_guard lock(mutex_);
    return values_;
}

} // namespace ambrellis
