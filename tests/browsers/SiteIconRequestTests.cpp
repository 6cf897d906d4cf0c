#include "browsers/BrowserFaviconService.h"

#include "FakeSite.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::FakeSite;

const WebOrigin kExample{QStringLiteral("https"), QStringLiteral("example.com"), 443};

TEST(WebOrigin, NormalisesSchemeHostAndDefaultPort)
{
    struct Case {
        const char* page;
        std::optional<WebOrigin> expected;
    };
    const WebOrigin custom{QStringLiteral("https"), QStringLiteral("example.com"), 8443};
    const Case cases[] = {
        {"https://example.com/a?b#c", kExample},
        {"HTTPS://Example.COM/", kExample},
        {"https://example.com:443/x", kExample},
        {"https://EXAMPLE.com:8443/x", custom},
        {"http://example.com/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"chrome://newtab/", std::nullopt},
        {"about:blank", std::nullopt},
        {"https://user@example.com/", std::nullopt},
        {"https://user:secret@example.com/", std::nullopt},
        {"https://:secret@example.com/", std::nullopt},
        {"https://@example.com/", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://example.com:0/", std::nullopt},
        {"https://example.com:70000/", std::nullopt},
        {"example.com/path", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebOrigin::fromPageURL(QString::fromUtf8(c.page)), c.expected) << c.page;
}

TEST(WebOrigin, BuildsAddressesAtTheOrigin)
{
    EXPECT_EQ(kExample.url(QStringLiteral("favicon.ico")), std::nullopt);
    EXPECT_EQ(kExample.url(QString()), std::nullopt);
    EXPECT_EQ(kExample.url(QStringLiteral("/"))->toString(), QStringLiteral("https://example.com/"));
    const WebOrigin custom{QStringLiteral("https"), QStringLiteral("example.com"), 8443};
    EXPECT_EQ(custom.url(QStringLiteral("/favicon.ico"))->toString(),
              QStringLiteral("https://example.com:8443/favicon.ico"));
    // Every address built from an origin gives that origin back.
    EXPECT_EQ(WebOrigin::fromURL(*custom.url(QStringLiteral("/a"))), custom);
}

class SiteIconRequest : public ::testing::Test {
protected:
    std::optional<DownloadedResource> fetch(const QString& url, std::int64_t max = 1'048'576, bool truncate = false)
    {
        return BrowserFaviconService::downloadResource(*site.transport(), QUrl(url), kExample, max, truncate,
                                                       BrowserFaviconService::kImageAccept);
    }
    FakeSite site;
};

TEST_F(SiteIconRequest, SendsOnlyTheIconRequestFields)
{
    site.serve(QStringLiteral("https://example.com/favicon.ico"), 200, "icon", "image/x-icon");
    const auto resource = fetch(QStringLiteral("https://example.com/favicon.ico"));
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->data, QByteArray("icon"));

    const auto requests = site.transport()->requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& r = requests[0];
    const HttpHeaders expected = {{"Accept", "image/avif,image/webp,image/png,image/*;q=0.9,*/*;q=0.1"},
                                  {"User-Agent", "Ambrellis/1.0 favicon resolver"}};
    EXPECT_EQ(r.headers, expected);
    EXPECT_TRUE(r.httpsOnly);
    EXPECT_FALSE(r.followRedirects); // each hop is checked here
    EXPECT_EQ(r.maxBodyBytes, 1'048'576);
    EXPECT_LE(r.timeoutSeconds, 2.0);
    EXPECT_GT(r.timeoutSeconds, 1.5);
    EXPECT_DOUBLE_EQ(r.connectTimeoutSeconds, 1.5);
}

TEST_F(SiteIconRequest, FollowsRedirectsWithinTheOriginOnly)
{
    site.redirect(QStringLiteral("https://example.com/favicon.ico"), "/static/icon.png");
    site.redirect(QStringLiteral("https://example.com/static/icon.png"), "https://EXAMPLE.com:443/final.png", 301);
    site.serve(QStringLiteral("https://example.com/final.png"), 200, "png", "image/png");
    const auto followed = fetch(QStringLiteral("https://example.com/favicon.ico"));
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->response.finalUrl.path(), QStringLiteral("/final.png"));
    for (const auto& r : site.transport()->requests())
        EXPECT_EQ(r.headers.size(), 2u); // never a cookie or an authorization field

    const char* elsewhere[] = {"https://cdn.example.com/x.png",  "https://other.org/x.png",
                               "http://example.com/x.png",       "https://example.com:8443/x.png",
                               "https://user@example.com/x.png", "//other.org/x"};
    for (const char* location : elsewhere) {
        FakeSite s;
        s.redirect(QStringLiteral("https://example.com/favicon.ico"), location);
        s.serve(QUrl(QStringLiteral("https://example.com/")).resolved(QUrl(QString::fromUtf8(location))).toString(),
                200, "png", "image/png");
        EXPECT_FALSE(BrowserFaviconService::downloadResource(
            *s.transport(), QUrl(QStringLiteral("https://example.com/favicon.ico")), kExample, 1000, false, "*/*"))
            << location;
        EXPECT_EQ(s.transport()->requests().size(), 1u) << location;
    }
}

TEST_F(SiteIconRequest, RefusesOtherOriginsBadStatusesAndEndlessRedirects)
{
    EXPECT_FALSE(fetch(QStringLiteral("https://other.org/favicon.ico")));
    EXPECT_FALSE(fetch(QStringLiteral("http://example.com/favicon.ico")));
    EXPECT_TRUE(site.transport()->requests().empty());

    site.serve(QStringLiteral("https://example.com/304"), 304, "x");
    site.serve(QStringLiteral("https://example.com/404"), 404, "x");
    site.serve(QStringLiteral("https://example.com/500"), 500, "x");
    site.serve(QStringLiteral("https://example.com/empty"), 200, "");
    site.serve(QStringLiteral("https://example.com/no-location"), 302, "x");
    site.redirect(QStringLiteral("https://example.com/loop"), "/loop");
    for (const char* path : {"/304", "/404", "/500", "/empty", "/no-location", "/loop"})
        EXPECT_FALSE(fetch(QStringLiteral("https://example.com") + QLatin1String(path))) << path;
}

TEST_F(SiteIconRequest, BoundsTheBody)
{
    const std::int64_t max = 1'048'576;
    site.serve(QStringLiteral("https://example.com/exact"), 200, QByteArray(max, 'a'));
    site.serve(QStringLiteral("https://example.com/over"), 200, QByteArray(max + 1, 'a'));
    site.serve(QStringLiteral("https://example.com/announced"), 200, "small", {},
               {{"content-length", QByteArray::number(max + 1)}});
    site.serve(QStringLiteral("https://example.com/page"), 200, QByteArray(600'000, 'p'), "text/html");

    EXPECT_EQ(fetch(QStringLiteral("https://example.com/exact"))->data.size(), max);
    EXPECT_FALSE(fetch(QStringLiteral("https://example.com/over")));
    EXPECT_FALSE(fetch(QStringLiteral("https://example.com/announced")));
    const auto page = fetch(QStringLiteral("https://example.com/page"), 524'288, true);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->data, QByteArray(524'288, 'p'));
}

} // namespace
} // namespace ambrellis
