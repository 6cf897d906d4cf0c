#pragma once

#include "common/Geometry.h"

#include <optional>
#include <vector>

namespace ambrellis {

// Geometry of the two radial styles: cards become wedges ("seats") around a central
// hub, on rings of eight (circular) or on one spiral climbing a fixed step per wedge.
// Content coordinates: origin at the top left of the radial content square, y down,
// angles from the positive x axis towards positive y (so -pi/2 points up).
//
// Everything that depends only on the inputs (seat count, scale, first ring, card
// size, the seats themselves) is computed once by the constructor; the accessors are
// cheap.
class RadialLayout {
public:
    enum class Winding { circular, spiral };

    struct Seat {
        int offset = 0; // seat offset, or slot number
        double startAngle = 0;
        double endAngle = 0;
        double innerRadius = 0;
        double outerRadius = 0;
        Rect contentFrame;

        friend bool operator==(const Seat&, const Seat&) = default;
    };

    static constexpr double startAngle = -1.5707963267948966; // -pi/2: the top
    static constexpr double minimumHubRadius = 775.0 / 9.0;
    // The most pinned-shortcut slots a wheel can hold.
    static constexpr int maximumShortcutSlots = 10;

    // Non-finite available sizes are taken as 0 and a negative card count as none, so
    // the layout always describes a drawable (if tiny) wheel.
    RadialLayout(Winding winding, int cardCount, std::optional<int> selectedIndex, double availableContentWidth,
                 double availableContentHeight);

    Winding winding() const { return winding_; }
    int cardCount() const { return cardCount_; }
    std::optional<int> selectedIndex() const { return selectedIndex_; }
    double availableContentWidth() const { return availableWidth_; }
    double availableContentHeight() const { return availableHeight_; }

    // How many cards get a wedge.
    int seats() const { return seats_; }
    // The largest scale in 0...1 at which that many seats fit the available square.
    double requiredScale(int seats) const;
    // requiredScale(seats()), never below 0.5 (the floor the sizes use).
    double scale() const { return scale_; }
    double firstRingRadius() const { return firstRingRadius_; }
    double innerRadius(int seat) const;
    // The card size, the same for every seat.
    Size contentSize() const { return contentSize_; }
    // Centre of the wheel and side of its square content area.
    Point centre() const { return {centre_, centre_}; }
    double contentSquareSide() const { return 2 * centre_; }

    Seat seat(int offset) const;
    const std::vector<Seat>& visibleSeats() const { return visibleSeats_; }
    Rect hubFrame() const;
    std::optional<int> seatOffset(Point contentPoint) const;

    // Pinned-shortcut slots (spiral only) in the free space inside the first turn,
    // numbered 0, 1, ... in their offsets; there can be fewer slots than pins.
    std::vector<Seat> shortcutSeats(int count) const;
    // The square of the slot that adds a pin, while there is room and fewer than ten pins.
    std::optional<Rect> shortcutPlusFrame(int pinCount) const;
    // Slot number under a point; the add slot answers the pin count.
    std::optional<int> shortcutSlot(Point contentPoint, int count) const;
    // The same test over slots and an add slot computed earlier for that count, for
    // callers that hit-test the same wheel many times.
    std::optional<int> shortcutSlot(Point contentPoint, int count, const std::vector<Seat>& slots,
                                    const std::optional<Rect>& plusFrame) const;

private:
    double protectedOuterRadius(int seats, double scale) const;
    static double baseScalableSpan(int seats, Winding winding);
    static std::vector<Seat> number(std::vector<Seat> slots);

    int computeSeats() const;
    bool seatCountFits(int count) const;
    static double hubRadius(double scale);
    static double wedgeStartAngle(int offset);
    static double wedgeEndAngle(int offset);
    Point pointAt(double radius, double angle) const;
    bool angleWithin(double angle, const Seat& s) const;

    Winding winding_;
    int cardCount_;
    std::optional<int> selectedIndex_;
    double availableWidth_;
    double availableHeight_;

    // Derived once.
    double halfSide_ = 0;    // R' = max(R, 1)
    double rawHalfSide_ = 0; // R
    int seats_ = 0;
    double scale_ = 0.5;
    double span_ = 0;
    double hub_ = 0;
    double firstRingRadius_ = 0;
    double centre_ = 0;
    Size contentSize_;
    std::vector<Seat> visibleSeats_;
};

} // namespace ambrellis
