#include "platform/linux/x11/X11WindowPresenter.h"
#include "support/XDesktop.h"

#include <QPainter>

#include <xcb/res.h>

#include <gtest/gtest.h>

#include <cstring>

namespace ambrellis {
namespace {

using test::XDesktop;

constexpr QSize kSize(160, 100);

// An override-redirect window of `depth` (24: the root's visual; 32: an ARGB one),
// mapped on the test's connection and shown once this returns.
xcb_window_t windowOfDepth(XConnection& x, std::uint8_t depth)
{
    xcb_visualid_t visual = x.screen()->root_visual;
    if (depth != x.screen()->root_depth) {
        visual = 0;
        for (auto d = xcb_screen_allowed_depths_iterator(x.screen()); d.rem && !visual; xcb_depth_next(&d))
            if (d.data->depth == depth)
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem && !visual; xcb_visualtype_next(&v))
                    if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                        visual = v.data->visual_id;
        if (!visual)
            return 0;
    }
    const xcb_colormap_t colormap = xcb_generate_id(x.xcb());
    xcb_create_colormap(x.xcb(), XCB_COLORMAP_ALLOC_NONE, colormap, x.root(), visual);
    const xcb_window_t w = xcb_generate_id(x.xcb());
    // Black until something is put: no colour a frame here uses.
    const std::uint32_t values[] = {0xff000000, 0, 1, colormap};
    xcb_create_window(x.xcb(), depth, w, x.root(), 60, 60, std::uint16_t(kSize.width()), std::uint16_t(kSize.height()),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    xcb_map_window(x.xcb(), w);
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
    return w;
}

// What the server holds of the window (GetImage), as opaque RGB.
QImage readBack(XConnection& x, xcb_window_t w)
{
    auto image =
        xreply(xcb_get_image_reply(x.xcb(),
                                   xcb_get_image(x.xcb(), XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0,
                                                 std::uint16_t(kSize.width()), std::uint16_t(kSize.height()), ~0u),
                                   nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < kSize.width() * kSize.height() * 4)
        return {};
    QImage out(kSize, QImage::Format_RGB32);
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    for (int y = 0; y < kSize.height(); ++y)
        for (int x0 = 0; x0 < kSize.width(); ++x0)
            out.setPixel(x0, y, 0xff000000 | (pixels[y * kSize.width() + x0] & 0xffffff));
    return out;
}

QImage opaque(const QImage& picture) { return picture.convertToFormat(QImage::Format_RGB32); }

// The first pixel where two pictures differ, for the failure message.
std::string firstDifference(const QImage& a, const QImage& b)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.pixel(x, y))
                       + " against " + std::to_string(b.pixel(x, y));
    return "none";
}

class Presenting : public ::testing::TestWithParam<int> {};

// The server shows the content's pixels after the first frame, after each damaged
// repaint (only the damage drawn, into the other image), and after an exposure put
// again from the kept frame, which holds what was drawn into the other image since.
TEST_P(Presenting, TheWindowShowsEachFrameDrawnWholeOrDamaged)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const xcb_window_t w = windowOfDepth(x, std::uint8_t(GetParam()));
    if (!w)
        GTEST_SKIP() << "no visual of depth " << GetParam();
    QString whyNot;
    auto presenter = X11WindowPresenter::open(desk->display(), QSize(320, 200), &whyNot);
    ASSERT_TRUE(presenter) << whyNot.toStdString();
    EXPECT_FALSE(presenter->bind(0x1fffffe, nullptr, &whyNot)) << "no such window";
    ASSERT_TRUE(presenter->bind(w, x.xcb(), &whyNot)) << whyNot.toStdString();

    // The content as a whole paint would draw it, kept alongside.
    QImage expected(kSize, QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&](QImage& target, const QRect& area, int frame) {
        for (QImage* image : {&target, &expected}) {
            QPainter p(image);
            p.setClipRect(area);
            QLinearGradient g(0, 0, kSize.width(), kSize.height());
            g.setColorAt(0, QColor::fromHsv(frame * 70 % 360, 200, 230));
            g.setColorAt(1, QColor::fromHsv((frame * 70 + 150) % 360, 160, 120));
            p.fillRect(QRect(QPoint(0, 0), kSize), g);
            p.setPen(Qt::white);
            p.drawLine(area.topLeft(), area.bottomRight());
        }
    };

    bool whole = false;
    QImage* picture = presenter->beginFrame(kSize, &whole);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(whole) << "the first frame holds nothing";
    paint(*picture, QRect(QPoint(0, 0), kSize), 0);
    // Ordered after the map, which the test's connection made.
    ASSERT_TRUE(presenter->put(QRegion(QRect(QPoint(0, 0), kSize)), x.xcb()));
    presenter->waitForPuts();
    QImage shown = readBack(x, w);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown, opaque(expected)) << "first frame, " << firstDifference(shown, opaque(expected));

    const QRect damages[] = {QRect(10, 10, 30, 20), QRect(100, 50, 40, 30), QRect(5, 60, 150, 8)};
    int frame = 1;
    for (const QRect& damage : damages) {
        picture = presenter->beginFrame(kSize, &whole);
        ASSERT_TRUE(picture);
        EXPECT_FALSE(whole);
        paint(*picture, damage, frame++);
        EXPECT_EQ(opaque(*picture), opaque(expected)) << "the image drawn holds the frames before it";
        ASSERT_TRUE(presenter->put(QRegion(damage)));
        presenter->waitForPuts();
        shown = readBack(x, w);
        EXPECT_EQ(shown, opaque(expected)) << "frame " << frame << ", " << firstDifference(shown, opaque(expected));
    }

    // Lost by the server: put again from the kept frame, nothing drawn.
    xcb_clear_area(x.xcb(), 0, w, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
    ASSERT_FALSE(readBack(x, w) == opaque(expected)) << "cleared";
    ASSERT_TRUE(presenter->putAgain(QRegion(QRect(QPoint(0, 0), kSize)), kSize));
    presenter->waitForPuts();
    shown = readBack(x, w);
    EXPECT_EQ(shown, opaque(expected)) << "put again, " << firstDifference(shown, opaque(expected));
    EXPECT_TRUE(presenter->failure().isEmpty()) << presenter->failure().toStdString();

    // Unmapped: the next frame is drawn whole, and none is held of another size.
    presenter->forgetFrames();
    EXPECT_FALSE(presenter->holdsFrame(kSize));
    ASSERT_TRUE(presenter->beginFrame(kSize, &whole));
    EXPECT_TRUE(whole);
    xcb_destroy_window(x.xcb(), w);
    xcb_flush(x.xcb());
}

// Pixmaps every client of the server holds, by the X-Resource extension.
int pixmapsOnTheServer(XConnection& x)
{
    auto atom = xreply(xcb_intern_atom_reply(x.xcb(), xcb_intern_atom(x.xcb(), 0, 6, "PIXMAP"), nullptr));
    auto clients = xreply(xcb_res_query_clients_reply(x.xcb(), xcb_res_query_clients(x.xcb()), nullptr));
    if (!atom || !clients)
        return -1;
    int count = 0;
    for (auto c = xcb_res_query_clients_clients_iterator(clients.get()); c.rem; xcb_res_client_next(&c)) {
        auto held = xreply(xcb_res_query_client_resources_reply(
            x.xcb(), xcb_res_query_client_resources(x.xcb(), c.data->resource_base), nullptr));
        if (!held)
            continue;
        for (auto t = xcb_res_query_client_resources_types_iterator(held.get()); t.rem; xcb_res_type_next(&t))
            if (t.data->resource_type == atom->atom)
                count += int(t.data->count);
    }
    return count;
}

// Rehearsing the next showing leaves nothing on the server and does not touch the
// window: it still shows the last frame, not the older one in the image rehearsed
// from, and the frames after it are put as before.
TEST(Presenter, RehearsesTheNextShowingWithoutLeavingAPixmapOrTouchingTheWindow)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const xcb_window_t w = windowOfDepth(x, 32);
    if (!w)
        GTEST_SKIP() << "no visual of depth 32";
    QString whyNot;
    auto presenter = X11WindowPresenter::open(desk->display(), kSize, &whyNot);
    ASSERT_TRUE(presenter) << whyNot.toStdString();
    presenter->keepWarm(); // nothing bound: nothing to rehearse
    ASSERT_TRUE(presenter->bind(w, x.xcb(), &whyNot)) << whyNot.toStdString();
    const auto frame = [&](QColor colour, const QRect& area) {
        bool whole = false;
        QImage* picture = presenter->beginFrame(kSize, &whole);
        ASSERT_TRUE(picture);
        QPainter(picture).fillRect(whole ? picture->rect() : area, colour);
        ASSERT_TRUE(presenter->put(QRegion(area), x.xcb()));
        presenter->waitForPuts();
    };
    const QRect all(QPoint(0, 0), kSize);
    frame(Qt::red, all);
    frame(Qt::blue, all); // the image the next frame is drawn into holds red
    const int pixmaps = pixmapsOnTheServer(x);
    ASSERT_GE(pixmaps, 0) << "no X-Resource extension";

    for (int i = 0; i < 3; ++i) {
        presenter->keepWarm();
        presenter->waitForPuts();
    }
    EXPECT_EQ(pixmapsOnTheServer(x), pixmaps);
    QImage blue(kSize, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QImage shown = readBack(x, w);
    EXPECT_EQ(shown, blue) << firstDifference(shown, blue);

    const QRect corner(0, 0, 40, 30);
    frame(Qt::green, corner);
    QImage expected = blue;
    QPainter(&expected).fillRect(corner, Qt::green);
    shown = readBack(x, w);
    EXPECT_EQ(shown, expected) << firstDifference(shown, expected);
    EXPECT_TRUE(presenter->failure().isEmpty()) << presenter->failure().toStdString();

    // Refused (the window went): nothing of presenting fails for it, nothing is left.
    xcb_destroy_window(x.xcb(), w);
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
    presenter->keepWarm();
    presenter->waitForPuts();
    EXPECT_TRUE(presenter->failure().isEmpty()) << presenter->failure().toStdString();
    EXPECT_EQ(pixmapsOnTheServer(x), pixmaps);
}

INSTANTIATE_TEST_SUITE_P(ByDepth, Presenting, ::testing::Values(24, 32),
                         [](const ::testing::TestParamInfo<int>& c) { return "depth" + std::to_string(c.param); });

// What the caller says it draws over whole is not brought up to date from the other
// image first (the hub's tick draws the same place every frame); the rest of what
// was drawn there since is, and the server shows each frame.
TEST(Presenter, WhatAFrameOverwritesIsNotCopiedFromTheOtherImageFirst)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const xcb_window_t w = windowOfDepth(x, x.screen()->root_depth);
    QString whyNot;
    auto presenter = X11WindowPresenter::open(desk->display(), kSize, &whyNot);
    ASSERT_TRUE(presenter) << whyNot.toStdString();
    ASSERT_TRUE(presenter->bind(w, x.xcb(), &whyNot)) << whyNot.toStdString();
    QImage expected(kSize, QImage::Format_ARGB32_Premultiplied);
    const auto fill = [&](QImage& target, const QRect& area, QColor c) {
        for (QImage* image : {&target, &expected})
            QPainter(image).fillRect(area, c);
    };
    bool whole = false;
    QImage* picture = presenter->beginFrame(kSize, &whole);
    ASSERT_TRUE(picture);
    fill(*picture, QRect(QPoint(0, 0), kSize), Qt::darkBlue);
    ASSERT_TRUE(presenter->put(QRegion(QRect(QPoint(0, 0), kSize)), x.xcb()));
    // The first image is brought up to date when the second is drawn first: two
    // frames before the one that overwrites.
    const QRect hub(40, 20, 60, 50), beside(120, 10, 20, 20);
    for (const QColor c : {QColor(Qt::red), QColor(Qt::green)}) {
        picture = presenter->beginFrame(kSize, &whole);
        ASSERT_TRUE(picture);
        fill(*picture, hub, c);
        fill(*picture, beside, c);
        ASSERT_TRUE(presenter->put(QRegion(hub) + beside));
    }
    // The image drawn next last held the red frame: the green one is copied in beside
    // the hub, not under it.
    picture = presenter->beginFrame(kSize, &whole, QRegion(hub));
    ASSERT_TRUE(picture);
    EXPECT_FALSE(whole);
    EXPECT_EQ(picture->pixel(beside.center()), QColor(Qt::green).rgba());
    EXPECT_EQ(picture->pixel(hub.center()), QColor(Qt::red).rgba()) << "copied although overwritten";
    fill(*picture, hub, Qt::yellow);
    EXPECT_EQ(opaque(*picture), opaque(expected));
    ASSERT_TRUE(presenter->put(QRegion(hub)));
    presenter->waitForPuts();
    const QImage shown = readBack(x, w);
    EXPECT_EQ(shown, opaque(expected)) << firstDifference(shown, opaque(expected));
    xcb_destroy_window(x.xcb(), w);
    xcb_flush(x.xcb());
}

// A put the server refuses (the window went away) stops presenting with the reason,
// so the window can go back to Qt's backing store.
TEST(Presenter, ARefusedPutStopsPresentingWithTheReason)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    const xcb_window_t w = windowOfDepth(x, x.screen()->root_depth);
    QString whyNot;
    auto presenter = X11WindowPresenter::open(desk->display(), kSize, &whyNot);
    ASSERT_TRUE(presenter) << whyNot.toStdString();
    ASSERT_TRUE(presenter->bind(w, x.xcb(), &whyNot)) << whyNot.toStdString();
    xcb_destroy_window(x.xcb(), w);
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
    bool whole = false;
    ASSERT_TRUE(presenter->beginFrame(kSize, &whole));
    EXPECT_TRUE(presenter->put(QRegion(QRect(QPoint(0, 0), kSize))));
    presenter->waitForPuts();
    EXPECT_FALSE(presenter->failure().isEmpty());
    EXPECT_FALSE(presenter->beginFrame(kSize, &whole)) << "no frame is drawn once a put was refused";
}

// A client the server cannot share memory with (one over TCP, as from another
// machine) gets no presenter, and the reason: the window stays on Qt's path.
TEST(Presenter, AServerThatRefusesToShareMemoryGivesNoPresenter)
{
    QString why;
    XDesktop* desk = XDesktop::sharedListeningOnTcp(&why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    QString whyNot;
    EXPECT_FALSE(X11WindowPresenter::open(QStringLiteral("127.0.0.1") + desk->display(), kSize, &whyNot));
    EXPECT_TRUE(whyNot.contains(QStringLiteral("share memory"))) << whyNot.toStdString();
    // The same server over its local socket shares it.
    EXPECT_TRUE(X11WindowPresenter::open(desk->display(), kSize, &whyNot)) << whyNot.toStdString();
}

} // namespace
} // namespace ambrellis
