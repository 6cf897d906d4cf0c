#include "app/Shell.h"

#include "common/AppIdentity.h"
#include "common/Log.h"
#include "platform/linux/qt/DeferredIcon.h"
#include "platform/linux/dbus/InstanceChannel.h"

#include "app/BrandImage.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace ambrellis {

namespace {

class WindowIconOnShow final : public QObject {
public:
    WindowIconOnShow(QObject* parent, QIcon icon) : QObject(parent), icon_(std::move(icon)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Sent before the window is mapped, so the icon is there when it appears.
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || !widget->windowIcon().isNull())
            return false;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::ToolTip || type == Qt::Popup || type == Qt::SplashScreen
            || widget->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
            return false;
        widget->setWindowIcon(icon_);
        return false;
    }

private:
    QIcon icon_;
};

} // namespace

bool Shell::hasProbeSwitch(const QStringList& arguments) { return arguments.contains(QStringLiteral("--probe")); }

void Shell::configure(QGuiApplication& application)
{
    QCoreApplication::setApplicationName(AppIdentity::applicationName());
    QCoreApplication::setApplicationVersion(AppIdentity::version());
    QGuiApplication::setDesktopFileName(AppIdentity::bundleIdentifier());
    application.setQuitOnLastWindowClosed(false);
    // The windows' icon in the taskbar: the installed theme's, else the mark that is
    // compiled in. Given to each window the window manager shows as it is shown, not
    // to the whole application: Qt would hand an application icon to the overlay's
    // windows too, decoding it on the first presentation for windows nobody sees it on.
    application.installEventFilter(new WindowIconOnShow(&application, deferredIcon([] {
        const QIcon themed = QIcon::fromTheme(AppIdentity::bundleIdentifier());
        if (!themed.isNull())
            return themed;
        if (const auto mark = BrandImage::loadToDraw(BrandImage::brandMark, BrandImage::kBrandMarkPointSize, false,
                                                     BrandImage::kBrandMarkPointSize, 1))
            return QIcon(QPixmap::fromImage(mark->bestRepresentation(1)));
        return QIcon();
    })));
}

Shell::InstanceGuard Shell::claimSingleInstance(const QString& lockPath)
{
    InstanceGuard guard;
    guard.channelPath = InstanceLock::channelPath(lockPath);
    InstanceLock::Attempt attempt = InstanceLock::acquire(lockPath);
    switch (attempt.outcome) {
    case InstanceLock::Outcome::acquired:
        guard.mayRun = true;
        guard.lock = std::move(attempt.lock);
        break;
    case InstanceLock::Outcome::heldElsewhere: guard.runningElsewhere = true; break;
    case InstanceLock::Outcome::failed:
        // Refusing to start over a lock we cannot even open would leave the user
        // without a switcher for a file-system problem.
        Log::app().error(
            QStringLiteral("instance lock %1 cannot be taken (%2); running without it").arg(lockPath, attempt.reason));
        guard.mayRun = true;
        break;
    }
    return guard;
}

bool Shell::askToShowSettings(const InstanceGuard& guard, double timeoutSeconds)
{
    QString reason;
    if (InstanceChannel::ask(guard.channelPath, InstanceChannel::kShowSettings, timeoutSeconds, &reason)) {
        Log::app().info(QStringLiteral("Ambrellis is already running; asked it to open Settings"));
        return true;
    }
    Log::app().error(QStringLiteral("Ambrellis is already running, but it could not be asked to open Settings (%1); "
                                    "exiting")
                         .arg(reason));
    return false;
}

} // namespace ambrellis
