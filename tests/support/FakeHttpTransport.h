/*
 * Stands in for the network: a request is recorded, then passed to a replaceable function that
 * makes the result. One mutex guards both the function and the record.
 */
#pragma once

#include "platform/HttpTransport.h"

#include <functional>
#include <mutex>
#include <vector>

namespace ambrellis::test {

// Answers requests from a handler and records them. Thread-safe.
class FakeHttpTransport final : public HttpTransport {
public:
    using Handler = std::function<HttpResult(const HttpRequest&)>;

    explicit FakeHttpTransport(Handler handler = {}) : handler_(std::move(handler)) {}

    void setHandler(Handler h)
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(h);
    }

    HttpResult get(const HttpRequest& request) override
    {
        Handler h;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // Copied under the lock and called after its release, so a handler may itself call
            // setHandler() or requests() without deadlock. Calls from several threads can run the
            // handler at the same time.
            h = handler_;
        }
        // The request has already been recorded, even though it fails here.
        if (!h)
            return HttpError{HttpError::Kind::transport, QStringLiteral("no handler")};
        return h(request);
    }

    // Returns a copy, which later requests do not change.
    std::vector<HttpRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A 200 response whose final address is `finalUrl`.
    static HttpResult landing(const QString& finalUrl, QByteArray body = {})
    {
        HttpResponse r;
        r.status = 200;
        r.finalUrl = QUrl(finalUrl);
        r.body = std::move(body);
        return r;
    }

private:
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<HttpRequest> requests_;
};

} // namespace ambrellis::test
