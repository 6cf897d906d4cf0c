/*
 * Turns points, sizes and rectangles into short text. A rectangle prints its standardised form, so
 * x 10 with width -4 shows 6 and 4.
 */
#include "common/Geometry.h"

namespace ambrellis {

QString describe(const Point& p) { return QStringLiteral("(%1, %2)").arg(p.x).arg(p.y); }

QString describe(const Size& s) { return QStringLiteral("%1 x %2").arg(s.width).arg(s.height); }

QString describe(const Rect& r)
{
    if (r.isNull())
        return QStringLiteral("null");
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.minX()).arg(r.minY()).arg(r.width()).arg(r.height());
}

} // namespace ambrellis
