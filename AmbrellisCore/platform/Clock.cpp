/*
 * Wall time comes from system_clock, shifted so that Unix time 978307200 reads as 0; uptime comes
 * from steady_clock, whose origin is arbitrary, so compare differences only.
 */
#include "platform/Clock.h"

#include <chrono>

namespace ambrellis {

const Clock& Clock::system()
{
    static const SystemClock clock;
    return clock;
}

double SystemClock::now() const
{
    using namespace std::chrono;
    const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return unix - kReferenceDateOffsetFromUnixEpoch;
}

quint64 SystemClock::uptimeNanoseconds() const
{
    using namespace std::chrono;
    return quint64(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace ambrellis
