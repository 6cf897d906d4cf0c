#pragma once
// The widget palette the gallery renders windows with, dark or light.

#include "views/OverlayPalette.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace ambrellis::gallery {

inline QPalette widgetPalette(ColorScheme s)
{
    if (s == ColorScheme::light) {
        QPalette p = QApplication::style()->standardPalette();
        p.setColor(QPalette::Window, QColor(236, 236, 236));
        p.setColor(QPalette::Highlight, QColor(0, 122, 255));
        return p;
    }
    QPalette p;
    const QColor window(40, 40, 42), base(30, 30, 32), text(235, 235, 235), button(58, 58, 60);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Light, QColor(80, 80, 82));
    p.setColor(QPalette::Mid, QColor(70, 70, 72));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    return p;
}

} // namespace ambrellis::gallery
