/*
 * Answers HTTP requests in tests from a table of prepared responses. Tests fill the table, hand
 * the shared transport to the code under test, and afterwards read back which paths it asked for.
 * A mutex guards the table, so routes can be added while requests are being answered on another
 * thread.
 */
#pragma once

#include "support/FakeHttpTransport.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

namespace ambrellis::test {

// Canned answers by address over the fake transport, cut at the request's body
// limit the way the real transport does. Unknown addresses answer 404.
class FakeSite {
public:
    FakeSite() : transport_(std::make_shared<FakeHttpTransport>())
    {
        // The handler keeps a pointer to this object, so the site must outlive any request made
        // through the shared transport.
        transport_->setHandler([this](const HttpRequest& r) { return answer(r); });
    }

    std::shared_ptr<FakeHttpTransport> transport() const { return transport_; }

    void serve(const QString& url, int status, QByteArray body, const QByteArray& contentType = {},
               HttpHeaders extra = {})
    {
        HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        if (!contentType.isEmpty())
            r.headers.emplace_back("content-type", contentType);
        for (auto& h : extra)
            r.headers.push_back(std::move(h));
        std::lock_guard lock(mutex_);
        // Serving an address again replaces its earlier answer.
        routes_.insert(key(QUrl(url)), r);
    }

    void redirect(const QString& from, const QByteArray& location, int status = 302)
    {
        serve(from, status, {}, {}, {{"location", location}});
    }

    // Paths requested, in order ("/favicon.ico"), or full addresses when asked.
    QStringList requestedPaths() const
    {
        // Only the path is kept, so host and query do not show.
        QStringList out;
        for (const auto& r : transport_->requests())
            out << r.url.path();
        return out;
    }

private:
    // Addresses that name the same resource share a route.
    static QString key(QUrl u)
    {
        if (u.port() == 443)
            u.setPort(-1);
        u.setHost(u.host().toLower());
        return u.toString();
    }

    HttpResult answer(const HttpRequest& request)
    {
        HttpResponse r;
        {
            std::lock_guard lock(mutex_);
            const auto it = routes_.constFind(key(request.url));
            if (it == routes_.constEnd()) {
                r.status = 404;
                r.finalUrl = request.url;
                return r;
            }
            // Copied under the lock, so cutting the body below leaves the stored route whole for
            // the next request.
            r = *it;
        }
        r.finalUrl = request.url;
        // A negative limit means none. With a limit of 10, a body of 12 bytes is cut and flagged,
        // while one of exactly 10 is not.
        if (request.maxBodyBytes >= 0 && r.body.size() > request.maxBodyBytes) {
            r.body.truncate(request.maxBodyBytes);
            r.bodyTruncated = true;
        }
        return r;
    }

    std::shared_ptr<FakeHttpTransport> transport_;
    mutable std::mutex mutex_;
    QHash<QString, HttpResponse> routes_;
};

} // namespace ambrellis::test
