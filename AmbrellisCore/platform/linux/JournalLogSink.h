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

// The user journal through libsystemd (sd_journal_sendv).
class SystemdJournalSender final : public JournalSender {
public:
    bool send(const std::vector<QByteArray>& fields) override;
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
    static std::shared_ptr<JournalSender> detectJournal(const QString& socketPath = QString::fromLatin1(defaultSocketPath));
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
