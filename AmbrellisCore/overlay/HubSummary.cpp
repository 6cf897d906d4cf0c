/*
 * Builds the texts of the hub's lines in two steps. HubSummary::make fills the parts it can
 * establish from the entry and leaves the others unset, and sourceLine and statusLine then join
 * the parts that are present, returning nothing when there is no line to show. The card menu's
 * header also uses relativeAge.
 */
#include "overlay/HubSummary.h"

#include <algorithm>
#include <cmath>

namespace ambrellis {

namespace {
const QString kSeparator = QStringLiteral(" \u00B7 ");
}

HubSummary HubSummary::make(const WindowEntry& entry, const std::optional<QString>& siteHost,
                            std::optional<int> windowIndex, std::optional<int> windowCount, double now)
{
    HubSummary s;
    // A web search's own label takes precedence over a site host.
    if (entry.isWebSearch())
        s.identifyingSource = entry.sourceLabel();
    else if (siteHost && !siteHost->isEmpty())
        s.identifyingSource = *siteHost;
    s.applicationName = entry.applicationName;
    // Index 2 with count 5 gives "2 of 5"; 1 of 1, 0 of 3 and 6 of 5 all leave the position unset.
    if (entry.isWindow() && windowIndex && windowCount && *windowIndex >= 1 && *windowCount > 1
        && *windowIndex <= *windowCount)
        s.position = QString::number(*windowIndex) + QStringLiteral(" of ") + QString::number(*windowCount);
    s.isOnAnotherDesktop = entry.isWindow() && !entry.isOnActiveSpace;
    if (s.isOnAnotherDesktop && entry.lastSeenOnActiveSpace) {
        // A sighting in the future leaves lastSeen unset, so the status line carries no age.
        const double age = now - *entry.lastSeenOnActiveSpace;
        if (age >= 0) // also false for a time that is not a number
            s.lastSeen = relativeAge(age);
    }
    return s;
}

std::optional<QString> HubSummary::sourceLine() const
{
    if (identifyingSource && position)
        return *identifyingSource + kSeparator + *position;
    if (identifyingSource)
        return identifyingSource;
    // The application's name appears only to introduce a position; alone it makes no line.
    if (position)
        return applicationName + kSeparator + *position;
    return std::nullopt;
}

std::optional<QString> HubSummary::statusLine(bool includingAge) const
{
    if (!isOnAnotherDesktop)
        return std::nullopt;
    const QString line = QStringLiteral("Another desktop");
    if (includingAge && lastSeen)
        return line + kSeparator + *lastSeen;
    return line;
}

QString HubSummary::relativeAge(double seconds)
{
    if (!(seconds >= 60)) // negatives and NaN read as just now
        return QStringLiteral("just now");
    // Each limit belongs to the larger unit: 3599 seconds give "59m ago" and 3600 give "1h ago".
    if (seconds < 3600)
        return QString::number(qint64(seconds / 60)) + QStringLiteral("m ago");
    if (seconds < 86400)
        return QString::number(qint64(seconds / 3600)) + QStringLiteral("h ago");
    // Days are bounded so an absurd age cannot overflow the integer.
    const double days = std::min(std::trunc(seconds / 86400), 1e15);
    return QString::number(qint64(days)) + QStringLiteral("d ago");
}

} // namespace ambrellis
