#include "platform/Workspace.h"

namespace ambrellis {

std::optional<RunningApplication> Workspace::runningApplication(ProcessID pid) const
{
    for (auto& app : runningApplications()) {
        if (app.processIdentifier == pid)
            return app;
    }
    return std::nullopt;
}

} // namespace ambrellis
