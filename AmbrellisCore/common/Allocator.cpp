#include "common/Allocator.h"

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
