// Bounded same-origin requests: the only HTTP traffic toward the sites the user visits.
#include "browsers/BrowserFaviconService.h"

#include <QElapsedTimer>

#include <algorithm>

namespace ambrellis {

const QByteArray BrowserFaviconService::kUserAgent = QByteArrayLiteral("Ambrellis/1.0 favicon resolver");
// The three named formats carry the implied weight 1, other images 0.9 and anything else 0.1, so a
// server that negotiates prefers a known format yet may still answer with another type.
const QByteArray BrowserFaviconService::kImageAccept =
    QByteArrayLiteral("image/avif,image/webp,image/png,image/*;q=0.9,*/*;q=0.1");
const QByteArray BrowserFaviconService::kPageAccept = QByteArrayLiteral("text/html,application/xhtml+xml;q=0.9");

namespace {

// Other 3xx codes, such as 304, are not followed: they fall through to the range check in
// downloadResource and end as no result. Since every hop is a GET, 303 and 307 need no different
// handling.
bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

std::optional<QString> BrowserFaviconService::mediaType(const HttpResponse& response)
{
    const QByteArray value = response.header("content-type");
    // Parameters are cut off before trimming, so "text/html ; charset=utf-8" gives "text/html".
    // Letter case is kept as sent, so a comparison by the caller has to ignore it.
    const QString type =
        QString::fromLatin1(value.left(value.indexOf(';') < 0 ? value.size() : value.indexOf(';'))).trimmed();
    if (type.isEmpty())
        return std::nullopt;
    return type;
}

std::optional<DownloadedResource> BrowserFaviconService::downloadResource(HttpTransport& transport, const QUrl& url,
                                                                          const WebOrigin& origin,
                                                                          std::int64_t maximumBytes,
                                                                          bool allowTruncation,
                                                                          const QByteArray& accept, Timeouts timeouts)
{
    if (WebOrigin::fromURL(url) != origin || maximumBytes <= 0)
        return std::nullopt;

    // One clock runs for the whole chain, so redirects share resourceSeconds instead of each
    // getting it anew: with 10 allowed and 4 spent on earlier hops, the next request gets 6.
    QElapsedTimer elapsed;
    elapsed.start();
    QUrl current = url;
    current.setFragment(QString());
    // Redirects are followed here, one hop at a time, so every hop's origin is checked
    // before anything is sent to it.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        const double remaining = timeouts.resourceSeconds - double(elapsed.elapsed()) / 1000.0;
        if (remaining <= 0)
            return std::nullopt;

        HttpRequest request;
        request.url = current;
        request.headers = {{QByteArrayLiteral("Accept"), accept}, {QByteArrayLiteral("User-Agent"), kUserAgent}};
        // Never below a millisecond: the transport reads a zero limit as no limit.
        request.timeoutSeconds = std::max(remaining, 0.001);
        request.connectTimeoutSeconds = std::max(std::min(timeouts.requestSeconds, remaining), 0.001);
        // The transport must hand redirects back unfollowed, or a request could reach another
        // origin before the check below has run.
        request.followRedirects = false;
        request.maxRedirects = 0;
        request.maxBodyBytes = maximumBytes;
        request.httpsOnly = true;

        const HttpResult result = transport.get(request);
        if (!result.ok())
            return std::nullopt;
        HttpResponse response = result.response();

        if (isFollowedRedirect(response.status)) {
            const QByteArray location = response.header("location").trimmed();
            if (location.isEmpty())
                return std::nullopt;
            // Relative targets are resolved against the current hop, not the first URL: "icon.png"
            // received from "/a/b" becomes "/a/icon.png".
            QUrl next = current.resolved(QUrl(QString::fromUtf8(location)));
            // A hop to another origin (host, port or scheme) is refused; the redirect
            // response then stands as the final one and fails the status check.
            if (!next.isValid() || WebOrigin::fromURL(next) != origin)
                return std::nullopt;
            next.setFragment(QString());
            current = next;
            continue;
        }

        if (response.status < 200 || response.status > 299)
            return std::nullopt;
        if (response.finalUrl.isEmpty())
            response.finalUrl = current;
        if (WebOrigin::fromURL(response.finalUrl) != origin)
            return std::nullopt;
        // A caller that cannot use a partial body is covered twice: by the announced length, and
        // by the truncation flag for responses that announce no length. A length that does not
        // parse is ignored.
        if (!allowTruncation) {
            bool announced = false;
            const qint64 length = response.header("content-length").trimmed().toLongLong(&announced);
            if ((announced && length > maximumBytes) || response.bodyTruncated)
                return std::nullopt;
        }
        if (response.body.size() > maximumBytes)
            response.body.truncate(qsizetype(maximumBytes));
        if (response.body.isEmpty())
            return std::nullopt;
        DownloadedResource resource;
        resource.data = response.body;
        resource.response = std::move(response);
        return resource;
    }
    // Reached when the last permitted hop still redirects; the loop sends at most kMaxRedirects +
    // 1 requests.
    return std::nullopt;
}

} // namespace ambrellis
