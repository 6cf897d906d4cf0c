/*
 * Turns the values of the desktop's settings portal into a dark or light scheme, increased
 * contrast and reduced motion. DBusSettingsPortal subscribes to changes and then reads the
 * namespaces over the session bus; both routes end in the value handler given to start(). In
 * PortalAppearance that handler leads to received(), which checks the type and stores the value,
 * and then to refresh(), which works out the whole answer from the stored values and the palette
 * and notifies observers on a difference. A palette change enters at refresh() directly, so the
 * palette still decides where the portal states no preference.
 */
#include "platform/linux/dbus/PortalAppearance.h"

#include "common/Log.h"
#include "platform/linux/dbus/BoundedSessionBus.h"
#include "platform/linux/qt/QtWidgetPalette.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>

namespace ambrellis {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");

// These copy the strings above while the program's statics are set up, in order of definition, so
// they must stay below them.
const SettingsPortal::Key colorSchemeKey{appearance, QStringLiteral("color-scheme")};
const SettingsPortal::Key contrastKey{appearance, QStringLiteral("contrast")};
const SettingsPortal::Key reducedMotionKey{appearance, QStringLiteral("reduced-motion")};
const SettingsPortal::Key animationsKey{gnomeInterface, QStringLiteral("enable-animations")};

// Tells the appearance when the toolkit palette changes.
class PaletteWatch final : public QObject {
public:
    explicit PaletteWatch(std::function<void()> changed) : changed_(std::move(changed))
    {
        // Without an application object there is nothing to filter, and palette changes then go
        // unnoticed.
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(this);
    }
    ~PaletteWatch() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application object sees the events of other objects in its thread too,
        // so without the check on watched one palette change could run the callback many times.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
            changed_();
        // False lets the event travel on to its receiver; this filter listens but does not
        // consume.
        return false;
    }

private:
    std::function<void()> changed_;
};

// An invalid QVariant has a null type name, which fromLatin1 would turn into an empty string in
// the log line.
QString typeName(const QVariant& v) { return QString::fromLatin1(v.typeName() ? v.typeName() : "none"); }

} // namespace

QVariant DBusSettingsPortal::unwrap(QVariant v)
{
    // Peels one wrapper per pass and stops at the first plain value: a variant holding a variant
    // holding 1 takes two passes and gives 1. The limit of three bounds the work for deeper
    // nesting.
    for (int i = 0; i < 3 && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

DBusSettingsPortal::DBusSettingsPortal(std::shared_ptr<BoundedSessionBus> bus) : bus_(std::move(bus)) {}

DBusSettingsPortal::~DBusSettingsPortal() = default;

// The unavailable handler can run before this returns, when there is no bus or its state is
// already known, so a caller must have everything its handlers use ready beforehand.
void DBusSettingsPortal::start(const std::vector<QString>& namespaces, Handlers handlers)
{
    namespaces_ = namespaces;
    handlers_ = std::move(handlers);
    // Several paths can find the portal missing, such as a silent bus followed by a failed read;
    // the flag lets the first reason through and drops later ones.
    auto unavailable = [this](const QString& reason) {
        if (reportedUnavailable_ || !handlers_.unavailable)
            return;
        reportedUnavailable_ = true;
        handlers_.unavailable(reason);
    };
    if (!bus_) {
        unavailable(QStringLiteral("no session bus"));
        return;
    }
    // Without a bus that answers, nothing will come: say so now, and read if it ever does.
    auto judge = [this, unavailable](BoundedSessionBus::State state) {
        if (state == BoundedSessionBus::State::absent)
            unavailable(QStringLiteral("no session bus"));
        else if (state == BoundedSessionBus::State::silent)
            unavailable(QStringLiteral("the session bus does not answer"));
    };
    // The present state is judged directly because the signal connected next tells of later
    // changes only.
    judge(bus_->state());
    connect(bus_.get(), &BoundedSessionBus::stateChanged, this, judge);
    bus_->whenConnected(this, [this, unavailable](const QDBusConnection& connection) {
        // QDBusConnection::connect is not const, hence the copy, which refers to the same
        // underlying connection. A failed subscription is logged and the read still goes ahead, so
        // the starting values can arrive without later changes.
        QDBusConnection bus = connection;
        // Changes first, so none falls between the read and the subscription.
        if (!bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                         SLOT(settingChanged(QDBusMessage))))
            Log::app().error(
                QStringLiteral("settings portal: cannot follow its changes (%1)").arg(bus.lastError().message()));
        QStringList names;
        for (const QString& n : namespaces_)
            names << n;
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("ReadAll"));
        call << names;
        // The call returns at once, and a missed deadline arrives here as an error reply. Being a
        // child of this object, the watcher goes with it, so the callback cannot run on a
        // destroyed portal.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, unavailable](QDBusPendingCallWatcher* w) {
            // Deletion is deferred because the watcher is still emitting the signal that runs this
            // code.
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                unavailable(reply.errorMessage().isEmpty() ? QStringLiteral("no portal answered")
                                                           : reply.errorMessage());
                return;
            }
            // a{sa{sv}}: namespace → key → value. Whoever owns the portal's name
            // answers; reading another shape as this one would end the program.
            if (reply.signature() != QLatin1String("a{sa{sv}}")) {
                unavailable(QStringLiteral("the portal's answer is of the wrong shape (%1)")
                                .arg(reply.signature().isEmpty() ? QStringLiteral("empty") : reply.signature()));
                return;
            }
            const auto all = qdbus_cast<QMap<QString, QVariantMap>>(reply.arguments().constFirst());
            for (auto ns = all.cbegin(); ns != all.cend(); ++ns) {
                for (auto kv = ns.value().cbegin(); kv != ns.value().cend(); ++kv) {
                    // Values are handed over one by one, so a single answer that alters both
                    // scheme and contrast makes PortalAppearance refresh, and possibly notify,
                    // twice.
                    if (handlers_.value)
                        handlers_.value(ns.key(), kv.key(), unwrap(kv.value()));
                }
            }
        });
    });
}

void DBusSettingsPortal::settingChanged(const QDBusMessage& message)
{
    // (s namespace, s key, v value)
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3)
        return;
    const QString settingsNamespace = arguments[0].toString();
    const QString key = arguments[1].toString();
    const QVariant value = arguments[2];
    // The subscription names no namespace, so changes of other namespaces arrive as well and are
    // dropped here.
    if (std::find(namespaces_.begin(), namespaces_.end(), settingsNamespace) == namespaces_.end())
        return;
    if (handlers_.value)
        handlers_.value(settingsNamespace, key, unwrap(value));
}

PortalAppearance::PortalAppearance(std::shared_ptr<SettingsPortal> portal, std::function<bool()> paletteIsDark)
    : portal_(std::move(portal)), paletteIsDark_(paletteIsDark ? std::move(paletteIsDark) : applicationPaletteIsDark),
      alive_(std::make_shared<bool>(true))
{
    // Set before start(), because the unavailable handler may run inside it and logs this value.
    // It is also the baseline that the first refresh() compares with.
    dark_ = paletteIsDark_();
    paletteWatch_ = std::make_unique<PaletteWatch>([this] { refresh(); });
    if (!portal_)
        return;
    // The portal is shared and may outlive this object along with the handlers it holds. They keep
    // a weak reference to the token, so once the destructor drops it they return without touching
    // this.
    std::weak_ptr<bool> alive = alive_;
    SettingsPortal::Handlers handlers;
    handlers.value = [this, alive](const QString& ns, const QString& key, const QVariant& value) {
        if (alive.lock())
            received(ns, key, value);
    };
    handlers.unavailable = [this, alive](const QString& reason) {
        if (!alive.lock() || reportedMissing_)
            return;
        reportedMissing_ = true;
        Log::app().info(QStringLiteral("no desktop settings portal (%1); appearance follows the palette (%2)")
                            .arg(reason, dark_ ? QStringLiteral("dark") : QStringLiteral("light")));
    };
    portal_->start({appearance, gnomeInterface}, std::move(handlers));
}

PortalAppearance::~PortalAppearance() { alive_.reset(); }

bool PortalAppearance::applicationPaletteIsDark() { return QtWidgetPalette::desktopPaletteIsDark(); }

// Other keys of the two namespaces arrive here too and are dropped without a log line, since
// ReadAll returns whole namespaces.
void PortalAppearance::received(const QString& ns, const QString& key, const QVariant& value)
{
    const SettingsPortal::Key k{ns, key};
    const bool isBool = k == animationsKey;
    if (!isBool && k != colorSchemeKey && k != contrastKey && k != reducedMotionKey)
        return;
    // Checked once, as it arrives: a value of another type leaves the last good one.
    const int type = value.typeId();
    bool fits = false;
    if (isBool) {
        fits = type == QMetaType::Bool;
    } else if (type == QMetaType::UInt || type == QMetaType::Int || type == QMetaType::UChar
               || type == QMetaType::UShort) {
        // An Int of -1 is refused here; readUInt() would otherwise turn it into 4294967295.
        bool ok = false;
        fits = value.toLongLong(&ok) >= 0 && ok;
    }
    if (!fits) {
        Log::app().error(
            QStringLiteral("settings portal: %1 %2 has an unexpected value (%3); ignored").arg(ns, key, typeName(value)));
        return;
    }
    values_[k] = value;
    refresh();
}

// An empty result means no usable value has arrived, which differs from a stored 0. received()
// admits integers of at most 32 bits that are not negative, so the narrowing loses nothing.
std::optional<quint32> PortalAppearance::readUInt(const SettingsPortal::Key& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return quint32(it->second.toLongLong());
}

std::optional<bool> PortalAppearance::readBool(const SettingsPortal::Key& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second.toBool();
}

// Starts from the defaults and the palette so that nothing lingers from the previous answer, then
// lays the stored values over them. A scheme of 0 leaves the palette's choice standing. A stored
// reduced-motion of 0 still hides the animation switch, because the presence of the key decides,
// not its value.
void PortalAppearance::refresh()
{
    const bool wasDark = dark_;
    const AccessibilityDisplayOptions was = options_;
    options_ = {};
    dark_ = paletteIsDark_();
    // 1 prefers dark, 2 prefers light, anything else states no preference.
    if (const std::optional<quint32> scheme = readUInt(colorSchemeKey)) {
        if (*scheme == 1)
            dark_ = true;
        else if (*scheme == 2)
            dark_ = false;
    }
    if (const std::optional<quint32> contrast = readUInt(contrastKey))
        options_.increaseContrast = *contrast == 1;
    // The standard key wins over the desktop's own animation switch.
    if (const std::optional<quint32> reduced = readUInt(reducedMotionKey))
        options_.reduceMotion = *reduced == 1;
    else if (const std::optional<bool> animations = readBool(animationsKey))
        options_.reduceMotion = !*animations;
    // A repeated or irrelevant value changes nothing and stays quiet: scheme 2 arriving over an
    // already light palette notifies nobody. Both members are already updated when observers run,
    // so they can read the new answers.
    if (dark_ != wasDark || !(options_ == was)) {
        Log::app().info(QStringLiteral("desktop appearance: %1%2%3")
                            .arg(dark_ ? QStringLiteral("dark") : QStringLiteral("light"),
                                 options_.increaseContrast ? QStringLiteral(", increased contrast") : QString(),
                                 options_.reduceMotion ? QStringLiteral(", reduced motion") : QString()));
        observers_.notify();
    }
}

} // namespace ambrellis
