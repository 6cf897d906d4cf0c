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

QFuture<ApplicationLaunchResult> Workspace::openApplication(const QUrl&, const OpenConfiguration&)
{
    return QtFuture::makeReadyFuture(
        ApplicationLaunchResult::failure(QStringLiteral("opening applications is not supported here")));
}

bool Workspace::openURL(const QUrl&)
{
    return false;
}

} // namespace ambrellis
