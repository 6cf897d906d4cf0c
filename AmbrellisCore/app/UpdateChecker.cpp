/*
 * Runs one update check at a time, from the feed address in the settings to a result put before
 * the user. checkForUpdates copies what the check needs and hands fetch to the work queue; the
 * result is posted back through the scheduler to finish, which frees the checker for the next
 * check, logs and presents. The worker uses only its captured copies and the transport and
 * scheduler pointers, not the checker itself. The static functions hold the rules for versions,
 * addresses and feeds and keep no state.
 */
#include "app/UpdateChecker.h"

#include "common/Log.h"
#include "platform/Scheduler.h"
#include "platform/WorkQueue.h"
#include "windows/SettingsStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

namespace ambrellis {

namespace {

// Keeps the parts as text, so a number too long for an integer still counts. "1.2.0" gives three
// parts; "1..2", "1." and "1.2-beta" give none.
std::optional<QStringList> versionParts(const QString& version)
{
    if (version.isEmpty())
        return std::nullopt;
    const QStringList parts = version.split(QLatin1Char('.'));
    for (const QString& part : parts) {
        if (part.isEmpty())
            return std::nullopt;
        for (QChar c : part) {
            // Only ASCII digits pass, because compareNumbers relies on their character order being
            // their numeric order.
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
    }
    return parts;
}

// Compares decimal numbers of any length without converting them.
int compareNumbers(QString a, QString b)
{
    // Leaves the last digit standing, so "007" becomes "7" and "000" becomes "0" rather than an
    // empty text.
    auto strip = [](QString& s) {
        int i = 0;
        while (i < s.size() - 1 && s[i] == QLatin1Char('0'))
            ++i;
        s = s.mid(i);
    };
    strip(a);
    strip(b);
    // Without leading zeros the longer number is the larger one: "10" against "9" is decided here,
    // where a plain text comparison would put "9" above "10".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

UpdateChecker::UpdateChecker(SettingsStore& settings, HttpTransport& transport, WorkQueue& queue, Scheduler& scheduler,
                             UpdatePresenter& presenter, QString currentVersion, Limits limits)
    : settings_(settings), transport_(transport), queue_(queue), scheduler_(scheduler), presenter_(presenter),
      currentVersion_(std::move(currentVersion)), limits_(limits), self_(std::make_shared<UpdateChecker*>(this))
{}

// Releasing self_ makes the weak pointers of a running check expire. The queued work itself goes
// on, so the transport and the scheduler must outlive it.
UpdateChecker::~UpdateChecker() = default;

bool UpdateChecker::isConfigured(const SettingsStore& settings) { return !settings.updateFeedURL().isEmpty(); }

std::optional<int> UpdateChecker::compareVersions(const QString& a, const QString& b)
{
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    if (!pa || !pb)
        return std::nullopt;
    // The shorter version is filled up with "0" parts: "1.2" against "1.2.1" compares 1 with 1, 2
    // with 2, then 0 with 1, and gives -1.
    const qsizetype n = std::max(pa->size(), pb->size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString x = i < pa->size() ? pa->at(i) : QStringLiteral("0");
        const QString y = i < pb->size() ? pb->at(i) : QStringLiteral("0");
        if (const int c = compareNumbers(x, y); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<QUrl> UpdateChecker::httpsURL(const QString& address)
{
    // Strict parsing does not repair malformed addresses, so surrounding blanks are trimmed first.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()
        || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

std::variant<UpdateFeed, QString> UpdateChecker::parseFeed(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("the feed is not a JSON object");
    const QJsonObject object = doc.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue page = object.value(QLatin1String("page"));
    // A version written as a JSON number, such as 1.2 without quotes, is refused here just like a
    // missing one.
    if (!version.isString() || version.toString().trimmed().isEmpty())
        return QStringLiteral("the feed has no version");
    if (!page.isString())
        return QStringLiteral("the feed has no page");
    const auto url = httpsURL(page.toString());
    if (!url)
        return QStringLiteral("the feed's page is not an https address");
    // The version is only known to be non-empty text at this point; fetch finds out through
    // compareVersions whether it is numeric.
    return UpdateFeed{version.toString().trimmed(), *url};
}

UpdateCheckResult UpdateChecker::fetch(HttpTransport& transport, const QString& feedAddress,
                                       const QString& currentVersion, const Limits& limits)
{
    const auto feedURL = httpsURL(feedAddress);
    if (!feedURL)
        return UpdateCheckResult::failure(currentVersion, QStringLiteral("the feed address is not an https address"));
    // Tested before the transfer, so that a failed comparison further down can only be the fault
    // of the feed's version.
    if (!versionParts(currentVersion))
        return UpdateCheckResult::failure(currentVersion,
                                          QStringLiteral("this version (%1) cannot be compared").arg(currentVersion));

    HttpRequest request;
    request.url = *feedURL;
    request.httpsOnly = true;
    request.timeoutSeconds = limits.timeoutSeconds;
    request.connectTimeoutSeconds = limits.connectTimeoutSeconds;
    request.maxBodyBytes = limits.maxBodyBytes;
    request.maxRedirects = limits.maxRedirects;
    request.headers = {{"User-Agent", "Ambrellis/" + currentVersion.toUtf8() + " update check"},
                       {"Accept", "application/json"}};
    const HttpResult answer = transport.get(request);
    if (!answer.ok())
        return UpdateCheckResult::failure(
            currentVersion, QStringLiteral("the feed could not be fetched: %1").arg(answer.error().message));
    const HttpResponse& response = answer.response();
    if (response.status != 200)
        return UpdateCheckResult::failure(currentVersion,
                                          QStringLiteral("the feed answered HTTP %1").arg(response.status));
    // Must come before parsing: a cut-off body would otherwise be reported as broken JSON, hiding
    // the real reason. With the default limit the text names 65536 bytes.
    if (response.bodyTruncated)
        return UpdateCheckResult::failure(currentVersion,
                                          QStringLiteral("the feed is larger than %1 bytes").arg(limits.maxBodyBytes));

    const auto parsed = parseFeed(response.body);
    if (const QString* reason = std::get_if<QString>(&parsed))
        return UpdateCheckResult::failure(currentVersion, *reason);
    const UpdateFeed& feed = std::get<UpdateFeed>(parsed);
    const auto order = compareVersions(feed.version, currentVersion);
    if (!order)
        return UpdateCheckResult::failure(
            currentVersion, QStringLiteral("the feed's version (%1) cannot be compared").arg(feed.version));
    // A feed older than the running program counts as up to date: feed "1.1.0" against "1.2.0"
    // gives -1 and falls through to the last return.
    if (*order > 0)
        return {UpdateCheckResult::Kind::newerVersion, currentVersion, feed.version, feed.page, {}};
    return {UpdateCheckResult::Kind::upToDate, currentVersion, feed.version, {}, {}};
}

void UpdateChecker::checkForUpdates()
{
    if (checking_)
        return;
    checking_ = true;
    // Read here on the calling thread, so the worker has no need to touch the settings.
    const QString feed = settings_.updateFeedURL();
    std::weak_ptr<UpdateChecker*> weak = self_;
    HttpTransport* transport = &transport_;
    Scheduler* scheduler = &scheduler_;
    queue_.async([weak, transport, scheduler, feed, current = currentVersion_, limits = limits_] {
        const UpdateCheckResult result = fetch(*transport, feed, current, limits);
        // The weak pointer is locked inside the posted call, not on the worker. Locking keeps only
        // the shared pointer alive, not the checker, so the checker must be destroyed on the
        // thread that runs these calls.
        scheduler->post([weak, result] {
            if (const auto self = weak.lock())
                (*self)->finish(result);
        });
    });
}

void UpdateChecker::finish(const UpdateCheckResult& result)
{
    // Cleared before presenting, so a presenter that starts another check from within present is
    // not turned away.
    checking_ = false;
    switch (result.kind) {
    case UpdateCheckResult::Kind::newerVersion:
        Log::app().info(QStringLiteral("update check: %1 is available (this is %2)")
                            .arg(result.latestVersion, result.currentVersion));
        break;
    case UpdateCheckResult::Kind::upToDate:
        Log::app().info(QStringLiteral("update check: %1 is current").arg(result.currentVersion));
        break;
    case UpdateCheckResult::Kind::failed:
        Log::app().info(QStringLiteral("update check failed: %1").arg(result.failureReason));
        break;
    }
    presenter_.present(result);
}

// The failure reason stays out of the user's text; finish has written it to the log. Only a newer
// version offers the page.
UpdateChecker::Message UpdateChecker::message(const UpdateCheckResult& result)
{
    switch (result.kind) {
    case UpdateCheckResult::Kind::newerVersion:
        return {QStringLiteral("Ambrellis %1 is available").arg(result.latestVersion),
                QStringLiteral("You have version %1. The download page has the new version.").arg(result.currentVersion),
                true};
    case UpdateCheckResult::Kind::upToDate:
        return {QStringLiteral("Ambrellis is up to date"),
                QStringLiteral("Version %1 is the newest version.").arg(result.currentVersion), false};
    case UpdateCheckResult::Kind::failed: break;
    }
    return {QStringLiteral("Could not check for updates"),
            QStringLiteral("Ambrellis could not find out whether a newer version exists: the check failed. "
                           "Try again later."),
            false};
}

} // namespace ambrellis
