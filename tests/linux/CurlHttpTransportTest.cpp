/*
 * Runs the curl transport against a local test server and checks redirects, headers, limits and
 * refusals. The transfer tests give the server a handler that turns a request into a response,
 * build an HttpRequest with the shared helper, change the field under test and call get. Results
 * are read from two sides: what the transport returned and, where it matters, the requests the
 * server recorded. The certificate test needs no server, because trustAnchors works from an
 * environment passed to it.
 */
#include "platform/linux/system/CurlHttpTransport.h"
#include "support/LocalHttpServer.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ambrellis;
using test::LocalHttpServer;

namespace {

LocalHttpServer::Response ok(QByteArray body)
{
    LocalHttpServer::Response r;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/plain");
    return r;
}

// The five seconds keep a broken transfer from hanging the run; tests about limits overwrite the
// fields they need.
HttpRequest request(const QString& url)
{
    HttpRequest r;
    r.url = QUrl(url);
    r.timeoutSeconds = 5;
    return r;
}

} // namespace

TEST(CurlHttpTransport, FollowsRedirectsAndReportsTheFinalAddress)
{
    LocalHttpServer server([](const LocalHttpServer::Request& r) {
        // Two hops with different codes: /start gives 302 to /middle, which gives 301 to /end?x=1.
        // The query must survive into finalUrl.
        if (r.target == "/start")
            return LocalHttpServer::redirect(302, "/middle");
        if (r.target == "/middle")
            return LocalHttpServer::redirect(301, "/end?x=1");
        return ok("arrived");
    });
    ASSERT_TRUE(server.isListening());
    CurlHttpTransport transport;

    auto req = request(server.url(QStringLiteral("/start")));
    req.headers.emplace_back("User-Agent", "Ambrellis test");
    const HttpResult result = transport.get(req);
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_EQ(result.response().status, 200);
    EXPECT_EQ(result.response().finalUrl, QUrl(server.url(QStringLiteral("/end?x=1"))));
    EXPECT_EQ(result.response().body, QByteArray("arrived"));
    EXPECT_EQ(result.response().header("content-type"), QByteArray("text/plain"));

    const auto seen = server.requests();
    // One request per hop. The count is asserted first because the loop below would pass on an
    // empty list.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("user-agent"), QByteArray("Ambrellis test"));
        EXPECT_TRUE(r.header("cookie").isEmpty());
        EXPECT_TRUE(r.header("authorization").isEmpty());
    }
}

TEST(CurlHttpTransport, RedirectNotFollowedWhenAskedAndCookiesNeverReturned)
{
    LocalHttpServer server([](const LocalHttpServer::Request& r) {
        if (r.target == "/set") {
            auto resp = LocalHttpServer::redirect(302, "/next");
            resp.headers.emplace_back("Set-Cookie", "session=secret");
            return resp;
        }
        return ok("next");
    });
    CurlHttpTransport transport;
    auto req = request(server.url(QStringLiteral("/set")));
    // With following off, the 302 itself is the answer: ok() means a response arrived, not that
    // its status was 2xx.
    req.followRedirects = false;
    const HttpResult first = transport.get(req);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.response().status, 302);
    EXPECT_EQ(first.response().header("location"), QByteArray("/next"));

    // The same transport is reused, so a cookie kept from the first get would show up here as well
    // as one carried across the redirect to /next.
    const HttpResult followed = transport.get(request(server.url(QStringLiteral("/set"))));
    ASSERT_TRUE(followed.ok());
    for (const auto& r : server.requests())
        EXPECT_TRUE(r.header("cookie").isEmpty()) << r.target.toStdString();
}

TEST(CurlHttpTransport, StalledServerTimesOut)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.stall = true;
        return r;
    });
    CurlHttpTransport transport;
    // A budget under a millisecond is still a limit, never "wait forever".
    for (double budget : {0.2, 0.0004}) {
        auto req = request(server.url(QStringLiteral("/slow")));
        // 0.0004 s is 0.4 ms, which cut to whole milliseconds becomes 0, and libcurl reads a zero
        // timeout as no limit.
        req.timeoutSeconds = budget;
        const HttpResult result = transport.get(req);
        ASSERT_FALSE(result.ok()) << budget;
        EXPECT_EQ(result.error().kind, HttpError::Kind::timeout) << budget;
    }
}

TEST(CurlHttpTransport, BodyCapStopsTheTransferAndMarksItTruncated)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) { return ok(QByteArray(10000, 'x')); });
    CurlHttpTransport transport;
    auto req = request(server.url(QStringLiteral("/big")));
    req.maxBodyBytes = 1000;
    const HttpResult result = transport.get(req);
    ASSERT_TRUE(result.ok());
    // Hitting the cap counts as success with a flag, and the body is cut to exactly 1000 of the
    // 10000 bytes.
    EXPECT_TRUE(result.response().bodyTruncated);
    EXPECT_EQ(result.response().body.size(), 1000);
}

TEST(CurlHttpTransport, RefusesWhatItMayNotFetch)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) { return ok("plain"); });
    CurlHttpTransport transport;
    auto httpsOnly = request(server.url(QStringLiteral("/")));
    httpsOnly.httpsOnly = true;
    EXPECT_EQ(transport.get(httpsOnly).error().kind, HttpError::Kind::invalidRequest);
    EXPECT_EQ(transport.get(request(QStringLiteral("file:///etc/passwd"))).error().kind,
              HttpError::Kind::invalidRequest);
    // Without a scheme, QUrl parses this as a relative path, so there is no host to contact.
    EXPECT_EQ(transport.get(request(QStringLiteral("example.com/x"))).error().kind, HttpError::Kind::invalidRequest);
    // Refusal comes before any connection: even the httpsOnly request, aimed at this server,
    // leaves no trace.
    EXPECT_TRUE(server.requests().empty());
}

// A bundle named as curl and OpenSSL name one is trusted; a name that leads nowhere
// leaves the system's store.
TEST(CurlHttpTransport, TrustsTheCertificateBundleTheEnvironmentNames)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("ca.pem"));
    const QString other = dir.filePath(QStringLiteral("other.pem"));
    for (const QString& path : {bundle, other}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("-----BEGIN CERTIFICATE-----\n");
    }
    struct Case {
        QString curl, openssl, expected;
    };
    // With both set, CURL_CA_BUNDLE wins. If it names a missing file, the result is empty even
    // though SSL_CERT_FILE is good, and a directory does not count as a bundle.
    const Case cases[] = {
        {{}, {}, {}},           {{}, bundle, bundle},
        {other, bundle, other}, {dir.filePath(QStringLiteral("missing.pem")), bundle, {}},
        {dir.path(), {}, {}},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        // An empty entry leaves the variable unset instead of setting it to an empty string.
        if (!c.curl.isEmpty())
            env.insert(QStringLiteral("CURL_CA_BUNDLE"), c.curl);
        if (!c.openssl.isEmpty())
            env.insert(QStringLiteral("SSL_CERT_FILE"), c.openssl);
        EXPECT_EQ(CurlHttpTransport::trustAnchors(env).toStdString(), c.expected.toStdString())
            << c.curl.toStdString() << " / " << c.openssl.toStdString();
    }
}
