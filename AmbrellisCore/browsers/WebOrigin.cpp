/*
 * Reduces a page address to an HTTPS origin that compares equal for the same host and port,
 * answers nullopt for anything else, and builds addresses back from an origin and a path.
 */
#include "browsers/WebOrigin.h"

namespace ambrellis {

std::optional<WebOrigin> WebOrigin::fromURL(const QUrl& url)
{
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    if (url.scheme().toLower() != QLatin1String("https"))
        return std::nullopt;
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty())
        return std::nullopt;
    // Even an empty user name ("https://@host/") counts as user information.
    if (!url.userInfo().isEmpty() || !url.userName().isNull() || !url.password().isNull()
        || url.authority().contains(QLatin1Char('@')))
        return std::nullopt;
    // A missing port becomes 443, so an address with ":443" and one without give equal origins; an
    // explicit 0 fails the range check.
    const int port = url.port(443);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return WebOrigin{QStringLiteral("https"), host, port};
}

std::optional<WebOrigin> WebOrigin::fromPageURL(const QString& pageURL)
{
    const QUrl url(pageURL, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return fromURL(url);
}

std::optional<QUrl> WebOrigin::url(const QString& path) const
{
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QUrl u;
    u.setScheme(scheme);
    u.setHost(host);
    if (port != 443)
        u.setPort(port);
    // setPath() takes decoded text by default, so a "?" in the path is encoded as %3F and starts
    // no query.
    u.setPath(path);
    if (!u.isValid())
        return std::nullopt;
    return u;
}

} // namespace ambrellis
