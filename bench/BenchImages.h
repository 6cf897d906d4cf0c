#pragma once

#include <QImage>
#include <QPainter>

// An application icon for benchmarks: a rounded square in a hue that the index picks.
inline QImage benchIcon(int i)
{
    QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv((i * 47) % 360, 200, 230));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    return img;
}
