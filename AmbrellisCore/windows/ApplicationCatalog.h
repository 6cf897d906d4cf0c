#pragma once

#include "platform/InstalledApplications.h"
#include "windows/WindowEntry.h"

#include <mutex>
#include <optional>
#include <vector>

namespace ambrellis {

// The installed applications typing into the overlay can offer to open. Scanned
// once, on first use: duplicates removed (the first folder wins), sorted by name as
// a file browser sorts, and kept; an application that fails to open can be struck
// from the kept list. Usable from any thread; the lock is never held during a scan.
class ApplicationCatalog final {
public:
    // The source must outlive the catalog. Does no I/O.
    explicit ApplicationCatalog(const InstalledApplicationSource& source) : source_(source) {}

    // The sorted list; the first call scans and blocks until the scan is done.
    std::vector<LaunchableApplication> applications();
    // Strikes every entry at the application's location from the kept list; before
    // the first scan it has no lasting effect.
    void remove(const LaunchableApplication& application);
    // Scans again and replaces the kept list (applications installed or removed since).
    std::vector<LaunchableApplication> refresh();

private:
    std::vector<LaunchableApplication> scan() const;

    const InstalledApplicationSource& source_;
    std::mutex lock_;
    std::optional<std::vector<LaunchableApplication>> cache_;
};

} // namespace ambrellis
