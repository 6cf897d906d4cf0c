/*
 * Routes messages from the named loggers to one process-wide sink. Logger::log() takes the current
 * sink, asks it whether the category and level are wanted, and only then builds a record and
 * writes it. The sink sits behind a mutex and starts out as the stderr sink; Log::setSink() can
 * swap it while other threads are logging.
 */
#include "common/Log.h"

#include "common/AppIdentity.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ambrellis {

namespace {

class StderrSink final : public LogSink {
public:
    // The variable is read once per sink, so changing it later affects only sinks made after that.
    // Unset or non-numeric text counts as 0.
    StderrSink() : debug_(qEnvironmentVariableIntValue("AMBRELLIS_LOG_DEBUG") != 0) {}

    bool isEnabled(const QString&, LogLevel level) const override { return level != LogLevel::debug || debug_; }
    void write(const LogRecord& r) override
    {
        const QByteArray line =
            QStringLiteral("[%1] %2: %3\n").arg(r.category, logLevelName(r.level), r.message).toUtf8();
        // The line is formatted before the lock is taken and written in one call under it, so
        // lines from several threads do not mix.
        std::lock_guard lock(mutex_);
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    }

private:
    const bool debug_;
    std::mutex mutex_;
};

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<LogSink>& currentSink()
{
    static std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();
    return sink;
}

// Hands out a copy of the pointer, so a sink replaced by setSink() lives on until a write already
// using it returns.
std::shared_ptr<LogSink> sink()
{
    std::lock_guard lock(sinkMutex());
    return currentSink();
}

} // namespace

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("debug");
    case LogLevel::info: return QStringLiteral("info");
    case LogLevel::error: return QStringLiteral("error");
    }
    return {};
}

QString Logger::subsystem() const { return AppIdentity::bundleIdentifier(); }

bool Logger::isEnabled(LogLevel level) const { return sink()->isEnabled(category_, level); }

void Logger::log(LogLevel level, const QString& message) const
{
    // One copy serves both the check and the write, even if the sink is swapped in between.
    auto s = sink();
    if (!s->isEnabled(category_, level))
        return;
    s->write(LogRecord{subsystem(), category_, level, message});
}

namespace Log {

#define AMBRELLIS_LOGGER(fn, name)                                                                                     \
    const Logger& fn()                                                                                                 \
    {                                                                                                                  \
        static const Logger logger(QStringLiteral(name));                                                              \
        return logger;                                                                                                 \
    }
AMBRELLIS_LOGGER(trigger, "trigger")
AMBRELLIS_LOGGER(registry, "registry")
AMBRELLIS_LOGGER(thumbnails, "thumbnails")
AMBRELLIS_LOGGER(activation, "activation")
AMBRELLIS_LOGGER(overlay, "overlay")
AMBRELLIS_LOGGER(app, "app")
#undef AMBRELLIS_LOGGER

std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> s)
{
    std::lock_guard lock(sinkMutex());
    // Holding the old sink here also keeps the assignment below from destroying it under the lock.
    auto previous = currentSink();
    currentSink() = s ? std::move(s) : std::make_shared<StderrSink>();
    return previous;
}

std::shared_ptr<LogSink> makeStderrSink() { return std::make_shared<StderrSink>(); }

} // namespace Log

} // namespace ambrellis
