#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ambrellis {

// Reads files the program parses (desktop entries, icons, the settings file) without
// ever blocking on or draining something that is not a file: a FIFO, a device or a
// link to one is refused before anything is read, and so is a file above the cap.
struct RegularFile {
    struct Read {
        bool ok = false;
        QByteArray contents;
        QString error;       // why it was refused; empty when ok
        int systemError = 0; // the errno behind `error` when the system refused; 0 otherwise
    };

    // The whole file when `path` (links followed) is a regular file of at most
    // maxBytes bytes.
    static Read read(const QString& path, std::int64_t maxBytes);
    // Whether `path` (links followed) names a regular file; no file is opened.
    static bool isRegular(const QString& path);
};

} // namespace ambrellis
