#include "app/Shell.h"

#include "common/AppIdentity.h"
#include "common/Log.h"
#include "platform/linux/InstanceChannel.h"

#include "app/BrandImage.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

namespace ambrellis {

bool Shell::hasProbeSwitch(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--probe"));
}

void Shell::configure(QGuiApplication& application)
{
    QCoreApplication::setApplicationName(AppIdentity::applicationName());
    QCoreApplication::setApplicationVersion(AppIdentity::version());
    QGuiApplication::setDesktopFileName(AppIdentity::bundleIdentifier());
    application.setQuitOnLastWindowClosed(false);
    // The windows' icon in the taskbar: the installed theme's, else the mark that is
    // compiled in.
    QIcon icon = QIcon::fromTheme(AppIdentity::bundleIdentifier());
    if (icon.isNull()) {
        if (const auto mark = BrandImage::load(BrandImage::brandMark, BrandImage::kBrandMarkPointSize, false))
            icon = QIcon(QPixmap::fromImage(mark->bestRepresentation(1)));
    }
    QGuiApplication::setWindowIcon(icon);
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
    case InstanceLock::Outcome::heldElsewhere:
        guard.runningElsewhere = true;
        break;
    case InstanceLock::Outcome::failed:
        // Refusing to start over a lock we cannot even open would leave the user
        // without a switcher for a file-system problem.
        Log::app().error(QStringLiteral("instance lock %1 cannot be taken (%2); running without it")
                             .arg(lockPath, attempt.reason));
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
