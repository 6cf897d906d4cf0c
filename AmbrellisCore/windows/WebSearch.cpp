/*
 * Turns typed text into web destinations (a site address, a plain search, a first-result search,
 * prompt pages) and resolves a first-result search to the page it lands on. The builders give
 * nullopt instead of a half-made link, so blank text ends in no destination. Building destinations
 * needs no network; only followLuckySearch sends a request, and resolvedFirstResult runs it on a
 * detached thread, falling back to the plain search when no page comes out.
 */
#include "windows/WebSearch.h"

#include "common/Text.h"
#include "common/Url.h"
#include "platform/HttpTransport.h"

#include <QUrlQuery>
#include <QPromise>

#include <memory>
#include <thread>

namespace ambrellis::WebSearch {

namespace {

std::optional<QUrl> buildURL(const QString& host, const char* pathAndKey, const QString& text)
{
    const auto encoded = encodedParameter(text);
    if (!encoded)
        return std::nullopt;
    return url::parse(QStringLiteral("https://") + host + QLatin1String(pathAndKey) + *encoded);
}

// A provider without a case here gives nullopt, and destinations() then leaves its card out.
std::optional<QUrl> promptURL(PromptProvider p, const QString& text)
{
    const Endpoints& e = endpoints();
    switch (p) {
    case PromptProvider::chatGPT: return buildURL(e.chatGPTHost, "/?q=", text);
    case PromptProvider::claude: return buildURL(e.claudeHost, "/new?q=", text);
    case PromptProvider::grok: return buildURL(e.grokHost, "/?q=", text);
    }
    return std::nullopt;
}

bool isWebScheme(const QUrl& u)
{
    const QString s = url::scheme(u);
    return s == QLatin1String("http") || s == QLatin1String("https");
}

} // namespace

// The order here is the order of the prompt cards in destinations(). A provider missing from the
// list is neither offered nor found again from its raw value.
const std::vector<PromptProvider>& allPromptProviders()
{
    static const std::vector<PromptProvider> all = {PromptProvider::chatGPT, PromptProvider::claude,
                                                    PromptProvider::grok};
    return all;
}

// These strings are read back by promptProviderFromRawValue() and become part of a prompt card's
// id, so changing one changes the identity of existing cards.
QString rawValue(PromptProvider p)
{
    switch (p) {
    case PromptProvider::chatGPT: return QStringLiteral("chatGPT");
    case PromptProvider::claude: return QStringLiteral("claude");
    case PromptProvider::grok: return QStringLiteral("grok");
    }
    return {};
}

// The match is exact, case included: "claude" is found, "Claude" is not.
std::optional<PromptProvider> promptProviderFromRawValue(const QString& raw)
{
    for (PromptProvider p : allPromptProviders()) {
        if (rawValue(p) == raw)
            return p;
    }
    return std::nullopt;
}

QString displayName(PromptProvider p)
{
    switch (p) {
    case PromptProvider::chatGPT: return QStringLiteral("ChatGPT");
    case PromptProvider::claude: return QStringLiteral("Claude");
    case PromptProvider::grok: return QStringLiteral("Grok");
    }
    return {};
}

QString Endpoints::homePage(PromptProvider provider) const
{
    switch (provider) {
    case PromptProvider::chatGPT: return chatGPTHomePage;
    case PromptProvider::claude: return claudeHomePage;
    case PromptProvider::grok: return grokHomePage;
    }
    return {};
}

const Endpoints& endpoints()
{
    static const Endpoints e;
    return e;
}

// Blank text has no parameter. Otherwise the trimmed text is encoded as UTF-8 bytes: "C++ & C#"
// becomes "C%2B%2B%20%26%20C%23", with a space as %20 and not as a plus.
std::optional<QString> encodedParameter(const QString& text)
{
    const QString t = text::trimmed(text);
    if (t.isEmpty())
        return std::nullopt;
    // The query characters minus "+&=?#": those five would split or end the parameter.
    const QByteArray encoded = t.toUtf8().toPercentEncoding(QByteArrayLiteral("!$'()*,-./:;@_~"));
    return QString::fromLatin1(encoded);
}

std::optional<QUrl> addressURL(const QString& text)
{
    if (text.isEmpty() || text::containsWhitespace(text))
        return std::nullopt;
    const QString lower = text.toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")))
        return url::parse(text);

    // Only the first non-empty piece between slashes is judged, so dots in a path do not count:
    // "notes/a.txt" is tested as "notes" and refused.
    QString hostPart;
    for (const QString& piece : lower.split(QLatin1Char('/'))) {
        if (!piece.isEmpty()) {
            hostPart = piece;
            break;
        }
    }
    // Empty labels are kept so that "example..com" and "example.com." are seen and refused below.
    const QStringList labels = hostPart.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (labels.size() < 2)
        return std::nullopt;
    for (const QString& l : labels) {
        if (l.isEmpty())
            return std::nullopt;
    }
    const QString& tld = labels.last();
    // The length is counted in code points, so one letter stored as two UTF-16 units still counts
    // as one. The letters rule refuses "3.14", which would otherwise look like a host.
    if (tld.toUcs4().size() < 2 || !text::allLetters(tld))
        return std::nullopt;
    // The text as typed is used, not the lower-cased copy, because letter case in a path can
    // matter.
    return url::parse(QStringLiteral("https://") + text);
}

std::optional<Destination> searchDestination(const QString& text)
{
    if (auto u = buildURL(endpoints().searchHost, "/search?q=", text))
        return Destination::search(*u);
    return std::nullopt;
}

std::optional<Destination> firstResultLuckyDestination(const QString& text)
{
    if (auto u = buildURL(endpoints().searchHost, "/search?btnI=1&q=", text))
        return Destination::firstResult(*u);
    return std::nullopt;
}

// The order of the list is address, search, first result, prompts. "example.com" gives an address,
// a search and the prompts; "weather" gives a search, a first result and the prompts.
std::vector<Destination> destinations(const QString& input)
{
    std::vector<Destination> out;
    const QString text = text::trimmed(input);
    if (text.isEmpty())
        return out;
    const auto address = addressURL(text);
    if (address)
        out.push_back(Destination::address(*address));
    const auto search = searchDestination(text);
    if (search)
        out.push_back(*search);
    if (search && !address) {
        if (auto first = firstResultLuckyDestination(text))
            out.push_back(*first);
    }
    for (PromptProvider p : allPromptProviders()) {
        if (auto u = promptURL(p, text))
            out.push_back(Destination::prompt(p, *u));
    }
    return out;
}

// The kind of the result tells resolvedFirstResult() whether a request is needed: an address can
// be opened at once, a first result has to be followed.
std::optional<Destination> firstResultDestination(const QString& input)
{
    const QString text = text::trimmed(input);
    if (text.isEmpty())
        return std::nullopt;
    if (auto a = addressURL(text))
        return Destination::address(*a);
    return firstResultLuckyDestination(text);
}

// On the search engine's own hosts only a "/url" page carries a target. Any other page there means
// the search did not leave the engine, and nullopt makes resolvedFirstResult() use the plain
// search.
std::optional<QUrl> pageURLSkippingGoogleRedirect(const QUrl& u)
{
    const QString host = url::host(u).toLower();
    const QString domain = endpoints().searchDomain.toLower();
    if (host == domain || host.endsWith(QLatin1Char('.') + domain)) {
        if (u.path().startsWith(QLatin1String("/url")))
            return encodedDestination(u);
        return std::nullopt;
    }
    if (isWebScheme(u))
        return u;
    return std::nullopt;
}

std::optional<QUrl> encodedDestination(const QUrl& u)
{
    if (!u.isValid() || !u.hasQuery())
        return std::nullopt;
    const QUrlQuery query(u);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name != QLatin1String("q") && name != QLatin1String("url"))
            continue;
        if (value.isEmpty())
            return std::nullopt;
        const auto target = url::parse(value);
        if (!target || !isWebScheme(*target))
            return std::nullopt;
        return target;
    }
    return std::nullopt;
}

std::optional<QUrl> followLuckySearch(const QUrl& u, HttpTransport& transport)
{
    HttpRequest request;
    request.url = u;
    request.headers.emplace_back(QByteArrayLiteral("User-Agent"), QByteArray(kLuckyUserAgent));
    // The request asks for 60 s; the session's resource timeout bounds the exchange.
    request.timeoutSeconds = std::min(60.0, kLuckySessionTimeoutSeconds);
    // The answer is the address where the redirects end, not the body, so they have to be
    // followed.
    request.followRedirects = true;
    const HttpResult result = transport.get(request);
    if (!result.ok())
        return std::nullopt;
    const QUrl& finalUrl = result.response().finalUrl;
    if (finalUrl.isEmpty())
        return std::nullopt;
    return pageURLSkippingGoogleRedirect(finalUrl);
}

// Blank text, an address and a missing transport are answered by a future that is already
// finished. Otherwise the future ends with the page's address or the plain search.
QFuture<std::optional<Destination>> resolvedFirstResult(const QString& text, std::shared_ptr<HttpTransport> transport)
{
    const auto first = firstResultDestination(text);
    if (!first || first->kind != Destination::Kind::firstResult)
        return QtFuture::makeReadyFuture(first);
    const QString trimmedText = text::trimmed(text);
    if (!transport)
        return QtFuture::makeReadyFuture(searchDestination(trimmedText));
    // A thread of its own (the request is bounded by the transport's time-outs): its
    // start hands the request over where the thread checker sees it, as a pool's does not.
    auto promise = std::make_shared<QPromise<std::optional<Destination>>>();
    QFuture<std::optional<Destination>> future = promise->future();
    promise->start();
    // The detached thread can outlive the caller, so everything is captured by value; the shared
    // pointers keep the promise and the transport alive until it ends.
    std::thread([promise, first = *first, trimmedText, transport] {
        if (auto page = followLuckySearch(first.url, *transport))
            promise->addResult(Destination::address(*page));
        else
            promise->addResult(searchDestination(trimmedText));
        // Comes after the result, since it ends the wait on the future; a promise destroyed
        // unfinished would cancel it.
        promise->finish();
    }).detach();
    return future;
}

} // namespace ambrellis::WebSearch
