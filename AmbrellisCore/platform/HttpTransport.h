#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <utility>
#include <variant>
#include <vector>

namespace ambrellis {

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QUrl url;
    HttpHeaders headers;
    double timeoutSeconds = 60;       // the whole exchange, redirects included
    double connectTimeoutSeconds = 0; // 0: bounded by timeoutSeconds alone
    bool followRedirects = true;      // false: a 3xx comes back as the response
    long maxRedirects = 10;
    qint64 maxBodyBytes = -1; // decoded bytes; the transfer stops past it
    bool httpsOnly = false;   // any other scheme, also on a redirect, is refused
};

struct HttpResponse {
    int status = 0;
    QUrl finalUrl;              // after the redirects that were followed
    HttpHeaders headers;        // of the final response; names lower-cased
    QByteArray body;            // decoded
    bool bodyTruncated = false; // more than maxBodyBytes arrived; body holds the first ones

    // The first value of a header, by case-insensitive name; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct HttpError {
    enum class Kind { invalidRequest, timeout, refused, transport };
    Kind kind = Kind::transport;
    QString message;
};

class HttpResult {
public:
    HttpResult(HttpResponse r) : value_(std::move(r)) {}
    HttpResult(HttpError e) : value_(std::move(e)) {}

    bool ok() const { return std::holds_alternative<HttpResponse>(value_); }
    const HttpResponse& response() const { return std::get<HttpResponse>(value_); }
    const HttpError& error() const { return std::get<HttpError>(value_); }

private:
    std::variant<HttpResponse, HttpError> value_;
};

// One GET, no cookies, no credentials, no cache. Blocking: call it off the main thread.
// Implementations are safe to use from several threads at once.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpResult get(const HttpRequest& request) = 0;
};

} // namespace ambrellis
