#pragma once

#include "platform/InstalledApplications.h"

#include <mutex>

namespace ambrellis {

// The installed applications of the simulated machine, with the problems a scan of it
// reports. Safe from any thread.
class SimulatedInstalledApplications final : public InstalledApplicationSource {
public:
    // Answers the application as added (its path defaults to "/apps/<name>.desktop").
    InstalledApplication add(const QString& name, std::optional<QString> bundleIdentifier = std::nullopt,
                             QString bundlePath = {});
    // An entry the scan cannot read.
    void addProblem(const QString& path, const QString& description);

    InstalledApplicationScan scan() const override;
    int scanCount() const;

private:
    mutable std::mutex mutex_;
    InstalledApplicationScan contents_;
    mutable int scans_ = 0;
};

} // namespace ambrellis
