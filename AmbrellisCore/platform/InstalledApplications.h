#pragma once

#include "platform/ApplicationIcon.h"

#include <QImage>
#include <QString>

#include <optional>
#include <stop_token>
#include <vector>

namespace ambrellis {

// One installed application as the platform describes it.
struct InstalledApplication {
    QString name; // trimmed, never empty
    std::optional<QString> bundleIdentifier;
    QString bundlePath;   // absolute, symbolic links resolved
    ApplicationIcon icon; // null when none; decoded when first drawn
    // The window class its windows carry, when the entry names it (StartupWMClass).
    std::optional<QString> startupWMClass;

    friend bool operator==(const InstalledApplication& a, const InstalledApplication& b)
    {
        return a.name == b.name && a.bundleIdentifier == b.bundleIdentifier && a.bundlePath == b.bundlePath;
    }
};

// A folder or an entry the scan could not read; the scan went on without it.
struct InstalledApplicationProblem {
    QString path;
    QString description;
};

struct InstalledApplicationScan {
    std::vector<InstalledApplication> applications; // in precedence order: earlier folders first
    std::vector<InstalledApplicationProblem> problems;
};

// The applications installed on the machine. Scanning reads the file system and may
// take a while; it never fails as a whole. Safe to call from any thread.
class InstalledApplicationSource {
public:
    virtual ~InstalledApplicationSource() = default;
    virtual InstalledApplicationScan scan() const = 0;
    // The same, ending early with what it found so far once `stop` is requested.
    virtual InstalledApplicationScan scan(std::stop_token stop) const
    {
        (void)stop;
        return scan();
    }
};

} // namespace ambrellis
