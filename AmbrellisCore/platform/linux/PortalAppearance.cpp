/*
 * Turns three desktop settings into a dark flag and a set of accessibility options held in the
 * object. A refresh first puts both back to their fallbacks and then overwrites them with what the
 * portal answers, so a missing or unusable setting leaves its fallback standing. The bus reader
 * turns D-Bus failures into an empty optional and strips the wrapping, and the typed readers above
 * it refuse values of the wrong kind. Reads block the caller.
 */
#include "platform/linux/PortalAppearance.h"

#include "common/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace ambrellis {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
// Applies to each Read call, so the three reads of one refresh can together hold the caller for
// about 750 ms.
constexpr int replyTimeoutMs = 250;

// The portal wraps the value in a variant (twice on older versions).
QVariant unwrap(QVariant v)
{
    // Stops at the first value that is not itself a variant: a number inside two layers takes two
    // passes. Anything wrapped more than three deep stays wrapped and is refused by the type
    // checks in readUInt and readBool.
    for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

} // namespace

bool DBusSettingsPortal::isAvailable() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const auto reply = bus.interface()->isServiceRegistered(portalService);
    return reply.isValid() && reply.value();
}

std::optional<QVariant> DBusSettingsPortal::read(const QString& settingsNamespace, const QString& key) const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"),
                                                       QStringLiteral("Read"));
    call << settingsNamespace << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, replyTimeoutMs);
    // A timeout and an unknown key both arrive as an error reply, so callers cannot tell them
    // apart; both mean no value.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().constFirst());
}

PortalAppearance::PortalAppearance(std::shared_ptr<SettingsPortal> portal, std::function<bool()> paletteIsDark)
    : portal_(std::move(portal)), paletteIsDark_(paletteIsDark ? std::move(paletteIsDark) : applicationPaletteIsDark)
{
    refresh();
}

bool PortalAppearance::applicationPaletteIsDark()
{
    // Without a GUI application there is no palette to ask, so the answer is dark.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return true;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

std::optional<quint32> PortalAppearance::readUInt(const QString& ns, const QString& key) const
{
    const std::optional<QVariant> v = portal_->read(ns, key);
    if (!v)
        return std::nullopt;
    const int type = v->typeId();
    // Signed types are accepted as long as the number is not negative; a string is refused even if
    // it would convert, so "1" counts as unexpected.
    if (type == QMetaType::UInt || type == QMetaType::Int || type == QMetaType::UChar || type == QMetaType::UShort) {
        bool ok = false;
        const qlonglong n = v->toLongLong(&ok);
        if (ok && n >= 0)
            return quint32(n);
    }
    Log::app().error(QStringLiteral("settings portal: %1 %2 has an unexpected value (%3); ignored")
                         .arg(ns, key, QString::fromLatin1(v->typeName() ? v->typeName() : "none")));
    return std::nullopt;
}

std::optional<bool> PortalAppearance::readBool(const QString& ns, const QString& key) const
{
    const std::optional<QVariant> v = portal_->read(ns, key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    Log::app().error(QStringLiteral("settings portal: %1 %2 has an unexpected value (%3); ignored")
                         .arg(ns, key, QString::fromLatin1(v->typeName() ? v->typeName() : "none")));
    return std::nullopt;
}

void PortalAppearance::refresh()
{
    options_ = {};
    dark_ = paletteIsDark_();
    if (!portal_ || !portal_->isAvailable()) {
        // The flag is not cleared when a portal appears later, so the line is logged once per
        // object, not once per outage.
        if (!reportedMissing_) {
            reportedMissing_ = true;
            Log::app().info(QStringLiteral("no desktop settings portal; appearance follows the palette (%1)")
                                .arg(dark_ ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        return;
    }
    // 1 prefers dark, 2 prefers light, anything else states no preference.
    if (const std::optional<quint32> scheme = readUInt(appearance, QStringLiteral("color-scheme"))) {
        // With a scheme of 0 neither branch runs and dark_ keeps the palette's answer from above.
        if (*scheme == 1)
            dark_ = true;
        else if (*scheme == 2)
            dark_ = false;
    }
    if (const std::optional<quint32> contrast = readUInt(appearance, QStringLiteral("contrast")))
        options_.increaseContrast = *contrast == 1;
    // The sense is inverted: animations switched off (false) gives reduceMotion true, and no
    // answer leaves the default.
    if (const std::optional<bool> animations = readBool(gnomeInterface, QStringLiteral("enable-animations")))
        options_.reduceMotion = !*animations;
}

} // namespace ambrellis
