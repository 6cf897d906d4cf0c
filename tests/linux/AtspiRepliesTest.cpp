/*
 * Checks the readers that turn a D-Bus reply into a value or a fault text, using replies of right,
 * wrong and random shapes. A peer object on a private bus builds each reply from a signature and a
 * seed on its own thread, so the test thread can block in a call meanwhile. The fixture brings up
 * bus, peer and client in that order and takes them down in reverse. A table pairs each reader
 * with the one shape it accepts, and the tests run the replies through it.
 */
#include "platform/linux/atspi/AtspiReplies.h"

#include "support/AtspiShapes.h"
#include "support/SessionBusFixtures.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

const QString kInterface = QStringLiteral("test.Shapes");
const QString kPath = QStringLiteral("/shapes");

// A peer that answers "Shape(s signature, u seed)" with a reply of that signature and
// "Random(u seed)" with one of a random signature, from the bus's own thread.
class ShapedPeer final : public QDBusVirtualObject {
public:
    // It answers on a thread of its own, so a caller on the main thread may block.
    explicit ShapedPeer(const QString& address)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("shaped-peer")))
    {
        // Done before the object is registered, so that no request can arrive ahead of it.
        test::AtspiShapes::registerTypes();
        thread_.start();
        // QtDBus runs an object's handler in the thread the object lives in, so the move comes
        // before the registration: handleMessage then never needs the blocked test thread.
        moveToThread(&thread_);
        registered_ = connection_.isConnected() && connection_.registerVirtualObject(kPath, this);
    }
    ~ShapedPeer() override
    {
        // The object is withdrawn and the connection dropped first, so no new request is delivered
        // while the thread is being stopped.
        connection_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("shaped-peer"));
        thread_.quit();
        // The thread must have ended before thread_ is destroyed: destroying a running QThread
        // aborts the program.
        thread_.wait();
    }
    bool isRegistered() const { return registered_; }
    // The unique name the bus gave the connection; the peer claims no other name, so callers
    // address it by this one.
    QString service() const { return connection_.baseService(); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("Shape") && args.size() == 2) {
            connection.send(message.createReply(test::AtspiShapes::make(args[0].toString(), args[1].toUInt())));
            return true;
        }
        if (message.member() == QLatin1String("Random") && args.size() == 1) {
            // The generator starts from the seed in the call, so a failing seed can be asked for
            // again.
            std::mt19937 rng(args[0].toUInt());
            connection.send(message.createReply(test::AtspiShapes::random(rng)));
            return true;
        }
        if (message.member() == QLatin1String("Fail")) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.a11y.atspi.Error.Failed"), QStringLiteral("no")));
            return true;
        }
        // The call is left to QtDBus, which answers it with an error.
        return false;
    }

private:
    QDBusConnection connection_;
    QThread thread_;
    // True only when both the connection and the registration worked; SetUp asserts it before any
    // call is made.
    bool registered_ = false;
};

struct AtspiRepliesTest : ::testing::Test {
    void SetUp() override
    {
        // Without a private bus the tests are skipped, not failed.
        if (bus.address().isEmpty())
            GTEST_SKIP() << bus.failure().toStdString();
        peer = std::make_unique<ShapedPeer>(bus.address());
        ASSERT_TRUE(peer->isRegistered());
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("shapes-client")));
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp; the resets and the disconnect then have
        // nothing to do.
        client.reset();
        // QtDBus keeps a named connection until it is dropped by name; otherwise connectToBus
        // would hand the next test the old one.
        QDBusConnection::disconnectFromBus(QStringLiteral("shapes-client"));
        peer.reset();
    }
    QDBusMessage request(const QString& member, const QList<QVariant>& args) const
    {
        QDBusMessage m = QDBusMessage::createMethodCall(peer->service(), kPath, kInterface, member);
        m.setArguments(args);
        return m;
    }
    // A call that fails or takes over 5 s comes back as an ErrorMessage, so the type tells it from
    // a reply.
    QDBusMessage shaped(const QString& signature, quint32 seed = 1) const
    {
        return client->call(request(QStringLiteral("Shape"), {signature, QVariant::fromValue(seed)}), QDBus::Block,
                            5000);
    }
    // Replies of random shapes, asked for together.
    std::vector<QDBusMessage> randomReplies(quint32 firstSeed, int count) const
    {
        // All calls are sent before the first wait, so a batch does not pay a round trip for each.
        // The replies keep the order of their seeds, whichever arrives first.
        std::vector<QDBusPendingCall> pending;
        for (int k = 0; k < count; ++k)
            pending.push_back(client->asyncCall(
                request(QStringLiteral("Random"), {QVariant::fromValue(firstSeed + quint32(k))}), 5000));
        std::vector<QDBusMessage> out;
        for (auto& p : pending) {
            p.waitForFinished();
            out.push_back(p.reply());
        }
        return out;
    }

    // Declared first and so destroyed last, after the peer and the client that use it.
    test::PrivateSessionBus bus;
    std::unique_ptr<ShapedPeer> peer;
    std::unique_ptr<QDBusConnection> client;
};

// Every reader, by the reply shape it reads: whether it gave a value, and the fault.
struct Reader {
    const char* name;
    // The signature the reader accepts. For a variant the type inside follows the v: "vs" is a
    // variant holding a string.
    const char* shape;
    std::function<bool(const QDBusMessage&, QString*)> read;
};

const std::vector<Reader>& readers()
{
    using namespace AtspiReplies;
    // The bounds given here only shorten a value and never refuse a reply, so has_value() depends
    // on the shape alone.
    static const std::vector<Reader> all{
        {"objects", "a(so)", [](const QDBusMessage& r, QString* f) { return objects(r, 200, nullptr, f).has_value(); }},
        {"number", "u", [](const QDBusMessage& r, QString* f) { return number(r, f).has_value(); }},
        {"index", "i", [](const QDBusMessage& r, QString* f) { return index(r, f).has_value(); }},
        {"flag", "b", [](const QDBusMessage& r, QString* f) { return flag(r, f).has_value(); }},
        {"text", "vs", [](const QDBusMessage& r, QString* f) { return text(r, 4096, f).has_value(); }},
        {"object", "v(so)", [](const QDBusMessage& r, QString* f) { return object(r, f).has_value(); }},
        {"states", "au", [](const QDBusMessage& r, QString* f) { return states(r, f).has_value(); }},
        {"extents", "(iiii)", [](const QDBusMessage& r, QString* f) { return extents(r, f).has_value(); }},
        {"attributes", "a{ss}", [](const QDBusMessage& r, QString* f) { return attributes(r, 256, f).has_value(); }},
    };
    return all;
}

// The shapes peers were seen to answer with, and every other one the test peer knows:
// each reader reads its own and says what came instead of any other.
TEST_F(AtspiRepliesTest, EveryReaderReadsItsOwnShapeAndRefusesEveryOther)
{
    QStringList shapes = test::AtspiShapes::signatures();
    for (const char* seen : {"(ii)", "a(ss)", "a{sv}", "au", "ao", "ai", "ad", "(iiii)", "as", "a(so)", "vv(ii)"})
        ASSERT_TRUE(shapes.contains(QLatin1String(seen))) << seen;
    int refused = 0;
    for (const QString& shape : shapes) {
        const QDBusMessage reply = shaped(shape, 7);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << shape.toStdString() << reply.errorMessage().toStdString();
        const QString sent = shape.startsWith(QLatin1String("vv")) ? QStringLiteral("v") : shape;
        for (const Reader& r : readers()) {
            QString fault;
            const bool read = r.read(reply, &fault);
            const bool own = shape == QLatin1String(r.shape);
            EXPECT_EQ(read, own) << r.name << " on " << shape.toStdString();
            EXPECT_EQ(fault.isEmpty(), own) << r.name << " on " << shape.toStdString();
            // The fault has to name the signature that came. A variant's signature does not show
            // its content, and an empty one gives no text to look for, so both are left out.
            if (!own && !sent.startsWith(QLatin1Char('v')) && !shape.isEmpty()) {
                EXPECT_TRUE(fault.contains(sent)) << r.name << ": " << fault.toStdString();
            }
            refused += read ? 0 : 1;
        }
    }
    // With nine readers a shape adds at most nine refusals, so passing 500 takes at least 56
    // shapes: a signature list cut short shows here.
    EXPECT_GT(refused, 500);

    // An error is no fault of shape.
    const QDBusMessage error = client->call(request(QStringLiteral("Fail"), {}), QDBus::Block, 5000);
    ASSERT_EQ(error.type(), QDBusMessage::ErrorMessage);
    for (const Reader& r : readers()) {
        QString fault;
        EXPECT_FALSE(r.read(error, &fault)) << r.name;
        EXPECT_TRUE(fault.isEmpty()) << r.name;
    }
}

TEST_F(AtspiRepliesTest, ReadersKeepToTheirBounds)
{
    // Seeds whose arrays run past the bound (the shapes' long arrays are 200 and more).
    bool sawCut = false;
    // The seed decides how long the array is, so seeds are tried until one reply is cut; those
    // before it must keep to the bound as well.
    for (quint32 seed = 1; seed < 400 && !sawCut; ++seed) {
        const QDBusMessage reply = shaped(QStringLiteral("a(so)"), seed);
        bool cut = false;
        const auto objects = AtspiReplies::objects(reply, 10, &cut);
        ASSERT_TRUE(objects);
        EXPECT_LE(objects->size(), 10u);
        sawCut = cut;
    }
    EXPECT_TRUE(sawCut);

    for (quint32 seed = 1; seed < 40; ++seed) {
        const auto name = AtspiReplies::text(shaped(QStringLiteral("vs"), seed), 5);
        ASSERT_TRUE(name);
        EXPECT_LE(name->size(), 5);
        if (!name->isEmpty()) {
            // The size counts UTF-16 units, so a cut after 5 can fall between the two halves of a
            // surrogate pair.
            EXPECT_FALSE(name->back().isHighSurrogate()) << "a name never ends in half a character";
        }
        const auto attributes = AtspiReplies::attributes(shaped(QStringLiteral("a{ss}"), seed), 2);
        ASSERT_TRUE(attributes);
        EXPECT_LE(attributes->size(), 2);
    }
}

// Replies of random shapes and values, many of them, to every reader: none ends the
// program, and only a reply of a reader's own shape gives it a value.
TEST_F(AtspiRepliesTest, RandomRepliesToEveryReaderEndNothing)
{
    QElapsedTimer timer;
    timer.start();
    int replies = 0;
    int values = 0;
    quint32 seed = 20240601;
    // The clock is checked between batches of 100, so a slow machine reads fewer replies instead
    // of failing; two batches satisfy the lower limit at the end.
    while (replies < 6000 && timer.elapsed() < 1000) {
        for (const QDBusMessage& reply : randomReplies(seed, 100)) {
            ++replies;
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
            for (const Reader& r : readers()) {
                QString fault;
                if (!r.read(reply, &fault))
                    continue;
                ++values;
                const QString shape = QLatin1String(r.shape);
                // A message's signature shows a variant as "v" alone, so "vs" and "v(so)" are
                // compared as that.
                EXPECT_EQ(reply.signature(), shape.startsWith(QLatin1Char('v')) ? QStringLiteral("v") : shape) << r.name;
            }
            // The same reply is read again with tighter bounds than the table's.
            bool cut = false;
            if (const auto o = AtspiReplies::objects(reply, 50, &cut)) {
                EXPECT_LE(o->size(), 50u);
            }
            if (const auto t = AtspiReplies::text(reply, 64)) {
                EXPECT_LE(t->size(), 64);
            }
        }
        // The next batch starts where this one ended, so no seed is used twice.
        seed += 100;
    }
    std::printf("%d random replies read by every reader in %lld ms (%d values)\n", replies,
                static_cast<long long>(timer.elapsed()), values);
    EXPECT_GE(replies, 200);
    EXPECT_GT(values, 0);
}

} // namespace
} // namespace ambrellis
