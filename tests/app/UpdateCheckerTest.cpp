#include "app/UpdateChecker.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/Scheduler.h"
#include "platform/WorkQueue.h"
#include "platform/linux/system/CurlHttpTransport.h"
#include "support/FakeHttpTransport.h"
#include "support/LocalHttpServer.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "windows/SettingsStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace ambrellis;
using Kind = UpdateCheckResult::Kind;
using test::LocalHttpsServer;

namespace {

struct RecordingPresenter final : UpdatePresenter {
    std::vector<UpdateCheckResult> shown;
    void present(const UpdateCheckResult& r) override { shown.push_back(r); }
};

QByteArray feed(const char* version, const char* page = "https://ambrellis.example/download")
{
    return QByteArray("{\"version\": \"") + version + "\", \"page\": \"" + page + "\"}";
}

} // namespace

TEST(UpdateChecker, ComparesDottedVersions)
{
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    const Case cases[] = {
        {"1.10.0", "1.9.3", 1},
        {"1.9.3", "1.10.0", -1},
        {"1.0", "1.0.0", 0},
        {"1.0.0.0", "1", 0},
        {"2", "1.99.99", 1},
        {"1.02", "1.2", 0},
        {"123456789012345678901234567890.1", "123456789012345678901234567890.0", 1},
        {"1.0.1", "1.0", 1},
        {"1.2a", "1.2", std::nullopt},
        {"v1.2", "1.2", std::nullopt},
        {"", "1.0", std::nullopt},
        {"1.0", "", std::nullopt},
        {"1..2", "1.2", std::nullopt},
        {"1.2.", "1.2", std::nullopt},
        {"-1", "1", std::nullopt},
        {"１.0", "1.0", std::nullopt}, // full-width digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateChecker::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.order)
            << c.a << " vs " << c.b;
}

TEST(UpdateChecker, ParsesTheFeedAndRefusesWhatIsNotAnHttpsPage)
{
    struct Case {
        QByteArray body;
        const char* refusal; // empty: accepted
    };
    const Case cases[] = {
        {feed("1.2.0"), ""},
        {feed("1.2.0", "http://ambrellis.example/download"), "the feed's page is not an https address"},
        {feed("1.2.0", "javascript:alert(1)"), "the feed's page is not an https address"},
        {feed("1.2.0", "https://user:secret@ambrellis.example/"), "the feed's page is not an https address"},
        {feed("1.2.0", "https:///nohost"), "the feed's page is not an https address"},
        {"{\"page\": \"https://ambrellis.example/\"}", "the feed has no version"},
        {"{\"version\": 2, \"page\": \"https://ambrellis.example/\"}", "the feed has no version"},
        {"{\"version\": \"1.2\"}", "the feed has no page"},
        {"[\"1.2\"]", "the feed is not a JSON object"},
        {"<html>not json</html>", "the feed is not a JSON object"},
        {"", "the feed is not a JSON object"},
    };
    for (const Case& c : cases) {
        const auto parsed = UpdateChecker::parseFeed(c.body);
        if (*c.refusal) {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << c.body.toStdString();
            EXPECT_EQ(std::get<QString>(parsed), QString::fromUtf8(c.refusal)) << c.body.toStdString();
        } else {
            ASSERT_TRUE(std::holds_alternative<UpdateFeed>(parsed)) << c.body.toStdString();
            EXPECT_EQ(
                std::get<UpdateFeed>(parsed),
                (UpdateFeed{QStringLiteral("1.2.0"), QUrl(QStringLiteral("https://ambrellis.example/download"))}));
        }
    }
}

TEST(UpdateChecker, NoRequestForAFeedOrVersionThatCannotWork)
{
    struct Case {
        const char* feed;
        const char* current;
        const char* reason;
    };
    const Case cases[] = {
        {"http://ambrellis.example/feed.json", "1.0.0", "the feed address is not an https address"},
        {"ftp://ambrellis.example/feed.json", "1.0.0", "the feed address is not an https address"},
        {"not an address", "1.0.0", "the feed address is not an https address"},
        {"https://ambrellis.example/feed.json", "1.0-beta", "this version (1.0-beta) cannot be compared"},
    };
    test::FakeHttpTransport transport;
    for (const Case& c : cases) {
        const auto r = UpdateChecker::fetch(transport, QString::fromUtf8(c.feed), QString::fromUtf8(c.current), {});
        EXPECT_EQ(r.kind, Kind::failed);
        EXPECT_EQ(r.failureReason, QString::fromUtf8(c.reason));
    }
    EXPECT_TRUE(transport.requests().empty());
}

class UpdateCheckerServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        transport = std::make_unique<CurlHttpTransport>(CurlHttpTransport::Options{server.caBundlePath()});
        limits.timeoutSeconds = 0.5;
        limits.connectTimeoutSeconds = 0.5;
        limits.maxBodyBytes = 1024;
    }
    void TearDown() override { server.stop(); }

    void answer(LocalHttpsServer::Reply r)
    {
        std::lock_guard lock(mutex);
        reply = std::move(r);
    }

    // One check the way the menu runs it: off the main thread, presented back on it.
    UpdateCheckResult check(const QString& feedAddress, const QString& current = QStringLiteral("1.9.3"))
    {
        settings.setUpdateFeedURL(feedAddress);
        const QVariantMap before = defaults.snapshot();
        UpdateChecker checker(settings, *transport, queue, scheduler, presenter, current, limits);
        checker.checkForUpdates();
        EXPECT_TRUE(checker.isChecking());
        queue.drain();
        scheduler.runDue();
        EXPECT_FALSE(checker.isChecking());
        EXPECT_EQ(defaults.snapshot(), before);
        if (presenter.shown.size() != 1) {
            ADD_FAILURE() << "presented " << presenter.shown.size() << " times";
            return {};
        }
        const UpdateCheckResult r = presenter.shown.back();
        presenter.shown.clear();
        return r;
    }

    std::mutex mutex;
    LocalHttpsServer::Reply reply;
    LocalHttpsServer server{[this](const LocalHttpsServer::Request&) {
        std::lock_guard lock(mutex);
        return reply;
    }};
    std::unique_ptr<CurlHttpTransport> transport;
    UpdateCheckLimits limits;
    InMemoryConfigStore defaults;
    SettingsStore settings{defaults};
    WorkQueue queue{QStringLiteral("test.updates"), WorkQueue::Kind::serial};
    ManualScheduler scheduler;
    RecordingPresenter presenter;
};

TEST_F(UpdateCheckerServerTest, NewerAndCurrentVersions)
{
    test::LogCapture log;
    answer({200, {{"Content-Type", "application/json"}}, feed("1.10.0")});
    const auto newer = check(server.url(QStringLiteral("/feed.json")));
    EXPECT_EQ(newer.kind, Kind::newerVersion);
    EXPECT_EQ(newer.latestVersion, QStringLiteral("1.10.0"));
    EXPECT_EQ(newer.page, QUrl(QStringLiteral("https://ambrellis.example/download")));
    EXPECT_TRUE(UpdateChecker::message(newer).offersPage);
    EXPECT_EQ(UpdateChecker::message(newer).title, QStringLiteral("Ambrellis 1.10.0 is available"));

    for (const char* version : {"1.9.3", "1.9.3.0", "1.2"}) {
        answer({200, {}, feed(version)});
        const auto current = check(server.url(QStringLiteral("/feed.json")));
        EXPECT_EQ(current.kind, Kind::upToDate) << version;
        EXPECT_FALSE(UpdateChecker::message(current).offersPage);
        EXPECT_TRUE(current.page.isEmpty());
    }
    const auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].target, QByteArray("/feed.json"));
    EXPECT_EQ(seen[0].header("user-agent"), QByteArray("Ambrellis/1.9.3 update check"));
    EXPECT_EQ(log.messages(QStringLiteral("app")).size(), 4);
}

TEST_F(UpdateCheckerServerTest, EveryFailureSaysTheCheckFailedOnceInTheLog)
{
    struct Case {
        const char* name;
        LocalHttpsServer::Reply reply;
        const char* reason; // the start of the logged reason
    };
    LocalHttpsServer::Reply stalled;
    stalled.stall = true;
    const Case cases[] = {
        {"over the limit",
         {200,
          {},
          "{\"version\": \"2.0\", \"page\": \"https://a.example/\", \"pad\": \"" + QByteArray(4000, 'x') + "\"}"},
         "the feed is larger than 1024 bytes"},
        {"stalled", stalled, "the feed could not be fetched: "},
        {"not json", {200, {}, "<html>maintenance</html>"}, "the feed is not a JSON object"},
        {"http page", {200, {}, feed("2.0", "http://ambrellis.example/")}, "the feed's page is not an https address"},
        {"letters", {200, {}, feed("2.0rc1")}, "the feed's version (2.0rc1) cannot be compared"},
        {"empty version", {200, {}, feed("")}, "the feed has no version"},
        {"not found", {404, {}, "gone"}, "the feed answered HTTP 404"},
        {"redirect to http",
         {302, {{"Location", "http://127.0.0.1:1/feed.json"}}, {}},
         "the feed could not be fetched: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.reply);
        test::LogCapture log;
        const auto r = check(server.url(QStringLiteral("/feed.json")));
        EXPECT_EQ(r.kind, Kind::failed);
        EXPECT_TRUE(UpdateChecker::message(r).text.contains(QStringLiteral("the check failed")));
        const QStringList lines = log.messages(QStringLiteral("app"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("update check failed: ") + QString::fromUtf8(c.reason)))
            << lines[0].toStdString();
    }
}

TEST_F(UpdateCheckerServerTest, APlainHttpFeedIsRefusedWithoutARequest)
{
    test::LocalHttpServer plain([](const test::LocalHttpServer::Request&) {
        test::LocalHttpServer::Response r;
        r.body = feed("9.0");
        return r;
    });
    ASSERT_TRUE(plain.isListening());
    test::LogCapture log;
    const auto r = check(plain.url(QStringLiteral("/feed.json")));
    EXPECT_EQ(r.kind, Kind::failed);
    EXPECT_EQ(r.failureReason, QStringLiteral("the feed address is not an https address"));
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(log.messages(QStringLiteral("app")).size(), 1);
}

TEST(UpdateCheckerFlow, OneCheckAtATimeAndNothingAfterTheCheckerIsGone)
{
    InMemoryConfigStore defaults;
    SettingsStore settings(defaults);
    EXPECT_FALSE(UpdateChecker::isConfigured(settings));
    settings.setUpdateFeedURL(QStringLiteral("https://ambrellis.example/feed.json"));
    EXPECT_TRUE(UpdateChecker::isConfigured(settings));

    test::FakeHttpTransport transport([](const HttpRequest& r) -> HttpResult {
        EXPECT_TRUE(r.httpsOnly);
        EXPECT_GT(r.maxBodyBytes, 0);
        return test::FakeHttpTransport::landing(r.url.toString(), feed("3.0"));
    });
    WorkQueue queue(QStringLiteral("test.updates"), WorkQueue::Kind::serial);
    ManualScheduler scheduler;
    RecordingPresenter presenter;
    {
        UpdateChecker checker(settings, transport, queue, scheduler, presenter, QStringLiteral("2.0"));
        checker.checkForUpdates();
        checker.checkForUpdates(); // still running: the first one answers
        queue.drain();
        scheduler.runDue();
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(presenter.shown[0].kind, Kind::newerVersion);
        EXPECT_EQ(transport.requests().size(), 1u);

        checker.checkForUpdates();
        queue.drain();
    }
    scheduler.runDue(); // the checker is gone: the late result is dropped
    EXPECT_EQ(presenter.shown.size(), 1u);
}

#include "app/QtUpdatePrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox* shownBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

TEST(QtUpdatePrompt, OffersThePageOfANewerVersionOnly)
{
    std::vector<QUrl> opened;
    QtUpdatePrompt prompt([&](const QUrl& u) {
        opened.push_back(u);
        return true;
    });
    prompt.present({Kind::newerVersion,
                    QStringLiteral("1.0.0"),
                    QStringLiteral("1.1.0"),
                    QUrl(QStringLiteral("https://ambrellis.example/download")),
                    {}});
    QMessageBox* box = shownBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("You have version 1.0.0. The download page has the new version."));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    auto* open = qobject_cast<QPushButton*>(box->defaultButton());
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), QStringLiteral("Open Download Page"));
    open->click();
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://ambrellis.example/download"))}));
    QCoreApplication::processEvents();

    prompt.present(UpdateCheckResult::failure(QStringLiteral("1.0.0"), QStringLiteral("why")));
    box = shownBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().contains(QStringLiteral("the check failed")));
    ASSERT_EQ(box->buttons().size(), 1);
    box->buttons()[0]->click();
    EXPECT_EQ(opened.size(), 1u);
    QCoreApplication::processEvents();
}
