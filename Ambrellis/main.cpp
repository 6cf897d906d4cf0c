// The program: the "--probe" report, or the switcher in the desktop's tray.

#include "app/AppDelegate.h"
#include "app/Diagnostics.h"
#include "app/QtUpdatePrompt.h"
#include "app/Shell.h"
#include "app/UpdateChecker.h"
#include "common/Allocator.h"
#include "common/AppIdentity.h"
#include "common/Log.h"
#include "platform/WorkQueue.h"
#include "platform/linux/dbus/InstanceChannel.h"
#include "platform/linux/system/InstanceLock.h"
#include "platform/linux/system/JournalLogSink.h"
#include "platform/linux/x11/X11CapabilityProbe.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/qt/QtLocalKeyMonitors.h"
#include "platform/linux/qt/QtTransitionPanel.h"
#include "platform/linux/qt/QtTrayStatusItem.h"
#include "platform/linux/qt/QtWidgetPalette.h"
#include "platform/linux/system/TerminationSignals.h"
#include "platform/linux/x11/X11Requests.h"
#include "views/QtPinDialogs.h"
#include "views/kit/Animation.h"
#include "windows/SettingsStore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace ambrellis;

namespace {

// The check behind "Check for Updates…", offered only when a feed is set.
struct UpdateBridge {
    explicit UpdateBridge(const PlatformServices& platform)
        : settings(*platform.defaults), queue(AppIdentity::queueLabel(".update-check"), WorkQueue::Kind::serial),
          checker(settings, *platform.http, queue, *platform.mainThread, prompt)
    {}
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
    const QString problem =
        X11CapabilityProbe::displayProblem(qEnvironmentVariable("DISPLAY"), platform.connection != nullptr);
    if (!problem.isEmpty())
        Log::app().error(problem);
    // A copy running on this display holds what the probe would measure (the
    // trigger button's grab): the report says so beside those lines.
    DiagnosticFacts::RunningCopy runningCopy;
    const InstanceLock::Holder holder = InstanceLock::holder(InstanceLock::defaultPath());
    runningCopy.present = holder.held;
    if (holder.pid)
        runningCopy.pid = ProcessID(*holder.pid);
    const int status = Diagnostics::runProbe(platform.bundle, out, problem, runningCopy);
    std::fflush(stdout);
    std::fflush(stderr);
    // An Accessibility read that outlived its deadline may still run; nothing it
    // could answer matters now, so end without waiting for it.
    std::_Exit(status);
}

// The switch animation and the pin dialogs are windows of their own, which only the
// windowing session can give; the desktop's bundle brings inert ones.
void addWindowing(PlatformServices& b)
{
    b.transitionPanels = std::make_shared<QtTransitionPanels>(
        *b.mainThread, *b.clock, [](double f) { return kit::timingCurve(kit::Animation::Kind::easeOut, f); });
    b.pinDialogs = std::make_shared<QtPinDialogs>(&QtLocalKeyMonitors::translate, b.keyboardLayout.get());
}

// Asks the window manager, once the window is on screen, to raise and focus it.
class FrontWhenExposed final : public QObject {
public:
    FrontWhenExposed(QWindow* window, std::function<void()> ask) : QObject(window), ask_(std::move(ask)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            ask_();
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> ask_;
};

// A window manager keeps a program the user is not working in from taking the focus
// (Qt's request comes from the application, with an old time). A window the user
// asked for, by the tray menu or by starting the program again, is brought to the
// front as a pager would ask.
void bringToFront(QWidget& window, const std::shared_ptr<XConnection>& x)
{
    AppDelegate::showRaiseAndActivate(window);
    QWindow* handle = window.windowHandle();
    if (!x || !handle)
        return;
    auto ask = [x, id = xcb_window_t(window.winId())] { X11Requests::activate(*x, id); };
    if (handle->isExposed()) {
        ask();
        return;
    }
    // A window just built is the window manager's only once it is mapped.
    handle->installEventFilter(new FrontWhenExposed(handle, std::move(ask)));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized builds tear everything down, so their leak checks see the whole program.
constexpr bool kTearDownAtExit = true;
#else
constexpr bool kTearDownAtExit = false;
#endif

[[maybe_unused]] void endNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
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
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        Log::app().error(QStringLiteral("no display to show the switcher on ($DISPLAY is empty); "
                                        "\"--probe\" runs without one"));
        return 1;
    }

    // One copy per display: a second launch on the same one opens the running copy's
    // settings window (the way in without a tray) and ends.
    const Shell::InstanceGuard instance = Shell::claimSingleInstance();
    if (instance.runningElsewhere)
        return Shell::askToShowSettings(instance) ? 0 : 1;

    // The bus's handshake runs beside the rest of the start, which usually outlasts
    // its deadline: the verdict is in before anything asks for it.
    LinuxPlatform::Options platformOptions;
    platformOptions.sessionBus = std::make_shared<BoundedSessionBus>();
    platformOptions.sessionBus->start();

    QApplication application(argc, argv);
    // Quit, the session's end and the termination signals all leave the event loop,
    // and the stop sequence runs on the way out. Heard from here on, before anything
    // that may wait (the session bus, the X server, the tray): a stop asked for during
    // the start ends it too, and ends the process within half a second even when the
    // main thread cannot get to it (a long frame on a loaded machine, a server that
    // stopped answering).
    bool stopAsked = false;
    TerminationSignals signals([&stopAsked](int) {
        stopAsked = true;
        QCoreApplication::quit();
    });
    signals.endProcessWithin(0.35);
    Shell::configure(application);
    // Qt spreads large image conversions and scalings over its shared pool, one thread
    // a core. A few, and kept: a press converts the backdrop through them before its
    // cards are drawn, and threads made afresh after a long pause cost it a millisecond
    // or more. Idle, they wait without waking.
    QThreadPool::globalInstance()->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    QThreadPool::globalInstance()->setExpiryTimeout(-1);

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
        services.statusItem = std::make_shared<QtTrayStatusItem>(platform.bundle.mainThread);
        services.keyMonitors = std::make_shared<QtLocalKeyMonitors>();
        services.requestQuit = [] { QCoreApplication::quit(); };
        services.bringToFront = [x = platform.connection](QWidget& window) { bringToFront(window, x); };
        AppDelegate delegate(std::move(services));

        UpdateBridge updates(platform.bundle);
        if (UpdateChecker::isConfigured(updates.settings))
            delegate.onCheckForUpdates = [&updates] { updates.checker.checkForUpdates(); };

        QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                         [&delegate] { delegate.applicationWillTerminate(); });
        InstanceChannel channel;
        channel.onRequest = [&delegate](const QByteArray& request) { return delegate.handleInstanceRequest(request); };
        QTimer::singleShot(0, &delegate, [&delegate, &channel, &instance] {
            delegate.applicationDidFinishLaunching();
            // Heard only once launched, so a request finds the graph built; a second
            // launch meanwhile retries.
            QString reason;
            if (instance.lock && !channel.listen(instance.channelPath, &reason))
                Log::app().error(
                    QStringLiteral("a second launch cannot open Settings: %1 (%2)").arg(instance.channelPath, reason));
        });
        // A signal heard before the loop ran (quit() does nothing then) stops it as soon
        // as it runs.
        if (stopAsked)
            QTimer::singleShot(0, &application, &QCoreApplication::quit);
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
    // Every setting is on disk by now (each save is written through) and every log
    // line is out. What would remain is tearing down Qt and the desktop's services,
    // which frees nothing the kernel and the X server do not free at exit and costs a
    // stop tens of milliseconds: Qt's font database, never used before the first
    // presentation, loads the whole fontconfig configuration only to destroy it.
    if constexpr (!kTearDownAtExit)
        endNow(status);
    return status;
}
