#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

namespace ambrellis {

// A named symbol drawn as an image. Template images carry only their shape (alpha);
// whoever draws them supplies the colour.
struct SymbolImage {
    QString name;
    QImage image;
    QString accessibilityDescription;
    bool isTemplate = true;
};

namespace SymbolImages {

// The symbol of that system name at a point size (pixels at scale 1), or absent when
// no symbol of that name exists. Drawn from the icon font, black on transparent.
std::optional<SymbolImage> image(const QString& name, double pointSize = 96,
                                 const QString& accessibilityDescription = {}, double scale = 1);

bool hasSymbol(const QString& name);

// The icon font's family, loaded once; empty when the font is not installed.
QString iconFontFamily();

// The glyph of a symbol name in the icon font; absent when unknown.
std::optional<char32_t> glyph(const QString& name);

} // namespace SymbolImages
} // namespace ambrellis
