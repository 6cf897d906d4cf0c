/*
 * Checks that threads allocating at the same moment, after tuneAllocator() has run, leave the
 * process with at most two malloc arenas, or as many as it had before. The count comes from
 * glibc's own report, read before and after, so the test is built only for glibc and without
 * sanitizers.
 */
#include "common/Allocator.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gtest/gtest.h>

using namespace ambrellis;

#if defined(__GLIBC__) && !defined(AMBRELLIS_SANITIZED)
namespace {

// The arenas glibc has made so far, from its own report.
int arenas()
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = open_memstream(&text, &size);
    if (!report)
        return -1;
    malloc_info(0, report);
    // Closing flushes the stream and settles text and size, so the report is read only afterwards;
    // the buffer is then ours to free.
    std::fclose(report);
    const std::string xml(text, size);
    std::free(text);
    int count = 0;
    for (std::size_t at = xml.find("<heap nr="); at != std::string::npos; at = xml.find("<heap nr=", at + 1))
        ++count;
    return count;
}

} // namespace

TEST(Allocator, WorkerThreadsShareTwoArenas)
{
    tuneAllocator();
    const int before = arenas();
    ASSERT_GE(before, 1);

    // Six threads allocating at once: untuned, each would get an arena of its own.
    constexpr int kThreads = 6;
    std::mutex mutex;
    std::condition_variable allocated;
    int holding = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            void* block = std::malloc(1024);
            std::unique_lock lock(mutex);
            ++holding;
            allocated.notify_all();
            // Each thread keeps its block until all six hold one, so none ends early and leaves
            // its arena for the next to reuse.
            allocated.wait(lock, [&] { return holding == kThreads; });
            lock.unlock();
            std::free(block);
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_LE(arenas(), std::max(before, 2));
}
#endif
