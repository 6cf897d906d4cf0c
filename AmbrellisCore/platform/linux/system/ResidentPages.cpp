#include "platform/linux/system/ResidentPages.h"

#include <atomic>
#include <charconv>
#include <csetjmp>
#include <csignal>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ambrellis::ResidentPages {

namespace {

constexpr std::uintptr_t largestMapping = std::uintptr_t(1) << 30;
constexpr std::uint64_t presentBit = std::uint64_t(1) << 63;
constexpr std::uint64_t fileBit = std::uint64_t(1) << 61; // a file's page (or shared), not a private copy

bool hexField(std::string_view& rest, char end, std::uintptr_t& value)
{
    const auto at = rest.find(end);
    if (at == std::string_view::npos || at == 0)
        return false;
    const auto field = rest.substr(0, at);
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    if (ec != std::errc() || ptr != field.data() + field.size())
        return false;
    rest.remove_prefix(at + 1);
    return true;
}

std::string_view nextField(std::string_view& rest)
{
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    const auto field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

bool readWhole(const char* path, std::string& into)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[16384];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        into.append(chunk, std::size_t(n));
    ::close(fd);
    return n == 0;
}

// One pass at a time (the caller's worker), so one jump target serves.
sigjmp_buf faultJump;
std::atomic<pid_t> guardedThread{0};
struct sigaction previousSegv, previousBus;

void onFault(int sig, siginfo_t* info, void*)
{
    if (guardedThread.load(std::memory_order_relaxed) == pid_t(::syscall(SYS_gettid)))
        siglongjmp(faultJump, 1);
    // Not one of our touches: handled as though this handler had never been here. A
    // fault returns to the faulting instruction, which faults again under the old
    // disposition; a signal someone sent is raised again.
    ::sigaction(sig, sig == SIGSEGV ? &previousSegv : &previousBus, nullptr);
    if (info->si_code <= 0)
        ::raise(sig);
}

// Touches the present pages of `count` entries from `base`, at most `limit`. A page
// that faults ends the run: what took it away (an unmapping, a protection change)
// took its neighbours along, and each fault costs a signal. Only trivially
// destructible state lives here: a fault jumps back into it.
std::size_t touchPresent(const std::uint64_t* entries, std::size_t count, std::uintptr_t base, std::size_t pageSize,
                         std::size_t limit, std::size_t& vanished)
{
    volatile std::size_t i = 0;
    volatile std::size_t touched = 0;
    // The signal mask is not saved: that is a system call per run, and runs are many.
    // The handler's own signal stays blocked after the jump, so it is unblocked here.
    if (sigsetjmp(faultJump, 0) != 0) {
        sigset_t faults;
        sigemptyset(&faults);
        sigaddset(&faults, SIGSEGV);
        sigaddset(&faults, SIGBUS);
        ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
        ++vanished;
        return touched;
    }
    while (i < count && touched < limit) {
        if (entries[i] & presentBit) {
            (void)*reinterpret_cast<const volatile unsigned char*>(base + i * pageSize);
            touched = touched + 1;
        }
        i = i + 1;
    }
    return touched;
}

#endif

} // namespace

std::optional<Mapping> parseMapsLine(std::string_view line)
{
    Mapping m;
    std::string_view rest = line;
    if (!hexField(rest, '-', m.start) || !hexField(rest, ' ', m.end) || m.end < m.start)
        return std::nullopt;
    const auto perms = nextField(rest);
    if (perms.size() != 4)
        return std::nullopt;
    m.readable = perms[0] == 'r';
    m.writable = perms[1] == 'w';
    m.shared = perms[3] == 's';
    // offset, device, inode
    for (int i = 0; i < 3; ++i)
        if (nextField(rest).empty())
            return std::nullopt;
    const auto path = rest.find_first_not_of(' ');
    if (path != std::string_view::npos)
        m.path = rest.substr(path);
    return m;
}

bool releasesMapping(const Mapping& mapping)
{
    const auto& p = mapping.path;
    return mapping.readable && !mapping.writable && !mapping.shared && p.starts_with('/') && !p.starts_with("/dev/")
           && !p.starts_with("/memfd:") && !p.ends_with(" (deleted)");
}

bool readsMapping(const Mapping& mapping)
{
    if (!mapping.readable || mapping.end - mapping.start > largestMapping)
        return false;
    const auto& p = mapping.path;
    if (p.starts_with("[vvar") || p == "[vsyscall]")
        return false;
    if (p.starts_with("/dev/"))
        return p.starts_with("/dev/shm/") || p.starts_with("/dev/zero");
    return true;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// Reads /proc/self/maps, then the page map of each mapping `takes` a chunk at a time,
// and hands each chunk to `chunk(entries, count, address, pagesLeft)`, which answers
// the pages it counted, until `pageLimit` of them. Fills `pass`.
template <class Takes, class Chunk>
void walkPages(std::size_t pageLimit, Pass& pass, Takes takes, Chunk chunk)
{
    std::string maps;
    if (!readWhole("/proc/self/maps", maps))
        return;
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0)
        return;
    const auto pageSize = std::size_t(::sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> entries(4096);
    std::string_view rest = maps;
    bool readable = true;
    while (!rest.empty() && pass.pages < pageLimit && readable) {
        const auto eol = rest.find('\n');
        const auto line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        const auto mapping = parseMapsLine(line);
        if (!mapping || mapping->end - mapping->start > largestMapping || !takes(*mapping))
            continue;
        ++pass.mappings;
        for (std::uintptr_t at = mapping->start; at < mapping->end && pass.pages < pageLimit;) {
            const std::size_t want = std::min<std::size_t>(entries.size(), (mapping->end - at) / pageSize);
            if (want == 0)
                break;
            const ssize_t got = ::pread(pagemap, entries.data(), want * sizeof(std::uint64_t),
                                        off_t(at / pageSize * sizeof(std::uint64_t)));
            if (got <= 0) {
                readable = got == 0;
                break;
            }
            const std::size_t count = std::size_t(got) / sizeof(std::uint64_t);
            pass.pages += chunk(entries.data(), count, at, pageSize, pageLimit - pass.pages);
            at += count * pageSize;
        }
    }
    ::close(pagemap);
    pass.completed = readable;
}

} // namespace
#endif

Pass touchResident(std::size_t pageLimit)
{
    Pass pass;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)pageLimit;
#else
    struct sigaction guard = {};
    guard.sa_sigaction = onFault;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    ::sigaction(SIGSEGV, &guard, &previousSegv);
    ::sigaction(SIGBUS, &guard, &previousBus);
    guardedThread.store(pid_t(::syscall(SYS_gettid)));
    walkPages(pageLimit, pass, readsMapping,
              [&pass](const std::uint64_t* entries, std::size_t count, std::uintptr_t at, std::size_t pageSize,
                      std::size_t left) { return touchPresent(entries, count, at, pageSize, left, pass.vanished); });
    guardedThread.store(0);
    ::sigaction(SIGSEGV, &previousSegv, nullptr);
    ::sigaction(SIGBUS, &previousBus, nullptr);
#endif
    return pass;
}

Pass releaseFilePages(std::size_t pageLimit)
{
    Pass pass;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)pageLimit;
#else
    char exe[4096];
    const ssize_t exeLength = ::readlink("/proc/self/exe", exe, sizeof exe);
    const std::string_view program = exeLength > 0 ? std::string_view(exe, std::size_t(exeLength)) : std::string_view();
    // A mapping another thread may unmap meanwhile, its address then reused by memory
    // of another kind, must not be touched: only objects that can no longer be
    // unloaded are. Asking with RTLD_NOLOAD loads nothing; RTLD_NODELETE keeps a
    // library that is loaded loaded for good.
    std::string lastPath;
    bool lastStays = false;
    const auto takes = [&](const Mapping& mapping) {
        if (!releasesMapping(mapping))
            return false;
        if (mapping.path == lastPath)
            return lastStays;
        lastPath = std::string(mapping.path);
        lastStays = mapping.path == program;
        if (!lastStays)
            if (void* handle = ::dlopen(lastPath.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
                lastStays = true;
                ::dlclose(handle);
            }
        return lastStays;
    };
    // Runs of the file's own pages in memory, each let go at once.
    const auto release = [](const std::uint64_t* entries, std::size_t count, std::uintptr_t at, std::size_t pageSize,
                            std::size_t left) {
        const auto released = [](std::uint64_t e) { return (e & presentBit) && (e & fileBit); };
        std::size_t pages = 0;
        for (std::size_t i = 0; i < count && pages < left;) {
            if (!released(entries[i])) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < count && released(entries[j]) && pages + (j - i) < left)
                ++j;
            if (::madvise(reinterpret_cast<void*>(at + i * pageSize), (j - i) * pageSize, MADV_DONTNEED) == 0)
                pages += j - i;
            i = j;
        }
        return pages;
    };
    walkPages(pageLimit, pass, takes, release);
#endif
    return pass;
}

} // namespace ambrellis::ResidentPages
