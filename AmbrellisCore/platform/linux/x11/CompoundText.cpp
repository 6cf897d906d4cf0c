#include "platform/linux/x11/CompoundText.h"

#include <QStringDecoder>

#include <optional>

namespace ambrellis {

namespace {

constexpr char kEscape = 0x1B;

// A designated character set: how one of its characters becomes bytes of a codec
// ICU knows.
struct Charset {
    enum class Kind { latin1, single, doubleByte, none };
    Kind kind = Kind::latin1;
    const char* codec = nullptr; // for single and double-byte sets
    const char* prefix = "";     // EUC single shift for sets EUC reaches that way
};

const Charset kLatin1{Charset::Kind::latin1};
const Charset kUnknown{Charset::Kind::none};

// ESC - F: a 96-character set into GR.
std::optional<Charset> set96(char final)
{
    switch (final) {
    case 'A': return kLatin1;
    case 'B': return Charset{Charset::Kind::single, "ISO-8859-2"};
    case 'C': return Charset{Charset::Kind::single, "ISO-8859-3"};
    case 'D': return Charset{Charset::Kind::single, "ISO-8859-4"};
    case 'F': return Charset{Charset::Kind::single, "ISO-8859-7"};
    case 'G': return Charset{Charset::Kind::single, "ISO-8859-6"};
    case 'H': return Charset{Charset::Kind::single, "ISO-8859-8"};
    case 'L': return Charset{Charset::Kind::single, "ISO-8859-5"};
    case 'M': return Charset{Charset::Kind::single, "ISO-8859-9"};
    case 'V': return Charset{Charset::Kind::single, "ISO-8859-10"};
    case '_': return Charset{Charset::Kind::single, "ISO-8859-14"};
    case 'b': return Charset{Charset::Kind::single, "ISO-8859-15"};
    default: return std::nullopt;
    }
}

// ESC ( F or ESC ) F: a 94-character set.
std::optional<Charset> set94(char final)
{
    switch (final) {
    case 'B': // ASCII
    case 'J': // JIS X 0201 Roman: ASCII but for two symbols titles rarely use
        return kLatin1;
    case 'I': return Charset{Charset::Kind::single, "EUC-JP", "\x8E"}; // JIS X 0201 Katakana
    default: return std::nullopt;
    }
}

// ESC $ ( F or ESC $ ) F: a 94x94 set, read as EUC.
std::optional<Charset> set94x94(char final)
{
    switch (final) {
    case 'A': return Charset{Charset::Kind::doubleByte, "GB2312"};
    case 'B': return Charset{Charset::Kind::doubleByte, "EUC-JP"};
    case 'C': return Charset{Charset::Kind::doubleByte, "EUC-KR"};
    case 'D': return Charset{Charset::Kind::doubleByte, "EUC-JP", "\x8F"}; // JIS X 0212
    default: return std::nullopt;
    }
}

// Bytes of one codec, decoded together when the codec changes.
class Output {
public:
    explicit Output(bool* malformed) : malformed_(malformed) {}

    void latin1(char c)
    {
        flush();
        text_ += QChar(uchar(c));
    }
    void text(const QString& decoded)
    {
        flush();
        text_ += decoded;
    }
    void replacement()
    {
        flush();
        text_ += QChar(QChar::ReplacementCharacter);
        mark();
    }
    void bytes(const char* codec, const QByteArray& data)
    {
        if (codec_ != codec)
            flush();
        codec_ = codec;
        pending_ += data;
    }
    void flush()
    {
        if (!codec_ || pending_.isEmpty()) {
            codec_ = nullptr;
            return;
        }
        QStringDecoder decoder(codec_);
        if (!decoder.isValid()) {
            text_ += QString(pending_.size(), QChar(QChar::ReplacementCharacter));
            mark();
        } else {
            text_ += decoder.decode(pending_);
            if (decoder.hasError())
                mark();
        }
        pending_.clear();
        codec_ = nullptr;
    }
    void mark()
    {
        if (malformed_)
            *malformed_ = true;
    }
    QString take()
    {
        flush();
        return text_;
    }

private:
    QString text_;
    const char* codec_ = nullptr;
    QByteArray pending_;
    bool* malformed_;
};

} // namespace

QString decodeCompoundText(const QByteArray& data, bool* malformed)
{
    Output out(malformed);
    Charset gl = kLatin1, gr = kLatin1;
    const qsizetype n = data.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar c = uchar(data[i]);
        if (c == uchar(kEscape)) {
            // ESC, intermediates (0x20-0x2F), a final (0x30-0x7E).
            qsizetype j = i + 1;
            while (j < n && uchar(data[j]) >= 0x20 && uchar(data[j]) <= 0x2F)
                ++j;
            if (j >= n)
                break; // cut by the length limit
            const QByteArray intermediates = data.mid(i + 1, j - i - 1);
            const char final = data[j];
            i = j + 1;
            if (intermediates == "%" && final == 'G') {
                // UTF-8 up to ESC % @ (or the end).
                const qsizetype end = data.indexOf("\x1B%@", i);
                QByteArray utf8 = data.mid(i, end < 0 ? -1 : end - i);
                out.bytes("UTF-8", utf8);
                out.flush();
                i = end < 0 ? n : end + 3;
                continue;
            }
            if (intermediates == "%/" && final >= '0' && final <= '4') {
                // Extended segment: two length bytes, the encoding's name, STX, the text.
                if (i + 2 > n)
                    break;
                const qsizetype length = (qsizetype(uchar(data[i]) & 0x7F) << 7) | (uchar(data[i + 1]) & 0x7F);
                const QByteArray segment = data.mid(i + 2, length);
                i += 2 + length;
                if (segment.size() < length)
                    break;
                const qsizetype stx = segment.indexOf('\x02');
                if (stx < 0) {
                    out.replacement();
                    continue;
                }
                QByteArray name = segment.left(stx).toUpper();
                if (name.endsWith("-0"))
                    name.chop(2);
                QStringDecoder decoder(name.constData());
                if (!decoder.isValid()) {
                    out.replacement();
                    continue;
                }
                out.text(decoder.decode(segment.mid(stx + 1)));
                if (decoder.hasError())
                    out.mark();
                continue;
            }
            std::optional<Charset> set;
            bool toGR = false;
            if (intermediates == "(" || intermediates == ")") {
                set = set94(final);
                toGR = intermediates == ")";
            } else if (intermediates == "-") {
                set = set96(final);
                toGR = true;
            } else if (intermediates == "$(" || intermediates == "$)" || intermediates == "$") {
                set = set94x94(final);
                toGR = intermediates == "$)";
            } else {
                out.mark();
                continue; // an escape this decoder does not know changes nothing
            }
            (toGR ? gr : gl) = set.value_or(kUnknown);
            if (!set)
                out.mark();
            continue;
        }
        if (c == 0x9B) {
            // CSI: the direction of the text (CSI 1 ], CSI 2 ], CSI ]) changes nothing here.
            qsizetype j = i + 1;
            while (j < n && uchar(data[j]) >= 0x30 && uchar(data[j]) <= 0x3F)
                ++j;
            while (j < n && uchar(data[j]) >= 0x20 && uchar(data[j]) <= 0x2F)
                ++j;
            i = j + 1;
            continue;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            // Only newline and tab are text; other controls are dropped.
            if (c == '\n' || c == '\t')
                out.latin1(char(c));
            else
                out.mark();
            ++i;
            continue;
        }
        const bool high = c >= 0xA0;
        const Charset& set = high ? gr : gl;
        if (c == 0x20) {
            out.latin1(' ');
            ++i;
            continue;
        }
        if (set.kind == Charset::Kind::doubleByte) {
            if (i + 1 >= n)
                break; // half a character, cut by the length limit
            const uchar second = uchar(data[i + 1]);
            if ((second >= 0xA0) != high || (second & 0x7F) < 0x21 || (second & 0x7F) > 0x7E) {
                out.replacement();
                ++i;
                continue;
            }
            out.bytes(set.codec, QByteArray(set.prefix) + char(c | 0x80) + char(second | 0x80));
            i += 2;
            continue;
        }
        if (set.kind == Charset::Kind::latin1)
            out.latin1(char(c));
        else if (set.kind == Charset::Kind::single)
            out.bytes(set.codec, QByteArray(set.prefix) + char(c | 0x80));
        else
            out.replacement();
        ++i;
    }
    return out.take();
}

} // namespace ambrellis
