/*
 * Checks the simulated event taps by posting key events and reading which callbacks ran, in what
 * order, and what was delivered. A shared list of names collects the calls, so an expected list
 * proves both the order and the silence of the taps left out.
 */
#include "platform/simulated/SimulatedInputTaps.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace ambrellis;

namespace {

TEST(SimulatedInputTaps, EventsVisitHIDTapsFirstNewestFirstUntilOneSwallows)
{
    SimulatedInputTaps input;
    QStringList seen;
    // The callback logs its name before it returns its decision, so a tap that swallows is still
    // seen.
    auto tap = [&](InputTapLocation where, const char* name, InputTapDecision decision) {
        return input.createTap(where, inputEventMask(InputEventType::keyDown),
                               [&seen, name, decision](const InputEvent&) {
                                   seen << QString::fromLatin1(name);
                                   return decision;
                               });
    };
    auto session = tap(InputTapLocation::session, "session", InputTapDecision::pass);
    auto oldHID = tap(InputTapLocation::hid, "old hid", InputTapDecision::pass);
    auto newHID = tap(InputTapLocation::hid, "new hid", InputTapDecision::pass);

    EXPECT_TRUE(input.post(InputEvent::key(InputEventType::keyDown, 0)));
    EXPECT_EQ(seen, (QStringList{"new hid", "old hid", "session"}));
    EXPECT_TRUE(input.post(InputEvent::key(InputEventType::keyUp, 0))) << "no tap asked for key ups";

    seen.clear();
    newHID->disable();
    // Being the newest HID tap, it runs first; its swallow keeps the event from "old hid" and
    // "session".
    auto swallower = tap(InputTapLocation::hid, "swallower", InputTapDecision::swallow);
    EXPECT_FALSE(input.post(InputEvent::key(InputEventType::keyDown, 0)));
    EXPECT_EQ(seen, QStringList{"swallower"});
    EXPECT_EQ(input.delivered().size(), 2u); // the first key down and the key up

    seen.clear();
    // Dropping the handle removes the tap, while the disabled "new hid" still counts: four taps
    // become three.
    swallower.reset();
    ASSERT_EQ(input.taps().size(), 3u);
    const quint64 oldID = input.taps()[1].id; // new hid, old hid, session
    input.disableBySystem(oldID, SimulatedInputTaps::DisableReason::timeout);
    EXPECT_EQ(seen, QStringList{"old hid"}) << "the notice reaches the disabled tap's callback";
    EXPECT_FALSE(oldHID->isEnabled());
}

TEST(SimulatedInputTaps, RefusesTapsWithoutPermission)
{
    SimulatedInputTaps input;
    input.setLocationAvailable(InputTapLocation::hid, false);
    const auto pass = [](const InputEvent&) { return InputTapDecision::pass; };
    // A refused tap comes back as a null handle.
    EXPECT_FALSE(input.createTap(InputTapLocation::hid, 1, pass));
    EXPECT_TRUE(input.createTap(InputTapLocation::session, 1, pass));
}

} // namespace
