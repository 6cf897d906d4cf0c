#pragma once

#include "platform/AccessibilityDisplay.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ambrellis {

class BoundedSessionBus;

// The desktop's settings portal (org.freedesktop.portal.Settings), read without
// waiting: values arrive when the portal answers and again whenever they change.
// Main thread only.
class SettingsPortal {
public:
    using Key = std::pair<QString, QString>; // namespace, key
    struct Handlers {
        // A value the portal holds, or one that just changed.
        std::function<void(const QString& settingsNamespace, const QString& key, const QVariant& value)> value;
        // It is known that no portal answers (no bus, or no portal on it).
        std::function<void(const QString& reason)> unavailable;
    };

    virtual ~SettingsPortal() = default;
    // Begins reading the namespaces and following their changes.
    virtual void start(const std::vector<QString>& namespaces, Handlers handlers) = 0;
};

// The portal on the session bus: ReadAll once the bus is connected (off the main
// thread, with a deadline: BoundedSessionBus), then its SettingChanged signal.
class DBusSettingsPortal final : public QObject, public SettingsPortal {
    Q_OBJECT

public:
    // Reply deadline of the portal's read.
    static constexpr int replyTimeoutMs = 2000;

    explicit DBusSettingsPortal(std::shared_ptr<BoundedSessionBus> bus);
    ~DBusSettingsPortal() override;
    void start(const std::vector<QString>& namespaces, Handlers handlers) override;

    // A portal value as it travels (a variant, twice on older portals), unwrapped.
    static QVariant unwrap(QVariant v);

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    std::shared_ptr<BoundedSessionBus> bus_;
    std::vector<QString> namespaces_;
    Handlers handlers_;
    bool reportedUnavailable_ = false;
};

// The appearance and the accessibility display options from the settings portal:
// its colour scheme, contrast and reduced-motion preference (else the desktop's
// animation switch, org.gnome.desktop.interface enable-animations). Until the portal
// answers, and without one (logged once), the toolkit palette's lightness gives the
// scheme and the options keep their defaults; a value of an unexpected type is
// ignored with a log line. Every change the portal reports, and every change of the
// toolkit palette while it decides, tells the observers. No portal offers a
// reduce-transparency preference, so that option stays off.
class PortalAppearance final : public AccessibilityDisplay, public DesktopAppearance {
public:
    // `paletteIsDark` answers for a desktop without a portal or a preference.
    explicit PortalAppearance(std::shared_ptr<SettingsPortal> portal, std::function<bool()> paletteIsDark = {});
    ~PortalAppearance() override;

    AccessibilityDisplayOptions options() const override { return options_; }
    bool prefersDark() const override { return dark_; }

    AppearanceObservers::Token observeChanges(std::function<void()> callback) const override
    {
        return observers_.add(std::move(callback));
    }
    void removeChangeObserver(AppearanceObservers::Token token) const override { observers_.remove(token); }

    // Works the answers out again (the palette may have changed) and tells the
    // observers when they differ.
    void refresh();

    // The toolkit palette's window colour is darker than mid grey.
    static bool applicationPaletteIsDark();

private:
    void received(const QString& ns, const QString& key, const QVariant& value);
    std::optional<quint32> readUInt(const SettingsPortal::Key& key) const;
    std::optional<bool> readBool(const SettingsPortal::Key& key) const;

    std::shared_ptr<SettingsPortal> portal_;
    std::function<bool()> paletteIsDark_;
    std::map<SettingsPortal::Key, QVariant> values_;
    AccessibilityDisplayOptions options_;
    bool dark_ = true;
    bool reportedMissing_ = false;
    mutable AppearanceObservers observers_;
    std::unique_ptr<QObject> paletteWatch_;
    std::shared_ptr<bool> alive_;
};

} // namespace ambrellis
