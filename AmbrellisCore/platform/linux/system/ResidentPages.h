#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ambrellis {

// Reads one byte of every page of this process that is in memory, through the
// process's own mappings. On a virtual machine whose host takes back guest pages
// left untouched for a minute or two, the first touch of each such page after a long
// idle costs microseconds, and a press touches thousands: touched every few seconds,
// they stay as quick as a second after the last press. Pages not in memory are left
// out, so nothing is faulted in and the resident set does not grow.
namespace ResidentPages {

// One line of /proc/self/maps.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readable = false;
    std::string_view path; // empty for anonymous memory
    bool writable = false;
    bool shared = false;
};

// "start-end perms offset dev inode [path]"; none for anything else.
std::optional<Mapping> parseMapsLine(std::string_view line);

// Whether a pass reads this mapping: readable memory, but not the kernel's own pages
// ([vvar], [vsyscall]), device memory (which may be slow or have side effects on
// read) or a reservation larger than any the program makes (a sanitizer's shadow),
// whose page table entries alone would take a pass long to read.
bool readsMapping(const Mapping& mapping);

struct Pass {
    std::size_t mappings = 0; // mappings read
    std::size_t pages = 0;    // pages touched
    std::size_t vanished = 0; // runs of pages another thread took away between the look and the touch
    bool completed = false;   // false when /proc/self/maps or pagemap could not be read
};

// Touches at most `pageLimit` resident pages, in address order. Safe against other
// threads unmapping memory meanwhile: a page gone by the time it is touched is
// counted and passed over. Does nothing (completed false) under a sanitizer, whose
// own memory dwarfs the program's.
Pass touchResident(std::size_t pageLimit);

// Whether a release may let go of this mapping's pages: a private, read-only mapping
// of a file (code, constants); whether the file is one that stays loaded is asked
// apart (releaseFilePages).
bool releasesMapping(const Mapping& mapping);

// Lets go of this process's mappings of the pages of its program and of the libraries
// it has loaded (which stay loaded from then on) that are the files' own pages, at
// most `pageLimit`: the memory the start needed but no press does is no longer the
// process's, and what runs afterwards maps its pages again from the page cache (a
// minor fault each). Pages made private (relocated pointers, a debugger's
// breakpoints) stay, and so do mappings of other files (fonts, caches), which may
// be unmapped at any time. `pages` counts the pages let go. Nothing under a sanitizer.
Pass releaseFilePages(std::size_t pageLimit);

} // namespace ResidentPages

} // namespace ambrellis
