#pragma once

#include "platform/Clock.h"
#include "platform/InstalledApplications.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace ambrellis {

// One reading of the installed applications for every reader that asks at about the
// same time. At start the window list (to name windows by their entries) and the
// application catalog (for search) both read every desktop entry; through this they
// share one scan: a scan asked for while another runs waits for it, and one asked for
// within `reuseSeconds` of the last one's end takes its result. A scan that was
// stopped early is not shared.
class SharedApplicationScan final : public InstalledApplicationSource {
public:
    static constexpr double kDefaultReuseSeconds = 5;

    SharedApplicationScan(std::shared_ptr<const InstalledApplicationSource> source, const Clock& clock,
                          double reuseSeconds = kDefaultReuseSeconds);

    InstalledApplicationScan scan() const override;
    InstalledApplicationScan scan(std::stop_token stop) const override;

    // Scans of the source made so far (tests count them).
    int scansMade() const;

private:
    std::shared_ptr<const InstalledApplicationSource> source_;
    const Clock& clock_;
    double reuseSeconds_;

    mutable std::mutex mutex_;
    mutable std::condition_variable_any finished_;
    mutable bool running_ = false;
    mutable std::optional<InstalledApplicationScan> last_;
    mutable double lastEnded_ = 0;
    mutable int scansMade_ = 0;
};

} // namespace ambrellis
