#pragma once

#include "windows/WindowEntry.h"

#include <QString>

#include <optional>

namespace ambrellis {

// The texts of the hub's lines for one card of a radial overlay.
struct HubSummary {
    std::optional<QString> identifyingSource; // a web entry's source label or a window's site host
    QString applicationName;
    std::optional<QString> position; // "2 of 5"
    bool isOnAnotherDesktop = false;
    std::optional<QString> lastSeen; // relative age of the last sighting on the active Space

    friend bool operator==(const HubSummary&, const HubSummary&) = default;

    // `now` is wall time in seconds since 2001-01-01, like the entry's last-seen time.
    static HubSummary make(const WindowEntry& entry, const std::optional<QString>& siteHost,
                           std::optional<int> windowIndex, std::optional<int> windowCount, double now);

    std::optional<QString> sourceLine() const;
    std::optional<QString> statusLine(bool includingAge) const;

    // "just now", "5m ago", "3h ago", "2d ago" (whole units, truncated).
    static QString relativeAge(double seconds);
};

} // namespace ambrellis
