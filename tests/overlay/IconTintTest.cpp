/*
 * Tests how a tint, made of a hue and a vividness, is taken from an icon's pixels, and how a set
 * of tints is spread until close hues can be told apart. The sampling tests paint small images in
 * memory, so the expected values follow from the colours and areas painted, and a second table
 * holds images that must give no tint. The separation tests skip the images and pass in hues under
 * string keys.
 */
#include "overlay/IconTint.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

using namespace ambrellis;

namespace {

QImage filled(QColor colour, int side = 32)
{
    // QImage allocates its pixels without setting them, so the fill has to come before a caller
    // paints over part of the image.
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// A transparent 32 x 32 icon with a coloured block of n x n pixels.
QImage block(QColor colour, int n)
{
    QImage image = filled(Qt::transparent);
    QPainter p(&image);
    p.fillRect(0, 0, n, n, colour);
    return image;
}

} // namespace

TEST(IconTint, SampledHueAndVividness)
{
    struct Case {
        const char* name;
        QImage image;
        double hue, vividness;
    };
    QImage halves = filled(QColor(255, 31, 0));
    {
        // Equal weight at hue 0.98 (bin 23) and 0.02 (bin 0): the lower bin wins.
        QPainter p(&halves);
        p.fillRect(0, 0, 16, 32, QColor(255, 0, 31));
    }
    QImage mostlyBlue = filled(QColor(0, 0, 255));
    {
        QPainter p(&mostlyBlue);
        // Green covers 10 of 32 columns, 320 pixels, and leaves 704 blue ones. The answer must be
        // pure blue, not a mean of the two hues.
        p.fillRect(0, 0, 10, 32, QColor(0, 255, 0));
    }
    // Pale red expects (255 - 128) / 255 = 127 / 255 as its vividness. Half transparent red
    // expects the full 1, so alpha must not dilute the colour.
    const Case cases[] = {
        {"red", filled(Qt::red), 0, 1},
        {"green", filled(Qt::green), 1.0 / 3, 1},
        {"blue, scaled down from 128 pt", filled(Qt::blue, 128), 2.0 / 3, 1},
        {"pale red", filled(QColor(255, 128, 128)), 0, 127.0 / 255},
        {"half transparent red counts as red", filled(QColor(255, 0, 0, 128)), 0, 1},
        {"bin tie", halves, 31.0 / 255 / 6, 1},
        {"largest area wins", mostlyBlue, 2.0 / 3, 1},
        {"25 px block is enough", block(Qt::yellow, 5), 1.0 / 6, 1},
    };
    for (const Case& c : cases) {
        const auto tint = IconTint::sampled(c.image);
        ASSERT_TRUE(tint) << c.name;
        EXPECT_NEAR(tint->hue, c.hue, 1e-3) << c.name;
        EXPECT_NEAR(tint->vividness, c.vividness, 1e-2) << c.name;
        EXPECT_GE(tint->hue, 0);
        // Hue is a position on a circle, so red may come out as 0 but not as 1.
        EXPECT_LT(tint->hue, 1);
    }
}

TEST(IconTint, NoClearColourNoTint)
{
    struct Case {
        const char* name;
        QImage image;
    };
    // Several cases sit just outside a limit whose other side is tested above: alpha 80 is refused
    // where 128 passes, and 16 coloured pixels are too few where 25 suffice.
    const Case cases[] = {
        {"null", QImage()},
        {"transparent", filled(Qt::transparent)},
        {"grey", filled(QColor(128, 128, 128))},
        {"near grey", filled(QColor(128, 118, 118))},
        {"black", filled(Qt::black)},
        {"too dark", filled(QColor(25, 0, 0))},
        {"nearly transparent", filled(QColor(255, 0, 0, 80))},
        {"16 px of colour", block(Qt::red, 4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IconTint::sampled(c.image), std::nullopt) << c.name;
}

TEST(IconTint, SeparatedSpreadsCloseHues)
{
    struct Case {
        const char* name;
        QHash<QString, IconTint> in;
        QHash<QString, double> hues;
    };
    // A cluster is laid out around its mean in steps of 0.055. For 0.50 and 0.52 the mean is 0.51,
    // giving 0.51 - 0.0275 = 0.4825 and 0.5375. Equal hues need the key as a tie-break because
    // QHash has no stable order.
    const Case cases[] = {
        {"two close hues", {{"a", {0.50, 0.4}}, {"b", {0.52, 0.9}}}, {{"a", 0.4825}, {"b", 0.5375}}},
        {"three equal hues order by key",
         {{"c", {0.30, 1}}, {"a", {0.30, 1}}, {"b", {0.30, 1}}},
         {{"a", 0.245}, {"b", 0.30}, {"c", 0.355}}},
        {"far apart", {{"a", {0.10, 1}}, {"b", {0.20, 1}}}, {{"a", 0.10}, {"b", 0.20}}},
        {"no wrap-around clusters", {{"a", {0.99, 1}}, {"b", {0.01, 1}}}, {{"a", 0.99}, {"b", 0.01}}},
        {"moved below zero wraps", {{"a", {0.01, 1}}, {"b", {0.03, 1}}}, {{"a", 0.9925}, {"b", 0.0475}}},
        {"single", {{"a", {0.42, 1}}}, {{"a", 0.42}}},
        {"a cluster and a loner",
         {{"a", {0.40, 1}}, {"b", {0.43, 1}}, {"c", {0.70, 1}}},
         {{"a", 0.3875}, {"b", 0.4425}, {"c", 0.70}}},
    };
    for (const Case& c : cases) {
        const auto out = IconTint::separated(c.in);
        ASSERT_EQ(out.size(), c.in.size()) << c.name;
        for (auto it = c.hues.cbegin(); it != c.hues.cend(); ++it) {
            EXPECT_NEAR(out.value(it.key()).hue, it.value(), 1e-12) << c.name << " " << it.key().toStdString();
            EXPECT_EQ(out.value(it.key()).vividness, c.in.value(it.key()).vividness) << c.name;
        }
    }
}

TEST(IconTint, SeparatedMovesNoHueFarAndKeepsNeighboursApart)
{
    QHash<QString, IconTint> many;
    for (int i = 0; i < 9; ++i)
        many.insert(QString::number(i), {0.2 + 0.01 * i, 0.5});
    const auto out = IconTint::separated(many);
    std::vector<double> hues;
    for (auto it = many.cbegin(); it != many.cend(); ++it) {
        // Steps of 0.055 around the mean 0.24 would carry the first hue from 0.20 to 0.02, so a
        // cluster this large must settle for a smaller spread.
        EXPECT_LE(std::abs(out.value(it.key()).hue - it.value().hue), 0.06 + 1e-12);
        hues.push_back(out.value(it.key()).hue);
    }
    std::sort(hues.begin(), hues.end());
    for (std::size_t i = 1; i < hues.size(); ++i)
        EXPECT_LE(hues[i] - hues[i - 1], 0.055 + 1e-12);

    // A hue that is not a number is left alone and does not upset the others.
    QHash<QString, IconTint> odd{{"a", {0.50, 1}}, {"b", {0.52, 1}}, {"n", {NAN, 1}}};
    // The value 0.4825 for "a" is the same as without "n", which shows that the NaN stays out of
    // the cluster's mean.
    const auto sorted = IconTint::separated(odd);
    EXPECT_NEAR(sorted.value("a").hue, 0.4825, 1e-12);
    EXPECT_TRUE(std::isnan(sorted.value("n").hue));
}
