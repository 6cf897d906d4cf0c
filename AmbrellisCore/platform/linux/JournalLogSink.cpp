/*
 * Sends each log record to standard error first and then, if a sender was given, to the systemd
 * journal as a set of fields. standard() looks for the journal once, when the sink is built, and
 * that choice holds for the sink's life.
 */
#include "platform/linux/JournalLogSink.h"

#include <QFileInfo>

#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace ambrellis {

bool SystemdJournalSender::send(const std::vector<QByteArray>& fields)
{
    std::vector<iovec> items;
    items.reserve(fields.size());
    // The items point into the caller's arrays without copying, so fields must stay unchanged
    // until the send returns. The cast only satisfies iovec; the data is just read.
    for (const QByteArray& f : fields)
        items.push_back(iovec{const_cast<char*>(f.constData()), std::size_t(f.size())});
    return sd_journal_sendv(items.data(), int(items.size())) >= 0;
}

// A null standardError is replaced by the default sink, so the other methods use it unchecked.
JournalLogSink::JournalLogSink(std::shared_ptr<LogSink> standardError, std::shared_ptr<JournalSender> journal)
    : standardError_(standardError ? std::move(standardError) : Log::makeStderrSink()), journal_(std::move(journal))
{
}

std::shared_ptr<JournalSender> JournalLogSink::detectJournal(const QString& socketPath)
{
    // A socket is neither a file nor a directory to QFileInfo, but it exists.
    if (!QFileInfo::exists(socketPath))
        return nullptr;
    return std::make_shared<SystemdJournalSender>();
}

std::shared_ptr<JournalLogSink> JournalLogSink::standard()
{
    return std::make_shared<JournalLogSink>(Log::makeStderrSink(), detectJournal());
}

int JournalLogSink::priority(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return 7;
    case LogLevel::info: return 6;
    case LogLevel::error: return 3;
    }
    // Reached only by a value outside the enumerators, which is then logged as info.
    return 6;
}

std::vector<QByteArray> JournalLogSink::fields(const LogRecord& r)
{
    // The journal takes binary-safe values through sendv, so a message with a line
    // feed stays one entry.
    return {
        QByteArray("MESSAGE=") + r.message.toUtf8(),
        QByteArray("PRIORITY=") + QByteArray::number(priority(r.level)),
        QByteArray("SYSLOG_IDENTIFIER=") + identifier,
        QByteArray("CATEGORY=") + r.category.toUtf8(),
    };
}

bool JournalLogSink::isEnabled(const QString& category, LogLevel level) const
{
    // Standard error's filter decides for both outputs; the journal has none of its own.
    return standardError_->isEnabled(category, level);
}

void JournalLogSink::write(const LogRecord& record)
{
    // Comes first and does not depend on the journal, whose send result is ignored.
    standardError_->write(record);
    if (journal_)
        journal_->send(fields(record));
}

} // namespace ambrellis
