#pragma once

#include "common/MultiScaleImage.h"
#include "windows/OverlayLayoutStyle.h"
#include "platform/StatusItem.h"
#include "windows/PermissionsManager.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace ambrellis {

class SettingsStore;

// The application's status item and its menu: the permission state, a summary of
// the trigger settings, the view and layout choices, and the entries to the settings
// and setup windows, the update check and Quit. It reports choices through the
// callbacks and writes no setting itself. Main thread only.
class MenuBarController final : public QObject {
    Q_OBJECT

public:
    // Where the button's and the version row's images come from (tests replace them).
    struct Images {
        std::function<std::optional<MultiScaleImage>()> menuBarMark;
        std::function<std::optional<MultiScaleImage>(bool hasWarning)> symbolFallback;
        std::function<std::optional<MultiScaleImage>()> brandMark;
        static Images standard();
    };

    MenuBarController(StatusItem& statusItem, PermissionsManager& permissions, SettingsStore& settings,
                      Images images = Images::standard(), QObject* parent = nullptr);

    StatusItem& statusItem() const { return statusItem_; }

    StatusMenu buildMenu() const;
    StatusMenu buildViewModeMenu() const;
    StatusMenu buildLayoutMenu() const;
    // Installs a fresh menu: not while the menu is open (it follows when it closes),
    // and not when it equals the one shown. True when it was installed now.
    bool rebuildMenu();

    void updateButton(const PermissionsManager::Warnings& warnings);
    // Tells the user, once, that the settings file could not be read at start and
    // where it was moved: a desktop notification where the tray offers them, and the
    // warning state with a row saying it until the menu has been opened and closed.
    void noteSettingsSetAside(const QString& movedTo);
    static QString settingsSetAsideText(const QString& movedTo);
    // The same for a file that could not be opened and was left in place (`why`).
    void noteSettingsLeftUnread(const QString& why);
    static QString settingsLeftUnreadText(const QString& why);
    // A line the tooltip adds in the normal state (how to open the switcher, on the
    // first start); empty for none.
    void setHint(const QString& hint);
    void applyAppearance(bool hasWarning, const QString& tooltip);
    void logVisibility(const QString& context);

    void openSettings();
    void openOnboarding();
    void checkForUpdates();
    void quit();
    void selectViewMode(long long tag);
    void selectLayoutStyle(long long tag);

    static QString versionString();
    // "Strip", "Grid", "List", "Circular" or "Spiral".
    static QString layoutStyleName(OverlayLayoutStyle style);
    static QString warningSummary(const PermissionsManager::Warnings& warnings);

    std::function<void()> onOpenSettings;
    std::function<void()> onOpenOnboarding;
    // The "Check for Updates…" row exists only in menus built while this is set.
    std::function<void()> onCheckForUpdates;
    std::function<void()> onQuit;
    std::function<void(OverlayLayoutStyle)> onLayoutStyleChanged;
    std::function<void(OverlayViewMode)> onViewModeChanged;

    // Menu actions, as the rows name them.
    struct Actions {
        static inline const QString openSettings = QStringLiteral("openSettings");
        static inline const QString openOnboarding = QStringLiteral("openOnboarding");
        static inline const QString checkForUpdates = QStringLiteral("checkForUpdates");
        static inline const QString quit = QStringLiteral("quit");
        static inline const QString selectViewMode = QStringLiteral("selectViewMode");
        static inline const QString selectLayoutStyle = QStringLiteral("selectLayoutStyle");
    };

private:
    void perform(const QString& action, int tag);
    bool install(StatusMenu menu);

    StatusItem& statusItem_;
    PermissionsManager& permissions_;
    SettingsStore& settings_;
    Images images_;
    // The marks are decoded once: they are resources that do not change while the
    // program runs, and a rebuild follows every permissions publication. The version
    // row's mark is decoded only when the menu first opens (menus before carry none).
    mutable std::optional<std::optional<MultiScaleImage>> menuBarMark_;
    mutable std::optional<std::optional<MultiScaleImage>> versionRowImage_;
    bool menuHasOpened_ = false;
    void noteSettings(const QString& title, const QString& text, const QString& toolTipLine, const QString& what);
    std::optional<QString> settingsNotice_; // the row about unread settings, until the menu closes
    QString settingsNoticeToolTip_;
    std::optional<StatusMenu> shownMenu_;
    std::optional<StatusMenu> pendingMenu_;
    // The zero-width error is said once for each stretch without a visible item.
    bool reportedInvisible_ = false;
    QString hint_;
};

} // namespace ambrellis
