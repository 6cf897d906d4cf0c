// libFuzzer's set-up for one target: an offscreen GUI application (images and fonts
// need one) and a log that keeps quiet, so the fuzzer's own output stays readable.
#include "common/Log.h"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

namespace {

class SilentSink final : public ambrellis::LogSink {
public:
    bool isEnabled(const QString&, ambrellis::LogLevel) const override { return false; }
    void write(const ambrellis::LogRecord&) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    ambrellis::Log::setSink(std::make_shared<SilentSink>());
    return 0;
}
