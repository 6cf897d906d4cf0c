#include "views/kit/Layout.h"
#include "views/kit/Render.h"
#include "views/kit/Text.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

Font digitsFont(bool mono)
{
    Font f = Font::system(100, FontWeight::regular);
    f.monospacedDigits = mono;
    return f;
}

TextStyle styleOf(bool mono)
{
    TextStyle s;
    s.font = digitsFont(mono);
    s.color = Color::black();
    return s;
}

// The rightmost column holding ink.
int inkRight(const QImage& img)
{
    for (int x = img.width() - 1; x >= 0; --x)
        for (int y = 0; y < img.height(); ++y)
            if (qAlpha(img.pixel(x, y)) > 40)
                return x;
    return -1;
}

int drawnRightEdge(const QString& s, bool mono)
{
    // Left-aligned in a wide frame, so the last glyph's ink shows where the digits end.
    const View v = text(s, styleOf(mono)).frame(400, 140, Alignment::leading);
    return inkRight(renderImage(v, {400, 140}));
}

} // namespace

TEST(KitDigits, MonospacedDigitsMeasureAlike)
{
    const double ones = measureWidth(QStringLiteral("11"), digitsFont(true));
    const double zeros = measureWidth(QStringLiteral("00"), digitsFont(true));
    EXPECT_NEAR(ones, zeros, 1e-9);
    // Inter's own figures are proportional: "1" is much narrower than "0".
    EXPECT_LT(measureWidth(QStringLiteral("11"), digitsFont(false)) + 10,
              measureWidth(QStringLiteral("00"), digitsFont(false)));
    // Laid-out text agrees with the measure.
    EXPECT_NEAR(layoutText(QStringLiteral("11"), styleOf(true), std::nullopt).size.width,
                layoutText(QStringLiteral("00"), styleOf(true), std::nullopt).size.width, 1e-9);
    // Text around the digits keeps its own advances.
    EXPECT_NEAR(measureWidth(QStringLiteral("a11b"), digitsFont(true)),
                measureWidth(QStringLiteral("a"), digitsFont(false)) + ones
                    + measureWidth(QStringLiteral("b"), digitsFont(false)),
                1e-6);
}

TEST(KitDigits, MonospacedDigitsDrawAlike)
{
    // A letter after the digits lands in the same place whatever the digits.
    EXPECT_EQ(drawnRightEdge(QStringLiteral("11x"), true), drawnRightEdge(QStringLiteral("00x"), true));
    EXPECT_LT(drawnRightEdge(QStringLiteral("11x"), false) + 10, drawnRightEdge(QStringLiteral("00x"), false));
    // The drawn line ends where the measure says (less the letter's side bearing).
    const double measured = measureWidth(QStringLiteral("00x"), digitsFont(true));
    const int ink = drawnRightEdge(QStringLiteral("00x"), true);
    EXPECT_LE(ink, measured);
    EXPECT_GE(ink, measured - 8);
}

TEST(KitDigits, TruncationMeasuresMonospacedDigits)
{
    TextStyle s = styleOf(true);
    s.font.size = 12;
    const QString digits = QStringLiteral("1111111111111111");
    const double cell = measureWidth(QStringLiteral("0"), s.font);
    const auto r = layoutText(digits, s, cell * 6);
    EXPECT_TRUE(r.truncated);
    ASSERT_EQ(r.lines.size(), 1);
    EXPECT_TRUE(r.lines[0].endsWith(QChar(0x2026)));
    EXPECT_LE(r.size.width, cell * 6 + 1e-9);
    EXPECT_LE(measureWidth(r.lines[0], s.font), cell * 6 + 1e-6);
}
