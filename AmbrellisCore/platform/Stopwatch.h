#pragma once

#include "common/Log.h"
#include "platform/Clock.h"

#include <QString>

namespace ambrellis {

// Times one operation and writes "<label> took <ms> ms" at debug level.
class Stopwatch {
public:
    Stopwatch(QString label, const Logger& logger, const Clock& clock = Clock::system())
        : start_(clock.uptimeNanoseconds()), label_(std::move(label)), logger_(&logger), clock_(&clock)
    {}

    // Does not reset: a second call measures from the same start.
    void log() const;

    static QString line(const QString& label, double milliseconds);

private:
    quint64 start_;
    QString label_;
    const Logger* logger_;
    const Clock* clock_;
};

} // namespace ambrellis
