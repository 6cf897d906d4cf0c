/*
 * Drives the setup window against a simulated permissions probe and a scheduler the test moves by
 * hand, and checks what a person would read and press in it. A test sets the probe's answers,
 * calls permissions.refresh() so the manager holds them, and then opens the window. Later changes
 * reach the open window when the scheduler is advanced by one poll interval. Parts are looked up
 * by object name, so renaming one in the view breaks these tests. The base fixture can open the
 * settings window over the same permissions manager, which lets one test watch both windows share
 * a poll.
 */
#include "SettingsFixture.h"

#include "app/OnboardingView.h"
#include "app/SettingsWidgets.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

class OnboardingViewTest : public SettingsViewTest {
protected:
    int doneCalls = 0;
    // As a member of the derived class it is destroyed before the base's permissions manager,
    // which the window was built on.
    std::unique_ptr<OnboardingView> setup;

    void openSetup()
    {
        // The callback counts instead of setting a flag, so a test can tell one press from two.
        // Unlike open(), a second call builds the new window before the old one goes.
        setup = std::make_unique<OnboardingView>(permissions, [this] { ++doneCalls; });
        setup->show();
    }

    QWidget& setupPart(const QString& name) const
    {
        // Callers must name a part that exists. ASSERT_TRUE cannot be used in a function that
        // returns a value, so the expectation puts the name in the log before the pointer is used.
        auto* w = setup->findChild<QWidget*>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return *w;
    }
    QWidget& row(Authorization a) const { return setupPart(QStringLiteral("authorization-") + rawValue(a)); }
    QStringList shownButtons() const
    {
        QStringList titles;
        // isVisibleTo() asks whether a button would show if the window did, so the answer does not
        // depend on the window being minimised or closed.
        for (auto* b : setup->findChildren<QAbstractButton*>())
            if (b->isVisibleTo(setup.get()))
                titles.append(b->text());
        return titles;
    }
};

// The colour of the most opaque pixel of an image: what a tinted symbol is drawn in.
QColor inkOf(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    // An invalid QColor reports full alpha, so the first pixel is taken by the validity check;
    // without it no pixel could win. After that a pixel must be strictly more opaque: alphas 0,
    // 120, 255, 255 give the third pixel's colour. An empty pixmap gives an invalid colour.
    QColor ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() > ink.alpha() || !ink.isValid())
                ink = c;
    return ink;
}

TEST_F(OnboardingViewTest, FooterFollowsThePermissionsAndReturnPressesItsButton)
{
    // One grant of three is not enough for "All set", so the footer starts with its other text and
    // button.
    probe.setAccessibilityTrusted(true);
    permissions.refresh();
    openSetup();
    EXPECT_EQ(shownTexts(setupPart(QStringLiteral("footer"))),
              (QStringList{"You can start using Ambrellis now; missing permissions only reduce what it can do.",
                           "Continue Anyway"}));

    probe.grantAll();
    // Changing the probe tells nobody. One poll interval makes the manager read it again, and the
    // open window follows without a refresh() here.
    scheduler.advance(PermissionsManager::kPollInterval);
    EXPECT_EQ(shownTexts(setupPart(QStringLiteral("footer"))), (QStringList{"All set", "Done"}));
    EXPECT_EQ(shownButtons(), QStringList{"Done"}) << "no row offers a button";
    for (Authorization a : allAuthorizations())
        EXPECT_EQ(row(a).findChild<QLabel*>(QStringLiteral("statusCapsule"))->text(), QStringLiteral("Granted"));
    EXPECT_EQ(static_cast<settings::NoteLabel&>(setupPart(QStringLiteral("allSet"))).color(),
              settings::statusGreen(*setup));

    // Return from inside the window reaches the dialog's default button.
    QTest::keyClick(&setupPart(QStringLiteral("content")), Qt::Key_Return);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(static_cast<QPushButton&>(setupPart(QStringLiteral("doneButton"))).isDefault());
}

TEST_F(OnboardingViewTest, RowsShowEachStatusInItsOwnColour)
{
    probe.setInputMonitoring(PermissionsProbe::Access::denied);
    probe.setAccessibilityTrusted(true);
    probe.setScreenCaptureAllowed(false);
    permissions.refresh();
    openSetup();
    struct Case {
        Authorization authorization;
        QString text;
        QColor color;
        // Buttons come from the actions in a capability's advice. No advice is set in this test,
        // so even the denied rows keep their button area hidden.
        bool hasButtons;
    };
    const Case cases[] = {
        {Authorization::inputMonitoring, "Not granted", settings::statusOrange(*setup), false},
        {Authorization::accessibility, "Granted", settings::statusGreen(*setup), false},
        {Authorization::screenRecording, "Not granted", settings::statusOrange(*setup), false},
    };
    for (const Case& c : cases) {
        QWidget& r = row(c.authorization);
        auto* capsule = r.findChild<QLabel*>(QStringLiteral("statusCapsule"));
        EXPECT_EQ(capsule->text(), c.text);
        EXPECT_EQ(capsule->palette().color(QPalette::WindowText), c.color);
        // rgb() leaves alpha out, so soft edges or a slightly transparent symbol do not matter,
        // only the tint.
        EXPECT_EQ(inkOf(r.findChild<QLabel*>(QStringLiteral("statusIcon"))->pixmap()).rgb(), c.color.rgb());
        EXPECT_EQ(r.findChild<QWidget*>(QStringLiteral("buttons"))->isVisibleTo(setup.get()), c.hasButtons);
    }

    // Undetermined, here unlike in the settings pane, is secondary.
    probe.setInputMonitoring(PermissionsProbe::Access::unknown);
    scheduler.advance(PermissionsManager::kPollInterval);
    // Looked up again after the tick, so the test holds whether the row is updated in place or
    // built anew.
    auto* capsule = row(Authorization::inputMonitoring).findChild<QLabel*>(QStringLiteral("statusCapsule"));
    EXPECT_EQ(capsule->text(), QStringLiteral("Not requested yet"));
    const QColor secondary = settings::secondaryText(*setup);
    EXPECT_EQ(capsule->palette().color(QPalette::WindowText), secondary);
    const QColor ink = inkOf(row(Authorization::inputMonitoring).findChild<QLabel*>("statusIcon")->pixmap());
    // Colour and strength are checked apart: the mask keeps red, green and blue. Since inkOf()
    // returns the most opaque pixel, an alpha below 200 of 255 there means the whole icon is
    // faint, not just its edges.
    EXPECT_EQ(ink.rgb() & 0xFFFFFF, secondary.rgb() & 0xFFFFFF);
    EXPECT_LT(ink.alpha(), 200) << "dimmed";
}

TEST_F(OnboardingViewTest, RowsSayWhatTheDesktopLacksAndOfferOnlyActionsThatDoSomething)
{
    using Capability = PermissionsProbe::Capability;
    // Advice is a list of findings followed by a list of actions. This one has a finding and no
    // action, so its row must explain the problem without offering a button.
    probe.setAdvice(Capability::accessibility, {{QStringLiteral("No window manager is running")}, {}});
    probe.setAdvice(Capability::screenRecording,
                    {{QStringLiteral("This is a Wayland session: only X11 windows can be switched")},
                     {{QStringLiteral("example.fix"), QStringLiteral("Fix It")}}});
    permissions.refresh(); // input monitoring undetermined, the others denied
    openSetup();
    const struct {
        Authorization authorization;
        QString findings;
        QStringList buttons;
    } cases[] = {
        {Authorization::inputMonitoring, QString(), {}},
        {Authorization::accessibility, QStringLiteral("No window manager is running"), {}},
        {Authorization::screenRecording,
         QStringLiteral("This is a Wayland session: only X11 windows can be switched"),
         {QStringLiteral("Fix It")}},
    };
    for (const auto& c : cases) {
        QWidget& r = row(c.authorization);
        auto* findings = r.findChild<QLabel*>(QStringLiteral("findings"));
        // A hidden label counts as no findings, whatever text it may still hold.
        EXPECT_EQ(findings->isVisibleTo(setup.get()) ? findings->text() : QString(), c.findings);
        QStringList buttons;
        for (auto* b : r.findChildren<QAbstractButton*>())
            if (b->isVisibleTo(setup.get()))
                buttons << b->text();
        EXPECT_EQ(buttons, c.buttons) << rawValue(c.authorization).toStdString();
    }
    // The button's object name ends in the action's identifier, and that same identifier must
    // arrive at the probe.
    row(Authorization::screenRecording).findChild<QAbstractButton*>(QStringLiteral("action-example.fix"))->click();
    EXPECT_EQ(probe.performedActions, QStringList{QStringLiteral("example.fix")});
    // Counts do not go below zero, so a sum of 0 proves that none of the three system requests was
    // made.
    EXPECT_EQ(probe.inputMonitoringRequests + probe.accessibilityPrompts + probe.screenCaptureRequests, 0);
    EXPECT_TRUE(probe.openedPanes.isEmpty()) << "there is no settings pane to open on this desktop";
}

TEST_F(OnboardingViewTest, PollRunsWhileEitherWindowIsOpenAcrossMinimising)
{
    open(); // the settings window
    openSetup();
    // One subscription for each open window. Through the test the number goes 2, then 1 when the
    // settings window closes, then 0 when the setup window does.
    EXPECT_EQ(permissions.pollSubscribers(), 2);

    setup->setWindowState(Qt::WindowMinimized);
    setup->setWindowState(Qt::WindowNoState);
    view->setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(permissions.pollSubscribers(), 2) << "minimising is not leaving";
    view->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(permissions.pollSubscribers(), 2);

    view->close();
    EXPECT_TRUE(permissions.isPolling());
    // Still polled: a grant turns the row green at the next tick.
    probe.setAccessibilityTrusted(true);
    scheduler.advance(PermissionsManager::kPollInterval);
    EXPECT_EQ(row(Authorization::accessibility).findChild<QLabel*>(QStringLiteral("statusCapsule"))->text(),
              QStringLiteral("Granted"));

    // Closed while minimised, it still ends its poll, once.
    setup->setWindowState(Qt::WindowMinimized);
    setup->close();
    EXPECT_FALSE(permissions.isPolling());
    EXPECT_EQ(permissions.pollSubscribers(), 0);

    // Reopened in the other order.
    setup->show();
    open();
    view->close();
    EXPECT_TRUE(permissions.isPolling());
    // Destroying the window without closing it must end its subscription too, or the manager would
    // go on polling for a window that is gone.
    setup.reset();
    EXPECT_FALSE(permissions.isPolling());
}

TEST_F(OnboardingViewTest, ContentKeepsItsFrameAndTheAdviceScrolls)
{
    openSetup();
    EXPECT_EQ(setup->size(), QSize(520, 620));
    // A larger size is asked for on purpose: the window must stay at 520 by 620.
    setup->resize(900, 1000);
    EXPECT_EQ(setup->size(), QSize(520, 620));
    auto& content = static_cast<QScrollArea&>(setupPart(QStringLiteral("content")));
    // Layout changes wait as posted events. Delivering them here gives the scroll bar its range
    // before it is read; a maximum above 0 means the content is taller than its viewport.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GT(content.verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(content.verticalScrollBar()->isVisibleTo(setup.get()));
    EXPECT_EQ(setup->windowTitle(), QStringLiteral("Ambrellis Setup"));
}

TEST_F(OnboardingViewTest, TextsKeepTheirTypographyAndNameThisDesktop)
{
    // Some literals below break off after \x9C because a hex escape takes in every hex digit that
    // follows: joined to "Detect", it would swallow the D and the e.
    openSetup();
    // UTF-8 bytes: “ E2 80 9C, ” E2 80 9D, ’ E2 80 99, — E2 80 94, • E2 80 A2.
    const QStringList advice = {
        QString::fromUtf8("Choosing a mouse button"),
        QString::fromUtf8("The wheel click works straight away. For a side or thumb button, open Settings and use "
                          "\xE2\x80\x9C"
                          "Detect Button"
                          "\xE2\x80\x9D"
                          ", then press it."),
        QString::fromUtf8("If it isn\xE2\x80\x99t detected"),
        QString::fromUtf8("\xE2\x80\xA2"),
        QString::fromUtf8("Open the configuration app that came with your mouse, if it has one."),
        QString::fromUtf8("\xE2\x80\xA2"),
        QString::fromUtf8("Check the button is not set to \xE2\x80\x9C"
                          "Do Nothing"
                          "\xE2\x80\x9D"
                          "; that swallows the press."),
        QString::fromUtf8("\xE2\x80\xA2"),
        QString::fromUtf8("Assign it to Forward or Back, then try Detect Button again."),
        QString::fromUtf8("\xE2\x80\xA2"),
        QString::fromUtf8("Or assign it to a keyboard shortcut, and pick the same one in Ambrellis Settings."),
        QString::fromUtf8("Ambrellis watches for mouse buttons earlier in the pipeline than mouse utilities do, so "
                          "most extra buttons are reachable directly. A button the mouse keeps to itself never "
                          "reaches the Linux desktop at all, and the keyboard shortcut route covers that "
                          "\xE2\x80\x94 Ambrellis handles the press and the release, so it behaves exactly like a "
                          "mouse button: tap to keep the switcher open, hold and release to switch."),
    };
    const QStringList shown = shownTexts(setupPart(QStringLiteral("mouseSetup")));
    // The sizes must match before the loop indexes both lists; a differing text is then reported
    // by its position.
    ASSERT_EQ(shown.size(), advice.size());
    for (qsizetype i = 0; i < advice.size(); ++i)
        EXPECT_EQ(shown[i].toUtf8(), advice[i].toUtf8()) << i;

    EXPECT_EQ(shownTexts(setupPart(QStringLiteral("header"))),
              (QStringList{"Welcome to Ambrellis", "Switch windows with your mouse. Ambrellis needs three Linux "
                                                   "desktop permissions to do its job, and nothing else."}));
    // findChildren() returns hidden labels as well, so wording that is not on screen at the moment
    // is checked too.
    for (QLabel* label : setup->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QLatin1String("macOS")) || label->text().contains(QLatin1String("the Mac")))
            << label->text().toStdString();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

} // namespace
