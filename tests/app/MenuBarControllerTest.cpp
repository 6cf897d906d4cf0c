/*
 * Checks the tray menu from its model up to the real Qt menu. The fixture joins a controller to
 * in-memory settings, simulated permissions and a simulated status item; its tests change an
 * input, then read back the built menu, the installed one, the tooltip, the image or the log. A
 * built menu is computed from the current settings, while the installed one changes when the
 * controller puts it in the item, and several tests turn on that difference. The later tests use
 * the Qt tray item itself, where chosen rows arrive through the event loop.
 */
#include "app/MenuBarController.h"
#include "common/AppIdentity.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/Scheduler.h"
#include "platform/linux/qt/QtTrayStatusItem.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "platform/simulated/SimulatedStatusItem.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "windows/SettingsStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace ambrellis;
using Warning = PermissionsManager::Warning;

namespace {

// Draws at two pixels per point, so 18 points give a 36 by 36 image. The one flat colour lets a
// test tell from a single pixel which image was picked.
MultiScaleImage square(double points, QColor colour, bool isTemplate = false)
{
    QImage px(int(points * 2), int(points * 2), QImage::Format_ARGB32);
    px.fill(colour);
    MultiScaleImage image;
    image.size = {points, points};
    image.representations.push_back({px, {points, points}});
    image.isTemplate = isTemplate;
    return image;
}

// The mark flag switches the menu bar mark and the version row's brand mark together; the symbols
// flag switches the fallback. Turning both off leaves the controller with text alone.
struct ImageChoice {
    bool mark = true;
    bool symbols = true;
};

MenuBarController::Images testImages(ImageChoice choice)
{
    MenuBarController::Images images;
    images.menuBarMark = [choice]() -> std::optional<MultiScaleImage> {
        if (!choice.mark)
            return std::nullopt;
        return square(18, Qt::blue);
    };
    images.symbolFallback = [choice](bool warning) -> std::optional<MultiScaleImage> {
        if (!choice.symbols)
            return std::nullopt;
        MultiScaleImage s = square(18, warning ? Qt::red : Qt::black, true);
        s.accessibilityDescription = warning ? QStringLiteral("warning") : QStringLiteral("normal");
        return s;
    };
    images.brandMark = [choice]() -> std::optional<MultiScaleImage> {
        if (!choice.mark)
            return std::nullopt;
        return square(256, Qt::green);
    };
    return images;
}

class MenuBarTest : public ::testing::Test {
protected:
    // Declaration order matters: settings is built on defaults, and the controller is handed
    // members declared above it. Members are destroyed in reverse, so the controller goes first.
    InMemoryConfigStore defaults;
    SettingsStore settings{defaults};
    SimulatedPermissions probe;
    ManualScheduler scheduler;
    SimulatedStatusItem item;
    std::unique_ptr<PermissionsManager> permissions;
    std::unique_ptr<MenuBarController> menuBar;

    void make(bool granted = true, ImageChoice images = {})
    {
        // Granting is one-way here: make(false) leaves an already granted probe granted. A test
        // that needs missing permissions has to come to them before its first granted call.
        if (granted)
            probe.grantAll();
        // The old controller goes before the manager it was given, because the next assignment
        // destroys that manager. The item is kept, so its install count carries on across calls.
        menuBar.reset();
        permissions = std::make_unique<PermissionsManager>(probe, scheduler);
        menuBar = std::make_unique<MenuBarController>(item, *permissions, settings, testImages(images));
    }

    const StatusMenuItem& row(const QString& title)
    {
        const StatusMenuItem* r = item.menu().item(title);
        if (!r) {
            ADD_FAILURE() << "no row " << title.toStdString();
            // The function returns a reference, so a missing title needs an object that outlives
            // the call. The caller carries on with an empty row, and the test is already marked as
            // failed.
            static const StatusMenuItem none;
            return none;
        }
        return *r;
    }
};

// One line per row: title, then "on" when enabled, the key and the action.
QStringList describe(const std::vector<StatusMenuItem>& items)
{
    // Rows of a submenu are left out, so Layout reads as "Layout | on" whatever it holds; the
    // submenus are described through their own models. A longer row reads "Settings… | on | ⌘, |
    // openSettings", and a check mark would come last.
    QStringList out;
    for (const auto& i : items) {
        if (i.isSeparator()) {
            out << QStringLiteral("---");
            continue;
        }
        QString line = i.title;
        if (i.enabled)
            line += QStringLiteral(" | on");
        if (!i.keyEquivalent.isEmpty())
            line += QStringLiteral(" | ⌘") + i.keyEquivalent;
        if (!i.action.isEmpty())
            line += QStringLiteral(" | ") + i.action;
        if (i.checked)
            line += QStringLiteral(" | ✓");
        out << line;
    }
    return out;
}

QStringList lines(std::initializer_list<const char*> l)
{
    QStringList out;
    for (const char* s : l)
        out << QString::fromUtf8(s);
    return out;
}

} // namespace

TEST_F(MenuBarTest, RowsFollowPermissionsStyleAndTheUpdateCallback)
{
    const QString version = QStringLiteral("Ambrellis ") + AppIdentity::version();
    struct Case {
        bool granted;
        OverlayLayoutStyle style;
        bool updates;
        QStringList rows;
    };
    const Case cases[] = {
        {false, OverlayLayoutStyle::strip, true,
         lines({"Needs: Input Monitoring, Accessibility, Screen Recording", "Finish Setup… | on | openOnboarding",
                "---", "Trigger: Middle  ·  Ctrl+Alt+Space", "Activation: Automatic  ·  Window  ·  Strip", "View | on",
                "Layout | on", "Settings… | on | ⌘, | openSettings", "Check for Updates… | on | checkForUpdates", "---",
                "VERSION", "Quit Ambrellis | on | ⌘q | quit"})},
        // The radial styles have no View row; no callback, no update row.
        {true, OverlayLayoutStyle::spiral, false,
         lines({"All permissions granted", "---", "Trigger: Middle  ·  Ctrl+Alt+Space",
                "Activation: Automatic  ·  Icon  ·  Spiral", "Layout | on", "Settings… | on | ⌘, | openSettings", "---",
                "VERSION", "Quit Ambrellis | on | ⌘q | quit"})},
        {true, OverlayLayoutStyle::circular, true,
         lines({"All permissions granted", "---", "Trigger: Middle  ·  Ctrl+Alt+Space",
                "Activation: Automatic  ·  Icon  ·  Circular", "Layout | on", "Settings… | on | ⌘, | openSettings",
                "Check for Updates… | on | checkForUpdates", "---", "VERSION", "Quit Ambrellis | on | ⌘q | quit"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style));
        settings.setOverlayLayoutStyle(c.style);
        make(c.granted);
        // Set after make, which creates a new controller without this callback. The row still
        // appears, because buildMenu looks at the callback when it is called and not when the
        // controller is built.
        if (c.updates)
            menuBar->onCheckForUpdates = [] {};
        QStringList expected = c.rows;
        expected.replaceInStrings(QStringLiteral("VERSION"), version);
        EXPECT_EQ(describe(menuBar->buildMenu().items), expected);
        EXPECT_FALSE(menuBar->buildMenu().autoenablesItems);
    }
}

TEST_F(MenuBarTest, SummaryRowsResolveTheViewModeForTheStoredStyle)
{
    struct Case {
        OverlayLayoutStyle style;
        OverlayViewMode mode;
        ActivationMode activation;
        int button;
        const char* trigger;
        const char* activationRow;
    };
    // The buttons show that the row does not simply print the stored number: 3 and 4 have names,
    // and 9 reads as Button 14. The spiral case stores the window mode and still reads Icon,
    // because the row gives the mode that the style can show.
    const Case cases[] = {
        {OverlayLayoutStyle::list, OverlayViewMode::icon, ActivationMode::hold, 4,
         "Trigger: Thumb Forward  ·  Ctrl+Alt+Space", "Activation: Hold  ·  Icon  ·  List"},
        {OverlayLayoutStyle::spiral, OverlayViewMode::window, ActivationMode::toggle, 9,
         "Trigger: Button 14  ·  Ctrl+Alt+Space", "Activation: Toggle  ·  Icon  ·  Spiral"},
        {OverlayLayoutStyle::grid, OverlayViewMode::window, ActivationMode::automatic, 3,
         "Trigger: Thumb Back  ·  Ctrl+Alt+Space", "Activation: Automatic  ·  Window  ·  Grid"},
    };
    make();
    for (const Case& c : cases) {
        settings.setOverlayLayoutStyle(c.style);
        settings.setOverlayViewMode(c.mode);
        settings.setActivationMode(c.activation);
        settings.setTriggerButton(TriggerButton{c.button});
        const StatusMenu menu = menuBar->buildMenu();
        // With all permissions granted there is no setup row, so the order is state, separator,
        // trigger, activation, which puts the two summaries at 2 and 3. A missing permission would
        // move both down by one.
        EXPECT_EQ(menu.items[2].title, QString::fromUtf8(c.trigger));
        EXPECT_EQ(menu.items[3].title, QString::fromUtf8(c.activationRow));
    }
}

TEST_F(MenuBarTest, CheckMarksFollowTheStoredModeAndStyle)
{
    make();
    settings.setOverlayLayoutStyle(OverlayLayoutStyle::grid);
    settings.setOverlayViewMode(OverlayViewMode::icon);
    EXPECT_EQ(describe(menuBar->buildViewModeMenu().items),
              lines({"Window View (live previews) | on | selectViewMode",
                     "Icon View (large app icons) | on | selectViewMode | ✓"}));
    EXPECT_EQ(describe(menuBar->buildLayoutMenu().items),
              lines({"Strip (horizontal row) | on | selectLayoutStyle",
                     "Grid (all windows) | on | selectLayoutStyle | ✓", "List with preview | on | selectLayoutStyle",
                     "Circular (rings around the pointer) | on | selectLayoutStyle",
                     "Spiral (one winding curve) | on | selectLayoutStyle"}));
    // The tag is what selectLayoutStyle receives, so it has to follow the order of the styles: 0
    // for strip up to 4 for spiral.
    const auto layout = menuBar->buildLayoutMenu().items;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(layout[i].tag, i);
    // The check mark shows the stored mode even where the style shows another.
    settings.setOverlayLayoutStyle(OverlayLayoutStyle::spiral);
    settings.setOverlayViewMode(OverlayViewMode::window);
    EXPECT_TRUE(menuBar->buildViewModeMenu().items[0].checked);
}

TEST_F(MenuBarTest, TooltipAndLabelFollowTheWarnings)
{
    make();
    struct Case {
        PermissionsManager::Warnings warnings;
        const char* tooltip;
        const char* label;
    };
    // The second case lists the shortcut warning first and expects it last, so the lines follow a
    // fixed order and not the one in which the warnings are written. They are joined by line
    // breaks, with none after the last.
    const Case cases[] = {
        {{}, "Ambrellis", "Ambrellis"},
        {{Warning::hotkeyUnavailable, Warning::missingAuthorization, Warning::eventTapUnstable},
         "Some permissions are missing\nThe mouse trigger keeps getting interrupted by X11\n"
         "The keyboard shortcut could not be registered",
         "Ambrellis, needs attention"},
        {{Warning::hotkeyUnavailable}, "The keyboard shortcut could not be registered", "Ambrellis, needs attention"},
    };
    for (const Case& c : cases) {
        menuBar->updateButton(c.warnings);
        EXPECT_EQ(item.toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(item.accessibilityLabel(), QString::fromUtf8(c.label));
    }
    // Published warnings reach the button.
    permissions->insertWarning(Warning::eventTapUnstable);
    EXPECT_EQ(item.toolTip(), QStringLiteral("The mouse trigger keeps getting interrupted by X11"));
}

TEST_F(MenuBarTest, AppearanceWithTheMarkTheSymbolOrText)
{
    struct Case {
        ImageChoice images;
        bool warning;
        std::optional<QColor> image; // the colour of the image shown, or none
        const char* title;
        StatusImagePosition position;
    };
    const Case cases[] = {
        // With the mark, a warning changes nothing but the tooltip and label.
        {{true, true}, false, QColor(Qt::blue), "", StatusImagePosition::imageOnly},
        {{true, true}, true, QColor(Qt::blue), "", StatusImagePosition::imageOnly},
        {{false, true}, false, QColor(Qt::black), "", StatusImagePosition::imageOnly},
        {{false, true}, true, QColor(Qt::red), "", StatusImagePosition::imageOnly},
        {{false, false}, false, std::nullopt, "Ambrellis", StatusImagePosition::noImage},
        {{false, false}, true, std::nullopt, "Ambrellis !", StatusImagePosition::noImage},
    };
    for (const Case& c : cases) {
        make(true, c.images);
        menuBar->applyAppearance(c.warning, QStringLiteral("tip"));
        ASSERT_EQ(item.image().has_value(), c.image.has_value());
        if (c.image) {
            EXPECT_EQ(item.image()->representations[0].pixels.pixelColor(0, 0), *c.image);
        }
        EXPECT_EQ(item.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(item.imagePosition(), c.position);
        EXPECT_EQ(item.toolTip(), QStringLiteral("tip"));
    }
    // Without a mark the version row has no image; with one, a 16-point copy.
    make(true, {false, true});
    item.openMenu();
    EXPECT_FALSE(row(QStringLiteral("Ambrellis ") + AppIdentity::version()).image);
    item.closeMenu();
    make(true, {true, true});
    item.openMenu();
    const auto& version = row(QStringLiteral("Ambrellis ") + AppIdentity::version());
    ASSERT_TRUE(version.image);
    EXPECT_EQ(version.image->size, (Size{16, 16}));
    // The 16-point copy keeps two pixels per point: 32 by 32, scaled down from the 512 by 512
    // brand mark.
    EXPECT_EQ(version.image->representations[0].pixels.size(), QSize(32, 32));
}

// The start decodes only what it shows: the brand mark of the version row waits for
// the menu's first opening.
TEST_F(MenuBarTest, TheVersionRowsMarkIsDecodedWhenTheMenuFirstOpens)
{
    int decodes = 0;
    probe.grantAll();
    permissions = std::make_unique<PermissionsManager>(probe, scheduler);
    MenuBarController::Images images = testImages({});
    images.brandMark = [&decodes]() -> std::optional<MultiScaleImage> {
        ++decodes;
        return square(256, Qt::green);
    };
    menuBar = std::make_unique<MenuBarController>(item, *permissions, settings, images);
    // The warning sends an update through the controller before the menu has been opened, which
    // shows that such an update does not decode the mark either.
    permissions->insertWarning(PermissionsManager::Warning::eventTapUnstable);
    const QString version = QStringLiteral("Ambrellis ") + AppIdentity::version();
    EXPECT_EQ(decodes, 0);
    EXPECT_FALSE(row(version).image);
    item.openMenu();
    EXPECT_EQ(decodes, 1);
    EXPECT_TRUE(row(version).image);
    item.closeMenu();
    item.openMenu();
    EXPECT_EQ(decodes, 1) << "decoded once";
}

TEST_F(MenuBarTest, ViewChoicesOnlyForModesTheStyleCanShow)
{
    struct Case {
        OverlayLayoutStyle style;
        long long tag;
        std::optional<OverlayViewMode> reported;
    };
    // Tag 0 is the window mode and 1 the icon mode. 2 and -1 name no mode; 0 is refused for spiral
    // and circular, which show icons, while 1 is taken for circular.
    const Case cases[] = {
        {OverlayLayoutStyle::strip, 1, OverlayViewMode::icon},
        {OverlayLayoutStyle::list, 0, OverlayViewMode::window},
        {OverlayLayoutStyle::strip, 2, std::nullopt},
        {OverlayLayoutStyle::grid, -1, std::nullopt},
        {OverlayLayoutStyle::spiral, 0, std::nullopt},
        {OverlayLayoutStyle::circular, 0, std::nullopt},
        {OverlayLayoutStyle::circular, 1, OverlayViewMode::icon},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        settings.setOverlayLayoutStyle(c.style);
        std::optional<OverlayViewMode> reported;
        menuBar->onViewModeChanged = [&](OverlayViewMode m) {
            reported = m;
            settings.setOverlayViewMode(m); // as the delegate does
        };
        // Read before the choice, since a refused tag must leave both as they were. In the four
        // refused cases the installed menu still describes the list style from the last accepted
        // choice, so a stray rebuild would differ and raise the count.
        const int installs = item.menuInstalls();
        const StatusMenu before = item.menu();
        menuBar->selectViewMode(c.tag);
        EXPECT_EQ(reported, c.reported);
        if (!c.reported) {
            EXPECT_EQ(item.menuInstalls(), installs);
            EXPECT_EQ(item.menu(), before);
        } else {
            // The callback has to store the mode before the menu is rebuilt; in the other order
            // the installed check mark would show the old mode.
            EXPECT_EQ(item.menu(), menuBar->buildMenu());
        }
    }
}

TEST_F(MenuBarTest, LayoutChoicesIgnoreTagsOutOfRange)
{
    make();
    std::vector<OverlayLayoutStyle> reported;
    menuBar->onLayoutStyleChanged = [&](OverlayLayoutStyle s) {
        reported.push_back(s);
        settings.setOverlayLayoutStyle(s);
    };
    // 4294967296 is two to the power 32: cut down to 32 bits it becomes 0 and would pass for
    // strip, so the range has to be checked on the full value. 5 is one past the last style and -1
    // one before the first, which leaves 0 and 4 to be reported.
    for (long long tag : {5LL, -1LL, 4294967296LL, 0LL, 4LL})
        menuBar->selectLayoutStyle(tag);
    EXPECT_EQ(reported, (std::vector<OverlayLayoutStyle>{OverlayLayoutStyle::strip, OverlayLayoutStyle::spiral}));
    EXPECT_TRUE(row(QStringLiteral("Layout")).submenu[4].checked);
    // Without a callback the choice still rebuilds and writes nothing.
    menuBar->onLayoutStyleChanged = nullptr;
    menuBar->selectLayoutStyle(1);
    EXPECT_EQ(settings.overlayLayoutStyle(), OverlayLayoutStyle::spiral);
}

TEST_F(MenuBarTest, ChosenRowsRunTheirCallbacksWhenSet)
{
    make(false);
    menuBar->onCheckForUpdates = [] {};
    // The updates row exists in a menu built while its callback is set, so the callback comes
    // first and the installed menu is then built again.
    menuBar->rebuildMenu();
    QStringList ran;
    for (const QString& title : {QStringLiteral("Settings…"), QStringLiteral("Finish Setup…"),
                                 QStringLiteral("Check for Updates…"), QStringLiteral("Quit Ambrellis")})
        item.choose(row(title)); // callbacks unset: nothing happens
    // These callbacks are set after the menu was installed, with no rebuild, so a chosen row has
    // to find its callback at the time of the choice.
    menuBar->onOpenSettings = [&] { ran << QStringLiteral("settings"); };
    menuBar->onOpenOnboarding = [&] { ran << QStringLiteral("setup"); };
    menuBar->onCheckForUpdates = [&] { ran << QStringLiteral("updates"); };
    menuBar->onQuit = [&] { ran << QStringLiteral("quit"); };
    for (const QString& title : {QStringLiteral("Settings…"), QStringLiteral("Finish Setup…"),
                                 QStringLiteral("Check for Updates…"), QStringLiteral("Quit Ambrellis")})
        item.choose(row(title));
    item.choose(row(QStringLiteral("Trigger: Middle  ·  Ctrl+Alt+Space"))); // disabled
    EXPECT_EQ(ran, lines({"settings", "setup", "updates", "quit"}));
}

TEST_F(MenuBarTest, RebuildsWaitForAnOpenMenuAndSkipAnEqualOne)
{
    make(false);
    // The first opening installs the menu with the version row's mark.
    item.openMenu();
    item.closeMenu();
    // Counted after one open and close, because the first opening adds the version row's mark and
    // so installs a menu. Counted earlier, the comparisons below would be off by one.
    const int installs = item.menuInstalls();
    // Nothing changed: no rebuild.
    permissions->refresh();
    menuBar->updateButton(permissions->warnings());
    EXPECT_EQ(item.menuInstalls(), installs);

    item.openMenu();
    EXPECT_EQ(item.menuInstalls(), installs); // opening found nothing new
    probe.grantAll();
    // The grant reaches the controller while the menu is open, so the new menu is held back and
    // the rows do not change under the pointer. Closing then installs it once.
    permissions->refresh();
    EXPECT_EQ(item.menu().items[0].title, QStringLiteral("Needs: Input Monitoring, Accessibility, Screen Recording"));
    item.closeMenu();
    EXPECT_EQ(item.menu().items[0].title, QStringLiteral("All permissions granted"));
    EXPECT_EQ(item.menuInstalls(), installs + 1);

    // A change made elsewhere shows when the menu next opens.
    settings.setActivationMode(ActivationMode::hold);
    item.openMenu();
    EXPECT_EQ(item.menu().items[3].title, QStringLiteral("Activation: Hold  ·  Icon  ·  Spiral"));
}

TEST_F(MenuBarTest, VisibilityLines)
{
    test::LogCapture log;
    make();
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::info),
              QStringList{QStringLiteral("status item visible (initial): width 22.0, image: yes, title: \"\"")});

    log.clear();
    item.trayAvailable = false;
    // Without images the item gets the title instead, which the error line then quotes. The
    // warning and the explicit update that follow give more chances to log, and the single
    // expected line shows that they do not.
    make(true, {false, false});
    permissions->insertWarning(Warning::hotkeyUnavailable);
    settings.setOverlayLayoutStyle(OverlayLayoutStyle::grid);
    menuBar->updateButton(permissions->warnings());
    // Said once while the item stays invisible.
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error),
              QStringList{QStringLiteral("status item has zero width (initial) and will be invisible in the menu bar "
                                         "\u2014 image: no, title: \"Ambrellis\"")});
    // With no button the item has neither image nor title to report, though this controller is
    // given both kinds of image. A new controller logs the error again.
    item.button = false;
    item.trayAvailable = true;
    log.clear();
    make();
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error),
              QStringList{QStringLiteral("status item has zero width (initial) and will be invisible in the menu bar "
                                         "\u2014 image: no, title: \"\"")});
}

TEST(MenuBarVersion, EmptyVersionReadsAsOneZeroZero)
{
    EXPECT_EQ(AppIdentity::versionOrDefault(QString()), QStringLiteral("1.0.0"));
    // Blanks are trimmed before the test for empty, so two spaces give the default and " 2.3.1\n"
    // gives 2.3.1.
    EXPECT_EQ(AppIdentity::versionOrDefault(QStringLiteral("  ")), QStringLiteral("1.0.0"));
    EXPECT_EQ(AppIdentity::versionOrDefault(QStringLiteral("2.3.1")), QStringLiteral("2.3.1"));
    EXPECT_EQ(AppIdentity::versionOrDefault(QStringLiteral(" 2.3.1\n")), QStringLiteral("2.3.1"));
}

// The row naming an unreadable settings file that was set aside keeps the menu
// narrow: the file's name in the row, the whole path on hover (and in the notice).
TEST_F(MenuBarTest, TheSetAsideRowNamesTheFileAndFitsTheMenu)
{
    make();
    // Filled before the notice rows are added, so that its width can serve as the measure for the
    // check at the end.
    QMenu plain;
    QtTrayStatusItem::populate(plain, item.menu(), [](const QString&, int) {});
    const QString folder = QStringLiteral("/home/someone-with-a-long-name/.config/Ambrellis");
    const QString movedTo = folder + QStringLiteral("/com.ambrellis.Ambrellis.json.unreadable-20261216-140000-3");
    menuBar->noteSettingsSetAside(movedTo);
    const std::vector<StatusMenuItem> rows = MenuBarController::settingsSetAsideRows(movedTo);
    ASSERT_GE(item.menu().items.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StatusMenuItem& row = item.menu().items[i];
        EXPECT_EQ(row, rows[i]);
        EXPECT_FALSE(row.title.contains(folder)) << row.title.toStdString();
        EXPECT_EQ(row.toolTip, movedTo);
    }
    EXPECT_TRUE(rows.back().title.contains(QStringLiteral("json.unreadable-20261216-140000-3")))
        << rows.back().title.toStdString();
    EXPECT_TRUE(MenuBarController::settingsSetAsideText(movedTo).contains(movedTo)) << "the notice names the folder";

    QMenu menu;
    QtTrayStatusItem::populate(menu, item.menu(), [](const QString&, int) {});
    ASSERT_FALSE(menu.actions().isEmpty());
    EXPECT_EQ(menu.actions().front()->toolTip(), movedTo);
    // QMenu shows the tooltips of its actions when this property is on, and it is off by default;
    // without it the full path could not be seen on hover.
    EXPECT_TRUE(menu.toolTipsVisible());
    // The larger of the two widths is the limit: if the plain menu is 300 wide, 480 is allowed,
    // and if it is 520, then 520. Widths vary with the font in use, so a bare number could fail
    // for a menu that is wide without the notice.
    EXPECT_LE(menu.sizeHint().width(), std::max(plain.sizeHint().width(), 480))
        << "a row as wide as the path; without it the menu is " << plain.sizeHint().width();
}

TEST(QtTrayStatusItem, TitlesAreShownLiterallyWithStatesAndKeys)
{
    StatusMenu model;
    StatusMenuItem trigger;
    trigger.title = QStringLiteral("Trigger: Middle  ·  ⌃&");
    trigger.enabled = false;
    StatusMenuItem layout;
    layout.title = QStringLiteral("Layout");
    StatusMenuItem grid;
    grid.title = QStringLiteral("Grid & more");
    grid.action = QStringLiteral("selectLayoutStyle");
    grid.tag = 1;
    grid.checkable = true;
    grid.checked = true;
    layout.submenu = {grid};
    StatusMenuItem quit;
    quit.title = QStringLiteral("Quit Ambrellis");
    quit.action = QStringLiteral("quit");
    quit.keyEquivalent = QStringLiteral("q");
    model.items = {trigger, StatusMenuItem::separator(), layout, quit};

    QMenu menu;
    std::vector<std::pair<QString, int>> chosen;
    QtTrayStatusItem::populate(menu, model, [&](const QString& a, int t) { chosen.emplace_back(a, t); });
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    // A single & in a QAction text marks the next character as a mnemonic and is not drawn, so a
    // literal one has to be doubled.
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Trigger: Middle  ·  ⌃&&"));
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    ASSERT_TRUE(actions[2]->menu());
    QAction* gridAction = actions[2]->menu()->actions().value(0);
    ASSERT_TRUE(gridAction);
    EXPECT_EQ(gridAction->text(), QStringLiteral("Grid && more"));
    EXPECT_TRUE(gridAction->isChecked());
    EXPECT_EQ(actions[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // Choices arrive from the event loop, so a handler may rebuild the menu.
    gridAction->trigger();
    EXPECT_TRUE(chosen.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::make_pair(QStringLiteral("selectLayoutStyle"), 1));
    QtTrayStatusItem::populate(menu, model, [](const QString&, int) {});
    EXPECT_EQ(menu.actions().size(), 4);
}

TEST(QtTrayStatusItem, OffscreenHasNoTrayAndSaysSoOnce)
{
    InMemoryConfigStore defaults;
    SettingsStore settings(defaults);
    SimulatedPermissions probe;
    ManualScheduler scheduler;
    PermissionsManager permissions(probe, scheduler);
    test::LogCapture log;
    QtTrayStatusItem tray;
    EXPECT_FALSE(tray.isTrayAvailable());
    EXPECT_FALSE(tray.isVisible());
    EXPECT_EQ(tray.width(), 0);

    // No images are passed, so the controller uses its default set, which does provide one: the
    // error line says "image: yes" although nothing can be seen.
    MenuBarController menuBar(tray, permissions, settings);
    probe.grantAll();
    permissions.refresh();
    const QStringList errors = log.messages(QStringLiteral("app"), LogLevel::error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("status item has zero width (initial)"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("image: yes"))) << errors[0].toStdString();
}

TEST(QtTrayStatusItem, AMenuDeferredWhileOpenGoesInAfterTheChosenRowIsDone)
{
    QtTrayStatusItem tray;
    auto model = [](const QString& title) {
        StatusMenu m;
        StatusMenuItem row;
        row.title = title;
        row.action = QStringLiteral("quit");
        m.items = {row};
        return m;
    };
    tray.setMenu(model(QStringLiteral("Old")));
    QStringList events;
    tray.setMenuObserver([&] { events << QStringLiteral("will open"); },
                         [&] {
                             events << QStringLiteral("closed");
                             // Replacing the menu on closing is what a controller with a held-back
                             // rebuild does, and it happens here while the chosen row is still
                             // waiting to be handled.
                             tray.setMenu(model(QStringLiteral("New")));
                         });
    tray.setActionHandler([&](const QString& action, int) {
        events << action + QLatin1Char(' ') + tray.qtMenu()->actions().value(0)->text();
    });

    QMenu* menu = tray.qtMenu();
    // popup returns at once, unlike exec, so the test can go on and send events to the open menu.
    menu->popup(QPoint(10, 10));
    EXPECT_TRUE(tray.isMenuOpen());
    QAction* row = menu->actions().value(0);
    ASSERT_TRUE(row);
    const QPointF at = menu->actionGeometry(row).center();
    menu->setActiveAction(row);
    QMouseEvent press(QEvent::MouseButtonPress, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, menu->mapToGlobal(at), Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(menu, &press);
    QCoreApplication::sendEvent(menu, &release);
    EXPECT_FALSE(tray.isMenuOpen());
    // The choice is queued: sending the release closes the menu, and the action handler runs
    // during this call. By then the new menu is in place, which gives "quit New" for a row chosen
    // in the old one.
    QCoreApplication::processEvents();
    EXPECT_EQ(events, lines({"will open", "closed", "quit New"}));
    // The pointer taken before the swap still serves: the tray refills its QMenu and does not
    // create another.
    EXPECT_EQ(menu->actions().value(0)->text(), QStringLiteral("New"));
}

TEST(QtTrayStatusItem, DrawsTheIconOnlyWhenWhatItShowsChanges)
{
    InMemoryConfigStore defaults;
    SettingsStore settings(defaults);
    SimulatedPermissions probe;
    ManualScheduler scheduler;
    PermissionsManager permissions(probe, scheduler);
    QtTrayStatusItem tray;
    ASSERT_EQ(tray.iconsDrawn(), 1) << "the letterless stand-in until the menu bar gives an image";

    // The menu bar sets the image, its place and the title at each update, twice while
    // it is built: only the mark is new.
    MenuBarController menuBar(tray, permissions, settings, testImages({}));
    EXPECT_EQ(tray.iconsDrawn(), 2);
    probe.grantAll();
    permissions.refresh();
    menuBar.setHint(QStringLiteral("press the middle button"));
    EXPECT_EQ(tray.iconsDrawn(), 2) << "updates that leave the icon as it was draw nothing";

    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // otherwise later tests in the same process would draw with magenta text.
    const QPalette before = QGuiApplication::palette();
    // The drawn field is the running total since the tray was built, and a case starts from the
    // state that the one before it left, so their order matters. A total that stays put means
    // nothing was drawn: "Ambrellis !" and "Another!" both begin with A and end in an exclamation
    // mark, and the count remains 4.
    const struct {
        const char* change;
        std::function<void()> make;
        int drawn;
    } cases[] = {
        {"no image: the title's letter", [&] { tray.setImage(std::nullopt); }, 3},
        {"another title letter", [&] { tray.setTitle(QStringLiteral("Ambrellis !")); }, 4},
        {"a title with the same letters", [&] { tray.setTitle(QStringLiteral("Another!")); }, 4},
        {"another ink",
         [&] {
             // With no image the icon is a letter in the palette's text colour. Setting the same
             // title again gives the tray an update in which to see the new ink, so the total goes
             // from 4 to 5.
             QPalette p = before;
             p.setColor(QPalette::WindowText, Qt::magenta);
             QGuiApplication::setPalette(p);
             tray.setTitle(QStringLiteral("Another!"));
         },
         5},
        {"a template image", [&] { tray.setImage(square(18, Qt::black, true)); }, 6},
        {"the same template image again", [&] { tray.setImage(tray.image()); }, 6},
        {"the template's ink", [&] {
             // A template image is painted in the palette's ink, so the same image under another
             // palette is a new icon and the total goes from 6 to 7.
             QGuiApplication::setPalette(before);
             tray.setImage(tray.image());
         },
         7},
    };
    for (const auto& c : cases) {
        c.make();
        EXPECT_EQ(tray.iconsDrawn(), c.drawn) << c.change;
    }
    QGuiApplication::setPalette(before);
}
