/*
 * Sets the cost of finding applications beside the cost of the file reading underneath it. Both
 * benchmarks build a temporary tree of desktop entries, sized by their argument, before timing
 * starts. One lists and reads the files through Qt alone; the other hands the same folders to
 * XdgApplicationSource and asks a new ApplicationCatalog for its list.
 */
#include "platform/linux/system/XdgApplicationSource.h"
#include "windows/ApplicationCatalog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

// A data home and a system folder of desktop entries, a fifth of them duplicated.
struct EntryFolders {
    explicit EntryFolders(int count)
    {
        for (const char* folder : {"home/applications", "system/applications/sub"})
            QDir().mkpath(root.filePath(QLatin1String(folder)));
        // A count of 600 gives 720 files: 300 odd ones in home, 300 even ones in sub, and 120
        // copies. app5 then has the same relative path under both data folders, while app10 lies
        // in system/applications and again one level deeper.
        for (int i = 0; i < count; ++i) {
            const QString folder =
                i % 2 ? QStringLiteral("home/applications") : QStringLiteral("system/applications/sub");
            write(folder, i);
            if (i % 5 == 0)
                write(QStringLiteral("system/applications"), i);
        }
    }
    void write(const QString& folder, int i)
    {
        QFile f(root.filePath(QStringLiteral("%1/app%2.desktop").arg(folder).arg(i)));
        f.open(QIODevice::WriteOnly);
        // arg() fills in every %1 at once and leaves %U alone, since no digit follows its percent
        // sign.
        f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Application %1\nName[de]=Anwendung %1\n"
                               "Comment=Does things\nExec=app%1 %U\nIcon=app%1\nCategories=Utility;\n")
                    .arg(i)
                    .toUtf8());
    }
    QStringList dataDirs() const
    {
        return {root.filePath(QStringLiteral("home")), root.filePath(QStringLiteral("system"))};
    }

    QTemporaryDir root;
};

} // namespace

// Baseline: only listing and reading every entry file.
static void BM_DesktopEntriesReadOnly(benchmark::State& state)
{
    const EntryFolders folders(int(state.range(0)));
    for (auto _ : state) {
        qint64 bytes = 0;
        for (const QString& d : folders.dataDirs()) {
            // Without Subdirectories the even entries, half of the count, would be missed.
            QDirIterator it(d + QStringLiteral("/applications"), {QStringLiteral("*.desktop")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                f.open(QIODevice::ReadOnly);
                bytes += f.readAll().size();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_DesktopEntriesReadOnly)->Arg(600)->Unit(benchmark::kMillisecond);

// The catalog's one scan: parse, icons looked up, duplicates removed, sorted.
static void BM_ApplicationCatalogFirstScan(benchmark::State& state)
{
    const EntryFolders folders(int(state.range(0)));
    const XdgApplicationSource source(folders.dataDirs());
    for (auto _ : state) {
        // Made inside the loop so that each iteration asks a catalog that has not scanned yet.
        ApplicationCatalog catalog(source);
        auto list = catalog.applications();
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ApplicationCatalogFirstScan)->Arg(600)->Unit(benchmark::kMillisecond);
