/*
 * Checks what a permissions probe reports about input devices and the X display when its
 * surroundings are made up. The fixture builds an environment of empty temporary directories, a
 * test adds a device file or a listening socket to them, and a probe made from that environment is
 * then asked. Requests and prompts are checked only by the log lines they leave.
 */
#include "platform/linux/LinuxPermissionsProbe.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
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
        // Zeroed first, because only the bytes of the name are copied in and the path needs its
        // closing zero.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(address.sun_path, p.constData(), std::size_t(p.size()));
        // The outcome is kept in a flag, since a constructor cannot use the fatal assertions; the
        // test asserts listening() before relying on the server.
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 1) == 0;
    }
    ~FakeXServer() { ::close(fd_); }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

class LinuxPermissionsProbeTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Each call names the same two directories, as they hang from the fixture's own temporary
    // directory, so files a test adds stay visible to later probes.
    LinuxPermissionsProbe::Environment env()
    {
        LinuxPermissionsProbe::Environment e;
        e.inputDirectory = dir.filePath(QStringLiteral("input"));
        e.x11SocketDirectory = dir.filePath(QStringLiteral("x11"));
        QDir().mkpath(e.inputDirectory);
        QDir().mkpath(e.x11SocketDirectory);
        return e;
    }
};

TEST_F(LinuxPermissionsProbeTest, InputDevices)
{
    auto e = env();
    // An empty directory proves nothing either way, so the answer is unknown rather than denied;
    // one event file that can be opened turns it into granted.
    EXPECT_EQ(LinuxPermissionsProbe(e).inputMonitoringAccess(), Access::unknown);
    QFile device(e.inputDirectory + QLatin1String("/event3"));
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    device.close();
    EXPECT_EQ(LinuxPermissionsProbe(e).inputMonitoringAccess(), Access::granted);
}

TEST_F(LinuxPermissionsProbeTest, DisplayReachability)
{
    auto e = env();
    FakeXServer server(e.x11SocketDirectory + QLatin1String("/X7"));
    ASSERT_TRUE(server.listening());
    struct Case {
        const char* display;
        const char* sessionType;
        bool accessibility;
        bool capture;
    };
    // The display number picks the socket: ":7", ":7.0" and "unix:7" all lead to X7, while ":8"
    // finds no socket. "garbage" and ":x" hold no number to look for. Under a wayland session the
    // display is still reachable, but capture is refused.
    const Case cases[] = {
        {":7", "x11", true, true},
        {":7.0", "", true, true},
        {"unix:7", "", true, true},
        {":7", "wayland", true, false},
        {":8", "x11", false, false},
        {"", "x11", false, false},
        {"garbage", "", false, false},
        {":x", "", false, false},
    };
    for (const Case& c : cases) {
        e.display = QString::fromLatin1(c.display);
        e.sessionType = QString::fromLatin1(c.sessionType);
        const LinuxPermissionsProbe probe(e);
        EXPECT_EQ(probe.isAccessibilityTrusted(), c.accessibility) << c.display;
        EXPECT_EQ(probe.canCaptureScreen(), c.capture) << c.display << " " << c.sessionType;
    }
}

TEST_F(LinuxPermissionsProbeTest, PromptsAndPanesAreLoggedNoOps)
{
    test::LogCapture log;
    LinuxPermissionsProbe probe(env());
    probe.requestInputMonitoringAccess();
    probe.promptForAccessibilityTrust();
    probe.requestScreenCaptureAccess();
    probe.openSettingsPane(QUrl(QStringLiteral("x-apple.systempreferences:x?y")));
    // Four calls, one info line each, including the settings pane whose address has no meaning on
    // Linux.
    EXPECT_EQ(log.messages(QStringLiteral("app"), LogLevel::info).size(), 4);
}

} // namespace
