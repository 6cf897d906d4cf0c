// The brand marks at the sizes the program shows them: the menu-bar mark in a bar
// at 1x, 2x and 3x, the brand mark at 16, 22 and 40 points, and the symbol fallbacks.

#include "Gallery.h"
#include "app/BrandImage.h"

#include <QPainter>

using namespace ambrellis;

GALLERY_PAGES([](gallery::Writer& w, ColorScheme s, SimulatedBackdrop&) {
    const bool dark = s == ColorScheme::dark;
    const QColor bar = dark ? QColor(36, 36, 40) : QColor(236, 236, 238);
    const QColor ink = dark ? Qt::white : Qt::black;
    constexpr double kScale = 2;
    QImage page(int(360 * kScale), int(150 * kScale), QImage::Format_ARGB32_Premultiplied);
    page.setDevicePixelRatio(kScale);
    page.fill(dark ? QColor(28, 28, 30) : QColor(250, 250, 250));
    QPainter p(&page);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // Menu bar: the mark at each scale drawn at its true pixel size (scaled up for view).
    p.fillRect(QRectF(0, 0, 360, 28), bar);
    const auto menuBar = BrandImage::load(BrandImage::menuBarMark, BrandImage::kMenuBarMarkPointSize, false);
    double x = 10;
    if (menuBar) {
        for (double scale : {1.0, 2.0, 3.0}) {
            QImage img = menuBar->rendered(scale);
            img.setDevicePixelRatio(scale);
            p.drawImage(QPointF(x, 5), img);
            x += 28;
        }
    }
    for (bool warning : {false, true}) {
        if (const auto symbol = BrandImage::symbolFallback(warning)) {
            // Templates take the bar's ink.
            QImage img = symbol->rendered(kScale);
            QPainter tint(&img);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(img.rect(), ink);
            tint.end();
            p.drawImage(QPointF(x, 5), img);
            x += 28;
        }
    }

    x = 10;
    for (double size : {16.0, 22.0, 40.0, 96.0}) {
        const QPixmap mark = BrandMark{size}.pixmap(kScale);
        p.drawPixmap(QPointF(x, 40), mark);
        x += size + 14;
    }
    p.end();
    w.write(QStringLiteral("brand-marks-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")), page);
});
