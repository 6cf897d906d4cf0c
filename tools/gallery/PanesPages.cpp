// The settings window on its Appearance, Windows and Permissions panes, and the
// setup window, with permissions missing and with all of them granted.

#include "Gallery.h"
#include "WidgetPalette.h"
#include "app/OnboardingView.h"
#include "app/SettingsView.h"
#include "app/SettingsViewModel.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedDesktop.h"
#include "platform/simulated/SimulatedLocalKeyMonitors.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "platform/simulated/SimulatedWorkspace.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>
#include <optional>

using namespace ambrellis;

namespace {

// A stand-in application icon: a rounded square of one colour with an initial.
QImage applicationIcon(const QColor& color, QChar initial)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // Clears the uninitialised pixels, which would otherwise show around the rounded square.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(4, 4, 56, 56), 13, 13);
    p.fillPath(path, color);
    QFont font(QStringLiteral("Inter"));
    // Set in pixels, not points, so the letter keeps its proportion to the 64 pixel image whatever
    // the screen's resolution.
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(4, 4, 56, 56), Qt::AlignCenter, QString(initial));
    return image;
}

// Everything behind one window. Members are built in the order declared and destroyed in reverse,
// so each part must follow those it refers to: the store comes after the configuration, the
// workspace after the desktop, and both models come last.
struct Scene {
    InMemoryConfigStore defaults;
    SettingsStore store{defaults};
    SimulatedDesktop desktop;
    SimulatedWorkspace workspace{desktop};
    SimulatedLocalKeyMonitors keys;
    SimulatedPermissions probe;
    ManualScheduler scheduler;
    // Optional so that a page can arrange the store, desktop and probe before the models exist.
    // Both stay empty until build(), which must run before they are dereferenced.
    std::optional<PermissionsManager> permissions;
    std::optional<SettingsViewModel> model;

    // Builds the models over what `arrange` put on the desktop and in the store.
    void build()
    {
        permissions.emplace(probe, scheduler);
        // The callbacks do nothing and the query answers false, since these panes are drawn
        // without a button capture.
        model.emplace(
            store, [] {}, [](SettingsViewModel::CaptureCompletion) {}, [] {}, [] { return false; },
            SettingsViewModel::Platform{workspace, keys, nullptr});
    }

    // Uses the first character as the icon's letter, so the name must not be empty. For the name
    // that starts with a tag, the letter is "<".
    void addApplication(const QString& name, const QString& identifier, const QColor& color)
    {
        SimulatedApplication app;
        app.localizedName = name;
        app.bundleIdentifier = identifier;
        app.icon = applicationIcon(color, name.front());
        desktop.addApplication(app);
    }
};

void settleLayout()
{
    // A row shown or hidden asks its section for a new layout, which asks the pane in
    // turn: one pass of posted events per level. Queued list rebuilds run too.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        // Handling the events above can post new layout requests; this second call handles those
        // before the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// The order matters: the page's data goes in first, the models are built over it, the pane is
// chosen, and only then is the view made. The scene is declared before the view, so it outlives
// it.
QImage renderSettings(SettingsPane pane, const std::function<void(Scene&)>& arrange)
{
    Scene scene;
    arrange(scene);
    scene.build();
    scene.model->show(pane);
    SettingsView view(*scene.permissions, *scene.model);
    view.show();
    settleLayout();
    const QImage image = view.grab().toImage();
    view.close();
    return image;
}

// Works like renderSettings() but shows the setup window, which needs just the permissions model.
QImage renderSetup(const std::function<void(Scene&)>& arrange, bool scrolledToEnd = false)
{
    Scene scene;
    arrange(scene);
    scene.build();
    OnboardingView view(*scene.permissions, [] {});
    view.show();
    settleLayout();
    if (scrolledToEnd) {
        // The scroll area is found by its object name, so "content" has to match the name the view
        // gives it. The layout must have settled by now, because the bar's maximum depends on the
        // height of the contents.
        QScrollBar* bar = view.findChild<QScrollArea*>(QStringLiteral("content"))->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    const QImage image = view.grab().toImage();
    view.close();
    return image;
}

// One permission in each state: input monitoring not yet known, accessibility granted, screen
// capture refused. Its signature fits the arrange parameter, so it can be passed directly as well
// as called from a longer arrangement.
void mixedPermissions(Scene& sc)
{
    sc.probe.setInputMonitoring(PermissionsProbe::Access::unknown);
    sc.probe.setAccessibilityTrusted(true);
    sc.probe.setScreenCaptureAllowed(false);
}

void writePanesPages(gallery::Writer& w, ColorScheme s, SimulatedBackdrop&)
{
    const QString scheme = s == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Kept so that the palette set for this scheme doesn't stay on for pages drawn later.
    const QPalette previous = QApplication::palette();
    QApplication::setPalette(gallery::widgetPalette(s));

    const auto settingsPage = [&](const char* name, SettingsPane pane, const std::function<void(Scene&)>& arrange) {
        w.write(QStringLiteral("settings-%1-%2").arg(QLatin1String(name), scheme), renderSettings(pane, arrange));
    };
    settingsPage("appearance-grid-icon", SettingsPane::appearance, [](Scene& sc) {
        sc.store.setOverlayLayoutStyle(OverlayLayoutStyle::grid);
        sc.store.setOverlayViewMode(OverlayViewMode::icon);
        sc.store.setTintWindowsByIcon(false);
        mixedPermissions(sc);
    });
    // Changes nothing in the store, so the page shows the defaults; if the default layout changes,
    // so does this picture.
    settingsPage("appearance-spiral", SettingsPane::appearance, [](Scene&) {});
    settingsPage("windows", SettingsPane::windows, [](Scene& sc) {
        sc.addApplication(QStringLiteral("Terminal"), QStringLiteral("org.gnome.Terminal"), QColor(60, 60, 64));
        sc.addApplication(QStringLiteral("Firefox"), QStringLiteral("org.mozilla.firefox"), QColor(230, 96, 0));
        sc.addApplication(QStringLiteral("Files"), QStringLiteral("org.gnome.Nautilus"), QColor(52, 120, 246));
        sc.addApplication(QStringLiteral("Calendar"), QStringLiteral("org.gnome.Calendar"), QColor(220, 50, 60));
        sc.addApplication(QStringLiteral("<b>Fish & Chips</b>"), QStringLiteral("test.fish"), QColor(40, 160, 90));
        // Added without the helper, so it has no icon and the pane must cope with an empty one.
        SimulatedApplication noIcon;
        noIcon.localizedName = QStringLiteral("Text Editor");
        noIcon.bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
        sc.desktop.addApplication(noIcon);
        sc.store.setHistoryDepth(12);
        // One pinned identifier belongs to an application added above, the other to none of them,
        // so the list has both a known and an unknown entry.
        sc.store.setPinnedApplications({QStringLiteral("org.mozilla.firefox"), QStringLiteral("com.example.Notes")});
    });
    settingsPage("permissions-mixed", SettingsPane::permissions, [](Scene& sc) {
        mixedPermissions(sc);
        sc.store.setUpdateFeedURL(QStringLiteral("https://updates.example.org/ambrellis.json"));
    });
    settingsPage("permissions-granted", SettingsPane::permissions, [](Scene& sc) { sc.probe.grantAll(); });

    // Screen capture isn't set here and keeps the probe's initial value. Input monitoring is
    // denied, unlike in the undetermined page below, where it is unknown.
    w.write(QStringLiteral("setup-mixed-%1").arg(scheme), renderSetup([](Scene& sc) {
                sc.probe.setInputMonitoring(PermissionsProbe::Access::denied);
                sc.probe.setAccessibilityTrusted(true);
            }));
    w.write(QStringLiteral("setup-undetermined-%1").arg(scheme), renderSetup(mixedPermissions));
    w.write(QStringLiteral("setup-granted-%1").arg(scheme), renderSetup([](Scene& sc) { sc.probe.grantAll(); }));
    // The same state as the granted page, scrolled down to show the end of the contents.
    w.write(QStringLiteral("setup-advice-%1").arg(scheme), renderSetup([](Scene& sc) { sc.probe.grantAll(); }, true));

    QApplication::setPalette(previous);
}

} // namespace

GALLERY_PAGES(writePanesPages);
