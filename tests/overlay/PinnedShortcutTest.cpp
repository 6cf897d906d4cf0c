/*
 * Checks that a list of pinned shortcuts survives being written to a config store as JSON and read
 * back, and that malformed lists are turned away. The helpers supply a list with one link, one app
 * and one key combination, and put raw values straight into a fresh in-memory store, so that
 * loading can be fed bytes saving would not write. The stored bytes are examined as well as the
 * loaded values, since a writer and a reader that changed together would still agree with each
 * other.
 */
#include "overlay/PinnedShortcut.h"
#include "platform/InMemoryConfigStore.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ambrellis;

namespace {

const QString kKey = QStringLiteral("pinnedShortcuts");

// The order matters: the round-trip test expects the link at array[0], the app at array[1] and the
// keys at array[2]. 0x300 is the 768 it looks for in the stored form.
std::vector<PinnedShortcut> sample()
{
    return {PinnedShortcut::link(QUrl(QStringLiteral("https://example.com/a?b=c"))),
            PinnedShortcut::app(
                QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/org.gnome.Calculator.desktop"))),
            PinnedShortcut::keys(HotKeyShortcut{23, 0x300, QStringLiteral("⇧⌘5")})};
}

// Bypasses save(), so load() sees the value as given. The store is new on each call and nothing
// leaks from one case to the next.
std::vector<PinnedShortcut> loadStored(const QVariant& value)
{
    InMemoryConfigStore store;
    store.set(kKey, value);
    return PinnedShortcut::load(store);
}

QByteArray json(const char* text) { return QByteArray(text); }

} // namespace

TEST(PinnedShortcut, RoundTripsThroughTheStoreInTheKeyedForm)
{
    InMemoryConfigStore store;
    PinnedShortcut::save(sample(), store);
    EXPECT_EQ(PinnedShortcut::load(store), sample());

    // The stored bytes: one object per slot, one case key, the payload under "_0".
    const auto data = store.data(kKey);
    // Stops here when nothing was stored, because the next line dereferences the optional.
    ASSERT_TRUE(data);
    const QJsonArray array = QJsonDocument::fromJson(*data).array();
    ASSERT_EQ(array.size(), 3);
    EXPECT_EQ(array[0].toObject().keys(), QStringList{QStringLiteral("link")});
    EXPECT_EQ(array[0][QStringLiteral("link")].toObject().keys(), QStringList{QStringLiteral("_0")});
    EXPECT_EQ(array[0][QStringLiteral("link")][QStringLiteral("_0")].toString(),
              QStringLiteral("https://example.com/a?b=c"));
    EXPECT_EQ(array[1][QStringLiteral("app")][QStringLiteral("_0")].toString(),
              QStringLiteral("file:///usr/share/applications/org.gnome.Calculator.desktop"));
    const QJsonObject keys = array[2][QStringLiteral("keys")][QStringLiteral("_0")].toObject();
    EXPECT_EQ(keys.value(QStringLiteral("keyCode")).toInt(), 23);
    EXPECT_EQ(keys.value(QStringLiteral("carbonModifiers")).toInt(), 768);
    EXPECT_EQ(keys.value(QStringLiteral("displayName")).toString(), QStringLiteral("⇧⌘5"));
    EXPECT_FALSE(data->contains('\n')); // compact

    // Saving an empty list over a full one has to clear it; the three earlier entries must not
    // come back.
    PinnedShortcut::save({}, store);
    EXPECT_TRUE(PinnedShortcut::load(store).empty());
}

TEST(PinnedShortcut, LoadingReadsWholeListsOrNothing)
{
    test::LogCapture quiet;
    const auto link = PinnedShortcut::link(QUrl(QStringLiteral("https://a.example/")));
    QJsonArray twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(QJsonObject{{QStringLiteral("link"),
                                   QJsonObject{{QStringLiteral("_0"), QStringLiteral("https://a.example/%1").arg(i)}}}});

    struct Case {
        const char* name;
        QVariant stored;
        std::vector<PinnedShortcut> expected;
    };
    const Case cases[] = {
        {"nothing stored", QVariant(), {}},
        {"not JSON", json("[{\"link\":"), {}},
        {"not an array", json("{\"link\":{\"_0\":\"https://a.example/\"}}"), {}},
        {"a string, not data", QStringLiteral("[]"), {}},
        {"nulls skipped", json("[null,{\"link\":{\"_0\":\"https://a.example/\"}},null]"), {link}},
        {"extra key ignored", json("[{\"link\":{\"_0\":\"https://a.example/\"},\"note\":1}]"), {link}},
        {"two case keys", json("[{\"link\":{\"_0\":\"https://a.example/\"},\"app\":{\"_0\":\"file:///x\"}}]"), {}},
        {"no case key", json("[{\"other\":{}}]"), {}},
        {"one bad element spoils the list",
         json("[{\"link\":{\"_0\":\"https://a.example/\"}},{\"link\":{\"_0\":\"http://[bad\"}}]"),
         {}},
        {"empty address", json("[{\"link\":{\"_0\":\"\"}}]"), {}},
        {"payload missing", json("[{\"link\":{}}]"), {}},
        {"keys without a name", json("[{\"keys\":{\"_0\":{\"keyCode\":1,\"carbonModifiers\":256}}}]"), {}},
        {"a number element", json("[3]"), {}},
        {"twelve keep the first ten", QJsonDocument(twelve).toJson(QJsonDocument::Compact), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto loaded = loadStored(c.stored);
        // The table leaves this case's expected list empty, so it is checked by count and last
        // entry: of the addresses 0 to 11, 0 to 9 remain. Renaming the case in the table alone
        // would send it to the comparison below, which would then fail.
        if (std::string(c.name) == "twelve keep the first ten") {
            ASSERT_EQ(loaded.size(), 10u);
            EXPECT_EQ(loaded[9].url(), QUrl(QStringLiteral("https://a.example/9")));
        } else {
            EXPECT_EQ(loaded, c.expected);
        }
    }
}

TEST(PinnedShortcut, ACorruptValueIsLoggedAndLeftInPlace)
{
    test::LogCapture log;
    InMemoryConfigStore store;
    // Each of the two keys is valid by itself; it is their meeting in one object that gets the
    // list rejected.
    store.set(kKey, json("[{\"link\":{\"_0\":\"https://a.example/\"},\"app\":{\"_0\":\"file:///x\"}}]"));
    EXPECT_TRUE(PinnedShortcut::load(store).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid number of keys found, expected one.")));
    EXPECT_TRUE(store.data(kKey).has_value()); // not rewritten until the next save
}

TEST(PinnedShortcut, ALinkEqualsItselfAfterASaveAndALoad)
{
    // Spellings that a trip through QUrl can change. It decodes %41 to a plain A, for instance, so
    // writing out the parsed address would not give back the same bytes.
    const char* const stored[] = {
        "a#b#c",
        "https://x.example/p#b#c",
        "https://x.example/#%23",
        "https://x.example/a%20b?q=a%20b#x%20y",
        "https://x.example/caf%C3%A9#fr%C3%A9",
        "https://x.example/café?q=ü#ß",
        "https://x.example/%7euser/a%41",
        "https://x.example/a%2fb?x=%3F&y=%26#?#",
        "https://x.example/p%3Fq%23r",
        "https://xn--caf-dma.example/",
        "file:///opt/My%20App/app.desktop",
    };
    auto element = [](const QString& text) {
        return QJsonObject{{QStringLiteral("link"), QJsonObject{{QStringLiteral("_0"), text}}}};
    };
    for (const char* raw : stored) {
        const QString text = QString::fromUtf8(raw);
        const QByteArray bytes = QJsonDocument(QJsonArray{element(text)}).toJson(QJsonDocument::Compact);
        const auto loaded = loadStored(bytes);
        ASSERT_EQ(loaded.size(), 1u) << raw;

        InMemoryConfigStore store;
        PinnedShortcut::save(loaded, store);
        EXPECT_EQ(store.data(kKey), bytes) << raw << ": the text is written back as it was read";
        const auto reloaded = PinnedShortcut::load(store);
        EXPECT_EQ(reloaded, loaded) << raw;

        // A link made here from the same address stores a text that loads back equal.
        const auto made = PinnedShortcut::link(QUrl(text, QUrl::StrictMode));
        // Only equality is asked for here, not equal bytes, since this link was built from a
        // parsed QUrl and not read from the stored text.
        EXPECT_EQ(made, loaded[0]) << raw;
        PinnedShortcut::save({made}, store);
        EXPECT_EQ(PinnedShortcut::load(store), std::vector<PinnedShortcut>{made}) << raw;
    }
}
