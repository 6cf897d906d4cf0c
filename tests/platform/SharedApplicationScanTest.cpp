/*
 * Checks that readers asking for the installed applications at about the same time share one
 * reading. The source is a fake that a test can hold in the middle of a reading, so a second
 * reader is sure to find the first still busy. Each result is named after the number of its
 * reading, which tells shared results from fresh ones. The five seconds of sharing are measured on
 * a manual clock.
 */
#include "platform/SharedApplicationScan.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace ambrellis;

namespace {

// Desktop entries whose reading the test holds and lets go, counting the readings.
class HeldSource final : public InstalledApplicationSource {
public:
    // A default token can never ask for a stop, so this form ends only by release or by the time
    // limit.
    InstalledApplicationScan scan() const override { return scan(std::stop_token()); }
    InstalledApplicationScan scan(std::stop_token stop) const override
    {
        std::unique_lock lock(mutex_);
        // Counted and announced before the wait, so waitForScans() can see a reading that has
        // begun and is being held.
        ++scans_;
        changed_.notify_all();
        // The wait gives up the lock, so hold() and scans() still work meanwhile. It ends on
        // release, on a stop request or after ten seconds, so a failing test does not hang.
        changed_.wait_for(lock, stop, std::chrono::seconds(10), [&] { return released_; });
        InstalledApplication app;
        app.name = QStringLiteral("Files %1").arg(scans_);
        app.bundlePath = QStringLiteral("/apps/files.desktop");
        return {{app}, {}};
    }
    void hold(bool held)
    {
        std::lock_guard lock(mutex_);
        released_ = !held;
        changed_.notify_all();
    }
    void waitForScans(int n) const
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return scans_ >= n; });
    }
    int scans() const
    {
        std::lock_guard lock(mutex_);
        return scans_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    mutable int scans_ = 0;
    bool released_ = true;
};

QString firstName(const InstalledApplicationScan& scan)
{
    return scan.applications.empty() ? QString() : scan.applications.front().name;
}

} // namespace

TEST(SharedApplicationScan, ReadersAtAboutTheSameTimeShareOneReading)
{
    auto source = std::make_shared<HeldSource>();
    ManualClock clock;
    SharedApplicationScan shared(source, clock, 5);

    // Two readers while the first reading runs: the second waits for it.
    source->hold(true);
    auto first = std::async(std::launch::async, [&] { return shared.scan(); });
    // Makes sure the first reader is inside the source before the second starts; otherwise either
    // could be the one that reads.
    source->waitForScans(1);
    auto second = std::async(std::launch::async, [&] { return shared.scan(); });
    source->hold(false);
    EXPECT_EQ(firstName(first.get()), QStringLiteral("Files 1"));
    EXPECT_EQ(firstName(second.get()), QStringLiteral("Files 1"));
    EXPECT_EQ(source->scans(), 1);

    // Soon after, the same reading; later, a new one.
    clock.advance(4.9);
    EXPECT_EQ(firstName(shared.scan()), QStringLiteral("Files 1"));
    // The reading is now 5.1 seconds old, just over the limit of 5; at 4.9 it was still shared.
    clock.advance(0.2);
    EXPECT_EQ(firstName(shared.scan()), QStringLiteral("Files 2"));
    EXPECT_EQ(shared.scansMade(), 2);
}

TEST(SharedApplicationScan, AStoppedReadingIsNotSharedAndAStoppedWaiterGoesAtOnce)
{
    auto source = std::make_shared<HeldSource>();
    ManualClock clock;
    SharedApplicationScan shared(source, clock, 5);

    source->hold(true);
    std::stop_source leader;
    auto first = std::async(std::launch::async, [&] { return shared.scan(leader.get_token()); });
    source->waitForScans(1);
    std::stop_source waiter;
    auto second = std::async(std::launch::async, [&] { return shared.scan(waiter.get_token()); });
    waiter.request_stop();
    // The first reader is still held here, so the second can only return this soon by leaving its
    // wait.
    EXPECT_TRUE(second.get().applications.empty()) << "a stopped waiter takes nothing";
    leader.request_stop();
    first.get();

    // The stopped reading may be partial: the next reader reads afresh.
    source->hold(false);
    // The clock has not moved, so by age alone the first reading could still be shared; a second
    // one shows that it was thrown away because it was stopped.
    EXPECT_EQ(firstName(shared.scan()), QStringLiteral("Files 2"));
    // The leader's reading and this last one: the stopped waiter never started its own.
    EXPECT_EQ(source->scans(), 2);
}
