/*
 * Fetches a URL with libcurl and blocks the calling thread until the transfer ends. get() checks
 * the URL, has curl() load the library, sets up a handle and runs it; meanwhile onHeader() and
 * onBody() fill a Transfer, whose contents then move into the response. Calls share just the table
 * of functions, as handle and Transfer belong to one call. An HTTP status such as 404 is an
 * ordinary response; HttpError is for requests that were refused or did not complete.
 */
#include "platform/linux/system/CurlHttpTransport.h"

#include "common/Log.h"
#include "platform/linux/system/SharedLibrary.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace ambrellis {

namespace {

// libcurl, and the TLS, Kerberos and LDAP libraries under it, are opened at the first
// transfer: most sessions never fetch.
struct Curl {
    // The types come from curl's header and the addresses from the library at run time, so this
    // code needs no linking against libcurl.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    QString failure; // why it could not be opened; empty once usable
};

const Curl& curl()
{
    // A static is initialised once even when several threads arrive together. A failure is kept
    // too, so later transfers report it without another try.
    static const Curl loaded = [] {
        Curl c;
        // Never closed: transfers may start on any thread at any time.
        QString why;
        void* library = SharedLibrary::open("libcurl.so.4", &why);
        if (!library) {
            c.failure = QStringLiteral("libcurl could not be loaded: %1").arg(why);
            return c;
        }
        const bool all = SharedLibrary::resolve(library, "curl_global_init", c.global_init)
                         && SharedLibrary::resolve(library, "curl_easy_init", c.easy_init)
                         && SharedLibrary::resolve(library, "curl_easy_cleanup", c.easy_cleanup)
                         && SharedLibrary::resolve(library, "curl_easy_setopt", c.easy_setopt)
                         && SharedLibrary::resolve(library, "curl_easy_perform", c.easy_perform)
                         && SharedLibrary::resolve(library, "curl_easy_getinfo", c.easy_getinfo)
                         && SharedLibrary::resolve(library, "curl_easy_strerror", c.easy_strerror)
                         && SharedLibrary::resolve(library, "curl_slist_append", c.slist_append)
                         && SharedLibrary::resolve(library, "curl_slist_free_all", c.slist_free_all);
        if (!all) {
            c.failure = QStringLiteral("libcurl lacks a function this program needs");
            return c;
        }
        // Has to come before the first easy handle; inside this initialiser no other thread can be
        // using the table yet.
        c.global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return loaded;
}

struct Transfer {
    // Negative means no limit; 0 allows no body at all.
    qint64 maxBody = -1;
    QByteArray body;
    bool truncated = false;
    HttpHeaders headers;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // With a limit of 10 and 8 bytes held, a chunk of 5 adds 2 and marks the body truncated. A
    // chunk of 2 fits exactly and does not.
    if (t->maxBody >= 0 && t->body.size() + qint64(n) > t->maxBody) {
        t->body.append(data, qsizetype(t->maxBody - t->body.size()));
        t->truncated = true;
        // Any count other than n makes curl fail with CURLE_WRITE_ERROR, which get() accepts when
        // truncated is set.
        return 0; // stops the transfer
    }
    t->body.append(data, qsizetype(n));
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Trimming takes off the line ending; the blank line that closes the headers then has no colon
    // and is passed over.
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->headers.clear(); // a new response (after a redirect or a 100 Continue)
    } else if (const auto colon = line.indexOf(':'); colon > 0) {
        // "Content-Type: text/html" is stored as "content-type" and "text/html". A repeated header
        // gets an entry for each time, in order of arrival.
        t->headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return n;
}

// curl reads 0 as "no limit": a positive budget below a millisecond must stay a limit.
long timeoutMilliseconds(double seconds)
{
    // Written this way round so that NaN is caught along with zero and negative values.
    if (!(seconds > 0))
        return 1;
    // Rounded up: 0.0004 seconds gives 1 ms, 1.5 gives 1500.
    return std::max(1L, long(std::ceil(seconds * 1000)));
}

} // namespace

CurlHttpTransport::CurlHttpTransport() : CurlHttpTransport(Options{}) {}

// The first variable that is set decides. If its file cannot be read the second is not tried, and
// the empty result stands for the system's certificates.
QString CurlHttpTransport::trustAnchors(const QProcessEnvironment& environment)
{
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const QString path = environment.value(QLatin1String(name));
        if (path.isEmpty())
            continue;
        const QFileInfo file(path);
        if (file.isFile() && file.isReadable()) {
            Log::app().info(
                QStringLiteral("trusting the certificates of %1, which %2 names").arg(path, QLatin1String(name)));
            return file.absoluteFilePath();
        }
        Log::app().info(QStringLiteral("%1 names %2, which is not a readable file; trusting the system's certificates")
                            .arg(QLatin1String(name), path));
        return {};
    }
    return {};
}

// curl's global state (and the TLS library under it) is set up at the first
// transfer, not here: a switcher that never fetches never pays for it.
CurlHttpTransport::CurlHttpTransport(Options options) : options_(std::move(options)) {}

HttpResult CurlHttpTransport::get(const HttpRequest& request)
{
    const QString scheme = request.url.scheme().toLower();
    // Plain http passes unless httpsOnly is set; ftp and other schemes are turned down before
    // libcurl is even loaded.
    if (!request.url.isValid() || request.url.host().isEmpty()
        || (scheme != QLatin1String("https") && (request.httpsOnly || scheme != QLatin1String("http"))))
        return HttpError{HttpError::Kind::invalidRequest, QStringLiteral("unsupported URL")};

    const Curl& lib = curl();
    if (!lib.failure.isEmpty())
        return HttpError{HttpError::Kind::transport, lib.failure};
    // Frees the handle on every way out of the function.
    std::unique_ptr<CURL, void (*)(CURL*)> handle(lib.easy_init(), lib.easy_cleanup);
    if (!handle)
        return HttpError{HttpError::Kind::transport, QStringLiteral("curl_easy_init failed")};
    CURL* h = handle.get();

    Transfer transfer;
    transfer.maxBody = request.maxBodyBytes;
    const QByteArray urlText = request.url.toEncoded();

    curl_slist* headerList = nullptr;
    // curl copies the text, so the temporary string may go; the returned pointer is the list's
    // head and must be kept.
    for (const auto& [k, v] : request.headers)
        headerList = lib.slist_append(headerList, (k + ": " + v).constData());
    // curl does not copy the list itself, so it has to last until the transfer is over.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headersGuard(headerList, lib.slist_free_all);

    const char* protocols = request.httpsOnly ? "https" : "http,https";
    lib.easy_setopt(h, CURLOPT_URL, urlText.constData());
    lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects get the same list, so an httpsOnly request cannot be led on to plain http.
    lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    lib.easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects);
    // Covers the whole transfer, redirects included; the connection limit below runs within it.
    lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMilliseconds(request.timeoutSeconds));
    if (request.connectTimeoutSeconds > 0)
        lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMilliseconds(request.connectTimeoutSeconds));
    // Bodies reach onBody() already decoded, so maxBody counts decoded bytes.
    lib.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""); // every encoding curl can decode
    // Logins in the user's .netrc file are not picked up.
    lib.easy_setopt(h, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    // Credentials are not passed on when a redirect leads to another host.
    lib.easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate match the host name; the line above checks who issued it.
    lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caPath = options_.caBundlePath.toLocal8Bit();
    // Without a path, curl keeps its built-in choice of certificates.
    if (!caPath.isEmpty())
        lib.easy_setopt(h, CURLOPT_CAINFO, caPath.constData());
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headerList);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = lib.easy_perform(h);
    // A write error that onBody() caused by reaching the limit counts as success with a shortened
    // body.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.truncated)) {
        // A redirect to a scheme outside the list, or one redirect too many, counts as refused;
        // failures such as DNS or TLS fall under transport.
        const auto kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::timeout
                          : (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS)
                              ? HttpError::Kind::refused
                              : HttpError::Kind::transport;
        return HttpError{kind, QString::fromUtf8(lib.easy_strerror(rc))};
    }

    HttpResponse response;
    long status = 0;
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    char* effective = nullptr;
    lib.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    // The text belongs to the handle, so it is copied while the handle lives. After redirects this
    // is the last address, not the requested one.
    response.finalUrl = effective ? QUrl::fromEncoded(QByteArray(effective)) : request.url;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    response.bodyTruncated = transfer.truncated;
    return response;
}

} // namespace ambrellis
