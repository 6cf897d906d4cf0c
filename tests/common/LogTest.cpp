/*
 * Checks what reaches the log sink: the category and subsystem of each record, the stopwatch's
 * wording and rounding, and that a refused level costs no formatting. The first two tests read the
 * records back through a capture, the last through a sink of its own that it installs and then
 * replaces with the previous one.
 */
#include "common/Log.h"
#include "platform/Stopwatch.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace ambrellis;

TEST(Log, SixCategoriesShareOneSubsystem)
{
    test::LogCapture capture;
    const Logger* loggers[] = {&Log::trigger(),    &Log::registry(), &Log::thumbnails(),
                               &Log::activation(), &Log::overlay(),  &Log::app()};
    const char* names[] = {"trigger", "registry", "thumbnails", "activation", "overlay", "app"};
    // Loggers and names are matched by position, so the two arrays must keep the same order.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(loggers[i]->category(), QLatin1String(names[i]));
        loggers[i]->info(QStringLiteral("hello"));
    }
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 6u);
    for (const auto& r : records)
        EXPECT_EQ(r.subsystem, QStringLiteral("com.ambrellis.Ambrellis"));
}

TEST(Stopwatch, WritesOneDebugLinePerCallMeasuredFromTheSameStart)
{
    test::LogCapture capture;
    ManualClock clock(0, 5'000'000'000ULL);
    Stopwatch watch(QStringLiteral("window enumeration"), Log::registry(), clock);
    clock.setUptimeNanoseconds(5'000'040'000ULL); // 0.04 ms
    watch.log();
    // Measured from the first log() instead of the start, this would be 12.32 ms and print as
    // 12.3, so the expected 12.4 shows that logging does not restart the watch.
    clock.setUptimeNanoseconds(5'012'360'000ULL); // 12.36 ms
    watch.log();
    EXPECT_EQ(capture.messages(QStringLiteral("registry"), LogLevel::debug),
              (QStringList{QStringLiteral("window enumeration took 0.0 ms"),
                           QStringLiteral("window enumeration took 12.4 ms")}));
}

namespace {
class InfoOnlySink final : public LogSink {
public:
    bool isEnabled(const QString&, LogLevel level) const override { return level != LogLevel::debug; }
    void write(const LogRecord& r) override { lines.push_back(r.message); }
    std::vector<QString> lines;
};
} // namespace

TEST(Log, DisabledDebugLevelFormatsNothing)
{
    auto sink = std::make_shared<InfoOnlySink>();
    auto previous = Log::setSink(sink);
    bool formatted = false;
    // Given a callable, debug() must ask the sink first and build the message only if the level is
    // enabled; the flag shows whether it was called.
    Log::overlay().debug([&] {
        formatted = true;
        return QStringLiteral("expensive");
    });
    Log::overlay().info(QStringLiteral("kept"));
    Log::setSink(previous);
    EXPECT_FALSE(formatted);
    EXPECT_EQ(sink->lines, std::vector<QString>{QStringLiteral("kept")});
}
