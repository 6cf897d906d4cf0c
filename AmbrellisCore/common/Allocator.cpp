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
#endif
}

} // namespace ambrellis
