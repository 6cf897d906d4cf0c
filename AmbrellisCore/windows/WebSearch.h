#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

class HttpTransport;

namespace WebSearch {

enum class PromptProvider { chatGPT, claude, grok };

const std::vector<PromptProvider>& allPromptProviders();
QString rawValue(PromptProvider p);
std::optional<PromptProvider> promptProviderFromRawValue(const QString& raw);
QString displayName(PromptProvider p); // "ChatGPT", "Claude", "Grok"

struct Destination {
    enum class Kind { address, search, firstResult, prompt };

    Kind kind = Kind::search;
    QUrl url;
    PromptProvider provider = PromptProvider::chatGPT; // meaningful for prompt only

    static Destination address(QUrl u) { return {Kind::address, std::move(u), {}}; }
    static Destination search(QUrl u) { return {Kind::search, std::move(u), {}}; }
    static Destination firstResult(QUrl u) { return {Kind::firstResult, std::move(u), {}}; }
    static Destination prompt(PromptProvider p, QUrl u) { return {Kind::prompt, std::move(u), p}; }

    friend bool operator==(const Destination& a, const Destination& b)
    {
        if (a.kind != b.kind || a.url != b.url)
            return false;
        return a.kind != Kind::prompt || a.provider == b.provider;
    }
};

// Hosts of the outside services; paths and query keys are fixed by the builders.
struct Endpoints {
    QString searchHost = QStringLiteral("www.google.com");
    QString searchDomain = QStringLiteral("google.com"); // recognises the engine's own pages
    QString chatGPTHost = QStringLiteral("chatgpt.com");
    QString claudeHost = QStringLiteral("claude.ai");
    QString grokHost = QStringLiteral("grok.com");
    // Where each prompt service's site icon is taken from.
    QString chatGPTHomePage = QStringLiteral("https://chatgpt.com/");
    QString claudeHomePage = QStringLiteral("https://claude.ai/");
    QString grokHomePage = QStringLiteral("https://grok.com/");

    QString homePage(PromptProvider provider) const;
};
const Endpoints& endpoints();

std::optional<QString> encodedParameter(const QString& text);
std::optional<QUrl> addressURL(const QString& trimmedText);
std::optional<Destination> searchDestination(const QString& text);
std::optional<Destination> firstResultLuckyDestination(const QString& text);
std::vector<Destination> destinations(const QString& text);
std::optional<Destination> firstResultDestination(const QString& text);

std::optional<QUrl> pageURLSkippingGoogleRedirect(const QUrl& url);
std::optional<QUrl> encodedDestination(const QUrl& url);

// One blocking GET of the first-result URL; the final redirected page, unwrapped.
std::optional<QUrl> followLuckySearch(const QUrl& url, HttpTransport& transport);

// The destination to open when the query itself is committed, with a first-result
// request resolved to its page (or the plain search when that fails). Runs the
// request on a worker thread. The transport is the first-result session: the
// platform's one (PlatformServices::http), kept for the process's lifetime, with no
// cookies and no cache; each request is bounded by kLuckySessionTimeoutSeconds.
QFuture<std::optional<Destination>> resolvedFirstResult(const QString& text, std::shared_ptr<HttpTransport> transport);

inline constexpr const char* kLuckyUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr double kLuckySessionTimeoutSeconds = 5.0;

} // namespace WebSearch
} // namespace ambrellis
