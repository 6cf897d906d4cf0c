/*
 * Checks how audio clients listed by a simulated server are credited to candidate processes, by
 * walking from a client up through its parents until a candidate is met. The fixture's service
 * sits on two simulators, which a test fills before asking and may change between calls. Separate
 * tests drive the walk with a plain parent map, and the Linux process table with live processes
 * and literal stat lines.
 */
#include "browsers/AudioActivity.h"

#include "platform/linux/system/ProcProcessTable.h"
#include "platform/simulated/SimulatedAudio.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ambrellis;

namespace {

class AudioActivityTest : public ::testing::Test {
protected:
    SimulatedAudio audio;
    SimulatedProcessTable processes;
    AudioActivityService service{audio, processes};
    static constexpr ProcessID browser = 500;
    static constexpr ProcessID mail = 600;
};

} // namespace

TEST_F(AudioActivityTest, NoCandidatesIsSilentWithoutAskingTheServer)
{
    audio.playing(browser);
    EXPECT_EQ(service.current({}), AudioActivity::silent());
    EXPECT_EQ(audio.requestCount(), 0u);
}

TEST_F(AudioActivityTest, HelpersAreAttributedToTheNearestCandidateAncestor)
{
    processes.setParent(browser, 1);
    const auto eight = processes.chain(browser, 8, 2000); // 2007 is eight steps below the browser
    const auto nine = processes.chain(mail, 9, 3000);     // 3008 is nine steps below mail
    audio.playing(eight.back());
    // One step further than the walk goes, so mail gets no recording although it is an ancestor.
    audio.recording(nine.back());
    audio.playing(mail); // the candidate itself

    const AudioActivity a = service.current({browser, mail});
    EXPECT_EQ(a.playing, (std::set<ProcessID>{browser, mail}));
    EXPECT_TRUE(a.recording.empty());

    // A nearer candidate ancestor takes it.
    const AudioActivity nearer = service.current({browser, eight[3]});
    // From 2007 the walk meets 2003 after four steps and stops there, before it reaches 500.
    EXPECT_TRUE(nearer.isPlaying(eight[3]));
    EXPECT_FALSE(nearer.isPlaying(browser));
}

TEST_F(AudioActivityTest, UnreadableAndNonPositiveProcessesAreIgnored)
{
    processes.setParent(700, 1);
    audio.addClient({std::nullopt, 1u, 1u});
    audio.addClient({0, 1u, 1u});
    audio.addClient({-3, 1u, 1u});
    audio.addClient({700, 1u, 0u}); // its chain reaches process 1 without a candidate
    audio.addClient({browser, std::nullopt, std::nullopt});
    // 0 and -3 are candidates too, so clients with those ids would match if they were not dropped
    // first.
    EXPECT_EQ(service.current({browser, 0, -3}), AudioActivity::silent());

    audio.setListFails(true);
    audio.playing(browser);
    EXPECT_EQ(service.current({browser}), AudioActivity::silent());
}

TEST_F(AudioActivityTest, OutputAndInputAreIndependent)
{
    processes.setParent(901, browser);
    audio.addClient({901, 1u, 2u}); // any non-zero flag runs
    audio.recording(mail);
    // Candidate 1 gains nothing: 901 stops at 500, and 600 is a candidate itself.
    const AudioActivity a = service.current({browser, mail, 1});
    EXPECT_EQ(a.playing, std::set<ProcessID>{browser});
    EXPECT_EQ(a.recording, (std::set<ProcessID>{browser, mail}));
    EXPECT_FALSE(a.isPlaying(mail));
    EXPECT_TRUE(a.isRecording(mail));
}

TEST(AudioActivityOwners, WalkStopsAtTheKernelLoopsAndMissingParents)
{
    // 10 leads to process 1, 20 and 21 point at each other, 30 is its own parent, and 40 has no
    // entry.
    const std::map<ProcessID, ProcessID> parents{{10, 1}, {20, 21}, {21, 20}, {30, 30}};
    const auto parent = [&](ProcessID p) -> std::optional<ProcessID> {
        auto it = parents.find(p);
        return it == parents.end() ? std::nullopt : std::optional<ProcessID>(it->second);
    };
    EXPECT_TRUE(AudioActivity::owners({10, 20, 30, 40}, {0, 99}, parent).empty());
    EXPECT_EQ(AudioActivity::owners({1, 10}, {1}, parent), std::set<ProcessID>{1}); // a candidate 1 is itself
}

TEST(ProcProcessTable, ParentOfThisTestIsItsRealParent)
{
    ProcProcessTable table;
    EXPECT_EQ(table.parentProcess(getpid()), getppid());
    EXPECT_EQ(table.parentProcess(1), std::nullopt); // its parent is 0
    EXPECT_EQ(table.parentProcess(0), std::nullopt);
    EXPECT_EQ(table.parentProcess(std::numeric_limits<ProcessID>::max()), std::nullopt);
}

TEST(ProcProcessTable, StatLineWithSpacesAndParenthesesInTheCommand)
{
    // Cutting at the first closing parenthesis would leave ") S 17" and shift the fields by one;
    // cutting at the last leaves the state, then the parent 17.
    EXPECT_EQ(ProcProcessTable::parentFromStat("4242 (Web Content (x)) S 17 4242 4242 0 -1"), 17);
    EXPECT_EQ(ProcProcessTable::parentFromStat("4242 (init) S 0 0 0"), std::nullopt);
    EXPECT_EQ(ProcProcessTable::parentFromStat("garbage"), std::nullopt);
    EXPECT_EQ(ProcProcessTable::parentFromStat("1 (x) S"), std::nullopt);
}
