/*
 * Derives a small set of chrome colours from a Qt palette, with the red picked by whether the
 * window background is dark.
 */
#include "views/SemanticColors.h"

#include <QGuiApplication>

namespace ambrellis {

SemanticColors SemanticColors::from(const QPalette& palette)
{
    using kit::Color;
    const Color window = Color::from(palette.color(QPalette::Window));
    const Color text = Color::from(palette.color(QPalette::WindowText));
    // Qt's lightness runs from 0 to 255, so the split is at the middle: 40 counts as dark, 240 as
    // light.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    SemanticColors c;
    c.windowBackground = window;
    c.label = text.opacity(0.85);
    c.secondaryLabel = text.opacity(0.5);
    c.tertiaryLabel = text.opacity(0.26);
    c.quaternaryLabel = text.opacity(0.1);
    c.separator = text.opacity(0.1);
    c.accent = Color::from(palette.color(QPalette::Highlight));
    // The desktop palette has no red of its own: a clear one for each lightness.
    c.red = dark ? Color::rgb8(255, 69, 58) : Color::rgb8(255, 59, 48);
    return c;
}

SemanticColors SemanticColors::current()
{
    // The cast also fails when there is no application object at all, so that case takes the
    // default palette too.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return from(QGuiApplication::palette());
    return from(QPalette());
}

} // namespace ambrellis
