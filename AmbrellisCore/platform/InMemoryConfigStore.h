#pragma once

#include "platform/ConfigStore.h"

#include <mutex>

namespace ambrellis {

// A defaults domain that lives only as long as the object; for tests and for runs
// that must not touch the user's settings.
class InMemoryConfigStore final : public ConfigStore {
public:
    InMemoryConfigStore() = default;
    explicit InMemoryConfigStore(const QVariantMap& initial);

    QVariant object(const QString& key) const override;
    void set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QVariantMap snapshot() const override;
    std::optional<QString> fileSetAsideAtStart() const override { return setAsideAtStart; }
    std::optional<QString> fileLeftUnreadAtStart() const override { return leftUnreadAtStart; }

    // Stores the value as another program would, and says so.
    void setExternally(const QString& key, const QVariant& value)
    {
        set(key, value);
        changedExternally();
    }

    // What fileSetAsideAtStart() and fileLeftUnreadAtStart() answer (tests of the
    // user's notice set them).
    std::optional<QString> setAsideAtStart;
    std::optional<QString> leftUnreadAtStart;

private:
    mutable std::mutex mutex_;
    QVariantMap values_;
};

} // namespace ambrellis
