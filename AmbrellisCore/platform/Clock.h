#pragma once

#include <QtGlobal>

#include <atomic>

namespace ambrellis {

// Wall time is seconds since 2001-01-01 00:00:00 UTC (the reference date of stored
// recency times); uptime is monotonic nanoseconds, immune to clock changes.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual quint64 uptimeNanoseconds() const = 0;

    double uptimeSeconds() const { return double(uptimeNanoseconds()) / 1e9; }

    static const Clock& system();
};

class SystemClock final : public Clock {
public:
    double now() const override;
    quint64 uptimeNanoseconds() const override;
};

// For tests: time moves only when told. Safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double wallStart = 800'000'000.0, quint64 uptimeStart = 1'000'000'000ULL)
        : wall_(wallStart), uptime_(uptimeStart)
    {}

    double now() const override { return wall_.load(); }
    quint64 uptimeNanoseconds() const override { return uptime_.load(); }

    void advance(double seconds)
    {
        wall_.store(wall_.load() + seconds);
        uptime_.fetch_add(quint64(seconds * 1e9 + 0.5));
    }
    void setNow(double wall) { wall_.store(wall); }
    void setUptimeNanoseconds(quint64 ns) { uptime_.store(ns); }

private:
    std::atomic<double> wall_;
    std::atomic<quint64> uptime_;
};

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kReferenceDateOffsetFromUnixEpoch = 978'307'200.0;

} // namespace ambrellis
