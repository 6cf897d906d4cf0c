#pragma once

#include "platform/ConfigStore.h"
#include "platform/Scheduler.h"

#include <QFileSystemWatcher>
#include <QSet>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ambrellis {

// The user's defaults domain as one JSON object in a file under the XDG config
// directory. Plain values are plain JSON (so a key such as "logAllHIDInput" can be
// set by hand); data is written as {"$type": "data", "base64": "..."}.
//
// Every write replaces the file atomically and keeps, as written, every member the
// program did not set or remove: nulls, integers beyond what a double holds,
// numbers such as 1.10 and nested structure survive an unrelated save. A read sees changes made to the file by
// others (another process, a hand edit) since it was last seen. Only a regular file
// of at most 16 MiB is read; anything else (a FIFO, a device) counts as unreadable.
//
// A file that does not parse when the store opens is read again once it has stopped
// changing for kRereadDelay (an edit caught half-written at start), for at most
// kOpeningSettleLimit; when it still does not parse, it is renamed aside, never
// overwritten or deleted, and the domain reads as empty; when it cannot even be
// renamed, it is left untouched and writes stay in memory for the rest of the run. A
// file the system will not let us open (its permissions) is intact as far as we know:
// it stays where it is, the domain reads as empty, and nothing is saved over it until
// it can be read, when the changes made meanwhile are applied over it. Once open, a file that fails to read (a hand
// edit caught half-written) is never set aside: the settings last read stay, changes wait in memory, and the file is
// read again when it next changes (its change notification, debounced on the scheduler) or at the next read after that.
//
// A change is noticed by the file's inode, size, mode and modification time. Within
// the file system's time resolution an edit of the same length can keep all four, so
// while the time read is that recent, the contents are compared too: always before a
// save and on a change notice, and at most every kContentCheckInterval on reads.
class JsonConfigFile final : public ConfigStore {
public:
    static constexpr qint64 kMaximumFileBytes = 16 * 1024 * 1024;
    static constexpr double kRereadDelay = 0.25; // seconds after the last change notice
    static constexpr double kOpeningSettleLimit = 2;
    static constexpr double kSettlePollInterval = 0.01;
    // Coarser than any local file system's times (FAT's 2 s) and the kernel's tick.
    static constexpr double kStampResolution = 2.5;
    static constexpr double kContentCheckInterval = 0.05;

    // How the opening waits between looks at a file being written (seconds); tests
    // drive it. Sleeps by default.
    using Pause = std::function<void(double seconds)>;

    // Without a scheduler the file is read again only when read.
    explicit JsonConfigFile(QString filePath, std::shared_ptr<Scheduler> scheduler = nullptr, Pause pause = {});
    ~JsonConfigFile() override;

    // <XDG config home>/Ambrellis/<bundle identifier>.json; a relative
    // $XDG_CONFIG_HOME is ignored, as the directory specification says. Empty (and
    // logged) when there is neither that nor an absolute $HOME.
    static QString defaultFilePath();

    QString filePath() const { return path_; }
    // Where the last unreadable file was moved; empty when none was.
    QString setAsidePath() const;
    std::optional<QString> fileSetAsideAtStart() const override;
    std::optional<QString> fileLeftUnreadAtStart() const override;
    // The file changed on disk (its watcher calls this; tests may too): read it again
    // kRereadDelay after the last such notice, and call the external-change handler
    // when the values differ from those the program last knew.
    void fileChanged();
    // False while a bad file that could not be moved aside blocks saving.
    bool isSaving() const;

    QVariant object(const QString& key) const override;
    void set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QVariantMap snapshot() const override;

protected:
    void beginLook() const override;
    void endLook() const override;

private:
    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;
        quint32 mode = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

    // A top-level member as the file spells it.
    struct RawMember {
        QString name;
        QByteArray key;
        QByteArray value;
    };

    // Opening: a file that fails stays failed before it is set aside. Running: a
    // failure keeps the settings last read.
    enum class Phase { opening, running };
    // The parsed members, or why the bytes are not a settings file.
    struct Parsed {
        QVariantMap values;
        QByteArray bytes;
        QString error;         // empty when parsed
        bool denied = false;   // the system refused to open it (permissions)
        bool unparsed = false; // read whole, but not a settings object (perhaps half-written)
    };
    // How closely a read looks for a change the stamp may hide.
    enum class Freshness { throttled, exact };

    FileStamp currentStamp() const;
    Parsed readFile() const;
    Parsed readOnceSettled(Parsed parsed) const;
    bool fileDiffersLocked(const FileStamp& now, Freshness freshness) const;
    void noteReadLocked(const FileStamp& stamp, const QByteArray& bytes) const;
    void syncLocked(Freshness freshness = Freshness::throttled) const;
    void loadLocked(const FileStamp& stamp, Phase phase) const;
    void adopt(Parsed parsed) const;
    void setAsideLocked(const QString& reason) const;
    void saveLocked() const;
    void watch();

    const QString path_;
    mutable std::mutex mutex_;
    mutable QVariantMap values_;
    // The values as the program last knew them: its own writes, and what the last
    // change notice announced.
    mutable QVariantMap announced_;
    mutable std::vector<RawMember> raw_; // the file's members, in its order
    mutable QSet<QString> changed_;      // set or removed since the file was read
    mutable std::optional<FileStamp> stamp_;
    // A Look: its thread, how many are open there, and whether its reads looked.
    mutable std::thread::id lookThread_;
    mutable int looks_ = 0;
    mutable bool lookedAtFile_ = false;
    mutable bool saving_ = true;
    mutable QString setAsidePath_;
    std::optional<QString> setAsideAtStart_;
    mutable std::optional<QString> leftUnreadAtStart_; // set while opening only
    Pause pause_;
    // The bytes last read or written, and whether their stamp may hide a later edit.
    mutable QByteArray lastBytes_;
    mutable bool stampAmbiguous_ = false;
    mutable qint64 lastContentCheck_ = 0; // steady nanoseconds
    mutable bool inSave_ = false;
    // The last read failed while running: the file is being edited; saves wait.
    mutable bool readFailing_ = false;

    std::shared_ptr<Scheduler> scheduler_;
    Scheduler::Token reread_ = 0;                 // main thread
    std::unique_ptr<QFileSystemWatcher> watcher_; // main thread
};

} // namespace ambrellis
