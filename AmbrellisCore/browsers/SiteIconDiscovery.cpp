// Finding a site's icon: the conventional file, the icon links of its front page and
// fixed fallbacks; decoding only common raster formats of bounded size.
#include "browsers/BrowserFaviconService.h"

#include "browsers/IconDecodingWork.h"
#include "common/Log.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace ambrellis {

namespace {

constexpr int kMaxFrames = IconDecodingWork::maximumFrames;
// Oversized sides are stored as this plus one, which is enough for withinFrameBounds to refuse
// them.
constexpr int kMaxFrameSide = 1024;
constexpr int kMaxThumbnailSide = 256;

// Splits on runs of any Unicode white space; blanks at either end give no empty tokens.
QStringList whitespaceTokens(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(space, Qt::SkipEmptyParts);
}

// Frame sizes of an icon file, read from the image each directory entry points at
// rather than from the directory itself: the entry's one-byte sizes can disagree
// with the embedded PNG or bitmap, and the decoder allocates what the embedded
// header says. An entry whose data cannot be read has no size.
std::optional<std::vector<QSize>> iconFileFrameSizes(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype length = data.size();
    // The first word must be 0 and the second 1, the type of an icon; a cursor file has type 2 and
    // is refused here.
    if (length < 6 || qFromLittleEndian<quint16>(bytes) != 0 || qFromLittleEndian<quint16>(bytes + 2) != 1)
        return std::nullopt;
    const int count = qFromLittleEndian<quint16>(bytes + 4);
    std::vector<QSize> sizes;
    for (int i = 0; i < count; ++i) {
        // Entries of 16 bytes follow a 6-byte header, so entry 2 starts at byte 38.
        const qsizetype entry = 6 + qsizetype(i) * 16;
        if (entry + 16 > length) {
            // An empty size keeps positions in the list equal to image numbers, which the decoder
            // later uses to jump to the picked frame; withinFrameBounds refuses it.
            sizes.emplace_back();
            continue;
        }
        const quint32 offset = qFromLittleEndian<quint32>(bytes + entry + 12);
        // 26 bytes cover the furthest field read below, a PNG height at bytes 20 to 23. The offset
        // is widened before the addition so that a huge one does not wrap around in 32 bits.
        if (qsizetype(offset) + 26 > length) {
            sizes.emplace_back();
            continue;
        }
        const uchar* image = bytes + offset;
        static const uchar pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        if (std::equal(pngSignature, pngSignature + 8, image)) {
            // In a PNG the sides follow the 8-byte signature and the 8 bytes of length and type
            // that open the header chunk.
            const auto w = qFromBigEndian<quint32>(image + 16);
            const auto h = qFromBigEndian<quint32>(image + 20);
            // Clamped before the conversion to int, where a value above the int range would turn
            // negative.
            sizes.emplace_back(w > quint32(kMaxFrameSide) ? kMaxFrameSide + 1 : int(w),
                               h > quint32(kMaxFrameSide) ? kMaxFrameSide + 1 : int(h));
        } else {
            // A bitmap's height counts its colour rows and its mask rows.
            const auto w = qFromLittleEndian<qint32>(image + 4);
            // A negative height marks a bitmap stored from the top down. It is widened before qAbs
            // because the smallest 32-bit value has no positive counterpart. A stored height of 64
            // means 32 visible rows.
            const auto h = qFromLittleEndian<qint32>(image + 8);
            const qint64 rows = qAbs(qint64(h)) / 2;
            sizes.emplace_back(w > kMaxFrameSide || w < 0 ? kMaxFrameSide + 1 : int(w),
                               rows > kMaxFrameSide ? kMaxFrameSide + 1 : int(rows));
        }
    }
    return sizes;
}

// Also refuses the empty size, whose sides are -1, and images with a side of zero.
bool withinFrameBounds(const QSize& s)
{
    return s.width() >= 1 && s.height() >= 1 && s.width() <= kMaxFrameSide && s.height() <= kMaxFrameSide;
}

} // namespace

// A response that declares no media type counts as HTML, so its links are still searched.
bool BrowserFaviconService::isHTML(const HttpResponse& response)
{
    const auto type = mediaType(response);
    if (!type)
        return true;
    const QString lower = type->toLower();
    return lower == QLatin1String("text/html") || lower == QLatin1String("application/xhtml+xml");
}

// Reads name and value pairs from the text of one tag. Names are lowercased so that callers can
// look them up directly, values keep their entities, and a repeated name keeps its last value.
// Attributes without a value are left out.
QHash<QString, QString> BrowserFaviconService::attributes(const QString& tagText)
{
    static const QRegularExpression expression(
        QStringLiteral("([A-Za-z_:][A-Za-z0-9_:.\\-]*)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'=<>`]+))"),
        QRegularExpression::UseUnicodePropertiesOption);
    QHash<QString, QString> result;
    if (!expression.isValid())
        return result;
    auto it = expression.globalMatch(tagText);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Groups 2 to 4 are the double-quoted, single-quoted and bare forms. Asking whether a
        // group took part, rather than whether it is empty, keeps an attribute written as href="".
        for (int group = 2; group <= 4; ++group) {
            if (m.hasCaptured(group)) {
                result.insert(m.captured(1).toLower(), m.captured(group));
                break;
            }
        }
    }
    return result;
}

// Compares case-sensitively, so the caller passes lowercase text. Tokens make "shortcut icon"
// match, and the prefix test covers variants such as apple-touch-icon-precomposed.
bool BrowserFaviconService::isIconRelationship(const QString& relationship)
{
    const QStringList tokens = whitespaceTokens(relationship);
    if (tokens.contains(QStringLiteral("icon")))
        return true;
    return std::any_of(tokens.begin(), tokens.end(), [](const QString& t) {
        return t.startsWith(QLatin1String("apple-touch-icon")) || t == QLatin1String("mask-icon");
    });
}

// Handles just the entities replaced below and leaves others as they stand. A query written as
// a=1&amp;b=2 in the page must become a=1&b=2 before it is parsed as an address.
QString BrowserFaviconService::decodeHTMLEntities(const QString& text)
{
    QString s = text;
    s.replace(QLatin1String("&amp;"), QLatin1String("&"), Qt::CaseInsensitive);
    s.replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
    s.replace(QLatin1String("&#39;"), QLatin1String("'"), Qt::CaseInsensitive);
    s.replace(QLatin1String("&apos;"), QLatin1String("'"), Qt::CaseInsensitive);
    return s;
}

// Ranks a link by what it declares, without fetching it. A PNG "icon" of 32x32 scores 300 + 60 + 8
// = 368, while a PNG apple-touch-icon of 180x180 scores 240 + 60 + 45 = 345, so the plain icon is
// tried first.
std::int64_t BrowserFaviconService::iconScore(const QString& relationship, const std::optional<QString>& type,
                                              const std::optional<QString>& sizes)
{
    std::int64_t score = whitespaceTokens(relationship).contains(QStringLiteral("icon")) ? 300 : 240;

    const QString t = type ? type->toLower() : QString();
    // The first match counts, and an undeclared or unlisted type adds nothing. "image/x-icon" and
    // "image/vnd.microsoft.icon" both reach the "icon" case.
    if (t.contains(QLatin1String("png")))
        score += 60;
    else if (t.contains(QLatin1String("webp")) || t.contains(QLatin1String("avif")))
        score += 55;
    else if (t.contains(QLatin1String("icon")))
        score += 50;
    else if (t.contains(QLatin1String("jpeg")))
        score += 20;

    if (sizes) {
        // Each listed size adds its own share: "16x16 32x32" gives 4 + 8 = 12.
        for (const QString& token : whitespaceTokens(sizes->toLower())) {
            const qsizetype x = token.indexOf(QLatin1Char('x'));
            QStringList parts;
            if (x < 0) {
                parts << token;
            } else {
                // Empty halves are dropped, so "x32" or "32x" yields one part and no points. The
                // split is at the first x only, so "32x32x32" leaves "32x32" as its second part,
                // which fails to parse as a number.
                if (x > 0)
                    parts << token.left(x);
                if (x + 1 < token.size())
                    parts << token.mid(x + 1);
            }
            bool okW = false, okH = false;
            const qint64 w = parts.size() == 2 ? parts[0].toLongLong(&okW) : 0;
            const qint64 h = parts.size() == 2 ? parts[1].toLongLong(&okH) : 0;
            // A quarter of the longer side, capped at 80, which a side of 320 reaches; larger
            // icons gain nothing more.
            if (okW && okH && w > 0 && h > 0)
                score += std::min<qint64>(std::max(w, h) / 4, 80);
            else if (token == QLatin1String("any"))
                score += 5;
        }
    }
    return score;
}

// Searches the text for link tags with a pattern and builds no document tree, so a tag inside a
// comment or script matches too. Links that fail a check are skipped one by one, and the result is
// in page order, unsorted and possibly with duplicates; orderedCandidates settles both.
std::vector<IconCandidate> BrowserFaviconService::iconCandidates(const QString& text, const QUrl& baseURL,
                                                                 const WebOrigin& origin)
{
    static const QRegularExpression linkTag(QStringLiteral("<link\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
    std::vector<IconCandidate> result;
    if (!linkTag.isValid())
        return result;
    std::int64_t number = -1;
    auto it = linkTag.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Counted before the checks, so the number is the tag's place among all link tags of the
        // page and breaks ties between equal scores.
        ++number;
        const QHash<QString, QString> attrs = attributes(m.captured(0));
        const auto rel = attrs.constFind(QStringLiteral("rel"));
        const auto href = attrs.constFind(QStringLiteral("href"));
        const auto type = attrs.constFind(QStringLiteral("type"));
        const auto sizes = attrs.constFind(QStringLiteral("sizes"));
        if (rel == attrs.constEnd() || href == attrs.constEnd() || !isIconRelationship(rel->toLower()))
            continue;
        // Vector icons are never decoded, so their links are not worth a request.
        if (type != attrs.constEnd() && type->toLower().contains(QLatin1String("svg")))
            continue;

        // Decoded before trimming and measuring, so the length limit applies to the address as it
        // will be parsed.
        const QString reference = decodeHTMLEntities(*href).trimmed();
        if (reference.isEmpty() || reference.size() > kMaxIconURLLength)
            continue;
        const QUrl relative(reference, QUrl::TolerantMode);
        if (!relative.isValid())
            continue;
        QUrl resolved = baseURL.resolved(relative);
        // The result stays relative when the base has no scheme, and such an address cannot be
        // requested.
        if (!resolved.isValid() || resolved.isRelative())
            continue;
        // A fragment does not change which resource is fetched. Without it, /i.png#a and /i.png#b
        // become one address for orderedCandidates.
        resolved.setFragment(QString());
        // Icons outside the site's own origin are dropped here, before they can take up one of the
        // limited candidate places.
        if (!resolved.isValid() || WebOrigin::fromURL(resolved) != origin)
            continue;

        result.push_back(IconCandidate{
            resolved,
            iconScore(rel->toLower(), type != attrs.constEnd() ? std::optional<QString>(*type) : std::nullopt,
                      sizes != attrs.constEnd() ? std::optional<QString>(*sizes) : std::nullopt),
            number});
    }
    return result;
}

// Removes duplicates first and sorts afterwards. An address listed twice keeps the entry with the
// higher score, or the earlier one when the scores are equal, so it is requested once at its best
// rank.
std::vector<IconCandidate> BrowserFaviconService::orderedCandidates(const std::vector<IconCandidate>& candidates)
{
    std::vector<IconCandidate> kept;
    QHash<QByteArray, std::size_t> byAddress;
    for (const IconCandidate& c : candidates) {
        const QByteArray key = c.url.toEncoded();
        const auto found = byAddress.constFind(key);
        if (found == byAddress.constEnd()) {
            // The size before the push is the index the new entry gets. Entries are replaced in
            // place and never removed in this loop, so stored indexes stay valid.
            byAddress.insert(key, kept.size());
            kept.push_back(c);
        } else if (c.score > kept[*found].score) {
            kept[*found] = c;
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const IconCandidate& a, const IconCandidate& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.order < b.order;
    });
    return kept;
}

// Scores of 18 to 20 lie below 240, the least iconScore gives, so links found in the page are
// tried before these paths. If the page itself links /favicon.png, orderedCandidates keeps the
// link's higher score.
std::vector<IconCandidate> BrowserFaviconService::fallbackCandidates(const WebOrigin& origin)
{
    constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* path;
        std::int64_t score;
        std::int64_t order;
    } fallbacks[] = {
        {"/favicon.png", 20, last - 3},
        {"/apple-touch-icon.png", 19, last - 2},
        {"/apple-touch-icon-precomposed.png", 18, last - 1},
    };
    std::vector<IconCandidate> result;
    for (const auto& f : fallbacks) {
        if (auto u = origin.url(QString::fromLatin1(f.path)))
            result.push_back(IconCandidate{*u, f.score, f.order});
    }
    return result;
}

// Fetches one address and decodes it; absent when the download, the declared type or the decoding
// fails, so that download can go on to the next address.
std::optional<QImage> BrowserFaviconService::downloadImage(HttpTransport& transport, const QUrl& url,
                                                           const WebOrigin& origin)
{
    const auto resource = downloadResource(transport, url, origin, kMaxImageBytes, false, kImageAccept);
    if (!resource)
        return std::nullopt;
    // Turns away plain mismatches, such as an HTML error page sent in place of an icon. A missing
    // or generic binary type passes, because the decoder finds the format from the content. SVG
    // also passes here but is refused there.
    if (const auto type = mediaType(resource->response)) {
        const QString lower = type->toLower();
        const bool imageLike =
            lower.startsWith(QLatin1String("image/")) || lower == QLatin1String("application/octet-stream")
            || lower == QLatin1String("binary/octet-stream") || lower == QLatin1String("application/x-icon")
            || lower == QLatin1String("application/vnd.microsoft.icon");
        if (!imageLike)
            return std::nullopt;
    }
    return decodeBoundedRasterImage(resource->data);
}

// Works from the cheapest guess to the widest search and returns the first image that decodes,
// without comparing it with later ones. Absent when every address tried has failed.
std::optional<QImage> BrowserFaviconService::download(HttpTransport& transport, const WebOrigin& origin)
{
    // When this succeeds, the front page is never fetched.
    if (const auto icon = origin.url(QStringLiteral("/favicon.ico"))) {
        if (auto image = downloadImage(transport, *icon, origin))
            return image;
    }

    std::vector<IconCandidate> candidates;
    if (const auto root = origin.url(QStringLiteral("/"))) {
        const auto page = downloadResource(transport, *root, origin, kMaxPageBytes, true, kPageAccept);
        if (page && isHTML(page->response)) {
            // Relative links are resolved against the address the page finally came from: after a
            // redirect from / to /en/, "icon.png" means /en/icon.png.
            const QUrl base = page->response.finalUrl.isEmpty() ? *root : page->response.finalUrl;
            candidates = iconCandidates(QString::fromUtf8(page->data), base, origin);
        }
    }
    // Added even when the page could not be fetched or was not HTML; they are then the only
    // candidates.
    for (IconCandidate& c : fallbackCandidates(origin))
        candidates.push_back(std::move(c));

    std::vector<IconCandidate> ordered = orderedCandidates(candidates);
    // Cut after sorting, so the lowest scores go first: a page with many icon links can push out
    // the fallbacks.
    if (ordered.size() > std::size_t(kMaxCandidates))
        ordered.resize(std::size_t(kMaxCandidates));
    for (const IconCandidate& c : ordered) {
        if (auto image = downloadImage(transport, c.url, origin))
            return image;
    }
    return std::nullopt;
}

// Passing here is necessary but not sufficient: HEIC, HEIF and AVIF are on the list, yet
// excessiveWork refuses them afterwards.
bool BrowserFaviconService::isAllowedRasterType(const QString& typeIdentifier)
{
    static const QStringList allowed = {
        QStringLiteral("public.png"),           QStringLiteral("public.jpeg"),
        QStringLiteral("com.compuserve.gif"),   QStringLiteral("com.microsoft.ico"),
        QStringLiteral("com.microsoft.bmp"),    QStringLiteral("public.tiff"),
        QStringLiteral("org.webmproject.webp"), QStringLiteral("public.heic"),
        QStringLiteral("public.heif"),          QStringLiteral("public.avif"),
    };
    return allowed.contains(typeIdentifier.toLower());
}

// Formats missing from the table give a null string, which isAllowedRasterType refuses. Cursor,
// SVG and icns files have identifiers here but are refused as well, since the allowed list does
// not name them.
QString BrowserFaviconService::rasterTypeIdentifier(const QByteArray& readerFormat)
{
    static const QHash<QByteArray, QString> identifiers = {
        {"png", QStringLiteral("public.png")},
        {"jpeg", QStringLiteral("public.jpeg")},
        {"jpg", QStringLiteral("public.jpeg")},
        {"gif", QStringLiteral("com.compuserve.gif")},
        {"ico", QStringLiteral("com.microsoft.ico")},
        {"cur", QStringLiteral("com.microsoft.cur")},
        {"bmp", QStringLiteral("com.microsoft.bmp")},
        {"dib", QStringLiteral("com.microsoft.bmp")},
        {"tif", QStringLiteral("public.tiff")},
        {"tiff", QStringLiteral("public.tiff")},
        {"webp", QStringLiteral("org.webmproject.webp")},
        {"heic", QStringLiteral("public.heic")},
        {"heif", QStringLiteral("public.heif")},
        {"avif", QStringLiteral("public.avif")},
        {"svg", QStringLiteral("public.svg-image")},
        {"svgz", QStringLiteral("public.svg-image")},
        {"icns", QStringLiteral("com.apple.icns")},
    };
    return identifiers.value(readerFormat.toLower());
}

// Uses two readers: one probes format, frame count and sizes, the other decodes the single frame
// chosen. The checks run from cheap to costly, and each failure gives an absent result. A returned
// image has sides of 1 to 256 pixels.
std::optional<QImage> BrowserFaviconService::decodeBoundedRasterImage(const QByteArray& data)
{
    if (data.isEmpty())
        return std::nullopt;

    // Declared before the reader, which does not own its device, so that the buffer is destroyed
    // after it.
    QBuffer probeBuffer;
    probeBuffer.setData(data);
    probeBuffer.open(QIODevice::ReadOnly);
    QImageReader probe(&probeBuffer);
    probe.setDecideFormatFromContent(true);
    if (!probe.canRead())
        return std::nullopt;
    const QByteArray format = probe.format().toLower();
    if (!isAllowedRasterType(rasterTypeIdentifier(format)))
        return std::nullopt;
    // What the file makes the decoder do, beyond the frame sizes, is checked before
    // any of it runs (reading a PNG's header already inflates its text chunks): a
    // download permit and a worker are held while it decodes.
    if (const auto reason = IconDecodingWork::excessiveWork(format, data)) {
        Log::registry().debug(QStringLiteral("site icon not decoded: %1").arg(*reason));
        return std::nullopt;
    }
    // Handlers that cannot count report 0; they hold one image.
    int count = probe.imageCount();
    if (count == 0)
        count = 1;
    // A negative count reports an error. The upper limit also bounds the number of jumps in the
    // size loop below.
    if (count < 1 || count > kMaxFrames)
        return std::nullopt;

    // Frame sizes come from headers only: nothing is decoded before the bounds hold.
    std::vector<QSize> sizes;
    if (format == "ico") {
        const auto fromFile = iconFileFrameSizes(data);
        // The directory and the decoder must agree on the count; otherwise an index into these
        // sizes could name a different image when the decoder jumps to it.
        if (!fromFile || int(fromFile->size()) != count)
            return std::nullopt;
        sizes = *fromFile;
    } else {
        for (int i = 0; i < count; ++i) {
            // Formats that cannot step between frames share one canvas size.
            if (i == 0 || !probe.jumpToImage(i))
                sizes.push_back(i == 0 ? probe.size() : sizes.front());
            else
                sizes.push_back(probe.size());
        }
    }
    // Picks the frame with the largest area among those within bounds, the earliest on a tie. Of
    // 16, 32 and 48 pixel squares the last wins with 2304; a 2048 pixel square beside them is
    // passed over and does not spoil the file.
    int picked = -1;
    qint64 pickedArea = 0;
    for (int i = 0; i < int(sizes.size()); ++i) {
        if (!withinFrameBounds(sizes[std::size_t(i)]))
            continue;
        const qint64 area = qint64(sizes[std::size_t(i)].width()) * sizes[std::size_t(i)].height();
        if (area > pickedArea) {
            picked = i;
            pickedArea = area;
        }
    }
    if (picked < 0)
        return std::nullopt;
    // Decoding starts from a fresh buffer and reader, because the probe may have moved on to
    // another frame. The reader is given the format whose work was checked.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Applies the orientation stored in the file. A quarter turn swaps the sides, which the later
    // check tolerates because both have the same limits.
    reader.setAutoTransform(true);
    // A new reader already stands at frame 0, so formats that cannot jump still work for it.
    if (picked > 0 && !reader.jumpToImage(picked))
        return std::nullopt;
    QImage frame;
    if (!reader.read(&frame) || frame.isNull())
        return std::nullopt;
    // The decoder is held to what the header promised.
    if (!withinFrameBounds(frame.size()))
        return std::nullopt;
    // Only shrinks: 1024 x 512 becomes 256 x 128, and a 32 pixel icon keeps its size.
    if (std::max(frame.width(), frame.height()) > kMaxThumbnailSide)
        frame = frame.scaled(kMaxThumbnailSide, kMaxThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Gives every source format the same pixel layout, one that QPainter draws efficiently.
    frame = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Also catches a failed scaling or conversion, which leaves a null image with sides of 0.
    if (frame.width() < 1 || frame.height() < 1 || frame.width() > kMaxThumbnailSide
        || frame.height() > kMaxThumbnailSide)
        return std::nullopt;
    return frame;
}

} // namespace ambrellis
