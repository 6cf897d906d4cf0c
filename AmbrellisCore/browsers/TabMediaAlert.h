#pragma once

#include "windows/WindowEntry.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace ambrellis {

// What a browser tab's media indicator says: the tab plays sound, or records from
// the microphone or camera. Browsers append the indicator to the tab button's
// description ("News – Audio playing").
class TabMediaAlert {
public:
    enum Value : std::uint8_t { playingAudio, recording };

    constexpr TabMediaAlert(Value value = playingAudio) : value_(value) {}
    constexpr operator Value() const { return value_; }

    struct Reading;
    struct Survey;

    // The indicator named by one description, if any: the first part after a " – "
    // whose head (before a " - " annotation) is a known phrase, case counting.
    static std::optional<TabMediaAlert> alert(const QString& accessibilityDescription);

    // Per window, recording wins over playing audio.
    static std::map<WindowID, TabMediaAlert> windowAlerts(const std::vector<Reading>& readings);
    // Per tab card identity: the first reading of the card's process whose
    // description is the tab's title followed by nothing or an indicator.
    static std::map<QString, TabMediaAlert> alerts(const std::vector<WindowEntry>& entries,
                                                   const std::vector<Reading>& readings);

private:
    Value value_;
};

// One tab button that shows an indicator.
struct TabMediaAlert::Reading {
    ProcessID processID = 0;
    std::optional<WindowID> windowID; // absent when the window's number cannot be read
    QString accessibilityDescription;
    TabMediaAlert alert;

    friend bool operator==(const Reading&, const Reading&) = default;
};

// The readings of one survey, in survey order.
struct TabMediaAlert::Survey {
    std::vector<Reading> readings;

    static Survey empty() { return {}; }
    std::set<ProcessID> narrowedProcesses() const;

    friend bool operator==(const Survey&, const Survey&) = default;
};

} // namespace ambrellis
