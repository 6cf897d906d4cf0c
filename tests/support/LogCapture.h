#pragma once

#include "common/Log.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace ambrellis::test {

// Captures every log line (all levels enabled) while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Messages of one category (all categories when empty), optionally one level.
    QStringList messages(const QString& category = {}) const;
    QStringList messages(const QString& category, LogLevel level) const;
    bool contains(const QString& substring) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previous_;
};

} // namespace ambrellis::test
