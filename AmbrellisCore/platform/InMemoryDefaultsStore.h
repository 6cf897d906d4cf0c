#pragma once

#include "platform/DefaultsStore.h"

#include <mutex>

namespace ambrellis {

// A defaults domain that lives only as long as the object; for tests and for runs
// that must not touch the user's settings.
class InMemoryDefaultsStore final : public DefaultsStore {
public:
    InMemoryDefaultsStore() = default;
    explicit InMemoryDefaultsStore(const QVariantMap& initial);

    QVariant object(const QString& key) const override;
    void set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QVariantMap snapshot() const override;
    std::optional<QString> fileSetAsideAtStart() const override { return setAsideAtStart; }
    std::optional<QString> fileLeftUnreadAtStart() const override { return leftUnreadAtStart; }

    // What fileSetAsideAtStart() and fileLeftUnreadAtStart() answer (tests of the
    // user's notice set them).
    std::optional<QString> setAsideAtStart;
    std::optional<QString> leftUnreadAtStart;

private:
    mutable std::mutex mutex_;
    QVariantMap values_;
};

} // namespace ambrellis
