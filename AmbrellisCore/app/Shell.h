#pragma once

#include "platform/linux/InstanceLock.h"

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

// The lock that keeps a second copy from running. When another copy holds it, the
// line "Ambrellis is already running; exiting" is logged and mayRun is false. A lock
// that cannot be taken for another reason is logged and the program runs unguarded.
struct InstanceGuard {
    bool mayRun = false;
    std::unique_ptr<InstanceLock> lock; // held for the life of the program; null unguarded
};
InstanceGuard claimSingleInstance(const QString& lockPath = InstanceLock::defaultPath());

} // namespace ambrellis::Shell
