#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ambrellis::IconDecodingWork {

// A file at an allowed frame size can still make a decoder work for seconds (a JPEG
// of many thousand scans, a GIF whose codes expand far beyond its frame, a PNG whose
// compressed data runs on after the image). These checks read only the file's
// structure, in time linear in its length, and say why the decoder would do more
// work than the frame needs; nothing when the work is bounded. `format` is the
// lowercase reader format.
std::optional<QString> excessiveWork(const QByteArray& format, const QByteArray& data);

// The limits, for tests and the reasons logged.
inline constexpr int maximumJpegScans = 64;
inline constexpr qint64 maximumPngTextBytes = 2 << 20; // inflated, all text and profile chunks together
inline constexpr int maximumFrames = 32;

} // namespace ambrellis::IconDecodingWork
