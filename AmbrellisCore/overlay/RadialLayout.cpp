/*
 * Works out where the wedges, hub and pin slots of a wheel sit, and which of them a point hits.
 * The constructor's order matters: seat count, scale, hub and first ring, centre, card size and
 * finally the seats, as later steps read fields set by earlier ones. Pin slots are computed on
 * request from the same fields, in the space the spiral's rise leaves under its first turn. Hit
 * tests turn a point into a distance and an angle about the centre and compare these with the
 * wedges.
 */
#include "overlay/RadialLayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ambrellis {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kWedgeMargin = 0.025;                // radians left free at each side of a wedge
// This is half a wedge's angle, so it must be recomputed if the margin or the seats per turn
// change. Multiplied by a radius r, it gives the largest circle centred there that stays between
// the wedge's sides.
constexpr double kInscribedSine = 0.3594692675692334; // sin(pi/8 - 0.025)
constexpr double kWedgeThickness = 120;
// Eight climbs make 136, the ring stride, so a spiral seat clears the one a turn earlier by 16,
// just as circular rings do.
constexpr double kSpiralClimb = 17;
constexpr double kRingStride = 136;
constexpr double kHubBand = 8;
constexpr double kPanelMargin = 18;
constexpr int kSeatsPerTurn = 8;
constexpr int kSlotsPerPass = 5;

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

} // namespace

RadialLayout::RadialLayout(Winding winding, int cardCount, std::optional<int> selectedIndex,
                           double availableContentWidth, double availableContentHeight)
    : winding_(winding), cardCount_(std::max(cardCount, 0)), selectedIndex_(selectedIndex),
      availableWidth_(finiteOrZero(availableContentWidth)), availableHeight_(finiteOrZero(availableContentHeight))
{
    rawHalfSide_ = std::min(availableWidth_, availableHeight_) / 2 - kPanelMargin;
    halfSide_ = std::max(rawHalfSide_, 1.0);
    seats_ = computeSeats();
    scale_ = std::max(requiredScale(seats_), 0.5);
    span_ = baseScalableSpan(seats_, winding_);
    hub_ = hubRadius(scale_);
    // The band outside the hub is normally 8. When the 0.5 scale floor makes the wheel too big for
    // the area, the band shrinks, at worst to nothing; beyond that the wheel overflows the area.
    firstRingRadius_ = std::max(hub_, std::min(halfSide_ - scale_ * span_, hub_ + kHubBand));
    // Eight circular cards in 800 by 800 give a half side of 382, scale 1, hub 96 and first ring
    // 104, so the centre lies at 104 + 120 + 18 = 242.
    centre_ = firstRingRadius_ + scale_ * span_ + kPanelMargin;

    // The card is a rectangle inscribed in the circle that fits a wedge, less 4 of padding. The
    // first ring is measured because wedges are narrowest there, so the size suits the outer seats
    // too. With first ring 104 and scale 1 the diagonal is about 110, the height is capped at 76
    // and the width comes to about 79.
    const double half = kWedgeThickness / 2 * scale_;
    const double inscribed = std::min((firstRingRadius_ + half) * kInscribedSine, half) - 4 * scale_;
    const double diagonal = 2 * std::max(inscribed, 1.0);
    // Holding the height to 0.72 of the diagonal also keeps the square root below from going
    // negative.
    const double height = std::min(0.72 * diagonal, 76 * scale_);
    contentSize_ = {std::sqrt(diagonal * diagonal - height * height), height};

    visibleSeats_.reserve(std::size_t(seats_));
    for (int i = 0; i < seats_; ++i)
        visibleSeats_.push_back(seat(i));
}

// Depth of the wheel at scale 1, from the first seat's inner edge to the last one's outer edge. No
// gap follows the outermost ring, hence the 16 taken off: 8 circular seats span 120 and 9 span
// 256, while 8 spiral seats span 7 * 17 + 120 = 239.
double RadialLayout::baseScalableSpan(int seats, Winding winding)
{
    if (seats <= 0)
        return kWedgeThickness;
    const double span = winding == Winding::spiral ? double(seats - 1) * kSpiralClimb + kWedgeThickness
                                                   : std::ceil(double(seats) / kSeatsPerTurn) * kRingStride - 16;
    return std::max(span, 0.0);
}

// The hub shrinks more slowly than the wedges: it is 96 at scale 1, while at 0.5 the formula gives
// 83.5 and the minimum lifts that to about 86.1.
double RadialLayout::hubRadius(double scale)
{
    const double hub = scale >= 0 ? (0.74 + 0.26 * std::min(scale, 1.0)) * 96 : 71.04;
    return std::max(hub, minimumHubRadius);
}

double RadialLayout::protectedOuterRadius(int seats, double scale) const
{
    return hubRadius(scale) + kHubBand + scale * baseScalableSpan(seats, winding_);
}

double RadialLayout::requiredScale(int seats) const
{
    if (protectedOuterRadius(seats, 1) <= halfSide_)
        return 1;
    if (halfSide_ <= protectedOuterRadius(seats, 0))
        return 0;
    double low = 0;
    double high = 1;
    // The outer radius never falls as the scale grows, so bisection is valid. `low` always fits
    // and is the value returned, so the remaining error makes the wheel smaller, not too large.
    for (int i = 0; i < 36; ++i) {
        const double mid = (low + high) / 2;
        if (protectedOuterRadius(seats, mid) <= halfSide_)
            low = mid;
        else
            high = mid;
    }
    return low;
}

bool RadialLayout::seatCountFits(int count) const
{
    if (rawHalfSide_ < baseScalableSpan(count, winding_) / 2 + minimumHubRadius)
        return false;
    const double m = std::clamp(requiredScale(count), 0.5, 1.0);
    // The hub minimum keeps the divisor positive. The ratio passes at scale 1 (120 / 89 = 1.35)
    // and fails at 0.5 (60 / 79 = 0.76), turning near 0.85, so extra seats cannot shrink the wheel
    // much below that.
    return kWedgeThickness * m / (hubRadius(m) - 7) >= 1.2;
}

// The fit test only gets harder as seats are added (the rings widen and the scale
// that fits shrinks), so the largest count that fits is found by bisection instead
// of trying every count from the top.
int RadialLayout::computeSeats() const
{
    if (cardCount_ == 0)
        return 0;
    // Up to eight cards are seated without a fit test, however small the area.
    if (cardCount_ <= kSeatsPerTurn)
        return cardCount_;
    if (!seatCountFits(kSeatsPerTurn + 1))
        return kSeatsPerTurn;
    if (seatCountFits(cardCount_))
        return cardCount_;
    // Twenty spiral cards in 800 by 800: the midpoints 14, 11, 12 and 13 answer no, yes, yes, yes,
    // leaving 13 seats.
    int fits = kSeatsPerTurn + 1; // known to fit
    int fails = cardCount_;       // known not to fit
    while (fails - fits > 1) {
        const int mid = fits + (fails - fits) / 2;
        if (seatCountFits(mid))
            fits = mid;
        else
            fails = mid;
    }
    return fits;
}

double RadialLayout::innerRadius(int seat) const
{
    const int i = std::max(seat, 0);
    // The integer division picks the ring: seats 0 to 7 climb 0 and seat 8 climbs 136.
    const double climb = winding_ == Winding::spiral ? kSpiralClimb * i : kRingStride * double(i / kSeatsPerTurn);
    return firstRingRadius_ + scale_ * climb;
}

double RadialLayout::wedgeStartAngle(int offset)
{
    return startAngle + (offset % kSeatsPerTurn) * (kPi / 4) + kWedgeMargin;
}

double RadialLayout::wedgeEndAngle(int offset)
{
    return startAngle + ((offset % kSeatsPerTurn) + 1) * (kPi / 4) - kWedgeMargin;
}

Point RadialLayout::pointAt(double radius, double angle) const
{
    return {centre_ + radius * std::cos(angle), centre_ + radius * std::sin(angle)};
}

RadialLayout::Seat RadialLayout::seat(int offset) const
{
    const int i = std::max(offset, 0);
    Seat s;
    s.offset = i;
    s.startAngle = wedgeStartAngle(i);
    s.endAngle = wedgeEndAngle(i);
    s.innerRadius = innerRadius(i);
    s.outerRadius = s.innerRadius + kWedgeThickness * scale_;
    const Point mid = pointAt((s.innerRadius + s.outerRadius) / 2, (s.startAngle + s.endAngle) / 2);
    s.contentFrame = {mid.x - contentSize_.width / 2, mid.y - contentSize_.height / 2, contentSize_.width,
                      contentSize_.height};
    return s;
}

Rect RadialLayout::hubFrame() const { return {centre_ - hub_, centre_ - hub_, 2 * hub_, 2 * hub_}; }

bool RadialLayout::angleWithin(double angle, const Seat& s) const
{
    const double extent = s.endAngle - s.startAngle;
    if (!(extent > 0))
        return false;
    // `atan2` answers within -pi to pi while wedge angles run up to 3pi/2, so the difference is
    // first brought into one positive turn. In the middle of seat 6, -2.749 - 3.167 = -5.915
    // becomes 0.368, inside the extent of 0.735.
    double along = std::fmod(angle - s.startAngle, kTwoPi);
    if (along < 0)
        along += kTwoPi;
    return along <= extent;
}

std::optional<int> RadialLayout::seatOffset(Point contentPoint) const
{
    if (seats_ == 0)
        return std::nullopt;
    const double dx = contentPoint.x - centre_;
    const double dy = contentPoint.y - centre_;
    const double d = std::hypot(dx, dy);
    // Written as a negation so that a NaN distance is refused too.
    if (!(d >= hub_ && d <= firstRingRadius_ + scale_ * span_))
        return std::nullopt;
    const double a = std::atan2(dy, dx);
    for (auto it = visibleSeats_.rbegin(); it != visibleSeats_.rend(); ++it) {
        if (d >= it->innerRadius && d <= it->outerRadius && angleWithin(a, *it))
            return it->offset;
    }
    return std::nullopt;
}

// Until this runs, `offset` holds the seat direction a slot was built on, which the nested pass
// reads back, so numbering has to come last.
std::vector<RadialLayout::Seat> RadialLayout::number(std::vector<Seat> slots)
{
    for (std::size_t i = 0; i < slots.size(); ++i)
        slots[i].offset = int(i);
    return slots;
}

std::vector<RadialLayout::Seat> RadialLayout::shortcutSeats(int count) const
{
    if (winding_ != Winding::spiral || count <= 0)
        return {};
    const int pins = std::min(count, maximumShortcutSlots);
    const bool nests = pins > kSlotsPerPass;
    const double gap = kHubBand * scale_;
    const double nestedRoom = 40 * scale_;

    auto makeSlot = [&](int seatOffset, double inner, double outer) {
        Seat s;
        s.offset = seatOffset;
        s.startAngle = wedgeStartAngle(seatOffset);
        s.endAngle = wedgeEndAngle(seatOffset);
        s.innerRadius = inner;
        s.outerRadius = outer;
        const double half = (outer - inner) / 2;
        const double r = inner + half;
        const double inscribed = std::min(r * kInscribedSine, half) - 4 * scale_;
        const double diagonal = 2 * std::max(inscribed, 1.0);
        const double height = std::min(0.72 * diagonal, 64 * scale_);
        const double width = std::sqrt(diagonal * diagonal - height * height);
        const Point mid = pointAt(r, (s.startAngle + s.endAngle) / 2);
        s.contentFrame = {mid.x - width / 2, mid.y - height / 2, width, height};
        return s;
    };

    std::vector<Seat> first;
    // Starts at seat 7, where the spiral has risen furthest. At scale 1 seats 7 to 3 leave 111,
    // 94, 77, 60 and 43; the room only shrinks, so the first slot that is too shallow ends the
    // loop.
    for (int k = 7; k >= 1 && int(first.size()) < std::min(pins, kSlotsPerPass); --k) {
        const double outer = innerRadius(k) - gap;
        double room = outer - firstRingRadius_;
        if (room < 24)
            break;
        if (nests) {
            room = std::min(room, nestedRoom);
            if (room < 24)
                break;
        }
        first.push_back(makeSlot(k, outer - room, outer));
    }
    if (!nests)
        return number(std::move(first));

    std::vector<Seat> all = first;
    int nested = 0;
    // The second row goes under the first, in the same directions. At scale 1 the slots at seats
    // 7, 6 and 5 leave 63, 46 and 29 beneath them and the other two less than 24, so ten pins get
    // eight slots.
    for (const Seat& outerSlot : first) {
        if (nested >= pins - kSlotsPerPass)
            break;
        const double outer = outerSlot.innerRadius - gap;
        double room = outer - firstRingRadius_;
        if (room < 24)
            continue;
        room = std::min(room, nestedRoom);
        if (room < 24)
            continue;
        all.push_back(makeSlot(outerSlot.offset, outer - room, outer));
        ++nested;
    }
    return number(std::move(all));
}

std::optional<Rect> RadialLayout::shortcutPlusFrame(int pinCount) const
{
    if (winding_ != Winding::spiral || pinCount >= maximumShortcutSlots)
        return std::nullopt;
    // The add slot takes the direction after the last outer pin: seat 7 with no pins, seat 4 with
    // three, and seat 2 from five on, which the pin loop never reaches.
    const int k = 7 - std::clamp(pinCount, 0, kSlotsPerPass);
    const double outer = innerRadius(k) - kHubBand * scale_;
    const double room = outer - firstRingRadius_;
    if (room < 16)
        return std::nullopt;
    const double side = std::min(std::max(0.65 * room, 16.0), 26 * scale_);
    const Point mid = pointAt((firstRingRadius_ + outer) / 2, (wedgeStartAngle(k) + wedgeEndAngle(k)) / 2);
    return Rect{mid.x - side / 2, mid.y - side / 2, side, side};
}

std::optional<int> RadialLayout::shortcutSlot(Point contentPoint, int count) const
{
    return shortcutSlot(contentPoint, count, shortcutSeats(count), shortcutPlusFrame(count));
}

std::optional<int> RadialLayout::shortcutSlot(Point contentPoint, int count, const std::vector<Seat>& slots,
                                              const std::optional<Rect>& plusFrame) const
{
    if (winding_ != Winding::spiral)
        return std::nullopt;
    if (!slots.empty()) {
        const double dx = contentPoint.x - centre_;
        const double dy = contentPoint.y - centre_;
        const double d = std::hypot(dx, dy);
        const double a = std::atan2(dy, dx);
        for (const Seat& s : slots) {
            if (d >= s.innerRadius && d <= s.outerRadius && angleWithin(a, s))
                return s.offset;
        }
    }
    // Pins are tested first, so they win any overlap. The answer is the pin count, not
    // `slots.size()`, as the two differ when some pins found no room.
    if (plusFrame && plusFrame->insetBy(-4, -4).contains(contentPoint))
        return std::clamp(count, 0, maximumShortcutSlots);
    return std::nullopt;
}

} // namespace ambrellis
