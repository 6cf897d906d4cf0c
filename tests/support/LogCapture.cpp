/*
 * Swaps its own sink in for the one in use and puts the old one back on destruction, so nested
 * captures must end in the reverse of the order they began. Writers and readers meet at the sink's
 * mutex. The queries filter a copy taken under it, so logging can go on while a test looks through
 * the messages.
 */
#include "support/LogCapture.h"

namespace ambrellis::test {

class LogCapture::Sink final : public LogSink {
public:
    bool isEnabled(const QString&, LogLevel) const override { return true; }
    void write(const LogRecord& r) override
    {
        std::lock_guard lock(mutex);
        records.push_back(r);
    }
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { previous_ = Log::setSink(sink_); }

LogCapture::~LogCapture() { Log::setSink(previous_); }

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
}

QStringList LogCapture::messages(const QString& category) const
{
    QStringList out;
    for (const auto& r : records()) {
        if (category.isEmpty() || r.category == category)
            out << r.message;
    }
    return out;
}

QStringList LogCapture::messages(const QString& category, LogLevel level) const
{
    QStringList out;
    for (const auto& r : records()) {
        if ((category.isEmpty() || r.category == category) && r.level == level)
            out << r.message;
    }
    return out;
}

bool LogCapture::contains(const QString& substring) const
{
    for (const auto& r : records()) {
        if (r.message.contains(substring))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(sink_->mutex);
    // The sink stays installed, so lines written after this are captured afresh.
    sink_->records.clear();
}

} // namespace ambrellis::test
