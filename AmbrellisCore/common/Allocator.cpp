#include "common/Allocator.h"

// Defines __GLIBC__ on glibc, which nothing before it would.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ambrellis {

void tuneAllocator()
{
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace ambrellis
