#pragma once

#include "platform/AccessibilityDisplay.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace ambrellis {

// Reads one value of the desktop's settings portal
// (org.freedesktop.portal.Settings). Main thread only.
class SettingsPortal {
public:
    virtual ~SettingsPortal() = default;
    // False when no portal answers on the session bus.
    virtual bool isAvailable() const = 0;
    // The value, none when the portal does not have it.
    virtual std::optional<QVariant> read(const QString& settingsNamespace, const QString& key) const = 0;
};

// The portal on the session bus, with a short reply deadline so a stuck portal
// cannot hold the main thread.
class DBusSettingsPortal final : public SettingsPortal {
public:
    bool isAvailable() const override;
    std::optional<QVariant> read(const QString& settingsNamespace, const QString& key) const override;
};

// The appearance and the accessibility display options from the settings portal:
// its colour scheme and contrast, and the desktop's animation switch for reduced
// motion. Without a portal (logged once) the toolkit palette's lightness gives the
// scheme and the options keep their defaults; a value of an unexpected type is
// ignored with a log line. Values are read once and again on refresh().
class PortalAppearance final : public AccessibilityDisplay, public DesktopAppearance {
public:
    // `paletteIsDark` answers for a desktop without a portal or a preference.
    explicit PortalAppearance(std::shared_ptr<SettingsPortal> portal, std::function<bool()> paletteIsDark = {});

    AccessibilityDisplayOptions options() const override { return options_; }
    bool prefersDark() const override { return dark_; }

    void refresh();

    // The toolkit palette's window colour is darker than mid grey.
    static bool applicationPaletteIsDark();

private:
    std::optional<quint32> readUInt(const QString& ns, const QString& key) const;
    std::optional<bool> readBool(const QString& ns, const QString& key) const;

    std::shared_ptr<SettingsPortal> portal_;
    std::function<bool()> paletteIsDark_;
    AccessibilityDisplayOptions options_;
    bool dark_ = true;
    bool reportedMissing_ = false;
};

} // namespace ambrellis
