/*
 * Runs queued functions either from Qt timers on the main thread or, in the manual version, when
 * the caller advances time. In the first, the functions sit in maps keyed by token under a mutex
 * and a timer callback carries just the token, so erasing the map entry is enough to cancel: a
 * late timer finds nothing. Timers are started on the main thread, and other threads hand their
 * starts over through a queue. Both versions run the functions with the lock released, so these
 * may schedule or cancel calls themselves.
 */
#include "platform/Scheduler.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace ambrellis {

namespace {
// A zero interval would spin the main loop (and a manual scheduler's runDue forever).
constexpr double kMinimumRepeatInterval = 0.001;
} // namespace

// Timer callbacks hold this weakly and lock it for one run, so the maps stay alive until fire() or
// tick() returns even if the call drops the scheduler. The mutex guards next, pending, repeating,
// lenient and starts.
struct MainThreadScheduler::State {
    QObject context;
    std::mutex mutex;
    Token next = 1;
    std::map<Token, std::function<void()>> pending;
    std::map<Token, std::shared_ptr<std::function<void()>>> repeating;
    std::map<Token, QTimer*> timers; // main thread only
    // Calls of pending that may run at another call's wake-up, from when on.
    std::map<Token, std::chrono::steady_clock::time_point> lenient;
    // Timer starts asked for on other threads, taken on the main thread.
    std::vector<std::function<void()>> starts;
    QTimer* wake = nullptr;

    State()
    {
        wake = new QTimer(&context);
        wake->setSingleShot(true);
        wake->setInterval(0);
        QObject::connect(wake, &QTimer::timeout, &context, [this] { takeStarts(); });
    }

    // On the main thread at once; from another thread through the lock and Qt's
    // queued call of the wake timer's start(), which carries nothing made on the
    // calling thread: a posted closure would be read on the main thread after a
    // hand-over inside Qt that ThreadSanitizer cannot follow.
    void onMainThread(std::function<void()> start)
    {
        if (QThread::currentThread() == context.thread()) {
            start();
            return;
        }
        {
            std::lock_guard lock(mutex);
            starts.push_back(std::move(start));
        }
        QMetaObject::invokeMethod(wake, "start", Qt::QueuedConnection);
    }

    // Takes the whole batch at one wake-up, since starts queued from several threads share the one
    // zero timer. Swapping them out first lets a start take the lock itself.
    void takeStarts()
    {
        std::vector<std::function<void()>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(starts);
        }
        for (auto& start : taken)
            start();
    }

    // The shared pointer keeps the function alive while it runs, since cancelling its own token
    // erases the map's copy. A missing entry means it was cancelled, and its timer is removed
    // here.
    void tick(Token token)
    {
        std::shared_ptr<std::function<void()>> fn;
        {
            std::lock_guard lock(mutex);
            auto it = repeating.find(token);
            if (it != repeating.end())
                fn = it->second;
        }
        if (!fn) {
            dropTimer(token);
            return;
        }
        (*fn)();
        runLenientDue();
    }

    // The calls that may run now that the main thread is awake anyway.
    void runLenientDue()
    {
        std::vector<std::function<void()>> due;
        std::vector<Token> taken;
        {
            std::lock_guard lock(mutex);
            const auto now = std::chrono::steady_clock::now();
            // With scheduleWithin(1, 5) and another call firing after 2 seconds, the earliest
            // moment has passed, so the call runs then and its 5-second timer is dropped; at 0.5
            // seconds it would be left waiting. The walk goes by token, so calls taken together
            // run in the order they were scheduled.
            for (auto it = lenient.begin(); it != lenient.end();) {
                if (it->second > now) {
                    ++it;
                    continue;
                }
                // The destructor empties pending but not lenient, so an entry may have no call
                // left.
                if (auto call = pending.find(it->first); call != pending.end()) {
                    due.push_back(std::move(call->second));
                    pending.erase(call);
                }
                taken.push_back(it->first);
                it = lenient.erase(it);
            }
        }
        // Their own timers would wake the loop for nothing.
        for (Token token : taken)
            dropTimer(token);
        for (auto& fn : due)
            fn();
    }

    void dropTimer(Token token)
    {
        auto it = timers.find(token);
        if (it == timers.end())
            return;
        it->second->stop();
        // Not deleted at once, because this may run inside the timer's own timeout signal.
        it->second->deleteLater();
        timers.erase(it);
    }

    void fire(Token token)
    {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex);
            auto it = pending.find(token);
            if (it == pending.end())
                return;
            // Moved out and erased under the lock, so no later wake-up can run the same call
            // again.
            fn = std::move(it->second);
            pending.erase(it);
            lenient.erase(token);
        }
        fn();
        runLenientDue();
    }
};

MainThreadScheduler::MainThreadScheduler() : state_(std::make_shared<State>())
{
    // The wake timer is a child of context and moves with it, so a scheduler built on a worker
    // thread still fires on the application's thread. Without an application object both stay on
    // the constructing thread.
    if (auto* app = QCoreApplication::instance())
        state_->context.moveToThread(app->thread());
}

MainThreadScheduler::~MainThreadScheduler()
{
    // Destroyed outside the lock: what a dropped call holds may cancel calls of its own.
    std::map<Token, std::function<void()>> pending;
    std::map<Token, std::shared_ptr<std::function<void()>>> repeating;
    // Declared last, so the lock is released before the two maps above are destroyed.
    std::lock_guard lock(state_->mutex);
    pending.swap(state_->pending);
    repeating.swap(state_->repeating);
}

Scheduler::Token MainThreadScheduler::schedule(double delaySeconds, std::function<void()> fn)
{
    Token token;
    {
        std::lock_guard lock(state_->mutex);
        token = state_->next++;
        state_->pending.emplace(token, std::move(fn));
    }
    // Rounded up, so 0.0004 seconds becomes 1 ms instead of 0; a negative delay counts as 0. The
    // count begins when the timer starts, after any hand-over from another thread.
    const int ms = delaySeconds <= 0 ? 0 : int(std::ceil(delaySeconds * 1000.0));
    std::weak_ptr<State> weak = state_;
    auto start = [weak, token, ms] {
        auto state = weak.lock();
        if (!state)
            return;
        QTimer::singleShot(ms, &state->context, [weak, token] {
            if (auto s = weak.lock())
                s->fire(token);
        });
    };
    state_->onMainThread(std::move(start));
    return token;
}

Scheduler::Token MainThreadScheduler::scheduleWithin(double earliestSeconds, double latestSeconds,
                                                     std::function<void()> fn)
{
    // A window given backwards shrinks to its earliest moment: (3, 1) is treated as (3, 3).
    const double latest = std::max(earliestSeconds, latestSeconds);
    const auto earliest =
        std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, earliestSeconds)));
    Token token;
    {
        std::lock_guard lock(state_->mutex);
        token = state_->next++;
        state_->pending.emplace(token, std::move(fn));
        state_->lenient.emplace(token, earliest);
    }
    const int ms = latest <= 0 ? 0 : int(std::ceil(latest * 1000.0));
    std::weak_ptr<State> weak = state_;
    // A timer of its own, so that a call run at another's wake-up takes its timer along.
    auto start = [weak, token, ms] {
        auto state = weak.lock();
        if (!state)
            return;
        {
            std::lock_guard lock(state->mutex);
            if (!state->pending.count(token))
                return; // ran or was cancelled before it started
        }
        auto* timer = new QTimer(&state->context);
        timer->setSingleShot(true);
        timer->setInterval(ms);
        QObject::connect(timer, &QTimer::timeout, &state->context, [weak, token] {
            if (auto s = weak.lock()) {
                // fire() does not drop the timer of its own token, so that is done here, before
                // the call runs.
                s->dropTimer(token);
                s->fire(token);
            }
        });
        state->timers.emplace(token, timer);
        timer->start();
    };
    state_->onMainThread(std::move(start));
    return token;
}

Scheduler::Token MainThreadScheduler::scheduleRepeating(double intervalSeconds, std::function<void()> fn)
{
    Token token;
    {
        std::lock_guard lock(state_->mutex);
        token = state_->next++;
        state_->repeating.emplace(token, std::make_shared<std::function<void()>>(std::move(fn)));
    }
    // 0.25 seconds gives 250 ms, while 0 or a negative interval is raised to 1 ms.
    const int ms = int(std::ceil(std::max(intervalSeconds, kMinimumRepeatInterval) * 1000.0));
    std::weak_ptr<State> weak = state_;
    auto start = [weak, token, ms] {
        auto state = weak.lock();
        if (!state)
            return;
        {
            std::lock_guard lock(state->mutex);
            if (!state->repeating.count(token))
                return; // cancelled before it started
        }
        auto* timer = new QTimer(&state->context);
        timer->setInterval(ms);
        QObject::connect(timer, &QTimer::timeout, &state->context, [weak, token] {
            if (auto s = weak.lock())
                s->tick(token);
        });
        state->timers.emplace(token, timer);
        timer->start();
    };
    state_->onMainThread(std::move(start));
    return token;
}

// Erasing an absent token does nothing, so one path serves each kind of call. The timer of a plain
// schedule() is not kept in timers, so it still fires and finds no call. A call already running is
// not interrupted.
void MainThreadScheduler::cancel(Token token)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.erase(token);
        state_->repeating.erase(token);
        state_->lenient.erase(token);
    }
    // Off the main thread the timer goes at its next tick, finding its call gone.
    if (QThread::currentThread() == state_->context.thread())
        state_->dropTimer(token);
}

Scheduler::Token ManualScheduler::schedule(double delaySeconds, std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    const Token token = next_++;
    // The key pairs due time with token, so calls due at the same moment run in the order they
    // were scheduled.
    queue_.emplace(std::make_pair(now_ + std::max(0.0, delaySeconds), token),
                   Entry{std::make_shared<std::function<void()>>(std::move(fn)), 0});
    return token;
}

Scheduler::Token ManualScheduler::scheduleRepeating(double intervalSeconds, std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    const Token token = next_++;
    const double interval = std::max(intervalSeconds, kMinimumRepeatInterval);
    queue_.emplace(std::make_pair(now_ + interval, token),
                   Entry{std::make_shared<std::function<void()>>(std::move(fn)), interval});
    return token;
}

void ManualScheduler::cancel(Token token)
{
    std::lock_guard lock(mutex_);
    // The queue is ordered by due time first, so a token has to be searched for.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->first.second == token) {
            queue_.erase(it);
            return;
        }
    }
}

// A call repeating every second from time 0 runs at 1 and 2 in advance(2.5) and stays queued for
// 3, and the time ends at 2.5. The target is fixed at the start; calls added along the way run too
// if they fall due at or before it.
void ManualScheduler::advance(double seconds)
{
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(0.0, seconds);
    }
    for (;;) {
        std::shared_ptr<std::function<void()>> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || queue_.begin()->first.first > target)
                break;
            auto it = queue_.begin();
            const double due = it->first.first;
            const Token token = it->first.second;
            // The clock moves first, so the function sees its own due time as now.
            if (clock_ && due > now_)
                clock_->advance(due - now_);
            now_ = std::max(now_, due);
            Entry entry = std::move(it->second);
            queue_.erase(it);
            fn = entry.fn;
            // Queued again before running, so that fn cancelling its own token ends it.
            if (entry.interval > 0)
                queue_.emplace(std::make_pair(due + entry.interval, token), std::move(entry));
        }
        (*fn)();
    }
    std::lock_guard lock(mutex_);
    if (clock_ && target > now_)
        clock_->advance(target - now_);
    now_ = target;
}

std::size_t ManualScheduler::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

} // namespace ambrellis
