#include "platform/Backdrop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ambrellis {
namespace {

constexpr int kWidth = 500; // 2,000 bytes a row

QSize rows(int bytes) { return QSize(kWidth, bytes / (kWidth * 4)); }

std::vector<std::size_t> sorted(std::vector<std::size_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// A list's showings: its first frame draws the whole panel's glass, its reveal draws
// smaller glass into the other buffers, one of which grew once for a larger panel.
TEST(MaterialMemory, KeepsOfEachBufferWhatTheShowingsSinceTheLastPauseDrewIntoIt)
{
    MaterialMemory memory;
    {
        const QImage panel = memory.picture(rows(1'800'000));
        const QImage grown = memory.picture(rows(1'600'000));
        const QImage reveal = memory.picture(rows(500'000));
        ASSERT_FALSE(panel.isNull() || grown.isNull() || reveal.isNull());
    }
    EXPECT_EQ(memory.keepWhatWasUsed(), 0u) << "every buffer was drawn into at its size";
    ASSERT_EQ(sorted(memory.bufferSizes()), (std::vector<std::size_t>{500'000, 1'600'000, 1'800'000}));

    // The next showings: the panel again, and the reveal's glass at most 1 MB.
    for (int frame = 0; frame < 3; ++frame) {
        const QImage panel = memory.picture(rows(1'800'000));
        const QImage middle = memory.picture(rows(1'000'000));
        const QImage small = memory.picture(rows(400'000));
        ASSERT_FALSE(panel.isNull() || middle.isNull() || small.isNull());
    }
    EXPECT_EQ(memory.keepWhatWasUsed(), 600'000u) << "the grown buffer shrinks to its largest material";
    EXPECT_EQ(sorted(memory.bufferSizes()), (std::vector<std::size_t>{500'000, 1'000'000, 1'800'000}))
        << "100 KB over its material is not worth a copy";

    // The same showing again, drawn into what is kept: nothing is made afresh.
    const std::vector<std::size_t> kept = memory.bufferSizes();
    {
        const QImage panel = memory.picture(rows(1'800'000));
        const QImage middle = memory.picture(rows(1'000'000));
        ASSERT_FALSE(panel.isNull() || middle.isNull());
    }
    EXPECT_EQ(memory.bufferSizes(), kept);

    // A pause while a picture is still drawn from: its buffer stays as it is, and the
    // one nothing drew into since the last pause goes.
    {
        const QImage held = memory.picture(rows(1'800'000));
        ASSERT_FALSE(held.isNull());
        EXPECT_EQ(memory.keepWhatWasUsed(), 500'000u);
        EXPECT_EQ(sorted(memory.bufferSizes()), (std::vector<std::size_t>{1'000'000, 1'800'000}));
    }
    EXPECT_EQ(memory.keepWhatWasUsed(), 1'000'000u) << "the held picture's buffer was drawn into since";
    EXPECT_EQ(memory.bufferSizes(), std::vector<std::size_t>{1'800'000});
    EXPECT_EQ(memory.keepWhatWasUsed(), 1'800'000u) << "then nothing drew into it";
    EXPECT_TRUE(memory.isEmpty());
    const QImage afresh = memory.picture(rows(600'000));
    EXPECT_EQ(afresh.size(), rows(600'000)) << "made afresh after a pause";
}

} // namespace
} // namespace ambrellis
