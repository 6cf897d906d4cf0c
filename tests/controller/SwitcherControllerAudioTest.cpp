/*
 * Tests how the controller turns answers from the simulated audio system into overlay state: which
 * processes play or record, which busy browsers could be narrowed to windows, and which windows
 * carry a media alert. A test arranges processes and windows first, then starts the controller,
 * presents the overlay and compares the state that test and controller share. The peer runs a
 * refresh directly, with a chosen entry list and presentation ID. Results arrive through queues,
 * so they are read after settling, except where the point is that no queue was needed.
 */
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"

#include <gtest/gtest.h>

namespace ambrellis::test {
namespace {

using Peer = SwitcherControllerPeer;
using Browser = BrowserTab::Browser;

class SwitcherControllerAudio : public SwitcherControllerFixture {
protected:
    // A failed ASSERT here returns from this helper only, so the test body still goes on.
    void present()
    {
        controller->handlePress(TriggerSource::mouse);
        settle();
        settle(); // the measurement's hop back
        ASSERT_TRUE(state().isVisible());
    }
    OverlayState& state() const { return controller->state(); }
    SimulatedBrowsers& browsers() { return sim->browsers; }
};

TEST_F(SwitcherControllerAudio, NoProcessesClearTheBadgesAtOnceWithoutTheQueue)
{
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().windows(editor, 1);
    startController();
    present();
    // All three values start out non-empty, otherwise the clearing expected below could not be
    // told from a state that was never filled.
    state().setAudioActivity(AudioActivity{{editor}, {}});
    state().setNarrowedBrowserProcesses({editor});
    state().setWindowMediaAlerts({{7, TabMediaAlert::playingAudio}});
    const std::size_t requests = browsers().audio.requestCount();

    WindowEntry pidless = state().allWindowEntries().front();
    // Process ID 0 counts as no process, which leaves the refresh with nobody to ask about.
    pidless.processID = 0;
    Peer::refreshAudio(*controller, {pidless}, state().presentationID());
    // These checks come before the queues are drained, so they pass only if the refresh clears the
    // values within the call itself.
    EXPECT_EQ(state().audioActivity(), AudioActivity::silent());
    EXPECT_TRUE(state().windowMediaAlerts().isEmpty());
    EXPECT_TRUE(state().narrowedBrowserProcesses().isEmpty());
    controller->drainQueues();
    EXPECT_EQ(browsers().audio.requestCount(), requests) << "the audio system was not asked";
}

TEST_F(SwitcherControllerAudio, OnlyBusyBrowsersAreSurveyedAndAPlayingTabIsPinnedToItsWindow)
{
    const ProcessID chrome = browsers().launch(Browser::chrome);
    const auto loud = browsers().window(
        chrome, Browser::chrome,
        {{QStringLiteral("Radio"), QStringLiteral("https://radio.example/"), QStringLiteral("Audio playing")}});
    browsers().window(chrome, Browser::chrome, {{QStringLiteral("Docs"), QStringLiteral("https://docs.example/")}},
                      Rect(50, 50, 800, 600));
    const ProcessID edge = browsers().launch(Browser::edge);
    // Its strip shows a playing tab, but the audio system hears nothing from it.
    browsers().window(edge, Browser::edge,
                      {{QStringLiteral("Muted"), QStringLiteral("https://m.example/"), QStringLiteral("Audio playing")}},
                      Rect(90, 90, 700, 500));
    // Recording makes this process busy, but it is no browser, so it must not add to the surveyed
    // count.
    const ProcessID recorder = sim->platform().app(QStringLiteral("Recorder"));
    sim->platform().windows(recorder, 1);
    browsers().audio.playing(chrome);
    browsers().audio.recording(recorder);
    startController();
    present();

    EXPECT_EQ(state().audioActivity().playing, std::set<ProcessID>{chrome});
    EXPECT_EQ(state().audioActivity().recording, std::set<ProcessID>{recorder});
    EXPECT_EQ(state().narrowedBrowserProcesses(), QSet<ProcessID>{chrome});
    // Chrome has two windows in one process; only the Radio window may carry the alert, not Docs.
    ASSERT_EQ(state().windowMediaAlerts().size(), 1);
    EXPECT_EQ(state().windowMediaAlerts().value(loud.number), TabMediaAlert::playingAudio);
    // The three processes are chrome, edge and the recorder; chrome counts once despite its two
    // windows.
    EXPECT_TRUE(logs.contains(QStringLiteral("audio activity: 1 playing, 1 recording, of 3 windowed processes; "
                                             "1 busy browsers surveyed, 1 narrowed to 1 windows")));
}

TEST_F(SwitcherControllerAudio, ValuesAreStoredOnlyWhenChangedAndOnlyForTheCurrentPresentation)
{
    const ProcessID player = sim->platform().app(QStringLiteral("Player"));
    sim->platform().windows(player, 1);
    startController();
    present();
    EXPECT_EQ(state().audioActivity(), AudioActivity::silent());
    EXPECT_FALSE(logs.contains(QStringLiteral("audio activity:"))) << "nothing plays: no line";

    using P = OverlayState::Property;
    auto written = [&](P p) { return state().pendingChanges().test(std::size_t(p)); };
    // Empties the pending changes, so a bit set later can only come from the refresh under test.
    state().flushNotifications();
    Peer::refreshAudio(*controller, state().allWindowEntries(), state().presentationID());
    settle();
    EXPECT_FALSE(written(P::audioActivity)) << "the same silence is not written again";
    EXPECT_FALSE(written(P::windowMediaAlerts));
    EXPECT_FALSE(written(P::narrowedBrowserProcesses));

    browsers().audio.playing(player);
    Peer::refreshAudio(*controller, state().allWindowEntries(), state().presentationID() - 1);
    settle();
    EXPECT_EQ(state().audioActivity(), AudioActivity::silent()) << "another presentation's result is dropped";

    // Dismissed but not yet replaced: the result still counts.
    Peer::refreshAudio(*controller, state().allWindowEntries(), state().presentationID());
    // The dismissal falls between the request and its answer, while the presentation ID still
    // matches.
    Peer::dismiss(*controller, std::nullopt, 0);
    settle();
    EXPECT_EQ(state().audioActivity().playing, std::set<ProcessID>{player});
    EXPECT_TRUE(written(P::audioActivity));
}

} // namespace
} // namespace ambrellis::test
