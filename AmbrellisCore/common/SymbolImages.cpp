/*
 * Draws named symbols as images from an icon font. image() looks the name up in a fixed table,
 * loads the font on first need and paints the glyph centred in a square bitmap. An unknown name, a
 * missing application object or a missing font gives no image rather than a blank one. The table
 * and the font family are set up once and then shared by later calls.
 */
#include "common/SymbolImages.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

#include <mutex>

namespace ambrellis::SymbolImages {

namespace {

// System symbol names the views use, mapped to glyphs of the Material Design
// Icons font (the version Debian ships).
const QHash<QString, char32_t>& glyphTable()
{
    // Built on the first call and not changed afterwards. Names must match exactly, case included.
    // Several names may share a glyph: forward.fill and forward.end.fill both map to 0xF4AD.
    static const QHash<QString, char32_t> table = {
        {QStringLiteral("arrow.up.forward.square"), 0xF3CC},
        {QStringLiteral("arrow.up.forward.app"), 0xF327},
        {QStringLiteral("arrow.up.forward"), 0xF05C},
        {QStringLiteral("magnifyingglass"), 0xF349},
        {QStringLiteral("sparkles"), 0xF068},
        {QStringLiteral("xmark"), 0xF156},
        {QStringLiteral("xmark.circle.fill"), 0xF159},
        {QStringLiteral("speaker.wave.2.fill"), 0xF57E},
        {QStringLiteral("speaker.slash.fill"), 0xF581},
        {QStringLiteral("mic.fill"), 0xF36C},
        {QStringLiteral("plus"), 0xF415},
        {QStringLiteral("plus.circle.fill"), 0xF417},
        {QStringLiteral("link"), 0xF337},
        {QStringLiteral("keyboard"), 0xF30C},
        {QStringLiteral("app"), 0xF614},
        {QStringLiteral("square.grid.2x2"), 0xF570},
        {QStringLiteral("list.bullet"), 0xF572},
        {QStringLiteral("lock.fill"), 0xF33E},
        {QStringLiteral("eyeglasses"), 0xF5F9},
        {QStringLiteral("play.fill"), 0xF40A},
        {QStringLiteral("pause.fill"), 0xF3E4},
        {QStringLiteral("forward.fill"), 0xF4AD},
        {QStringLiteral("backward.fill"), 0xF4AE},
        {QStringLiteral("minus.square"), 0xF5B0},
        {QStringLiteral("macwindow"), 0xF5AF},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), 0xF293},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), 0xF294},
        {QStringLiteral("display"), 0xF379},
        {QStringLiteral("display.2"), 0xF37A},
        {QStringLiteral("square.on.square"), 0xF4E9},
        {QStringLiteral("globe"), 0xF59F},
        {QStringLiteral("rectangle.lefthalf.filled"), 0xF56D},
        {QStringLiteral("rectangle.grid.2x2"), 0xF574},
        {QStringLiteral("checkmark"), 0xF12C},
        {QStringLiteral("checkmark.circle.fill"), 0xF5E0},
        {QStringLiteral("checkmark.shield"), 0xF565},
        {QStringLiteral("exclamationmark.triangle"), 0xF02A},
        {QStringLiteral("exclamationmark.circle"), 0xF5D6},
        {QStringLiteral("computermouse"), 0xF37D},
        {QStringLiteral("rectangle.on.rectangle"), 0xF137},
        {QStringLiteral("pin.fill"), 0xF403},
        {QStringLiteral("exclamationmark.triangle.fill"), 0xF026},
        {QStringLiteral("macwindow.badge.plus"), 0xF660},
        {QStringLiteral("app.dashed"), 0xF489},
        {QStringLiteral("square.on.square.dashed"), 0xF248},
        {QStringLiteral("forward.end.fill"), 0xF4AD},
        {QStringLiteral("backward.end.fill"), 0xF4AE},
        {QStringLiteral("minus"), 0xF374},
        {QStringLiteral("rectangle.righthalf.filled"), 0xF0CF},
        {QStringLiteral("rectangle.tophalf.filled"), 0xF0D1},
        {QStringLiteral("rectangle.bottomhalf.filled"), 0xF0C8},
        {QStringLiteral("rectangle"), 0xF131},
        {QStringLiteral("rectangle.split.2x1"), 0xF0D2},
        {QStringLiteral("rectangle.split.1x2"), 0xF0CA},
        {QStringLiteral("rectangle.split.2x2"), 0xF0C7},
    };
    return table;
}

} // namespace

QString iconFontFamily()
{
    static std::once_flag once;
    static QString family;
    // The font is tried once per process and a failure is kept too: if the file is absent at the
    // first call, the family stays empty for later calls. call_once also makes concurrent first
    // callers wait until the result is there.
    std::call_once(once, [] {
        const char* paths[] = {
            "/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf",
        };
        for (const char* p : paths) {
            if (!QFile::exists(QString::fromLatin1(p)))
                continue;
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(p));
            // addApplicationFont() answers -1 on failure, in which case no families are asked for.
            const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
            if (!families.isEmpty()) {
                family = families.first();
                break;
            }
        }
    });
    return family;
}

std::optional<char32_t> glyph(const QString& name)
{
    const auto& t = glyphTable();
    auto it = t.constFind(name);
    if (it == t.constEnd())
        return std::nullopt;
    return *it;
}

// Consults the table alone, so it can be true while image() gives nothing because the font is not
// installed.
bool hasSymbol(const QString& name) { return glyph(name).has_value(); }

std::optional<SymbolImage> image(const QString& name, double pointSize, const QString& description, double scale)
{
    const auto g = glyph(name);
    // Fonts need a QGuiApplication. The test comes before iconFontFamily(), because an attempt
    // made too early would use up its single try.
    if (!g || !qGuiApp)
        return std::nullopt;
    const QString family = iconFontFamily();
    if (family.isEmpty())
        return std::nullopt;

    // A point size of 16 at scale 1.5 gives 24 pixels a side. Tiny sizes still give one pixel,
    // since an empty image cannot be painted on.
    const int px = std::max(1, int(std::lround(pointSize * scale)));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(scale);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont font(family);
        font.setPixelSize(px);
        p.setFont(font);
        p.setPen(Qt::black);
        // The ratio set on the image makes the painter multiply coordinates by scale; this undoes
        // it, so the font size and the rectangle count in real pixels. At 96 points and scale 2,
        // the 192-unit rectangle then fills the 192-pixel bitmap instead of reaching 384.
        p.scale(1 / scale, 1 / scale);
        p.drawText(QRect(0, 0, px, px), Qt::AlignCenter, QString::fromUcs4(&*g, 1));
    }
    return SymbolImage{name, img, description, true};
}

} // namespace ambrellis::SymbolImages
