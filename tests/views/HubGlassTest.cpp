/*
 * Paints the whole wheel over a page of dense text and measures, pixel by pixel, how well the
 * caption reads and how much of the page shows through the hub's glass. The fixture first fills
 * the state with cards, then lays the wheel out once per colour scheme and paints that layout
 * three times: with the caption, without it, and without it over blank white. The two measures
 * need nothing but these pictures and the caption's text nodes. The state must be filled before
 * drawing, since the wheel is built from it.
 */
#include "CardViewsSupport.h"

#include "overlay/OverlayStateFixture.h"
#include "platform/Backdrop.h"
#include "views/RadialArrangement.h"
#include "views/kit/Layout.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// A white page of small dark text in dense lines, as a settings window, a web page
// or a white terminal shows behind the wheel: the worst backdrop for a caption.
QImage textPage(QSize size)
{
    QImage page(size, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(20, 20, 20));
    const QString words = QStringLiteral("When you press it  Automatic (tap to keep open, hold to switch)  Hold and "
                                         "release  Click to open, click to switch  Trigger button  Middle  ");
    // Each row starts 37 pixels further left than the last, so words do not line up in columns.
    // The remainder keeps its minus sign: row 9 gives -333 % 300 = -33, so a line never starts to
    // the right of the edge. The repeated words make up for the shift.
    for (int y = 14, row = 0; y < size.height(); y += 17, ++row)
        p.drawText(QPoint(-(row * 37) % 300, y), words + words + words + words);
    return page;
}

// What lies behind the panel: the page, captured once and blurred as the desktop's
// backdrop blurs it.
class PageBackdrop final : public Backdrop {
public:
    explicit PageBackdrop(QImage page) : page_(std::move(page)), blurred_(page_, page_.rect(), backdropBlurSigma(1)) {}
    QImage material(const Rect& area, const BackdropRequest& request, double scale) const override
    {
        // The blur is made for scale 1 and points are taken as pixels, so any other scale gets a
        // null image.
        return scale == 1 ? blurred_.material(pixels(area), request) : QImage();
    }
    QImage unblurred(const Rect& area, double) const override { return backdropCrop(page_, pixels(area)); }

private:
    static QRect pixels(const Rect& area)
    {
        // Flooring rather than truncating keeps the origin right left of zero: -0.5 becomes -1,
        // not 0. The size is rounded by itself, so it does not vary with the origin's fraction.
        return QRect(int(std::floor(area.minX())), int(std::floor(area.minY())), int(std::lround(area.width())),
                     int(std::lround(area.height())));
    }
    // Must stay declared before blurred_, whose initialiser reads it; the constructor's argument
    // has been moved from by then.
    QImage page_;
    BlurredBackdrop blurred_;
};

// Undoes the sRGB curve for a channel from 0 to 1, because luminance is a weighted sum of linear
// light.
double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(double r, double g, double b)
{
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
double luminance(QRgb p) { return luminance(qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0); }
// The order of the arguments does not matter. White against black gives 1.05 / 0.05 = 21, equal
// luminances give 1.
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

class HubGlass : public test::OverlayStateTest {
protected:
    struct Pictures {
        QImage caption;   // the wheel over the text page
        QImage overText;  // the same without the caption
        QImage overWhite; // the same over a blank white page
        // These point into the nodes of tree, so they are good only while that tree lives
        // unchanged; a copy of this struct would still point into the original's tree.
        std::vector<const LayoutNode*> texts;
        LayoutNode tree;
        Rect hub;
    };

    void show()
    {
        state->setLayoutStyle(OverlayLayoutStyle::spiral);
        state->setAvailableContentWidth(900);
        state->setAvailableContentHeight(800);
        std::vector<WindowEntry> cards;
        cards.push_back(test::windowCard(100, QStringLiteral("Ambrellis"), QStringLiteral("Ambrellis Settings")));
        for (int i = 1; i < 8; ++i)
            cards.push_back(test::windowCard(WindowID(100 + i), QStringLiteral("XTerm%1").arg(i % 3)));
        // Selects the first card, so its title is the one the caption shows.
        present(std::move(cards), std::nullopt, 0);
        // Without this the caption would be painted at opacity 0.
        state->setIsRevealed(true);
    }

    static QImage paint(const LayoutNode& tree, const QImage& page, const Backdrop& backdrop)
    {
        // The sharp page is painted first, so it shows wherever the wheel leaves it uncovered.
        // With the origin at 0, 0 backdrop coordinates and picture pixels agree.
        QImage out = page.copy();
        QPainter p(&out);
        render(p, tree, {&backdrop, {0, 0}, 1, nullptr});
        return out;
    }

    Pictures draw(ColorScheme scheme)
    {
        WheelResources resources;
        // Has to match PageBackdrop, which has material for scale 1 only.
        resources.displayScale = 1;
        const RadialArrangement wheel(*state, std::nullopt, EnvironmentValues::forScheme(scheme), &resources, false);
        const Size size = wheel.panelSize();
        const QSize px(int(std::ceil(size.width)), int(std::ceil(size.height)));
        Pictures out;
        out.hub = wheel.hubSquare();
        out.tree = layout(wheel.radial(), size);
        const QImage page = textPage(px);
        QImage white(px, QImage::Format_ARGB32_Premultiplied);
        white.fill(Qt::white);
        const PageBackdrop pageBehind(page), whiteBehind(white);
        out.caption = paint(out.tree, page, pageBehind);

        // The caption is taken out of a copy, and nothing is laid out again, so the rest keeps its
        // place and the pictures can be compared pixel by pixel.
        LayoutNode bare = out.tree;
        LayoutNode* stack = &bare;
        // Steps through wrappers with a single child down to the stack that holds the wheel's
        // layers.
        while (!stack->node->is<Stack>() && stack->children.size() == 1)
            stack = &stack->children[0];
        // Comparing addresses removes a layer only if it is the caption itself, not if it merely
        // contains it.
        std::erase_if(stack->children, [](const LayoutNode& c) { return c.find(QStringLiteral("caption")) == &c; });
        out.overText = paint(bare, page, pageBehind);
        out.overWhite = paint(bare, white, whiteBehind);
        const LayoutNode* caption = out.tree.find(QStringLiteral("caption"));
        if (caption)
            out.texts = caption->findAll<TextContent>();
        return out;
    }

    // How readable the page stays inside the solid part of the well: the contrast
    // between the lightest and darkest of what the text changes there (1 for none;
    // the bare page's text has about 10). The extreme hundredths are left out.
    static double residualContrast(const Pictures& p)
    {
        const Point c = p.hub.mid();
        const double r = 0.34 * p.hub.width();
        std::vector<double> ratios;
        // Dividing by the white picture cancels the glass's own shading: a pixel the text leaves
        // alone gives 1, a darkened one less. Ratios from 0.98 to 1 would make a contrast of about
        // 1.02.
        for (int y = int(c.y - r); y <= int(c.y + r); ++y)
            for (int x = int(c.x - r); x <= int(c.x + r); ++x) {
                if (std::hypot(x + 0.5 - c.x, y + 0.5 - c.y) <= r)
                    ratios.push_back((luminance(p.overText.pixel(x, y)) + 0.05)
                                     / (luminance(p.overWhite.pixel(x, y)) + 0.05));
            }
        std::sort(ratios.begin(), ratios.end());
        // With 10000 pixels this drops 100 at either end and compares entries 100 and 9899; below
        // 100 pixels nothing is dropped.
        const std::size_t cut = ratios.size() / 100;
        return ratios[ratios.size() - 1 - cut] / ratios[cut];
    }

    // The caption's weakest contrast: each row's colour over the worst pixel of the
    // glass behind it.
    static double weakestCaptionContrast(const Pictures& p)
    {
        // With no texts this start value would be returned and pass any lower limit, so the test
        // asserts beforehand that there are some.
        double weakest = 1e9;
        for (const LayoutNode* t : p.texts) {
            const Color c = t->node->as<TextContent>()->style.color;
            // Rounded outwards to whole pixels, then clipped to the picture so that no pixel
            // outside it is read.
            const QRect box = t->frame.toQRectF().toAlignedRect().intersected(p.overText.rect());
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    const QRgb bg = p.overText.pixel(x, y);
                    // Blends a translucent text colour over the glass: 0.6 alpha white over black
                    // gives 0.6. The glass is read from the picture without the caption, where no
                    // glyph covers it.
                    const auto over = [&](double v, int b) { return c.alpha * v + (1 - c.alpha) * b / 255.0; };
                    const double text =
                        luminance(over(c.red, qRed(bg)), over(c.green, qGreen(bg)), over(c.blue, qBlue(bg)));
                    weakest = std::min(weakest, contrast(text, luminance(bg)));
                }
        }
        return weakest;
    }
};

} // namespace

TEST_F(HubGlass, TheCaptionReadsOverAWhiteTextPageAndThePageDoesNotReadThroughTheWell)
{
    show();
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        const Pictures p = draw(scheme);
        ASSERT_FALSE(p.texts.empty()) << "the title at least";
        const double residual = residualContrast(p);
        const double weakest = weakestCaptionContrast(p);
        EXPECT_LT(residual, 1.05) << "the text behind the well reads at " << residual << ":1";
        EXPECT_GE(weakest, 4.5) << "the caption's weakest contrast, over its worst pixel, is " << weakest << ":1";
        // With this variable set, the figures are printed for a passing run too.
        if (std::getenv("HUBGLASS_PRINT"))
            std::printf("%s: text behind the well %.3f:1, weakest caption contrast %.2f:1\n",
                        scheme == ColorScheme::dark ? "dark" : "light", residual, weakest);
    }
}
