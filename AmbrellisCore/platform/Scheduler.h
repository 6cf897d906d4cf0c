#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ambrellis {

class ManualClock;

// Runs functions on the main thread after a delay. A token names one scheduled call;
// cancelling a call that already ran, or token 0, does nothing.
class Scheduler {
public:
    using Token = quint64;

    virtual ~Scheduler() = default;
    virtual Token schedule(double delaySeconds, std::function<void()> fn) = 0;
    // Runs fn on the main thread every `intervalSeconds` (the first time one interval
    // from now) until the token is cancelled, which fn itself may do. It keeps firing
    // while a pop-up menu tracks.
    virtual Token scheduleRepeating(double intervalSeconds, std::function<void()> fn) = 0;
    virtual void cancel(Token token) = 0;
    // Runs fn once, no sooner than `earliestSeconds` from now and no later than
    // `latestSeconds`: where the scheduler can, at a wake-up of its own main thread
    // it makes anyway in that window (another of its calls), so work that may wait a
    // little wakes nothing itself. By default at the earliest.
    virtual Token scheduleWithin(double earliestSeconds, double latestSeconds, std::function<void()> fn)
    {
        (void)latestSeconds;
        return schedule(earliestSeconds, std::move(fn));
    }

    // Runs fn on the main thread as soon as possible (callable from any thread).
    Token post(std::function<void()> fn) { return schedule(0, std::move(fn)); }
};

// The real scheduler: Qt timers on the main (GUI) thread.
class MainThreadScheduler final : public Scheduler {
public:
    MainThreadScheduler();
    ~MainThreadScheduler() override;

    Token schedule(double delaySeconds, std::function<void()> fn) override;
    Token scheduleRepeating(double intervalSeconds, std::function<void()> fn) override;
    void cancel(Token token) override;
    // Run after the first of its calls that fires in the window, else by a timer at
    // the window's end.
    Token scheduleWithin(double earliestSeconds, double latestSeconds, std::function<void()> fn) override;

private:
    struct State;
    // Shared with the queued timer starts, which may outlive the scheduler.
    std::shared_ptr<State> state_;
};

// For tests: calls run only when the test advances time. Advancing also moves the
// manual clock, so code under test sees a consistent "now" in every callback.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock* clock = nullptr) : clock_(clock) {}

    Token schedule(double delaySeconds, std::function<void()> fn) override;
    // A repeating call is due again one interval after each run.
    Token scheduleRepeating(double intervalSeconds, std::function<void()> fn) override;
    void cancel(Token token) override;

    // Runs, in due order, every call due within the next `seconds` (including calls
    // scheduled by those calls), then leaves the time at now + seconds.
    void advance(double seconds);
    // Runs the calls that are due now (delay 0 included) without moving time.
    void runDue() { advance(0); }
    std::size_t pendingCount() const;
    double now() const { return now_; }

private:
    struct Entry {
        std::shared_ptr<std::function<void()>> fn;
        double interval = 0; // 0: runs once
    };
    mutable std::mutex mutex_;
    ManualClock* clock_;
    double now_ = 0;
    Token next_ = 1;
    std::map<std::pair<double, Token>, Entry> queue_;
};

} // namespace ambrellis
