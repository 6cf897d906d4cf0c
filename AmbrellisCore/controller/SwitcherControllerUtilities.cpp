/*
 * Turns a rectangle into log text, filters windows and processes, and finds the first screen's
 * height or the screen for a point. Each function works from its arguments alone, so none needs
 * the controller to be in a given state. Screens are read anew on each call that takes the list
 * object.
 */
#include "controller/SwitcherController.h"

#include "controller/BrowserWindows.h"
#include "overlay/OverlayPlacement.h"

#include <QSet>

#include <cmath>
#include <limits>

namespace ambrellis {

namespace {

// Whole numbers by truncation toward zero. Values no integer holds are printed as
// what they are (or the nearest bound) instead of being converted, which would be
// undefined.
QString wholeNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double truncated = std::trunc(value);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (truncated >= limit)
        return QString::number(std::numeric_limits<qint64>::max());
    // The bounds differ because -2^63 itself fits in a qint64 while 2^63 does not: hence < here
    // and >= above.
    if (truncated < -limit)
        return QString::number(std::numeric_limits<qint64>::min());
    return QString::number(qint64(truncated));
}

} // namespace

QString SwitcherController::describe(const Rect& rect)
{
    // For example, x 10.9, y -0.5, width 800 and height 600.7 give "10,0 800×600".
    return wholeNumber(rect.minX()) + QLatin1Char(',') + wholeNumber(rect.minY()) + QLatin1Char(' ')
           + wholeNumber(rect.width()) + QChar(0x00D7) + wholeNumber(rect.height());
}

std::vector<WindowEntry> SwitcherController::browserWindowCandidates(const std::vector<WindowEntry>& entries)
{
    return BrowserWindows::candidates(entries);
}

std::set<ProcessID> SwitcherController::audibleProcesses(const std::set<ProcessID>& processes,
                                                         const AudioActivity& activity)
{
    std::set<ProcessID> out;
    for (ProcessID pid : processes) {
        // A process that only records counts as audible too.
        if (activity.isPlaying(pid) || activity.isRecording(pid))
            out.insert(pid);
    }
    return out;
}

std::optional<double> SwitcherController::primaryDisplayHeight(const ScreenList& screens)
{
    const std::vector<ScreenInfo> all = screens.screens();
    if (all.empty())
        return std::nullopt;
    return all.front().frame.maxY();
}

std::optional<ScreenInfo> SwitcherController::screenContaining(Point point, const ScreenList& screens)
{
    return screenContaining(point, screens.screens());
}

std::optional<ScreenInfo> SwitcherController::screenContaining(Point point, const std::vector<ScreenInfo>& all)
{
    if (all.empty())
        return std::nullopt;
    std::vector<Rect> frames;
    frames.reserve(all.size());
    for (const ScreenInfo& screen : all)
        frames.push_back(screen.frame);
    const std::optional<int> index = OverlayPlacement::displayIndexContaining(point, frames);
    // The index is checked before use, so a missing or out-of-range answer falls through to the
    // first screen. A point outside the frames can therefore still get a screen; only an empty
    // list gives none.
    if (index && *index >= 0 && std::size_t(*index) < all.size())
        return all[std::size_t(*index)];
    return all.front();
}

} // namespace ambrellis
