/*
 * Parses URL text strictly and reads back a URL's host, scheme or encoded text.
 */
#include "common/Url.h"

namespace ambrellis::url {

std::optional<QUrl> parse(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        const ushort u = c.unicode();
        // Whitespace is refused rather than trimmed, so text with a trailing newline gives
        // nullopt.
        if (u <= 0x20 || u == 0x7f || c.isSpace())
            return std::nullopt;
    }
    QUrl u(text, QUrl::StrictMode);
    if (!u.isValid())
        return std::nullopt;
    return u;
}

QString host(const QUrl& u) { return u.host(QUrl::FullyDecoded); }

QString scheme(const QUrl& u) { return u.scheme().toLower(); }

QString text(const QUrl& u) { return QString::fromUtf8(u.toEncoded()); }

} // namespace ambrellis::url
