#pragma once

#include "platform/Scheduler.h"

#include <QFuture>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ambrellis {

namespace handoff {

// The one owned pointer a continuation carries. Qt runs a continuation on the thread
// that finished the future, after a hand-over under a lock inside QtCore that
// ThreadSanitizer cannot see; so the pointer moves only by a release store and an
// acquire load of its own, which orders what the main thread set up before whatever
// the finishing thread reads, for the checker as well. Atomic for that ordering only:
// one thread at a time holds it.
template <class Held>
class Owned {
public:
    explicit Owned(Held* state) { state_.store(state, std::memory_order_release); }
    Owned(Owned&& other) noexcept { state_.store(other.release(), std::memory_order_release); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned& operator=(Owned&&) = delete;
    // A continuation Qt drops unrun (its future was cancelled) frees the state on the
    // thread that dropped it.
    ~Owned() { delete state_.load(std::memory_order_acquire); }

    std::unique_ptr<Held> take() { return std::unique_ptr<Held>(release()); }

private:
    Held* release()
    {
        Held* state = state_.load(std::memory_order_acquire);
        state_.store(nullptr, std::memory_order_release);
        return state;
    }

    std::atomic<Held*> state_;
};

template <class Fn>
struct State {
    Scheduler* mainThread; // null: run where the future finished
    std::shared_ptr<Scheduler> keep; // null when the caller keeps the scheduler alive
    Fn onMain;
};

template <class T>
struct HandlerOf {
    using type = std::function<void(T)>;
};
template <>
struct HandlerOf<void> {
    using type = std::function<void()>;
};
template <class T>
using Handler = typename HandlerOf<T>::type;

// The continuation itself. Qt calls it once; a second call has nothing to hand over.
template <class T, bool passOn>
struct Carrier {
    Owned<State<Handler<T>>> state;

    auto operator()(T value)
    {
        const auto taken = state.take();
        if constexpr (passOn) {
            if (taken)
                taken->onMain(value);
            return value;
        } else {
            if (!taken)
                return;
            if (!taken->mainThread)
                taken->onMain(std::move(value));
            else
                taken->mainThread->post(
                    [onMain = std::move(taken->onMain), value = std::move(value)]() mutable { onMain(std::move(value)); });
        }
    }
};

template <>
struct Carrier<void, false> {
    Owned<State<Handler<void>>> state;

    void operator()()
    {
        const auto taken = state.take();
        if (!taken)
            return;
        if (!taken->mainThread)
            taken->onMain();
        else
            taken->mainThread->post(std::move(taken->onMain));
    }
};

template <class T, bool passOn>
Carrier<T, passOn> carry(Scheduler* mainThread, std::shared_ptr<Scheduler> keep, Handler<T> onMain)
{
    return Carrier<T, passOn>{Owned<State<Handler<T>>>(new State<Handler<T>>{mainThread, std::move(keep), std::move(onMain)})};
}

} // namespace handoff

// Hands a future's answer to onMain on the main thread, through the scheduler's own
// lock. A future that finishes without an answer (cancelled) delivers nothing, as
// with QFuture::then. What onMain holds is freed on the main thread once it ran, or
// on the finishing thread when nothing is delivered.
template <class T>
void deliverOnMainThread(QFuture<T> future, std::shared_ptr<Scheduler> mainThread, handoff::Handler<T> onMain)
{
    Scheduler* scheduler = mainThread.get();
    future.then(handoff::carry<T, false>(scheduler, std::move(mainThread), std::move(onMain)));
}

// Runs fn with the answer on the thread that finishes the future (at once when it has
// finished already): for what needs no main thread, such as a log line. What fn holds
// reaches that thread the same ordered way.
template <class T>
void whenAnswered(QFuture<T> future, handoff::Handler<T> fn)
{
    future.then(handoff::carry<T, false>(nullptr, nullptr, std::move(fn)));
}

// The same, and the future returned finishes with the answer once fn has run, so a
// caller that waits for it sees what fn did (a post to the main thread, say).
template <class T>
QFuture<T> whenAnsweredAndPassOn(QFuture<T> future, std::function<void(T)> fn)
{
    static_assert(!std::is_void_v<T> && std::is_copy_constructible_v<T>, "the answer is both used and passed on");
    return future.then(handoff::carry<T, true>(nullptr, nullptr, std::move(fn)));
}

} // namespace ambrellis
