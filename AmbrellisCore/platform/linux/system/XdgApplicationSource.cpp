/*
 * Builds the list of installed applications in one pass: scan resolves the folders to search,
 * indexes the icon files once, then walks each folder and hands every new desktop file to
 * application, which parses it, filters it and attaches an icon. Entries that do not qualify are
 * dropped silently, while unreadable files and folders and unusable icons are added to the
 * result's problems. Scans may overlap on different threads; they share only the icon cache, which
 * is guarded by a mutex and swept when the last running scan ends.
 */
#include "platform/linux/system/XdgApplicationSource.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <functional>

namespace ambrellis {

namespace {

constexpr int kMaximumFolderDepth = 16; // beyond any real layout; stops link cycles early
const QString kGroup = QStringLiteral("Desktop Entry");

// Decodes in a single pass, so an escaped backslash is used up as a pair: two backslashes followed
// by n give a backslash and an n, not a line break. Unknown escapes and a lone backslash at the
// end are kept as written.
QString unescaped(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case '\\': out.append(QLatin1Char('\\')); break;
        default: out.append(c); out.append(next);
        }
    }
    return out;
}

// Only lowercase "true" counts; a missing key or any other spelling, such as "1" or "True", is
// false.
bool isTrue(const std::map<QString, QString>& entry, const QString& key)
{
    const auto it = entry.find(key);
    return it != entry.end() && it->second.trimmed() == QLatin1String("true");
}

// Keeps a missing key apart from an empty value, a difference the OnlyShowIn check depends on.
std::optional<QString> value(const std::map<QString, QString>& entry, const QString& key)
{
    const auto it = entry.find(key);
    if (it == entry.end())
        return std::nullopt;
    return it->second;
}

// A bare program name is searched for in the executable path; an absolute one must itself be an
// executable file.
bool isExecutableFound(const QString& program)
{
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// A relative XDG_DATA_HOME is treated as if it were unset.
QString homeDataDirectory()
{
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return home;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

} // namespace

XdgApplicationSource::XdgApplicationSource(std::optional<QStringList> dataDirectories, QString locale,
                                           std::optional<QStringList> currentDesktops)
    : dataDirectories_(std::move(dataDirectories)), locale_(locale.isEmpty() ? QLocale().name() : std::move(locale)),
      currentDesktops_(std::move(currentDesktops))
{}

// A list given to the constructor wins even when empty. The variable may name several desktops:
// "ubuntu:GNOME" gives two names, and a match on either is enough.
QStringList XdgApplicationSource::currentDesktops() const
{
    if (currentDesktops_)
        return *currentDesktops_;
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QStringList XdgApplicationSource::environmentDataDirectories()
{
    QStringList dirs{homeDataDirectory()};
    QString list = qEnvironmentVariable("XDG_DATA_DIRS");
    if (list.trimmed().isEmpty())
        list = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative entries are invalid by the directory specification.
        if (QDir::isAbsolutePath(d))
            dirs.append(d);
    }
    return dirs;
}

// Lines before the group and in other groups are skipped. An empty map means the group is there
// but has no keys, which differs from the absent result for a file without the group.
std::optional<std::map<QString, QString>> XdgApplicationSource::parseDesktopEntry(const QByteArray& contents)
{
    std::map<QString, QString> entry;
    bool inGroup = false;
    bool found = false;
    for (const QString& raw : QString::fromUtf8(contents).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString group = line.mid(1, line.size() - 2);
            if (found && inGroup)
                break; // only the first "Desktop Entry" group counts
            inGroup = group == kGroup;
            found = found || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // Split at the first "=" only, so "Exec=env A=1 app" gives the key "Exec" and the value
        // "env A=1 app". A line with no "=" or nothing before it is ignored.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // The first occurrence of a key wins, as readers of these files agree.
        entry.emplace(key, unescaped(line.mid(eq + 1).trimmed()));
    }
    if (!found)
        return std::nullopt;
    return entry;
}

// With the locale "de_DE.UTF-8" and the key "Name" this tries "Name[de_DE]", "Name[de]" and
// "Name". A blank translation is passed over for the next candidate; with nothing found the result
// is empty.
QString XdgApplicationSource::localized(const std::map<QString, QString>& entry, const QString& key) const
{
    // "lang_COUNTRY", then "lang", then the plain key.
    QStringList candidates;
    QString name = locale_;
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    if (!name.isEmpty())
        candidates.append(name);
    if (const qsizetype underscore = name.indexOf(QLatin1Char('_')); underscore > 0)
        candidates.append(name.left(underscore));
    for (const QString& c : candidates) {
        if (auto v = value(entry, key + QLatin1Char('[') + c + QLatin1Char(']')); v && !v->trimmed().isEmpty())
            return v->trimmed();
    }
    return value(entry, key).value_or(QString()).trimmed();
}

// Size is the outer loop and data folder the inner one, so a 256x256 icon in the last data folder
// beats a 48x48 one in the first; folder precedence decides only between icons of equal size.
XdgApplicationSource::IconIndex XdgApplicationSource::iconIndex(const QStringList& dataDirectories)
{
    // A small part of the icon theme lookup: the fallback theme's larger sizes, its
    // scalable icons, then the legacy pixmaps folder.
    static const char* const kSizes[] = {"256x256", "128x128", "96x96", "64x64", "48x48", "32x32", "scalable"};
    // Matched by suffix here: QDir's name filters compile a regular expression each,
    // which would bring the expression engine into every start.
    const auto isImage = [](const QFileInfo& f) {
        const QString name = f.fileName();
        return name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
               || name.endsWith(QLatin1String(".xpm"), Qt::CaseInsensitive)
               || name.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
    };
    QStringList folders;
    for (const char* size : kSizes) {
        for (const QString& dir : dataDirectories)
            folders.append(dir + QStringLiteral("/icons/hicolor/") + QLatin1String(size) + QStringLiteral("/apps"));
    }
    for (const QString& dir : dataDirectories)
        folders.append(dir + QStringLiteral("/pixmaps"));

    IconIndex index;
    for (const QString& folder : folders) {
        // Within one folder PNG comes before XPM.
        QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        files.removeIf([&](const QFileInfo& f) { return !isImage(f); });
        // The partition is stable, so files that are not PNG stay in name order among themselves.
        std::stable_partition(files.begin(), files.end(),
                              [](const QFileInfo& f) { return f.suffix() == QLatin1String("png"); });
        // The complete base name drops only the last suffix: "org.example.App.png" is indexed as
        // "org.example.App", so names with dots in them still match.
        for (const QFileInfo& file : files)
            index.emplace(file.completeBaseName(), file.filePath()); // the first found wins
    }
    return index;
}

// Takes an absolute path as it is and looks any other name up in the index. *failedPath is set
// only when something is at the path but is not a regular file; an unknown name or a missing file
// just gives an empty icon.
ApplicationIcon XdgApplicationSource::icon(const QString& name, const IconIndex& icons, QString* failedPath) const
{
    if (name.isEmpty())
        return {};
    QString path;
    if (QDir::isAbsolutePath(name)) {
        path = name;
    } else {
        const auto it = icons.find(name);
        if (it == icons.end())
            return {};
        path = it->second;
    }
    const QFileInfo file(path);
    if (!RegularFile::isRegular(path)) {
        // A FIFO or a device would block or never end; a missing file is no icon.
        if (file.exists() || file.isSymLink())
            *failedPath = path;
        return {};
    }
    const QDateTime modified = file.lastModified();
    const qint64 size = file.size();
    // One lock spans the lookup and the insertion, so two scans that reach the same file together
    // end up with one cached icon. The path is marked as used on a cache hit too, or the sweep at
    // the end of the scan would drop it.
    std::lock_guard lock(iconsMutex_);
    iconsInUse_.insert(path);
    if (const auto it = decodedIcons_.find(path);
        it != decodedIcons_.end() && it->second.modified == modified && it->second.size == size)
        return it->second.icon;
    // Reached for a new file or one whose time or size has changed; the new icon replaces the old
    // cache entry.
    ApplicationIcon icon = ApplicationIcon::file(path);
    decodedIcons_[path] = DecodedIcon{modified, size, icon};
    return icon;
}

// Turns one desktop file into an application, or into nothing when it does not qualify. The caller
// has already recorded the id by then, so a rejected entry still hides later ones.
std::optional<InstalledApplication>
XdgApplicationSource::application(const QString& path, const QString& desktopFileID, const IconIndex& icons,
                                  std::vector<InstalledApplicationProblem>& problems) const
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt; // a dangling link
    const RegularFile::Read file = RegularFile::read(resolved, kMaximumEntryBytes);
    if (!file.ok) {
        problems.push_back({path, file.error});
        return std::nullopt;
    }
    const auto entry = parseDesktopEntry(file.contents);
    if (!entry)
        return std::nullopt;
    if (value(*entry, QStringLiteral("Type")).value_or(QString()).trimmed() != QLatin1String("Application"))
        return std::nullopt;
    if (isTrue(*entry, QStringLiteral("Hidden")) || isTrue(*entry, QStringLiteral("NoDisplay")))
        return std::nullopt;
    // Something to run: a command line, or activation over the session bus.
    const QString exec = value(*entry, QStringLiteral("Exec")).value_or(QString()).trimmed();
    if (exec.isEmpty() && !isTrue(*entry, QStringLiteral("DBusActivatable")))
        return std::nullopt;
    if (const auto tryExec = value(*entry, QStringLiteral("TryExec"))) {
        if (!tryExec->trimmed().isEmpty() && !isExecutableFound(tryExec->trimmed()))
            return std::nullopt;
    }

    // Desktop environment filters: an entry meant only for others is not offered.
    const QStringList desktops = currentDesktops();
    // True when any current desktop is in the key's semicolon-separated list, ignoring case:
    // "GNOME;Unity;" matches "gnome". A missing or empty list matches nothing.
    auto namesAny = [&](const QString& key) {
        const QStringList listed = value(*entry, key).value_or(QString()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& d : desktops) {
            for (const QString& l : listed) {
                if (l.trimmed().compare(d, Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
        return false;
    };
    // The key's presence is tested first: without it the entry is open to every desktop, while an
    // empty list shuts out all of them. When no current desktop is known, any OnlyShowIn hides the
    // entry and NotShowIn has no effect.
    if (value(*entry, QStringLiteral("OnlyShowIn")) && !namesAny(QStringLiteral("OnlyShowIn")))
        return std::nullopt;
    if (namesAny(QStringLiteral("NotShowIn")))
        return std::nullopt;

    QString name = localized(*entry, QStringLiteral("Name"));
    // Falls back to the file name as found in the folder, not to that of a link's target.
    if (name.isEmpty())
        name = QFileInfo(path).completeBaseName().trimmed();
    if (name.isEmpty())
        return std::nullopt;

    InstalledApplication app;
    app.name = name;
    app.bundleIdentifier = desktopFileID;
    // The id comes from where the entry was found and this path from where it leads, so two links
    // to one file are two applications with the same path.
    app.bundlePath = resolved;
    QString failedIcon;
    app.icon = icon(value(*entry, QStringLiteral("Icon")).value_or(QString()).trimmed(), icons, &failedIcon);
    if (!failedIcon.isEmpty())
        problems.push_back({path, QStringLiteral("the icon %1 is not a regular file").arg(failedIcon)});
    if (auto wmClass = value(*entry, QStringLiteral("StartupWMClass")); wmClass && !wmClass->trimmed().isEmpty())
        app.startupWMClass = wmClass->trimmed();
    return app;
}

// A default token can never report a stop, so this runs to the end.
InstalledApplicationScan XdgApplicationSource::scan() const { return scan(std::stop_token()); }

InstalledApplicationScan XdgApplicationSource::scan(std::stop_token stop) const
{
    const QStringList dataDirs = dataDirectories_ ? *dataDirectories_ : environmentDataDirectories();

    // Roots: each data folder's "applications", resolved, existing, first occurrence.
    QStringList roots;
    // Resolving first means that two data folders whose "applications" lead to the same place are
    // walked once, at the earlier one's precedence.
    for (const QString& d : dataDirs) {
        const QString resolved = QFileInfo(QDir::cleanPath(d + QStringLiteral("/applications"))).canonicalFilePath();
        if (!resolved.isEmpty() && QFileInfo(resolved).isDir() && !roots.contains(resolved))
            roots.append(resolved);
    }

    const IconIndex icons = iconIndex(dataDirs);
    {
        // Counted before the first icon is looked up, so another scan ending meanwhile does not
        // sweep away icons this one has marked.
        std::lock_guard lock(iconsMutex_);
        ++scansRunning_;
    }
    InstalledApplicationScan result;
    // Shared by all roots, since it is what lets earlier folders hide later ones; the visited set
    // below is per root and only stops link cycles and repeats within it.
    QSet<QString> seenIDs;
    for (const QString& root : roots) {
        QSet<QString> visited;
        // Depth-first, each folder's entries in name order so the result is stable.
        std::function<void(const QString&, const QString&, int)> walk = [&](const QString& dir, const QString& prefix,
                                                                            int depth) {
            const QString canonical = QFileInfo(dir).canonicalFilePath();
            if (depth > kMaximumFolderDepth || canonical.isEmpty() || visited.contains(canonical))
                return;
            visited.insert(canonical);
            QDir folder(dir);
            if (!folder.isReadable()) {
                result.problems.push_back({dir, QStringLiteral("the folder cannot be read")});
                return;
            }
            const QFileInfoList items = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo& item : items) {
                // Ends this level, and the callers' loops end at their next item in the same way.
                // The scan then returns what it has collected, after the usual cache bookkeeping.
                if (stop.stop_requested())
                    return;
                if (item.fileName().startsWith(QLatin1Char('.')))
                    continue;
                if (item.isDir()) {
                    // Each folder level adds its name and a dash to the prefix, so
                    // "kde/viewer.desktop" gets the id "kde-viewer.desktop".
                    walk(item.filePath(), prefix + item.fileName() + QLatin1Char('-'), depth + 1);
                    continue;
                }
                if (!item.fileName().endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
                    continue;
                const QString id = prefix + item.fileName();
                if (seenIDs.contains(id))
                    continue; // hidden by an earlier folder
                // Recorded before the entry is read; doing so only for accepted entries would
                // bring back a system application the user has hidden.
                seenIDs.insert(id);
                if (auto app = application(item.filePath(), id, icons, result.problems))
                    result.applications.push_back(std::move(*app));
            }
        };
        walk(root, QString(), 0);
    }
    std::lock_guard lock(iconsMutex_);
    // Only the last scan to finish sweeps: with two overlapping, the first to end takes the count
    // from 2 to 1 and leaves the cache alone, and the second drops the icons that neither used.
    // Clearing the marks lets the next round start afresh.
    if (--scansRunning_ == 0) {
        std::erase_if(decodedIcons_, [this](const auto& entry) { return !iconsInUse_.count(entry.first); });
        iconsInUse_.clear();
    }
    return result;
}

} // namespace ambrellis
