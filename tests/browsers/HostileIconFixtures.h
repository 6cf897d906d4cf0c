#pragma once

// Icon files that are small or of an allowed size but make a decoder work hard,
// built in memory.

#include "IconFixtures.h"

#include <QImageWriter>

#include <zlib.h>

#include <vector>

namespace ambrellis::test::icons {

inline QByteArray progressiveJpeg(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x + y) * 3) & 0xff));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

// Start-of-scan markers in a file the encoder wrote (entropy-coded data stuffs
// every 0xFF, so the pair occurs only as a marker there).
inline int scanMarkers(const QByteArray& jpeg) { return int(jpeg.count(QByteArray("\xff\xda", 2))); }

// A progressive JPEG with empty scans added before its end: each refines the
// first component's DC values by one bit and holds no data, which the decoder
// reads as zeros over every block. `totalScans` counts the encoder's own;
// `paddedTo` > 0 adds scans until the file has about that many bytes.
inline QByteArray jpegWithScans(int side, int totalScans, qsizetype paddedTo = 0)
{
    QByteArray base = progressiveJpeg(side);
    base.chop(2); // end of image
    static const QByteArray emptyScan("\xff\xda\x00\x08\x01\x01\x00\x00\x00\x10", 10);
    int extra = totalScans - scanMarkers(base);
    if (paddedTo > 0)
        extra = int((paddedTo - base.size() - 2) / emptyScan.size());
    for (int i = 0; i < extra; ++i)
        base += emptyScan;
    base += QByteArray("\xff\xd9", 2);
    return base;
}

// A GIF of one w x h frame whose codes expand to `pixels` pixels of colour 0:
// a chain of ever longer strings, then the longest repeated, then single pixels.
// `pixels` equal to w * h is what a correct encoder writes.
inline QByteArray gifExpandingTo(int w, int h, qint64 pixels)
{
    std::vector<int> codes{256};
    qint64 out = 0;
    int next = 258;
    qint64 previous = 0;
    auto put = [&](int code, qint64 length) {
        codes.push_back(code);
        out += length;
        if (previous > 0 && next < 4096)
            ++next;
        previous = length;
    };
    put(0, 1);
    while (next < 4096 && out + (previous + 1) <= pixels)
        put(next, previous + 1);
    const qint64 longest = previous;
    while (out + longest <= pixels && next == 4096)
        put(4095, longest);
    while (out < pixels)
        put(0, 1);
    codes.push_back(257);

    QByteArray data;
    quint32 accumulator = 0;
    int bits = 0;
    int size = 9;
    int defined = 258;
    bool first = true;
    for (int code : codes) {
        accumulator |= quint32(code) << bits;
        bits += size;
        while (bits >= 8) {
            data.append(char(accumulator & 0xff));
            accumulator >>= 8;
            bits -= 8;
        }
        if (code == 256) {
            size = 9;
            defined = 258;
            first = true;
            continue;
        }
        if (first) {
            first = false;
            continue;
        }
        if (defined < 4096 && ++defined == (1 << size) && size < 12)
            ++size;
    }
    if (bits > 0)
        data.append(char(accumulator & 0xff));

    QByteArray gif("GIF89a");
    putLE16(gif, quint16(w));
    putLE16(gif, quint16(h));
    gif.append(char(0xf7)).append(char(0)).append(char(0));
    gif.append(QByteArray(256 * 3, '\x40'));
    gif.append(char(0x2c));
    putLE16(gif, 0);
    putLE16(gif, 0);
    putLE16(gif, quint16(w));
    putLE16(gif, quint16(h));
    gif.append(char(0)).append(char(8));
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        gif.append(char(block.size())).append(block);
    }
    gif.append(char(0)).append(char(0x3b));
    return gif;
}

inline QByteArray pngChunk(const char* type, const QByteArray& body)
{
    QByteArray out;
    putBE32(out, quint32(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    putBE32(out, crc32(typed));
    return out;
}

inline QByteArray deflated(const QByteArray& head, qint64 zeros)
{
    z_stream s{};
    deflateInit(&s, Z_BEST_SPEED);
    QByteArray out;
    std::vector<uchar> buffer(1 << 16);
    const QByteArray block(1 << 20, '\0');
    auto pump = [&](const QByteArray& in, int flush) {
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        s.avail_in = uInt(in.size());
        do {
            s.next_out = buffer.data();
            s.avail_out = uInt(buffer.size());
            deflate(&s, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size() - s.avail_out));
        } while (s.avail_out == 0);
    };
    pump(head, Z_NO_FLUSH);
    for (qint64 left = zeros; left > 0; left -= block.size())
        pump(left >= block.size() ? block : block.left(left), Z_NO_FLUSH);
    pump(QByteArray(), Z_FINISH);
    deflateEnd(&s);
    return out;
}

// A grey w x h PNG whose image data runs on for `extraZeros` bytes past its last
// row, and which carries `compressedTexts` zTXt chunks of `textBytes` of text each.
inline QByteArray pngWith(int w, int h, qint64 extraZeros, int compressedTexts = 0, qint64 textBytes = 1 << 16)
{
    QByteArray header;
    putBE32(header, quint32(w));
    putBE32(header, quint32(h));
    header.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out += pngChunk("IHDR", header);
    const QByteArray text = QByteArray("Comment\0\0", 9) + deflated(QByteArray(), textBytes);
    for (int i = 0; i < compressedTexts; ++i)
        out += pngChunk("zTXt", text);
    const QByteArray rows(qsizetype(h) * (w + 1), '\0');
    out += pngChunk("IDAT", deflated(rows, extraZeros));
    out += pngChunk("IEND", QByteArray());
    return out;
}

// A PNG whose header says `w` x `h` at `depth` bits of colour type `colourType`,
// with one small block of image data.
inline QByteArray pngHeaded(quint32 w, quint32 h, uchar depth, uchar colourType)
{
    QByteArray header;
    putBE32(header, w);
    putBE32(header, h);
    header.append(char(depth)).append(char(colourType)).append(char(0)).append(char(0)).append(char(0));
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out += pngChunk("IHDR", header);
    out += pngChunk("IDAT", deflated(QByteArray(64, '\0'), 0));
    out += pngChunk("IEND", QByteArray());
    return out;
}

// A TIFF as the image writer makes it; `lzw` compresses it.
inline QByteArray writtenTiff(bool lzw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "TIFF");
    writer.setCompression(lzw ? 1 : 0);
    writer.write(solid(12, 12));
    return bytes;
}

// A TIFF as the image writer makes it, with its compression tag rewritten.
inline QByteArray tiffWithCompression(quint16 compression)
{
    QByteArray t = writtenTiff(false);
    const bool little = t.startsWith("II");
    auto u16 = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const uchar*>(t.constData() + at);
        return little ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
    };
    auto u32 = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const uchar*>(t.constData() + at);
        return little ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
    };
    const qsizetype directory = qsizetype(u32(4));
    for (int i = 0; i < u16(directory); ++i) {
        const qsizetype entry = directory + 2 + i * 12;
        if (u16(entry) == 259) {
            auto* p = reinterpret_cast<uchar*>(t.data() + entry + 8);
            little ? qToLittleEndian<quint16>(compression, p) : qToBigEndian<quint16>(compression, p);
        }
    }
    return t;
}

// A little-endian TIFF of `pages` 1 x 1 grey pages, uncompressed.
inline QByteArray tiffPages(int pages)
{
    QByteArray t("II*\0", 4);
    putLE32(t, 8);
    for (int page = 0; page < pages; ++page) {
        const quint32 start = quint32(t.size());
        const quint32 pixel = start + 2 + 8 * 12 + 4;
        putLE16(t, 8);
        auto entry = [&](quint16 tag, quint16 type, quint32 value) {
            putLE16(t, tag);
            putLE16(t, type);
            putLE32(t, 1);
            putLE32(t, value);
        };
        entry(256, 4, 1);     // width
        entry(257, 4, 1);     // height
        entry(258, 3, 8);     // bits per sample
        entry(259, 3, 1);     // no compression
        entry(262, 3, 1);     // black is zero
        entry(273, 4, pixel); // strip offset
        entry(278, 4, 1);     // rows per strip
        entry(279, 4, 1);     // strip byte count
        putLE32(t, page + 1 < pages ? pixel + 4 : 0);
        t.append(char(0x80)).append(3, '\0');
    }
    return t;
}

} // namespace ambrellis::test::icons
