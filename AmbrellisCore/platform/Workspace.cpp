/*
 * Supplies defaults a platform can override: the lookup searches a fresh runningApplications list,
 * and both openers return already finished futures holding a failure, so waiting on them does not
 * block.
 */
#include "platform/Workspace.h"

namespace ambrellis {

std::optional<RunningApplication> Workspace::runningApplication(ProcessID pid) const
{
    // The first match is copied out, because the list ends with the loop.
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

QFuture<URLOpenResult> Workspace::openURL(const QUrl&)
{
    return QtFuture::makeReadyFuture(URLOpenResult::failure(QStringLiteral("opening addresses is not supported here")));
}

} // namespace ambrellis
