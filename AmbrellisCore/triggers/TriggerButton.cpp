/*
 * Holds a mouse button's names, its X11 number and its JSON form. The names show the number that
 * xButton gives, while the number field and the JSON keep the window server's numbering, so the
 * two must not be mixed.
 */
#include "triggers/TriggerButton.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace ambrellis {

const std::vector<TriggerButton>& TriggerButton::presets()
{
    static const std::vector<TriggerButton> all = {{2}, {3}, {4}};
    return all;
}

std::optional<int> TriggerButton::xButton() const
{
    // The same numbering as the X11 input layer's (X11Input::xButton).
    switch (number) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    // Adding 5 steps over the wheel's numbers: 3 becomes 8 and 4 becomes 9. A negative number has
    // no counterpart, and the naming methods then show it as it is.
    default: return number >= 3 ? std::optional<int>(number + 5) : std::nullopt;
    }
}

namespace {

QString buttonWord(const TriggerButton& b) { return QStringLiteral("button %1").arg(b.xButton().value_or(b.number)); }

} // namespace

QString TriggerButton::displayName() const
{
    switch (number) {
    case 2: return QStringLiteral("Middle Button (wheel click, %1)").arg(buttonWord(*this));
    case 3: return QStringLiteral("Thumb Back (%1)").arg(buttonWord(*this));
    case 4: return QStringLiteral("Thumb Forward (%1)").arg(buttonWord(*this));
    default: return QStringLiteral("Button %1").arg(xButton().value_or(number));
    }
}

QString TriggerButton::shortName() const
{
    switch (number) {
    case 2: return QStringLiteral("Middle");
    case 3: return QStringLiteral("Thumb Back");
    case 4: return QStringLiteral("Thumb Forward");
    default: return QStringLiteral("Button %1").arg(xButton().value_or(number));
    }
}

QJsonObject TriggerButton::toJson() const { return QJsonObject{{QStringLiteral("number"), number}}; }

std::optional<TriggerButton> TriggerButton::fromJson(const QJsonObject& object)
{
    const QJsonValue v = object.value(QLatin1String("number"));
    // A missing key gives an undefined value, which fails this test just as a string does.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Only whole numbers in range; 2.5 or 1e12 is not a button.
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return std::nullopt;
    // The checks above leave a whole number within int's range, so the cast loses nothing.
    return TriggerButton{int(d)};
}

} // namespace ambrellis
