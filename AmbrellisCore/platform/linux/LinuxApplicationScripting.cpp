/*
 * Answers each script with a fixed applicationNotRunning error, without reading or running the
 * source.
 */
#include "platform/linux/LinuxApplicationScripting.h"

namespace ambrellis {

ScriptResult LinuxApplicationScripting::execute(const QString&)
{
    return ScriptResult::error(applicationNotRunning, QStringLiteral("Application isn’t running."));
}

} // namespace ambrellis
