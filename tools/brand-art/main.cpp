// Paints the brand marks: an umbrella over two window cards on a rounded tile.
// Usage: ambrellis_brand_art <output directory>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>

namespace {

const QColor kTop(0x2B, 0x9E, 0xB3);
const QColor kBottom(0x3B, 0x3F, 0xA6);

// Every coordinate is a fraction of the side s, so one outline serves all sizes. It runs from the
// left rim over the top to the right rim, then back along the scallops.
QPainterPath canopy(double s)
{
    // A half dome whose lower rim is three scallops.
    const double left = 0.16 * s, right = 0.84 * s, rim = 0.50 * s, top = 0.19 * s;
    QPainterPath path;
    path.moveTo(left, rim);
    path.cubicTo(left, top + 0.05 * s, 0.30 * s, top, 0.50 * s, top);
    path.cubicTo(0.70 * s, top, right, top + 0.05 * s, right, rim);
    const double w = (right - left) / 3;
    for (int i = 0; i < 3; ++i) {
        // Goes right to left because the dome ended at the right rim. With s = 100, w is 22.67 and
        // the scallops end at 61.33, 38.67 and 16, which is left again.
        const double x0 = right - i * w;
        const double x1 = x0 - w;
        // The control point lies 0.075 s above the rim, and a quadratic curve reaches half of
        // that, so each scallop peaks at 0.4625 s.
        path.quadTo((x0 + x1) / 2, rim - 0.075 * s, x1, rim);
    }
    path.closeSubpath();
    return path;
}

// Paints in order from back to front, so later shapes cover earlier ones. Without cards the mark
// is the plain form for small sizes: no cards, no ribs and a thicker stem.
void paintMark(QPainter& p, double s, bool withCards)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    const double inset = s * 0.02;
    tile.addRoundedRect(QRectF(inset, inset, s - 2 * inset, s - 2 * inset), s * 0.22, s * 0.22);
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, kTop);
    g.setColorAt(1, kBottom);
    p.fillPath(tile, g);

    if (withCards) {
        // Two window cards sheltered by the umbrella, the back one fainter.
        const double cw = 0.25 * s, ch = 0.18 * s, r = 0.035 * s;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 120));
        p.drawRoundedRect(QRectF(0.20 * s, 0.57 * s, cw, ch), r, r);
        p.setBrush(QColor(255, 255, 255, 215));
        p.drawRoundedRect(QRectF(0.55 * s, 0.57 * s, cw, ch), r, r);
        // Only the front card gets this strip, a title bar line in the tile's lower colour.
        p.setBrush(QColor(kBottom.red(), kBottom.green(), kBottom.blue(), 150));
        p.drawRect(QRectF(0.55 * s, 0.57 * s + 0.04 * s, cw, 0.012 * s));
    }

    // Stem and hook, under the canopy.
    QPen stem(Qt::white, std::max(1.0, s * (withCards ? 0.045 : 0.085)), Qt::SolidLine, Qt::RoundCap);
    p.setPen(stem);
    p.setBrush(Qt::NoBrush);
    QPainterPath handle;
    // Starts just inside the canopy, whose middle scallop peaks at 0.4625 s, so no gap shows
    // between the two.
    handle.moveTo(0.50 * s, 0.46 * s);
    handle.lineTo(0.50 * s, 0.74 * s);
    // Angle 0 is the right edge of the rectangle, at (0.50 s, 0.74 s), exactly where the line
    // ended. The negative sweep goes clockwise through the bottom to 0.38 s, leaving the hook open
    // at the top.
    handle.arcTo(QRectF(0.38 * s, 0.68 * s, 0.12 * s, 0.12 * s), 0, -180);
    p.drawPath(handle);

    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(canopy(s));
    if (withCards) {
        // Ribs: the tile colour showing through thin gaps.
        QPen rib(QColor(kTop.red(), kTop.green(), kTop.blue(), 200), s * 0.012, Qt::SolidLine, Qt::RoundCap);
        p.setPen(rib);
        p.drawLine(QPointF(0.50 * s, 0.21 * s), QPointF(0.50 * s, 0.455 * s));
        p.drawLine(QPointF(0.44 * s, 0.215 * s), QPointF(0.39 * s, 0.47 * s));
        p.drawLine(QPointF(0.56 * s, 0.215 * s), QPointF(0.61 * s, 0.47 * s));
    }
    // The finial.
    p.setPen(stem);
    p.drawLine(QPointF(0.50 * s, 0.19 * s), QPointF(0.50 * s, 0.15 * s));
}

bool write(const QDir& dir, const QString& base, double points, bool withCards)
{
    for (int scale = 1; scale <= 3; ++scale) {
        const int px = int(std::lround(points * scale));
        QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is saved.
            QPainter p(&img);
            paintMark(p, px, withCards);
        }
        const QString name = scale == 1 ? base : base + QStringLiteral("@%1x").arg(scale);
        if (!img.save(dir.filePath(name + QStringLiteral(".png")))) {
            QTextStream(stderr) << "could not write " << name << "\n";
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: ambrellis_brand_art <output directory> [icon theme directory]\n";
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the directory itself with any missing parents, and succeeds if it already exists.
    if (!dir.mkpath(QStringLiteral(".")))
        return 1;
    bool ok =
        write(dir, QStringLiteral("AmbrellisMark"), 256, true) && write(dir, QStringLiteral("MenuBarMark"), 18, false);
    // With a second directory, the application icon at the icon theme's sizes, for
    // the desktop entry and the taskbar (installed by cmake --install): the ribs of
    // the mark only where they stay visible.
    if (ok && argc >= 3) {
        const QDir icons(QString::fromLocal8Bit(argv[2]));
        for (int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            // One arg call fills both places, so 48 gives hicolor/48x48/apps.
            const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(side);
            QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            {
                QPainter p(&img);
                // Sizes 16 to 32 take the plain form, 48 and up the one with cards.
                paintMark(p, side, side >= 48);
            }
            // After one failure ok stays false, so nothing more is created or saved and the exit
            // code is 1.
            ok = ok && icons.mkpath(folder)
                 && img.save(icons.filePath(folder + QStringLiteral("/com.ambrellis.Ambrellis.png")));
        }
    }
    return ok ? 0 : 1;
}
