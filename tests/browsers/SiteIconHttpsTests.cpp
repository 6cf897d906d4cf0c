// The real libcurl path against a TLS server on 127.0.0.1 with a throwaway authority.
#include "browsers/BrowserFaviconService.h"

#include "IconFixtures.h"
#include "platform/linux/system/CurlHttpTransport.h"
#include "support/LocalHttpsServer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::LocalHttpsServer;
using Reply = LocalHttpsServer::Reply;
using Service = BrowserFaviconService;

class SiteIconHttps : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        transport = std::make_unique<CurlHttpTransport>(CurlHttpTransport::Options{server.caBundlePath()});
        origin = *WebOrigin::fromPageURL(server.url(QStringLiteral("/")));
    }

    std::optional<DownloadedResource> fetch(const QString& path, std::int64_t max = Service::kMaxImageBytes,
                                            bool truncate = false, Service::Timeouts timeouts = {})
    {
        return Service::downloadResource(*transport, QUrl(server.url(path)), origin, max, truncate,
                                         Service::kImageAccept, timeouts);
    }

    Reply route(const LocalHttpsServer::Request& r)
    {
        const QByteArray path = r.target;
        const int max = int(Service::kMaxImageBytes);
        if (path == "/favicon.ico")
            return {200, {{"Content-Type", "image/png"}}, test::icons::png(48, 48)};
        if (path == "/hop")
            return {302, {{"Location", "/landed"}, {"Set-Cookie", "session=secret; Path=/"}}, {}};
        if (path == "/landed")
            return {200, {{"Content-Type", "image/png"}}, "landed"};
        if (path == "/to-other-host")
            return {302, {{"Location", "https://localhost:" + QByteArray::number(server.port()) + "/landed"}}, {}};
        if (path == "/to-other-port")
            return {302, {{"Location", "https://127.0.0.1:1/landed"}}, {}};
        if (path == "/to-http")
            return {302, {{"Location", "http://127.0.0.1:" + QByteArray::number(server.port()) + "/landed"}}, {}};
        if (path == "/login")
            return {401, {{"WWW-Authenticate", "Basic realm=\"icons\""}, {"Set-Cookie", "a=b"}}, "denied"};
        if (path == "/exact")
            return {200, {}, QByteArray(max, 'x')};
        if (path == "/over")
            return {200, {}, QByteArray(max + 1, 'x')};
        if (path == "/exact-unannounced")
            return {200, {}, QByteArray(max, 'x'), false};
        if (path == "/over-unannounced")
            return {200, {}, QByteArray(max + 1, 'x'), false};
        if (path == "/page")
            return {200, {{"Content-Type", "text/html"}}, QByteArray(600'000, 'p'), false};
        if (path == "/stall")
            return {200, {}, {}, true, true};
        return {404, {}, "missing"};
    }

    LocalHttpsServer server{[this](const LocalHttpsServer::Request& r) { return route(r); }};
    std::unique_ptr<CurlHttpTransport> transport;
    WebOrigin origin;
};

TEST_F(SiteIconHttps, FetchesAndDecodesOverVerifiedTls)
{
    const auto image = Service::download(*transport, origin);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(48, 48));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, QByteArray("GET"));
    EXPECT_EQ(requests[0].header("user-agent"), QByteArray("Ambrellis/1.0 favicon resolver"));
    EXPECT_EQ(requests[0].header("accept"), Service::kImageAccept);

    // Without the test authority the certificate is not trusted.
    CurlHttpTransport untrusting;
    EXPECT_FALSE(Service::downloadResource(untrusting, QUrl(server.url(QStringLiteral("/favicon.ico"))), origin,
                                           Service::kMaxImageBytes, false, Service::kImageAccept));
}

TEST_F(SiteIconHttps, FollowsSameOriginRedirectsWithoutCookiesOrCredentials)
{
    const auto landed = fetch(QStringLiteral("/hop"));
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->data, QByteArray("landed"));
    EXPECT_EQ(landed->response.finalUrl.path(), QStringLiteral("/landed"));

    EXPECT_FALSE(fetch(QStringLiteral("/login"))); // asks for a password: nobody is prompted
    EXPECT_FALSE(fetch(QStringLiteral("/login")));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) {
        EXPECT_FALSE(r.hasHeader("cookie")) << r.target.constData();
        EXPECT_FALSE(r.hasHeader("authorization")) << r.target.constData();
    }
}

TEST_F(SiteIconHttps, RefusesRedirectsToAnotherOrigin)
{
    for (const char* path : {"/to-other-host", "/to-other-port", "/to-http"})
        EXPECT_FALSE(fetch(QString::fromLatin1(path))) << path;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u); // no hop was followed
    for (const auto& r : requests)
        EXPECT_NE(r.target, QByteArray("/landed"));
}

TEST_F(SiteIconHttps, BoundsTheBodyWhetherOrNotItsLengthIsAnnounced)
{
    ASSERT_TRUE(fetch(QStringLiteral("/exact")));
    EXPECT_EQ(fetch(QStringLiteral("/exact"))->data.size(), Service::kMaxImageBytes);
    EXPECT_EQ(fetch(QStringLiteral("/exact-unannounced"))->data.size(), Service::kMaxImageBytes);
    EXPECT_FALSE(fetch(QStringLiteral("/over")));
    EXPECT_FALSE(fetch(QStringLiteral("/over-unannounced")));

    const auto page = fetch(QStringLiteral("/page"), Service::kMaxPageBytes, true);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->data, QByteArray(int(Service::kMaxPageBytes), 'p'));
}

TEST_F(SiteIconHttps, TimesOutAStalledServer)
{
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(fetch(QStringLiteral("/stall"), Service::kMaxImageBytes, false, {0.2, 0.3}));
    EXPECT_LT(elapsed.elapsed(), 1500);
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
} // namespace ambrellis
