#include "controller/OverlayHostView.h"

#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/OverlayView.h"
#include "views/RadialArrangement.h"
#include "views/kit/Render.h"

#include "support/ImageDifference.h"

#include <QCoreApplication>
#include <QPainter>

#include <cmath>

#include <gtest/gtest.h>

namespace ambrellis::test {
namespace {

using namespace kit;

std::vector<WindowEntry> cards(int n)
{
    std::vector<WindowEntry> out;
    for (int i = 0; i < n; ++i) {
        WindowEntry e;
        e.windowID = WindowID(50 + i);
        e.processID = ProcessID(300 + i % 4);
        e.applicationName = QStringLiteral("App %1").arg(i % 4);
        e.title = QStringLiteral("Window %1").arg(i);
        out.push_back(e);
    }
    return out;
}

struct Wheel {
    InMemoryConfigStore defaults;
    ManualClock clock;
    std::shared_ptr<OverlayState> state = std::make_shared<OverlayState>(defaults, clock);
    SimulatedBackdrop desk;
    Wheel()
    {
        state->setLayoutStyle(OverlayLayoutStyle::spiral);
        state->setAvailableContentWidth(1200);
        state->setAvailableContentHeight(900);
    }
    void present(int id, int count)
    {
        state->setPresentationID(id);
        state->setIsVisible(true);
        state->load(cards(count), std::nullopt, 0);
        state->reveal(id);
        QCoreApplication::processEvents();
    }
    Size size() const
    {
        const Size c = state->layout().contentPanelSize();
        return {c.width, c.height};
    }
    // The root view drawn over `behind` with nothing kept, into a picture of `pixels`.
    QImage afresh(const OverlayHostView& host, const Backdrop& behind, double scale, QSize pixels) const
    {
        WheelResources res;
        res.displayScale = scale;
        LayerCache fresh;
        QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.scale(scale, scale);
        render(p, layout(OverlayView{*state, std::nullopt, nullptr, &res}.body(host.environment()), size()),
               {&behind, {100, 80}, scale, &fresh});
        return img;
    }
    QImage paint(OverlayHostView& host, double scale)
    {
        const Size s = size();
        QImage img(int(std::ceil(s.width * scale)), int(std::ceil(s.height * scale)),
                   QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.scale(scale, scale);
        host.paint(p, s, {{100, 80}, scale});
        return img;
    }
};

// The wheel's tree as a fresh paint draws it: nothing kept, no warm-up.
QImage drawnAfresh(Wheel& w, ColorScheme scheme, double scale, LayerCache* cache = nullptr)
{
    WheelResources res;
    res.displayScale = scale;
    const RadialArrangement wheel(*w.state, std::nullopt, EnvironmentValues::forScheme(scheme), &res, false);
    LayerCache own;
    return renderImage(wheel.radial(), w.size(), {&w.desk, {100, 80}, scale, cache ? cache : &own});
}

// A desktop of one colour, which the test repaints between presentations.
class OneColourDesktop final : public Backdrop {
public:
    QColor colour = Qt::red;
    QImage material(const Rect& area, const BackdropRequest&, double scale) const override
    {
        QImage img(std::max(1, int(std::ceil(area.width() * scale))),
                   std::max(1, int(std::ceil(area.height() * scale))), QImage::Format_ARGB32_Premultiplied);
        img.fill(colour);
        return img;
    }
};

TEST(OverlayHostViewPresentations, ANewPresentationDrawsItsWedgesOverItsOwnBackdrop)
{
    Wheel w;
    OneColourDesktop desk;
    OverlayHostView host(w.state, {}, &desk);
    host.setWarmUpRunner([](std::function<void()>) {});
    w.present(1, 12);
    w.paint(host, 1);
    // The next presentation captured another desktop; the wedges' keys do not know it.
    desk.colour = Qt::blue;
    w.present(2, 12);
    // The first frame draws the wedges straight, within a rounding step or so of
    // their pictures; the frame after keeps them, exactly.
    const QImage second = w.paint(host, 1);
    const QImage expected = w.afresh(host, desk, 1, second.size());
    EXPECT_LE(largestDifference(second, expected), 3);
    EXPECT_EQ(w.paint(host, 1), expected);
}

TEST(OverlayWarmUp, APressDuringAnUnfinishedWarmUpPresentsAtOnceAndDrawsAsWithout)
{
    Wheel w;
    OverlayHostView host(w.state, {}, &w.desk);
    std::vector<std::function<void()>> held;
    host.setWarmUpRunner([&held](std::function<void()> work) { held.push_back(std::move(work)); });
    // A settings change while hidden starts a warm-up, which is held unfinished.
    w.state->setAvailableContentWidth(1300);
    QCoreApplication::processEvents();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(host.isWarmingUp());

    w.present(1, 12);
    const QImage first = w.paint(host, 2); // returns although the warm-up never ran
    EXPECT_TRUE(host.isWarmingUp());
    const QImage afresh = w.afresh(host, w.desk, 2, first.size());
    EXPECT_LE(largestDifference(first, afresh), 3); // the wedges drawn straight
    EXPECT_TRUE(held.size() == 1u) << "a visible overlay starts no warm-up";

    // Finished late, the warm-up joins at the next paint and changes nothing seen.
    held.front()();
    EXPECT_EQ(w.paint(host, 2), afresh);
    EXPECT_FALSE(host.isWarmingUp());
}

TEST(OverlayWarmUp, WarmedPicturesAreUsedForTheirLookAndNeverAfterASchemeOrScaleChange)
{
    Wheel w;
    w.present(1, 12);
    // Warmed for the dark scheme at scale 2.
    WheelResources res;
    res.displayScale = 2;
    const RadialArrangement dark(*w.state, std::nullopt, EnvironmentValues::forScheme(ColorScheme::dark), &res, false);
    LayerCache ahead;
    prerender(layout(dark.radial(), w.size()), 2, ahead);
    ASSERT_GT(ahead.size(), 0u);

    // The wedges' outlines are kept as coverage, the same in either scheme.
    const struct {
        ColorScheme scheme;
        double scale;
        bool reused;
    } cases[] = {{ColorScheme::dark, 2, true}, {ColorScheme::light, 2, true}, {ColorScheme::dark, 1, false}};
    for (const auto& c : cases) {
        LayerCache warmed;
        LayerCache copy;
        prerender(layout(dark.radial(), w.size()), 2, copy);
        warmed.adoptWarm(std::move(copy));
        warmed.clearPresentation(); // a new presentation keeps them
        ASSERT_EQ(warmed.warmSize(), ahead.size());
        const QImage img = drawnAfresh(w, c.scheme, c.scale, &warmed);
        EXPECT_EQ(img, drawnAfresh(w, c.scheme, c.scale)) << int(c.scheme) << " @" << c.scale;
        EXPECT_EQ(warmed.hits() > 0, c.reused) << int(c.scheme) << " @" << c.scale;
        // Warmed pictures stay, used or not, until the next warm-up replaces them.
        warmed.endFrame();
        EXPECT_EQ(warmed.warmSize(), ahead.size());
    }
}

TEST(OverlayWarmUp, AWarmUpForAnotherWheelGoesAfterTheFirstFrameAndAMatchingOneStays)
{
    const struct {
        int warmed, shown;
        bool kept;
    } cases[] = {{12, 12, true}, {12, 20, false}};
    for (const auto& c : cases) {
        Wheel w;
        w.present(1, c.warmed);
        WheelResources res;
        res.displayScale = 2;
        const RadialArrangement ahead(*w.state, std::nullopt, EnvironmentValues::forScheme(ColorScheme::dark), &res,
                                      false);
        LayerCache warm;
        prerender(layout(ahead.radial(), w.size()), 2, warm);
        const std::size_t count = warm.size();
        LayerCache cache;
        cache.adoptWarm(std::move(warm));
        cache.clearPresentation();

        w.present(2, c.shown);
        const QImage img = drawnAfresh(w, ColorScheme::dark, 2, &cache);
        cache.dropUnusedWarm();
        cache.endFrame();
        if (c.kept)
            EXPECT_EQ(cache.warmSize(), count) << c.shown;
        else
            EXPECT_LT(cache.warmSize() * 2, count) << c.shown;
        // What stays draws as before.
        EXPECT_EQ(drawnAfresh(w, ColorScheme::dark, 2, &cache), img) << c.shown;
    }
}

// What a warm-up laid out is only the means to its pictures: once they are drawn it
// goes, on the warm-up's thread, and the pictures alone wait for the next press.
TEST(OverlayWarmUp, AFinishedWarmUpKeepsItsPicturesAndNotWhatItLaidOut)
{
    Wheel w;
    OverlayHostView host(w.state, {}, &w.desk); // no clock: frames are drawn at rest
    host.setWarmUpRunner([](std::function<void()> work) { work(); });
    w.state->load(cards(12), std::nullopt, 0);
    host.warmUp();
    ASSERT_FALSE(host.isWarmingUp());
    EXPECT_FALSE(host.holdsWarmUpLayout());

    w.present(1, 12);
    host.prepareFrame(w.size(), {{100, 80}, 2});
    EXPECT_GT(host.keptLayers().warmSize(), 0u) << "its pictures joined the kept ones";
    const QImage first = w.paint(host, 2);
    EXPECT_LE(largestDifference(first, w.afresh(host, w.desk, 2, first.size())), 3);
}

// The reveal's first frames draw few of the wedges, or none: whether the warm-up was
// for this wheel shows only once the wheel comes to rest, whichever frame came first.
TEST(OverlayWarmUp, AWarmUpIsJudgedAtTheFirstFrameAtRestNotDuringTheReveal)
{
    const struct {
        int warmed, shown;
        bool revealedFirst; // the first frame laid out revealed, or hidden and revealed after
        bool kept;
    } cases[] = {{12, 12, true, true}, {12, 12, false, true}, {12, 20, true, false}};
    for (const auto& c : cases) {
        Wheel w;
        OverlayHostView host(w.state, {}, &w.desk, nullptr, nullptr, &w.clock, 2);
        host.setWarmUpRunner([](std::function<void()> work) { work(); });
        w.state->load(cards(c.warmed), std::nullopt, 0);
        host.warmUp();
        ASSERT_FALSE(host.isWarmingUp());
        w.state->setPresentationID(1);
        w.state->setIsVisible(true);
        w.state->load(cards(c.shown), std::nullopt, 0);
        if (c.revealedFirst)
            w.state->reveal(1);
        const auto frame = [&] {
            host.prepareFrame(w.size(), {{100, 80}, 2});
            w.paint(host, 2);
        };
        host.prepareFrame(w.size(), {{100, 80}, 2});
        const std::size_t warm = host.keptLayers().warmSize();
        ASSERT_GT(warm, 0u);
        w.paint(host, 2);
        EXPECT_EQ(host.keptLayers().warmSize(), warm) << c.shown << ": judged by the reveal's first frame";
        if (!c.revealedFirst)
            w.state->reveal(1);
        for (int i = 0; i < 60; ++i) {
            w.clock.advance(1.0 / 60);
            frame();
        }
        if (c.kept)
            EXPECT_EQ(host.keptLayers().warmSize(), warm) << c.shown;
        else
            EXPECT_LT(host.keptLayers().warmSize() * 2, warm) << c.shown;
    }
}

// A search waiting for the browsers' tabs: the full wheel they bring is drawn ahead,
// once, so the frame they land in makes few pictures, and draws as one without.
TEST(OverlayWarmUp, ASearchAwaitingTabsDrawsTheFullWheelAheadOnceAndItsFrameUsesIt)
{
    const struct {
        bool ahead;
    } cases[] = {{true}, {false}};
    QImage drawn[2];
    int made[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        Wheel w;
        OverlayHostView host(w.state, {}, &w.desk);
        // As the panel draws: the search bar above the wheel while searching.
        auto paint = [&] {
            const Size size = w.state->layout().panelSize();
            QImage img(int(std::ceil(size.width * 2)), int(std::ceil(size.height * 2)),
                       QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.scale(2, 2);
            host.prepareFrame(size, {{100, 80}, 2});
            host.paint(p, size, {{100, 80}, 2});
            return img;
        };
        int runs = 0;
        host.setWarmUpRunner([&runs, ahead = cases[k].ahead](std::function<void()> work) {
            ++runs;
            if (ahead)
                work();
        });
        w.present(1, 2);
        paint();
        paint();
        EXPECT_EQ(runs, 0) << "nothing is searched yet";
        w.state->appendToSearch(QStringLiteral("Harbor"));
        QCoreApplication::processEvents();
        w.state->appendToSearch(QStringLiteral(" t"));
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 1) << "once a presentation, whatever is typed";
        paint();
        paint();

        std::vector<WindowEntry> tabs;
        for (int i = 0; i < 400; ++i) {
            WindowEntry t;
            t.windowID = WindowID(900 + i % 2);
            t.processID = ProcessID(700);
            t.applicationName = QStringLiteral("Chromium");
            t.title = QStringLiteral("Harbor tab %1").arg(i);
            t.tab = BrowserTab{};
            t.tab->title = t.title;
            t.tab->tabIndex = i / 2 + 1;
            tabs.push_back(std::move(t));
        }
        w.state->setTabs(std::move(tabs));
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 1) << "the tabs have come: nothing more is drawn ahead";
        const int before = host.keptLayers().misses();
        drawn[k] = paint();
        made[k] = host.keptLayers().misses() - before;
    }
    EXPECT_EQ(drawn[0], drawn[1]);
    EXPECT_LT(made[0] * 3, made[1]) << made[0] << " pictures made with the wheel drawn ahead, " << made[1] << " without";
}

} // namespace
} // namespace ambrellis::test
