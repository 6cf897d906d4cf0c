/*
 * Checks the settings stores: how values of mixed kinds are read as integers and booleans, which
 * values are accepted, and how the JSON file store keeps them on disk. The file tests write or
 * edit the file, act through a store, and then judge the outcome by a second store or by the raw
 * bytes where a value held only in memory could pass for a saved one. Other processes and people
 * may edit the file too, so a save has to start from what is on disk and leave alone what it does
 * not change.
 */
#include "platform/InMemoryDefaultsStore.h"
#include "platform/linux/JsonFileDefaultsStore.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QTemporaryDir>

#include <limits>
#include <thread>
#include <vector>

using namespace ambrellis;

namespace {

// Numbers are cut toward zero and held to the 64-bit range, so -3.9 gives -3 and 1e300 the
// maximum. Text gives the integer at its start, after blanks, or 0 when there is none. The boolean
// is worked out separately: 0.2 is true though its integer is 0, and "YES" is true without a
// digit. Lists, maps and raw bytes give 0 and false, even the bytes "12".
TEST(DefaultsConversions, IntegerAndBooleanOfEveryKind)
{
    constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    struct Case {
        QVariant value;
        qint64 integer;
        bool boolean;
    };
    const Case cases[] = {
        {QVariant(), 0, false},
        {true, 1, true},
        {false, 0, false},
        {QVariant::fromValue(qint64(-7)), -7, true},
        {0, 0, false},
        {3.9, 3, true},
        {-3.9, -3, true},
        {0.2, 0, true},
        {1e300, maxValue, true},
        {std::numeric_limits<double>::quiet_NaN(), 0, false},
        {QStringLiteral("  42px"), 42, true},
        {QStringLiteral("-17"), -17, true},
        {QStringLiteral("+5"), 5, true},
        {QStringLiteral("99999999999999999999"), maxValue, true},
        {QStringLiteral("-99999999999999999999"), minValue, true},
        {QStringLiteral("0"), 0, false},
        {QStringLiteral("abc"), 0, false},
        {QStringLiteral("YES"), 0, true},
        {QStringLiteral(" true "), 0, true},
        {QStringLiteral("no"), 0, false},
        {QStringLiteral("False"), 0, false},
        {QByteArray("12"), 0, false},
        {QVariantList{1, 2}, 0, false},
        {QVariantMap{{QStringLiteral("a"), 1}}, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DefaultsStore::integerValue(c.value), c.integer) << c.value.toString().toStdString();
        EXPECT_EQ(DefaultsStore::booleanValue(c.value), c.boolean) << c.value.toString().toStdString();
    }
}

// Values are brought to one type per kind on the way in: an int becomes a 64-bit integer, a string
// list a general list. The point and the NaN are refused with one logged error each, while setting
// an invalid QVariant is a removal.
TEST(InMemoryDefaultsStore, StoresNormalisedValuesAndRefusesOthers)
{
    test::LogCapture log;
    InMemoryDefaultsStore store;
    store.set(QStringLiteral("int"), 5);
    EXPECT_EQ(store.object(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    store.set(QStringLiteral("list"), QStringList{QStringLiteral("a")});
    EXPECT_EQ(store.object(QStringLiteral("list")).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(store.stringArray(QStringLiteral("list")), QStringList{QStringLiteral("a")});

    store.set(QStringLiteral("point"), QPointF(1, 2));
    store.set(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(store.contains(QStringLiteral("point")));
    EXPECT_FALSE(store.contains(QStringLiteral("nan")));
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error).size(), 2);

    store.set(QStringLiteral("int"), QVariant());
    EXPECT_FALSE(store.contains(QStringLiteral("int")));
}

// GoogleTest builds a new fixture for each test, so each one has its own temporary directory and
// nothing carries over.
class JsonFileDefaultsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // These folders do not exist at first, so a store that saves before anything else has to
    // create them.
    QString path() const { return dir.filePath(QStringLiteral("config/Ambrellis/settings.json")); }

    static QByteArray readAll(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A failed ASSERT leaves only this helper; the calling test runs on with the failure recorded.
    // The file is closed, and its bytes written out, when f goes out of scope.
    static void writeAll(const QString& file, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Hidden files are listed as well, since a leftover temporary file could begin with a dot.
    QStringList filesBesideTheStore() const
    {
        return QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(JsonFileDefaultsStoreTest, EveryKindSurvivesAReopen)
{
    // The binary value needs its length of 3 because it begins with a zero byte, where a C string
    // would end at once. The map holds raw bytes too, so bytes must be told from text inside
    // containers as well.
    const QVariantMap values = {
        {QStringLiteral("bool"), false},
        {QStringLiteral("int"), QVariant::fromValue(qint64(402653233))},
        {QStringLiteral("double"), 2.5},
        {QStringLiteral("string"), QStringLiteral("⌃⌥Space")},
        {QStringLiteral("pinnedShortcuts"), QByteArray(R"([{"link":{"_0":"https://x"}}])")},
        {QStringLiteral("binary"), QByteArray("\x00\xff\x10", 3)},
        {QStringLiteral("list"), QVariantList{QStringLiteral("a"), QVariant::fromValue(qint64(1))}},
        {QStringLiteral("map"), QVariantMap{{QStringLiteral("nested"), QByteArray("d")}}},
    };
    {
        JsonFileDefaultsStore store(path());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            store.set(it.key(), it.value());
    }
    JsonFileDefaultsStore reopened(path());
    EXPECT_EQ(reopened.snapshot(), values);
    EXPECT_EQ(reopened.data(QStringLiteral("pinnedShortcuts")), values.value(QStringLiteral("pinnedShortcuts")));
    // No temporary files are left behind by the atomic writes.
    EXPECT_EQ(filesBesideTheStore(), QStringList{QStringLiteral("settings.json")});
    // Plain values stay plain JSON, so the file can be edited by hand.
    const QJsonObject json = QJsonDocument::fromJson(readAll(path())).object();
    EXPECT_EQ(json.value(QLatin1String("int")).toInteger(), 402653233);
    EXPECT_EQ(json.value(QLatin1String("bool")), QJsonValue(false));
}

// The store is opened before the file exists and the file then changes behind its back, so each
// read has to follow the disk and not what was loaded earlier.
TEST_F(JsonFileDefaultsStoreTest, HandEditsAreSeenByTheNextRead)
{
    JsonFileDefaultsStore store(path());
    EXPECT_FALSE(store.contains(QStringLiteral("logAllHIDInput")));
    writeAll(path(), R"({"logAllHIDInput": true, "historyDepth": 12})");
    EXPECT_TRUE(store.boolean(QStringLiteral("logAllHIDInput")));
    // A write keeps the other process's values.
    store.set(QStringLiteral("triggerButton"), 3);
    EXPECT_EQ(JsonFileDefaultsStore(path()).integer(QStringLiteral("historyDepth")), 12);
    QFile::remove(path());
    EXPECT_FALSE(store.contains(QStringLiteral("historyDepth")));
}

// Untouched values must keep their text. 9007199254740993 is 2^53 + 1, which a double would round
// to 9007199254740992, and 1.10 would be printed again as 1.1.
TEST_F(JsonFileDefaultsStoreTest, ASaveKeepsWhatItDoesNotChange)
{
    const QByteArray handEdited = R"({"nullValue": null, "big": 9007199254740993, "arr": [1, null, 2],
  "nested": {"a": [null, {"b": 1.10}], "huge": 123456789012345678901234567890},
  "text": "caf\u00e9", "historyDepth": 12, "gone": 1})";
    writeAll(path(), handEdited);
    const QJsonObject before = QJsonDocument::fromJson(handEdited).object();
    {
        JsonFileDefaultsStore store(path());
        EXPECT_EQ(store.integer(QStringLiteral("big")), 9007199254740993LL);
        store.set(QStringLiteral("triggerButton"), 3);
        store.set(QStringLiteral("historyDepth"), 7);
        store.remove(QStringLiteral("gone"));
        // A key holding null reads as absent, yet removing it still has to take it out of the
        // file.
        store.remove(QStringLiteral("nullValue"));
        store.set(QStringLiteral("pinnedApplications"), QStringList{QStringLiteral("a")});
    }
    const QByteArray saved = readAll(path());
    const QJsonObject after = QJsonDocument::fromJson(saved).object();
    // Comparing parsed values proves the structure but not the spelling: the 30-digit number
    // becomes the same double on both sides. The searches in the raw text below cover the digits.
    for (const char* key : {"big", "arr", "nested", "text"})
        EXPECT_EQ(after.value(QLatin1String(key)), before.value(QLatin1String(key))) << key;
    // Digits a double cannot hold, and numbers as written, are copied, not reformatted.
    EXPECT_TRUE(saved.contains("9007199254740993"));
    EXPECT_TRUE(saved.contains("123456789012345678901234567890"));
    EXPECT_TRUE(saved.contains(R"({"b": 1.10})"));
    EXPECT_TRUE(saved.contains(R"([1, null, 2])"));
    EXPECT_EQ(after.value(QLatin1String("historyDepth")).toInteger(), 7);
    EXPECT_EQ(after.value(QLatin1String("triggerButton")).toInteger(), 3);
    EXPECT_EQ(after.value(QLatin1String("pinnedApplications")), QJsonValue(QJsonArray{QStringLiteral("a")}));
    EXPECT_FALSE(after.contains(QLatin1String("gone")));
    EXPECT_FALSE(after.contains(QLatin1String("nullValue")));

    // A second store over the saved file keeps it whole as well.
    {
        JsonFileDefaultsStore again(path());
        again.set(QStringLiteral("triggerButton"), 4);
    }
    const QByteArray resaved = readAll(path());
    // With the one changed value put back, the text must equal the earlier file exactly, so key
    // order and spacing are covered and repeated saves do not drift.
    EXPECT_EQ(QString::fromUtf8(resaved).replace(QLatin1String("\"triggerButton\": 4"), QLatin1String("\"triggerButton\": 3")),
              QString::fromUtf8(saved));
}

TEST_F(JsonFileDefaultsStoreTest, AnUntouchedNullStaysAndNewKeysFollowTheFilesOwn)
{
    writeAll(path(), R"({"z": null, "a": [null]})");
    {
        JsonFileDefaultsStore store(path());
        EXPECT_FALSE(store.contains(QStringLiteral("z")));
        store.set(QStringLiteral("m"), true);
    }
    // z stays ahead of a and m comes last, where a QJsonObject would have sorted the keys.
    // Top-level entries are laid out one to a line, while [null] is copied as it stood.
    EXPECT_EQ(readAll(path()), QByteArray("{\n    \"z\": null,\n    \"a\": [null],\n    \"m\": true\n}\n"));
}

TEST_F(JsonFileDefaultsStoreTest, UnreadableFileIsSetAsideAndDefaultsAreRead)
{
    test::LogCapture log;
    const QByteArray corrupt = R"({"historyDepth": 12,)";
    const QByteArray notAnObject = R"([1, 2])";
    // One text breaks off midway and the other is valid JSON of the wrong kind; both count as
    // unreadable.
    for (const QByteArray& bad : {corrupt, notAnObject}) {
        writeAll(path(), bad);
        JsonFileDefaultsStore store(path());
        EXPECT_TRUE(store.snapshot().isEmpty());
        const QString aside = store.setAsidePath();
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_EQ(readAll(aside), bad);

        store.set(QStringLiteral("historyDepth"), 7);
        EXPECT_EQ(readAll(aside), bad) << "the bad file must never be overwritten";
        EXPECT_EQ(JsonFileDefaultsStore(path()).integer(QStringLiteral("historyDepth")), 7);
        // Both files are removed so that the second round starts without leftovers from the first.
        QFile::remove(aside);
        QFile::remove(path());
    }
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error).size(), 2);
}

TEST_F(JsonFileDefaultsStoreTest, BadFileThatCannotBeMovedIsLeftUntouched)
{
    // No room for the set-aside suffix in the file name, so the rename fails.
    const QString longPath = dir.filePath(QString(245, QLatin1Char('s')) + QLatin1String(".json"));
    const QByteArray corrupt = "{not json";
    writeAll(longPath, corrupt);
    test::LogCapture log;
    JsonFileDefaultsStore store(longPath);
    EXPECT_FALSE(store.isSaving());
    EXPECT_FALSE(store.contains(QStringLiteral("historyDepth")));

    store.set(QStringLiteral("historyDepth"), 7);
    EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 7); // kept for this run
    EXPECT_EQ(readAll(longPath), corrupt);
    EXPECT_TRUE(log.contains(QStringLiteral("could not be moved aside")));
}

// Each set changes one file that holds all the keys, so overlapping saves could drop each other's
// entries. Four threads write 25 distinct keys each, and a fresh store must find all 100 on disk.
TEST_F(JsonFileDefaultsStoreTest, ConcurrentWritersLoseNothing)
{
    JsonFileDefaultsStore store(path());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i)
                store.set(QStringLiteral("k%1-%2").arg(t).arg(i), i);
        });
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(JsonFileDefaultsStore(path()).snapshot().size(), 100);
}

TEST(JsonFileDefaultsStorePath, FollowsXdgConfigHome)
{
    QTemporaryDir home;
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The restore at the end relies on this; otherwise an unset variable would come back
    // as an empty one.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    EXPECT_EQ(JsonFileDefaultsStore::defaultFilePath(),
              home.path() + QLatin1String("/Ambrellis/com.ambrellis.Ambrellis.json"));
    if (previous.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previous);
}

} // namespace
