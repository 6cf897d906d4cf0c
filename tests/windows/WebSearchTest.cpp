/*
 * Checks how typed text turns into web destinations: a direct address, a search, a first-result
 * link or a prompt for a chat service. Address detection, ordering, parameter encoding and the
 * unwrapping of redirect pages are tested as plain functions. The asynchronous lookup that builds
 * on them then runs against a fake transport, which answers from a handler and records its
 * requests, so no network is needed.
 */
#include "windows/WebSearch.h"
#include "support/FakeHttpTransport.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::WebSearch;
using Kind = Destination::Kind;

namespace {

// Reduces destinations to their kinds in order, so the makeup of a whole list can be compared at
// once.
std::vector<Kind> kinds(const std::vector<Destination>& v)
{
    std::vector<Kind> out;
    for (const auto& d : v)
        out.push_back(d.kind);
    return out;
}

// The encoded form keeps percent escapes that a display form could decode, so %26 and a bare &
// stay distinct in comparisons.
QString text(const QUrl& u) { return QString::fromUtf8(u.toEncoded()); }

} // namespace

// Text counts as an address when its host has non-empty, dotted labels and a top level of at least
// two letters. A missing scheme becomes https, while a given http is kept.
TEST(WebSearch, AddressRule)
{
    struct Case {
        const char* text;
        const char* url; // null: not an address
    } cases[] = {
        {"example.de", "https://example.de"},
        // Path case is kept; the URL type normalises scheme and host case, which
        // browsers ignore anyway.
        {"Example.COM/Path", "https://example.com/Path"},
        {"HTTP://Example.com/A", "http://example.com/A"},
        {"https://example.com/x?y=1", "https://example.com/x?y=1"},
        {"sub.example.co.uk", "https://sub.example.co.uk"},
        {"example.c", nullptr},        // one-letter top level
        {"192.168.0.1", nullptr},      // digits
        {"example.com:8080", nullptr}, // port after the top level
        {"example..com", nullptr},     // empty label
        {"exa mple.com", nullptr},     // inner space
        {"harbor", nullptr},
    };
    for (const auto& c : cases) {
        const auto u = addressURL(QString::fromUtf8(c.text));
        // Rejected text has no URL to compare, so the row ends here; going on would dereference an
        // empty optional.
        if (!c.url) {
            EXPECT_FALSE(u.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(u.has_value()) << c.text;
        EXPECT_EQ(text(*u), QString::fromUtf8(c.url)) << c.text;
    }
}

TEST(WebSearch, DestinationsInDisplayOrder)
{
    // Blank text is trimmed to nothing and must yield no destination at all, not a search for an
    // empty query.
    EXPECT_TRUE(destinations(QStringLiteral("   ")).empty());
    EXPECT_FALSE(firstResultDestination(QStringLiteral(" \n ")).has_value());

    EXPECT_EQ(kinds(destinations(QStringLiteral("harbor"))),
              (std::vector<Kind>{Kind::search, Kind::firstResult, Kind::prompt, Kind::prompt, Kind::prompt}));
    // The spaces around the word must not reach the URLs, hence q=harbor without escaped blanks.
    const auto word = destinations(QStringLiteral(" harbor "));
    EXPECT_EQ(text(word[0].url), QStringLiteral("https://www.google.com/search?q=harbor"));
    EXPECT_EQ(text(word[1].url), QStringLiteral("https://www.google.com/search?btnI=1&q=harbor"));
    EXPECT_EQ(word[2].provider, PromptProvider::chatGPT);
    EXPECT_EQ(text(word[2].url), QStringLiteral("https://chatgpt.com/?q=harbor"));
    EXPECT_EQ(word[3].provider, PromptProvider::claude);
    EXPECT_EQ(text(word[3].url), QStringLiteral("https://claude.ai/new?q=harbor"));
    EXPECT_EQ(word[4].provider, PromptProvider::grok);
    EXPECT_EQ(text(word[4].url), QStringLiteral("https://grok.com/?q=harbor"));

    // An address goes to the front and the first-result entry disappears. Both lists have five
    // entries, but index 1 is the first result for harbor and the search for example.de, so
    // callers must go by kind, not by position.
    const auto domain = destinations(QStringLiteral("example.de"));
    EXPECT_EQ(kinds(domain), (std::vector<Kind>{Kind::address, Kind::search, Kind::prompt, Kind::prompt, Kind::prompt}));
    EXPECT_EQ(text(domain[0].url), QStringLiteral("https://example.de"));

    EXPECT_EQ(firstResultDestination(QStringLiteral("example.de"))->kind, Kind::address);
    // For a plain word this is the entry at index 1 of the list, not the search that comes first.
    EXPECT_EQ(firstResultDestination(QStringLiteral("harbor"))->kind, Kind::firstResult);
}

TEST(WebSearch, QueryEncodingEscapesTheFiveSeparators)
{
    // Text is trimmed first and then escaped. Left bare, the & in a&b=c would end the parameter
    // and leave q=a, a + could be decoded as a space, and a # would start the fragment.
    EXPECT_EQ(encodedParameter(QStringLiteral(" a&b=c ")), QStringLiteral("a%26b%3Dc"));
    EXPECT_EQ(encodedParameter(QStringLiteral("1+1?#x y")), QStringLiteral("1%2B1%3F%23x%20y"));
    // Characters outside ASCII are escaped as their UTF-8 bytes, so one letter becomes two
    // escapes.
    EXPECT_EQ(encodedParameter(QStringLiteral("caf\u00e9")), QStringLiteral("caf%C3%A9"));
    EXPECT_FALSE(encodedParameter(QStringLiteral("  ")).has_value());
    // Checking the end is enough because q comes last in these URLs, even in the first-result one,
    // where btnI=1 stands before it.
    for (const auto& d : destinations(QStringLiteral("a&b=c"))) {
        EXPECT_TRUE(text(d.url).endsWith(QLatin1String("q=a%26b%3Dc"))) << text(d.url).toStdString();
    }
}

// On a Google host the /url page is replaced by the target in its q or url parameter, which must
// itself be an absolute http or https address. Pages on other hosts come back unchanged if they
// use a web scheme. The notgoogle.com row shows that the host is not matched by its ending alone.
TEST(WebSearch, RedirectPagesUnwrap)
{
    struct Case {
        const char* finalUrl;
        const char* page; // null: absent
    } cases[] = {
        {"https://www.google.com/url?q=https://example.com/a&sa=U", "https://example.com/a"},
        {"https://google.com/url?url=http://example.com/", "http://example.com/"},
        {"https://www.google.com/search?q=harbor", nullptr},          // a result page is no answer
        {"https://www.google.com/url?q=ftp://example.com/", nullptr}, // non-web scheme
        {"https://www.google.com/url?url=/relative", nullptr},
        {"https://www.google.com/url", nullptr},
        {"https://example.org/page", "https://example.org/page"},
        {"https://notgoogle.com/url?q=https://x.com", "https://notgoogle.com/url?q=https://x.com"},
        {"ftp://example.org/", nullptr},
    };
    for (const auto& c : cases) {
        const auto page = pageURLSkippingGoogleRedirect(QUrl(QString::fromUtf8(c.finalUrl)));
        if (!c.page) {
            EXPECT_FALSE(page.has_value()) << c.finalUrl;
        } else {
            ASSERT_TRUE(page.has_value()) << c.finalUrl;
            EXPECT_EQ(page->toString(), QString::fromUtf8(c.page)) << c.finalUrl;
        }
    }
}

TEST(WebSearch, ResolvedFirstResultFollowsTheRequestOrFallsBackToSearch)
{
    auto transport = std::make_shared<test::FakeHttpTransport>();
    struct Case {
        const char* name;
        test::FakeHttpTransport::Handler handler;
        Kind kind;
        const char* url;
    };
    // A result page or a failed transport gives no page to open. The outcome is then the ordinary
    // search without btnI, so the caller still gets a usable destination.
    const Case cases[] = {
        {"redirect page unwrapped",
         [](const HttpRequest&) {
             return test::FakeHttpTransport::landing(
                 QStringLiteral("https://www.google.com/url?q=https://harbor.example/"));
         },
         Kind::address, "https://harbor.example/"},
        {"landed on a result page",
         [](const HttpRequest&) {
             return test::FakeHttpTransport::landing(QStringLiteral("https://www.google.com/search?q=harbor"));
         },
         Kind::search, "https://www.google.com/search?q=harbor"},
        {"transport failure",
         [](const HttpRequest&) -> HttpResult {
             return HttpError{HttpError::Kind::timeout, QStringLiteral("timed out")};
         },
         Kind::search, "https://www.google.com/search?q=harbor"},
    };
    // The transport is shared by the rows, and each row leaves one request in it; the checks after
    // the loop count on that.
    for (const auto& c : cases) {
        transport->setHandler(c.handler);
        auto future = resolvedFirstResult(QStringLiteral(" harbor "), transport);
        future.waitForFinished();
        const auto d = future.result();
        ASSERT_TRUE(d.has_value()) << c.name;
        EXPECT_EQ(d->kind, c.kind) << c.name;
        EXPECT_EQ(text(d->url), QString::fromUtf8(c.url)) << c.name;
    }
    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(text(requests[0].url), QStringLiteral("https://www.google.com/search?btnI=1&q=harbor"));
    // This is an upper bound, so a shorter timeout also passes.
    EXPECT_LE(requests[0].timeoutSeconds, 5.0);
    // The outcome is judged by the address the request lands on, so the transport has to follow
    // redirects on the way there.
    EXPECT_TRUE(requests[0].followRedirects);
    ASSERT_EQ(requests[0].headers.size(), 1u);
    EXPECT_EQ(requests[0].headers[0].first, QByteArray("User-Agent"));
    EXPECT_EQ(requests[0].headers[0].second, QByteArray(kLuckyUserAgent));

    // An address needs no request; blank text resolves to nothing.
    auto address = resolvedFirstResult(QStringLiteral("example.de"), transport);
    address.waitForFinished();
    EXPECT_EQ(address.result()->kind, Kind::address);
    auto blank = resolvedFirstResult(QStringLiteral(" "), transport);
    blank.waitForFinished();
    EXPECT_FALSE(blank.result().has_value());
    // The count is still the three requests of the loop, so neither of the last two calls reached
    // the transport.
    EXPECT_EQ(transport->requests().size(), 3u);
}

TEST(WebSearch, ResolvedFirstResultWithoutATransportIsThePlainSearch)
{
    auto future = resolvedFirstResult(QStringLiteral(" harbor "), nullptr);
    // Asserted without waiting first: with no transport the future must come back already
    // finished.
    ASSERT_TRUE(future.isFinished());
    const auto d = future.result();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->kind, Destination::Kind::search);
    EXPECT_EQ(text(d->url), QStringLiteral("https://www.google.com/search?q=harbor"));
}
