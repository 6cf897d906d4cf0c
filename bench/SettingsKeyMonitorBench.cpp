// The application-wide key monitor sits in front of every event the program
// receives: what it costs an event it does not want, and a recorded key press.

#include "app/SettingsViewModel.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/linux/qt/QtLocalKeyMonitors.h"
#include "platform/simulated/SimulatedDesktop.h"
#include "platform/simulated/SimulatedWorkspace.h"
#include "windows/SettingsStore.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSpontaneKeyEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

struct Rig {
    InMemoryConfigStore defaults;
    SettingsStore store{defaults};
    SimulatedDesktop desktop;
    SimulatedWorkspace workspace{desktop};
    QtLocalKeyMonitors monitors;
    SettingsViewModel model{store,
                            [] {},
                            [](auto) {},
                            [] {},
                            [] { return false; },
                            SettingsViewModel::Platform{workspace, monitors, nullptr}};
    QWidget target;
};

// A mouse move to a widget with the monitor installed: the price every event pays.
void BM_KeyMonitorPassesOtherEvents(benchmark::State& state)
{
    Rig rig;
    rig.model.beginShortcutCapture();
    QEvent event(QEvent::Enter);
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoreApplication::sendEvent(&rig.target, &event));
}
BENCHMARK(BM_KeyMonitorPassesOtherEvents);

// A key press while recording, through the shortcut-override query and the press:
// translated through the key-code table and judged (Shift-A fails, so the recording
// stays installed and the next press is judged again).
void BM_KeyMonitorRecordsAPress(benchmark::State& state)
{
    Rig rig;
    rig.model.beginShortcutCapture();
    for (auto _ : state) {
        rig.model.setShortcutCaptureState(SettingsViewModel::ShortcutCaptureState::recording());
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_A, Qt::ShiftModifier, 38, 0, 1, QStringLiteral("A"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, 38, 0, 1, QStringLiteral("A"));
        // As from the window system: no second override query of Qt's own.
        QSpontaneKeyEvent::setSpontaneous(&override);
        QSpontaneKeyEvent::setSpontaneous(&press);
        QCoreApplication::instance()->notify(&rig.target, &override);
        benchmark::DoNotOptimize(QCoreApplication::instance()->notify(&rig.target, &press));
    }
}
BENCHMARK(BM_KeyMonitorRecordsAPress);

} // namespace
