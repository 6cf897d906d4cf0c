#pragma once
// The widget palette the gallery renders windows with, dark (the program's own) or light.

#include "platform/linux/qt/QtWidgetPalette.h"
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
    return QtWidgetPalette::dark();
}

} // namespace ambrellis::gallery
