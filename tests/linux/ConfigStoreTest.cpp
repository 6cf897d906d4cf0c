/*
 * Exercises the conversions of loosely typed settings values, the in-memory store and above all
 * the JSON settings file, under edits by hand, parallel writers, half-written content and denied
 * permissions. The file tests share a fixture with a temporary directory: they write raw bytes
 * under an open store, call it, and then check the answer both from that store and from the bytes
 * or a second store on the same path, which proves what reached the disk. Waiting is mostly
 * replaced by a hand-driven scheduler or a wait function passed to the constructor, so timing
 * rules are checked without sleeping. The last tests change process-wide environment variables to
 * check the default path and put them back at the end.
 */
#include "platform/InMemoryConfigStore.h"
#include "platform/linux/system/JsonConfigFile.h"

#include "platform/Scheduler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <set>
#include <limits>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace ambrellis;

namespace {

TEST(DefaultsConversions, IntegerAndBooleanOfEveryKind)
{
    constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    struct Case {
        QVariant value;
        qint64 integer;
        bool boolean;
    };
    // Doubles truncate toward zero, so -3.9 gives -3, and out-of-range numbers clamp: 1e300 and
    // the twenty-digit string both end at the largest qint64, about 9.22e18. Strings are read from
    // their leading number after blanks, so "  42px" gives 42 and "abc" gives 0. NaN, byte arrays,
    // lists and maps count as 0 and false, even the bytes "12".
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
    // The value's text is added to a failure because the loop would otherwise not tell which row
    // failed.
    for (const Case& c : cases) {
        EXPECT_EQ(ConfigStore::integerValue(c.value), c.integer) << c.value.toString().toStdString();
        EXPECT_EQ(ConfigStore::booleanValue(c.value), c.boolean) << c.value.toString().toStdString();
    }
}

// Values are brought to a small set of types on the way in, so a reader sees the same types
// whatever the caller passed.
TEST(InMemoryConfigStore, StoresNormalisedValuesAndRefusesOthers)
{
    test::LogCapture log;
    InMemoryConfigStore store;
    store.set(QStringLiteral("int"), 5);
    // The literal 5 is an int, but it is held as a 64-bit integer.
    EXPECT_EQ(store.object(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    store.set(QStringLiteral("list"), QStringList{QStringLiteral("a")});
    // A string list is held as a general list; stringArray() turns it back, so the round trip
    // loses nothing.
    EXPECT_EQ(store.object(QStringLiteral("list")).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(store.stringArray(QStringLiteral("list")), QStringList{QStringLiteral("a")});

    // Neither a point nor NaN has a JSON form. Each is refused with one error in the log, which
    // makes the two counted below, and its key stays absent.
    store.set(QStringLiteral("point"), QPointF(1, 2));
    store.set(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(store.contains(QStringLiteral("point")));
    EXPECT_FALSE(store.contains(QStringLiteral("nan")));
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error).size(), 2);

    // Setting an invalid QVariant removes the key instead of storing an empty value.
    store.set(QStringLiteral("int"), QVariant());
    EXPECT_FALSE(store.contains(QStringLiteral("int")));
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// directory and no settings file.
class JsonConfigFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The two parent folders do not exist at first. A test that saves without calling writeAll()
    // therefore also needs the store to create them.
    QString path() const { return dir.filePath(QStringLiteral("config/Ambrellis/settings.json")); }

    // A file that cannot be opened gives an empty array, so this alone does not tell a missing
    // file from an empty one.
    static QByteArray readAll(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Rewrites the file in place, as an editor might, and creates the parent folders first. The
    // ASSERT only leaves this helper; the calling test goes on.
    static void writeAll(const QString& file, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The opening's wait for a bad file to settle, without the time passing.
    static void noWait(double) {}
    // Hidden files are listed too, so a temporary file with a leading dot would show up. The list
    // is sorted by name, which lets tests compare it with an exact list.
    QStringList filesBesideTheStore() const
    {
        return QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(JsonConfigFileTest, EveryKindSurvivesAReopen)
{
    // One value of each kind the file can hold. The "binary" bytes are not valid UTF-8 and start
    // with a zero byte, hence the explicit length 3; without it the array would end up empty. The
    // nested byte array checks that the kind is kept inside containers as well.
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
        // The inner scope destroys this store before the next one opens, so the values compared
        // below can only come from the file.
        JsonConfigFile store(path());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            store.set(it.key(), it.value());
    }
    JsonConfigFile reopened(path());
    EXPECT_EQ(reopened.snapshot(), values);
    // These bytes happen to be JSON text themselves; they must come back as the same bytes, not as
    // a parsed list.
    EXPECT_EQ(reopened.data(QStringLiteral("pinnedShortcuts")), values.value(QStringLiteral("pinnedShortcuts")));
    // No temporary files are left behind by the atomic writes.
    EXPECT_EQ(filesBesideTheStore(), QStringList{QStringLiteral("settings.json")});
    // Plain values stay plain JSON, so the file can be edited by hand.
    const QJsonObject json = QJsonDocument::fromJson(readAll(path())).object();
    EXPECT_EQ(json.value(QLatin1String("int")).toInteger(), 402653233);
    // Comparing with a QJsonValue also checks the type: a missing member would be undefined, which
    // differs from false.
    EXPECT_EQ(json.value(QLatin1String("bool")), QJsonValue(false));
}

// No change notice is sent here: a plain read has to find the edit by itself.
TEST_F(JsonConfigFileTest, HandEditsAreSeenByTheNextRead)
{
    JsonConfigFile store(path());
    EXPECT_FALSE(store.contains(QStringLiteral("logAllHIDInput")));
    writeAll(path(), R"({"logAllHIDInput": true, "historyDepth": 12})");
    EXPECT_TRUE(store.boolean(QStringLiteral("logAllHIDInput")));
    // A write keeps the other process's values.
    store.set(QStringLiteral("triggerButton"), 3);
    // A new store reads from the disk, so 12 shows that set() merged its one key into the edited
    // file instead of writing back what this store held at its start.
    EXPECT_EQ(JsonConfigFile(path()).integer(QStringLiteral("historyDepth")), 12);
    // Once the file is gone, its values are gone too; the store does not go on answering from what
    // it read earlier.
    QFile::remove(path());
    EXPECT_FALSE(store.contains(QStringLiteral("historyDepth")));
}

// A press reads half a dozen settings: within a look they come from one look at the
// file. Writes and other threads still look at it.
TEST_F(JsonConfigFileTest, ReadsWithinALookLookAtTheFileOnce)
{
    writeAll(path(), R"({"historyDepth": 12})");
    JsonConfigFile store(path());
    {
        // The look lasts as long as this object. The first read inside it fixes the values for
        // this thread, so the edit to 7 below stays unseen until the scope ends.
        const ConfigStore::Look look(store);
        EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 12);
        writeAll(path(), R"({"historyDepth": 7, "logAllHIDInput": true})");
        EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 12) << "as the look's first read found it";
        EXPECT_FALSE(store.boolean(QStringLiteral("logAllHIDInput")));
        // Starts at 0, which neither version of the file contains. The join() comes before the
        // comparison, so the other thread has finished writing the variable.
        qint64 elsewhere = 0;
        std::thread([&] { elsewhere = store.integer(QStringLiteral("historyDepth")); }).join();
        EXPECT_EQ(elsewhere, 7) << "another thread reads the file as it is";
        writeAll(path(), R"({"historyDepth": 8, "logAllHIDInput": true})");
        // A write inside the look must merge with the file as it is now, 8, and not with the 12
        // the look remembers; otherwise it would undo the edit.
        store.set(QStringLiteral("triggerButton"), 3);
        EXPECT_EQ(JsonConfigFile(path()).integer(QStringLiteral("historyDepth")), 8) << "a write keeps the edit";
    }
    writeAll(path(), R"({"historyDepth": 9})");
    EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 9) << "after the look, the next read sees an edit";
}

// A start sets flags it has set before; each rewrite waits for the disk.
TEST_F(JsonConfigFileTest, SettingTheStoredValueAgainLeavesTheFileAlone)
{
    // The blanks around the colon and braces differ from the store's own layout, so a rewrite
    // would change the bytes even with the same values.
    const QByteArray handEdited = "{ \"hasCompletedOnboarding\" : true, \"historyDepth\": 12 }\n";
    writeAll(path(), handEdited);
    // Saves replace the file with a new one, so a changed inode number reveals a rewrite even if
    // the bytes came out the same. A failed stat gives 0.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    JsonConfigFile store(path());
    store.set(QStringLiteral("hasCompletedOnboarding"), true);
    store.set(QStringLiteral("historyDepth"), 12);
    EXPECT_EQ(readAll(path()), handEdited);
    EXPECT_EQ(inode(), before) << "the file was replaced";
    // Another value is written as before.
    store.set(QStringLiteral("historyDepth"), 13);
    EXPECT_EQ(JsonConfigFile(path()).integer(QStringLiteral("historyDepth")), 13);
    EXPECT_TRUE(JsonConfigFile(path()).boolean(QStringLiteral("hasCompletedOnboarding")));
}

TEST_F(JsonConfigFileTest, ASaveKeepsWhatItDoesNotChange)
{
    // Each member would be altered by a plain parse and rewrite: 9007199254740993 is 2^53 + 1,
    // which a double rounds to ...992, the thirty-digit number does not fit 64 bits, 1.10 would
    // become 1.1, and the nulls and the escaped letter could be lost or respelled.
    const QByteArray handEdited = R"({"nullValue": null, "big": 9007199254740993, "arr": [1, null, 2],
  "nested": {"a": [null, {"b": 1.10}], "huge": 123456789012345678901234567890},
  "text": "caf\u00e9", "historyDepth": 12, "gone": 1})";
    writeAll(path(), handEdited);
    const QJsonObject before = QJsonDocument::fromJson(handEdited).object();
    {
        JsonConfigFile store(path());
        // Read as an exact integer; a detour through double would give 9007199254740992.
        EXPECT_EQ(store.integer(QStringLiteral("big")), 9007199254740993LL);
        store.set(QStringLiteral("triggerButton"), 3);
        store.set(QStringLiteral("historyDepth"), 7);
        store.remove(QStringLiteral("gone"));
        // A null member reads as absent, but removing it must still take it out of the file, as
        // the last check on the saved object shows.
        store.remove(QStringLiteral("nullValue"));
        store.set(QStringLiteral("pinnedApplications"), QStringList{QStringLiteral("a")});
    }
    const QByteArray saved = readAll(path());
    const QJsonObject after = QJsonDocument::fromJson(saved).object();
    // These are compared as parsed values. The text checks after them are needed as well, since
    // two different large numbers can parse to the same double.
    for (const char* key : {"big", "arr", "nested", "text"})
        EXPECT_EQ(after.value(QLatin1String(key)), before.value(QLatin1String(key))) << key;
    // Digits a double cannot hold, and numbers as written, are copied, not reformatted.
    EXPECT_TRUE(saved.contains("9007199254740993"));
    // Looks at the raw bytes, because parsing would already have rounded the number.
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
        JsonConfigFile again(path());
        again.set(QStringLiteral("triggerButton"), 4);
    }
    const QByteArray resaved = readAll(path());
    // Putting the old button value back into the second save must give the first save byte for
    // byte, so repeated saves do not slowly reshape the rest of the file.
    EXPECT_EQ(QString::fromUtf8(resaved).replace(QLatin1String("\"triggerButton\": 4"),
                                                 QLatin1String("\"triggerButton\": 3")),
              QString::fromUtf8(saved));
}

TEST_F(JsonConfigFileTest, AnUntouchedNullStaysAndNewKeysFollowTheFilesOwn)
{
    // The names are deliberately not in alphabetical order: "z" must stay before "a", so sorted
    // output would fail the exact comparison at the end.
    writeAll(path(), R"({"z": null, "a": [null]})");
    {
        JsonConfigFile store(path());
        EXPECT_FALSE(store.contains(QStringLiteral("z")));
        store.set(QStringLiteral("m"), true);
    }
    // Fixes the whole layout: one member a line, four blanks of indent, the new key last and a
    // final line break. The array keeps the text it had in the file.
    EXPECT_EQ(readAll(path()), QByteArray("{\n    \"z\": null,\n    \"a\": [null],\n    \"m\": true\n}\n"));
}

// Covers both ways to be unusable: text that is not JSON, and valid JSON whose top level is an
// array rather than an object.
TEST_F(JsonConfigFileTest, UnreadableFileIsSetAsideAndDefaultsAreRead)
{
    test::LogCapture log;
    const QByteArray corrupt = R"({"historyDepth": 12,)";
    const QByteArray notAnObject = R"([1, 2])";
    for (const QByteArray& bad : {corrupt, notAnObject}) {
        writeAll(path(), bad);
        // The wait function does nothing, so the store gives up on the bad file without real time
        // passing.
        JsonConfigFile store(path(), nullptr, noWait);
        EXPECT_TRUE(store.snapshot().isEmpty());
        const QString aside = store.setAsidePath();
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_EQ(readAll(aside), bad);

        // With the bad file moved away the path is free, so saving works again and creates a new
        // file there.
        store.set(QStringLiteral("historyDepth"), 7);
        EXPECT_EQ(readAll(aside), bad) << "the bad file must never be overwritten";
        EXPECT_EQ(JsonConfigFile(path()).integer(QStringLiteral("historyDepth")), 7);
        // Both files are removed so that the second round starts from the same state as the first.
        QFile::remove(aside);
        QFile::remove(path());
    }
    // One error for each of the two bad files; the stores opened on the good files add none.
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error).size(), 2);
}

// The name has 245 + 5 = 250 characters. Linux file systems commonly allow 255 bytes, so the file
// itself can be created, but only five bytes are left for a suffix.
TEST_F(JsonConfigFileTest, BadFileThatCannotBeMovedIsLeftUntouched)
{
    // No room for the set-aside suffix in the file name, so the rename fails.
    const QString longPath = dir.filePath(QString(245, QLatin1Char('s')) + QLatin1String(".json"));
    const QByteArray corrupt = "{not json";
    writeAll(longPath, corrupt);
    test::LogCapture log;
    JsonConfigFile store(longPath, nullptr, noWait);
    // With the bad file still in place the store stops saving. Changes then live only in memory,
    // which is why the value below reads 7 while the file keeps its old bytes.
    EXPECT_FALSE(store.isSaving());
    EXPECT_FALSE(store.contains(QStringLiteral("historyDepth")));

    store.set(QStringLiteral("historyDepth"), 7);
    EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 7); // kept for this run
    EXPECT_EQ(readAll(longPath), corrupt);
    EXPECT_TRUE(log.contains(QStringLiteral("could not be moved aside")));
}

// Four threads store 25 distinct keys each through one store, "k0-0" to "k3-24". If one save
// overwrote another's key, fewer than 100 would be left in the file.
TEST_F(JsonConfigFileTest, ConcurrentWritersLoseNothing)
{
    JsonConfigFile store(path());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i)
                store.set(QStringLiteral("k%1-%2").arg(t).arg(i), i);
        });
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(JsonConfigFile(path()).snapshot().size(), 100);
}

// Editors and "echo > file" rewrite the file in place (truncate, then write): a read
// in between sees half a file. The settings read before stay, the user's file stays
// where it is, and the next whole file is read.
TEST_F(JsonConfigFileTest, AnEditInPlaceWhileReadingNeverSetsTheFileAside)
{
    // Makes each version over 64 KiB, so the cut at half falls inside the "note" string: the depth
    // is already there, but the object is not closed and does not parse.
    const QByteArray padding(64 * 1024, ' ');
    auto version = [&](int depth) {
        return "{\"historyDepth\": " + QByteArray::number(depth) + ", \"note\": \"" + padding + "\"}\n";
    };
    writeAll(path(), version(1));
    test::LogCapture log;
    JsonConfigFile store(path());
    // This read has to succeed before the writer starts: its value is what later reads fall back
    // to when they meet half a file.
    ASSERT_EQ(store.integer(QStringLiteral("historyDepth")), 1);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i) {
            // Even rounds write 1 and odd rounds 2, so round 399, the last, leaves 2 for the final
            // check.
            const QByteArray bytes = version(i % 2 ? 2 : 1);
            QFile f(path());
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                break;
            f.write(bytes.left(bytes.size() / 2));
            // Pushes the first half out of QFile's buffer, so other readers can really see it
            // before the second half is written.
            f.flush();
            std::this_thread::yield();
            f.write(bytes.mid(bytes.size() / 2));
        }
        // Set after the loop even when an open failed, so the reading loop below does end.
        done = true;
    });
    int reads = 0;
    std::set<qint64> seen;
    while (!done) {
        // What a press reads: always one of the values the user wrote.
        seen.insert(store.integer(QStringLiteral("historyDepth")));
        ++reads;
    }
    // Joined before the last checks, so no further write can come between them.
    writer.join();
    EXPECT_GT(reads, 0);
    // 0 is what integer() gives for a missing key, so seeing it would mean the settings had
    // briefly vanished.
    EXPECT_TRUE(seen.count(0) == 0) << "a half-written file must not read as the defaults";
    EXPECT_TRUE(store.setAsidePath().isEmpty());
    EXPECT_EQ(filesBesideTheStore(), QStringList{QStringLiteral("settings.json")});
    EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 2) << "the last edit, read whole";
    const QStringList errors = log.messages(QStringLiteral("app"), LogLevel::error);
    // The race is real: half-written files were read (and said) at least once.
    EXPECT_FALSE(errors.isEmpty()) << "no read caught the file half-written";
    // Errors about unreadable content are expected here; only a message that the file was moved
    // would show that an edit in progress was taken for a bad file.
    for (const QString& line : errors)
        EXPECT_FALSE(line.contains(QStringLiteral("moved it"))) << line.toStdString();
}

// Caught half-written and left so: the settings stay, a change waits rather than
// replace the user's file, and the change notice reads the finished file and saves.
TEST_F(JsonConfigFileTest, AFailedReadWhileRunningKeepsTheSettingsUntilTheFileChanges)
{
    writeAll(path(), R"({"historyDepth": 4, "pinned": ["a"]})");
    // Time passes only through advance(), so the delayed read happens exactly where the test asks
    // for it.
    auto scheduler = std::make_shared<ManualScheduler>();
    test::LogCapture log;
    JsonConfigFile store(path(), scheduler);
    ASSERT_EQ(store.integer(QStringLiteral("historyDepth")), 4);

    // Ends in the middle of the name "pinned". The 9 is already readable in the text, but must not
    // be taken from a file that does not parse.
    const QByteArray half = R"({"historyDepth": 9, "pin)";
    writeAll(path(), half);
    EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 4) << "the settings read before";
    store.set(QStringLiteral("triggerButton"), 3);
    // The change is visible at once from memory although it has not reached the file.
    EXPECT_EQ(store.integer(QStringLiteral("triggerButton")), 3);
    EXPECT_EQ(readAll(path()), half) << "a save must not replace a file being edited";
    EXPECT_EQ(filesBesideTheStore(), QStringList{QStringLiteral("settings.json")});
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error).size(), 1);
    // Reading the same broken file again gives the same answer and adds no second error.
    EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 4);
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error).size(), 1) << "said once";

    writeAll(path(), R"({"historyDepth": 9, "pinned": ["b"]})");
    store.fileChanged();
    store.fileChanged(); // debounced: one read
    // The third notice comes halfway through the delay. Advancing by the full delay after it lets
    // the read run, and the empty queue then shows that the three notices left no extra read
    // behind.
    scheduler->advance(JsonConfigFile::kRereadDelay / 2);
    store.fileChanged();
    scheduler->advance(JsonConfigFile::kRereadDelay);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("is readable again")));
    // The save merges both sides: depth 9 and the new list from the finished file, and button 3
    // from the change that was held in memory.
    const QJsonObject saved = QJsonDocument::fromJson(readAll(path())).object();
    EXPECT_EQ(saved.value(QLatin1String("historyDepth")).toInteger(), 9) << "the edit is kept";
    EXPECT_EQ(saved.value(QLatin1String("triggerButton")).toInteger(), 3) << "the waiting change is saved";
    EXPECT_EQ(saved.value(QLatin1String("pinned")).toArray(), QJsonArray{QStringLiteral("b")});
    EXPECT_FALSE(store.fileSetAsideAtStart());
}

// A hand edit or another copy's write is announced once, after the debounced read,
// even when a read in between has already taken the new values in; the program's own
// writes and a change notice that changed nothing announce nothing.
TEST_F(JsonConfigFileTest, ChangesFromOutsideAreAnnouncedOnce)
{
    writeAll(path(), R"({"historyDepth": 7})");
    auto scheduler = std::make_shared<ManualScheduler>();
    JsonConfigFile store(path(), scheduler);
    int announced = 0;
    store.setExternalChangeHandler([&] { ++announced; });
    // One change notice followed by the full delay, so the debounced read and a possible
    // announcement have happened when this returns.
    const auto notice = [&] {
        store.fileChanged();
        scheduler->advance(JsonConfigFile::kRereadDelay);
    };

    // The rows run in order on one store and one file, and each starts from what the row before
    // left. The last row, for example, counts as a removal only because the file still held
    // triggerButton.
    const struct {
        const char* what;
        std::function<void()> change;
        int announcements;
    } cases[] = {
        {"own write", [&] { store.set(QStringLiteral("triggerButton"), 3); }, 0},
        {"touched, same values", [&] { writeAll(path(), readAll(path()) + " "); }, 0},
        {"hand edit", [&] { writeAll(path(), R"({"historyDepth": 12, "triggerButton": 3})"); }, 1},
        {"hand edit read before the notice",
         [&] {
             // The read takes in 14 before the notice arrives. The later debounced read then finds
             // nothing new in the store, yet the change must still be announced.
             writeAll(path(), R"({"historyDepth": 14, "triggerButton": 3})");
             ASSERT_EQ(store.integer(QStringLiteral("historyDepth")), 14);
         },
         1},
        {"removed by hand", [&] { writeAll(path(), R"({"historyDepth": 14})"); }, 1},
    };
    for (const auto& c : cases) {
        // Reset before the change, so an announcement made during the change itself would be
        // counted too.
        announced = 0;
        c.change();
        notice();
        EXPECT_EQ(announced, c.announcements) << c.what;
    }
}

// Only a regular file is read: a link to /dev/zero would be read until memory runs
// out, a FIFO would block the start. Either is unreadable, said and set aside.
TEST_F(JsonConfigFileTest, OnlyARegularFileOfBoundedSizeIsRead)
{
    // Neither the link nor the FIFO call creates parent folders.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path()));
    {
        test::LogCapture log;
        JsonConfigFile store(path());
        EXPECT_TRUE(store.snapshot().isEmpty());
        ASSERT_TRUE(store.fileSetAsideAtStart());
        EXPECT_TRUE(QFileInfo(*store.fileSetAsideAtStart()).isSymLink()) << "the link moves, not its target";
        EXPECT_TRUE(log.contains(QStringLiteral("not a regular file")));
        QFile::remove(*store.fileSetAsideAtStart());
    }
    // The path is free again because the store moved the link away and the test then deleted it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    {
        test::LogCapture log;
        JsonConfigFile store(path());
        EXPECT_TRUE(store.snapshot().isEmpty());
        EXPECT_TRUE(store.fileSetAsideAtStart());
        EXPECT_TRUE(log.contains(QStringLiteral("not a regular file")));
        // Moving the FIFO aside leaves room for a regular file, so the store can save again.
        store.set(QStringLiteral("historyDepth"), 5);
        EXPECT_EQ(JsonConfigFile(path()).integer(QStringLiteral("historyDepth")), 5);
        QFile::remove(*store.fileSetAsideAtStart());
    }
    {
        QFile big(path());
        ASSERT_TRUE(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Extends the empty file to one byte over the limit without writing content, which is
        // enough because the size is what the log message reports.
        ASSERT_TRUE(big.resize(JsonConfigFile::kMaximumFileBytes + 1));
    }
    test::LogCapture log;
    JsonConfigFile store(path());
    EXPECT_TRUE(store.fileSetAsideAtStart());
    EXPECT_TRUE(log.contains(QStringLiteral("larger than 16777216 bytes")));
}

// A start during an edit: the writer has truncated the file and written half, and
// writes the rest after a pause. The start waits for the file to stop changing and
// reads it whole; only a file that stays bad is set aside.
TEST_F(JsonConfigFileTest, AStartDuringAnEditWaitsForTheFileToSettle)
{
    const QByteArray whole = R"({"historyDepth": 12, "triggerButton": 3})";
    // Pauses in seconds, from a brief gap to a long one, so the start must keep waiting for as
    // long as the file needs and not for one fixed time.
    const double pauses[] = {0.003, 0.04, 0.2};
    for (const double writerPause : pauses) {
        writeAll(path(), whole.left(whole.size() / 2));
        double elapsed = 0;
        bool rest = false;
        test::LogCapture log;
        // Stands in for sleeping: it adds up the seconds the store asks for and, once they reach
        // the pause, appends the second half as the writer would. The constructor is still running
        // at that point, so its next look finds the whole file.
        JsonConfigFile store(path(), nullptr, [&](double seconds) {
            elapsed += seconds;
            if (!rest && elapsed >= writerPause) {
                QFile f(path());
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
                f.write(whole.mid(whole.size() / 2));
                rest = true;
            }
        });
        // Shows that the start really waited past the writer's pause; otherwise the second half
        // would not have been written.
        EXPECT_TRUE(rest) << writerPause;
        EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 12) << writerPause;
        EXPECT_FALSE(store.fileSetAsideAtStart()) << writerPause;
        EXPECT_EQ(filesBesideTheStore(), QStringList{QStringLiteral("settings.json")}) << writerPause;
        EXPECT_FALSE(log.contains(QStringLiteral("unreadable"))) << writerPause;
        // Limits the extra wait. With a pause of 0.2, the start may ask for less than 0.2 plus the
        // reread delay plus 0.05 seconds in total.
        EXPECT_LT(elapsed, writerPause + JsonConfigFile::kRereadDelay + 0.05) << "read once it settled";
    }

    // A file that stays half-written is set aside once it has been still for a while.
    const QByteArray half = whole.left(whole.size() / 2);
    writeAll(path(), half);
    double elapsed = 0;
    // This wait only counts and never completes the file, so the store must give up by itself.
    JsonConfigFile store(path(), nullptr, [&](double seconds) { elapsed += seconds; });
    ASSERT_TRUE(store.fileSetAsideAtStart());
    EXPECT_EQ(readAll(*store.fileSetAsideAtStart()), half);
    // The small tolerance allows for rounding when many short waits are added up as doubles.
    EXPECT_GE(elapsed, JsonConfigFile::kRereadDelay - 1e-9);
    EXPECT_LT(elapsed, JsonConfigFile::kRereadDelay + 0.05);
}

// An edit in place of the same length whose time is forced back to the old stamp: what
// a coarse file system (or one kernel tick) gives two writes in a row. Its contents
// tell it apart: a save merges it rather than writing the old values back, and a
// change notice reads it.
TEST_F(JsonConfigFileTest, ASameLengthEditWithinOneFileTimeTickIsReadAndNeverSavedOver)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    writeAll(path(), R"({"historyDepth": 4, "pinned": ["a"]})");
    JsonConfigFile store(path(), scheduler);
    ASSERT_EQ(store.integer(QStringLiteral("historyDepth")), 4);
    const QByteArray native = QFile::encodeName(path());
    // Swaps one piece of text for another of the same length while keeping inode, size and
    // modification time, so those cannot show that the file changed. The ASSERTs leave only this
    // lambda.
    auto editKeepingTheStamp = [&](const QByteArray& from, const QByteArray& to) {
        struct stat before {};
        ASSERT_EQ(::stat(native.constData(), &before), 0);
        QByteArray bytes = readAll(path());
        // The text must match exactly, including the single blank after the colon; the second use
        // relies on the store's own save keeping that form.
        ASSERT_TRUE(bytes.contains(from));
        bytes.replace(from, to);
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)); // in place, no truncation
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();
        // utimensat() takes the access time first and the modification time second, both with
        // nanoseconds.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(::stat(native.constData(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    };

    // Depth 4 becomes 7 without a notice. The set() that follows must notice this from the
    // contents, or it would write 4 back.
    editKeepingTheStamp("\"historyDepth\": 4", "\"historyDepth\": 7");
    store.set(QStringLiteral("triggerButton"), 3);
    QJsonObject saved = QJsonDocument::fromJson(readAll(path())).object();
    EXPECT_EQ(saved.value(QLatin1String("historyDepth")).toInteger(), 7) << "the edit is kept";
    EXPECT_EQ(saved.value(QLatin1String("triggerButton")).toInteger(), 3);
    EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 7);

    // Over the store's own save, read after its change notice.
    editKeepingTheStamp("\"historyDepth\": 7", "\"historyDepth\": 8");
    store.fileChanged();
    scheduler->advance(JsonConfigFile::kRereadDelay);
    EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 8);
    // A removal is a save as well, so it has to keep the 8 just read from the file.
    store.remove(QStringLiteral("pinned"));
    saved = QJsonDocument::fromJson(readAll(path())).object();
    EXPECT_EQ(saved.value(QLatin1String("historyDepth")).toInteger(), 8);
    EXPECT_FALSE(saved.contains(QLatin1String("pinned")));
}

// Runs `body` on a thread of its own that file permissions bind even when the tests
// run as root (capabilities are a thread's own).
void withoutPermissionOverride(const std::function<void()>& body)
{
    // The raw system call changes only the calling thread's capabilities, so the rest of the test
    // program keeps its own and nothing has to be restored.
    std::thread thread([&] {
        // A process id of 0 means the calling thread. Version 3 of the interface splits the
        // capabilities into two 32-bit words, hence the array of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            // The word is the number divided by 32 and the bit is the remainder: CAP_DAC_OVERRIDE
            // is 1, so bit 1 of word 0 is cleared. Only the effective set changes, which is the
            // one the kernel checks.
            for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            ::syscall(SYS_capset, &header, data);
        }
        body();
    });
    // The body uses the caller's variables by reference, so they must outlive the thread, and its
    // results are complete when this returns.
    thread.join();
}

// Mode 000: the file is intact, only not ours to read. It stays where it is, whole;
// the defaults are read and nothing is saved over it; once it can be read, it is, and
// the change made meanwhile is saved over it.
TEST_F(JsonConfigFileTest, AFileThatMayNotBeOpenedIsLeftInPlaceAndNeverSavedOver)
{
    const QByteArray intact = R"({"historyDepth": 12})";
    writeAll(path(), intact);
    const QByteArray native = QFile::encodeName(path());
    ASSERT_EQ(::chmod(native.constData(), 0), 0);
    test::LogCapture log;
    withoutPermissionOverride([&] {
        // Checks first that the permissions really bind on this thread. If the file opens anyway,
        // the checks below would say nothing about an unreadable file, so the body stops with a
        // clear failure.
        if (const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            ::close(fd);
            ADD_FAILURE() << "a file of mode 000 is readable here";
            return;
        }
        JsonConfigFile store(path());
        EXPECT_TRUE(store.snapshot().isEmpty());
        EXPECT_FALSE(store.fileSetAsideAtStart());
        ASSERT_TRUE(store.fileLeftUnreadAtStart());
        // The reason given is the system's own text for a denied access, so it depends on the
        // platform and is built here rather than spelled out.
        EXPECT_EQ(*store.fileLeftUnreadAtStart(), QString::fromLocal8Bit(std::strerror(EACCES)));
        store.set(QStringLiteral("triggerButton"), 3);
        EXPECT_EQ(store.integer(QStringLiteral("triggerButton")), 3) << "kept for this run";
        struct stat st {};
        ASSERT_EQ(::stat(native.constData(), &st), 0);
        // The mask removes the file type bits and leaves the permissions, which must still be 000:
        // the store has not loosened them to get in.
        EXPECT_EQ(st.st_mode & 07777, 0u);
        EXPECT_EQ(st.st_size, intact.size());
        EXPECT_EQ(filesBesideTheStore(), QStringList{QStringLiteral("settings.json")});

        // The thread still owns the file, so it may change the mode without any capability.
        ASSERT_EQ(::chmod(native.constData(), 0600), 0);
        // No notice is sent and nothing is set from here on: this read alone finds the file
        // readable, takes in the 12 and saves the waiting button value.
        EXPECT_EQ(store.integer(QStringLiteral("historyDepth")), 12) << "read once it can be";
        EXPECT_EQ(store.integer(QStringLiteral("triggerButton")), 3);
    });
    const QJsonObject saved = QJsonDocument::fromJson(readAll(path())).object();
    EXPECT_EQ(saved.value(QLatin1String("historyDepth")).toInteger(), 12);
    EXPECT_EQ(saved.value(QLatin1String("triggerButton")).toInteger(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("it is left where it is")));
    EXPECT_FALSE(log.contains(QStringLiteral("moved it")));
}

// Two names that differ only by a leading U+FEFF are two members, also after saves
// of such names.
TEST_F(JsonConfigFileTest, ANameWithALeadingByteOrderMarkIsItsOwnMember)
{
    // In a raw string the escape reaches the JSON parser as written, while the later
    // QStringLiteral names hold the character itself. Both spellings must lead to the same key.
    writeAll(path(), R"({"\uFEFFa": 1, "a": 2})");
    {
        JsonConfigFile store(path());
        EXPECT_EQ(store.snapshot().size(), 2);
        store.set(QStringLiteral("\uFEFFc"), 3);
        store.set(QStringLiteral("c"), 4);
        store.set(QStringLiteral("\uFEFFa"), 5);
    }
    JsonConfigFile reopened(path());
    const QVariantMap saved = reopened.snapshot();
    // Two members from the file plus two new ones, since the third set() replaces an existing
    // value. A decoder that drops a leading byte order mark would merge the pairs and leave two.
    EXPECT_EQ(saved.size(), 4) << readAll(path()).toStdString();
    EXPECT_EQ(saved.value(QStringLiteral("\uFEFFa")).toLongLong(), 5);
    EXPECT_EQ(saved.value(QStringLiteral("a")).toLongLong(), 2);
    EXPECT_EQ(saved.value(QStringLiteral("\uFEFFc")).toLongLong(), 3);
    EXPECT_EQ(saved.value(QStringLiteral("c")).toLongLong(), 4);
}

TEST(JsonConfigFilePath, IgnoresARelativeXdgConfigHome)
{
    // The environment belongs to the whole process, so the old value is kept and put back for the
    // tests that run later.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "relative/config");
    // The XDG rules ask for absolute paths, so the relative one is passed over and the usual
    // .config folder in the home directory is used.
    EXPECT_EQ(JsonConfigFile::defaultFilePath(),
              QDir::homePath() + QLatin1String("/.config/Ambrellis/com.ambrellis.Ambrellis.json"));
    if (previous.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previous);
}

// Without a home Qt's home path is "/": the settings would be written to /.config.
TEST(JsonConfigFilePath, WithoutAHomeOrXdgConfigHomeThereIsNoFileAndItSaysWhy)
{
    // Whether each variable was set is kept apart from its value, so one that was set but empty is
    // restored as such.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME"), home = qgetenv("HOME");
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME"), hadHome = qEnvironmentVariableIsSet("HOME");
    // Covers unset, empty and relative values. The last row shows that a relative home is no use
    // either, as the file would then depend on the working directory.
    const struct {
        const char* configHome; // null: unset
        const char* home;
    } cases[] = {{nullptr, nullptr}, {"", ""}, {"relative/config", nullptr}, {nullptr, "relative/home"}};
    for (const auto& c : cases) {
        c.configHome ? qputenv("XDG_CONFIG_HOME", c.configHome) : qunsetenv("XDG_CONFIG_HOME");
        c.home ? qputenv("HOME", c.home) : qunsetenv("HOME");
        test::LogCapture log;
        EXPECT_EQ(JsonConfigFile::defaultFilePath(), QString())
            << (c.configHome ? c.configHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
        // Each call logs the reason once; the capture is created anew for each row, so the counts
        // do not add up.
        EXPECT_EQ(log.messages(QStringLiteral("app")).filter(QStringLiteral("no home folder")).size(), 1);
    }
    // The trailing slash must not appear twice in the resulting path.
    qputenv("HOME", "/home/someone/");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(JsonConfigFile::defaultFilePath(),
              QStringLiteral("/home/someone/.config/Ambrellis/com.ambrellis.Ambrellis.json"));
    hadConfig ? qputenv("XDG_CONFIG_HOME", config) : qunsetenv("XDG_CONFIG_HOME");
    hadHome ? qputenv("HOME", home) : qunsetenv("HOME");
}

TEST(JsonConfigFilePath, FollowsXdgConfigHome)
{
    // An absolute folder is used directly, with no .config part in between. Only the path is
    // computed and compared; no store is opened on it.
    QTemporaryDir home;
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    EXPECT_EQ(JsonConfigFile::defaultFilePath(), home.path() + QLatin1String("/Ambrellis/com.ambrellis.Ambrellis.json"));
    if (previous.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previous);
}

} // namespace
