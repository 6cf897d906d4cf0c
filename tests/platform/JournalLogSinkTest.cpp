/*
 * Checks a log sink that passes each record to standard error and, when it was given one, to a
 * journal. Recording fakes stand in for the two outputs: a test builds the sink around them,
 * writes records through it and reads back the fields and lines they kept. The other half concerns
 * choosing the journal by a socket path, which points into a temporary directory so that the
 * result does not depend on the machine running the test.
 */
#include "platform/linux/JournalLogSink.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace ambrellis;

namespace {

class RecordingJournal final : public JournalSender {
public:
    bool send(const std::vector<QByteArray>& fields) override
    {
        // The list is kept whole and in order, so a test comparing it also pins the order of the
        // fields.
        entries.push_back(fields);
        return true;
    }
    std::vector<std::vector<QByteArray>> entries;
};

class RecordingStandardError final : public LogSink {
public:
    // write() does not consult this, so a debug record handed to write() is still kept.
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

    // The error case carries a dash outside ASCII and a line break: both must arrive in MESSAGE as
    // plain UTF-8 bytes, with the break neither escaped nor split into a second entry.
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

    // Fatal on a mismatch, because the loop below indexes the entries by case number.
    ASSERT_EQ(journal->entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::vector<QByteArray> expected = {
            QByteArray("MESSAGE=") + cases[i].message.toUtf8(),
            cases[i].priority,
            QByteArray("SYSLOG_IDENTIFIER=ambrellis"),
            QByteArray("CATEGORY=") + cases[i].category,
        };
        EXPECT_EQ(journal->entries[i], expected);
    }
    // Three lines, the debug one included: the sink's write() does not filter by level itself, it
    // only answers isEnabled() for callers who ask first.
    EXPECT_EQ(standardError->lines.size(), 3);
    // Which levels are written is standard error's rule, for both outputs.
    EXPECT_FALSE(sink.isEnabled(QStringLiteral("overlay"), LogLevel::debug));
    EXPECT_TRUE(sink.isEnabled(QStringLiteral("app"), LogLevel::info));
}

TEST(JournalLogSink, WithoutAJournalSocketOnlyStandardErrorGetsTheLines)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("socket"));
    // Nothing has been created at the path yet, so there is no sender to return.
    EXPECT_EQ(JournalLogSink::detectJournal(socket), nullptr);

    auto standardError = std::make_shared<RecordingStandardError>();
    JournalLogSink sink(standardError, JournalLogSink::detectJournal(socket));
    EXPECT_FALSE(sink.hasJournal());
    sink.write(record("app", LogLevel::info, QStringLiteral("permissions \u2014 input monitoring: granted")));
    sink.write(record("trigger", LogLevel::error, QStringLiteral("tap refused")));
    EXPECT_EQ(standardError->lines, QStringList({QStringLiteral("app permissions \u2014 input monitoring: granted"),
                                                QStringLiteral("trigger tap refused")}));
}

TEST(JournalLogSink, AnExistingSocketSelectsTheSystemdSender)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("socket"));
    QFile f(socket);
    // An ordinary file is enough for this test: the sender is chosen because the path exists,
    // without anything listening there.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_NE(std::dynamic_pointer_cast<SystemdJournalSender>(JournalLogSink::detectJournal(socket)), nullptr);
}
