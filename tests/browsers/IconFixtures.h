/*
 * Builds small PNG, ICO, GIF, SVG and Qt-encoded images as byte arrays, some well formed and some
 * whose headers claim more than their data holds. The put helpers append integers to the array
 * they are given, so the order of calls is the byte layout. Entry builders return the bytes of one
 * image, and ico wraps them with a directory whose offsets it computes. Nothing is kept between
 * calls.
 */
#pragma once

// Small image files built in memory, so the decoding tests need no committed binaries.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QtEndian>

#include <vector>

namespace ambrellis::test::icons {

inline QImage solid(int w, int h, QColor color = QColor(200, 40, 40))
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline QByteArray png(int w, int h, QColor color = QColor(200, 40, 40)) { return encoded(solid(w, h, color), "PNG"); }

inline void putLE16(QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); }

inline void putLE32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

// PNG stores its integers most significant byte first, while the ICO and GIF builders need the
// little-endian helpers.
inline void putBE32(QByteArray& b, quint32 v)
{
    for (int i = 3; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xff));
}

inline quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG signature and a valid header chunk claiming w x h, and nothing else.
inline QByteArray pngHeaderOnly(quint32 w, quint32 h)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray chunk("IHDR");
    putBE32(chunk, w);
    putBE32(chunk, h);
    chunk.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    // The length 13 counts the two sides and the five one-byte fields, not the chunk type. The
    // checksum covers type and data but not this length.
    putBE32(out, 13);
    out += chunk;
    putBE32(out, crc32(chunk));
    return out;
}

// A classic 32-bit bitmap icon entry: header, colour rows bottom-up, mask rows.
inline QByteArray icoBitmapEntry(int side, QColor color, int claimedSide = 0)
{
    // A claimed side changes just the header. Pixels and mask still follow side, so the entry can
    // promise more than it holds.
    const int claimed = claimedSide > 0 ? claimedSide : side;
    QByteArray b;
    putLE32(b, 40);
    putLE32(b, quint32(claimed));
    // The height counts colour and mask rows together, so a 16-pixel icon writes 32.
    putLE32(b, quint32(claimed * 2));
    putLE16(b, 1);
    putLE16(b, 32);
    putLE32(b, 0);
    putLE32(b, 0);
    putLE32(b, 0);
    putLE32(b, 0);
    putLE32(b, 0);
    putLE32(b, 0);
    for (int i = 0; i < side * side; ++i) {
        b.append(char(color.blue())).append(char(color.green())).append(char(color.red())).append(char(0xff));
    }
    // Mask rows hold one bit per pixel, padded to four bytes: side 48 gives (79 / 32) * 4 = 8
    // bytes a row.
    const int maskRow = ((side + 31) / 32) * 4;
    b.append(QByteArray(maskRow * side, '\0'));
    return b;
}

// An icon file holding the given entries; sides of 256 or more are written as 0 in
// the directory, as the format does.
inline QByteArray ico(const std::vector<std::pair<int, QByteArray>>& entries)
{
    QByteArray out;
    putLE16(out, 0);
    putLE16(out, 1);
    putLE16(out, quint16(entries.size()));
    // Image data starts after the 6-byte header and 16 bytes per entry, so with three entries the
    // first image sits at 54.
    quint32 offset = quint32(6 + 16 * entries.size());
    for (const auto& [side, data] : entries) {
        const char s = side >= 256 ? 0 : char(side);
        out.append(s).append(s).append(char(0)).append(char(0));
        putLE16(out, 1);
        putLE16(out, 32);
        putLE32(out, quint32(data.size()));
        putLE32(out, offset);
        offset += quint32(data.size());
    }
    for (const auto& [side, data] : entries)
        out += data;
    return out;
}

inline QByteArray icoWithSides(const std::vector<int>& sides)
{
    std::vector<std::pair<int, QByteArray>> entries;
    for (int s : sides)
        entries.emplace_back(s, icoBitmapEntry(s, QColor(20, 120, 220)));
    return ico(entries);
}

// A GIF of `frames` 1 x 1 frames.
inline QByteArray gif(int frames)
{
    QByteArray out("GIF89a");
    putLE16(out, 1);
    putLE16(out, 1);
    out.append(char(0x80)).append(char(0)).append(char(0));
    // The explicit length is needed because the bytes contain zeros, where a plain C string would
    // end.
    out.append(QByteArray("\x00\x00\x00\xff\xff\xff", 6));
    for (int i = 0; i < frames; ++i) {
        out.append(QByteArray("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8)); // graphic control, 0.1 s
        out.append(QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10));
        out.append(QByteArray("\x02\x02\x44\x01\x00", 5));
    }
    out.append(char(0x3b));
    return out;
}

inline QByteArray svg()
{
    return QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                             "<rect width=\"64\" height=\"64\" fill=\"red\"/></svg>");
}

} // namespace ambrellis::test::icons
