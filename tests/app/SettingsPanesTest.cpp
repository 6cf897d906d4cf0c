/*
 * Works the settings window pane by pane through its real widgets, then reads the outcome from the
 * store, the journal of written keys and the texts on screen. Stored values and probe answers set
 * before openOn() are what the window opens with. Later permission changes show after a scheduler
 * tick, and a changed application list shows after the event loop has run. Tests that count writes
 * call forget() first, so that their own setup is not counted.
 */
#include "SettingsFixture.h"

#include "app/SettingsPanes.h"
#include "app/SettingsWidgets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

class SettingsPanesTest : public SettingsViewTest {
protected:
    // Each call replaces both window and model, so references to parts from an earlier call are no
    // longer valid.
    void openOn(SettingsPane pane)
    {
        open();
        model->show(pane);
    }

    // The text from qPrintable() lives until the end of the full expression, which covers the
    // lookup. It is encoded for the locale and decoded as Latin-1, so names should be ASCII.
    QAbstractButton& button(const QString& name) const { return static_cast<QAbstractButton&>(part(qPrintable(name))); }
    QString labelText(const char* name) const { return static_cast<QLabel&>(part(name)).text(); }

    // The application list as shown: names, with the pinned ones marked.
    QStringList applicationList() const
    {
        QStringList rows;
        // Direct children keep a widget nested in a row from being taken for a row itself.
        // Children without both a box and a name are passed over below.
        for (QWidget* row : part("applicationList").findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            auto* box = row->findChild<QCheckBox*>(QStringLiteral("pinBox"));
            auto* name = row->findChild<QLabel*>(QStringLiteral("choiceName"));
            if (!box || !name)
                continue;
            // A checked box named Gone with a notRunning label becomes "* Gone (not running)"; an
            // unchecked running one is just its name.
            rows.append((box->isChecked() ? QStringLiteral("* ") : QString()) + name->text()
                        + (row->findChild<QLabel*>(QStringLiteral("notRunning")) ? QStringLiteral(" (not running)")
                                                                                 : QString()));
        }
        return rows;
    }
    QCheckBox* pinBox(const QString& bundleIdentifier) const
    {
        // Null when the list has no row for this identifier. After a rebuild the box has to be
        // looked up again.
        auto* row = view->findChild<QWidget*>(QStringLiteral("choice-") + bundleIdentifier);
        return row ? row->findChild<QCheckBox*>(QStringLiteral("pinBox")) : nullptr;
    }
};

TEST_F(SettingsPanesTest, RadialStylesHideEachWindowShowsAndKeepTheStoredViewMode)
{
    // A mode is stored before the window opens, so the test can show that hiding the choice does
    // not reset it.
    store.setOverlayViewMode(OverlayViewMode::icon);
    openOn(SettingsPane::appearance);
    ASSERT_EQ(model->overlayLayoutStyle(), OverlayLayoutStyle::spiral);
    EXPECT_FALSE(shown("section-eachWindowShows"));
    forget();

    // The order makes each click a real change: from spiral to grid, circular, strip, list and
    // back to spiral, five in all.
    const std::pair<OverlayLayoutStyle, bool> cases[] = {
        {OverlayLayoutStyle::grid, true}, {OverlayLayoutStyle::circular, false}, {OverlayLayoutStyle::strip, true},
        {OverlayLayoutStyle::list, true}, {OverlayLayoutStyle::spiral, false},
    };
    for (const auto& [style, showsViewModes] : cases) {
        button(QStringLiteral("layout-%1").arg(rawValue(style))).click();
        EXPECT_EQ(store.overlayLayoutStyle(), style);
        EXPECT_EQ(shown("section-eachWindowShows"), showsViewModes) << rawValue(style);
        EXPECT_EQ(store.overlayViewMode(), OverlayViewMode::icon);
        EXPECT_TRUE(button(QStringLiteral("viewMode-1")).isChecked());
    }
    // Five copies of one key: each click wrote the layout style once, and nothing else was
    // written, the view mode included.
    EXPECT_EQ(defaults.writes, QStringList(5, SettingsStore::Keys::overlayLayoutStyle));
    EXPECT_EQ(settingsChanges, 5);
    EXPECT_EQ(texts("section-arrangement"),
              (QStringList{"Arrangement", "Layout", "Strip (horizontal row)", "Grid (all windows)", "List with preview",
                           "Circular (rings around the pointer)", "Spiral (one winding curve)"}));
}

TEST_F(SettingsPanesTest, IconViewNoteFollowsTheViewModeAndScreenRecording)
{
    // The note needs a layout that shows the view modes, icon view, and no screen recording. The
    // test takes away the last two in turn.
    store.setOverlayLayoutStyle(OverlayLayoutStyle::grid);
    store.setOverlayViewMode(OverlayViewMode::icon);
    probe.setScreenCaptureAllowed(false);
    openOn(SettingsPane::appearance);
    EXPECT_TRUE(shown("iconViewNote"));
    EXPECT_EQ(texts("iconViewNote"), QStringList{"Icon View works without Screen Recording."});
    EXPECT_EQ(static_cast<settings::NoteLabel&>(part("iconViewNote")).color(), settings::statusGreen(*view));

    // Granted in the system settings: gone at the next poll tick, the window still open.
    probe.setScreenCaptureAllowed(true);
    // Still there, because the manager has not polled since the grant.
    EXPECT_TRUE(shown("iconViewNote"));
    scheduler.advance(PermissionsManager::kPollInterval);
    EXPECT_FALSE(shown("iconViewNote"));

    probe.setScreenCaptureAllowed(false);
    scheduler.advance(PermissionsManager::kPollInterval);
    EXPECT_TRUE(shown("iconViewNote"));
    // A change of view mode comes from the window itself, so the note goes at once, without a
    // tick.
    button(QStringLiteral("viewMode-0")).click();
    EXPECT_EQ(store.overlayViewMode(), OverlayViewMode::window);
    EXPECT_FALSE(shown("iconViewNote"));
}

TEST_F(SettingsPanesTest, SwitchesWriteThroughAndCarryTheirHelp)
{
    openOn(SettingsPane::appearance);
    auto& tint = button(QStringLiteral("tintSwitch"));
    auto& screenshots = button(QStringLiteral("screenshotsSwitch"));
    EXPECT_TRUE(tint.isChecked());
    EXPECT_TRUE(screenshots.isChecked());
    EXPECT_EQ(tint.toolTip(), QStringLiteral("Each card takes a hint of colour from its icon. Off automatically when "
                                             "Increase Contrast is on."));
    EXPECT_EQ(screenshots.toolTip(), QStringLiteral("Turn this off while presenting. The switcher lists the title of "
                                                    "every open window."));
    forget();
    tint.click();
    screenshots.click();
    EXPECT_FALSE(store.tintWindowsByIcon());
    EXPECT_FALSE(store.includeOverlayInScreenshots());
    EXPECT_EQ(settingsChanges, 2);
    // The other direction: a change made in the model must move the switch.
    model->setTintWindowsByIcon(true);
    EXPECT_TRUE(tint.isChecked());
}

TEST_F(SettingsPanesTest, SliderWritesHistoryDepthAtEachStep)
{
    openOn(SettingsPane::windows);
    auto& slider = static_cast<QSlider&>(part("historySlider"));
    EXPECT_EQ(slider.value(), 10);
    EXPECT_EQ(slider.minimum(), 5);
    EXPECT_EQ(slider.maximum(), 25);
    forget();

    slider.setFocus();
    // One arrow key is one step, so the depth goes from 10 to 11 and then 12, with a write for
    // each.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(store.historyDepth(), 11);
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(store.historyDepth(), 12);
    EXPECT_EQ(defaults.writes, QStringList(2, SettingsStore::Keys::historyDepth));
    // Unlike the switches on the appearance pane, the history depth is stored without running the
    // settings-changed callback.
    EXPECT_EQ(settingsChanges, 0);
    EXPECT_EQ(labelText("historyDepthDescription"),
              QStringLiteral("Up to 12 windows per app. Typing still finds the rest."));
}

TEST_F(SettingsPanesTest, PinnedApplicationsMoveUpTheList)
{
    platform.app(QStringLiteral("Alpha"), QStringLiteral("test.alpha"));
    platform.app(QStringLiteral("Bravo"), QStringLiteral("test.bravo"));
    platform.app(QStringLiteral("Charlie"), QStringLiteral("test.charlie"));
    platform.app(QStringLiteral("Delta"), QStringLiteral("test.delta"));
    // A pinned identifier with no running application must still get a row, or it could not be
    // unpinned here.
    store.setPinnedApplications({QStringLiteral("com.example.Gone")});
    openOn(SettingsPane::windows);
    EXPECT_EQ(applicationList(), (QStringList{"* Gone (not running)", "Alpha", "Bravo", "Charlie", "Delta"}));

    // Unpinning what is not running drops it; pinning moves the choice up.
    pinBox(QStringLiteral("com.example.Gone"))->click();
    // The list is rebuilt from the event loop, not inside the click. Without this the next
    // pinBox() could find a row that is about to go.
    QCoreApplication::processEvents();
    EXPECT_EQ(labelText("pinnedSummary"), QStringLiteral("Windows stay in recency order."));
    pinBox(QStringLiteral("test.delta"))->click();
    QCoreApplication::processEvents();
    // A click on the name toggles the box as its label.
    auto* charlie = view->findChild<QWidget*>(QStringLiteral("choice-test.charlie"));
    QTest::mouseClick(charlie->findChild<QLabel*>(QStringLiteral("choiceName")), Qt::LeftButton);
    QCoreApplication::processEvents();

    EXPECT_EQ(labelText("pinnedSummary"), QStringLiteral("2 pinned. Those windows sit at the front."));
    // Delta was pinned first, yet Charlie leads: the pinned ones are ordered by name among
    // themselves, and so are the rest.
    EXPECT_EQ(applicationList(), (QStringList{"* Charlie", "* Delta", "Alpha", "Bravo"}));
    EXPECT_EQ(store.pinnedApplications(), (QSet<QString>{"test.charlie", "test.delta"}));
}

TEST_F(SettingsPanesTest, BoxToggledTwiceQuicklyRebuildsOncePerChange)
{
    platform.app(QStringLiteral("Alpha"), QStringLiteral("test.alpha"));
    platform.app(QStringLiteral("Bravo"), QStringLiteral("test.bravo"));
    openOn(SettingsPane::windows);
    auto* pane = view->findChild<WindowsPane*>();
    ASSERT_TRUE(pane);
    // Attached after the pane is open, so the list's first filling is not counted.
    QSignalSpy rebuilt(pane, &WindowsPane::applicationListRebuilt);

    // A QPointer turns null when its box is destroyed, which lets the test see when the old row
    // goes.
    QPointer<QCheckBox> box = pinBox(QStringLiteral("test.bravo"));
    box->click();
    // An assertion, because the next line uses the box again.
    ASSERT_TRUE(box) << "the box outlives its own signal";
    box->click();
    // Both clicks are stored already, but their rebuilds wait for the event loop. Rebuilding at
    // once would delete the box while its own signal is still running.
    EXPECT_EQ(rebuilt.count(), 0);
    QCoreApplication::processEvents();

    // Two changes give two rebuilds: they are not merged, even though the second click undoes the
    // first.
    EXPECT_EQ(rebuilt.count(), 2);
    EXPECT_FALSE(box);
    EXPECT_EQ(applicationList(), (QStringList{"Alpha", "Bravo"}));
    EXPECT_TRUE(store.pinnedApplications().isEmpty());
    EXPECT_EQ(settingsChanges, 2);

    // Refresh List rebuilds from the running applications.
    platform.app(QStringLiteral("Aardvark"), QStringLiteral("test.aardvark"));
    button(QStringLiteral("refreshList")).click();
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilt.count(), 3);
    EXPECT_EQ(applicationList(), (QStringList{"Aardvark", "Alpha", "Bravo"}));
}

TEST_F(SettingsPanesTest, ApplicationNamesAreShownAsPlainText)
{
    // Holds a tag, an entity and a bare ampersand, the three things that rich text or a button
    // title would alter.
    const QString name = QStringLiteral("<b>Fish</b> &amp; &Chips");
    platform.app(name, QStringLiteral("test.fish"));
    openOn(SettingsPane::windows);
    auto* row = view->findChild<QWidget*>(QStringLiteral("choice-test.fish"));
    ASSERT_TRUE(row);
    auto* label = row->findChild<QLabel*>(QStringLiteral("choiceName"));
    EXPECT_EQ(label->text(), name);
    // text() returns the string as it was set in either format, so this check is what shows that
    // the tag is not rendered.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(row->findChild<QCheckBox*>()->text().isEmpty()) << "a button title would take & as a mnemonic";
    // The box has no title of its own, so assistive technology gets the name from here.
    EXPECT_EQ(row->findChild<QCheckBox*>()->accessibleName(), name);
}

TEST_F(SettingsPanesTest, PermissionRows)
{
    using Capability = PermissionsProbe::Capability;
    probe.setInputMonitoring(PermissionsProbe::Access::unknown);
    probe.setAccessibilityTrusted(true);
    probe.setAdvice(Capability::inputMonitoring, {{QStringLiteral("No X display (DISPLAY is not set)")}, {}});
    probe.setAdvice(
        Capability::screenRecording,
        {{QStringLiteral("The X server does not offer the Composite extension, which window previews need")},
         {{QStringLiteral("example.fix"), QStringLiteral("Fix It")}}});
    openOn(SettingsPane::permissions);
    const QColor orange = settings::statusOrange(*view);
    // Only buttons that do something; what is missing said under the row.
    EXPECT_EQ(texts("permission-inputMonitoring"), (QStringList{"Input Monitoring", "Not requested yet"}));
    // The findings label lies outside the row widget, which is why the row's texts above do not
    // contain it.
    EXPECT_EQ(labelText("findings-inputMonitoring"), QStringLiteral("No X display (DISPLAY is not set)"));
    EXPECT_EQ(texts("permission-accessibility"), (QStringList{"Accessibility", "Granted"}));
    EXPECT_FALSE(part("findings-accessibility").isVisibleTo(view.get()));
    // The finding's action appears as a button after the status; the input monitoring row has a
    // finding but no action, and so no button.
    EXPECT_EQ(texts("permission-screenRecording"), (QStringList{"Screen Recording", "Not granted", "Fix It"}));
    EXPECT_EQ(labelText("findings-screenRecording"),
              QStringLiteral("The X server does not offer the Composite extension, which window previews need"));
    // Undetermined is orange here.
    for (const char* name : {"permission-inputMonitoring", "permission-screenRecording"})
        EXPECT_EQ(part(name).findChild<QLabel*>(QStringLiteral("status"))->palette().color(QPalette::WindowText),
                  orange);

    click("permission-screenRecording", QStringLiteral("Fix It"));
    EXPECT_EQ(probe.performedActions, QStringList{QStringLiteral("example.fix")});
    EXPECT_TRUE(probe.openedPanes.isEmpty());

    probe.grantAll();
    // Empty advice takes back the findings and actions set earlier, so the rows can be checked
    // with nothing left to explain.
    probe.setAdvice(Capability::inputMonitoring, {});
    probe.setAdvice(Capability::screenRecording, {});
    scheduler.advance(PermissionsManager::kPollInterval);
    // The same three checks for each authorization: no button remains beside the status, the
    // status is green, and the findings are hidden.
    for (Authorization a : allAuthorizations()) {
        QWidget& row = part(qPrintable(QStringLiteral("permission-") + rawValue(a)));
        EXPECT_EQ(shownTexts(row), (QStringList{displayName(a), "Granted"}));
        EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("status"))->palette().color(QPalette::WindowText),
                  settings::statusGreen(*view));
        EXPECT_FALSE(part(qPrintable(QStringLiteral("findings-") + rawValue(a))).isVisibleTo(view.get()));
    }
}

TEST_F(SettingsPanesTest, NetworkNoteNamesTheFeedOnlyWhenOneIsSet)
{
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("Ambrellis does not collect telemetry. It talks to the network for site icons.")},
        {QStringLiteral("https://updates.example.org/feed.json"),
         QStringLiteral("Ambrellis does not collect telemetry. It talks to the network for site icons and to check "
                        "https://updates.example.org/feed.json for a newer version.")},
    };
    // The feed is stored before the window is opened, so each pass reads the note of a newly built
    // pane.
    for (const auto& [feed, note] : cases) {
        store.setUpdateFeedURL(feed);
        openOn(SettingsPane::permissions);
        EXPECT_EQ(labelText("networkNote"), note);
    }
}

} // namespace
