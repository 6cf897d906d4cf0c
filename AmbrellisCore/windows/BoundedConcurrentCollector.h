#pragma once

#include "platform/Clock.h"
#include "platform/ClockWait.h"
#include "platform/WorkQueue.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>

namespace ambrellis {

template <class T>
struct BoundedConcurrentResult {
    std::map<int, T> valuesByIndex; // stored before the deadline
    std::set<int> missingIndices;   // every index in 0 ..< count without a value
};

// Runs numbered operations in parallel and waits for them until one deadline; what
// arrives later is dropped. Operations still running at the deadline are not
// cancelled: they finish on their own threads, on state they share with nobody
// but the collection (kept alive until the last of them ends).
class BoundedConcurrentCollector final {
public:
    BoundedConcurrentCollector() = delete;

    using Submit = std::function<void(std::function<void()> workItem)>;

    // `operation(index, deadline)` is called concurrently, at most once per index;
    // the deadline is the clock's uptime in nanoseconds. The clock must outlive the
    // operations.
    template <class Operation>
    static auto collect(int count, double timeout, WorkQueue& queue, Operation operation,
                        const Clock& clock = Clock::system())
    {
        return collect(count, timeout, Submit([&queue](std::function<void()> item) { queue.async(std::move(item)); }),
                       std::move(operation), clock);
    }

    // The same with a caller's submit function, which must run each item exactly once.
    template <class Operation>
    static auto collect(int count, double timeout, const Submit& submit, Operation operation,
                        const Clock& clock = Clock::system())
        -> BoundedConcurrentResult<std::invoke_result_t<const Operation&, int, quint64>>
    {
        using T = std::invoke_result_t<const Operation&, int, quint64>;
        if (count < 1)
            return {};
        // Negative, NaN and absurd timeouts are clamped rather than trusted.
        const double seconds = timeout > 0 ? std::min(timeout, 86'400.0) : 0.0;
        const quint64 deadline = clock.uptimeNanoseconds() + quint64(seconds * 1e9);

        auto storage = std::make_shared<Storage<T>>(clock);
        auto shared = std::make_shared<const Operation>(std::move(operation));
        for (int index = 0; index < count; ++index) {
            storage->enter();
            submit([storage, shared, index, deadline] {
                if (storage->clock.uptimeNanoseconds() < deadline) {
                    try {
                        storage->store((*shared)(index, deadline), index, deadline);
                    } catch (...) {
                        // A failing operation counts as one that did not answer.
                    }
                }
                storage->leave();
            });
        }
        storage->waitForAll(deadline);
        return storage->close(count);
    }

private:
    template <class T>
    class Storage {
    public:
        explicit Storage(const Clock& c) : clock(c) {}

        void enter()
        {
            std::lock_guard guard(lock);
            ++outstanding;
        }
        void leave()
        {
            std::lock_guard guard(lock);
            if (--outstanding == 0)
                allLeft.notify_all();
        }
        void waitForAll(quint64 deadline)
        {
            std::unique_lock guard(lock);
            waitUntilUptime(allLeft, guard, clock, deadline, [this] { return outstanding == 0; });
        }
        void store(T value, int index, quint64 deadline)
        {
            std::lock_guard guard(lock);
            if (isAcceptingResults && clock.uptimeNanoseconds() < deadline)
                valuesByIndex.insert_or_assign(index, std::move(value));
        }
        BoundedConcurrentResult<T> close(int expectedCount)
        {
            std::lock_guard guard(lock);
            isAcceptingResults = false;
            BoundedConcurrentResult<T> result;
            for (int i = 0; i < expectedCount; ++i) {
                if (!valuesByIndex.count(i))
                    result.missingIndices.insert(i);
            }
            // Nothing is stored after closing, so the values can move out.
            result.valuesByIndex = std::move(valuesByIndex);
            return result;
        }

        const Clock& clock;

    private:
        std::mutex lock;
        std::condition_variable allLeft;
        int outstanding = 0;
        bool isAcceptingResults = true;
        std::map<int, T> valuesByIndex;
    };
};

} // namespace ambrellis
