#include "platform/linux/system/JsonConfigFile.h"

#include "common/AppIdentity.h"
#include "common/Log.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace ambrellis {

namespace {

const QLatin1String kTypeKey("$type");
const QLatin1String kDataType("data");
const QLatin1String kBase64Key("base64");

QVariant fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: {
        // Integers keep every digit (the parser holds them as 64-bit integers).
        const double d = value.toDouble();
        const qint64 integer = value.toInteger(0);
        if (integer != 0 || d == 0)
            return QVariant::fromValue(integer);
        return d;
    }
    case QJsonValue::String: return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : value.toArray()) {
            QVariant v = fromJson(element);
            if (v.isValid())
                list.append(v);
        }
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 2 && object.value(kTypeKey).toString() == kDataType && object.value(kBase64Key).isString()) {
            auto decoded = QByteArray::fromBase64Encoding(object.value(kBase64Key).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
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
    default: return {};
    }
}

QJsonValue toJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return value.toString();
    case QMetaType::QByteArray:
        return QJsonObject{{kTypeKey, kDataType}, {kBase64Key, QString::fromLatin1(value.toByteArray().toBase64())}};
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
    default: return QJsonValue::Null;
    }
}

// One value as compact JSON text. U+FEFF is written escaped: the parser drops it
// when it meets it raw at the start of a string, which would make "\uFEFFa" and "a"
// one name once saved.
QByteArray jsonText(const QJsonValue& value)
{
    QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    array.replace("\xEF\xBB\xBF", "\\ufeff");
    return array.mid(1, array.size() - 2);
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The top-level members of a document already known to be a valid JSON object,
// each key and value as the text spells it. A repeated name keeps its last
// member, as the parser does.
template <class Member>
std::vector<Member> topLevelMembers(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    auto skipSpace = [&] {
        while (i < n && isJsonSpace(bytes[i]))
            ++i;
    };
    auto skipString = [&] {
        for (++i; i < n; ++i) {
            if (bytes[i] == '\\')
                ++i;
            else if (bytes[i] == '"') {
                ++i;
                return;
            }
        }
    };
    auto skipValue = [&] {
        if (bytes[i] == '"') {
            skipString();
            return;
        }
        if (bytes[i] == '{' || bytes[i] == '[') {
            int depth = 0;
            while (i < n) {
                const char c = bytes[i];
                if (c == '"') {
                    skipString();
                    continue;
                }
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) {
                    ++i;
                    return;
                }
                ++i;
            }
            return;
        }
        while (i < n && !isJsonSpace(bytes[i]) && bytes[i] != ',' && bytes[i] != '}' && bytes[i] != ']')
            ++i;
    };
    std::vector<Member> members;
    skipSpace();
    if (i >= n || bytes[i] != '{')
        return {};
    ++i;
    skipSpace();
    while (i < n && bytes[i] == '"') {
        const qsizetype keyStart = i;
        skipString();
        const QByteArray key = bytes.mid(keyStart, i - keyStart);
        skipSpace();
        if (i >= n || bytes[i] != ':')
            return {};
        ++i;
        skipSpace();
        if (i >= n)
            return {};
        const qsizetype valueStart = i;
        skipValue();
        const QString name = QJsonDocument::fromJson("[" + key + "]").array().at(0).toString();
        std::erase_if(members, [&](const Member& m) { return m.name == name; });
        members.push_back({name, key, bytes.mid(valueStart, i - valueStart)});
        skipSpace();
        if (i < n && bytes[i] == ',') {
            ++i;
            skipSpace();
        }
    }
    return members;
}

// File times are wall-clock times.
qint64 wallNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// For the reads' throttle: the coarse clock never reads the hardware counter, which on
// some machines costs a system call on every settings read.
qint64 steadyNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

JsonConfigFile::JsonConfigFile(QString filePath, std::shared_ptr<Scheduler> scheduler, Pause pause)
    : path_(std::move(filePath)), pause_(std::move(pause)), scheduler_(std::move(scheduler))
{
    if (!pause_)
        pause_ = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    {
        std::lock_guard lock(mutex_);
        loadLocked(currentStamp(), Phase::opening);
        if (!setAsidePath_.isEmpty())
            setAsideAtStart_ = setAsidePath_;
        announced_ = values_;
    }
    watch();
}

JsonConfigFile::~JsonConfigFile()
{
    if (scheduler_ && reread_)
        scheduler_->cancel(reread_);
}

void JsonConfigFile::watch()
{
    // The watcher is a main-thread object; without an application or a scheduler the
    // file is still read again at each read once it changed.
    if (!scheduler_ || !QCoreApplication::instance())
        return;
    if (!watcher_) {
        watcher_ = std::make_unique<QFileSystemWatcher>();
        QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, watcher_.get(), [this] { fileChanged(); });
        QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(),
                         [this] { fileChanged(); });
    }
    // A replaced file (a save renames over it) drops out of the watch: add it again.
    const QStringList watched = watcher_->files() + watcher_->directories();
    for (const QString& p : {QFileInfo(path_).absolutePath(), path_}) {
        if (!watched.contains(p) && QFileInfo::exists(p))
            watcher_->addPath(p);
    }
}

void JsonConfigFile::fileChanged()
{
    if (!scheduler_)
        return;
    if (reread_)
        scheduler_->cancel(reread_);
    reread_ = scheduler_->schedule(kRereadDelay, [this] {
        reread_ = 0;
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            // Something changed: an edit the stamp cannot show is still an edit.
            syncLocked(Freshness::exact);
            // Against what was last announced, not what was last read: a read between
            // the change and now has already taken the new values in.
            changed = values_ != announced_;
            announced_ = values_;
        }
        watch();
        // Outside the lock: the handler reads the settings again.
        if (changed)
            changedExternally();
    });
}

std::optional<QString> JsonConfigFile::fileSetAsideAtStart() const { return setAsideAtStart_; }

std::optional<QString> JsonConfigFile::fileLeftUnreadAtStart() const { return leftUnreadAtStart_; }

QString JsonConfigFile::defaultFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is invalid by the directory specification.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        // Without a home Qt answers "/", and the settings would go to /.config.
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home)) {
            Log::app().error(QStringLiteral("no home folder ($HOME is unset or relative) and no $XDG_CONFIG_HOME; "
                                            "the settings are kept in memory and not saved"));
            return {};
        }
        base = QDir(home).filePath(QStringLiteral(".config"));
    }
    return base + QLatin1Char('/') + AppIdentity::applicationName() + QLatin1Char('/') + AppIdentity::bundleIdentifier()
           + QLatin1String(".json");
}

QString JsonConfigFile::setAsidePath() const
{
    std::lock_guard lock(mutex_);
    return setAsidePath_;
}

bool JsonConfigFile::isSaving() const
{
    std::lock_guard lock(mutex_);
    return saving_;
}

JsonConfigFile::FileStamp JsonConfigFile::currentStamp() const
{
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0)
        return {};
    return {true,
            quint64(st.st_dev),
            quint64(st.st_ino),
            qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            quint32(st.st_mode & 07777)};
}

void JsonConfigFile::noteReadLocked(const FileStamp& stamp, const QByteArray& bytes) const
{
    lastBytes_ = bytes;
    // A write after this moment may keep the stamp only while it is this recent.
    stampAmbiguous_ = stamp.exists && double(wallNanoseconds() - stamp.modifiedNanoseconds) < kStampResolution * 1e9;
    lastContentCheck_ = steadyNanoseconds();
}

bool JsonConfigFile::fileDiffersLocked(const FileStamp& now, Freshness freshness) const
{
    if (!stamp_ || *stamp_ != now)
        return true;
    if (!now.exists || !stampAmbiguous_)
        return false;
    const qint64 steady = steadyNanoseconds();
    if (freshness == Freshness::throttled && double(steady - lastContentCheck_) < kContentCheckInterval * 1e9)
        return false;
    lastContentCheck_ = steady;
    const qint64 checkedAt = wallNanoseconds();
    const RegularFile::Read file = RegularFile::read(path_, kMaximumFileBytes);
    if (!file.ok || file.contents != lastBytes_)
        return true;
    // Unchanged when looked at this long after its time: from now on any edit shows.
    stampAmbiguous_ = double(checkedAt - now.modifiedNanoseconds) < kStampResolution * 1e9;
    return false;
}

void JsonConfigFile::beginLook() const
{
    std::lock_guard lock(mutex_);
    if (looks_ > 0 && lookThread_ != std::this_thread::get_id())
        return; // another thread's look is open: this one's reads look as ever
    if (looks_++ == 0) {
        lookThread_ = std::this_thread::get_id();
        lookedAtFile_ = false;
    }
}

void JsonConfigFile::endLook() const
{
    std::lock_guard lock(mutex_);
    if (looks_ > 0 && lookThread_ == std::this_thread::get_id())
        --looks_;
}

// Rereads the file when it is not the one last read or written.
void JsonConfigFile::syncLocked(Freshness freshness) const
{
    const bool inLook = looks_ > 0 && lookThread_ == std::this_thread::get_id();
    if (inLook && freshness == Freshness::throttled) {
        if (lookedAtFile_)
            return;
        lookedAtFile_ = true;
    }
    const FileStamp stamp = currentStamp();
    if (!fileDiffersLocked(stamp, freshness))
        return;
    loadLocked(stamp, Phase::running);
}

JsonConfigFile::Parsed JsonConfigFile::readFile() const
{
    Parsed parsed;
    RegularFile::Read file = RegularFile::read(path_, kMaximumFileBytes);
    if (!file.ok) {
        parsed.error = file.error;
        parsed.denied = file.systemError == EACCES || file.systemError == EPERM;
        return parsed;
    }
    parsed.bytes = std::move(file.contents);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(parsed.bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        parsed.error =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object");
        parsed.unparsed = true;
        return parsed;
    }
    // Entry by entry: the top level is always the domain's dictionary, even if it
    // happens to look like a tagged data value.
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        QVariant v = fromJson(it.value());
        if (v.isValid())
            parsed.values.insert(it.key(), v);
    }
    return parsed;
}

JsonConfigFile::Parsed JsonConfigFile::readOnceSettled(Parsed parsed) const
{
    // A writer that truncates and writes in pieces leaves the file half-written for as
    // long as it pauses between them: judge the file only once it has stopped
    // changing, as the change notices do while running.
    FileStamp last = stamp_.value_or(FileStamp{});
    QByteArray lastBytes = parsed.bytes;
    double waited = 0;
    double quiet = 0;
    while (waited < kOpeningSettleLimit) {
        pause_(kSettlePollInterval);
        waited += kSettlePollInterval;
        quiet += kSettlePollInterval;
        const FileStamp now = currentStamp();
        if (now != last || !now.exists) {
            last = now;
            quiet = 0;
            if (!now.exists)
                break;
            continue;
        }
        if (quiet + 1e-9 < kRereadDelay)
            continue;
        stamp_ = now;
        parsed = readFile();
        if (parsed.error.isEmpty() || !parsed.unparsed || parsed.bytes == lastBytes)
            return parsed; // read whole, or not changing any more: as it stands
        lastBytes = parsed.bytes;
        quiet = 0;
    }
    stamp_ = currentStamp();
    return stamp_->exists ? readFile() : parsed;
}

void JsonConfigFile::adopt(Parsed parsed) const
{
    values_ = std::move(parsed.values);
    raw_ = topLevelMembers<RawMember>(parsed.bytes);
    changed_.clear();
}

void JsonConfigFile::loadLocked(const FileStamp& stamp, Phase phase) const
{
    stamp_ = stamp;
    if (!stamp.exists) {
        // Gone: the defaults, but for the changes not yet saved (a save caught by the
        // file's removal writes them to a new one).
        saving_ = true;
        readFailing_ = false;
        QVariantMap kept;
        for (const QString& key : std::as_const(changed_)) {
            if (const auto it = values_.constFind(key); it != values_.cend())
                kept.insert(key, *it);
        }
        values_ = std::move(kept);
        raw_.clear();
        noteReadLocked(stamp, {});
        return;
    }
    Parsed parsed = readFile();
    if (phase == Phase::opening) {
        if (!parsed.error.isEmpty() && parsed.unparsed) {
            parsed = readOnceSettled(std::move(parsed));
            if (!stamp_->exists)
                return loadLocked(*stamp_, phase);
        }
        noteReadLocked(*stamp_, parsed.bytes);
        if (parsed.denied) {
            // Intact as far as anyone can tell: not ours to move or to write over. The
            // changes of this run wait until it can be read.
            values_.clear();
            raw_.clear();
            changed_.clear();
            saving_ = false;
            readFailing_ = true;
            leftUnreadAtStart_ = parsed.error;
            Log::app().error(QStringLiteral("settings file %1 cannot be opened (%2); it is left where it is, the "
                                            "defaults are read, and nothing is saved over it until it can be read")
                                 .arg(path_, parsed.error));
            return;
        }
        saving_ = true;
        if (!parsed.error.isEmpty()) {
            changed_.clear();
            setAsideLocked(parsed.error);
            return;
        }
        adopt(std::move(parsed));
        return;
    }

    noteReadLocked(stamp, parsed.bytes);
    if (!parsed.error.isEmpty()) {
        // Most likely an edit in place caught half-written: keep what was read before.
        if (!readFailing_)
            Log::app().error(QStringLiteral("settings file %1 cannot be read (%2); keeping the settings read before "
                                            "and reading it again when it changes")
                                 .arg(path_, parsed.error));
        readFailing_ = true;
        return;
    }
    // Changes not yet saved (made while the file could not be read, or caught by an
    // edit just before their save) are applied over the new file.
    if (readFailing_)
        Log::app().info(QStringLiteral("settings file %1 is readable again").arg(path_));
    const QSet<QString> pending = changed_;
    QVariantMap pendingValues;
    for (const QString& key : pending) {
        if (const auto it = values_.constFind(key); it != values_.cend())
            pendingValues.insert(key, *it);
    }
    readFailing_ = false;
    saving_ = true;
    adopt(std::move(parsed));
    if (pending.isEmpty())
        return;
    for (const QString& key : std::as_const(pending)) {
        if (const auto it = pendingValues.constFind(key); it != pendingValues.cend())
            values_.insert(key, *it);
        else
            values_.remove(key);
    }
    changed_ = pending;
    if (!inSave_)
        saveLocked();
}

void JsonConfigFile::setAsideLocked(const QString& reason) const
{
    values_.clear();
    raw_.clear();
    const QString stampText = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        target = path_ + QLatin1String(".unreadable-") + stampText
                 + (attempt ? QStringLiteral("-%1").arg(attempt) : QString());
        if (!QFileInfo::exists(target))
            break;
    }
    if (QFile::rename(path_, target)) {
        setAsidePath_ = target;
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

void JsonConfigFile::saveLocked() const
{
    // While the file fails to read someone may be writing it: replacing it now would
    // lose their edit. The change waits in memory for the next good read.
    if (!saving_ || readFailing_)
        return;
    const QFileInfo info(path_);
    if (!QDir().mkpath(info.absolutePath())) {
        Log::app().error(QStringLiteral("settings directory %1 cannot be created").arg(info.absolutePath()));
        return;
    }
    // An edit that lands after the file was last read, up to the moment the new file
    // replaces it, is read and merged first rather than written over; an editor that
    // keeps at it wins after a few tries, and the change waits for its next save.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Members the program did not touch are copied as the file spelled them; set
        // ones are written in their place, new ones after them.
        QByteArray bytes("{");
        bool first = true;
        auto member = [&](const QByteArray& key, const QByteArray& value) {
            bytes += first ? "\n    " : ",\n    ";
            bytes += key + ": " + value;
            first = false;
        };
        QSet<QString> written;
        for (const RawMember& m : raw_) {
            written.insert(m.name);
            if (!changed_.contains(m.name))
                member(m.key, m.value);
            else if (const auto it = values_.constFind(m.name); it != values_.cend())
                member(m.key, jsonText(toJson(*it)));
        }
        for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
            if (!written.contains(it.key()))
                member(jsonText(QJsonValue(it.key())), jsonText(toJson(it.value())));
        }
        bytes += first ? "}\n" : "\n}\n";

        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            Log::app().error(QStringLiteral("settings file %1 cannot be written: %2").arg(path_, file.errorString()));
            return;
        }
        if (const FileStamp now = currentStamp(); fileDiffersLocked(now, Freshness::exact)) {
            file.cancelWriting();
            inSave_ = true;
            loadLocked(now, Phase::running);
            inSave_ = false;
            if (!saving_ || readFailing_)
                return;
            continue;
        }
        if (!file.commit()) {
            Log::app().error(QStringLiteral("settings file %1 cannot be written: %2").arg(path_, file.errorString()));
            return;
        }
        stamp_ = currentStamp();
        noteReadLocked(*stamp_, bytes);
        raw_ = topLevelMembers<RawMember>(bytes);
        changed_.clear();
        return;
    }
    Log::app().info(QStringLiteral("settings file %1 keeps changing; the change is saved with the next one").arg(path_));
}

QVariant JsonConfigFile::object(const QString& key) const
{
    std::lock_guard lock(mutex_);
    syncLocked();
    return values_.value(key);
}

void JsonConfigFile::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    const auto stored = storableForm(key, value);
    if (!stored)
        return;
    std::lock_guard lock(mutex_);
    syncLocked(Freshness::exact);
    // The value it already holds changes nothing: no rewrite (every start sets flags
    // set before, and each write waits for the disk), and the file keeps its spelling.
    if (const auto it = values_.constFind(key); it != values_.cend() && *it == *stored)
        return;
    values_.insert(key, *stored);
    announced_.insert(key, *stored);
    changed_.insert(key);
    saveLocked();
}

void JsonConfigFile::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    syncLocked(Freshness::exact);
    // A member the program cannot represent (a null) is still removed from the file.
    const bool inFile = std::any_of(raw_.cbegin(), raw_.cend(), [&](const RawMember& m) { return m.name == key; });
    announced_.remove(key);
    if (values_.remove(key) > 0 || inFile) {
        changed_.insert(key);
        saveLocked();
    }
}

QVariantMap JsonConfigFile::snapshot() const
{
    std::lock_guard lock(mutex_);
    syncLocked();
    return values_;
}

} // namespace ambrellis
