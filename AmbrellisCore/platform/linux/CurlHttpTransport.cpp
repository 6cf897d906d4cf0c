/*
 * Performs one blocking HTTP GET on a fresh curl handle and returns either a response or an
 * HttpError. get() screens the URL, sets the options, then lets curl push data into onHeader and
 * onBody, which collect it in a Transfer on get()'s own stack. Calls share just options_ and
 * curl's one-time global setup. A status such as 404 still comes back as a response; errors are
 * for requests that could not be made or finished.
 */
#include "platform/linux/CurlHttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace ambrellis {

namespace {

void ensureGlobalInit()
{
    static std::once_flag once;
    // Threads arriving together wait here until the one setup has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    // Negative means no limit.
    qint64 maxBody = -1;
    QByteArray body;
    bool truncated = false;
    HttpHeaders headers;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // With a limit of 10 and 8 bytes held, a chunk of 5 adds 2 and ends the transfer; a body of
    // exactly 10 is not marked truncated. curl decodes before calling this, so the limit counts
    // decompressed bytes.
    if (t->maxBody >= 0 && t->body.size() + qint64(n) > t->maxBody) {
        t->body.append(data, qsizetype(t->maxBody - t->body.size()));
        t->truncated = true;
        return 0; // stops the transfer
    }
    t->body.append(data, qsizetype(n));
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // curl's data has no terminating zero, so the length must be passed along.
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->headers.clear(); // a new response (after a redirect or a 100 Continue)
    } else if (const auto colon = line.indexOf(':'); colon > 0) {
        // Names are stored in lower case, and a repeated header is appended as a further entry.
        // The blank line that ends the headers has no colon and is skipped.
        t->headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return n;
}

// curl reads 0 as "no limit": a positive budget below a millisecond must stay a limit.
long timeoutMilliseconds(double seconds)
{
    // Written as a negation so that NaN lands here too. Above zero, 0.0004 s rounds up to 1 ms and
    // 1.5 s gives 1500.
    if (!(seconds > 0))
        return 1;
    return std::max(1L, long(std::ceil(seconds * 1000)));
}

} // namespace

CurlHttpTransport::CurlHttpTransport() : CurlHttpTransport(Options{}) {}

// curl's global state (and the TLS library under it) is set up at the first
// transfer, not here: a switcher that never fetches never pays for it.
CurlHttpTransport::CurlHttpTransport(Options options) : options_(std::move(options)) {}

HttpResult CurlHttpTransport::get(const HttpRequest& request)
{
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || request.url.host().isEmpty()
        || (scheme != QLatin1String("https") && (request.httpsOnly || scheme != QLatin1String("http"))))
        return HttpError{HttpError::Kind::invalidRequest, QStringLiteral("unsupported URL")};

    ensureGlobalInit();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return HttpError{HttpError::Kind::transport, QStringLiteral("curl_easy_init failed")};
    CURL* h = curl.get();

    Transfer transfer;
    transfer.maxBody = request.maxBodyBytes;
    const QByteArray urlText = request.url.toEncoded();

    curl_slist* headerList = nullptr;
    for (const auto& [k, v] : request.headers)
        headerList = curl_slist_append(headerList, (k + ": " + v).constData());
    // curl copies the strings but not the list, so the list has to live until the transfer is
    // over.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headersGuard(headerList, curl_slist_free_all);

    // The scheme check above sees just the first URL; this also stops a redirect from https to
    // http when httpsOnly is set.
    const char* protocols = request.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_URL, urlText.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects);
    // Covers the whole call, redirects included.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMilliseconds(request.timeoutSeconds));
    if (request.connectTimeoutSeconds > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMilliseconds(request.connectTimeoutSeconds));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""); // every encoding curl can decode
    curl_easy_setopt(h, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caPath = options_.caBundlePath.toLocal8Bit();
    if (!caPath.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caPath.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    // onBody's deliberate stop reaches us as a write error; with truncated set it is a success
    // with a shortened body.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.truncated)) {
        const auto kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::timeout
            : (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS) ? HttpError::Kind::refused
                                                                                     : HttpError::Kind::transport;
        return HttpError{kind, QString::fromUtf8(curl_easy_strerror(rc))};
    }

    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    char* effective = nullptr;
    // The string belongs to the handle, so it is copied into finalUrl before curl is cleaned up.
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    response.finalUrl = effective ? QUrl::fromEncoded(QByteArray(effective)) : request.url;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    response.bodyTruncated = transfer.truncated;
    return response;
}

} // namespace ambrellis
