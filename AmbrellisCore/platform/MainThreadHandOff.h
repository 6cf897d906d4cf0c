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

// The one owned pointer a continuation carries (Qt calls a continuation once, and
// never one moved from). Qt runs a continuation on the thread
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

template <class T, class R>
struct FunctionOf {
    using type = std::function<R(T)>;
};
template <class R>
struct FunctionOf<void, R> {
    using type = std::function<R()>;
};
// What a hand-over runs: R from the answer T (or from nothing, for a future of void).
template <class T, class R = void>
using Function = typename FunctionOf<T, R>::type;

// Runs fn where the future finished; fn's result is the continuation's.
template <class T, class R>
struct InPlace {
    Owned<Function<T, R>> fn;

    R operator()(T value)
    {
        const std::unique_ptr<Function<T, R>> taken = fn.take();
        return (*taken)(std::move(value));
    }
};

template <class R>
struct InPlace<void, R> {
    Owned<Function<void, R>> fn;

    R operator()()
    {
        const std::unique_ptr<Function<void, R>> taken = fn.take();
        return (*taken)();
    }
};

// Posts fn with the answer to the main thread.
template <class T>
struct ToMainThread {
    struct State {
        std::shared_ptr<Scheduler> mainThread;
        Function<T> onMain;
    };
    Owned<State> state;

    void operator()(T value)
    {
        const std::unique_ptr<State> taken = state.take();
        taken->mainThread->post(
            [onMain = std::move(taken->onMain), value = std::move(value)]() mutable { onMain(std::move(value)); });
    }
};

template <>
struct ToMainThread<void> {
    struct State {
        std::shared_ptr<Scheduler> mainThread;
        Function<void> onMain;
    };
    Owned<State> state;

    void operator()()
    {
        const std::unique_ptr<State> taken = state.take();
        taken->mainThread->post(std::move(taken->onMain));
    }
};

template <class T, class F>
struct ResultOf {
    using type = std::invoke_result_t<F&, T>;
};
template <class F>
struct ResultOf<void, F> {
    using type = std::invoke_result_t<F&>;
};

} // namespace handoff

// Hands a future's answer to onMain on the main thread, through the scheduler's own
// lock. A future that finishes without an answer (cancelled) delivers nothing, as
// with QFuture::then. What onMain holds is freed on the main thread once it ran, or
// where the future finished when nothing is delivered.
template <class T>
void deliverOnMainThread(QFuture<T> future, std::shared_ptr<Scheduler> mainThread, handoff::Function<T> onMain)
{
    using Step = handoff::ToMainThread<T>;
    future.then(
        Step{handoff::Owned<typename Step::State>(new typename Step::State{std::move(mainThread), std::move(onMain)})});
}

// Runs fn with the answer on the thread that finishes the future (at once when it has
// finished already), for what needs no main thread: a log line, a post of its own, a
// value made from the answer. The future returned finishes with fn's result once fn
// has run; a cancelled future runs nothing and cancels it. What fn holds reaches that
// thread the same ordered way.
template <class T, class F>
auto whenAnswered(QFuture<T> future, F fn) -> QFuture<typename handoff::ResultOf<T, F>::type>
{
    using R = typename handoff::ResultOf<T, F>::type;
    return future.then(
        handoff::InPlace<T, R>{handoff::Owned<handoff::Function<T, R>>(new handoff::Function<T, R>(std::move(fn)))});
}

} // namespace ambrellis
