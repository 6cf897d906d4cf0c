#pragma once

#include "platform/linux/system/InstanceLock.h"

#include <QString>
#include <QStringList>

#include <memory>

class QGuiApplication;

namespace ambrellis::Shell {

// Whether the arguments hold an element exactly "--probe" (anywhere among them).
bool hasProbeSwitch(const QStringList& arguments);

// The desktop's shell facts on the application object: it keeps running when its
// last window closes (the tray item stays), and it carries the program's names.
void configure(QGuiApplication& application);

// The lock that keeps a second copy from running on the same display. When another
// copy holds it, mayRun is false and runningElsewhere true: the launch should ask that
// copy to open its settings (askToShowSettings) and end. A lock that cannot be taken
// for another reason is logged and the program runs unguarded.
struct InstanceGuard {
    bool mayRun = false;
    bool runningElsewhere = false;
    std::unique_ptr<InstanceLock> lock; // held for the life of the program; null unguarded
    QString channelPath;                // where the holder of the lock listens
};
InstanceGuard claimSingleInstance(const QString& lockPath = InstanceLock::defaultPath());

// The second launch: asks the copy that holds the lock to bring its settings window
// to the front, so that starting the program again (from an application menu, say)
// is the way to Settings on a desktop without a tray. Logs what happened; true when
// the running copy said it did.
bool askToShowSettings(const InstanceGuard& guard, double timeoutSeconds = 3);

} // namespace ambrellis::Shell
