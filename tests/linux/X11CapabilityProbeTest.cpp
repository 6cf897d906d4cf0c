#include "platform/linux/x11/X11CapabilityProbe.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ambrellis;

namespace {

using Access = PermissionsProbe::Access;

// A listening socket standing in for an X server. It never accepts, so its backlog
// fills: the probe must not block on it.
class FakeXServer {
public:
    explicit FakeXServer(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // "@name": the abstract socket an X client on Linux tries first.
        const QByteArray p = QFile::encodeName(path);
        const bool abstract = p.startsWith('@');
        std::memcpy(address.sun_path, p.constData(), std::size_t(p.size()));
        if (abstract)
            address.sun_path[0] = '\0';
        const socklen_t length =
            abstract ? socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(p.size())) : socklen_t(sizeof(address));
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 1) == 0;
    }
    ~FakeXServer() { ::close(fd_); }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

class X11CapabilityProbeTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    X11CapabilityProbe::Environment env()
    {
        X11CapabilityProbe::Environment e;
        e.display = QString();
        return e;
    }
};

// Without a display nothing is granted; a display socket that accepts but never
// answers is given up within the deadline and not asked again at once.
TEST_F(X11CapabilityProbeTest, UnreachableAndSilentDisplays)
{
    test::LogCapture log;
    auto e = env();
    const X11CapabilityProbe none(e);
    EXPECT_EQ(none.inputMonitoringAccess(), Access::unknown);
    EXPECT_FALSE(none.isAccessibilityTrusted());
    EXPECT_FALSE(none.canCaptureScreen());

    // A display number no server of this machine uses.
    const int number = 4000 + int(::getpid() % 2000);
    FakeXServer server(QStringLiteral("@/tmp/.X11-unix/X%1").arg(number));
    ASSERT_TRUE(server.listening());
    e.display = QStringLiteral(":%1").arg(number);
    e.connectTimeout = 0.2;
    const X11CapabilityProbe silent(e);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(silent.inputMonitoringAccess(), Access::unknown);
    EXPECT_FALSE(silent.isAccessibilityTrusted());
    EXPECT_FALSE(silent.canCaptureScreen());
    EXPECT_LT(timer.elapsed(), 1500) << "one bounded attempt, then the retry interval";
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::error).size(), 1);
}

TEST_F(X11CapabilityProbeTest, PromptsAndPanesAreLoggedNoOps)
{
    test::LogCapture log;
    X11CapabilityProbe probe(env());
    probe.requestInputMonitoringAccess();
    probe.promptForAccessibilityTrust();
    probe.requestScreenCaptureAccess();
    probe.openSettingsPane(QUrl(QStringLiteral("x-apple.systempreferences:x?y")));
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::info).size(), 4);
}

// Each missing capability says what is missing in the desktop's words, and offers no
// action where there is nothing to do.
TEST_F(X11CapabilityProbeTest, AdviceSaysWhatTheDesktopLacks)
{
    using Capability = PermissionsProbe::Capability;
    const X11CapabilityProbe none(env());
    for (Capability c : {Capability::inputMonitoring, Capability::accessibility, Capability::screenRecording}) {
        const PermissionAdvice advice = none.advice(c);
        EXPECT_EQ(advice.findings, QStringList{QStringLiteral("No X display (DISPLAY is not set)")});
        EXPECT_TRUE(advice.actions.empty());
    }

    auto e = env();
    e.sessionType = QStringLiteral("wayland");
    const X11CapabilityProbe wayland(e);
    EXPECT_EQ(wayland.advice(Capability::screenRecording).findings,
              QStringList{QStringLiteral("This is a Wayland session: only X11 windows can be switched")});

    // Another part of the desktop adds its own finding and action, and runs it.
    X11CapabilityProbe extended(env());
    QStringList ran;
    extended.addAdviceSource({[](Capability c, PermissionAdvice& advice) {
                                  if (c == Capability::accessibility)
                                      advice.actions.push_back({QStringLiteral("bus.on"), QStringLiteral("Turn On")});
                              },
                              [&ran](const QString& id) {
                                  ran << id;
                                  return id == QLatin1String("bus.on");
                              }});
    EXPECT_EQ(extended.advice(Capability::accessibility).actions,
              (std::vector<PermissionAdvice::Action>{{QStringLiteral("bus.on"), QStringLiteral("Turn On")}}));
    EXPECT_TRUE(extended.advice(Capability::inputMonitoring).actions.empty());
    EXPECT_TRUE(extended.perform(QStringLiteral("bus.on")));
    EXPECT_FALSE(none.advice(Capability::accessibility).findings.isEmpty());
    EXPECT_EQ(ran, QStringList{QStringLiteral("bus.on")});
}

// The accessibility bus's part of the Accessibility row: nothing while it connects,
// why it is missing, "Turn On" only while the flag is off, and what is left to the user.
TEST(X11CapabilityProbeTabStrips, TheBusSaysWhatTabsStillNeed)
{
    using State = AtspiTabStrips::BusState;
    struct Case {
        State state;
        bool wasEnabled, isEnabled;
        const char* finding; // a part of the one finding; null: none
        bool turnOn;
    };
    const Case cases[] = {
        {State::connecting, false, false, nullptr, false},
        {State::unavailable, false, false, "are not listed: no session bus.", false},
        {State::connected, false, false, "accessibility flag is off", true},
        {State::connected, false, true, "Ambrellis switched the desktop's accessibility flag on.", false},
        {State::connected, true, true,
         "Those Chromium-based started before Ambrellis need a restart; Firefox does not.", false},
    };
    for (const Case& c : cases) {
        AtspiTabStrips::Status status;
        status.wasEnabled = c.wasEnabled;
        status.isEnabled = c.isEnabled;
        status.message = QStringLiteral("no session bus");
        PermissionAdvice advice;
        X11CapabilityProbe::describeTabStrips(c.state, status, advice);
        SCOPED_TRACE(c.finding ? c.finding : "none");
        if (c.finding) {
            ASSERT_EQ(advice.findings.size(), 1);
            EXPECT_TRUE(advice.findings[0].contains(QString::fromUtf8(c.finding))) << advice.findings[0].toStdString();
        } else {
            EXPECT_TRUE(advice.findings.isEmpty());
        }
        EXPECT_EQ(advice.actions.size(), c.turnOn ? 1u : 0u);
    }

    // Only the Accessibility row, and only its own action.
    X11CapabilityProbe probe(X11CapabilityProbe::Environment{});
    probe.addAdviceSource(X11CapabilityProbe::tabStripsAdvice(nullptr));
    EXPECT_FALSE(probe.perform(QStringLiteral("other.action")));
    EXPECT_TRUE(probe.perform(X11CapabilityProbe::kTurnOnTabStrips));
}

TEST(X11CapabilityProbeDisplay, ProblemLines)
{
    EXPECT_EQ(X11CapabilityProbe::displayProblem(QString(), false),
              QStringLiteral("no X display (DISPLAY is not set)"));
    EXPECT_EQ(X11CapabilityProbe::displayProblem(QStringLiteral(":7"), false),
              QStringLiteral("the X display :7 did not answer"));
    EXPECT_EQ(X11CapabilityProbe::displayProblem(QStringLiteral(":7"), true), QString());
}

} // namespace
