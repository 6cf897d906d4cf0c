#pragma once

#include "app/MenuBarController.h"
#include "platform/LocalKeyMonitors.h"
#include "platform/PlatformServices.h"
#include "platform/StatusItem.h"
#include "windows/OverlayLayoutStyle.h"

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace ambrellis {

class HotKeyMonitor;
class MRUTracker;
class PermissionsManager;
class SettingsStore;
class SettingsViewModel;
class SwitcherController;
class ThumbnailService;
class TriggerMonitor;
class WindowRegistry;

// What the shell needs besides the platform bundle: the status item, the local key
// monitors the settings window records shortcuts with, how to ask the application to
// end, and how each of the two windows is built.
struct ShellServices {
    // Builds the setup window over the permissions model; `onDone` records that setup
    // is complete and closes the window. The delegate owns the dialog from then on.
    using OnboardingFactory = std::function<QDialog*(PermissionsManager& permissions, std::function<void()> onDone)>;

    PlatformServices platform;
    std::shared_ptr<StatusItem> statusItem;
    std::shared_ptr<LocalKeyMonitors> keyMonitors;
    // Asks the application to end; its stop sequence follows from the event loop.
    std::function<void()> requestQuit;
    MenuBarController::Images images = MenuBarController::Images::standard();
    // Default: the setup window of app/OnboardingView.
    OnboardingFactory makeOnboardingWindow;
    // Shows, raises and focuses one of the two windows. Default: Qt's requests, which
    // a window manager may refuse to a program the user is not using; the shell asks
    // the window manager directly.
    std::function<void(QWidget& window)> bringToFront;
};

// The top of the program: builds the object graph once, on first use, starts it at
// launch and stops it at the end, owns the menu-bar item, and opens the settings and
// setup windows. Closing either window never ends the program. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(ShellServices services, QObject* parent = nullptr);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Read once at launch and copied to the menu-bar item; unset, the menu has no
    // "Check for Updates…" row.
    std::function<void()> onCheckForUpdates;

    // The launch sequence: permissions read and logged, the menu-bar item dressed and
    // wired, the graph built and started, the setup window when a permission is
    // missing, the start line.
    void applicationDidFinishLaunching();
    // The stop sequence: the controller stopped, permission polling ended, the end
    // logged. Runs once; later calls do nothing.
    void applicationWillTerminate();
    // Closing the settings or setup window never quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // The view and layout choices of the menu.
    void viewModeChosen(OverlayViewMode mode);
    void layoutStyleChosen(OverlayLayoutStyle style);
    // Stored settings changed outside the program (a hand edit, another copy): the
    // running monitors, the menu and an open settings window take them in.
    void settingsChangedOutside();

    // Fronts the settings window, or builds it with a fresh settings model.
    void showSettings();
    // What a second launch of the program asks for ("show-settings": the settings
    // window); false for a request it does not know.
    bool handleInstanceRequest(const QByteArray& request);
    // "To open the switcher, press … or …. Start Ambrellis again to open its
    // settings.", told once on the first start without a setup window.
    QString howToOpen() const;
    // Qt's show, raise and activate: the default way to the front.
    static void showRaiseAndActivate(QWidget& window);
    // Fronts the setup window, or builds it.
    void showOnboarding();

    // ---- Read by the shell and by tests ------------------------------------------
    SettingsStore& settings() const { return *settings_; }
    PermissionsManager& permissions() const { return *permissions_; }
    // Builds the object graph on first use, then answers the same controller.
    SwitcherController& controller();
    // The menu-bar item, built on first use.
    MenuBarController& menuBar();
    bool hasController() const { return controller_ != nullptr; }
    QWidget* settingsWindow() const { return settingsWindow_; }
    QWidget* onboardingWindow() const { return onboardingWindow_; }
    // The model of the open settings window; null without one.
    SettingsViewModel* settingsModel() const;
    bool hasTerminated() const { return terminated_; }

private:
    void buildGraph();
    void windowClosed(QWidget* window);
    void tellHowToOpen();
    void front(QWidget& window);
    // An open settings window shows what the store holds now.
    void refreshSettingsWindow();

    ShellServices services_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<PermissionsManager> permissions_;

    // The graph, in the order it is built; destroyed in reverse, controller first.
    std::unique_ptr<WindowRegistry> registry_;
    std::unique_ptr<MRUTracker> mruTracker_;
    std::unique_ptr<ThumbnailService> thumbnails_;
    std::unique_ptr<TriggerMonitor> triggerMonitor_;
    std::unique_ptr<HotKeyMonitor> hotKeyMonitor_;
    std::shared_ptr<SwitcherController> controller_;

    std::unique_ptr<MenuBarController> menuBar_;
    QPointer<QWidget> settingsWindow_;
    QPointer<QWidget> onboardingWindow_;
    bool terminated_ = false;
};

} // namespace ambrellis
