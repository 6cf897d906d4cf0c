#include "common/Allocator.h"

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gtest/gtest.h>

using namespace ambrellis;

#if defined(__GLIBC__) && !defined(AMBRELLIS_SANITIZED)
TEST(Allocator, APictureAfterALargeOneFreedIsStillMappedOnItsOwn)
{
    tuneAllocator();
    // Untuned, freeing a large mapped block raises glibc's mapping threshold to its
    // size, and the next picture below that stays in the heap once freed.
    void* capture = std::malloc(4 << 20);
    ASSERT_NE(capture, nullptr);
    static_cast<char*>(capture)[0] = 1;
    std::free(capture);

    const auto mapped = [] { return mallinfo2().hblks; };
    const std::size_t before = mapped();
    void* picture = std::malloc(256 << 10);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(mapped(), before + 1);
    std::free(picture);
    EXPECT_EQ(mapped(), before);
}
#endif
