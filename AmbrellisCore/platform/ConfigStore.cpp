/*
 * Converts between loosely typed QVariants and the few kinds a settings domain holds. Reads fetch
 * a value through the virtual object() and branch on its exact type id, falling back to 0, false
 * or nullopt instead of failing. Writes go the other way through storableForm, which checks the
 * whole value tree and then reduces it to the stored kinds. Nothing here keeps state; storage
 * belongs to the subclasses.
 */
#include "platform/ConfigStore.h"

#include "common/Log.h"
#include "common/Variants.h"

#include <cmath>
#include <limits>

namespace ambrellis {

namespace {

// Skips leading spaces, takes one optional sign, then reads digits up to the first other
// character. For "  42px" acc goes 0, -4, -42 and the result is 42; with no digits it stays 0.
qint64 leadingInteger(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Accumulate negatively so that the minimum value fits; saturate on overflow.
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    qint64 acc = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        const int digit = c - u'0';
        // Tests before multiplying, since signed overflow is undefined. With acc at
        // -922337203685477580, a digit 8 still fits and gives exactly the minimum, while a 9 sets
        // overflow.
        if (acc < (minValue + digit) / 10)
            overflow = true;
        else
            acc = acc * 10 - digit;
    }
    if (overflow)
        return negative ? minValue : std::numeric_limits<qint64>::max();
    if (negative)
        return acc;
    // The minimum has no positive counterpart, so "9223372036854775808" without a minus sign
    // saturates here instead of being negated.
    return acc == minValue ? std::numeric_limits<qint64>::max() : -acc;
}

qint64 truncated(double d)
{
    if (std::isnan(d))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >. Casting an out-of-range double would be undefined.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

qint64 ConfigStore::integerValue(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    // Handled ahead of the other integers because values above the qint64 maximum would turn
    // negative in toLongLong.
    if (type == QMetaType::ULongLong) {
        const qulonglong u = value.toULongLong();
        return u > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (isIntegerMetaType(type))
        return value.toLongLong();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return truncated(value.toDouble());
    if (type == QMetaType::QString)
        return leadingInteger(value.toString());
    return 0;
}

bool ConfigStore::booleanValue(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool();
    if (isIntegerMetaType(type))
        return value.toULongLong() != 0;
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = value.toDouble();
        // NaN compares unequal to 0, so it needs its own test to read as false. A fraction such as
        // 0.5 is true here although integerValue gives 0.
        return !std::isnan(d) && d != 0;
    }
    if (type == QMetaType::QString) {
        const QString s = value.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
            return false;
        // So "1" and "-3" are true, while "on" has no leading digits and is false.
        return leadingInteger(s) != 0;
    }
    return false;
}

std::optional<QByteArray> ConfigStore::data(const QString& key) const
{
    const QVariant v = object(key);
    // The type is checked first because toByteArray would also convert strings and numbers.
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> ConfigStore::stringArray(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    // One element of another type rejects the whole array; an empty list passes and gives an empty
    // result, not nullopt.
    for (const QVariant& element : v.toList()) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

bool ConfigStore::isStorable(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool || isIntegerMetaType(type) || type == QMetaType::QString
        || type == QMetaType::QByteArray || type == QMetaType::QStringList)
        return true;
    // Infinities and NaN are refused, and a single one nested in a list or map makes the whole
    // container unstorable.
    if (type == QMetaType::Double || type == QMetaType::Float)
        return std::isfinite(value.toDouble());
    if (type == QMetaType::QVariantList) {
        for (const QVariant& element : value.toList()) {
            if (!isStorable(element))
                return false;
        }
        return true;
    }
    if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isStorable(it.value()))
                return false;
        }
        return true;
    }
    return false;
}

QVariant ConfigStore::normalized(const QVariant& value)
{
    const int type = value.typeId();
    // Goes through integerValue so that large unsigned values are capped at the qint64 maximum;
    // the remaining integer types are simply widened below.
    if (type == QMetaType::ULongLong)
        return QVariant::fromValue(integerValue(value));
    if (isIntegerMetaType(type))
        return QVariant::fromValue(qint64(value.toLongLong()));
    if (type == QMetaType::Float)
        return QVariant::fromValue(value.toDouble());
    // After this a string list is a plain QVariantList, which is why stringArray accepts both
    // forms.
    if (type == QMetaType::QStringList) {
        QVariantList list;
        for (const QString& s : value.toStringList())
            list.append(s);
        return list;
    }
    if (type == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant& element : value.toList())
            list.append(normalized(element));
        return list;
    }
    if (type == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = normalized(it.value());
        return map;
    }
    return value;
}

std::optional<QVariant> ConfigStore::storableForm(const QString& key, const QVariant& value)
{
    // Must come before normalized, which returns kinds it doesn't know unchanged and would let
    // them through.
    if (!isStorable(value)) {
        Log::app().error(QStringLiteral("defaults: value of type %1 for key %2 cannot be stored")
                             .arg(QString::fromLatin1(value.typeName()), key));
        return std::nullopt;
    }
    return normalized(value);
}

} // namespace ambrellis
