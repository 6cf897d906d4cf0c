#include "platform/Scheduler.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace ambrellis {

struct MainThreadScheduler::State {
    QObject context;
    std::mutex mutex;
    Token next = 1;
    std::map<Token, std::function<void()>> pending;

    void fire(Token token)
    {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex);
            auto it = pending.find(token);
            if (it == pending.end())
                return;
            fn = std::move(it->second);
            pending.erase(it);
        }
        fn();
    }
};

MainThreadScheduler::MainThreadScheduler() : state_(std::make_shared<State>())
{
    if (auto* app = QCoreApplication::instance())
        state_->context.moveToThread(app->thread());
}

MainThreadScheduler::~MainThreadScheduler()
{
    std::lock_guard lock(state_->mutex);
    state_->pending.clear();
}

Scheduler::Token MainThreadScheduler::schedule(double delaySeconds, std::function<void()> fn)
{
    Token token;
    {
        std::lock_guard lock(state_->mutex);
        token = state_->next++;
        state_->pending.emplace(token, std::move(fn));
    }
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
    if (QThread::currentThread() == state_->context.thread())
        start();
    else
        QMetaObject::invokeMethod(&state_->context, start, Qt::QueuedConnection);
    return token;
}

void MainThreadScheduler::cancel(Token token)
{
    std::lock_guard lock(state_->mutex);
    state_->pending.erase(token);
}

Scheduler::Token ManualScheduler::schedule(double delaySeconds, std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    const Token token = next_++;
    queue_.emplace(std::make_pair(now_ + std::max(0.0, delaySeconds), token), std::move(fn));
    return token;
}

void ManualScheduler::cancel(Token token)
{
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->first.second == token) {
            queue_.erase(it);
            return;
        }
    }
}

void ManualScheduler::advance(double seconds)
{
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(0.0, seconds);
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || queue_.begin()->first.first > target)
                break;
            auto it = queue_.begin();
            const double due = it->first.first;
            if (clock_ && due > now_)
                clock_->advance(due - now_);
            now_ = std::max(now_, due);
            fn = std::move(it->second);
            queue_.erase(it);
        }
        fn();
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
