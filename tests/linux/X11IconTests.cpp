/*
 * Checks that a window's icon can be read from the pixmaps its WM_HINTS property names, and that
 * the workspace hands the same icon on with the application. One test starts real X clients and
 * compares the window's icon with the one listed for its process. The fixture tests instead draw
 * small pixmaps on the server, name them in the hints of a window of their own, read the icon back
 * and compare pixels, size and transparency. Hints must be set before the icon is read, and the
 * fixture frees its pixmaps at the end.
 */
#include "platform/linux/system/ProcProcessTable.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/system/XdgApplicationSource.h"
#include "support/XDesktop.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb_icccm.h>

namespace ambrellis {
namespace {

using test::XDesktop;

// Counts alpha 0 exactly, so a half-transparent pixel does not count; a null image has no rows and
// gives 0.
int transparentPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) == 0 ? 1 : 0;
    }
    return n;
}

// Real clients that publish their icon only in WM_HINTS: a bitmap, with a mask
// for xclock and xeyes.
TEST(X11Icons, ClientsWithOnlyAHintsIconHaveIt)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    // No desktop entries: the window's own icon is all there is.
    QTemporaryDir empty;
    ProcProcessTable processes;
    X11Workspace workspace(
        desk->connection(),
        std::make_shared<XdgApplicationSource>(QStringList{empty.path()}, QStringLiteral("C"), QStringList{}),
        processes);
    struct Case {
        const char* program;
        const char* windowClass;
        bool shaped;
    } cases[] = {{"xcalc", "XCalc", false}, {"xclock", "XClock", true}, {"xeyes", "XEyes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        auto client = desk->startClient(QString::fromLatin1(c.program), {}, QString::fromLatin1(c.windowClass));
        // A client that does not start fails the test but not the loop, so the other programs are
        // still tried.
        if (!client) {
            ADD_FAILURE() << c.program << " did not start";
            continue;
        }
        // Guards the premise: with a _NET_WM_ICON present, the icon read next would no longer
        // prove that WM_HINTS was used.
        EXPECT_TRUE(X11Clients::netIcon(desk->x(), client->window).isNull()) << "it publishes _NET_WM_ICON now";
        const QImage icon = X11Clients::icon(desk->x(), client->window);
        ASSERT_FALSE(icon.isNull());
        EXPECT_GE(icon.width(), 16);
        EXPECT_GE(icon.height(), 16);
        // Works both ways: xclock and xeyes must have some transparent pixel, xcalc none.
        EXPECT_EQ(transparentPixels(icon) > 0, c.shaped);
        // The application's icon on its cards.
        bool found = false;
        for (const RunningApplication& app : workspace.runningApplications()) {
            if (app.processIdentifier == client->pid) {
                found = true;
                EXPECT_EQ(app.icon.size(), icon.size());
            }
        }
        // Without this, a workspace that does not list the client would pass, as the size check
        // above would never run.
        EXPECT_TRUE(found);
        desk->closeTerminal(*client);
    }
}

// A window of our own naming pixmaps in WM_HINTS: what is drawn comes through pixel
// for pixel; sizes are bounded, and what does not fit is left out.
class HintsIcon : public ::testing::Test {
protected:
    void SetUp() override
    {
        desk = XDesktop::shared(&whyNot);
        if (!desk)
            GTEST_SKIP() << whyNot.toStdString();
        c = desk->x().xcb();
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, desk->x().root(), 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, desk->x().screen()->root_visual, 0, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped, and then there is no connection to clean up on.
        if (!desk)
            return;
        for (xcb_pixmap_t p : pixmaps)
            xcb_free_pixmap(c, p);
        xcb_destroy_window(c, window);
        xcb_flush(c);
    }
    // A pixmap filled with `background`, then `rect` in `foreground`.
    xcb_pixmap_t pixmap(std::uint8_t depth, int width, int height, std::uint32_t background, std::uint32_t foreground,
                        xcb_rectangle_t rect)
    {
        const xcb_pixmap_t p = xcb_generate_id(c);
        xcb_create_pixmap(c, depth, p, desk->x().root(), std::uint16_t(width), std::uint16_t(height));
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, p, XCB_GC_FOREGROUND, &background);
        const xcb_rectangle_t all{0, 0, std::uint16_t(width), std::uint16_t(height)};
        // A new pixmap's contents are undefined in X, so all of it is painted before the rectangle
        // goes on top.
        xcb_poly_fill_rectangle(c, p, gc, 1, &all);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &foreground);
        xcb_poly_fill_rectangle(c, p, gc, 1, &rect);
        xcb_free_gc(c, gc);
        pixmaps.push_back(p);
        return p;
    }
    void setHints(xcb_pixmap_t icon, xcb_pixmap_t mask)
    {
        xcb_icccm_wm_hints_t hints{};
        xcb_icccm_wm_hints_set_icon_pixmap(&hints, icon);
        // The setter also raises the mask's flag in the hints, so a mask of 0 leaves the hints
        // without one.
        if (mask)
            xcb_icccm_wm_hints_set_icon_mask(&hints, mask);
        xcb_icccm_set_wm_hints(c, window, &hints);
        // The reply comes only once the server has handled the drawing and the property change
        // sent before it.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    QString whyNot;
    XDesktop* desk = nullptr;
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    std::vector<xcb_pixmap_t> pixmaps;
};

TEST_F(HintsIcon, ABitmapIsBlackOnWhiteInsideItsMask)
{
    // Left half set in the icon, top half set in the mask.
    setHints(pixmap(1, 8, 4, 0, 1, {0, 0, 4, 4}), pixmap(1, 8, 4, 0, 1, {0, 0, 8, 2}));
    const QImage icon = X11Clients::icon(desk->x(), window);
    ASSERT_EQ(icon.size(), QSize(8, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // For example (2,1) is black, (6,1) is white, and (2,3) is transparent although its
            // icon bit is set.
            const QRgb expected = y >= 2 ? qRgba(0, 0, 0, 0) : x < 4 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            EXPECT_EQ(icon.pixel(x, y), expected) << x << "," << y;
        }
    }
}

TEST_F(HintsIcon, APixmapOfTheScreensDepthKeepsItsColours)
{
    const std::uint8_t depth = desk->x().screen()->root_depth;
    ASSERT_EQ(depth, 24) << "the test desktop's screen is 24 bits deep";
    // With no mask every pixel must come back opaque, since qRgb gives alpha 255.
    setHints(pixmap(depth, 6, 3, 0x0000FF, 0xFF8000, {0, 0, 3, 3}), 0);
    const QImage icon = X11Clients::icon(desk->x(), window);
    ASSERT_EQ(icon.size(), QSize(6, 3));
    EXPECT_EQ(icon.pixel(0, 0), qRgb(0xFF, 0x80, 0x00));
    EXPECT_EQ(icon.pixel(5, 2), qRgb(0x00, 0x00, 0xFF));
}

TEST_F(HintsIcon, WhatDoesNotFitIsLeftOut)
{
    const std::uint8_t depth = desk->x().screen()->root_depth;
    struct Case {
        const char* what;
        std::function<void()> hints;
        QSize expected; // empty: no icon
    } cases[] = {
        {"a pixmap larger than the bound",
         [&] {
             // Only the width of 600 exceeds the 256 passed below; the height of 20 does not.
             setHints(pixmap(depth, 600, 20, 0, 0, {0, 0, 1, 1}), 0);
         },
         {}},
        {"a pixmap that is gone",
         [&] {
             const xcb_pixmap_t p = pixmap(depth, 8, 8, 0, 0, {0, 0, 1, 1});
             xcb_free_pixmap(c, p);
             // Already freed, so TearDown must not free it again; the hints still name the dead
             // id.
             pixmaps.pop_back();
             setHints(p, 0);
         },
         {}},
        {"a mask of another size (the icon is kept unshaped)",
         [&] {
             // The mask is all zeros, so applying it anyway would show as transparent pixels in
             // the last check.
             setHints(pixmap(1, 8, 8, 0, 1, {0, 0, 8, 8}), pixmap(1, 4, 4, 0, 0, {0, 0, 1, 1}));
         },
         {8, 8}},
        {"a mask that is not a bitmap",
         [&] {
             setHints(pixmap(1, 8, 8, 0, 1, {0, 0, 8, 8}), pixmap(depth, 8, 8, 0, 0, {0, 0, 1, 1}));
         },
         {8, 8}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Pixmaps are made only now, case by case, and the new hints replace the previous ones on
        // the same window.
        k.hints();
        const QImage icon = X11Clients::icon(desk->x(), window, 256);
        if (k.expected.isEmpty()) {
            EXPECT_TRUE(icon.isNull()) << icon.width() << "x" << icon.height();
        } else {
            EXPECT_EQ(icon.size(), k.expected);
        }
        if (!icon.isNull()) {
            EXPECT_EQ(transparentPixels(icon), 0);
        }
    }
}

} // namespace
} // namespace ambrellis
