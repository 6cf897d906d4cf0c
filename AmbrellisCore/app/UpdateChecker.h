#pragma once

#include "common/AppIdentity.h"
#include "platform/HttpTransport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace ambrellis {

class Scheduler;
class SettingsStore;
class WorkQueue;

// What the feed says: the newest version and the https page that offers it.
struct UpdateFeed {
    QString version;
    QUrl page;
    friend bool operator==(const UpdateFeed&, const UpdateFeed&) = default;
};

struct UpdateCheckResult {
    enum class Kind { newerVersion, upToDate, failed };
    Kind kind = Kind::failed;
    QString currentVersion;
    QString latestVersion; // empty when the check failed
    QUrl page;             // the newer version's page; empty otherwise
    QString failureReason; // for the log; empty unless failed

    static UpdateCheckResult failure(QString current, QString reason)
    {
        return {Kind::failed, std::move(current), {}, {}, std::move(reason)};
    }
};

// Shows the outcome of a check the user asked for, bringing the application to the
// front first (it has no window of its own). Main thread.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    virtual void present(const UpdateCheckResult& result) = 0;
};

// How long and how much an update check may take.
struct UpdateCheckLimits {
    double timeoutSeconds = 20;
    double connectTimeoutSeconds = 10;
    qint64 maxBodyBytes = 64 * 1024;
    long maxRedirects = 3;
};

// The check behind "Check for Updates…": fetches a small JSON feed from the
// "updateFeedURL" setting over https, compares its version with ours and says what
// it found. It downloads and installs nothing and writes no setting.
//
// Feed: {"version": "1.2.0", "page": "https://…"}.
class UpdateChecker final {
public:
    using Limits = UpdateCheckLimits;

    // `queue` runs the blocking transfer; `scheduler` brings the result back to the
    // main thread.
    UpdateChecker(SettingsStore& settings, HttpTransport& transport, WorkQueue& queue, Scheduler& scheduler,
                  UpdatePresenter& presenter, QString currentVersion = AppIdentity::version(), Limits limits = {});
    ~UpdateChecker();

    // Whether a feed is set; without one the menu offers no check.
    static bool isConfigured(const SettingsStore& settings);

    // Starts a check unless one is running (the running one will answer). The result
    // is logged and presented on the main thread.
    void checkForUpdates();
    bool isChecking() const { return checking_; }

    // Blocking: the whole check against one feed address.
    static UpdateCheckResult fetch(HttpTransport& transport, const QString& feedAddress, const QString& currentVersion,
                                   const Limits& limits);

    // <0, 0 or >0 as a is older than, equal to or newer than b; none unless both are
    // dot-separated decimal numbers ("1.0" equals "1.0.0").
    static std::optional<int> compareVersions(const QString& a, const QString& b);
    // The feed, or why it is refused.
    static std::variant<UpdateFeed, QString> parseFeed(const QByteArray& body);
    // An https address with a host and no credentials; none otherwise.
    static std::optional<QUrl> httpsURL(const QString& address);

    // What the user is told.
    struct Message {
        QString title;
        QString text;
        bool offersPage = false;
    };
    static Message message(const UpdateCheckResult& result);

private:
    void finish(const UpdateCheckResult& result);

    SettingsStore& settings_;
    HttpTransport& transport_;
    WorkQueue& queue_;
    Scheduler& scheduler_;
    UpdatePresenter& presenter_;
    const QString currentVersion_;
    const Limits limits_;
    bool checking_ = false;
    // Results that come back after the checker is gone are dropped.
    std::shared_ptr<UpdateChecker*> self_;
};

} // namespace ambrellis
