// The settings window on its Trigger pane, in each state of the button capture and
// of the shortcut recording, and with the F13 preset and a shortcut that has fired.

#include "Gallery.h"
#include "WidgetPalette.h"
#include "app/SettingsView.h"
#include "app/SettingsViewModel.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/InputTaps.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedDesktop.h"
#include "platform/simulated/SimulatedLocalKeyMonitors.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "platform/simulated/SimulatedWorkspace.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <functional>

using namespace ambrellis;

namespace {

// One settings window over an in-memory desktop; `arrange` puts it into a state.
struct Scene {
    InMemoryConfigStore defaults;
    SettingsStore store{defaults};
    SimulatedDesktop desktop;
    SimulatedWorkspace workspace{desktop};
    SimulatedLocalKeyMonitors keys;
    SimulatedPermissions probe;
    ManualScheduler scheduler;
    PermissionsManager permissions{probe, scheduler};
    SettingsViewModel::CaptureCompletion completion;
    bool fired = false;
    SettingsViewModel model{store,
                            [] {},
                            [this](SettingsViewModel::CaptureCompletion c) { completion = std::move(c); },
                            [this] { completion = nullptr; },
                            [this] { return fired; },
                            SettingsViewModel::Platform{workspace, keys, nullptr}};
};

QImage render(const std::function<void(Scene&)>& arrange)
{
    Scene scene;
    SettingsView view(scene.permissions, scene.model);
    view.show();
    arrange(scene);
    scene.permissions.refresh(); // the status line follows the poll
    // A hidden row asks its section for a new layout, which asks the pane in turn:
    // one pass of posted events per level.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage image = view.grab().toImage();
    view.close();
    return image;
}

void writeSettingsPages(gallery::Writer& w, ColorScheme s, SimulatedBackdrop&)
{
    const QString scheme = s == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QPalette previous = QApplication::palette();
    QApplication::setPalette(gallery::widgetPalette(s));

    const std::pair<const char*, std::function<void(Scene&)>> pages[] = {
        {"idle", [](Scene&) {}},
        {"capture-waiting", [](Scene& sc) { sc.model.beginCapture(); }},
        {"capture-captured",
         [](Scene& sc) {
             sc.model.beginCapture();
             sc.completion(TriggerButton{3});
         }},
        {"capture-failed",
         [](Scene& sc) {
             sc.model.beginCapture();
             sc.completion(std::nullopt);
         }},
        {"record-recording", [](Scene& sc) { sc.model.beginShortcutCapture(); }},
        {"record-captured",
         [](Scene& sc) {
             sc.model.beginShortcutCapture();
             sc.keys.press(40, EventFlag::control | EventFlag::option); // ⌃⌥K
         }},
        {"record-failed",
         [](Scene& sc) {
             sc.model.beginShortcutCapture();
             sc.keys.press(0, EventFlag::shift);
         }},
        {"f13-working",
         [](Scene& sc) {
             sc.model.setTriggerButton({4});
             sc.model.setHotKeyShortcut(HotKeyShortcut::presets().back());
             sc.fired = true;
         }},
    };
    for (const auto& [name, arrange] : pages)
        w.write(QStringLiteral("settings-trigger-%1-%2").arg(QLatin1String(name), scheme), render(arrange));

    QApplication::setPalette(previous);
}

} // namespace

GALLERY_PAGES(writeSettingsPages);
