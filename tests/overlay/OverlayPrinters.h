/*
 * Teaches GoogleTest to print the overlay's value types, so that a failed comparison names
 * coordinates or a hit target. GoogleTest finds these overloads by argument-dependent lookup,
 * which is why they sit in the namespace of the types they print.
 */
#pragma once

// Readable failure messages for the geometry values of the overlay tests.

#include "common/Geometry.h"
#include "overlay/OverlayLayout.h"

#include <ostream>

namespace ambrellis {

inline void PrintTo(const Point& p, std::ostream* os) { *os << describe(p).toStdString(); }
inline void PrintTo(const Size& s, std::ostream* os) { *os << describe(s).toStdString(); }
inline void PrintTo(const Rect& r, std::ostream* os) { *os << describe(r).toStdString(); }

inline void PrintTo(const OverlayLayout::HitTarget& t, std::ostream* os)
{
    using K = OverlayLayout::HitTarget::Kind;
    // Two targets of the same kind can differ by index alone, so the kinds that have one print it.
    switch (t.kind()) {
    case K::card: *os << "card(" << t.index() << ")"; return;
    case K::closeButton: *os << "closeButton(" << t.index() << ")"; return;
    case K::shortcutSlot: *os << "shortcutSlot(" << t.index() << ")"; return;
    case K::confirmRegion: *os << "confirmRegion"; return;
    case K::empty: *os << "empty"; return;
    }
}

} // namespace ambrellis
