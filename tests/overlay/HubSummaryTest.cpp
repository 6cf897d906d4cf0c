/*
 * Checks the hub's text lines and the outline drawn around it. The text tests feed entries and a
 * fixed present time to the summary and compare its source and status lines with literals. The
 * contour tests work out each point's radius and angle again from the motion sample and compare
 * them with the path, so the formula here and the one in the contour must change together.
 */
#include "overlay/HubSummary.h"
#include "overlay/LiquidHubContour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ambrellis;

namespace {

// A fixed present, in seconds, from which the ages below are counted back.
constexpr double kNow = 800'000'000;

WindowEntry window(bool onActiveSpace = true, std::optional<double> lastSeen = std::nullopt)
{
    WindowEntry e;
    e.windowID = 42;
    e.applicationName = QStringLiteral("Firefox");
    e.title = QStringLiteral("Docs");
    e.isOnActiveSpace = onActiveSpace;
    e.lastSeenOnActiveSpace = lastSeen;
    return e;
}

// Its application name is set, yet the source line must read "Search the web" and ignore host and
// position.
WindowEntry web()
{
    WindowEntry e;
    e.applicationName = QStringLiteral("Firefox");
    e.webSearch =
        WebSearchTarget{QStringLiteral("cats"),
                        WebSearch::Destination::search(QUrl(QStringLiteral("https://www.google.com/search?q=cats")))};
    return e;
}

// Off the active space and seen 100 seconds ago, which for a plain window would give a status
// line. That the tab gets none therefore comes from its being a tab.
WindowEntry tab()
{
    WindowEntry e = window(false, kNow - 100);
    e.tab = BrowserTab{};
    return e;
}

std::string str(const std::optional<QString>& s) { return s ? s->toStdString() : "<none>"; }

} // namespace

TEST(HubSummary, SourceAndStatusLines)
{
    struct Case {
        const char* name;
        WindowEntry entry;
        std::optional<QString> host;
        std::optional<int> index, count;
        const char* source;
        const char* status;      // with the age
        const char* statusNoAge; // without it
    };
    // A position is shown for an index from 1 to the count, and for more than one window: 3 of 4
    // appears, while 0 of 4, 5 of 4 and 1 of 1 do not. An age of 7250 seconds is two full hours,
    // "2h ago"; a missing or future time drops the age but keeps "Another desktop".
    const Case cases[] = {
        {"web entry", web(), QStringLiteral("ignored.example"), 2, 3, "Search the web", "<none>", "<none>"},
        {"window with host and position", window(), QStringLiteral("docs.example"), 3, 4, "docs.example \u00B7 3 of 4",
         "<none>", "<none>"},
        {"window without host", window(), std::nullopt, 3, 4, "Firefox \u00B7 3 of 4", "<none>", "<none>"},
        {"empty host is none", window(), QString(), 3, 4, "Firefox \u00B7 3 of 4", "<none>", "<none>"},
        {"host only", window(), QStringLiteral("docs.example"), 1, 1, "docs.example", "<none>", "<none>"},
        {"one of one", window(), std::nullopt, 1, 1, "<none>", "<none>", "<none>"},
        {"index zero", window(), std::nullopt, 0, 4, "<none>", "<none>", "<none>"},
        {"index past the count", window(), std::nullopt, 5, 4, "<none>", "<none>", "<none>"},
        {"count unknown", window(), std::nullopt, 2, std::nullopt, "<none>", "<none>", "<none>"},
        {"another desktop", window(false, kNow - 7250), std::nullopt, std::nullopt, std::nullopt, "<none>",
         "Another desktop \u00B7 2h ago", "Another desktop"},
        {"another desktop, never seen", window(false), std::nullopt, std::nullopt, std::nullopt, "<none>",
         "Another desktop", "Another desktop"},
        {"seen in the future", window(false, kNow + 30), std::nullopt, std::nullopt, std::nullopt, "<none>",
         "Another desktop", "Another desktop"},
        {"a tab is never on another desktop", tab(), QStringLiteral("news.example"), 2, 3, "news.example", "<none>",
         "<none>"},
    };
    for (const Case& c : cases) {
        const HubSummary s = HubSummary::make(c.entry, c.host, c.index, c.count, kNow);
        EXPECT_EQ(s.applicationName, QStringLiteral("Firefox")) << c.name;
        EXPECT_EQ(str(s.sourceLine()), c.source) << c.name;
        EXPECT_EQ(str(s.statusLine(true)), c.status) << c.name;
        EXPECT_EQ(str(s.statusLine(false)), c.statusNoAge) << c.name;
    }
}

TEST(HubSummary, RelativeAge)
{
    // Units are cut off, not rounded: 299 seconds are 4m and 86399 still 23h. Negative and NaN
    // ages fall back to "just now", and a huge one stops at 1e15 days, a number that still fits a
    // 64-bit integer.
    const std::pair<double, const char*> cases[] = {
        {0, "just now"},     {59.9, "just now"}, {60, "1m ago"},     {299, "4m ago"},
        {3599.9, "59m ago"}, {3600, "1h ago"},   {86399, "23h ago"}, {86400, "1d ago"},
        {172800, "2d ago"},  {-5, "just now"},   {NAN, "just now"},  {1e300, "1000000000000000d ago"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(HubSummary::relativeAge(seconds).toStdString(), text) << seconds;
}

TEST(LiquidHubContour, EmptyWithoutRoom)
{
    // The sample itself would give a circle, so the empty path is due to the rectangle: no width,
    // no height, null, or a side that is not a number.
    for (const Rect& r : {Rect(0, 0, 0, 100), Rect(10, 10, 100, 0), Rect::null(), Rect(0, 0, NAN, 50)})
        EXPECT_TRUE((LiquidHubContour{{0, 0, 1, 0}}.path(r).isEmpty())) << describe(r).toStdString();
}

TEST(LiquidHubContour, RadiusFollowsTheHarmonics)
{
    struct Case {
        const char* name;
        HubMotion::Sample motion;
    };
    // The last two differ in the first value alone and are held to the same radius formula, which
    // does not use it.
    const Case cases[] = {
        {"still circle", {0.7, 0, 1, 0}},
        {"rippling", {0, 0.8, 0.9, 0.05}},
        {"energy does not shape it", {5, 0.8, 0.9, 0.05}},
    };
    const Rect rect(10, 20, 200, 100); // centre (110, 70), half the smaller side 50
    for (const Case& c : cases) {
        // For the still circle the radius is 50 all round: point 0 lies at (160, 70) and point 45,
        // a quarter turn on, at (110, 120).
        const QPainterPath path = LiquidHubContour{c.motion}.path(rect);
        // 180 points and the closing line back to the first.
        ASSERT_EQ(path.elementCount(), 181) << c.name;
        EXPECT_TRUE(path.elementAt(0).isMoveTo());
        for (int i = 0; i < 180; ++i) {
            const double theta = 2 * std::numbers::pi * i / 180;
            const auto& m = c.motion;
            // Sines of 3 and 5 times the angle come back to their start after a full turn, so the
            // outline closes without a step.
            const double r =
                (m.radiusScale + m.ripple * (std::sin(3 * theta + m.phase) + 0.32 * std::sin(5 * theta - 2 * m.phase)))
                * 50;
            const QPointF p = path.elementAt(i);
            EXPECT_NEAR(std::hypot(p.x() - 110, p.y() - 70), std::abs(r), 1e-9) << c.name << " " << i;
            // atan2 answers between -pi and pi while theta runs up to 2 pi, so theta is folded:
            // point 135, at 1.5 pi, is compared as -pi / 2. This holds for a positive radius; a
            // negative one would put the point on the opposite side.
            EXPECT_NEAR(std::atan2(p.y() - 70, p.x() - 110), std::remainder(theta, 2 * std::numbers::pi), 1e-9);
        }
        const QPointF closing = path.elementAt(180);
        EXPECT_EQ(closing, QPointF(path.elementAt(0)));
    }
}
