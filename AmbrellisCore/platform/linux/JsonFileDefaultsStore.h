#pragma once

#include "platform/DefaultsStore.h"

#include <QSet>

#include <mutex>
#include <vector>

namespace ambrellis {

// The user's defaults domain as one JSON object in a file under the XDG config
// directory. Plain values are plain JSON (so a key such as "logAllHIDInput" can be
// set by hand); data is written as {"$type": "data", "base64": "..."}.
//
// Every write replaces the file atomically and keeps, as written, every member the
// program did not set or remove: nulls, integers beyond what a double holds,
// numbers such as 1.10 and nested structure survive an unrelated save. A read sees changes made to the file by
// others (another process, a hand edit) since it was last seen. A file that cannot
// be read or parsed is renamed aside, never overwritten or deleted, and the domain
// reads as empty; when it cannot even be renamed, it is left untouched and writes
// stay in memory for the rest of the run.
class JsonFileDefaultsStore final : public DefaultsStore {
public:
    explicit JsonFileDefaultsStore(QString filePath);

    // <XDG config home>/Ambrellis/<bundle identifier>.json
    static QString defaultFilePath();

    QString filePath() const { return path_; }
    // Where the last unreadable file was moved; empty when none was.
    QString setAsidePath() const;
    // False while a bad file that could not be moved aside blocks saving.
    bool isSaving() const;

    QVariant object(const QString& key) const override;
    void set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QVariantMap snapshot() const override;

private:
    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

    // A top-level member as the file spells it.
    struct RawMember {
        QString name;
        QByteArray key;
        QByteArray value;
    };

    FileStamp currentStamp() const;
    void syncLocked() const;
    void loadLocked(const FileStamp& stamp) const;
    void setAsideLocked(const QString& reason) const;
    void saveLocked();

    const QString path_;
    mutable std::mutex mutex_;
    mutable QVariantMap values_;
    mutable std::vector<RawMember> raw_;  // the file's members, in its order
    mutable QSet<QString> changed_;       // set or removed since the file was read
    mutable std::optional<FileStamp> stamp_;
    mutable bool saving_ = true;
    mutable QString setAsidePath_;
};

} // namespace ambrellis
