/*
 * Checks what LinuxPlatform::make puts together in three situations: with a display, without one,
 * and without a home directory for settings. With a display the bundle must hold the X11 and Qt
 * implementations; without one it must still be complete, but with services that report nothing
 * and refuse to act. The settings path normally points into a temporary directory, which keeps the
 * user's own settings out of the tests. One test follows a label from hosted content through a
 * shown panel to the accessibility tree.
 */
#include "platform/InMemoryConfigStore.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/qt/QtOverlayPanel.h"
#include "platform/linux/qt/QtPopUpMenus.h"
#include "platform/linux/x11/X11InputServices.h"
#include "platform/linux/x11/X11WindowServer.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"

#include <QAccessible>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

TEST(LinuxPlatform, GivesTheX11BundleWithADisplay)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    QTemporaryDir config;
    // Gives the desktop one process with a known pid, which the workspace lookup below has to
    // find.
    auto t = desk->startTerminal(QStringLiteral("bundled"));
    ASSERT_TRUE(t);
    LinuxPlatform platform = LinuxPlatform::make({desk->display(), 5, config.filePath(QStringLiteral("s.json"))});
    ASSERT_TRUE(platform.connection);
    EXPECT_TRUE(platform.bundle.isComplete());
    // isComplete is true of the inert bundle too, so the concrete types have to be checked to know
    // that the X11 services were chosen.
    EXPECT_TRUE(dynamic_cast<X11WindowServer*>(platform.bundle.windowServer.get()));
    EXPECT_TRUE(platform.bundle.accessibility->isProcessTrusted());
    EXPECT_TRUE(platform.bundle.workspace->runningApplication(t->pid));
    EXPECT_TRUE(platform.bundle.permissionsProbe->canCaptureScreen());
    EXPECT_TRUE(dynamic_cast<X11InputTaps*>(platform.bundle.inputTaps.get()));
    EXPECT_TRUE(dynamic_cast<X11HidDevices*>(platform.bundle.hidDevices.get()));
    EXPECT_TRUE(dynamic_cast<X11GlobalHotKeys*>(platform.bundle.hotKeys.get()));
    // Key code 49 is the space bar.
    EXPECT_EQ(platform.bundle.keyboardLayout->character(49), QStringLiteral(" "));
    // Compares identity, not type: the bundle and the platform must share one set of click
    // monitors, and further down one synthetic input.
    EXPECT_EQ(platform.bundle.clickMonitors, platform.clickMonitorSet);
    EXPECT_TRUE(dynamic_cast<XTestSyntheticInput*>(platform.syntheticInput.get()));
    EXPECT_TRUE(platform.inputFeeds);
    EXPECT_EQ(platform.bundle.syntheticInput, platform.syntheticInput);
    EXPECT_TRUE(dynamic_cast<QtOverlayPanelFactory*>(platform.bundle.overlayPanels.get()));
    EXPECT_TRUE(dynamic_cast<QtPopUpMenus*>(platform.bundle.menus.get()));
    desk->closeAll();
}

namespace {

class LabelledContent final : public HostedContent {
public:
    // Draws nothing, so the label found by the test can only have come through
    // accessibilityElements.
    void paint(QPainter&, Size, const HostedDrawContext&) override {}
    std::vector<HostedAccessibilityElement> accessibilityElements() const override
    {
        HostedAccessibilityElement card;
        card.label = QStringLiteral("Chromium, News, tab, example.org, tab playing audio");
        card.frame = Rect(10, 10, 50, 50);
        return {card};
    }
};

} // namespace

// The panel the program shows tells assistive technology what its cards say.
TEST(LinuxPlatform, ItsOverlayPanelsShowTheirCardsToAssistiveTechnology)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    QTemporaryDir config;
    LinuxPlatform platform = LinuxPlatform::make({desk->display(), 5, config.filePath(QStringLiteral("s.json"))});
    ASSERT_TRUE(platform.connection);
    auto panel = std::dynamic_pointer_cast<QtOverlayPanel>(
        platform.bundle.overlayPanels->makeOverlayPanel(std::make_shared<LabelledContent>()));
    ASSERT_TRUE(panel);
    panel->setFrame(Rect(0, 0, 200, 100));
    panel->orderFrontRegardless();
    // Waits until the window has painted once before its accessible children are looked up.
    ASSERT_TRUE(test::XDesktop::waitFor([&] { return panel->window()->paintCount() > 0; }));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(panel->window());
    ASSERT_NE(window, nullptr);
    // Must hold before child(0) is used, which would otherwise have no element to return.
    ASSERT_EQ(window->childCount(), 1);
    EXPECT_EQ(window->child(0)->text(QAccessible::Name),
              QStringLiteral("Chromium, News, tab, example.org, tab playing audio"));
    panel->orderOut();
}

TEST(LinuxPlatform, GivesTheInertBundleAndOneLogLineWithoutADisplay)
{
    QTemporaryDir config;
    test::LogCapture log;
    // Names a display number on which no server is expected, so the connection fails and make has
    // to fall back.
    LinuxPlatform platform =
        LinuxPlatform::make({QStringLiteral(":65000"), 1, config.filePath(QStringLiteral("s.json"))});
    EXPECT_FALSE(platform.connection);
    EXPECT_TRUE(platform.bundle.isComplete());
    // The window list is absent rather than empty, while the list of running applications just
    // below is there with nothing in it.
    EXPECT_FALSE(platform.bundle.windowServer->windowList(0));
    EXPECT_TRUE(platform.bundle.workspace->runningApplications().empty());
    EXPECT_FALSE(platform.bundle.accessibility->isProcessTrusted());
    EXPECT_FALSE(platform.bundle.screenCapture->shareableContent(true, false).value);
    // Callers get an object even without a display; posting a key through it returns false.
    ASSERT_TRUE(platform.syntheticInput);
    EXPECT_FALSE(platform.syntheticInput->postKey(0, 0, true));
    // One line for the missing display (the settings portal may add its own).
    int displayLines = 0;
    // Counts a message that speaks of the display unless it also mentions the portal, so a line
    // about both adds nothing.
    for (const QString& m : log.messages(QStringLiteral("app")))
        displayLines += m.contains(QStringLiteral("display")) && !m.contains(QStringLiteral("portal")) ? 1 : 0;
    EXPECT_EQ(displayLines, 1) << log.messages().join(QLatin1Char('\n')).toStdString();
}

// Nowhere of the user's to keep settings: they live in memory for the run, and
// nothing is written under the root folder.
TEST(LinuxPlatform, KeepsTheSettingsInMemoryWithoutAHome)
{
    // The flags are kept beside the values because a variable set to nothing and one not set at
    // all both read as empty, and the end of the test has to restore the right one of the two.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME"), home = qgetenv("HOME");
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME"), hadHome = qEnvironmentVariableIsSet("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("HOME");
    {
        // An empty settings path leaves the choice of place to make. The inner block destroys the
        // platform before the file check, so anything written on the way out would be seen as
        // well.
        LinuxPlatform platform = LinuxPlatform::make({QStringLiteral(":65000"), 1, QString()});
        ASSERT_TRUE(platform.bundle.defaults);
        EXPECT_TRUE(dynamic_cast<InMemoryConfigStore*>(platform.bundle.defaults.get()));
        platform.bundle.defaults->set(QStringLiteral("kept"), 1);
        EXPECT_EQ(platform.bundle.defaults->object(QStringLiteral("kept")).toInt(), 1);
    }
    // This is where the settings would land if the missing home were taken as an empty string in
    // front of "/.config".
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/.config/Ambrellis")));
    hadConfig ? qputenv("XDG_CONFIG_HOME", config) : qunsetenv("XDG_CONFIG_HOME");
    hadHome ? qputenv("HOME", home) : qunsetenv("HOME");
}

} // namespace
} // namespace ambrellis
