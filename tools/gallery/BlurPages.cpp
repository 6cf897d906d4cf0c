// The backdrop's material drawn by the full-resolution Gaussian and by the shared
// reduced-resolution blur side by side, with their difference magnified tenfold,
// over a part of the desktop and over its corner, at scale 2.

#include "Gallery.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

using namespace ambrellis;

namespace {

// Turns each pixel's largest channel difference, alpha included, into a grey. The loop follows the
// size of a, so b must be at least as large. worst is only ever raised here, so the caller has to
// start it at 0.
QImage difference(const QImage& a, const QImage& b, int& worst)
{
    QImage out(a.size(), QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            worst = std::max(worst, d);
            // A difference of 3 shows as grey 30; from 26 upwards the result is clamped to white.
            const int v = std::min(255, d * 10);
            out.setPixel(x, y, qRgb(v, v, v));
        }
    return out;
}

// Writes one page for each area in the given colour scheme, with the three pictures side by side
// under their titles.
void blurPages(gallery::Writer& w, ColorScheme s, SimulatedBackdrop& desk)
{
    const double scale = 2;
    const BackdropRequest request{s == ColorScheme::dark ? VisualEffectMaterial::hudWindow
                                                         : VisualEffectMaterial::popover,
                                  s == ColorScheme::dark, false};
    const QImage picture = desk.picture(scale);
    const struct {
        const char* name;
        QRect area;
    } areas[] = {
        {"middle", QRect(360, 240, 420, 300)},
        {"corner", QRect(1300, 760, 300, 240)},
    };
    for (const auto& a : areas) {
        // Areas are given in points. At scale 2 the middle one becomes 840 by 600 pixels at (720,
        // 480) in the picture.
        const QRect px(a.area.topLeft() * int(scale), a.area.size() * int(scale));
        const QImage gaussian = backdropMaterial(picture, px, request, scale);
        // Both versions get the same picture, rectangle and request, so the difference comes from
        // the way they blur.
        const QImage shared = BlurredBackdrop(picture, px, backdropBlurSigma(scale)).material(px, request);
        int worst = 0;
        const QImage diff = difference(gaussian, shared, worst);
        const int gap = 24, band = 44;
        // Three panels with a gap on both sides of each: for the middle area 3 * 840 + 4 * 24 =
        // 2616 pixels wide, and 600 + 44 + 24 = 668 high.
        QImage page(3 * px.width() + 4 * gap, px.height() + band + gap, QImage::Format_ARGB32_Premultiplied);
        page.fill(s == ColorScheme::dark ? QColor(28, 28, 30) : QColor(242, 242, 246));
        QPainter p(&page);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont f = p.font();
        f.setPixelSize(22);
        p.setFont(f);
        p.setPen(s == ColorScheme::dark ? Qt::white : Qt::black);
        // The third title quotes worst, so the difference has to be computed before the titles are
        // built.
        const QString titles[] = {QStringLiteral("Gaussian, full resolution"),
                                  QStringLiteral("shared blur, reduced resolution"),
                                  QStringLiteral("difference x10 (largest %1/255)").arg(worst)};
        const QImage* images[] = {&gaussian, &shared, &diff};
        for (int i = 0; i < 3; ++i) {
            const int x = gap + i * (px.width() + gap);
            p.drawText(QRect(x, 0, px.width(), band), Qt::AlignVCenter | Qt::AlignLeft, titles[i]);
            p.drawImage(QPoint(x, band), *images[i]);
        }
        // Painting must be finished before the page is handed to the writer.
        p.end();
        w.write(QStringLiteral("blur-%1-%2").arg(QLatin1String(a.name), s == ColorScheme::dark ? "dark" : "light"),
                page);
    }
}

} // namespace

GALLERY_PAGES(blurPages);
