#include "platform/linux/system/ResidentPages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

using namespace ambrellis;
using ResidentPages::Mapping;

namespace {

TEST(ResidentPages, ReadsTheLinesOfTheMapsFile)
{
    struct Case {
        const char* line;
        bool parses;
        std::uintptr_t start, end;
        bool readable;
        const char* path;
    };
    const Case cases[] = {
        {"7f0000000000-7f0000004000 r-xp 00000000 fd:01 1234   /usr/lib/libQt6Gui.so.6.4.2", true, 0x7f0000000000,
         0x7f0000004000, true, "/usr/lib/libQt6Gui.so.6.4.2"},
        {"55d0c0000000-55d0c0021000 rw-p 00000000 00:00 0                          [heap]", true, 0x55d0c0000000,
         0x55d0c0021000, true, "[heap]"},
        {"7f1000000000-7f1000001000 rw-p 00000000 00:00 0", true, 0x7f1000000000, 0x7f1000001000, true, ""},
        {"7f1000000000-7f1000001000 ---p 00000000 00:00 0", true, 0x7f1000000000, 0x7f1000001000, false, ""},
        {"7f2000000000-7f2000800000 rw-s 00000000 00:01 32769  /SYSV00000000 (deleted)", true, 0x7f2000000000,
         0x7f2000800000, true, "/SYSV00000000 (deleted)"},
        {"1000-2000 r--p 00000000 fd:01 77 /home/u/a file with spaces", true, 0x1000, 0x2000, true,
         "/home/u/a file with spaces"},
        {"", false, 0, 0, false, ""},
        {"1000 r--p 00000000 fd:01 77", false, 0, 0, false, ""},      // no end
        {"10x0-2000 r--p 00000000 fd:01 77", false, 0, 0, false, ""}, // not hexadecimal
        {"2000-1000 r--p 00000000 fd:01 77", false, 0, 0, false, ""}, // ends before it starts
        {"1000-2000 r--p 00000000 fd:01", false, 0, 0, false, ""},    // no inode
        {"1000-2000 rw 00000000 fd:01 77", false, 0, 0, false, ""},   // short permissions
        {"1000-2000 r--p", false, 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        const auto m = ResidentPages::parseMapsLine(c.line);
        ASSERT_EQ(m.has_value(), c.parses) << c.line;
        if (!m)
            continue;
        EXPECT_EQ(m->start, c.start) << c.line;
        EXPECT_EQ(m->end, c.end) << c.line;
        EXPECT_EQ(m->readable, c.readable) << c.line;
        EXPECT_EQ(m->path, c.path) << c.line;
    }
}

TEST(ResidentPages, ReadsOrdinaryMemoryButNotTheKernelsDevicesOrHugeReservations)
{
    const std::uintptr_t mb = 1 << 20;
    struct Case {
        Mapping mapping;
        bool reads;
    };
    const Case cases[] = {
        {{0x1000, 0x1000 + mb, true, ""}, true},
        {{0x1000, 0x1000 + mb, true, "[heap]"}, true},
        {{0x1000, 0x1000 + mb, true, "/usr/lib/x86_64-linux-gnu/libc.so.6"}, true},
        {{0x1000, 0x1000 + mb, true, "/SYSV00000000 (deleted)"}, true},
        {{0x1000, 0x1000 + mb, true, "/dev/shm/qt-shared"}, true},
        {{0x1000, 0x1000 + mb, true, "/dev/zero (deleted)"}, true},
        {{0x1000, 0x1000 + mb, false, ""}, false},
        {{0x1000, 0x5000, true, "[vvar]"}, false},
        {{0x1000, 0x5000, true, "[vvar_vclock]"}, false},
        {{0x1000, 0x2000, true, "[vsyscall]"}, false},
        {{0x1000, 0x1000 + mb, true, "/dev/dri/card0"}, false},
        {{0x1000, 0x1000 + 2048 * mb, true, ""}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResidentPages::readsMapping(c.mapping), c.reads) << c.mapping.path << " " << c.mapping.end;
}

class ResidentPass : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef AMBRELLIS_SANITIZED
        GTEST_SKIP() << "a sanitizer's memory is not read";
#endif
    }
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
};

TEST_F(ResidentPass, TouchesWhatIsInMemoryAndFaultsInNothingElse)
{
    const std::size_t pages = 256;
    auto* area = static_cast<unsigned char*>(
        ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    for (std::size_t i = 0; i < 10; ++i)
        area[i * 20 * page] = 1;
    const ResidentPages::Pass pass = ResidentPages::touchResident(1 << 20);
    EXPECT_TRUE(pass.completed);
    EXPECT_GT(pass.mappings, 10u);
    EXPECT_GE(pass.pages, 10u);
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(area, pages * page, resident.data()), 0);
    std::size_t inMemory = 0;
    for (unsigned char r : resident)
        inMemory += r & 1;
    EXPECT_EQ(inMemory, 10u) << "a pass faulted in pages that were not in memory";
    ::munmap(area, pages * page);

    EXPECT_EQ(ResidentPages::touchResident(5).pages, 5u) << "the bound";
}

// Another thread takes memory away while passes read it (as a heap shrinking or a
// freed picture going does): a page gone between the look and the touch is passed
// over, and a fault of any other code is still a crash.
TEST_F(ResidentPass, OutlivesMemoryAnotherThreadTakesAwayMeanwhile)
{
    // Made unreadable and readable again, over and over: its pages stay in memory, so
    // a pass that looked while it was readable finds it unreadable within its touches.
    const std::size_t size = 4096 * page;
    void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    std::memset(area, 1, size);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            ::mprotect(area, size, PROT_NONE);
            ::mprotect(area, size, PROT_READ | PROT_WRITE);
        }
    });
    std::size_t vanished = 0;
    for (int i = 0; i < 200 && vanished < 3; ++i) {
        const ResidentPages::Pass pass = ResidentPages::touchResident(1 << 20);
        EXPECT_TRUE(pass.completed);
        vanished += pass.vanished;
    }
    stop = true;
    churn.join();
    ::munmap(area, size);
    EXPECT_GT(vanished, 0u) << "no pass met the memory going: the test shows nothing";

    EXPECT_DEATH(
        {
            ResidentPages::touchResident(1 << 20);
            *static_cast<volatile int*>(nullptr) = 1;
        },
        "");
}

} // namespace
