/*
 * Checks a Qt-backed screen source in two ways: which layout it yields for the primary screen, and
 * whether Qt's own signals reach a registered observer. Both tests use the real primary screen, so
 * they need a running QGuiApplication and take their expected numbers from it.
 */
#include "platform/linux/qt/QtScreens.h"
#include "windows/DisplayLayout.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

using namespace ambrellis;

namespace {

TEST(QtScreens, PrimaryScreenBecomesDisplayOneAtTheOrigin)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const QtScreens screens;
    const DisplayLayout layout = DisplayLayout::current(screens, screens);
    ASSERT_FALSE(layout.displays.empty());

    // Subtracting the primary origin makes the expectation independent of where Qt places the
    // screen: with the screen at (1920, 0) and its available area at (1920, 30), 1920 by 1050, the
    // result must be (0, 30, 1920, 1050).
    const QRect g = primary->geometry();
    const QRect a = primary->availableGeometry();
    const auto display = layout.displayMatchingQuartzBounds(Rect(0, 0, g.width(), g.height()));
    ASSERT_TRUE(display);
    // The flip to screen coordinates and back lands on Qt's own available area.
    EXPECT_EQ(display->visibleBounds, Rect(a.x() - g.x(), a.y() - g.y(), a.width(), a.height()));
    EXPECT_EQ(screens.screens().front().frame, Rect(0, 0, g.width(), g.height()));
}

} // namespace

TEST(QtScreens, ScreenSignalsReachTheObserversUntilRemoved)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_TRUE(primary);
    QtScreens screens;
    int changes = 0;
    const auto token = screens.observeScreenChanges([&] { ++changes; });
    // The signals Qt sends when a monitor is moved or a panel takes room.
    Q_EMIT primary->geometryChanged(primary->geometry());
    Q_EMIT primary->availableGeometryChanged(primary->availableGeometry());
    // No event loop runs in this test, so both callbacks must have arrived synchronously.
    EXPECT_EQ(changes, 2);
    screens.removeScreenObserver(token);
    Q_EMIT primary->geometryChanged(primary->geometry());
    EXPECT_EQ(changes, 2);
}
