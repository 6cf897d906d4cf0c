/*
 * Checks the static helpers of AXBridge against in-memory elements and a simulated desktop. The
 * first tests build StaticAXElement objects, call the helpers and look at both the answers and
 * what the elements recorded, namely attempted writes and messaging timeouts. The window-number
 * tests go through SimulatedPlatform instead, whose accessibility object hands out window elements
 * and is passed along for the lookup. Typed reads and lookups answer with an optional, so
 * EXPECT_FALSE on them means that there is no value, not that a value is false.
 */
#include "windows/AXBridge.h"

#include "platform/simulated/StaticAXElement.h"
#include "support/LogCapture.h"
#include "support/SimulatedPlatform.h"

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

const QString kPosition = QStringLiteral("AXPosition");
const QString kSize = QStringLiteral("AXSize");

} // namespace

// The size is written between two writes of the position. A refused size still lets the last
// position write happen, but a refused position ends the sequence after the size; either refusal
// makes the result false.
TEST(AXBridge, SetFrameWritesPositionSizeAndPositionAgain)
{
    struct Case {
        const char* name;
        std::optional<QString> refused;
        bool expected;
        // Attempts in order, refused ones included: with the size refused, kSize still stands
        // between the two positions.
        QStringList writes;
    };
    const Case cases[] = {
        {"accepted", std::nullopt, true, {kPosition, kSize, kPosition}},
        {"position refused", kPosition, false, {kPosition, kSize}},
        {"size refused", kSize, false, {kPosition, kSize, kPosition}},
    };
    for (const auto& c : cases) {
        // A new element for each case, so neither a refusal nor the recorded writes carry over to
        // the next.
        auto window = StaticAXElement::make();
        if (c.refused)
            window->refuseWrite(*c.refused);
        EXPECT_EQ(AXBridge::setFrame(window, Rect(10, 20, 300, 200)), c.expected) << c.name;
        EXPECT_EQ(window->writes(), c.writes) << c.name;
    }
    EXPECT_FALSE(AXBridge::setFrame(nullptr, Rect(0, 0, 1, 1)));
}

TEST(AXBridge, TypedReadsAreAbsentForOtherTypesAndErrors)
{
    auto child = StaticAXElement::make();
    // One attribute for each stored type, so that every read below can be aimed at a value of the
    // wrong type.
    auto e = StaticAXElement::make({
        {QStringLiteral("empty"), std::vector<AXElementRef>{}},
        {QStringLiteral("single"), AXElementRef(child)},
        {QStringLiteral("list"), std::vector<AXElementRef>{child}},
        {QStringLiteral("text"), QStringLiteral("yes")},
        {QStringLiteral("number"), 1.0},
        {QStringLiteral("flag"), true},
        {kPosition, Point{3, 4}},
        {kSize, Size{5, 6}},
    });
    e->fail(QStringLiteral("broken"), AXError::cannotComplete);

    // An empty list is a value, not an absence, so the optional must be engaged and hold an empty
    // vector.
    EXPECT_EQ(AXBridge::elements(e, QStringLiteral("empty")),
              std::optional<std::vector<AXElementRef>>(std::vector<AXElementRef>{}));
    // A single element is not wrapped into a list, and a list of one is not unwrapped into an
    // element.
    EXPECT_FALSE(AXBridge::elements(e, QStringLiteral("single")));
    EXPECT_FALSE(AXBridge::element(e, QStringLiteral("list")));
    EXPECT_FALSE(AXBridge::boolean(e, QStringLiteral("text")));
    EXPECT_FALSE(AXBridge::string(e, QStringLiteral("number")));
    EXPECT_FALSE(AXBridge::string(e, QStringLiteral("broken")));
    EXPECT_FALSE(AXBridge::string(e, QStringLiteral("missing")));
    EXPECT_FALSE(AXBridge::point(e, kSize));
    EXPECT_FALSE(AXBridge::size(e, kPosition));
    EXPECT_FALSE(AXBridge::string(nullptr, QStringLiteral("text")));
    // Comparing with true checks both that the optional is engaged and what it holds; EXPECT_TRUE
    // would also pass for an engaged false.
    EXPECT_EQ(AXBridge::boolean(e, QStringLiteral("flag")), true);
    EXPECT_EQ(AXBridge::point(e, kPosition), (Point{3, 4}));
    EXPECT_EQ(AXBridge::size(e, kSize), (Size{5, 6}));
}

TEST(AXBridge, HandedOutElementsCarryTheMessagingTimeout)
{
    auto single = StaticAXElement::make();
    auto inList = StaticAXElement::make();
    auto e = StaticAXElement::make({{QStringLiteral("single"), AXElementRef(single)},
                                    {QStringLiteral("list"), std::vector<AXElementRef>{inList}}});
    // These reads are what puts the timeout on the elements handed out. The checks below look at
    // the original objects, so the bridge must set it on the same element and not on a duplicate.
    ASSERT_TRUE(AXBridge::element(e, QStringLiteral("single")));
    ASSERT_TRUE(AXBridge::elements(e, QStringLiteral("list")));
    EXPECT_FLOAT_EQ(single->messagingTimeout(), 0.25f);
    EXPECT_FLOAT_EQ(inList->messagingTimeout(), 0.25f);
    EXPECT_FLOAT_EQ(e->messagingTimeout(), 0.0f); // the element read from keeps its own
}

TEST(AXBridge, WindowIDIsAbsentForFailuresAndZero)
{
    test::SimulatedPlatform p;
    const ProcessID app = p.app(QStringLiteral("Editor"));
    const WindowID good = p.window(app, QStringLiteral("Good"));
    const WindowID zero = p.window(app, QStringLiteral("Zero"), Rect(0, 0, 800, 600),
                                   [](auto& w) { w.numberLookup = SimulatedNumberLookup::answersZero; });
    const WindowID failing = p.window(app, QStringLiteral("Failing"), Rect(0, 0, 800, 600),
                                      [](auto& w) { w.numberLookup = SimulatedNumberLookup::fails; });

    auto element = p.accessibility.windowElement(good);
    EXPECT_EQ(AXBridge::windowID(p.accessibility, element), good);
    EXPECT_FLOAT_EQ(element->messagingTimeout(), 0.25f);
    // The lookup answers zero for this window, which counts as no number, just like the outright
    // failure on the next line.
    EXPECT_FALSE(AXBridge::windowID(p.accessibility, p.accessibility.windowElement(zero)));
    EXPECT_FALSE(AXBridge::windowID(p.accessibility, p.accessibility.windowElement(failing)));
    // Lookups that fail for single windows do not make the lookup itself count as unavailable.
    EXPECT_TRUE(AXBridge::isWindowIDLookupAvailable(p.accessibility));
}

TEST(AXBridge, MissingLookupIsReportedOnceAndMissingLoaderNotAtAll)
{
    const QString line = QStringLiteral("_AXUIElementGetWindow unavailable; falling back to geometry matching");
    for (const bool loaderAvailable : {true, false}) {
        test::LogCapture log;
        test::SimulatedPlatform p;
        p.desktop.setWindowNumberLookupAvailable(false);
        p.desktop.modify([&](auto& s) { s.dynamicLoaderAvailable = loaderAvailable; });
        const WindowID w = p.window(p.app(QStringLiteral("Editor")), QStringLiteral("Doc"));
        // Three lookups, so a message written on every call would be counted three times instead
        // of once.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(AXBridge::windowID(p.accessibility, p.accessibility.windowElement(w)));
        EXPECT_FALSE(AXBridge::isWindowIDLookupAvailable(p.accessibility));
        // count() compares whole messages, so the logged text must equal line exactly. Without a
        // loader the same absent answers come with no message.
        EXPECT_EQ(log.messages(QStringLiteral("registry")).count(line), loaderAvailable ? 1 : 0);
    }
}
