#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace ambrellis {

// A user-defaults domain: a persistent map from keys to property-list values. A value
// is a QVariant holding bool, qint64, double, QString, QByteArray (data), QVariantList
// or QVariantMap (nested values of the same kinds); an invalid QVariant means "no
// object". Implementations are safe to use from any thread.
//
// The typed reads below convert a stored value of another kind the way a defaults
// system does, so that a hand-edited or foreign value never fails a read.
class ConfigStore {
public:
    virtual ~ConfigStore() = default;

    // The object stored under the key; invalid when there is none.
    virtual QVariant object(const QString& key) const = 0;
    // Stores the value at once; an invalid value removes the key. Values of kinds
    // outside the list above are not stored (logged).
    virtual void set(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Every stored key and value (for the diagnostic report).
    virtual QVariantMap snapshot() const = 0;
    // Where the stored settings were moved when they could not be read at start (the
    // user is told once); none when nothing was set aside.
    virtual std::optional<QString> fileSetAsideAtStart() const { return std::nullopt; }
    // Why the stored settings could not be read at start although they were left in
    // place (the defaults are used and nothing is saved over them; the user is told
    // once); none when they were read.
    virtual std::optional<QString> fileLeftUnreadAtStart() const { return std::nullopt; }
    // Called on the main thread after stored values were changed from outside the
    // program (a hand edit, another copy of it); a domain that nobody else writes
    // never calls it.
    void setExternalChangeHandler(std::function<void()> handler) { externalChangeHandler_ = std::move(handler); }

    bool contains(const QString& key) const { return object(key).isValid(); }

    // While one lives, the reads its thread makes take the domain as the first of them
    // found it: a store over a file looks at the file once, not at every read (a
    // press reads half a dozen settings). Writes, and other threads, look as ever.
    class Look {
    public:
        explicit Look(const ConfigStore& store) : store_(store) { store_.beginLook(); }
        ~Look() { store_.endLook(); }
        Look(const Look&) = delete;
        Look& operator=(const Look&) = delete;

    private:
        const ConfigStore& store_;
    };

    // 0 when absent or not convertible (data, arrays, dictionaries).
    qint64 integer(const QString& key) const { return integerValue(object(key)); }
    // false when absent or not convertible.
    bool boolean(const QString& key) const { return booleanValue(object(key)); }
    // Only data reads as data.
    std::optional<QByteArray> data(const QString& key) const;
    // Only an array whose every element is a string reads as a string array.
    std::optional<QStringList> stringArray(const QString& key) const;

    // Numbers truncate toward zero (saturating; NaN is 0), Booleans are 0 or 1,
    // strings read their leading decimal integer ("  42px" is 42, "x" is 0).
    static qint64 integerValue(const QVariant& value);
    // Numbers are true when nonzero; strings "true"/"yes" (any case) are true,
    // "false"/"no" false, others true when their leading integer is nonzero.
    static bool booleanValue(const QVariant& value);
    // Whether the value is of a storable kind (recursively for arrays and dictionaries).
    static bool isStorable(const QVariant& value);
    // The stored form: int and other integer types become qint64, QStringList an array.
    static QVariant normalized(const QVariant& value);
    // The stored form of a value for `key`, or none (logged) when it cannot be stored.
    static std::optional<QVariant> storableForm(const QString& key, const QVariant& value);

protected:
    virtual void beginLook() const {}
    virtual void endLook() const {}
    void changedExternally() const
    {
        if (externalChangeHandler_)
            externalChangeHandler_();
    }

private:
    std::function<void()> externalChangeHandler_;
};

} // namespace ambrellis
