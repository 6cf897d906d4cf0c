/*
 * Reads media indicators out of tab button descriptions and joins them to windows and tab cards.
 * alert() turns one description into a value; windowAlerts() and alerts() take readings that
 * already hold such a value and fold them per window, or match them to cards by process and title.
 * Nothing is kept between calls.
 */
#include "browsers/TabMediaAlert.h"

#include "common/Text.h"

#include <QStringList>

namespace ambrellis {

namespace {

const QString kAlertSeparator = QStringLiteral(" \u2013 ");
const QString kAnnotationSeparator = QStringLiteral(" - ");

struct Phrase {
    const char* text;
    TabMediaAlert::Value alert;
};
constexpr Phrase kPhrases[] = {
    {"Audio playing", TabMediaAlert::playingAudio},
    {"Microphone recording", TabMediaAlert::recording},
    {"Camera recording", TabMediaAlert::recording},
    {"Microphone and camera recording", TabMediaAlert::recording},
};

// Spaces and tabs only: an indicator never spans lines.
QString trimmedHorizontal(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(s.at(begin)))
        ++begin;
    while (end > begin && blank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

} // namespace

std::optional<TabMediaAlert> TabMediaAlert::alert(const QString& description)
{
    const QStringList parts = description.split(kAlertSeparator);
    if (parts.size() < 2)
        return std::nullopt;
    // Part 0 is the text before the first separator, so it is not tested: a page titled "Audio
    // playing" raises no alert by itself. In "A – B – Audio playing - Muted", "B" matches nothing
    // and the next part, cut to "Audio playing", does.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        const qsizetype cut = part.indexOf(kAnnotationSeparator);
        const QString head = trimmedHorizontal(cut < 0 ? part : part.left(cut));
        for (const auto& p : kPhrases) {
            if (head == QLatin1String(p.text))
                return TabMediaAlert(p.alert);
        }
    }
    return std::nullopt;
}

std::map<WindowID, TabMediaAlert> TabMediaAlert::windowAlerts(const std::vector<Reading>& readings)
{
    std::map<WindowID, TabMediaAlert> out;
    for (const auto& r : readings) {
        if (!r.windowID)
            continue;
        auto it = out.find(*r.windowID);
        // Recording sticks once stored, so the order of readings does not matter: playing then
        // recording, or the reverse, both end as recording.
        if (it == out.end())
            out.emplace(*r.windowID, r.alert);
        else if (it->second != recording)
            it->second = r.alert;
    }
    return out;
}

std::map<QString, TabMediaAlert> TabMediaAlert::alerts(const std::vector<WindowEntry>& entries,
                                                       const std::vector<Reading>& readings)
{
    std::map<QString, TabMediaAlert> out;
    if (entries.empty() || readings.empty())
        return out;
    for (const auto& card : entries) {
        if (!card.isTab())
            continue;
        const QString title = text::trimmed(card.tab->title);
        // An empty title is a prefix of every description and would match any reading of the same
        // process.
        if (title.isEmpty())
            continue;
        for (const auto& r : readings) {
            if (r.processID != card.processID)
                continue;
            const QString d = text::trimmed(r.accessibilityDescription);
            if (!d.startsWith(title))
                continue;
            const QString rest = d.mid(title.size());
            // The prefix test alone is too loose: the title "News" also starts "Newsroom – Audio
            // playing", but there the rest begins with "room" and is refused.
            if (rest.isEmpty() || rest.startsWith(kAlertSeparator) || rest.startsWith(kAnnotationSeparator)) {
                out.emplace(card.id(), r.alert);
                break;
            }
        }
    }
    return out;
}

std::set<ProcessID> TabMediaAlert::Survey::narrowedProcesses() const
{
    std::set<ProcessID> out;
    for (const auto& r : readings)
        out.insert(r.processID);
    return out;
}

} // namespace ambrellis
