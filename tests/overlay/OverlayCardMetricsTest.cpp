/*
 * Pins the card measurements for each pair of layout style and view mode, and checks that the
 * radial preset agrees with the geometry that RadialLayout computes. Strip and list share their
 * values, as do circular and spiral, so a change to one shows up in the rows of the other.
 */
#include "overlay/OverlayCardMetrics.h"
#include "overlay/RadialLayout.h"

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {
using S = OverlayLayoutStyle;
using M = OverlayViewMode;
using CL = OverlayCardMetrics::ContentLayout;
} // namespace

TEST(OverlayCardMetrics, EveryStyleAndViewMode)
{
    struct Case {
        S style;
        M mode;
        OverlayCardMetrics expected;
    };
    const OverlayCardMetrics stripWindow{{208, 152}, 104, 10, 28, 12, 12, true, false, CL::artworkThenMetadata, 0};
    const OverlayCardMetrics stripIcon{{208, 152}, 96, 10, 0, 13, 11, true, false, CL::metadataThenArtwork, 80};
    // The fractional width is the content width of a wedge at scale 1, which the next test
    // compares with a real wheel.
    const OverlayCardMetrics radial{{79.39339518427798, 76}, 52, 13, 0, 11, 10, false, true,
                                    CL::artworkThenMetadata, 52};
    const Case cases[] = {
        {S::strip, M::window, stripWindow},
        {S::list, M::window, stripWindow},
        {S::strip, M::icon, stripIcon},
        {S::list, M::icon, stripIcon},
        {S::grid, M::window, {{232, 158}, 124, 10, 26, 12, 11, false, false, CL::artworkThenMetadata, 0}},
        {S::grid, M::icon, {{232, 158}, 100, 10, 0, 13, 11, true, false, CL::metadataThenArtwork, 84}},
        {S::circular, M::window, radial},
        {S::circular, M::icon, radial},
        {S::spiral, M::window, radial},
        {S::spiral, M::icon, radial},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayCardMetrics::metrics(c.style, c.mode), c.expected)
            << rawValue(c.style) << "/" << rawValue(c.mode);
}

TEST(OverlayCardMetrics, RadialPresetIsTheWedgeAtScaleOne)
{
    EXPECT_EQ(OverlayCardMetrics::spiral(), OverlayCardMetrics::iconSpiral());
    // Comparing addresses shows that repeated calls return one shared object, not equal copies.
    EXPECT_EQ(&OverlayCardMetrics::spiral(), &OverlayCardMetrics::spiral());
    const RadialLayout wheel(RadialLayout::Winding::circular, 8, std::nullopt, 900, 700);
    // The preset describes an unscaled wheel, so the comparison below means something only if 8
    // cards fit into 900 x 700 at scale 1.
    ASSERT_EQ(wheel.scale(), 1);
    ASSERT_EQ(wheel.firstRingRadius(), 104);
    EXPECT_DOUBLE_EQ(wheel.contentSize().width, OverlayCardMetrics::spiral().size.width);
    EXPECT_DOUBLE_EQ(wheel.contentSize().height, OverlayCardMetrics::spiral().size.height);
}

TEST(OverlayLayoutStyle, ResolvedViewMode)
{
    // Flat styles keep the requested mode, while the radial ones turn a window request into icon
    // mode.
    EXPECT_EQ(resolvedViewMode(S::grid, M::window), M::window);
    EXPECT_EQ(resolvedViewMode(S::spiral, M::window), M::icon);
    EXPECT_EQ(resolvedViewMode(S::circular, M::window), M::icon);
    EXPECT_EQ(resolvedViewMode(S::list, M::icon), M::icon);
}
