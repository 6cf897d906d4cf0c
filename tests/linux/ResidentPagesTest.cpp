/*
 * Checks which memory mappings of a process may be read or released, and then does both to the
 * running test process. The first three tests are tables over the pure decisions: parsing a maps
 * line, whether to read a mapping and whether to release it. The ResidentPass tests run whole
 * passes and measure their effect independently, through mincore and the kernel's page map. Those
 * passes cover the entire process, so what a test touches between a pass and its measurement
 * changes the counts, and the order of the steps matters.
 */
#include "platform/linux/system/ResidentPages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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
    // The path is what follows the inode and its padding, kept whole with inner spaces and a
    // trailing "(deleted)". A mapping without permissions, "---p", still parses and is merely not
    // readable; a line that breaks off before the inode does not parse.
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
        // Stops at the first wrong row, since the checks below dereference the result.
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
    // The wide type matters: 2048 * mb is 2^31, which would overflow an int.
    const std::uintptr_t mb = 1 << 20;
    struct Case {
        Mapping mapping;
        bool reads;
    };
    // Being under /dev/ does not decide it: /dev/shm and /dev/zero are ordinary memory and are
    // read, a graphics device is not. Size counts too, as 1 MiB of anonymous memory is read and 2
    // GiB of the same is refused; the rows leave open where between them the limit lies.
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

TEST(ResidentPages, ReleasesOnlyPrivateReadOnlyMappingsOfFiles)
{
    struct Case {
        const char* line;
        bool releases;
    };
    // Permissions and path must both fit. Against the accepted "r--p" library row, a w, an s or a
    // missing r is each enough to refuse, and so is a mapping with no path, a bracketed name, a
    // device, a memfd or a deleted file.
    const Case cases[] = {
        {"1000-2000 r-xp 00000000 fd:01 77 /usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2", true},
        {"1000-2000 r--p 00000000 fd:01 77 /usr/lib/x86_64-linux-gnu/libc.so.6", true},
        {"1000-2000 rw-p 00000000 fd:01 77 /usr/lib/x86_64-linux-gnu/libc.so.6", false}, // its data
        {"1000-2000 r--s 00000000 fd:01 77 /usr/share/fonts/a.otf", false},
        {"1000-2000 ---p 00000000 fd:01 77 /usr/lib/x86_64-linux-gnu/libc.so.6", false},
        {"1000-2000 r--p 00000000 00:00 0", false},
        {"1000-2000 r--p 00000000 00:00 0 [heap]", false},
        {"1000-2000 r-xp 00000000 00:00 0 [vdso]", false},
        {"1000-2000 r--p 00000000 00:05 9 /dev/dri/card0", false},
        {"1000-2000 r--p 00000000 00:01 9 /memfd:wayland (deleted)", false},
        {"1000-2000 r-xp 00000000 fd:01 77 /opt/ambrellis/Ambrellis (deleted)", false},
    };
    for (const Case& c : cases) {
        const auto m = ResidentPages::parseMapsLine(c.line);
        // Refused rows must parse as well, so that a refusal comes from releasesMapping and not
        // from a malformed line.
        ASSERT_TRUE(m) << c.line;
        EXPECT_EQ(ResidentPages::releasesMapping(*m), c.releases) << c.line;
    }
}

// Measures this process from outside the code under test: mappings finds address ranges by path,
// and present counts the pages in memory within one.
class ResidentPass : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef AMBRELLIS_SANITIZED
        GTEST_SKIP() << "a sanitizer's memory is not read";
#endif
    }
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));

    // This process's mappings whose path contains `part`: where, and their permissions.
    struct Found {
        std::uintptr_t start, end;
        std::string perms;
    };
    // Each call reads the maps file afresh; the result is a snapshot that does not follow later
    // changes.
    static std::vector<Found> mappings(const std::string& part)
    {
        std::vector<Found> found;
        std::ifstream maps("/proc/self/maps");
        // The permissions are the four characters after the first space: "1000-2000 r-xp 00000000
        // ..." gives "r-xp".
        for (std::string line; std::getline(maps, line);)
            if (const auto m = ResidentPages::parseMapsLine(line); m && m->path.find(part) != std::string_view::npos)
                found.push_back({m->start, m->end, line.substr(line.find(' ') + 1, 4)});
        return found;
    }
    // Pages of [start, end) in memory: of the file's own, and private copies.
    struct Present {
        std::size_t file = 0, copies = 0;
    };
    // The page map holds one 8-byte entry for each virtual page. With 4096-byte pages, address
    // 0x2000 is page 2, so its entry starts at byte 16. Looking there does not touch the pages
    // themselves, so counting brings none of them in.
    Present present(std::uintptr_t start, std::uintptr_t end) const
    {
        Present p;
        const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
        std::vector<std::uint64_t> entries((end - start) / page);
        const ssize_t got = ::pread(fd, entries.data(), entries.size() * 8, off_t(start / page * 8));
        ::close(fd);
        // Bit 63 says the page is in memory, bit 61 that it belongs to a file or is shared. After
        // a failed open or read, got is -1 and both counts stay zero; it is tested first because
        // -1 as a size_t would be huge.
        for (std::size_t i = 0; got > 0 && i < std::size_t(got) / 8; ++i)
            if (entries[i] >> 63)
                ++((entries[i] >> 61) & 1 ? p.file : p.copies);
        return p;
    }
};

// Answers what it is given, from the program's own code.
[[gnu::noinline]] int programCode(int n) { return n * 3 + 1; }

TEST_F(ResidentPass, TouchesWhatIsInMemoryAndFaultsInNothingElse)
{
    const std::size_t pages = 256;
    // Fresh anonymous memory has no pages until they are touched, so the loop below decides which
    // ones exist: every twentieth, from page 0 to page 180 of 256.
    auto* area = static_cast<unsigned char*>(
        ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    for (std::size_t i = 0; i < 10; ++i)
        area[i * 20 * page] = 1;
    const ResidentPages::Pass pass = ResidentPages::touchResident(1 << 20);
    EXPECT_TRUE(pass.completed);
    EXPECT_GT(pass.mappings, 10u);
    EXPECT_GE(pass.pages, 10u);
    // mincore fills one byte for each page, and only its lowest bit tells whether the page is in
    // memory.
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(area, pages * page, resident.data()), 0);
    std::size_t inMemory = 0;
    for (unsigned char r : resident)
        inMemory += r & 1;
    EXPECT_EQ(inMemory, 10u) << "a pass faulted in pages that were not in memory";
    ::munmap(area, pages * page);

    // The process has far more than five pages in memory, so the bound is met exactly.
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
    // Writing brings in all 4096 pages, which gives a pass many touches here during which the
    // other thread can change the protection.
    std::memset(area, 1, size);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            ::mprotect(area, size, PROT_NONE);
            ::mprotect(area, size, PROT_READ | PROT_WRITE);
        }
    });
    std::size_t vanished = 0;
    // Meeting the change is a matter of timing, so up to 200 passes are tried, ending early once
    // three pages have vanished.
    for (int i = 0; i < 200 && vanished < 3; ++i) {
        const ResidentPages::Pass pass = ResidentPages::touchResident(1 << 20);
        EXPECT_TRUE(pass.completed);
        vanished += pass.vanished;
    }
    // The thread must be finished before the unmapping, or it would change the protection of
    // addresses that are no longer its own.
    stop = true;
    churn.join();
    ::munmap(area, size);
    EXPECT_GT(vanished, 0u) << "no pass met the memory going: the test shows nothing";

    // The block runs in a child process, so the crash leaves this one alone. The pass comes first
    // so that whatever it sets up for faults has been in use before the null write, which must
    // still kill. volatile keeps the compiler from dropping that write.
    EXPECT_DEATH(
        {
            ResidentPages::touchResident(1 << 20);
            *static_cast<volatile int*>(nullptr) = 1;
        },
        "");
}

// A release lets go of the file pages of the program's code and of a loaded
// library's, which come back at their next use; the library's private copies (its
// relocated pointers) stay, and so does a file mapped apart from any loaded object.
TEST_F(ResidentPass, ReleasesTheFilePagesOfLoadedCodeAndKeepsPrivateCopiesAndOtherFiles)
{
    // Runs the function once so that its page is in memory before the release; 2 * 3 + 1 = 7.
    EXPECT_EQ(programCode(2), 7);
    // Found by parts of their paths: a program file named otherwise would leave the list empty and
    // stop the test below.
    const auto program = mappings("tests_linux");
    const auto library = mappings("libstdc++");
    ASSERT_FALSE(program.empty());
    ASSERT_FALSE(library.empty());

    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
    // X's.
    char path[] = "/tmp/ambrellis-release-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::vector<char> bytes(8 * page, 'a');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // A read-only private mapping of a file, like those the table above releases; what sets it
    // apart is that no loaded object owns it. volatile makes the reads below really happen, one
    // for each page.
    auto* apart = static_cast<const volatile char*>(::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0));
    ASSERT_NE(apart, MAP_FAILED);
    ::close(fd);
    for (std::size_t i = 0; i < 8; ++i)
        (void)apart[i * page];
    const auto apartStart = reinterpret_cast<std::uintptr_t>(apart);

    // Adds up the pages of the mappings with exactly these permissions: "r-xp" is code, "r--p"
    // constants together with pointers the loader relocated and then made read-only.
    const auto sum = [&](const auto& list, const char* perms) {
        Present total;
        for (const Found& m : list)
            if (m.perms == perms) {
                const Present one = present(m.start, m.end);
                total.file += one.file;
                total.copies += one.copies;
            }
        return total;
    };
    const Present codeBefore = sum(program, "r-xp");
    const Present libraryCodeBefore = sum(library, "r-xp");
    const Present constantsBefore = sum(library, "r--p");
    ASSERT_GT(codeBefore.file, 0u);
    // Enough pages for the comparisons with half of this count to mean something.
    ASSERT_GT(libraryCodeBefore.file, 16u);
    ASSERT_GT(constantsBefore.copies, 0u) << "libstdc++'s relocated pointers";

    const ResidentPages::Pass pass = ResidentPages::releaseFilePages(1 << 20);
    EXPECT_TRUE(pass.completed);
    // Only half of the library's code is demanded: with 40 program pages and 300 library pages, at
    // least 40 + 150 = 190.
    EXPECT_GE(pass.pages, codeBefore.file + libraryCodeBefore.file / 2);

    // What ran since (this test, the reads of the page map) came back; little else.
    const Present libraryCodeAfter = sum(library, "r-xp");
    EXPECT_LT(libraryCodeAfter.file, libraryCodeBefore.file / 2);
    // Exact, unlike the code: a dropped copy would come back with the file's own bytes, without
    // the relocated pointers.
    EXPECT_EQ(sum(library, "r--p").copies, constantsBefore.copies) << "a private copy went";
    // Checked before anything reads the mapping again, since a read would bring lost pages back
    // and hide the loss.
    EXPECT_EQ(present(apartStart, apartStart + 8 * page).file, 8u) << "a file apart from any loaded object";
    EXPECT_EQ(programCode(4), 13);
    // 5 * 3 + 1 = 16, turned into a string so that string code runs after the release too.
    EXPECT_EQ(std::to_string(programCode(5)) + "!", "16!");
    EXPECT_GT(sum(program, "r-xp").file, 0u) << "the program's code came back at its use";
    ::munmap(const_cast<char*>(apart), bytes.size());
    ::unlink(path);

    // An upper limit only, where touchResident above had to reach its bound.
    EXPECT_LE(ResidentPages::releaseFilePages(3).pages, 3u) << "the bound";
}

} // namespace
