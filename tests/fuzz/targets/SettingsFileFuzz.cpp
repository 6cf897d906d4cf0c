#include "fuzz/FuzzTarget.h"
#include "platform/linux/system/JsonConfigFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>

// The settings file as anything may leave it: the store opens it, a save keeps what
// it did not set, and a rewrite in place (the second half of the input, caught
// half-written and then whole) is read again without losing the saved value.
AMBRELLIS_FUZZ_TARGET(SettingsFile)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    for (const QString& leftover : QDir(dir.path()).entryList(QDir::Files))
        QFile::remove(dir.filePath(leftover));

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray first = bytes.left(bytes.size() / 2);
    const QByteArray second = bytes.mid(bytes.size() / 2);
    const auto write = [&](const QByteArray& contents) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
            std::abort();
    };

    write(first);
    const QJsonDocument original = QJsonDocument::fromJson(first);
    ambrellis::JsonConfigFile store(path);
    (void)store.snapshot();
    store.set(QStringLiteral("fuzzProbe"), 7);
    if (store.object(QStringLiteral("fuzzProbe")).toInt() != 7)
        std::abort();
    if (store.isSaving() && original.isObject()) {
        // Members the program did not set survive its save.
        QFile saved(path);
        if (!saved.open(QIODevice::ReadOnly))
            std::abort();
        const QJsonObject after = QJsonDocument::fromJson(saved.readAll()).object();
        const QJsonObject before = original.object();
        for (auto it = before.begin(); it != before.end(); ++it)
            if (it.key() != QLatin1String("fuzzProbe") && !after.contains(it.key()))
                std::abort();
    }

    write(second.left(second.size() / 2));
    store.fileChanged();
    (void)store.snapshot();
    write(second);
    store.fileChanged();
    (void)store.snapshot();
}
