#include "browsers/ThumbnailService.h"
#include "platform/linux/x11/X11Backdrop.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Requests.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "support/MaterialRows.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ambrellis {
namespace {

using test::XDesktop;

// A plain window of one colour, placed exactly (the window manager leaves
// override-redirect windows alone).
xcb_window_t colouredWindow(XConnection& x, const Rect& r, std::uint32_t rgb)
{
    const xcb_window_t w = xcb_generate_id(x.xcb());
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(x.xcb(), XCB_COPY_FROM_PARENT, w, x.root(), std::int16_t(r.minX()), std::int16_t(r.minY()),
                      std::uint16_t(r.width()), std::uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x.xcb(), w);
    xcb_flush(x.xcb());
    return w;
}

bool isShown(XConnection& x, xcb_window_t w)
{
    auto a = xreply(xcb_get_window_attributes_reply(x.xcb(), xcb_get_window_attributes(x.xcb(), w), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

QRgb rootPixel(XConnection& x, int px, int py)
{
    const QImage i = X11ScreenCapture::readImage(x, x.root(), px, py, 1, 1, x.screen()->root_depth);
    return i.isNull() ? 0 : i.pixel(0, 0) & 0xFFFFFF;
}

TEST(X11ScreenCapture, CapturesATerminalAtTheRequestedSizeAndSkipsMinimisedOnes)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    auto t = desk->startTerminal(QStringLiteral("captured"));
    ASSERT_TRUE(t);
    // A window on top: the capture still reads the covered terminal.
    const Rect frame = desk->geometryInRoot(desk->frameOf(t->window));
    const xcb_window_t cover = colouredWindow(desk->x(), frame, 0x00FF00);
    ASSERT_TRUE(XDesktop::waitFor([&] { return isShown(desk->x(), cover); }));

    X11ScreenCapture capture(desk->connection());
    auto content = capture.shareableContent(true, false);
    ASSERT_TRUE(content.value) << content.errorDescription.toStdString();
    auto it = std::find_if(content.value->windows.begin(), content.value->windows.end(),
                           [&](const ShareableWindow& w) { return w.windowID == t->window; });
    ASSERT_NE(it, content.value->windows.end());
    EXPECT_EQ(it->frame, frame);
    EXPECT_EQ(it->owningProcessID, std::optional<ProcessID>(t->pid));

    // The card still box, 208 x 104 at scale 2, fitted to the window's shape.
    const auto config = ThumbnailService::configuration(it->frame, Size{416, 208});
    ASSERT_TRUE(config);
    QImage image;
    // xterm draws once it is exposed; poll until its white page is there.
    ASSERT_TRUE(XDesktop::waitFor([&] {
        auto shot = capture.captureImage(*it, *config);
        if (!shot.value)
            return false;
        image = *shot.value;
        int light = 0;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4)
                light += qGray(image.pixel(x, y)) > 200;
        }
        return light > 50;
    })) << "no terminal contents in the capture";
    EXPECT_EQ(image.size(), QSize(config->width, config->height));
    EXPECT_NE(image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF, 0x00FF00u) << "read the cover instead";
    xcb_destroy_window(desk->x().xcb(), cover);

    // Minimised: neither shareable nor capturable.
    X11Requests::minimize(desk->x(), t->window);
    ASSERT_TRUE(XDesktop::waitFor([&] {
        auto w = X11Clients::readOne(desk->x(), t->window);
        return w && w->hidden;
    }));
    auto after = capture.shareableContent(true, false);
    ASSERT_TRUE(after.value);
    EXPECT_TRUE(std::none_of(after.value->windows.begin(), after.value->windows.end(),
                             [&](const ShareableWindow& w) { return w.windowID == t->window; }));
    EXPECT_FALSE(capture.captureImage(*it, *config).value);
    desk->closeAll();
}

TEST(X11Backdrop, CopiesThePanelsAreaBeforeTheMapAndComposesWhatLiesBeyondIt)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const Rect behind(100, 100, 400, 300);
    const xcb_window_t red = colouredWindow(x, behind, 0xFF0000);
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 300, 250) == 0xFF0000u; }));

    // The panel is mapped on a connection of its own, as Qt's is.
    const auto panelSide = XConnection::open(desk->display());
    ASSERT_TRUE(panelSide);
    X11Backdrop backdrop(desk->connection(), panelSide->xcb());
    const Rect monitor(0, 0, XDesktop::width, XDesktop::height);
    const Rect panelArea(150, 150, 200, 100);
    EXPECT_TRUE(backdrop.unblurred(panelArea, 1).isNull()) << "nothing before the capture step";
    backdrop.captureBehind(panelArea, 1);
    ASSERT_TRUE(backdrop.capturedArea());
    const Rect captured = *backdrop.capturedArea();
    EXPECT_TRUE(captured.contains(panelArea.insetBy(-72, -72))) << "the panel and the blur's reach";
    EXPECT_LT(captured.width() * captured.height(), monitor.width() * monitor.height() / 4);

    // The copy went ahead of the map on the panel's connection: no round trip, and the
    // panel mapped right after it is not in the picture.
    const xcb_window_t panel = colouredWindow(*panelSide, panelArea, 0x0000FF);
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 250, 200) == 0x0000FFu; }));
    backdrop.panelShown();
    // The pixels are read off the main thread after the map: polled here, never waited for.
    ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture(); }));
    EXPECT_EQ(backdrop.unblurred(panelArea, 1).pixel(100, 50) & 0xFFFFFF, 0xFF0000u) << "the panel read itself";
    const QImage glass = backdrop.material(panelArea, BackdropRequest{}, 1);
    ASSERT_EQ(glass.size(), QSize(200, 100));
    EXPECT_GT(glass.pixelColor(100, 50).red(), glass.pixelColor(100, 50).blue()) << "the panel read itself";
    EXPECT_EQ(backdrop.capturedArea(), std::optional<Rect>(captured)) << "nothing more is read for the glass";

    // A capture step while the panel is up sees it (the panel calls it only before the map).
    backdrop.captureBehind(panelArea, 1);
    backdrop.unblurred(panelArea, 1); // asked for without a showing: read all the same
    ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture(); }));
    EXPECT_EQ(backdrop.unblurred(panelArea, 1).pixel(100, 50) & 0xFFFFFF, 0x0000FFu) << "this one saw the panel";
    xcb_unmap_window(panelSide->xcb(), panel);
    xcb_flush(panelSide->xcb());
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 250, 200) == 0xFF0000u; }));
    backdrop.captureBehind(panelArea, 1);
    xcb_map_window(panelSide->xcb(), panel);
    xcb_flush(panelSide->xcb());
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 250, 200) == 0x0000FFu; }));
    backdrop.panelShown();
    ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture(); }));

    // Then it grows: the rest of the monitor is composed from the windows' own
    // pictures, never read from the screen the panel is on.
    const QImage grown = backdrop.unblurred(Rect(140, 140, 560, 160), 1);
    EXPECT_EQ(backdrop.capturedArea(), std::optional<Rect>(monitor)) << "the rest of the monitor once needed";
    ASSERT_EQ(grown.size(), QSize(560, 160));
    EXPECT_EQ(grown.pixel(130, 80) & 0xFFFFFF, 0xFF0000u) << "the panel read itself";
    EXPECT_EQ(grown.pixel(350, 80) & 0xFFFFFF, 0xFF0000u) << "beyond the first capture";
    EXPECT_EQ(grown.pixel(550, 80) & 0xFFFFFF, rootPixel(x, 690, 220)) << "the root's background beside the window";

    const QImage material = backdrop.material(Rect(140, 140, 260, 160), BackdropRequest{}, 1);
    ASSERT_EQ(material.size(), QSize(260, 160));
    const QColor centre = material.pixelColor(130, 80);
    EXPECT_GT(centre.red(), centre.blue()) << "blurred red under the dark tint";
    EXPECT_EQ(backdrop.material(Rect(140, 140, 260, 160), BackdropRequest{}, 2), QImage())
        << "another scale needs a capture";

    // Once the panel is gone nothing of the desktop is kept; the next showing reads anew.
    backdrop.release();
    EXPECT_EQ(grown.pixel(130, 80) & 0xFFFFFF, 0xFF0000u) << "a picture handed out outlives the release";
    EXPECT_EQ(backdrop.capturedArea(), std::nullopt);
    EXPECT_TRUE(backdrop.unblurred(Rect(150, 150, 200, 100), 1).isNull());
    EXPECT_TRUE(backdrop.material(Rect(150, 150, 200, 100), BackdropRequest{}, 1).isNull());
    backdrop.captureBehind(Rect(150, 150, 200, 100), 1);
    ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture(); }));
    EXPECT_EQ(backdrop.unblurred(Rect(150, 150, 200, 100), 1).size(), QSize(200, 100));
    xcb_destroy_window(panelSide->xcb(), panel);
    xcb_flush(panelSide->xcb());
    xcb_destroy_window(x.xcb(), red);
    xcb_flush(x.xcb());
}

TEST(X11Backdrop, KeptMaterialMemoryFollowsTheSizesAShowingAsksFor)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    const auto panelSide = XConnection::open(desk->display());
    ASSERT_TRUE(panelSide);
    X11Backdrop backdrop(desk->connection(), panelSide->xcb());
    auto show = [&](const Rect& area) {
        backdrop.captureBehind(area, 1);
        backdrop.panelShown();
        return XDesktop::waitFor([&] { return backdrop.hasPicture(); });
    };
    // A wheel's wedges: four materials of one size fill what is kept.
    ASSERT_TRUE(show(Rect(100, 100, 420, 200)));
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(backdrop.material(Rect(100 + 10 * i, 100, 200, 170), BackdropRequest{}, 1).isNull());
    ASSERT_EQ(backdrop.keptMaterialMemory().size(), 4u);
    backdrop.release();
    // Then a list, one large material: the next showings draw it into kept memory.
    const Rect list(80, 80, 600, 300);
    for (int showing = 0; showing < 2; ++showing) {
        ASSERT_TRUE(show(list));
        ASSERT_FALSE(backdrop.material(list, BackdropRequest{}, 1).isNull());
        const std::vector<std::size_t> kept = backdrop.keptMaterialMemory();
        EXPECT_LE(kept.size(), 4u);
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](std::size_t b) { return b >= 600 * 300 * 4; }))
            << "showing " << showing;
        backdrop.release();
    }
}

// A frame repainting part of the list's panel asks for the glass over that part
// alone: it is handed from the whole glass kept, with the bits it would have made
// afresh, and takes no memory of its own.
TEST(X11Backdrop, APartOfAKeptMaterialHasTheBitsOfOneMadeForItAlone)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const xcb_window_t red = colouredWindow(x, Rect(120, 130, 150, 120), 0xFF0000);
    const xcb_window_t blue = colouredWindow(x, Rect(330, 240, 260, 90), 0x0000FF);
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 400, 280) == 0x0000FFu; }));
    const auto panelSide = XConnection::open(desk->display());
    ASSERT_TRUE(panelSide);
    X11Backdrop backdrop(desk->connection(), panelSide->xcb());
    const Rect panel(80, 80, 600, 300);
    auto show = [&] {
        backdrop.captureBehind(panel, 1);
        backdrop.panelShown();
        return XDesktop::waitFor([&] { return backdrop.hasPicture(); });
    };
    BackdropRequest light;
    light.dark = false;
    const struct {
        Rect part;
        BackdropRequest request;
    } cases[] = {
        {Rect(90, 200, 292, 180), {}}, // a column whose top the reveal moves
        {Rect(81, 379, 598, 1), {}},   // one row at the foot
        {Rect(300, 100, 200, 150), {}},    {panel, {}},
        {Rect(300, 100, 200, 150), light}, // another kind: not from the dark glass
    };
    for (const auto& c : cases) {
        // Made afresh: the part asked first, nothing kept that covers it.
        ASSERT_TRUE(show());
        const QImage alone = backdrop.material(c.part, c.request, 1);
        ASSERT_FALSE(alone.isNull());
        backdrop.release();

        ASSERT_TRUE(show());
        const QImage whole = backdrop.material(panel, BackdropRequest{}, 1);
        ASSERT_FALSE(whole.isNull());
        const std::vector<std::size_t> buffers = backdrop.keptMaterialMemory();
        const QImage part = backdrop.material(c.part, c.request, 1);
        EXPECT_EQ(part, alone) << c.part.minX() << "," << c.part.minY() << " " << c.part.width() << "x"
                               << c.part.height() << " dark " << c.request.dark;
        if (c.request == BackdropRequest{}) {
            EXPECT_EQ(part, whole.copy(int(c.part.minX() - panel.minX()), int(c.part.minY() - panel.minY()),
                                       int(c.part.width()), int(c.part.height())));
            EXPECT_EQ(backdrop.keptMaterialMemory(), buffers) << "no memory of its own";
        }
        backdrop.release();
    }
    xcb_destroy_window(x.xcb(), red);
    xcb_destroy_window(x.xcb(), blue);
    xcb_flush(x.xcb());
}

// Hidden, the backdrop reads again what it last read, and throws it away: nothing of
// it is shown, held or taken for the next showing, which reads the desktop anew.
TEST(X11Backdrop, ReadsKeptWarmWhileHiddenShowNothingAndLeaveTheNextReadIntact)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const Rect behind(100, 100, 400, 300);
    const xcb_window_t window = colouredWindow(x, behind, 0xFF0000);
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 300, 250) == 0xFF0000u; }));
    const auto panelSide = XConnection::open(desk->display());
    ASSERT_TRUE(panelSide);
    X11Backdrop backdrop(desk->connection(), panelSide->xcb());
    const Rect panelArea(150, 150, 200, 100);
    backdrop.keepWarm(); // before any capture: nothing to read again
    backdrop.captureBehind(panelArea, 1);
    backdrop.panelShown();
    ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture(); }));
    const quint64 shown = backdrop.generation();
    backdrop.keepWarm(); // shown: the capture is the picture, and is not read again
    EXPECT_EQ(backdrop.generation(), shown);
    const QImage held = backdrop.unblurred(panelArea, 1);
    EXPECT_EQ(held.pixel(100, 50) & 0xFFFFFF, 0xFF0000u);
    backdrop.release();

    const std::uint32_t green = 0x00FF00;
    xcb_change_window_attributes(x.xcb(), window, XCB_CW_BACK_PIXEL, &green);
    xcb_clear_area(x.xcb(), 0, window, 0, 0, 0, 0);
    xcb_flush(x.xcb());
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 300, 250) == 0x00FF00u; }));
    const quint64 hidden = backdrop.generation();
    for (int i = 0; i < 3; ++i)
        backdrop.keepWarm();
    EXPECT_EQ(backdrop.generation(), hidden);
    EXPECT_FALSE(backdrop.hasPicture());
    EXPECT_EQ(backdrop.capturedArea(), std::nullopt);
    EXPECT_TRUE(backdrop.unblurred(panelArea, 1).isNull());

    // The reader reads in turn: this read comes after the ones kept warm.
    backdrop.captureBehind(panelArea, 1);
    backdrop.panelShown();
    ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture(); }));
    EXPECT_EQ(backdrop.unblurred(panelArea, 1).pixel(100, 50) & 0xFFFFFF, 0x00FF00u) << "read anew";
    EXPECT_EQ(backdrop.generation(), hidden + 1);
    EXPECT_EQ(held.pixel(100, 50) & 0xFFFFFF, 0xFF0000u) << "a picture still held was read into";
    xcb_destroy_window(x.xcb(), window);
    xcb_flush(x.xcb());
}

TEST(X11Backdrop, MaterialRowsAreTheWholeMaterialsPixelsKeptOrNot)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const xcb_window_t red = colouredWindow(x, Rect(100, 100, 400, 300), 0xFF0000);
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 300, 250) == 0xFF0000u; }));
    const auto panelSide = XConnection::open(desk->display());
    ASSERT_TRUE(panelSide);
    X11Backdrop backdrop(desk->connection(), panelSide->xcb());
    // Before the capture there is nothing to hand over.
    EXPECT_TRUE(
        test::materialRowsMatch(backdrop, Rect(150, 150, 40, 30), BackdropRequest{}, 1, test::raggedSpans(40, 30)));
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        const Rect panel(80, 90, 360, 280);
        backdrop.captureBehind(panel, scale);
        backdrop.panelShown();
        ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture(); }));
        // Rows asked first are sampled over their spans; asked again, they come from
        // the material kept by the whole ask in between. Over the red window's edge,
        // on odd pixels, reaching past the panel.
        for (const Rect& area : {Rect(90, 95, 150, 110), Rect(300.5, 250.5, 121, 77.5), Rect(60, 70, 90, 80)})
            for (int ask = 0; ask < 2; ++ask) {
                SCOPED_TRACE(testing::Message() << area.minX() << "," << area.minY() << " ask " << ask);
                const int w = std::max(1, int(std::lround(area.width() * scale)));
                const int h = std::max(1, int(std::lround(area.height() * scale)));
                EXPECT_TRUE(test::materialRowsMatch(backdrop, area, BackdropRequest{}, scale, test::raggedSpans(w, h)));
            }
        backdrop.release();
    }
    xcb_destroy_window(x.xcb(), red);
    xcb_flush(x.xcb());
}

TEST(X11Backdrop, OneFramesMaterialsAreKeptForTheNextAndAResizeDropsTheOldestFirst)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const xcb_window_t red = colouredWindow(x, Rect(100, 100, 400, 300), 0xFF0000);
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 300, 250) == 0xFF0000u; }));
    const auto panelSide = XConnection::open(desk->display());
    ASSERT_TRUE(panelSide);
    X11Backdrop backdrop(desk->connection(), panelSide->xcb());
    const Rect panel(120, 110, 360, 280);
    backdrop.captureBehind(panel, 1);
    backdrop.panelShown();
    ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture(); }));

    // A wheel's frame: a material for each of 25 wedge rectangles (overlapping, about
    // the panel's area in all), asked again as the next frame makes the wedges' layers.
    std::vector<Rect> wedges;
    for (int i = 0; i < 25; ++i)
        wedges.push_back(Rect(panel.minX() + (i % 5) * 70, panel.minY() + (i / 5) * 55, 80, 60));
    std::vector<qint64> first;
    for (const Rect& r : wedges)
        first.push_back(backdrop.material(r, BackdropRequest{}, 1).cacheKey());
    for (std::size_t i = 0; i < wedges.size(); ++i)
        EXPECT_EQ(backdrop.material(wedges[i], BackdropRequest{}, 1).cacheKey(), first[i])
            << "wedge " << i << " made again";

    // A resize drag asks for a new size each frame: what no frame asked for lately
    // goes first, and the frame's own stay.
    std::vector<qint64> drag;
    for (int i = 0; i < 12; ++i)
        drag.push_back(
            backdrop.material(Rect(panel.minX(), panel.minY(), 200 + 10 * i, 200), BackdropRequest{}, 1).cacheKey());
    EXPECT_NE(backdrop.material(wedges[0], BackdropRequest{}, 1).cacheKey(), first[0])
        << "the oldest kept past the budget";
    EXPECT_EQ(backdrop.material(Rect(panel.minX(), panel.minY(), 310, 200), BackdropRequest{}, 1).cacheKey(),
              drag.back());
    xcb_destroy_window(x.xcb(), red);
    xcb_flush(x.xcb());
}

TEST(X11Backdrop, AWindowMovedBeneathTheShownPanelAppearsMovedInItsGlass)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    // A desk of one colour behind everything, a red window over part of the panel's
    // area and a yellow one over another part.
    const Rect panelArea(300, 200, 500, 300);
    const xcb_window_t desktop = colouredWindow(x, Rect(0, 0, XDesktop::width, XDesktop::height), 0x336699);
    const xcb_window_t red = colouredWindow(x, Rect(250, 250, 200, 150), 0xFF0000);
    const xcb_window_t yellow = colouredWindow(x, Rect(600, 150, 300, 200), 0xFFFF00);
    ASSERT_TRUE(XDesktop::waitFor([&] {
        return rootPixel(x, 400, 300) == 0xFF0000u && rootPixel(x, 700, 300) == 0xFFFF00u
               && rootPixel(x, 100, 100) == 0x336699u;
    }));

    const auto panelSide = XConnection::open(desk->display());
    ASSERT_TRUE(panelSide);
    X11Backdrop backdrop(desk->connection(), panelSide->xcb());
    int changes = 0;
    backdrop.setChangeHandler([&] { ++changes; });
    // What the desktop shows behind the panel's area, read with the panel away.
    auto truth = [&] {
        return X11ScreenCapture::readImage(x, x.root(), int(panelArea.minX()), int(panelArea.minY()),
                                           int(panelArea.width()), int(panelArea.height()), x.screen()->root_depth)
            .convertToFormat(QImage::Format_RGB32);
    };
    auto glassBehind = [&] { return backdrop.unblurred(panelArea, 1).convertToFormat(QImage::Format_RGB32); };
    const QImage before = truth();
    backdrop.captureBehind(panelArea, 1);
    const xcb_window_t panel = colouredWindow(*panelSide, panelArea, 0x00FF00);
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 400, 300) == 0x00FF00u; }));
    const quint64 capturedGeneration = backdrop.generation();
    backdrop.panelShown();
    // A frame before the pixels are in draws without them and is told when they are.
    const bool inAtOnce = !backdrop.material(panelArea, BackdropRequest{}, 1).isNull();
    ASSERT_TRUE(XDesktop::waitFor([&] { return backdrop.hasPicture() && (inAtOnce || changes == 1); }))
        << "a frame that went without the desktop was not told it is in";
    EXPECT_EQ(backdrop.generation() != capturedGeneration, !inAtOnce);
    changes = 0;
    EXPECT_EQ(glassBehind(), before);
    const quint64 shownGeneration = backdrop.generation();
    const QColor glassBefore = backdrop.material(panelArea, BackdropRequest{}, 1).pixelColor(100, 150);

    // A tile: the red window moves to the panel's right half and grows, the yellow
    // one goes away to the left.
    const std::uint32_t tiled[] = {600, 250, 150, 200};
    xcb_configure_window(x.xcb(), red,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         tiled);
    const std::uint32_t away[] = {20, 20};
    xcb_configure_window(x.xcb(), yellow, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, away);
    xcb_flush(x.xcb());
    ASSERT_TRUE(XDesktop::waitFor([&] {
        const QImage g = glassBehind();
        return backdrop.generation() != shownGeneration && g.pixel(650 - 300, 300 - 200) == 0xFFFF0000u
               && g.pixel(750 - 300, 300 - 200) != 0xFFFFFF00u;
    })) << "the glass did not follow the move";
    // Settled: the last events' refresh is in.
    XDesktop::waitFor([] { return false; }, 0.2);
    EXPECT_GE(changes, 1);
    EXPECT_LT(backdrop.lastRefreshMilliseconds(), 1000.0);
    ::testing::Test::RecordProperty("refresh_ms",
                                    QString::number(backdrop.lastRefreshMilliseconds(), 'f', 2).toStdString());

    xcb_unmap_window(panelSide->xcb(), panel);
    xcb_flush(panelSide->xcb());
    ASSERT_TRUE(XDesktop::waitFor([&] { return rootPixel(x, 650, 300) == 0xFF0000u; }));
    const QImage after = truth();
    const QImage glass = glassBehind();
    ASSERT_EQ(glass.size(), after.size());
    int differing = 0;
    for (int py = 0; py < after.height(); ++py)
        for (int px = 0; px < after.width(); ++px)
            differing += glass.pixel(px, py) != after.pixel(px, py);
    EXPECT_EQ(differing, 0) << "pixels of the glass that do not show the desktop as it is now";
    EXPECT_EQ(glass.pixel(650 - 300, 300 - 200), 0xFFFF0000u) << "the window where it moved to";
    EXPECT_EQ(glass.pixel(100, 150), 0xFF336699u) << "the desk where the window was";
    const QColor glassAfter = backdrop.material(panelArea, BackdropRequest{}, 1).pixelColor(100, 150);
    EXPECT_LT(glassAfter.red(), glassBefore.red()) << "the blurred glass still shows red where it left";

    xcb_destroy_window(panelSide->xcb(), panel);
    xcb_flush(panelSide->xcb());
    xcb_destroy_window(x.xcb(), red);
    xcb_destroy_window(x.xcb(), yellow);
    xcb_destroy_window(x.xcb(), desktop);
    xcb_flush(x.xcb());
}

} // namespace
} // namespace ambrellis
