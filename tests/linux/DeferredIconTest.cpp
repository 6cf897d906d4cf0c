/*
 * Checks that deferredIcon delays its callback until pixels are requested and then shares the
 * result between copies, using a counter the callback raises.
 */
#include "platform/linux/qt/DeferredIcon.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace ambrellis;

TEST(DeferredIcon, IsMadeOnlyWhenItsPixelsAreAskedForAndOnceForAllCopies)
{
    int made = 0;
    const QIcon icon = deferredIcon([&made] {
        ++made;
        QImage square(64, 64, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::red);
        return QIcon(QPixmap::fromImage(square));
    });
    const QIcon copy = icon;
    // Qt asks whether an icon is null before any window uses it.
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(copy.isNull());
    EXPECT_EQ(made, 0);

    // The first draw goes through the copy and takes the counter from 0 to 1; later calls on the
    // original must leave it there.
    const QImage drawn = copy.pixmap(QSize(32, 32)).toImage();
    EXPECT_EQ(made, 1);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.pixelColor(16, 16), QColor(Qt::red));
    EXPECT_FALSE(icon.availableSizes().isEmpty());
    EXPECT_FALSE(icon.pixmap(QSize(16, 16)).isNull());
    EXPECT_EQ(made, 1);
}

TEST(DeferredIcon, AnIconThatCannotBeMadeReadsNullOnceTried)
{
    const QIcon icon = deferredIcon([] { return QIcon(); });
    // Failure is unknown until the callback has run, so the icon first claims to exist.
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.pixmap(QSize(16, 16)).isNull());
    EXPECT_TRUE(icon.isNull());
}
