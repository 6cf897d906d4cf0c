/*
 * Turns D-Bus replies about accessible objects into plain values, refusing those whose signature
 * is not the expected one. The readers start with value, directly or through inner for variants,
 * and arrays and structures then pass through container. An empty result stands for an error reply
 * as well as a wrong shape, but fault is written only for the wrong shape, so a caller can tell
 * them apart. isTimeOut and isDeparture sort the error replies.
 */
#include "platform/linux/atspi/AtspiReplies.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace ambrellis::AtspiReplies {

namespace {

// The reply's single value when it is a reply of exactly that signature; on another
// shape, *fault says what came.
std::optional<QVariant> value(const QDBusMessage& reply, QLatin1String expected, QString* fault)
{
    // An error reply leaves fault untouched; its cause is in the message itself.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    const QString got = reply.signature();
    if (got != expected || reply.arguments().size() != 1) {
        if (fault)
            *fault = QStringLiteral("%1 instead of %2").arg(got.isEmpty() ? QStringLiteral("nothing") : got, expected);
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

// A container value as Qt hands it over: an argument to read, checked once more so a
// value Qt turned into something else is not read as one. Held const: only the const
// overloads of QDBusArgument read (the others write, and do nothing on a reply).
std::optional<QDBusArgument> container(const QVariant& v, QLatin1String expected, QString* fault)
{
    if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        QDBusArgument arg = v.value<QDBusArgument>();
        if (arg.currentSignature() == expected)
            return arg;
    }
    if (fault)
        *fault = QStringLiteral("an unreadable value instead of %1").arg(expected);
    return std::nullopt;
}

// The value inside a variant reply.
std::optional<QVariant> inner(const QDBusMessage& reply, QString* fault)
{
    const auto v = value(reply, QLatin1String("v"), fault);
    if (!v)
        return std::nullopt;
    if (v->userType() != qMetaTypeId<QDBusVariant>()) {
        if (fault)
            *fault = QStringLiteral("an unreadable variant");
        return std::nullopt;
    }
    return qvariant_cast<QDBusVariant>(*v).variant();
}

// Names what a variant held, for fault texts: a D-Bus signature for containers, and Qt's type name
// for values Qt has already converted.
QString variantSignature(const QVariant& v)
{
    if (v.userType() == qMetaTypeId<QDBusArgument>())
        return v.value<QDBusArgument>().currentSignature();
    return QString::fromLatin1(v.typeName());
}

} // namespace

// Null references are dropped from the result but count towards limit, which bounds the work on a
// huge reply. With limit 3 and five elements of which the second is null, two objects come back
// and cut is true.
std::optional<std::vector<AtspiObject>> objects(const QDBusMessage& reply, std::size_t limit, bool* cut, QString* fault)
{
    const QLatin1String shape("a(so)");
    const auto v = value(reply, shape, fault);
    if (!v)
        return std::nullopt;
    const auto arg = container(*v, shape, fault);
    if (!arg)
        return std::nullopt;
    std::vector<AtspiObject> out;
    std::size_t read = 0;
    arg->beginArray();
    while (!arg->atEnd() && read < limit) {
        AtspiObject o;
        QDBusObjectPath path;
        arg->beginStructure();
        *arg >> o.service >> path;
        arg->endStructure();
        ++read;
        o.path = path.path();
        if (!o.isNull())
            out.push_back(std::move(o));
    }
    // The rest is left unread: ending the array only drops its reader.
    if (cut)
        *cut = !arg->atEnd();
    arg->endArray();
    return out;
}

std::optional<uint> number(const QDBusMessage& reply, QString* fault)
{
    const auto v = value(reply, QLatin1String("u"), fault);
    return v ? std::optional<uint>(v->toUInt()) : std::nullopt;
}

// The value is signed, and a negative index is passed on for the caller to judge.
std::optional<int> index(const QDBusMessage& reply, QString* fault)
{
    const auto v = value(reply, QLatin1String("i"), fault);
    return v ? std::optional<int>(v->toInt()) : std::nullopt;
}

std::optional<bool> flag(const QDBusMessage& reply, QString* fault)
{
    const auto v = value(reply, QLatin1String("b"), fault);
    return v ? std::optional<bool>(v->toBool()) : std::nullopt;
}

// maximumLength counts UTF-16 units, not characters. Longer text is shortened without being
// reported as a fault.
std::optional<QString> text(const QDBusMessage& reply, qsizetype maximumLength, QString* fault)
{
    const auto v = inner(reply, fault);
    if (!v)
        return std::nullopt;
    if (v->userType() != QMetaType::QString) {
        if (fault)
            *fault = QStringLiteral("a variant of %1 instead of s").arg(variantSignature(*v));
        return std::nullopt;
    }
    QString s = v->toString();
    if (s.size() > maximumLength) {
        // Never between the halves of a surrogate pair.
        qsizetype end = maximumLength;
        // With a maximum of 5 and a pair at positions 4 and 5, s.at(4) is the high half, so the
        // text is cut to 4 units.
        if (end > 0 && s.at(end - 1).isHighSurrogate())
            --end;
        s.truncate(end);
    }
    return s;
}

// Unlike objects, this hands back a null reference as it came, so the caller has to check isNull.
std::optional<AtspiObject> object(const QDBusMessage& reply, QString* fault)
{
    const auto v = inner(reply, fault);
    if (!v)
        return std::nullopt;
    const QLatin1String shape("(so)");
    // No fault is passed on, because the message below can name the type that came instead.
    const auto arg = container(*v, shape, nullptr);
    if (!arg) {
        if (fault)
            *fault = QStringLiteral("a variant of %1 instead of (so)").arg(variantSignature(*v));
        return std::nullopt;
    }
    AtspiObject o;
    QDBusObjectPath path;
    arg->beginStructure();
    *arg >> o.service >> path;
    arg->endStructure();
    o.path = path.path();
    return o;
}

std::optional<std::uint64_t> states(const QDBusMessage& reply, QString* fault)
{
    const QLatin1String shape("au");
    const auto v = value(reply, shape, fault);
    if (!v)
        return std::nullopt;
    const auto arg = container(*v, shape, fault);
    if (!arg)
        return std::nullopt;
    std::uint64_t bits = 0;
    arg->beginArray();
    // AT-SPI has two words of states; any more are no states we know.
    for (int word = 0; word < 2 && !arg->atEnd(); ++word) {
        uint w = 0;
        *arg >> w;
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined. Bit 1 of the
        // second word becomes bit 33; an empty array gives 0, and a single word fills the low
        // half.
        bits |= std::uint64_t(w) << (32 * word);
    }
    arg->endArray();
    return bits;
}

std::optional<Rect> extents(const QDBusMessage& reply, QString* fault)
{
    const QLatin1String shape("(iiii)");
    const auto v = value(reply, shape, fault);
    if (!v)
        return std::nullopt;
    const auto arg = container(*v, shape, fault);
    if (!arg)
        return std::nullopt;
    int x = 0, y = 0, w = 0, h = 0;
    arg->beginStructure();
    *arg >> x >> y >> w >> h;
    arg->endStructure();
    // Nothing is clamped, so negative positions and sizes reach the caller as sent.
    return Rect(x, y, w, h);
}

// Reads at most limit entries and drops the rest without telling the caller.
std::optional<QMap<QString, QString>> attributes(const QDBusMessage& reply, std::size_t limit, QString* fault)
{
    const QLatin1String shape("a{ss}");
    const auto v = value(reply, shape, fault);
    if (!v)
        return std::nullopt;
    const auto arg = container(*v, shape, fault);
    if (!arg)
        return std::nullopt;
    QMap<QString, QString> out;
    std::size_t read = 0;
    arg->beginMap();
    while (!arg->atEnd() && read < limit) {
        QString key, entry;
        arg->beginMapEntry();
        *arg >> key >> entry;
        arg->endMapEntry();
        ++read;
        // A repeated key replaces the earlier value, yet both entries count towards limit.
        out.insert(key, entry);
    }
    arg->endMap();
    return out;
}

// The bus uses NoReply both for a slow peer and for one that disconnected before answering.
// Departures are excluded here, so no reply is both a time-out and a departure.
bool isTimeOut(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
           && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
               || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
           && !isDeparture(reply);
}

// Tells that the peer is gone, so asking the same bus name again is of little use, whereas after a
// time-out it may still answer.
bool isDeparture(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return false;
    // The bus says so in its NoReply's text; a name that is gone has no owner.
    return (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            && reply.errorMessage().contains(QLatin1String("disconnected")))
           || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
           || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace ambrellis::AtspiReplies
