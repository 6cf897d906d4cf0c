#pragma once

#include <QString>

#include <memory>
#include <type_traits>

namespace ambrellis {

enum class LogLevel { debug, info, error };

struct LogRecord {
    QString subsystem;
    QString category;
    LogLevel level;
    QString message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual bool isEnabled(const QString& category, LogLevel level) const = 0;
    virtual void write(const LogRecord& record) = 0;
};

// One category of the unified log. Messages are plain text: arguments are
// formatted by the caller. Pass a callable to skip formatting when the level is off.
class Logger {
public:
    explicit Logger(QString category) : category_(std::move(category)) {}

    const QString& category() const { return category_; }
    QString subsystem() const;
    bool isEnabled(LogLevel level) const;

    void log(LogLevel level, const QString& message) const;
    void debug(const QString& message) const { log(LogLevel::debug, message); }
    void info(const QString& message) const { log(LogLevel::info, message); }
    void error(const QString& message) const { log(LogLevel::error, message); }

    template <class F, std::enable_if_t<std::is_invocable_r_v<QString, F>, int> = 0>
    void debug(F&& make) const
    {
        if (isEnabled(LogLevel::debug))
            log(LogLevel::debug, make());
    }
    template <class F, std::enable_if_t<std::is_invocable_r_v<QString, F>, int> = 0>
    void info(F&& make) const
    {
        if (isEnabled(LogLevel::info))
            log(LogLevel::info, make());
    }

private:
    QString category_;
};

// The six loggers. Output goes to stderr (stdout belongs to the probe report)
// unless a sink is installed.
namespace Log {
const Logger& trigger();
const Logger& registry();
const Logger& thumbnails();
const Logger& activation();
const Logger& overlay();
const Logger& app();

// Installs a sink and answers the previous one; null restores the stderr sink.
std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
// The sink that writes "[category] level: message" lines to standard error; debug
// lines only while AMBRELLIS_LOG_DEBUG is set to a non-zero number.
std::shared_ptr<LogSink> makeStderrSink();
} // namespace Log

QString logLevelName(LogLevel level);

} // namespace ambrellis
