#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace ambrellis {

// The HTTPS origin a page belongs to. Site icons are only ever fetched from the
// origin of the page they stand for.
struct WebOrigin {
    QString scheme; // always "https"
    QString host;   // lower-cased, never empty
    int port = 443; // 1 to 65535

    friend bool operator==(const WebOrigin&, const WebOrigin&) = default;

    // The origin of an address: HTTPS, a host, no user information, a valid port.
    static std::optional<WebOrigin> fromURL(const QUrl& url);
    // The same for an address given as text.
    static std::optional<WebOrigin> fromPageURL(const QString& pageURL);

    // The address of `path` (which must start with "/") at this origin; the default
    // port is never written.
    std::optional<QUrl> url(const QString& path) const;
};

inline size_t qHash(const WebOrigin& o, size_t seed = 0) { return qHashMulti(seed, o.scheme, o.host, o.port); }

} // namespace ambrellis

template <>
struct std::hash<ambrellis::WebOrigin> {
    size_t operator()(const ambrellis::WebOrigin& o) const noexcept { return ambrellis::qHash(o); }
};
