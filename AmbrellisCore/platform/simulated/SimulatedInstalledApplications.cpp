/*
 * Holds applications and scan problems in memory and hands out copies of them through scan(). One
 * mutex guards both the contents and the scan counter, so entries can be added while another
 * thread scans.
 */
#include "platform/simulated/SimulatedInstalledApplications.h"

namespace ambrellis {

InstalledApplication SimulatedInstalledApplications::add(const QString& name, std::optional<QString> bundleIdentifier,
                                                         QString bundlePath)
{
    InstalledApplication app;
    app.name = name;
    app.bundleIdentifier = std::move(bundleIdentifier);
    // An application named "Notes" with an empty path gets "/apps/Notes.desktop".
    app.bundlePath = bundlePath.isEmpty() ? QStringLiteral("/apps/%1.desktop").arg(name) : std::move(bundlePath);
    std::lock_guard lock(mutex_);
    contents_.applications.push_back(app);
    return app;
}

void SimulatedInstalledApplications::addProblem(const QString& path, const QString& description)
{
    std::lock_guard lock(mutex_);
    contents_.problems.push_back({path, description});
}

InstalledApplicationScan SimulatedInstalledApplications::scan() const
{
    std::lock_guard lock(mutex_);
    // Counted under the same lock that copies the contents.
    ++scans_;
    return contents_;
}

int SimulatedInstalledApplications::scanCount() const
{
    std::lock_guard lock(mutex_);
    return scans_;
}

} // namespace ambrellis
