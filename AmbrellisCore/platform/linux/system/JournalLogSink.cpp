/*
 * Each log line goes to standard error first and then, if the sink holds a journal sender, is
 * turned into fields, packed into one datagram and sent without blocking. The journal's socket is
 * looked for once, when the standard sink is built, so one that appears later is not picked up.
 * The result of a send is ignored: a line the journal refuses has still been handed to standard
 * error.
 */
#include "platform/linux/system/JournalLogSink.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrellis {

// The socket is never connected; every send names the address itself. If it cannot be created, the
// descriptor stays negative and send returns false.
SystemdJournalSender::SystemdJournalSender(const QString& socketPath)
    : path_(QFile::encodeName(socketPath)), socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{}

SystemdJournalSender::~SystemdJournalSender()
{
    if (socket_ >= 0)
        ::close(socket_);
}

QByteArray SystemdJournalSender::datagram(const std::vector<QByteArray>& fields)
{
    QByteArray out;
    for (const QByteArray& field : fields) {
        const qsizetype eq = field.indexOf('=');
        if (eq <= 0)
            continue; // not a field
        // Only the first '=' divides name from value, so "MESSAGE=a=b" carries "a=b".
        const QByteArray value = field.mid(eq + 1);
        if (!value.contains('\n')) {
            out += field;
            out += '\n';
            continue;
        }
        out += field.left(eq);
        out += '\n';
        quint64 length = quint64(value.size());
        // Lowest byte first whatever the host's byte order: a length of 300 (0x12C) gives 2C 01
        // and six zero bytes.
        for (int i = 0; i < 8; ++i, length >>= 8)
            out += char(length & 0xFF);
        out += value;
        out += '\n';
    }
    return out;
}

bool SystemdJournalSender::send(const std::vector<QByteArray>& fields)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the array, so that the zeroed address keeps a terminating zero
    // after it.
    if (socket_ < 0 || path_.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path_.constData(), std::size_t(path_.size()));
    const QByteArray entry = datagram(fields);
    ssize_t sent;
    do {
        // Only an interrupted call is repeated; a full socket queue ends the loop and the entry is
        // lost.
        sent = ::sendto(socket_, entry.constData(), std::size_t(entry.size()), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), socklen_t(sizeof(address)));
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(entry.size());
}

// A null first sink is replaced, so the methods below use it unchecked.
JournalLogSink::JournalLogSink(std::shared_ptr<LogSink> standardError, std::shared_ptr<JournalSender> journal)
    : standardError_(standardError ? std::move(standardError) : Log::makeStderrSink()), journal_(std::move(journal))
{}

std::shared_ptr<JournalSender> JournalLogSink::detectJournal(const QString& socketPath)
{
    // A socket is neither a file nor a directory to QFileInfo, but it exists.
    if (!QFileInfo::exists(socketPath))
        return nullptr;
    return std::make_shared<SystemdJournalSender>(socketPath);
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
    // Reached only by a value outside the enumerators, which then counts as info.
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
    // Standard error's filter decides for the journal too.
    return standardError_->isEnabled(category, level);
}

void JournalLogSink::write(const LogRecord& record)
{
    standardError_->write(record);
    if (journal_)
        journal_->send(fields(record));
}

} // namespace ambrellis
