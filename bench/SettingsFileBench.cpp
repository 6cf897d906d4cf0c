#include "platform/linux/system/JsonConfigFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace ambrellis;

namespace {

// A press reads its settings one by one from the store. Within the file system's time
// resolution after a save the store also compares the file's contents (at most every
// kContentCheckInterval), so a read right after a save costs about what one long ago
// does.
void settingsRead(benchmark::State& state, bool justSaved)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes("{");
        for (int i = 0; i < 60; ++i)
            bytes += QByteArray(i ? ", " : "") + "\"key" + QByteArray::number(i) + "\": " + QByteArray::number(i);
        f.write(bytes + "}\n");
    }
    if (!justSaved) {
        const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0);
    }
    JsonConfigFile store(path);
    const QString key = QStringLiteral("key30");
    for (auto _ : state)
        benchmark::DoNotOptimize(store.object(key));
}
void BM_SettingsFileRead_LongAfterASave(benchmark::State& state) { settingsRead(state, false); }
void BM_SettingsFileRead_JustAfterASave(benchmark::State& state) { settingsRead(state, true); }
BENCHMARK(BM_SettingsFileRead_LongAfterASave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsFileRead_JustAfterASave)->Unit(benchmark::kMicrosecond);

} // namespace
