// The program: the "--probe" report, or the switcher in the desktop's tray.

#include "app/AppDelegate.h"
#include "app/Diagnostics.h"
#include "app/QtUpdatePrompt.h"
#include "app/Shell.h"
#include "app/UpdateChecker.h"
#include "common/AppIdentity.h"
#include "common/Log.h"
#include "platform/WorkQueue.h"
#include "platform/linux/JournalLogSink.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/QtLocalKeyMonitors.h"
#include "platform/linux/QtTrayStatusItem.h"
#include "platform/linux/QtWidgetPalette.h"
#include "platform/linux/TerminationSignals.h"
#include "views/QtPinDialogs.h"
#include "views/QtTransitionPanel.h"
#include "windows/SettingsStore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace ambrellis;

namespace {

// The check behind "Check for Updates…", offered only when a feed is set.
struct UpdateBridge {
    explicit UpdateBridge(const PlatformBundle& platform)
        : settings(*platform.defaults),
          queue(AppIdentity::queueLabel(".update-check"), WorkQueue::Kind::serial),
          checker(settings, *platform.http, queue, *platform.mainThread, prompt)
    {
    }
    SettingsStore settings;
    WorkQueue queue;
    QtUpdatePrompt prompt;
    UpdateChecker checker;
};

int runProbe(int argc, char** argv)
{
    // The report needs no window: it must run without a display, and the desktop
    // services open their own X connection when there is one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(AppIdentity::applicationName());
    LinuxPlatform platform = LinuxPlatform::make();
    QTextStream out(stdout);
    Diagnostics::runProbe(platform.bundle, out);
    std::fflush(stdout);
    std::fflush(stderr);
    // An Accessibility read that outlived its deadline may still run; nothing it
    // could answer matters now, so end without waiting for it.
    std::_Exit(0);
}

// The switch animation and the pin dialogs are windows of their own, which only the
// windowing session can give; the desktop's bundle brings inert ones.
void addWindowing(PlatformBundle& b)
{
    b.transitionPanels = std::make_shared<QtTransitionPanels>(*b.mainThread, *b.clock);
    b.pinDialogs = std::make_shared<QtPinDialogs>(b.keyboardLayout.get());
}

// The program idles in the tray for days and draws large pictures in bursts. glibc's
// defaults suit neither: each of the many worker threads would get its own arena,
// and freeing the desktop's capture would raise the mapping and trimming thresholds
// so that later pictures stay in the heap after they are freed. Two arenas, and
// every picture above 128 KiB mapped on its own and returned when freed.
void tuneAllocator()
{
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    tuneAllocator();
    // Standard output belongs to the report; log lines go to standard error and the
    // user journal.
    Log::setSink(JournalLogSink::standard());

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (Shell::hasProbeSwitch(arguments))
        return runProbe(argc, argv);

    // Qt would abort without a display; say so instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        Log::app().error(QStringLiteral("no display to show the switcher on ($DISPLAY is empty); "
                                        "\"--probe\" runs without one"));
        return 1;
    }

    const Shell::InstanceGuard instance = Shell::claimSingleInstance();
    if (!instance.mayRun)
        return 0;

    // The bus's handshake runs beside the rest of the start, which usually outlasts
    // its deadline: the verdict is in before anything asks for it.
    LinuxPlatform::Options platformOptions;
    platformOptions.sessionBus = std::make_shared<BoundedSessionBus>();
    platformOptions.sessionBus->start();

    QApplication application(argc, argv);
    Shell::configure(application);
    // Qt spreads large image conversions and scalings over its shared pool, one thread
    // a core, each kept 30 s after its last use; a few, ended as soon as our own
    // workers are, keep the thread count small after a presentation.
    QThreadPool::globalInstance()->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    QThreadPool::globalInstance()->setExpiryTimeout(int(WorkQueue::defaultIdleSeconds * 1000));

    LinuxPlatform platform = LinuxPlatform::make(platformOptions);
    addWindowing(platform.bundle);
    if (!platform.bundle.isComplete()) {
        Log::app().error(QStringLiteral("the desktop's services are incomplete; Ambrellis cannot start"));
        return 1;
    }

    // Qt's tray icon and accessibility bridge connect to the session bus on the main
    // thread, without a time limit: settled first, so a bus that does not answer
    // costs them the bus, not the start.
    platform.sessionBus->settleQtSessionConnection();

    int status = 0;
    {
        const QtWidgetPalette widgetPalette(platform.bundle.appearance);
        ShellServices services;
        services.platform = platform.bundle;
        services.statusItem = std::make_shared<QtTrayStatusItem>();
        services.keyMonitors = std::make_shared<QtLocalKeyMonitors>();
        services.requestQuit = [] { QCoreApplication::quit(); };
        AppDelegate delegate(std::move(services));

        UpdateBridge updates(platform.bundle);
        if (UpdateChecker::isConfigured(updates.settings))
            delegate.onCheckForUpdates = [&updates] { updates.checker.checkForUpdates(); };

        // Quit, the session's end and the termination signals all leave the event
        // loop, and the stop sequence runs on the way out.
        const TerminationSignals signals([](int) { QCoreApplication::quit(); });
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                         [&delegate] { delegate.applicationWillTerminate(); });
        QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
        status = application.exec();
        delegate.applicationWillTerminate();
    }
    // The graph is gone. What it posted on its way out (the services its last calls
    // read are kept until those calls have run) runs now, as do the deletions of its
    // closed windows; then the desktop's services close with the platform.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return status;
}
