/*
 * Covers how a site's icon is found, from reading link tags to the sequence of requests. The
 * parsing tests call the steps separately: attributes, relationship, score, candidates, order. The
 * discovery tests run the whole download against a fake site and compare the requested paths,
 * which shows the sequence: /favicon.ico first, then the page, then its declared links by score,
 * then the fallback addresses. An image that decodes ends the search.
 */
#include "browsers/BrowserFaviconService.h"

#include "FakeSite.h"
#include "IconFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace ambrellis {
namespace {

using test::FakeSite;
using Service = BrowserFaviconService;

// The origin that candidates are compared with. Scheme, host and port must all match, so the page
// test varies one of them at a time.
const WebOrigin kExample{QStringLiteral("https"), QStringLiteral("example.com"), 443};
const QUrl kBase(QStringLiteral("https://example.com/"));

// Keeps the order of the candidates, so a comparison of the lists also checks the sorting.
QStringList addresses(const std::vector<IconCandidate>& candidates)
{
    QStringList out;
    for (const auto& c : candidates)
        out << c.url.toString();
    return out;
}

// Attribute names come back in lower case while values keep theirs. A repeated attribute keeps its
// last value, so rel="a" rel="icon" gives icon, and one without a value, such as hidden, is left
// out, whereas href="" stays as an empty string.
TEST(SiteIconParsing, ReadsAttributesOfOddMarkup)
{
    using Map = QHash<QString, QString>;
    struct Case {
        const char* tag;
        Map expected;
    };
    const Case cases[] = {
        {R"(<link rel="icon" href="/a.png">)", {{"rel", "icon"}, {"href", "/a.png"}}},
        {R"(<LINK REL='Icon' HREF=/a.png>)", {{"rel", "Icon"}, {"href", "/a.png"}}},
        {"<link\n  rel = \"icon\"\n\thref=\"\">", {{"rel", "icon"}, {"href", ""}}},
        {R"(<link rel="a" rel="icon" data-x:y.z="1">)", {{"rel", "icon"}, {"data-x:y.z", "1"}}},
        {R"(<link hidden rel=icon title="it's">)", {{"rel", "icon"}, {"title", "it's"}}},
        {R"(<link href='say "hi"'>)", {{"href", "say \"hi\""}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Service::attributes(QString::fromUtf8(c.tag)), c.expected) << c.tag;
}

TEST(SiteIconParsing, RecognisesIconRelationshipsAndEntities)
{
    // Whole words are compared, not prefixes: two spaces between words do no harm, but "icons" is
    // refused.
    EXPECT_TRUE(Service::isIconRelationship(QStringLiteral("icon")));
    EXPECT_TRUE(Service::isIconRelationship(QStringLiteral("shortcut  icon")));
    EXPECT_TRUE(Service::isIconRelationship(QStringLiteral("apple-touch-icon-precomposed")));
    EXPECT_TRUE(Service::isIconRelationship(QStringLiteral("mask-icon")));
    EXPECT_FALSE(Service::isIconRelationship(QStringLiteral("icons")));
    EXPECT_FALSE(Service::isIconRelationship(QStringLiteral("stylesheet")));
    EXPECT_FALSE(Service::isIconRelationship(QString()));

    EXPECT_EQ(Service::decodeHTMLEntities(QStringLiteral("a&amp;b&AMP;c")), QStringLiteral("a&b&c"));
    // The ampersand is decoded first and the result is decoded again: &amp;quot; becomes &quot;
    // and then a quote. Changing the order of replacements would break this.
    EXPECT_EQ(Service::decodeHTMLEntities(QStringLiteral("&amp;quot;")), QStringLiteral("\""));
    EXPECT_EQ(Service::decodeHTMLEntities(QStringLiteral("&QUOT;&#39;&apos;")), QStringLiteral("\"''"));
    // Entities outside the small supported set pass through unchanged, including the hexadecimal
    // form of the apostrophe that &#39; does decode.
    EXPECT_EQ(Service::decodeHTMLEntities(QStringLiteral("&lt;&#x27;&nbsp;")), QStringLiteral("&lt;&#x27;&nbsp;"));
}

TEST(SiteIconParsing, ScoresDeclaredIcons)
{
    struct Case {
        const char* rel;
        std::optional<QString> type;
        std::optional<QString> sizes;
        std::int64_t expected;
    };
    // The scores are exact because they decide the order of requests. Type and sizes are matched
    // in any case, as IMAGE/WEBP and 64X32 show. The mask-icon row lists just tokens that lack two
    // positive numbers, and the GIF row one with three numbers, to fix the score when sizes is
    // present but holds no usable pair.
    const Case cases[] = {
        {"icon", QStringLiteral("image/png"), QStringLiteral("32x32"), 368},
        {"apple-touch-icon", std::nullopt, QStringLiteral("180x180"), 285},
        {"shortcut icon", QStringLiteral("image/x-icon"), std::nullopt, 350},
        {"icon", std::nullopt, QStringLiteral("16x16 512x512"), 384},
        {"icon", QStringLiteral("IMAGE/WEBP"), QStringLiteral("any"), 360},
        {"icon", QStringLiteral("image/avif"), QStringLiteral("64X32"), 371},
        {"mask-icon", QStringLiteral("image/jpeg"), QStringLiteral("x32 32x 0x16 -4x4 axb"), 260},
        {"icon", QStringLiteral("image/gif"), QStringLiteral("32x16x8"), 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Service::iconScore(QString::fromUtf8(c.rel), c.type, c.sizes), c.expected) << c.rel;
}

TEST(SiteIconParsing, CollectsSameOriginCandidatesFromThePage)
{
    // One slash and 4095 letters make 4096 characters, the longest address accepted. The page uses
    // it twice, and the second time the letter after the placeholder makes it 4097, which is
    // dropped.
    const QString longPath = QStringLiteral("/") + QString(4095, QLatin1Char('a'));
    const QString page = QStringLiteral("<html><head>\n"
                                        "<link rel=\"stylesheet\" href=\"/style.css\">\n" // 0: not an icon
                                        "<LINK REL=\"SHORTCUT ICON\" HREF=\"favicon-32.png\" TYPE=\"image/png\">\n" // 1
                                        "<link rel=\"icon\" type=\"image/svg+xml\" href=\"/logo.svg\">\n" // 2: vector
                                        "<link rel=\"icon\" href=\"https://cdn.example.com/x.png\">\n"  // 3: other host
                                        "<link rel=\"icon\" href=\"http://example.com/x.png\">\n"       // 4: plain HTTP
                                        "<link rel=\"icon\" href=\"https://example.com:8443/x.png\">\n" // 5: other port
                                        "<link rel=\"icon\" href=\"  /q?a=1&amp;b=2#frag  \">\n"        // 6
                                        "<link rel='apple-touch-icon' href=//example.com/touch.png>\n"  // 7
                                        "<link rel=\"icon\" href=\"../up/../icon.png\">\n"              // 8
                                        "<link rel=\"icon\" href=\"%1\">\n"       // 9: 4096 characters
                                        "<link rel=\"icon\" href=\"%1a\">\n"      // 10: 4097 characters
                                        "<link rel=\"icon\">\n"                   // 11: no address
                                        "<link rel=\"icon\" href=\"logo.svg\">\n" // 12: svg without a type
                                        "</head></html>")
                             .arg(longPath);
    // Relative addresses resolve against the page's directory: favicon-32.png lands in /dir/,
    // while ../up/../icon.png climbs out of /dir/ and ends as /icon.png.
    const auto found =
        Service::iconCandidates(page, QUrl(QStringLiteral("https://example.com/dir/index.html")), kExample);
    // The address with a query shows three steps: spaces around it are trimmed, &amp; is decoded
    // and the fragment is removed. An address starting with // takes the page's scheme. The last
    // SVG is kept because just a declared type rules it out here; its content is refused later,
    // when it is decoded.
    const QStringList expected = {
        QStringLiteral("https://example.com/dir/favicon-32.png"), QStringLiteral("https://example.com/q?a=1&b=2"),
        QStringLiteral("https://example.com/touch.png"),          QStringLiteral("https://example.com/icon.png"),
        QStringLiteral("https://example.com") + longPath,         QStringLiteral("https://example.com/dir/logo.svg"),
    };
    EXPECT_EQ(addresses(found), expected);
    std::vector<std::int64_t> orders;
    for (const auto& c : found)
        orders.push_back(c.order);
    // The order counts every link tag on the page, including the skipped ones, so it leaves gaps:
    // tags 2 to 5 are dropped and the second candidate is number 6.
    EXPECT_EQ(orders, (std::vector<std::int64_t>{1, 6, 7, 8, 9, 12}));
    // A PNG shortcut icon without sizes; the 32 x 32 PNG in the score table gets 368, so a
    // declared size raises the score.
    EXPECT_EQ(found[0].score, 360);
}

TEST(SiteIconParsing, OrdersByScoreThenDeclaration)
{
    auto at = [](const char* path) { return QUrl(QStringLiteral("https://example.com") + QLatin1String(path)); };
    const std::vector<IconCandidate> input = {
        {at("/a"), 300, 0}, {at("/b"), 350, 1}, {at("/a"), 360, 2}, // a better duplicate replaces
        {at("/c"), 300, 3}, {at("/c"), 300, 4},                     // an equal one does not
        {at("/d"), 300, 5},
    };
    const auto ordered = Service::orderedCandidates(input);
    ASSERT_EQ(ordered.size(), 4u);
    // The better duplicate brings its own order along: /a is kept as declaration 2, not 0. For /c
    // the scores are equal, so the earlier declaration 3 stays.
    EXPECT_EQ(ordered[0], (IconCandidate{at("/a"), 360, 2}));
    EXPECT_EQ(ordered[1], (IconCandidate{at("/b"), 350, 1}));
    EXPECT_EQ(ordered[2], (IconCandidate{at("/c"), 300, 3}));
    // /c and /d both score 300, so the earlier declaration goes first.
    EXPECT_EQ(ordered[3], (IconCandidate{at("/d"), 300, 5}));

    const auto fallbacks = Service::fallbackCandidates(kExample);
    ASSERT_EQ(fallbacks.size(), 3u);
    // Orders next to the largest 64-bit value put the fallbacks behind declared links of equal
    // score.
    EXPECT_EQ(fallbacks[2].order, std::numeric_limits<std::int64_t>::max() - 1);
    // The input is shuffled on purpose. /x scores just 240, less than the icons in the score
    // table, and must still come ahead of the fallbacks, which then return to their own sequence.
    EXPECT_EQ(addresses(Service::orderedCandidates({fallbacks[2], fallbacks[0], {at("/x"), 240, 7}, fallbacks[1]})),
              (QStringList{QStringLiteral("https://example.com/x"), QStringLiteral("https://example.com/favicon.png"),
                           QStringLiteral("https://example.com/apple-touch-icon.png"),
                           QStringLiteral("https://example.com/apple-touch-icon-precomposed.png")}));
}

// A new fixture object is made for each test, so served addresses and recorded requests do not
// carry over. An address that a test does not serve yields no image, and the search moves on.
class SiteIconDiscovery : public ::testing::Test {
protected:
    std::optional<QImage> download() { return Service::download(*site.transport(), kExample); }
    void servePage(const QString& html, const QByteArray& type = "text/html; charset=utf-8")
    {
        site.serve(QStringLiteral("https://example.com/"), 200, html.toUtf8(), type);
    }
    FakeSite site;
};

TEST_F(SiteIconDiscovery, AWorkingFaviconCostsOneFetch)
{
    site.serve(QStringLiteral("https://example.com/favicon.ico"), 200, test::icons::icoWithSides({16, 32}),
               "image/vnd.microsoft.icon");
    const auto image = download();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(32, 32));
    // The page must not be requested at all when the first address already gives an image.
    EXPECT_EQ(site.requestedPaths(), QStringList{QStringLiteral("/favicon.ico")});
    EXPECT_EQ(site.transport()->requests()[0].headers[0].second, Service::kImageAccept);
}

TEST_F(SiteIconDiscovery, TriesDeclaredLinksBestFirstThenTheFallbacks)
{
    // No image is served, so the search runs to its end and shows the full sequence. The links are
    // declared in the reverse of their rank: by the score table the shortcut icon gets 350 and the
    // touch icon 285, so /short.ico is tried first.
    servePage(QStringLiteral("<link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/touch.png\">"
                             "<link rel=\"shortcut icon\" type=\"image/x-icon\" href=\"/short.ico\">"));
    EXPECT_FALSE(download());
    EXPECT_EQ(site.requestedPaths(), (QStringList{"/favicon.ico", "/", "/short.ico", "/touch.png", "/favicon.png",
                                                  "/apple-touch-icon.png", "/apple-touch-icon-precomposed.png"}));
    // The second request is the page, which asks for different content than the icon requests do.
    EXPECT_EQ(site.transport()->requests()[1].headers[0].second, Service::kPageAccept);
}

TEST_F(SiteIconDiscovery, RequestsAtMostSixCandidates)
{
    QString html;
    // Nine links of equal score keep their declared order, so /i0.png to /i5.png use up the six
    // allowed requests. The first favicon request and the page do not count towards the six, but
    // the fallbacks do and are therefore not reached.
    for (int i = 0; i < 9; ++i)
        html += QStringLiteral("<link rel=icon href=/i%1.png>").arg(i);
    servePage(html);
    // A valid image waits at the eighth link, so the test fails if the limit is raised far enough
    // to reach it.
    site.serve(QStringLiteral("https://example.com/i7.png"), 200, test::icons::png(8, 8), "image/png");
    EXPECT_FALSE(download());
    EXPECT_EQ(site.requestedPaths(),
              (QStringList{"/favicon.ico", "/", "/i0.png", "/i1.png", "/i2.png", "/i3.png", "/i4.png", "/i5.png"}));
}

TEST_F(SiteIconDiscovery, DecodesOnlyImageLikeMediaTypes)
{
    struct Case {
        QByteArray type;
        bool decoded;
    };
    // The bytes are the same valid PNG in each case, so the media type alone decides. A missing or
    // generic type is let through and left to the decoder, while text and JSON types are refused
    // whatever the body holds.
    const Case cases[] = {{"IMAGE/PNG", true},
                          {"application/octet-stream", true},
                          {"", true},
                          {"application/x-icon", true},
                          {"text/html", false},
                          {"text/plain; charset=utf-8", false},
                          {"application/json", false}};
    for (const Case& c : cases) {
        // A site of its own per case, since the same address is served with a different type each
        // time.
        FakeSite s;
        s.serve(QStringLiteral("https://example.com/favicon.ico"), 200, test::icons::png(24, 24), c.type);
        EXPECT_EQ(
            Service::downloadImage(*s.transport(), QUrl(QStringLiteral("https://example.com/favicon.ico")), kExample)
                .has_value(),
            c.decoded)
            << c.type.constData();
    }
}

TEST_F(SiteIconDiscovery, ResolvesLinksAgainstTheRedirectedPage)
{
    site.redirect(QStringLiteral("https://example.com/"), "/en/home");
    site.serve(QStringLiteral("https://example.com/en/home"), 200, "<link rel=icon href=icon.png>", "text/html");
    // Served under /en/ alone: resolving icon.png against the address first requested would give
    // /icon.png, which has no image, and the download would fail.
    site.serve(QStringLiteral("https://example.com/en/icon.png"), 200, test::icons::png(64, 64), "image/png");
    const auto image = download();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(64, 64));
}

TEST_F(SiteIconDiscovery, IgnoresPagesThatAreNotHTML)
{
    // The body holds a link that would be followed if it were read as HTML. Its absence from the
    // requested paths shows that the type was checked first, after which the search goes on to the
    // fallbacks and stops at the first one.
    servePage(QStringLiteral("<link rel=icon href=/declared.png>"), "application/json");
    site.serve(QStringLiteral("https://example.com/favicon.png"), 200, test::icons::png(20, 20), "image/png");
    ASSERT_TRUE(download());
    EXPECT_EQ(site.requestedPaths(), (QStringList{"/favicon.ico", "/", "/favicon.png"}));
}

} // namespace
} // namespace ambrellis
