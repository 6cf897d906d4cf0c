/*
 * Turns the nanoseconds since construction into a debug line with one decimal: 1,234,567 ns reads
 * 1.2 ms. With debug off, the clock isn't read.
 */
#include "platform/Stopwatch.h"

namespace ambrellis {

QString Stopwatch::line(const QString& label, double milliseconds)
{
    return QStringLiteral("%1 took %2 ms").arg(label, QString::number(milliseconds, 'f', 1));
}

void Stopwatch::log() const
{
    if (!logger_->isEnabled(LogLevel::debug))
        return;
    const quint64 now = clock_->uptimeNanoseconds();
    const double ms = double(now - start_) / 1'000'000.0;
    logger_->debug(line(label_, ms));
}

} // namespace ambrellis
