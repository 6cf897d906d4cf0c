// What the settings and setup windows do in answer to a click or a poll tick: a pin
// toggled in a list of many running applications (written through, the choices
// rebuilt, the list rebuilt on the queued call), and a permissions refresh that
// redraws the setup window's rows.

#include "app/OnboardingView.h"
#include "app/SettingsPanes.h"
#include "app/SettingsViewModel.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedDesktop.h"
#include "platform/simulated/SimulatedLocalKeyMonitors.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "platform/simulated/SimulatedWorkspace.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"

#include <QCheckBox>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

struct Rig {
    InMemoryConfigStore defaults;
    SettingsStore store{defaults};
    SimulatedDesktop desktop;
    SimulatedWorkspace workspace{desktop};
    SimulatedLocalKeyMonitors keys;

    explicit Rig(int applications)
    {
        QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
        icon.fill(QColor(52, 120, 246));
        for (int i = 0; i < applications; ++i) {
            SimulatedApplication app;
            app.localizedName = QStringLiteral("Application %1").arg(i);
            app.bundleIdentifier = QStringLiteral("test.app%1").arg(i);
            app.icon = icon;
            desktop.addApplication(app);
        }
    }
};

void BM_PinToggleRebuildsTheList(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    SettingsViewModel model{rig.store,
                            [] {},
                            [](auto) {},
                            [] {},
                            [] { return false; },
                            SettingsViewModel::Platform{rig.workspace, rig.keys, nullptr}};
    WindowsPane pane(model);
    pane.show();
    const QString target = QStringLiteral("test.app%1").arg(state.range(0) / 2);
    for (auto _ : state) {
        auto* row = pane.findChild<QWidget*>(QStringLiteral("choice-") + target);
        row->findChild<QCheckBox*>()->click();
        QCoreApplication::sendPostedEvents(); // the queued rebuild
    }
}
BENCHMARK(BM_PinToggleRebuildsTheList)->Arg(20)->Arg(80)->Unit(benchmark::kMicrosecond);

void BM_SetupWindowFollowsAPollTick(benchmark::State& state)
{
    SimulatedPermissions probe;
    ManualScheduler scheduler;
    PermissionsManager permissions(probe, scheduler);
    OnboardingView view(permissions, [] {});
    view.show();
    bool granted = false;
    for (auto _ : state) {
        granted = !granted;
        probe.setAccessibilityTrusted(granted);
        permissions.refresh();
    }
}
BENCHMARK(BM_SetupWindowFollowsAPollTick)->Unit(benchmark::kMicrosecond);

} // namespace
