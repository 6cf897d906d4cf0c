#include "platform/linux/system/JournalLogSink.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <vector>

using namespace ambrellis;

namespace {

class RecordingJournal final : public JournalSender {
public:
    bool send(const std::vector<QByteArray>& fields) override
    {
        // Copies the whole field list, so entries[i] holds the fields of the i-th record sent, in
        // the order the sink gave them.
        entries.push_back(fields);
        return true;
    }
    std::vector<std::vector<QByteArray>> entries;
};

class RecordingStandardError final : public LogSink {
public:
    // Turns away debug only. write below does not consult this, so a debug record handed straight
    // to it is still kept.
    bool isEnabled(const QString&, LogLevel level) const override { return level != LogLevel::debug; }
    void write(const LogRecord& r) override { lines << r.category + QLatin1Char(' ') + r.message; }
    QStringList lines;
};

LogRecord record(const char* category, LogLevel level, const QString& message)
{
    return LogRecord{QStringLiteral("com.ambrellis.Ambrellis"), QString::fromLatin1(category), level, message};
}

} // namespace

TEST(JournalLogSink, SendsMessagePriorityIdentifierAndCategory)
{
    auto journal = std::make_shared<RecordingJournal>();
    auto standardError = std::make_shared<RecordingStandardError>();
    JournalLogSink sink(standardError, journal);

    // The priorities are syslog severities: 3 for error, 6 for info, 7 for debug. The middle
    // message carries a dash outside ASCII and a line feed, so it also shows that the text goes
    // out as UTF-8 and stays in one field.
    const struct {
        LogLevel level;
        const char* category;
        QString message;
        QByteArray priority;
    } cases[] = {
        {LogLevel::info, "app", QStringLiteral("Ambrellis 0.1.0 started"), "PRIORITY=6"},
        {LogLevel::error, "registry", QStringLiteral("status \u2014 two\nlines"), "PRIORITY=3"},
        {LogLevel::debug, "overlay", QStringLiteral("stale presentation discarded"), "PRIORITY=7"},
    };
    for (const auto& c : cases)
        sink.write(record(c.category, c.level, c.message));

    // An assertion that stops the test, because the loop below indexes entries by case number.
    ASSERT_EQ(journal->entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Vector equality compares position by position, so a change in the order of the fields
        // fails here too.
        const std::vector<QByteArray> expected = {
            QByteArray("MESSAGE=") + cases[i].message.toUtf8(),
            cases[i].priority,
            QByteArray("SYSLOG_IDENTIFIER=ambrellis"),
            QByteArray("CATEGORY=") + cases[i].category,
        };
        EXPECT_EQ(journal->entries[i], expected);
    }
    // Three lines, the debug record among them: write passes on what it is given, and the level
    // rule is only answered by isEnabled.
    EXPECT_EQ(standardError->lines.size(), 3);
    // Which levels are written is standard error's rule, for both outputs.
    EXPECT_FALSE(sink.isEnabled(QStringLiteral("overlay"), LogLevel::debug));
    EXPECT_TRUE(sink.isEnabled(QStringLiteral("app"), LogLevel::info));
}

TEST(JournalLogSink, WithoutAJournalSocketOnlyStandardErrorGetsTheLines)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("socket"));
    // The directory exists but nothing was created under this name, which is what a system without
    // the journal looks like.
    EXPECT_EQ(JournalLogSink::detectJournal(socket), nullptr);

    auto standardError = std::make_shared<RecordingStandardError>();
    JournalLogSink sink(standardError, JournalLogSink::detectJournal(socket));
    EXPECT_FALSE(sink.hasJournal());
    sink.write(record("app", LogLevel::info, QStringLiteral("permissions \u2014 input monitoring: granted")));
    sink.write(record("trigger", LogLevel::error, QStringLiteral("tap refused")));
    // With a null sender the sink must still accept records, and both lines arrive whole and in
    // order.
    EXPECT_EQ(standardError->lines, QStringList({QStringLiteral("app permissions \u2014 input monitoring: granted"),
                                                 QStringLiteral("trigger tap refused")}));
}

TEST(JournalLogSink, AnExistingSocketSelectsTheSystemdSender)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("socket"));
    QFile f(socket);
    // A plain file is enough here: the choice of sender rests on the path existing, not on anybody
    // listening there.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_NE(std::dynamic_pointer_cast<SystemdJournalSender>(JournalLogSink::detectJournal(socket)), nullptr);
}

TEST(JournalLogSink, TheJournalsSocketGetsOneDatagramPerLineInItsNativeForm)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("socket")));
    // The server is bound before detectJournal runs, since binding is what creates the path that
    // it looks for.
    const int server = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed above, which gives the copied path its terminating null.
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    const auto journal = JournalLogSink::detectJournal(QFile::decodeName(path));
    ASSERT_NE(journal, nullptr);
    JournalLogSink sink(std::make_shared<RecordingStandardError>(), journal);
    sink.write(record("app", LogLevel::info, QStringLiteral("Ambrellis 0.1.0 started")));
    // A line feed inside a value: the length-prefixed form keeps it one entry.
    sink.write(record("registry", LogLevel::error, QStringLiteral("two\nlines \u2014 =")));

    // One recv returns one whole datagram, so two calls read the two records separately. A local
    // datagram is already queued when the send returns, so there is no need to wait, and a missing
    // one gives an empty array instead of hanging the test.
    const auto receive = [server] {
        char buffer[4096];
        const ssize_t n = ::recv(server, buffer, sizeof(buffer), MSG_DONTWAIT);
        return n < 0 ? QByteArray() : QByteArray(buffer, qsizetype(n));
    };
    EXPECT_EQ(receive(), QByteArray("MESSAGE=Ambrellis 0.1.0 started\nPRIORITY=6\nSYSLOG_IDENTIFIER=ambrellis\n"
                                    "CATEGORY=app\n"));
    const QByteArray value = QStringLiteral("two\nlines \u2014 =").toUtf8();
    QByteArray expected("MESSAGE\n");
    // The length is a 64-bit little-endian number. The value takes 15 bytes in UTF-8, the dash
    // counting for three, so the low byte is 15 and seven zero bytes follow. One byte is enough
    // only while the value stays under 256 bytes.
    expected += char(value.size());
    expected += QByteArray(7, '\0');
    expected += value + "\nPRIORITY=3\nSYSLOG_IDENTIFIER=ambrellis\nCATEGORY=registry\n";
    EXPECT_EQ(receive(), expected);
    ::close(server);
}
