/*
 * Keeps a status item's button and menu in step with the permission state, the stored settings and
 * a passing notice about an unreadable settings file. A permission signal, a notice or a hint
 * leads to updateButton, which sets tooltip and image and then builds a complete new menu from the
 * current values. install compares that menu with the one shown and swaps it, or holds it back
 * while the menu is open. A user's choice returns as an action name and a tag through perform,
 * which passes it to the owner's callbacks; the callback must store the choice before the menu is
 * rebuilt from the settings.
 */
#include "app/MenuBarController.h"

#include "app/BrandImage.h"
#include "common/AppIdentity.h"
#include "common/Log.h"
#include "windows/SettingsStore.h"

#include <QPointer>
#include <QStringList>

namespace ambrellis {

namespace {

const QString kSeparator = QStringLiteral("  \u00B7  ");
const QString kProductName = QStringLiteral("Ambrellis");

QString activationModeName(ActivationMode m)
{
    switch (m) {
    case ActivationMode::automatic: return QStringLiteral("Automatic");
    case ActivationMode::hold: return QStringLiteral("Hold");
    case ActivationMode::toggle: return QStringLiteral("Toggle");
    }
    // Reached only by a value outside the cases above; the summary row would then read
    // "Activation: " followed directly by the separator.
    return {};
}

// Anything but icon reads as Window. The summary row passes in the resolved mode, so it names what
// the current layout uses, which can differ from the stored choice.
QString viewModeName(OverlayViewMode m)
{
    return m == OverlayViewMode::icon ? QStringLiteral("Icon") : QStringLiteral("Window");
}

// Disabled rows are plain information. An enabled row either carries an action, which perform
// later compares with Actions, or is given a submenu by the caller.
StatusMenuItem row(const QString& title, bool enabled, const QString& action = {}, const QString& key = {})
{
    StatusMenuItem item;
    item.title = title;
    item.enabled = enabled;
    item.action = action;
    item.keyEquivalent = key;
    return item;
}

} // namespace

// The loaders are stored as functions, so nothing is decoded here; applyAppearance and buildMenu
// call them when they need a picture.
MenuBarController::Images MenuBarController::Images::standard()
{
    Images images;
    images.menuBarMark = [] {
        return BrandImage::load(BrandImage::menuBarMark, BrandImage::kMenuBarMarkPointSize, false);
    };
    images.symbolFallback = [](bool hasWarning) { return BrandImage::symbolFallback(hasWarning); };
    images.brandMark = [] { return BrandImage::load(BrandImage::brandMark, BrandImage::kBrandMarkPointSize, false); };
    return images;
}

MenuBarController::MenuBarController(StatusItem& statusItem, PermissionsManager& permissions, SettingsStore& settings,
                                     Images images, QObject* parent)
    : QObject(parent), statusItem_(statusItem), permissions_(permissions), settings_(settings),
      images_(std::move(images))
{
    // A neutral look comes first, so the button has an image or a title before the first
    // visibility check; present warnings are added by the updateButton call at the end.
    applyAppearance(false, kProductName);
    install(buildMenu());
    logVisibility(QStringLiteral("initial"));

    // The handlers stay with the status item, which this object only refers to. The QPointer turns
    // null when the controller is destroyed, so a late click or menu event does nothing.
    QPointer<MenuBarController> self(this);
    statusItem_.setActionHandler([self](const QString& action, int tag) {
        if (self)
            self->perform(action, tag);
    });
    // A settings change made elsewhere shows the next time the menu opens.
    statusItem_.setMenuObserver(
        [self] {
            if (!self)
                return;
            // Must be set before the rebuild: buildMenu loads the version row's mark only once
            // this flag is true.
            self->menuHasOpened_ = true;
            self->rebuildMenu();
        },
        [self] {
            if (self && self->settingsNotice_) {
                // Seen: the next menu and the button no longer carry it.
                self->settingsNotice_.reset();
                // Both notice fields are cleared before updateButton runs, because it derives the
                // tooltip, the warning state and the menu rows from them.
                self->settingsMovedTo_.reset();
                self->updateButton(self->permissions_.warnings());
            }
            if (self && self->pendingMenu_) {
                StatusMenu pending = std::move(*self->pendingMenu_);
                self->pendingMenu_.reset();
                self->install(std::move(pending));
            }
        });

    // The permission statuses alone change the first rows, so they rebuild too.
    auto republish = [this] { updateButton(permissions_.warnings()); };
    // Passing this as the context object ends both connections when the controller is destroyed,
    // so the lambda's raw pointer is not used afterwards.
    connect(&permissions_, &PermissionsManager::warningsChanged, this, republish);
    connect(&permissions_, &PermissionsManager::statusesChanged, this, republish);
    // The connections hear only later changes; this call brings in warnings that already existed
    // at construction.
    updateButton(permissions_.warnings());
}

QString MenuBarController::layoutStyleName(OverlayLayoutStyle s)
{
    switch (s) {
    case OverlayLayoutStyle::strip: return QStringLiteral("Strip");
    case OverlayLayoutStyle::grid: return QStringLiteral("Grid");
    case OverlayLayoutStyle::list: return QStringLiteral("List");
    case OverlayLayoutStyle::circular: return QStringLiteral("Circular");
    case OverlayLayoutStyle::spiral: return QStringLiteral("Spiral");
    }
    return {};
}

QString MenuBarController::versionString() { return AppIdentity::version(); }

// The order of the lines is that of the tests below. For example, missingAuthorization together
// with hotkeyUnavailable gives two lines, the permissions first; an empty set gives an empty
// string.
QString MenuBarController::warningSummary(const PermissionsManager::Warnings& warnings)
{
    using W = PermissionsManager::Warning;
    QStringList lines;
    if (warnings.count(W::missingAuthorization))
        lines << QStringLiteral("Some permissions are missing");
    if (warnings.count(W::eventTapUnstable))
        lines << QStringLiteral("The mouse trigger keeps getting interrupted by X11");
    if (warnings.count(W::hotkeyUnavailable))
        lines << QStringLiteral("The keyboard shortcut could not be registered");
    return lines.join(QLatin1Char('\n'));
}

QString MenuBarController::settingsSetAsideText(const QString& movedTo)
{
    return QStringLiteral("The settings file could not be read, so Ambrellis started with the default settings. "
                          "The old file was moved to %1")
        .arg(movedTo);
}

QString MenuBarController::settingsLeftUnreadText(const QString& why)
{
    return QStringLiteral("The settings file could not be opened (%1), so Ambrellis started with the default "
                          "settings. The file was left as it is; changes are not saved until it can be read")
        .arg(why);
}

// Gives two disabled rows that share the full path as hover text. A name of up to 44 characters is
// shown whole; one of 60 becomes its first 10 characters (44 - 33 - 1), an ellipsis and its last
// 33, which is 44 again.
std::vector<StatusMenuItem> MenuBarController::settingsSetAsideRows(const QString& movedTo)
{
    // About the width of the menu's other rows.
    constexpr qsizetype kLongestName = 44, kKeptEnd = 33;
    // Without a slash lastIndexOf returns -1, so mid starts at 0 and keeps the whole text.
    QString name = movedTo.mid(movedTo.lastIndexOf(QLatin1Char('/')) + 1);
    // A path that ends in a slash leaves no name, so the full path stands in for it.
    if (name.isEmpty())
        name = movedTo;
    // The end tells one set-aside file from another (the time it was moved): keep it
    // whole and shorten the start, which is the settings file's own name.
    if (name.size() > kLongestName)
        name = name.left(kLongestName - kKeptEnd - 1) + QStringLiteral("\u2026") + name.right(kKeptEnd);
    std::vector<StatusMenuItem> rows = {row(QStringLiteral("Settings were reset: the file could not be read"), false),
                                        row(QStringLiteral("Old file: ") + name, false)};
    for (StatusMenuItem& r : rows)
        r.toolTip = movedTo;
    return rows;
}

void MenuBarController::noteSettingsSetAside(const QString& movedTo)
{
    // Set before noteSettings, whose updateButton call builds the menu: buildMenu uses this path
    // to choose the two "Old file" rows over the single general row.
    settingsMovedTo_ = movedTo;
    noteSettings(QStringLiteral("Ambrellis settings were reset"), settingsSetAsideText(movedTo),
                 QStringLiteral("Settings could not be read; the old file was moved to %1").arg(movedTo),
                 QStringLiteral("the settings file was moved to %1").arg(movedTo));
}

void MenuBarController::noteSettingsLeftUnread(const QString& why)
{
    noteSettings(QStringLiteral("Ambrellis settings could not be read"), settingsLeftUnreadText(why),
                 QStringLiteral("Settings could not be read (%1); the file was left as it is").arg(why),
                 QStringLiteral("the settings file could not be opened (%1)").arg(why));
}

// Common end of both notices. The full text goes to the notification and the stored notice, the
// shorter line to the tooltip, and the last argument only to the log.
void MenuBarController::noteSettings(const QString& title, const QString& text, const QString& toolTipLine,
                                     const QString& what)
{
    // A second notice replaces the first; the two texts are not collected.
    settingsNotice_ = text;
    settingsNoticeToolTip_ = toolTipLine;
    const bool notified = statusItem_.showNotification(title, text, StatusItem::NotificationKind::warning);
    // Both values go in through one arg call, which replaces them in a single pass, so a percent
    // sign and digit inside a path is not mistaken for a place marker.
    Log::app().info(QStringLiteral("told the user that %1 (%2)")
                        .arg(what, notified ? QStringLiteral("notification and menu") : QStringLiteral("menu only")));
    // Raises the warning state at once, whether or not a notification could be shown.
    updateButton(permissions_.warnings());
}

void MenuBarController::updateButton(const PermissionsManager::Warnings& warnings)
{
    // A pending settings notice counts as a warning even when the permissions manager reports
    // none.
    const bool hasWarning = !warnings.empty() || settingsNotice_;
    QStringList lines;
    if (!warnings.empty())
        lines << warningSummary(warnings);
    if (settingsNotice_)
        lines << settingsNoticeToolTip_;
    // Warnings and the notice push the hint out of the tooltip; it returns once both are gone.
    // With a missing permission and a pending notice the tooltip has two lines, the permission
    // first.
    const QString tooltip = hasWarning        ? lines.join(QLatin1Char('\n'))
                            : hint_.isEmpty() ? kProductName
                                              : kProductName + QLatin1Char('\n') + hint_;
    applyAppearance(hasWarning, tooltip);
    // Logged only when a different menu was really installed, so repeated permission signals that
    // change nothing add no log lines.
    if (rebuildMenu())
        logVisibility(hasWarning ? QStringLiteral("warning state") : QStringLiteral("normal state"));
}

void MenuBarController::setHint(const QString& hint)
{
    // Stored, not just shown, because each later updateButton call composes the tooltip anew.
    hint_ = hint;
    updateButton(permissions_.warnings());
}

void MenuBarController::applyAppearance(bool hasWarning, const QString& tooltip)
{
    // Without a button there is nothing to dress; the menu is installed separately and does not
    // depend on this.
    if (!statusItem_.hasButton())
        return;
    statusItem_.setImagePosition(StatusImagePosition::imageOnly);
    statusItem_.setToolTip(tooltip);
    statusItem_.setAccessibilityLabel(hasWarning ? QStringLiteral("Ambrellis, needs attention") : kProductName);

    // The outer optional records that loading was tried, the inner one whether it gave an image,
    // so a failed load is not repeated on later calls.
    if (!menuBarMark_)
        menuBarMark_ = images_.menuBarMark ? images_.menuBarMark() : std::nullopt;
    std::optional<MultiScaleImage> image = *menuBarMark_;
    // The fallback depends on the warning state and is therefore fetched each time. The brand mark
    // looks the same in both states; there the tooltip and the accessibility label carry the
    // warning.
    if (!image && images_.symbolFallback)
        image = images_.symbolFallback(hasWarning);
    if (image) {
        statusItem_.setImage(image);
        statusItem_.setTitle({});
    } else {
        // With no picture at all, the image position set above is overridden so that the title
        // shows, and an exclamation mark in it stands for the warning.
        statusItem_.setImage(std::nullopt);
        statusItem_.setImagePosition(StatusImagePosition::noImage);
        statusItem_.setTitle(hasWarning ? QStringLiteral("Ambrellis !") : kProductName);
    }
}

// A missing button counts as invisible too. For the sequence invisible, invisible, visible,
// invisible the log gets an error, nothing, an information line and an error.
void MenuBarController::logVisibility(const QString& context)
{
    const bool button = statusItem_.hasButton();
    const QString image = button && statusItem_.image() ? QStringLiteral("yes") : QStringLiteral("no");
    const QString title = button ? statusItem_.title() : QString();
    if (button && statusItem_.isVisible()) {
        // Seeing the item again arms the error for the next stretch without it.
        reportedInvisible_ = false;
        Log::app().info(QStringLiteral("status item visible (%1): width %2, image: %3, title: \"%4\"")
                            .arg(context, QString::number(statusItem_.width(), 'f', 1), image, title));
        return;
    }
    if (reportedInvisible_)
        return;
    reportedInvisible_ = true;
    Log::app().error(
        QStringLiteral(
            "status item has zero width (%1) and will be invisible in the menu bar \u2014 image: %2, title: \"%3\"")
            .arg(context, image, title));
}

// Reads the settings afresh on each call, so two calls with unchanged state give equal menus,
// which install relies on to skip needless swaps. Although const, it may fill the cached version
// row image.
StatusMenu MenuBarController::buildMenu() const
{
    StatusMenu menu;
    auto& items = menu.items;
    if (settingsNotice_) {
        if (settingsMovedTo_) {
            for (StatusMenuItem& r : settingsSetAsideRows(*settingsMovedTo_))
                items.push_back(std::move(r));
        } else {
            // Narrow as the menu's other rows; the whole notice is its hover text.
            StatusMenuItem r = row(QStringLiteral("Settings could not be opened: defaults in use"), false);
            r.toolTip = *settingsNotice_;
            items.push_back(std::move(r));
        }
        items.push_back(StatusMenuItem::separator());
    }
    items.push_back(row(permissions_.summary(), false));
    if (!permissions_.allGranted())
        items.push_back(row(QStringLiteral("Finish Setup\u2026"), true, Actions::openOnboarding));
    items.push_back(StatusMenuItem::separator());

    const OverlayLayoutStyle style = settings_.overlayLayoutStyle();
    items.push_back(row(QStringLiteral("Trigger: ") + settings_.triggerButton().shortName() + kSeparator
                            + settings_.hotKeyShortcut().desktopName(),
                        false));
    items.push_back(row(QStringLiteral("Activation: ") + activationModeName(settings_.activationMode()) + kSeparator
                            + viewModeName(resolvedViewMode(style, settings_.overlayViewMode())) + kSeparator
                            + layoutStyleName(style),
                        false));
    // A radial layout leaves the View submenu out; the Activation row above still names the mode
    // that layout resolves to.
    if (!isRadial(style)) {
        StatusMenuItem view = row(QStringLiteral("View"), true);
        view.submenu = buildViewModeMenu().items;
        items.push_back(std::move(view));
    }
    StatusMenuItem layout = row(QStringLiteral("Layout"), true);
    layout.submenu = buildLayoutMenu().items;
    items.push_back(std::move(layout));
    items.push_back(row(QStringLiteral("Settings\u2026"), true, Actions::openSettings, QStringLiteral(",")));
    // The callback is assigned after construction, so the menu built in the constructor lacks this
    // row and it appears with the next rebuild.
    if (onCheckForUpdates)
        items.push_back(row(QStringLiteral("Check for Updates\u2026"), true, Actions::checkForUpdates));
    items.push_back(StatusMenuItem::separator());

    StatusMenuItem version = row(QStringLiteral("Ambrellis ") + versionString(), false);
    if (menuHasOpened_ && !versionRowImage_) {
        const auto mark = images_.brandMark ? images_.brandMark() : std::nullopt;
        // A mark that fails to load is remembered as an empty inner value, so later menus do not
        // try again and the row stays without a picture.
        versionRowImage_ = mark ? std::optional(mark->resized({16, 16})) : std::nullopt;
    }
    if (versionRowImage_)
        version.image = *versionRowImage_;
    items.push_back(std::move(version));
    items.push_back(row(QStringLiteral("Quit Ambrellis"), true, Actions::quit, QStringLiteral("q")));
    return menu;
}

StatusMenu MenuBarController::buildViewModeMenu() const
{
    const OverlayViewMode stored = settings_.overlayViewMode();
    StatusMenu menu;
    const std::pair<OverlayViewMode, QString> modes[] = {
        {OverlayViewMode::window, QStringLiteral("Window View (live previews)")},
        {OverlayViewMode::icon, QStringLiteral("Icon View (large app icons)")},
    };
    for (const auto& [mode, title] : modes) {
        StatusMenuItem item = row(title, true, Actions::selectViewMode);
        // The raw value travels to the status item and back through perform to selectViewMode,
        // which turns it into the mode again.
        item.tag = rawValue(mode);
        item.checkable = true;
        // The check mark follows the stored setting, not the last click, so a choice that was not
        // saved does not appear selected.
        item.checked = mode == stored;
        menu.items.push_back(std::move(item));
    }
    return menu;
}

StatusMenu MenuBarController::buildLayoutMenu() const
{
    const OverlayLayoutStyle stored = settings_.overlayLayoutStyle();
    StatusMenu menu;
    for (OverlayLayoutStyle style : allOverlayLayoutStyles()) {
        QString title;
        switch (style) {
        case OverlayLayoutStyle::strip: title = QStringLiteral("Strip (horizontal row)"); break;
        case OverlayLayoutStyle::grid: title = QStringLiteral("Grid (all windows)"); break;
        case OverlayLayoutStyle::list: title = QStringLiteral("List with preview"); break;
        case OverlayLayoutStyle::circular: title = QStringLiteral("Circular (rings around the pointer)"); break;
        case OverlayLayoutStyle::spiral: title = QStringLiteral("Spiral (one winding curve)"); break;
        }
        StatusMenuItem item = row(title, true, Actions::selectLayoutStyle);
        item.tag = rawValue(style);
        item.checkable = true;
        item.checked = style == stored;
        menu.items.push_back(std::move(item));
    }
    return menu;
}

bool MenuBarController::rebuildMenu() { return install(buildMenu()); }

// Returns true only when the status item received a new menu; both a held-back menu and an
// unchanged one give false.
bool MenuBarController::install(StatusMenu menu)
{
    // Rebuilding under the pointer would close or jumble an open menu.
    if (statusItem_.isMenuOpen()) {
        // A newer menu overwrites one already waiting, so at most one is held.
        pendingMenu_ = std::move(menu);
        return false;
    }
    if (shownMenu_ && *shownMenu_ == menu)
        return false;
    // The status item is given the menu before it is moved into shownMenu_, which the next call
    // compares against.
    statusItem_.setMenu(menu);
    shownMenu_ = std::move(menu);
    return true;
}

void MenuBarController::openSettings()
{
    // Calling an empty std::function would throw, so here, as in the other forwarding methods, an
    // unset callback makes the action do nothing.
    if (onOpenSettings)
        onOpenSettings();
}

void MenuBarController::openOnboarding()
{
    if (onOpenOnboarding)
        onOpenOnboarding();
}

void MenuBarController::checkForUpdates()
{
    if (onCheckForUpdates)
        onCheckForUpdates();
}

void MenuBarController::quit()
{
    if (onQuit)
        onQuit();
}

void MenuBarController::selectViewMode(long long tag)
{
    const auto mode = overlayViewModeFromRawValue(tag);
    if (!mode)
        return;
    // Refuses a mode the current layout would override. The View submenu is not built for radial
    // layouts, but a click can still arrive from a menu built before the layout changed.
    if (resolvedViewMode(settings_.overlayLayoutStyle(), *mode) != *mode)
        return;
    if (onViewModeChanged)
        onViewModeChanged(*mode);
    // Runs after the callback because buildMenu reads the stored mode: the check mark moves only
    // if the callback has saved the choice.
    rebuildMenu();
}

void MenuBarController::selectLayoutStyle(long long tag)
{
    // Read as unsigned: a negative tag is as far out of range as one above 4.
    const auto style = overlayLayoutStyleFromRawValue(tag);
    if (!style)
        return;
    if (onLayoutStyleChanged)
        onLayoutStyleChanged(*style);
    // Beyond the check mark, a new layout can add or remove the View submenu, so the whole menu is
    // rebuilt.
    rebuildMenu();
}

// Only the two select actions use the tag, and an action name that matches none of these is
// ignored.
void MenuBarController::perform(const QString& action, int tag)
{
    if (action == Actions::openSettings)
        openSettings();
    else if (action == Actions::openOnboarding)
        openOnboarding();
    else if (action == Actions::checkForUpdates)
        checkForUpdates();
    else if (action == Actions::quit)
        quit();
    else if (action == Actions::selectViewMode)
        selectViewMode(tag);
    else if (action == Actions::selectLayoutStyle)
        selectLayoutStyle(tag);
}

} // namespace ambrellis
