/*
 * Builds the list of launchable applications from the source's scan and keeps it behind a mutex. A
 * scan filters out unusable entries, removes duplicates and sorts by a natural order; callers
 * receive copies, so they never hold references into the kept list. Scanning happens before the
 * lock is taken, which means two threads may scan at the same time and the lock only decides whose
 * list is kept.
 */
#include "windows/ApplicationCatalog.h"

#include "common/Log.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace ambrellis {

namespace {

// The order a file browser shows: letters compared by the locale ignoring case,
// runs of digits by their numeric value ("Tool 2" before "Tool 10"). The collator's
// own numeric mode is missing from some Qt builds, so digit runs are split off here.
class NaturalSortOrder {
public:
    NaturalSortOrder() { collator_.setCaseSensitivity(Qt::CaseInsensitive); }

    int compare(const QString& a, const QString& b) const
    {
        // Walks both texts in step, one run of digits or non-digits at a time. For "Tool 2" and
        // "Tool 10" the runs "Tool " are equal, then 2 against 10 decides. A digit run facing a
        // text run is left to the collator.
        qsizetype i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const bool da = a.at(i).isDigit(), db = b.at(j).isDigit();
            const qsizetype si = i, sj = j;
            while (i < a.size() && a.at(i).isDigit() == da)
                ++i;
            while (j < b.size() && b.at(j).isDigit() == db)
                ++j;
            const QStringView ra = QStringView(a).mid(si, i - si), rb = QStringView(b).mid(sj, j - sj);
            const int c = da && db ? compareNumbers(ra, rb) : collator_.compare(ra, rb);
            if (c != 0)
                return c;
        }
        // One text ran out with all shared runs equal, so the shorter sorts first: "Tool 2" before
        // "Tool 2b".
        if (i < a.size() || j < b.size())
            return i < a.size() ? 1 : -1;
        return collator_.compare(a, b); // equal by the rules above: fall back to the whole text
    }

private:
    static int compareNumbers(QStringView a, QStringView b)
    {
        // Numbers are compared as text, so long digit runs cannot overflow. Leading zeros go but
        // one digit stays ("007" becomes "7", "000" becomes "0"); then the longer number is the
        // larger, and equal lengths compare character by character.
        while (a.size() > 1 && a.front() == QLatin1Char('0'))
            a = a.mid(1);
        while (b.size() > 1 && b.front() == QLatin1Char('0'))
            b = b.mid(1);
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }

    QCollator collator_;
};

} // namespace

std::vector<LaunchableApplication> ApplicationCatalog::applications()
{
    {
        std::lock_guard lock(lock_);
        if (cache_)
            return *cache_;
    }
    auto scanned = scan();
    std::lock_guard lock(lock_);
    // Another caller may have finished first; its list wins so every caller agrees.
    if (!cache_)
        cache_ = std::move(scanned);
    return *cache_;
}

std::vector<LaunchableApplication> ApplicationCatalog::refresh()
{
    // Unlike applications(), the new list replaces whatever is kept, so an entry struck by
    // remove() returns if the scan still finds it.
    auto scanned = scan();
    std::lock_guard lock(lock_);
    cache_ = std::move(scanned);
    return *cache_;
}

void ApplicationCatalog::remove(const LaunchableApplication& application)
{
    std::lock_guard lock(lock_);
    if (!cache_)
        return;
    const QString path = application.bundleURL.toLocalFile();
    std::erase_if(*cache_, [&](const LaunchableApplication& a) { return a.bundleURL.toLocalFile() == path; });
}

std::vector<LaunchableApplication> ApplicationCatalog::scan() const
{
    const InstalledApplicationScan found = source_.scan();
    for (const auto& problem : found.problems) {
        Log::registry().debug([&] {
            return QStringLiteral("could not inspect application directory at %1: %2")
                .arg(problem.path, problem.description);
        });
    }

    std::vector<LaunchableApplication> list;
    QSet<QString> keys;
    for (const auto& app : found.applications) {
        if (app.name.trimmed().isEmpty() || app.bundlePath.isEmpty())
            continue;
        // The prefixes keep an identifier from ever matching a path, and lower case makes
        // spellings that differ only in case count as duplicates.
        const QString key = app.bundleIdentifier ? QStringLiteral("bundle:") + app.bundleIdentifier->toLower()
                                                 : QStringLiteral("path:") + app.bundlePath.toLower();
        if (keys.contains(key))
            continue; // the first found wins
        keys.insert(key);
        list.push_back(
            LaunchableApplication{app.name, app.bundleIdentifier, QUrl::fromLocalFile(app.bundlePath), app.icon});
    }

    const NaturalSortOrder order;
    std::stable_sort(list.begin(), list.end(), [&](const LaunchableApplication& a, const LaunchableApplication& b) {
        if (const int byName = order.compare(a.name, b.name); byName != 0)
            return byName < 0;
        // Applications with the same name are ordered by location, so their order does not depend
        // on the scan.
        return order.compare(a.bundleURL.toLocalFile(), b.bundleURL.toLocalFile()) < 0;
    });
    return list;
}

} // namespace ambrellis
