/*
 * Builds the program's object graph over the platform services, wires the menu-bar item to it, and
 * opens and forgets the settings and setup windows. A choice made in the menu is written to the
 * settings store first; the controller and an open settings window are then told to take it in
 * from there. The graph comes into being on the first call to controller(), whoever makes it, and
 * start() follows only in the launch sequence. Callbacks handed to longer-lived objects hold a
 * QPointer to the delegate and do nothing once it is gone. Both windows leave through
 * windowClosed(), which clears the pointer and defers the deletion.
 */
#include "app/AppDelegate.h"

#include "app/OnboardingView.h"
#include "app/SettingsView.h"
#include "app/SettingsViewModel.h"
#include "browsers/ThumbnailService.h"
#include "common/Log.h"
#include "controller/SwitcherController.h"
#include "platform/OverlayPanel.h"
#include "triggers/HotKeyMonitor.h"
#include "triggers/TriggerMonitor.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"
#include "windows/WindowRegistry.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace ambrellis {

namespace {

QString viewModeName(OverlayViewMode m)
{
    return m == OverlayViewMode::icon ? QStringLiteral("Icon") : QStringLiteral("Window");
}

QString layoutStyleName(OverlayLayoutStyle s)
{
    switch (s) {
    case OverlayLayoutStyle::strip: return QStringLiteral("Strip");
    case OverlayLayoutStyle::grid: return QStringLiteral("Grid");
    case OverlayLayoutStyle::list: return QStringLiteral("List");
    case OverlayLayoutStyle::circular: return QStringLiteral("Circular");
    case OverlayLayoutStyle::spiral: return QStringLiteral("Spiral");
    }
    // Reached only by a value the switch does not list; the log line then shows an empty name.
    return {};
}

QString statusRawValue(const PermissionsManager& permissions, Authorization a)
{
    return rawValue(permissions.status(a));
}

// The settings window: the settings view over a model it owns. It says when it has
// closed; the delegate then forgets it and deletes it from the event loop, never
// inside its own close event.
class SettingsWindow final : public QWidget {
public:
    // The model is moved into its member before the body runs, because the view is built over a
    // reference to *model_.
    SettingsWindow(std::unique_ptr<SettingsViewModel> model, PermissionsManager& permissions,
                   std::function<void(QWidget*)> onClosed)
        : model_(std::move(model)), onClosed_(std::move(onClosed))
    {
        setWindowTitle(QStringLiteral("Ambrellis Settings"));
        setObjectName(QStringLiteral("settingsWindow"));
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                       | Qt::WindowMaximizeButtonHint);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new SettingsView(permissions, *model_, this);
        // Centred in its cell, the view keeps its own size when the window is made larger, instead
        // of being stretched.
        layout->addWidget(view_, 0, Qt::AlignCenter);
    }
    // Members are destroyed before the QWidget base deletes its children, so a view left to Qt
    // would outlive model_. Deleting it here also takes it out of the child list, so Qt does not
    // delete it a second time.
    ~SettingsWindow() override
    {
        // The view reads the model while it goes.
        delete view_;
    }

    SettingsViewModel& model() const { return *model_; }

protected:
    // The base class decides first whether the event is accepted; a refused close leaves the
    // window known to the delegate. The callback runs while this event is still being handled, so
    // whoever receives it must not delete the window on the spot.
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (event->isAccepted() && onClosed_)
            onClosed_(this);
    }

private:
    std::unique_ptr<SettingsViewModel> model_;
    SettingsView* view_ = nullptr;
    std::function<void(QWidget*)> onClosed_;
};

// The size is settled before the position, since centring needs the final frame. The available
// area leaves out desktop panels: in one of 1920 by 1040 at the origin, a 600 by 400 frame lands
// at (660, 320). Without any screen the window stays where it is.
void centre(QWidget& window)
{
    window.adjustSize();
    if (const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

} // namespace

// Only the settings store and the permissions model are made here; the monitors and the controller
// wait for controller(). Both are built from references into services_, which is declared before
// them and so is destroyed after them.
AppDelegate::AppDelegate(ShellServices services, QObject* parent) : QObject(parent), services_(std::move(services))
{
    settings_ = std::make_unique<SettingsStore>(*services_.platform.defaults, services_.platform.keyboardLayout.get());
    // Creating the model reads the three permissions once.
    permissions_ =
        std::make_unique<PermissionsManager>(*services_.platform.permissionsProbe, *services_.platform.mainThread);
    // A factory supplied by the caller is kept; the default fills the gap only when there is none.
    if (!services_.makeOnboardingWindow) {
        services_.makeOnboardingWindow = [](PermissionsManager& permissions, std::function<void()> onDone) -> QDialog* {
            return new OnboardingView(permissions, std::move(onDone));
        };
    }
}

// The windows go first, since they use the settings, the permissions and, through their callbacks,
// the controller. The rest follows in the reverse of buildGraph(), so nothing is destroyed while a
// later-built object still refers to it. A window that has already closed is not deleted here: its
// pointer was cleared and its deletion is already posted.
AppDelegate::~AppDelegate()
{
    delete settingsWindow_.data();
    delete onboardingWindow_.data();
    menuBar_.reset();
    controller_.reset();
    hotKeyMonitor_.reset();
    triggerMonitor_.reset();
    thumbnails_.reset();
    mruTracker_.reset();
    registry_.reset();
}

// Builds but does not start: a caller that arrives before launch gets a controller whose start()
// has not run yet. There is no lock, so this relies on being called from the main thread.
SwitcherController& AppDelegate::controller()
{
    if (!controller_)
        buildGraph();
    return *controller_;
}

// The order matters: the controller takes references to the five objects made before it, so each
// of them must exist by then and must outlive it.
void AppDelegate::buildGraph()
{
    const PlatformServices& p = services_.platform;
    registry_ = std::make_unique<WindowRegistry>(*p.windowServer, *p.accessibility, *p.workspace, *p.clock);
    mruTracker_ = std::make_unique<MRUTracker>(*p.workspace, *p.accessibility, *p.windowServer, *p.clock);
    thumbnails_ = std::make_unique<ThumbnailService>(*p.screenCapture, *p.mainThread, *p.clock);
    triggerMonitor_ = std::make_unique<TriggerMonitor>(*p.inputTaps, *p.hidDevices, *p.clock, *p.mainThread);
    hotKeyMonitor_ = std::make_unique<HotKeyMonitor>(*p.hotKeys, *p.clock, *p.mainThread);
    controller_ = SwitcherController::create(*settings_, *permissions_, *registry_, *mruTracker_, *thumbnails_,
                                             *triggerMonitor_, *hotKeyMonitor_, p);
    // The lambda holds its own share of the status item and not the delegate, so it stays valid
    // however long the controller lives. The full stop is added here, so a reason should come
    // without one: "access denied" is shown as "access denied."
    controller_->onOpenFailed = [status = services_.statusItem](const QString& address, const QString& reason) {
        if (status)
            status->showNotification(QStringLiteral("Ambrellis could not open %1").arg(address),
                                     reason + QLatin1Char('.'), StatusItem::NotificationKind::warning);
    };
}

// Dereferences the status item, so one must have been supplied before the first call.
MenuBarController& AppDelegate::menuBar()
{
    if (!menuBar_)
        menuBar_ =
            std::make_unique<MenuBarController>(*services_.statusItem, *permissions_, *settings_, services_.images);
    return *menuBar_;
}

// Gives null both when no settings window is open and when the pointer holds some other kind of
// widget, because dynamic_cast passes null through.
SettingsViewModel* AppDelegate::settingsModel() const
{
    if (auto* w = dynamic_cast<SettingsWindow*>(settingsWindow_.data()))
        return &w->model();
    return nullptr;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The accessory policy and the standard Edit menu have no counterpart here: a
    // tray application has no dock entry, and Qt's text fields carry the editing keys.
    permissions_->refresh();
    Log::app().info(QStringLiteral("permissions \u2014 input monitoring: %1, accessibility: %2, screen recording: %3")
                        .arg(statusRawValue(*permissions_, Authorization::inputMonitoring),
                             statusRawValue(*permissions_, Authorization::accessibility),
                             statusRawValue(*permissions_, Authorization::screenRecording)));

    MenuBarController& bar = menuBar();
    // The menu and the settings store can call back after the delegate has been destroyed; the
    // QPointer turns such a call into nothing.
    const QPointer<AppDelegate> self(this);
    bar.onOpenSettings = [self] {
        if (self)
            self->showSettings();
    };
    bar.onOpenOnboarding = [self] {
        if (self)
            self->showOnboarding();
    };
    // Copied before the menu is rebuilt, because whether it is set decides if the menu has the
    // update row. A handler assigned to the delegate after this point does not reach the bar.
    bar.onCheckForUpdates = onCheckForUpdates;
    bar.rebuildMenu();
    bar.onQuit = services_.requestQuit;
    bar.onViewModeChanged = [self](OverlayViewMode mode) {
        if (self)
            self->viewModeChosen(mode);
    };
    bar.onLayoutStyleChanged = [self](OverlayLayoutStyle style) {
        if (self)
            self->layoutStyleChosen(style);
    };
    services_.platform.defaults->setExternalChangeHandler([self] {
        if (self)
            self->settingsChangedOutside();
    });
    // At most one note is given, and a file that was set aside takes precedence over one left
    // unread.
    if (const auto movedTo = services_.platform.defaults->fileSetAsideAtStart())
        bar.noteSettingsSetAside(*movedTo);
    else if (const auto why = services_.platform.defaults->fileLeftUnreadAtStart())
        bar.noteSettingsLeftUnread(*why);

    controller().start();

    if (permissions_->allGranted()) {
        // Without a setup window to explain it, the first start says once how the
        // switcher opens (and how to reach Settings without a tray).
        const bool firstStart =
            !services_.platform.defaults->object(SettingsStore::Keys::hasCompletedOnboarding).toBool();
        // The stored flag is read above before it is set here; in the other order no start would
        // ever count as the first.
        settings_->setHasCompletedOnboarding(true);
        if (firstStart)
            tellHowToOpen();
    } else {
        // The completed flag is left alone on this path; the setup window's onDone sets it.
        showOnboarding();
    }

    Log::app().info(QStringLiteral("Ambrellis %1 started").arg(MenuBarController::versionString()));
}

// Reads the current settings each time, so a changed button or shortcut is named correctly.
QString AppDelegate::howToOpen() const
{
    return QStringLiteral("To open the switcher, press %1 or %2. Start Ambrellis again to open its settings.")
        .arg(settings_->triggerButton().displayName(), settings_->hotKeyShortcut().desktopName());
}

// The text goes to the menu as well as to a notification, so it can still be read after the
// notification has gone.
void AppDelegate::tellHowToOpen()
{
    const QString text = howToOpen();
    menuBar().setHint(text);
    services_.statusItem->showNotification(QStringLiteral("Ambrellis is running"), text,
                                           StatusItem::NotificationKind::information);
    Log::app().info(QStringLiteral("first start: %1").arg(text));
}

void AppDelegate::applicationWillTerminate()
{
    if (terminated_)
        return;
    // Set before the work begins, so a call that comes back in while the controller is stopping
    // returns at once. It also makes settingsChangedOutside() ignore later changes.
    terminated_ = true;
    // Tests the member instead of calling controller(), which would build the whole graph just to
    // stop it.
    if (controller_)
        controller_->stop();
    permissions_->endPolling();
    Log::app().info(QStringLiteral("Ambrellis terminating"));
}

void AppDelegate::viewModeChosen(OverlayViewMode mode)
{
    // The current layout has a say in the view mode, so the mode stored and logged may differ from
    // the one the menu asked for.
    const OverlayViewMode resolved = resolvedViewMode(settings_->overlayLayoutStyle(), mode);
    settings_->setOverlayViewMode(resolved);
    controller().applySettingsChange();
    refreshSettingsWindow();
    Log::app().info(QStringLiteral("overlay view mode set to %1").arg(viewModeName(resolved)));
}

void AppDelegate::layoutStyleChosen(OverlayLayoutStyle style)
{
    // The store is written first: applySettingsChange() takes no argument, so what the controller
    // applies must already be there.
    settings_->setOverlayLayoutStyle(style);
    controller().applySettingsChange();
    refreshSettingsWindow();
    Log::app().info(QStringLiteral("overlay layout set to %1").arg(layoutStyleName(style)));
}

void AppDelegate::settingsChangedOutside()
{
    if (terminated_)
        return;
    Log::app().info(QStringLiteral("settings changed outside Ambrellis; applying them"));
    // The members are tested directly, so a change that arrives before launch does not build the
    // graph or the menu ahead of time.
    if (controller_)
        controller_->applySettingsChange();
    if (menuBar_)
        menuBar_->updateButton(permissions_->warnings());
    refreshSettingsWindow();
}

void AppDelegate::refreshSettingsWindow()
{
    if (SettingsViewModel* model = settingsModel())
        model->reloadFromStore();
}

void AppDelegate::front(QWidget& window)
{
    if (services_.bringToFront)
        services_.bringToFront(window);
    else
        showRaiseAndActivate(window);
}

bool AppDelegate::handleInstanceRequest(const QByteArray& request)
{
    // The match is exact, byte for byte: "Show-Settings" or a trailing newline is refused.
    if (request != QByteArrayLiteral("show-settings"))
        return false;
    Log::app().info(QStringLiteral("a second launch asked for Settings"));
    showSettings();
    return true;
}

void AppDelegate::showRaiseAndActivate(QWidget& window)
{
    // show() would leave a minimized window minimized, so that case needs showNormal(). Raising
    // and activating come after, once the window is visible.
    if (window.isMinimized())
        window.showNormal();
    else
        window.show();
    window.raise();
    window.activateWindow();
}

void AppDelegate::showSettings()
{
    if (settingsWindow_) {
        front(*settingsWindow_);
        return;
    }
    const QPointer<AppDelegate> self(this);
    // The callbacks look the controller up when they are called, not when the model is built. The
    // last argument tells the model whether the panel can be kept out of screen captures; with no
    // panel yet, the answer is taken as yes.
    auto model = std::make_unique<SettingsViewModel>(
        *settings_,
        [self] {
            if (self)
                self->controller().applySettingsChange();
        },
        [self](SettingsViewModel::CaptureCompletion completion) {
            // Without the delegate the completion is never called.
            if (self)
                self->controller().beginButtonCapture(std::move(completion));
        },
        [self] {
            if (!self)
                return;
            SwitcherController& c = self->controller();
            // Capturing is switched off before its callback is dropped, so the monitor is not left
            // capturing with nobody to tell.
            c.triggerMonitor().setCapturingButton(false);
            c.setOnButtonCaptured({});
        },
        [self] { return self && self->controller().hotKeyMonitor().hasEverFired(); },
        SettingsViewModel::Platform{
            *services_.platform.workspace, *services_.keyMonitors, services_.platform.keyboardLayout.get(),
            !controller().panel() || controller().panel()->canHideFromCaptures(), services_.platform.mainThread.get()});
    auto* window = new SettingsWindow(std::move(model), *permissions_, [self](QWidget* w) {
        if (self)
            self->windowClosed(w);
    });
    // Recorded before the window is shown, because windowClosed() recognises a window only by
    // comparing it with this pointer.
    settingsWindow_ = window;
    centre(*window);
    front(*window);
}

void AppDelegate::showOnboarding()
{
    if (onboardingWindow_) {
        front(*onboardingWindow_);
        return;
    }
    const QPointer<AppDelegate> self(this);
    QDialog* window = services_.makeOnboardingWindow(*permissions_, [self] {
        if (!self)
            return;
        self->settings_->setHasCompletedOnboarding(true);
        // Closing a dialog emits finished, which brings control to windowClosed() below; the
        // pointer is cleared there, not here.
        if (self->onboardingWindow_)
            self->onboardingWindow_->close();
    });
    if (!window)
        return;
    window->setWindowTitle(QStringLiteral("Ambrellis Setup"));
    // Qt must not delete the dialog itself: windowClosed() posts its deletion, or the destructor
    // deletes it if it is still open.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // The dialog finishes however it ends: Done, Escape or the close button.
    connect(window, &QDialog::finished, this, [this, window] { windowClosed(window); });
    onboardingWindow_ = window;
    centre(*window);
    front(*window);
}

// May be called more than once for the same window. The first call clears the matching pointer, so
// a later one matches nothing and posts no second deletion. With the pointer cleared, the next
// request builds a new window.
void AppDelegate::windowClosed(QWidget* window)
{
    if (!window)
        return;
    bool forgotten = false;
    if (window == settingsWindow_.data()) {
        settingsWindow_ = nullptr;
        forgotten = true;
    }
    if (window == onboardingWindow_.data()) {
        onboardingWindow_ = nullptr;
        forgotten = true;
    }
    // Deferred, because the caller is still inside the window's own close event or finished
    // signal.
    if (forgotten)
        window->deleteLater();
}

} // namespace ambrellis
