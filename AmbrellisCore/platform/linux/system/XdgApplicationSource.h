#pragma once

#include "platform/InstalledApplications.h"

#include <QDateTime>
#include <QImage>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace ambrellis {

// Installed applications from XDG desktop entries: the "applications" folders of the
// data home and the data directories, in that order. The desktop file id (the path
// below the folder with "/" turned into "-") is the bundle identifier and the entry's
// resolved path the bundle location. An id found in an earlier folder hides the same
// id in later ones, also when that first entry is hidden or not shown, which is how
// a user removes a system application. Entries shown only in other desktop
// environments (OnlyShowIn, NotShowIn) are left out. Icons come from the fallback
// theme's pixel sizes, then its scalable SVG icons, then the pixmaps folder. Only
// regular files are read (no FIFOs, devices or links to them), an entry of at most
// 1 MiB; anything else is reported as a problem. Icons are not decoded by the scan:
// each is a file decoded when first drawn, and an icon that is not a regular file
// leaves the entry without one and is reported.
class XdgApplicationSource final : public InstalledApplicationSource {
public:
    // Data folders in precedence order; absent: read from the environment at each
    // scan ($XDG_DATA_HOME or ~/.local/share, then $XDG_DATA_DIRS or
    // /usr/local/share:/usr/share).
    // currentDesktops: the desktop environment names OnlyShowIn and NotShowIn are
    // matched against; absent: $XDG_CURRENT_DESKTOP at each scan.
    explicit XdgApplicationSource(std::optional<QStringList> dataDirectories = std::nullopt, QString locale = QString(),
                                  std::optional<QStringList> currentDesktops = std::nullopt);

    static constexpr qint64 kMaximumEntryBytes = 1024 * 1024;

    InstalledApplicationScan scan() const override;
    InstalledApplicationScan scan(std::stop_token stop) const override;

    // The data folders the environment names, in precedence order.
    static QStringList environmentDataDirectories();

    // The "[Desktop Entry]" group of a desktop file: keys (with their locale
    // suffixes) to unescaped values. Absent when the text has no such group.
    static std::optional<std::map<QString, QString>> parseDesktopEntry(const QByteArray& contents);

private:
    // Icon names to files, listed once per scan in lookup order.
    using IconIndex = std::map<QString, QString>;
    static IconIndex iconIndex(const QStringList& dataDirectories);

    std::optional<InstalledApplication> application(const QString& path, const QString& desktopFileID,
                                                    const IconIndex& icons,
                                                    std::vector<InstalledApplicationProblem>& problems) const;
    QString localized(const std::map<QString, QString>& entry, const QString& key) const;
    ApplicationIcon icon(const QString& name, const IconIndex& icons, QString* failedPath) const;
    QStringList currentDesktops() const;

    std::optional<QStringList> dataDirectories_;
    QString locale_;
    std::optional<QStringList> currentDesktops_;

    // Icons by file while the file is unchanged. The application catalog and the
    // window list scan the same folders from different threads; sharing one icon per
    // file keeps a single decoded copy of each (up to a quarter of a megabyte apiece).
    struct DecodedIcon {
        QDateTime modified;
        qint64 size = 0;
        ApplicationIcon icon;
    };
    mutable std::mutex iconsMutex_;
    mutable std::map<QString, DecodedIcon> decodedIcons_;
    // Files a scan in progress used; what no scan used is let go at its end.
    mutable std::set<QString> iconsInUse_;
    mutable int scansRunning_ = 0;
};

} // namespace ambrellis
