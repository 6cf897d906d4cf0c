/*
 * Keeps a map of settings in memory in step with one JSON file. The constructor and each method
 * that reads or changes values take mutex_ and call syncLocked(), which compares the file's stamp
 * with the last one seen and reloads the map when they differ. Changes then go into the map, and
 * saveLocked() writes the whole map out and records the new stamp. Functions whose names end in
 * Locked expect mutex_ to be held already; it is not recursive, so they must not call the public
 * methods. A file that fails to load is renamed aside, or else saving is switched off.
 */
#include "platform/linux/JsonFileDefaultsStore.h"

#include "common/AppIdentity.h"
#include "common/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cmath>

namespace ambrellis {

namespace {

const QLatin1String kTypeKey("$type");
const QLatin1String kDataType("data");
const QLatin1String kBase64Key("base64");

// Largest magnitude below which every integer is exact in a double.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// An invalid QVariant stands for "no value" here, and callers leave such entries out. Arrays and
// objects are converted recursively.
QVariant fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON has one number type, so whole numbers are told apart by value: 3.0 becomes the
        // qint64 3, while 1.5 stays a double. The limit also keeps a value such as 1e300, which
        // equals its own truncation, away from a cast that would overflow qint64.
        if (d == std::trunc(d) && std::abs(d) <= kExactIntegerLimit)
            return QVariant::fromValue(qint64(d));
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : value.toArray()) {
            // Nulls are dropped, so later elements move up: [1, null, 2] becomes a list of two.
            QVariant v = fromJson(element);
            if (v.isValid())
                list.append(v);
        }
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Exactly these two members make a data value: {"$type": "data", "base64": "AQI="} gives
        // the bytes 1 and 2. An object with a third member is read as an ordinary map.
        if (object.size() == 2 && object.value(kTypeKey).toString() == kDataType
            && object.value(kBase64Key).isString()) {
            auto decoded = QByteArray::fromBase64Encoding(object.value(kBase64Key).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            // Text that is not valid base64 falls through to the map below, so its content is kept
            // as plain members.
            if (decoded)
                return *decoded;
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it) {
            QVariant v = fromJson(it.value());
            if (v.isValid())
                map.insert(it.key(), v);
        }
        return map;
    }
    default:
        return {};
    }
}

QJsonValue toJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QJsonObject{{kTypeKey, kDataType},
                           {kBase64Key, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(toJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    // Types not listed above become null, which fromJson() drops on the next load.
    default:
        return QJsonValue::Null;
    }
}

} // namespace

JsonFileDefaultsStore::JsonFileDefaultsStore(QString filePath) : path_(std::move(filePath))
{
    // Loading here makes setAsidePath() and isSaving() meaningful before the first value is asked
    // for. stamp_ is still empty, so this sync cannot be skipped.
    std::lock_guard lock(mutex_);
    syncLocked();
}

QString JsonFileDefaultsStore::defaultFilePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1Char('/') + AppIdentity::applicationName() + QLatin1Char('/')
        + AppIdentity::bundleIdentifier() + QLatin1String(".json");
}

QString JsonFileDefaultsStore::setAsidePath() const
{
    std::lock_guard lock(mutex_);
    return setAsidePath_;
}

bool JsonFileDefaultsStore::isSaving() const
{
    std::lock_guard lock(mutex_);
    return saving_;
}

// Device and inode are part of the stamp because a file replaced by rename can keep its size and
// even its modification time. A failed stat gives the default stamp, whose exists is false.
JsonFileDefaultsStore::FileStamp JsonFileDefaultsStore::currentStamp() const
{
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0)
        return {};
    return {true, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Rereads the file when it is not the one last read or written.
void JsonFileDefaultsStore::syncLocked() const
{
    const FileStamp stamp = currentStamp();
    if (stamp_ && *stamp_ == stamp)
        return;
    loadLocked(stamp);
}

void JsonFileDefaultsStore::loadLocked(const FileStamp& stamp) const
{
    // The stamp was taken before the file is read. If the file changes in between, the next sync
    // sees a different stamp and reads again.
    stamp_ = stamp;
    // Each reload gives saving a fresh chance; only setAsideLocked() turns it off again.
    saving_ = true;
    // No file means an empty domain with saving still on, so the first change creates the file.
    if (!stamp.exists) {
        values_.clear();
        return;
    }
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        setAsideLocked(file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Well-formed JSON with an array at the top is refused too, as there would be no keys to read.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        setAsideLocked(error.error != QJsonParseError::NoError ? error.errorString()
                                                               : QStringLiteral("not a JSON object"));
        return;
    }
    // Entry by entry: the top level is always the domain's dictionary, even if it
    // happens to look like a tagged data value.
    values_.clear();
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        QVariant v = fromJson(it.value());
        if (v.isValid())
            values_.insert(it.key(), v);
    }
}

void JsonFileDefaultsStore::setAsideLocked(const QString& reason) const
{
    values_.clear();
    const QString stampText = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target;
    // A name already taken in the same second gets "-1", then "-2", up to "-99". If all are taken,
    // the rename below fails, because QFile::rename does not overwrite an existing file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        target = path_ + QLatin1String(".unreadable-") + stampText
            + (attempt ? QStringLiteral("-%1").arg(attempt) : QString());
        if (!QFileInfo::exists(target))
            break;
    }
    if (QFile::rename(path_, target)) {
        setAsidePath_ = target;
        // The path is now vacant; recording that spares the next sync a needless reload.
        stamp_ = currentStamp();
        Log::app().error(QStringLiteral("settings file %1 is unreadable (%2); moved it to %3 and reading defaults")
                             .arg(path_, reason, target));
        return;
    }
    // Never write over a file we could not read: keep it and keep changes in memory.
    saving_ = false;
    Log::app().error(QStringLiteral("settings file %1 is unreadable (%2) and could not be moved aside; reading "
                                    "defaults and not saving changes")
                         .arg(path_, reason));
}

void JsonFileDefaultsStore::saveLocked()
{
    if (!saving_)
        return;
    const QFileInfo info(path_);
    if (!QDir().mkpath(info.absolutePath())) {
        Log::app().error(QStringLiteral("settings directory %1 cannot be created").arg(info.absolutePath()));
        return;
    }
    // QSaveFile writes to a temporary file and renames it over the target in commit(), so a
    // failure at any step leaves the old file whole.
    QSaveFile file(path_);
    const QByteArray bytes = QJsonDocument(toJson(values_).toObject()).toJson(QJsonDocument::Indented);
    // A short write counts as a failure and skips the commit. The change then stays in memory, and
    // stamp_ keeps matching the old file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Log::app().error(QStringLiteral("settings file %1 cannot be written: %2").arg(path_, file.errorString()));
        return;
    }
    // Without the new stamp, the next access would take our own write for someone else's and read
    // it back.
    stamp_ = currentStamp();
}

QVariant JsonFileDefaultsStore::object(const QString& key) const
{
    std::lock_guard lock(mutex_);
    syncLocked();
    return values_.value(key);
}

void JsonFileDefaultsStore::set(const QString& key, const QVariant& value)
{
    // This must come before the lock, since remove() takes mutex_ itself.
    if (!value.isValid()) {
        remove(key);
        return;
    }
    const auto stored = storableForm(key, value);
    // A value with no storable form leaves both the map and the file as they were.
    if (!stored)
        return;
    std::lock_guard lock(mutex_);
    // The whole map is written out, so changes made by others must be read in first. If another
    // process has added one key, setting a second then writes both.
    syncLocked();
    values_.insert(key, *stored);
    saveLocked();
}

void JsonFileDefaultsStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    syncLocked();
    // Removing an absent key writes nothing, and so does not create the file either.
    if (values_.remove(key) > 0)
        saveLocked();
}

QVariantMap JsonFileDefaultsStore::snapshot() const
{
    std::lock_guard lock(mutex_);
    syncLocked();
    return values_;
}

} // namespace ambrellis
