/*
 * Checks that a media key goes out as a press followed by a release, and that the result is true
 * only when both were posted.
 */
#include "controller/MediaRemoteBridge.h"

#include "platform/simulated/SimulatedSyntheticInput.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using Post = SimulatedSyntheticInput::Post;

TEST(MediaRemoteBridge, PressThenReleaseAndAFailedPressStillReleases)
{
    SimulatedSyntheticInput input;
    MediaRemoteBridge bridge(input);
    EXPECT_TRUE(bridge.postHIDMediaKey(MediaKey::nextTrack));
    EXPECT_EQ(input.posts, (std::vector<Post>{{Post::Kind::media, 0, 0, MediaKey::nextTrack, true, true},
                                              {Post::Kind::media, 0, 0, MediaKey::nextTrack, false, true}}));

    // Drops the first key's two posts, so that index 0 is the refused press and index 1 its
    // release.
    input.posts.clear();
    input.refuse(true);
    EXPECT_FALSE(bridge.postHIDMediaKey(MediaKey::playPause));
    ASSERT_EQ(input.posts.size(), 2u);
    EXPECT_FALSE(input.posts[0].posted);
    EXPECT_TRUE(input.posts[1].posted);
    EXPECT_FALSE(input.posts[1].down);

    // The argument picks the half to refuse: true failed the press above, false fails the release
    // here.
    SimulatedSyntheticInput releaseFails;
    releaseFails.refuse(false);
    EXPECT_FALSE(MediaRemoteBridge(releaseFails).postHIDMediaKey(MediaKey::previousTrack));
}
