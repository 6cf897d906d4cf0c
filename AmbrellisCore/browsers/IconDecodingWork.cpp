#include "browsers/IconDecodingWork.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace ambrellis::IconDecodingWork {

namespace {

constexpr qint64 kMaxFrameSide = 1024;

using Bytes = const uchar*;

// JPEG: every scan is a pass over all blocks of the components it names, so the
// work grows with the number of scans, not with the file's pixels. Ordinary
// progressive files have about ten (the usual script writes 10 for colour, 6 for
// grey); even one that refines every band of four components bit by bit stays
// under 64. At 64, a 1024-pixel square costs a few milliseconds more, where the
// many thousands of empty scans a 1 MB file can hold cost seconds.
std::optional<QString> jpegWork(Bytes d, qsizetype n)
{
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return std::nullopt;
    qsizetype pos = 2;
    int scans = 0;
    while (pos + 1 < n) {
        if (d[pos] != 0xFF) {
            ++pos; // stray bytes between segments: the decoder skips them too
            continue;
        }
        const uchar marker = d[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xD9)
            break;
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01 || marker == 0x00) {
            pos += 2;
            continue;
        }
        if (pos + 4 > n)
            break;
        const qsizetype length = qFromBigEndian<quint16>(d + pos + 2);
        if (length < 2)
            break;
        pos += 2 + length;
        if (marker != 0xDA)
            continue;
        if (++scans > maximumJpegScans)
            return QStringLiteral("JPEG with more than %1 scans").arg(maximumJpegScans);
        // Entropy-coded data runs to the next marker that is not a stuffed zero
        // or a restart.
        while (pos + 1 < n) {
            if (d[pos] == 0xFF && d[pos + 1] != 0x00 && !(d[pos + 1] >= 0xD0 && d[pos + 1] <= 0xD7))
                break;
            ++pos;
        }
    }
    return std::nullopt;
}

// How many pixels a GIF image's codes expand to, counted without decoding:
// each dictionary entry's length is one more than the entry it extends. Stops
// counting once the total passes `limit`.
qint64 gifExpansion(const std::vector<uchar>& codes, int minimumCodeSize, qint64 limit)
{
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    std::array<qint64, 4096> lengths{};
    for (int i = 0; i < clear; ++i)
        lengths[std::size_t(i)] = 1;
    int size = minimumCodeSize + 1;
    int next = clear + 2;
    qint64 previous = 0; // length of the previous code's string; 0 right after a clear
    qint64 total = 0;
    quint32 accumulator = 0;
    int bits = 0;
    for (const uchar byte : codes) {
        accumulator |= quint32(byte) << bits;
        bits += 8;
        while (bits >= size) {
            const int code = int(accumulator & ((1u << size) - 1));
            accumulator >>= size;
            bits -= size;
            if (code == clear) {
                size = minimumCodeSize + 1;
                next = clear + 2;
                previous = 0;
                continue;
            }
            if (code == end)
                return total;
            qint64 out = 0;
            if (previous == 0) {
                out = code < clear ? 1 : 0;
            } else {
                // A code not yet in the dictionary stands for the previous string
                // plus one pixel, as decoders read it.
                out = code < next ? lengths[std::size_t(code)] : previous + 1;
                if (next < 4096) {
                    lengths[std::size_t(next)] = previous + 1;
                    ++next;
                    if (next == (1 << size) && size < 12)
                        ++size;
                }
            }
            total += out;
            previous = out;
            if (total > limit)
                return total;
        }
    }
    return total;
}

// GIF: frame count, and per frame the pixels its codes expand to. A correct
// encoder writes exactly the frame's area; the decoder does work for every pixel
// the codes produce, even those past the frame's end, so a frame that expands to
// more than twice its area (at most 1024 a side) is refused.
std::optional<QString> gifWork(Bytes d, qsizetype n)
{
    if (n < 13
        || (qstrncmp(reinterpret_cast<const char*>(d), "GIF87a", 6) != 0
            && qstrncmp(reinterpret_cast<const char*>(d), "GIF89a", 6) != 0))
        return std::nullopt;
    qsizetype pos = 13;
    if (d[10] & 0x80)
        pos += 3 * (qsizetype(1) << ((d[10] & 7) + 1));
    int frames = 0;
    auto subBlocks = [&](std::vector<uchar>* into) {
        while (pos < n) {
            const int length = d[pos++];
            if (length == 0)
                return;
            const qsizetype take = std::min<qsizetype>(length, n - pos);
            if (into)
                into->insert(into->end(), d + pos, d + pos + take);
            pos += take;
        }
    };
    while (pos < n) {
        const uchar block = d[pos];
        if (block == 0x3B)
            break;
        if (block == 0x21) {
            pos += 2;
            subBlocks(nullptr);
            continue;
        }
        if (block != 0x2C || pos + 11 > n)
            break; // the decoder stops here as well
        const qint64 w = std::min<qint64>(qFromLittleEndian<quint16>(d + pos + 5), kMaxFrameSide);
        const qint64 h = std::min<qint64>(qFromLittleEndian<quint16>(d + pos + 7), kMaxFrameSide);
        const uchar flags = d[pos + 9];
        pos += 10;
        if (flags & 0x80)
            pos += 3 * (qsizetype(1) << ((flags & 7) + 1));
        if (pos >= n)
            break;
        const int minimumCodeSize = d[pos++];
        if (++frames > maximumFrames)
            return QStringLiteral("GIF with more than %1 frames").arg(maximumFrames);
        if (minimumCodeSize < 1 || minimumCodeSize > 11)
            return QStringLiteral("GIF frame with code size %1").arg(minimumCodeSize);
        std::vector<uchar> codes;
        subBlocks(&codes);
        const qint64 limit = 2 * w * h;
        if (gifExpansion(codes, minimumCodeSize, limit) > limit)
            return QStringLiteral("GIF frame %1 expanding beyond twice its %2 x %3 pixels").arg(frames).arg(w).arg(h);
    }
    return std::nullopt;
}

// What one zlib stream inflates to, counted up to just past `limit`; absent when
// the stream is corrupt (the decoder gives up on it quickly as well).
std::optional<qint64> inflatedSize(Bytes data, qsizetype length, qint64 limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    std::vector<uchar> scratch(65536);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(length);
    std::optional<qint64> size;
    while (true) {
        stream.next_out = scratch.data();
        stream.avail_out = uInt(scratch.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (qint64(stream.total_out) > limit || result == Z_STREAM_END
            || (result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0)) {
            size = qint64(stream.total_out);
            break;
        }
        if (result != Z_OK)
            break;
    }
    inflateEnd(&stream);
    return size;
}

// Where the compressed text of a zTXt, iCCP or compressed iTXt chunk starts; -1
// when it holds none.
qsizetype compressedTextStart(const char* type, Bytes body, qsizetype length)
{
    auto afterNul = [&](qsizetype from) -> qsizetype {
        for (qsizetype i = from; i < length; ++i) {
            if (body[i] == 0)
                return i + 1;
        }
        return -1;
    };
    const qsizetype keywordEnd = afterNul(0);
    if (keywordEnd < 0)
        return -1;
    if (qstrncmp(type, "iTXt", 4) != 0)
        return keywordEnd + 1 <= length ? keywordEnd + 1 : -1; // the method byte
    if (keywordEnd + 2 > length || body[keywordEnd] != 1)
        return -1; // uncompressed
    const qsizetype languageEnd = afterNul(keywordEnd + 2);
    return languageEnd < 0 ? -1 : afterNul(languageEnd);
}

// PNG: the decoder inflates all image data, including any that runs on past the
// last row, and every compressed text or profile chunk (libpng caps each at 8 MB
// and a thousand of them, a second and more of work). The image data may inflate
// to the rows the header describes (twice that, for interlacing's extra filter
// bytes, plus a little); text and profiles together to 2 MB, well above the few
// hundred kilobytes of the largest colour profiles.
//
// An image beyond the frame bounds is refused before its data is decoded, but only
// after its header (and the text chunks before the data) has been read: its texts
// are checked all the same. `embedded` is an image inside an icon file, whose other
// images may still be decoded; a file of its own that large is refused here.
std::optional<QString> pngWork(Bytes d, qsizetype n, bool embedded)
{
    static const uchar signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n < 33 || !std::equal(signature, signature + 8, d)
        || qstrncmp(reinterpret_cast<const char*>(d + 12), "IHDR", 4) != 0)
        return std::nullopt;
    const qint64 w = qFromBigEndian<quint32>(d + 16);
    const qint64 h = qFromBigEndian<quint32>(d + 20);
    const bool decodable = w >= 1 && h >= 1 && w <= kMaxFrameSide && h <= kMaxFrameSide;
    // The bound is needed only for an image that will be decoded; its factors are
    // then small (the header's sides within the frame bounds, at most 16 bits a
    // sample, as any decodable depth is), so the product cannot overflow.
    qint64 limit = 0;
    if (decodable) {
        const qint64 depth = std::clamp<qint64>(d[24], 1, 16);
        qint64 channels = 1;
        switch (d[25]) {
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: channels = 1; break;
        }
        const qint64 rowBytes = (w * channels * depth + 7) / 8;
        limit = 2 * h * (rowBytes + 1) + 4096;
    }

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return QStringLiteral("PNG image data could not be checked");
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};
    bool streamEnded = false;
    std::vector<uchar> scratch(65536);
    qint64 textBytes = 0;
    qsizetype pos = 8;
    while (pos + 8 <= n) {
        const qsizetype length = qFromBigEndian<quint32>(d + pos);
        const char* type = reinterpret_cast<const char*>(d + pos + 4);
        const qsizetype dataStart = pos + 8;
        const qsizetype available = std::min<qsizetype>(length, n - dataStart);
        if (qstrncmp(type, "IEND", 4) == 0)
            break;
        if (qstrncmp(type, "zTXt", 4) == 0 || qstrncmp(type, "iTXt", 4) == 0 || qstrncmp(type, "iCCP", 4) == 0) {
            const qsizetype start = compressedTextStart(type, d + dataStart, available);
            if (start >= 0) {
                const auto size =
                    inflatedSize(d + dataStart + start, available - start, maximumPngTextBytes - textBytes);
                textBytes += size.value_or(0);
                if (textBytes > maximumPngTextBytes)
                    return QStringLiteral("PNG text and profile chunks inflating beyond %1 bytes")
                        .arg(maximumPngTextBytes);
            }
        } else if (qstrncmp(type, "IDAT", 4) == 0 && decodable && !streamEnded && available > 0) {
            stream.next_in = const_cast<Bytef*>(d + dataStart);
            stream.avail_in = uInt(available);
            while (stream.avail_in > 0) {
                stream.next_out = scratch.data();
                stream.avail_out = uInt(scratch.size());
                const int result = inflate(&stream, Z_NO_FLUSH);
                if (qint64(stream.total_out) > limit)
                    return QStringLiteral("PNG image data inflating beyond the %1 x %2 image").arg(w).arg(h);
                if (result == Z_STREAM_END) {
                    streamEnded = true;
                    break;
                }
                if (result != Z_OK)
                    return std::nullopt; // corrupt: the decoder fails quickly on it
            }
        }
        if (length > n - dataStart)
            break;
        pos = dataStart + length + 4;
    }
    if (!decodable && !embedded)
        return QStringLiteral("PNG of %1 x %2 beyond the frame bounds").arg(w).arg(h);
    return std::nullopt;
}

// TIFF: pages are counted (each is a directory the reader visits) and each
// page's compression must be one whose decoder fills a strip or tile of known
// size and stops. JPEG-compressed pages are not decoded: each strip would be its
// own JPEG stream with scans of its own.
std::optional<QString> tiffWork(Bytes d, qsizetype n)
{
    if (n < 8)
        return std::nullopt;
    const bool little = d[0] == 'I' && d[1] == 'I';
    const bool big = d[0] == 'M' && d[1] == 'M';
    if (!little && !big)
        return std::nullopt;
    auto u16 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint16>(d + at) : qFromBigEndian<quint16>(d + at);
    };
    auto u32 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint32>(d + at) : qFromBigEndian<quint32>(d + at);
    };
    if (u16(2) != 42)
        return QStringLiteral("TIFF variant other than the classic one");
    static const std::set<quint32> bounded = {1, 2, 3, 4, 5, 8, 32773, 32946};
    std::set<quint32> visited;
    quint32 directory = u32(4);
    int pages = 0;
    while (directory != 0 && qsizetype(directory) + 2 <= n && visited.insert(directory).second) {
        if (++pages > maximumFrames)
            return QStringLiteral("TIFF with more than %1 pages").arg(maximumFrames);
        const int entries = u16(directory);
        quint32 compression = 1;
        for (int i = 0; i < entries; ++i) {
            const qsizetype entry = qsizetype(directory) + 2 + qsizetype(i) * 12;
            if (entry + 12 > n)
                break;
            if (u16(entry) == 259) // a SHORT, or a LONG from careless writers
                compression = u16(entry + 2) == 4 ? u32(entry + 8) : u16(entry + 8);
        }
        if (!bounded.count(compression))
            return QStringLiteral("TIFF page %1 with compression %2").arg(pages).arg(compression);
        const qsizetype nextAt = qsizetype(directory) + 2 + qsizetype(entries) * 12;
        if (nextAt + 4 > n)
            break;
        directory = u32(nextAt);
    }
    return std::nullopt;
}

// Icon files: only embedded PNG images carry the PNG risks; embedded bitmaps
// decode in time proportional to their pixels.
std::optional<QString> iconFileWork(Bytes d, qsizetype n)
{
    if (n < 6)
        return std::nullopt;
    const int count = qFromLittleEndian<quint16>(d + 4);
    static const uchar pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = 6 + qsizetype(i) * 16;
        if (entry + 16 > n)
            break;
        const qsizetype size = qFromLittleEndian<quint32>(d + entry + 8);
        const qsizetype offset = qFromLittleEndian<quint32>(d + entry + 12);
        if (offset + 8 > n || !std::equal(pngSignature, pngSignature + 8, d + offset))
            continue;
        if (auto reason = pngWork(d + offset, std::min(size, n - offset), true))
            return QStringLiteral("icon image %1: %2").arg(i + 1).arg(*reason);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> excessiveWork(const QByteArray& format, const QByteArray& data)
{
    const auto* d = reinterpret_cast<Bytes>(data.constData());
    const qsizetype n = data.size();
    if (format == "jpeg" || format == "jpg")
        return jpegWork(d, n);
    if (format == "gif")
        return gifWork(d, n);
    if (format == "png")
        return pngWork(d, n, false);
    if (format == "tif" || format == "tiff")
        return tiffWork(d, n);
    if (format == "ico")
        return iconFileWork(d, n);
    // Bitmaps decode in time proportional to their pixels (run-length codes only
    // move within the frame). WebP frames are checked to lie inside the canvas by
    // the demuxer and one frame is decoded, so the frame-count and canvas limits
    // bound the work.
    if (format == "bmp" || format == "dib" || format == "webp")
        return std::nullopt;
    // HEIF and AVIF files can hold grids of tiles and image sequences whose cost
    // the headers alone do not bound: not decoded.
    return QStringLiteral("%1 has no bounded decoding").arg(QString::fromLatin1(format));
}

} // namespace ambrellis::IconDecodingWork
