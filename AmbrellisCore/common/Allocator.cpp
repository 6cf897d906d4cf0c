#include "common/Allocator.h"

#include <QString>
#include <QtGlobal>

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

double hiddenKeepSeconds()
{
    static const double seconds = [] {
        bool ok = false;
        const double set = qEnvironmentVariable("AMBRELLIS_HIDDEN_KEEP_SECONDS").toDouble(&ok);
        return ok && set >= 0 && set <= 86400 ? set : 30.0;
    }();
    return seconds;
}

} // namespace ambrellis
