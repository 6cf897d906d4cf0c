#pragma once

#include "platform/Clock.h"

#include <optional>

namespace ambrellis {

// When a press happened: the clock when the main loop handled it, and the event's own
// time when its source gives one.
struct PressMoment {
    quint64 handledAt = 0; // Clock uptime nanoseconds
    quint64 eventTime = 0; // the source's own timestamp in nanoseconds; 0 when unknown
};

inline PressMoment pressMoment(const Clock& clock, quint64 eventTime) { return {clock.uptimeNanoseconds(), eventTime}; }

// Seconds from the press to a release. A busy main loop handles both late, so the
// events' own times decide when both carry one; otherwise the handling times do.
inline double heldSeconds(const std::optional<PressMoment>& press, quint64 releaseEventTime, const Clock& clock)
{
    if (!press)
        return 0;
    if (press->eventTime != 0 && releaseEventTime != 0 && releaseEventTime >= press->eventTime)
        return double(releaseEventTime - press->eventTime) / 1e9;
    const quint64 now = clock.uptimeNanoseconds();
    return now > press->handledAt ? double(now - press->handledAt) / 1e9 : 0;
}

} // namespace ambrellis
