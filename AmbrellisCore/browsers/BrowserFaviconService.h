#pragma once

#include "browsers/DownloadGate.h"
#include "browsers/WebOrigin.h"
#include "platform/HttpTransport.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

class Clock;
class WorkQueue;

// One fetched body and the response that carried it.
struct DownloadedResource {
    QByteArray data;       // never empty
    HttpResponse response; // finalUrl is the address the body came from
};

// A declared or conventional icon address at the page's origin.
struct IconCandidate {
    QUrl url;
    std::int64_t score = 0;
    std::int64_t order = 0;

    friend bool operator==(const IconCandidate&, const IconCandidate&) = default;
};

struct CachedImage {
    QImage image;
    std::int64_t cost = 0; // bytes per line times height
};

struct FaviconRequestTimeouts {
    double requestSeconds = 1.5;  // connection and TLS set-up of one request
    double resourceSeconds = 2.0; // the whole download, redirects included
};

// Resolves and keeps the site icons of browser pages. Every request goes to the
// page's own HTTPS origin only; answers, failures and in-flight downloads are kept
// per origin, and all downloads of the process share one gate of four permits.
// Thread-safe: its state sits behind one mutex and no call blocks on the network.
class BrowserFaviconService final {
public:
    using Timeouts = FaviconRequestTimeouts;

    struct Dependencies {
        std::shared_ptr<HttpTransport> transport; // the platform's; null: no icon is fetched
        const Clock* clock = nullptr;             // null: the system clock
        std::shared_ptr<DownloadGate> gate;       // null: the process-wide gate
        WorkQueue* queue = nullptr;               // null: the shared download queue
    };

    static constexpr int kMaxCachedImages = 128;
    static constexpr std::int64_t kMaxCacheBytes = 8'388'608;
    static constexpr int kMaxRememberedFailures = 256;
    static constexpr double kFailureLifetimeSeconds = 300;
    static constexpr int kMaxInFlight = 32;
    static constexpr int kMaxInFlightForPrefetch = 4;
    static constexpr std::int64_t kMaxImageBytes = 1'048'576;
    static constexpr std::int64_t kMaxPageBytes = 524'288;
    static constexpr int kMaxCandidates = 6;
    static constexpr int kMaxIconURLLength = 4096;
    static constexpr int kMaxRedirects = 10;
    static const QByteArray kUserAgent;
    static const QByteArray kImageAccept;
    static const QByteArray kPageAccept;

    explicit BrowserFaviconService(Dependencies dependencies);
    ~BrowserFaviconService();
    BrowserFaviconService(const BrowserFaviconService&) = delete;
    BrowserFaviconService& operator=(const BrowserFaviconService&) = delete;

    // The site icon of the page at `pageURL`, or nothing. Never fails otherwise:
    // pages without an HTTPS origin, remembered failures and requests refused for
    // load answer nothing at once. `prefetch` marks a request that may be dropped
    // while four or more downloads are in flight.
    QFuture<std::optional<QImage>> favicon(const QString& pageURL, bool prefetch = false);

    struct Snapshot {
        int cachedImages = 0;
        std::int64_t cacheBytes = 0;
        int rememberedFailures = 0;
        int inFlight = 0;
    };
    Snapshot snapshot() const;

    // The one gate every download of the process passes, four permits.
    static std::shared_ptr<DownloadGate> downloadGate();

    // Origins and bounded same-origin requests. Blocking; call off the main thread.
    static std::optional<DownloadedResource> downloadResource(HttpTransport& transport, const QUrl& url,
                                                              const WebOrigin& origin, std::int64_t maximumBytes,
                                                              bool allowTruncation, const QByteArray& accept,
                                                              Timeouts timeouts = {});

    // Discovery and decoding. `download` and `downloadImage` block on the network.
    static std::optional<QImage> download(HttpTransport& transport, const WebOrigin& origin);
    static std::optional<QImage> downloadImage(HttpTransport& transport, const QUrl& url, const WebOrigin& origin);
    static bool isHTML(const HttpResponse& response);
    // The media type without parameters; absent when the response names none.
    static std::optional<QString> mediaType(const HttpResponse& response);
    static QHash<QString, QString> attributes(const QString& tagText);
    static bool isIconRelationship(const QString& relationship);
    static QString decodeHTMLEntities(const QString& text);
    static std::int64_t iconScore(const QString& relationship, const std::optional<QString>& type,
                                  const std::optional<QString>& sizes);
    static std::vector<IconCandidate> iconCandidates(const QString& text, const QUrl& baseURL, const WebOrigin& origin);
    static std::vector<IconCandidate> orderedCandidates(const std::vector<IconCandidate>& candidates);
    static std::vector<IconCandidate> fallbackCandidates(const WebOrigin& origin);
    static bool isAllowedRasterType(const QString& typeIdentifier);
    // The type identifier of a format name as Qt's image reader reports it.
    static QString rasterTypeIdentifier(const QByteArray& readerFormat);
    static std::optional<QImage> decodeBoundedRasterImage(const QByteArray& data);

private:
    struct State;
    static void finishDownload(std::shared_ptr<State> state, const WebOrigin& origin,
                               const std::optional<QImage>& image);

    std::shared_ptr<State> state_;
};

} // namespace ambrellis
