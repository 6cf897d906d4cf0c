#pragma once

#include "common/Log.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace ambrellis {

// Hands one entry, as "FIELD=value" items, to the systemd journal.
class JournalSender {
public:
    virtual ~JournalSender() = default;
    virtual bool send(const std::vector<QByteArray>& fields) = 0;
};

// The journal's own datagram protocol on its socket (what sd_journal_sendv speaks;
// libsystemd and the compression and crypto libraries under it are not needed for
// it). A line the socket does not take at once is dropped: logging never waits.
class SystemdJournalSender final : public JournalSender {
public:
    explicit SystemdJournalSender(const QString& socketPath);
    ~SystemdJournalSender() override;
    SystemdJournalSender(const SystemdJournalSender&) = delete;
    SystemdJournalSender& operator=(const SystemdJournalSender&) = delete;

    bool send(const std::vector<QByteArray>& fields) override;

    // One entry: "NAME=value\n" per field, or, for a value holding a line feed,
    // "NAME\n", the value's length as 64-bit little-endian, the value and "\n".
    static QByteArray datagram(const std::vector<QByteArray>& fields);

private:
    QByteArray path_;
    int socket_ = -1;
};

// The program's log: every line goes to standard error, and also to the systemd
// journal when one is present, under the identifier "ambrellis" with a syslog
// priority by level and the category in its own field, so that
// `journalctl --user -t ambrellis -f` follows it.
class JournalLogSink final : public LogSink {
public:
    static constexpr const char* identifier = "ambrellis";
    static constexpr const char* defaultSocketPath = "/run/systemd/journal/socket";

    // A null journal sends nothing; `standardError` gets every line either way.
    JournalLogSink(std::shared_ptr<LogSink> standardError, std::shared_ptr<JournalSender> journal);

    // The libsystemd sender when the journal's socket exists, else null (no journal
    // to send to, as in a container or a session without systemd).
    static std::shared_ptr<JournalSender>
    detectJournal(const QString& socketPath = QString::fromLatin1(defaultSocketPath));
    // Standard error plus the journal when there is one.
    static std::shared_ptr<JournalLogSink> standard();

    // The fields of one line: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, CATEGORY.
    static std::vector<QByteArray> fields(const LogRecord& record);
    // debug 7, info 6, error 3.
    static int priority(LogLevel level);

    bool isEnabled(const QString& category, LogLevel level) const override;
    void write(const LogRecord& record) override;

    bool hasJournal() const { return journal_ != nullptr; }

private:
    std::shared_ptr<LogSink> standardError_;
    std::shared_ptr<JournalSender> journal_;
};

} // namespace ambrellis
