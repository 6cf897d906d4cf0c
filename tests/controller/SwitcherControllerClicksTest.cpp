/*
 * Checks what a primary click does to the overlay: switch to a card, close a window, press a
 * pinned slot, dismiss, or leave the click to others. Most of it is a table that calls the
 * controller's click decision directly with a point found by the overlay's own hit testing. The
 * other two tests reach the same decision through the simulated click monitors and through a real
 * Qt panel. Outcomes are read from the overlay state, the log and the recency tracker, in which a
 * timestamp means that a window was switched to. Those are shared between cases, so they are reset
 * before the next one.
 */
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"
#include "overlay/PinnedShortcut.h"
#include "platform/linux/qt/QtContentWindow.h"
#include "platform/linux/qt/QtOverlayPanel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <functional>
#include <limits>

namespace ambrellis::test {
namespace {

using Peer = SwitcherControllerPeer;
using S = OverlayLayoutStyle;
using Kind = OverlayLayout::HitTarget::Kind;

// Four editor windows on one display; commits raise at once.
class SwitcherControllerClicks : public SwitcherControllerFixture {
protected:
    void SetUp() override
    {
        // Replaces the displays already present with a single one of known size, so the panel's
        // frame does not depend on other screens.
        sim->screens.clear();
        sim->screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 1440, 900), .isBuiltIn = true, .menuBarHeight = 25});
        // With reduced motion a commit does not wait for an animation, so the switch can be
        // checked right after settling.
        sim->accessibilityDisplay.setOptions({.reduceMotion = true});
        const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
        windows = sim->platform().windows(editor, 4);
        sim->permissions.grantAll();
        // Granting changes only the simulated system; the permissions object has to be refreshed
        // to notice it.
        permissions.refresh();
    }
    OverlayState& state() const { return controller->state(); }
    void show(S style)
    {
        // The style is written before the press so that the new presentation picks it up, also
        // when the controller is already running.
        sim->defaults.set(SettingsStore::Keys::overlayLayoutStyle, rawValue(style));
        // One controller serves all the cases of a test, and a test that has built its own
        // beforehand keeps it.
        if (!controller)
            startController();
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(state().isVisible());
        ASSERT_EQ(state().layoutStyle(), style);
        // Drops the lines from starting and presenting, so later log checks see only what the
        // click wrote.
        logs.clear();
    }
    // A screen point the overlay's layout hit-tests to `kind` (and `index` when given).
    Point find(Kind kind, std::optional<int> index = std::nullopt) const
    {
        // The layout works in panel coordinates and the click in screen coordinates. The scan runs
        // from the panel's origin, and the origin is added back to the point it returns.
        const Rect frame = controller->panel()->frame();
        const OverlayLayout layout = state().layout();
        // Scans in steps of 3 points, starting 1 point inside the edge, so a target at least 3
        // points wide and high cannot slip between the samples.
        for (double y = 1; y < frame.height(); y += 3) {
            for (double x = 1; x < frame.width(); x += 3) {
                // Passes the live scroll offset and selection scale, as both shift where a card or
                // its close button is hit.
                const auto t = layout.target({x, y}, state().scrollOffset(), state().selectedScale());
                if (t.kind() == kind && (!index || t.index() == *index))
                    return {frame.minX() + x, frame.minY() + y};
            }
        }
        ADD_FAILURE() << "no such target on the panel: " << int(kind);
        return {};
    }
    // Needs a selection, because dereferencing an empty optional is undefined; callers run it
    // straight after presenting.
    int selected() const { return *state().selectedIndex(); }
    bool switchedTo(int index) const { return mruTracker.timestamp(windowAt(index)).has_value(); }
    WindowID windowAt(int index) const { return state().entries()[std::size_t(index)].windowID; }
    // Goes through the windows made in SetUp and not the current entries, so a card the click has
    // removed is still checked.
    bool anySwitch() const
    {
        for (WindowID w : windows) {
            if (mruTracker.timestamp(w))
                return true;
        }
        return false;
    }

    std::vector<WindowID> windows;
};

// What one click does, over hit targets and closability.
TEST_F(SwitcherControllerClicks, DecisionTable)
{
    // One row of the table: how to prepare the overlay, where to click, and what must follow. The
    // answer tells whether the click counts as handled, which is separate from whether the overlay
    // stays open.
    struct Case {
        const char* name;
        S style;
        // Shapes the overlay, answers the click's screen point and the card it should
        // switch to (none: no switch).
        std::function<Point(std::optional<int>& switchTo)> arrange;
        ClickSource source;
        bool answer;
        bool staysVisible;
        int closed;          // windows closed by the click
        QString line;        // expected log line, empty for none
        QString absent = {}; // a log line that must not appear
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"outside the panel",
         S::grid,
         [this](auto&) {
             // Ten points past the right edge. The click is not claimed, so it can reach whatever
             // lies there, yet it still closes the overlay.
             const Rect f = this->controller->panel()->frame();
             return Point{f.maxX() + 10, f.midY()};
         },
         ClickSource::eventTap,
         false,
         false,
         0,
         {}},
        {"empty space inside",
         S::grid,
         [this](auto&) { return this->find(Kind::empty); },
         ClickSource::local,
         true,
         false,
         0,
         {}},
        {"another card", S::grid,
         [this](auto& to) {
             // The next card, wrapping round from 3 to 0, so it is never the selected one.
             to = (this->selected() + 1) % 4;
             return this->find(Kind::card, *to);
         },
         ClickSource::global, true, false, 0, QStringLiteral("card %1 clicked via global monitor")},
        {"a closable close button", S::grid,
         [this](auto&) {
             this->state().setCanCloseWindows(true);
             return this->find(Kind::closeButton, this->selected());
         },
         ClickSource::eventTap, true, true, 1, QStringLiteral("close clicked on card %1 via HID event-tap monitor")},
        {"a close button with closing off",
         S::grid,
         [this](auto& to) {
             // With closing off, the same spot acts as part of the card, so the click switches to
             // it and does not close a window.
             this->state().setCanCloseWindows(false);
             to = this->selected();
             return this->find(Kind::closeButton, this->selected());
         },
         ClickSource::local,
         true,
         false,
         0,
         {},
         QStringLiteral("clicked")},
        {"a close button of a card without an element",
         S::grid,
         [this](auto& to) {
             this->state().setCanCloseWindows(true);
             std::vector<WindowEntry> entries = this->state().entries();
             const int sel = this->selected();
             // Without its accessibility element a window cannot be closed from here, so this
             // click too falls back to switching, although closing is on.
             entries[std::size_t(sel)].axElement.reset();
             this->state().load(entries, std::nullopt, sel);
             to = sel;
             return this->find(Kind::closeButton, sel);
         },
         ClickSource::local,
         true,
         false,
         0,
         {},
         QStringLiteral("clicked")},
        {"a pinned slot",
         S::spiral,
         [this](auto&) {
             // Two pins, so that index 1 exists. Pressing a slot begins a possible drag and does
             // not open the link at once, which is why the overlay stays.
             this->state().setPinnedShortcuts({PinnedShortcut::link(QUrl(QStringLiteral("https://a.example/"))),
                                               PinnedShortcut::link(QUrl(QStringLiteral("https://b.example/")))});
             return this->find(Kind::shortcutSlot, 1);
         },
         ClickSource::local,
         true,
         true,
         0,
         {}},
        {"the hub with a selection", S::spiral,
         [this](auto& to) {
             to = this->selected();
             return this->find(Kind::confirmRegion);
         },
         ClickSource::local, true, false, 0, QStringLiteral("preview clicked via local monitor")},
        {"the list preview without a selection", S::list,
         [this](auto&) {
             // With nothing selected the preview has no window to go to: the click is handled and
             // closes the overlay without a switch.
             this->state().setSelection(std::nullopt);
             return this->find(Kind::confirmRegion);
         },
         ClickSource::eventTap, true, false, 0, QStringLiteral("preview clicked via HID event-tap monitor")},
        {"a tracking menu", S::grid,
         [this](auto&) {
             // The point lies on a card that would normally be switched to, so the open menu is
             // the only reason for the click to be passed over.
             Peer::setOpenContextMenu(*controller, this->sim->menus.makeMenu({PopUpMenuItem{}}));
             return this->find(Kind::card, (this->selected() + 1) % 4);
         },
         ClickSource::local, false, true, 0, QStringLiteral("primary click left to the tracking context menu")},
        {"a hidden overlay",
         S::grid,
         [this](auto&) {
             // The point has to be found before the dismissal, while the panel still has its
             // layout on display.
             const Point p = this->find(Kind::card, (this->selected() + 1) % 4);
             Peer::dismiss(*controller, std::nullopt, 0);
             return p;
         },
         ClickSource::local,
         false,
         false,
         0,
         {},
         QStringLiteral("clicked")},
        {"a not-a-number point",
         S::grid,
         [nan](auto&) {
             // Comparisons with not-a-number are false, so the point cannot count as inside the
             // frame and ends like a click outside.
             return Point{nan, nan};
         },
         ClickSource::local,
         false,
         false,
         0,
         {}},
        {"an infinite point",
         S::grid,
         [this, inf](auto&) {
             // Only x is infinite; y lies mid-panel, so a test of the vertical range alone would
             // wrongly accept the point.
             return Point{inf, this->controller->panel()->frame().midY()};
         },
         ClickSource::global,
         false,
         false,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.style);
        std::optional<int> switchTo;
        // Arranging may reload the entries, clear the selection or hide the overlay, so the
        // readings below are taken after it.
        const Point at = c.arrange(switchTo);
        // Used only to fill the card number into the expected log line; 0 merely stands in when
        // nothing is selected.
        const int index = switchTo.value_or(state().selectedIndex().value_or(0));
        // Resolved to a window now, because after the click the same index could belong to a
        // different card.
        const std::optional<WindowID> expected = switchTo ? std::optional(windowAt(*switchTo)) : std::nullopt;
        const std::vector<WindowEntry> before = state().entries();
        const std::optional<int> selectionBefore = state().selectedIndex();
        const bool visibleBefore = state().isVisible();

        EXPECT_EQ(controller->handleLeftMouseDown(at, c.source), c.answer);
        settle();
        // The hidden overlay case starts out invisible, so the expectation joins the state before
        // the click with the table's answer.
        EXPECT_EQ(state().isVisible(), visibleBefore && c.staysVisible);
        if (expected) {
            EXPECT_TRUE(mruTracker.timestamp(*expected).has_value()) << "switched to the card";
        } else {
            EXPECT_FALSE(anySwitch()) << "no switch";
        }
        if (c.closed) {
            EXPECT_EQ(state().entries().size(), before.size() - std::size_t(c.closed));
        }
        if (!c.line.isEmpty()) {
            // The index is inserted only where the line has a place for it, since QString::arg
            // warns when there is no marker to replace.
            EXPECT_TRUE(logs.contains(c.line.contains(QLatin1String("%1")) ? c.line.arg(index) : c.line))
                << logs.messages().join(QLatin1Char(10)).toStdString();
        }
        if (!c.absent.isEmpty()) {
            EXPECT_FALSE(logs.contains(c.absent));
        }
        // Leaves out closing, which removes the selected card, and the spiral row, whose pressed
        // slot is checked next.
        if (c.staysVisible && !c.closed && c.style != S::spiral) {
            EXPECT_EQ(state().selectedIndex(), selectionBefore) << "left alone";
        }
        if (c.style == S::spiral && c.staysVisible) {
            EXPECT_EQ(state().draggingSlot(), 1) << "the slot was pressed";
        }

        // Start the next case afresh.
        Peer::setOpenContextMenu(*controller, nullptr);
        if (state().isVisible())
            Peer::dismiss(*controller, std::nullopt, 0);
        // One second moves the clock on, so that the next case's press is not taken for a repeat
        // of this one.
        sim->scheduler.advance(1);
        // A timestamp left over from this case would make the next one's "no switch" check fail.
        for (WindowID w : windows)
            mruTracker.forget(w);
    }
}

// The monitors reach the same decision: the panel's swallows what it handles, the
// global one sees a click elsewhere close the overlay, and a second report of that
// click finds nothing to do.
TEST_F(SwitcherControllerClicks, TheMonitorsCallTheDecision)
{
    show(S::grid);
    EXPECT_TRUE(sim->clickMonitors.clickPanel(find(Kind::empty))) << "swallowed";
    EXPECT_FALSE(state().isVisible());

    sim->scheduler.advance(1);
    show(S::grid);
    const int other = (selected() + 1) % 4;
    // Looked up before the click, while the index still refers to the entries on display.
    const WindowID otherWindow = windowAt(other);
    EXPECT_TRUE(sim->clickMonitors.clickPanel(find(Kind::card, other)));
    EXPECT_TRUE(mruTracker.timestamp(otherWindow).has_value());

    sim->scheduler.advance(1);
    show(S::grid);
    const Rect f = controller->panel()->frame();
    const Point elsewhere{f.maxX() + 20, f.midY()};
    sim->clickMonitors.clickElsewhere(elsewhere);
    EXPECT_FALSE(state().isVisible());
    // A click can be reported by more than one monitor. Once the first report has closed the
    // overlay, the second must neither act nor claim the click.
    EXPECT_FALSE(controller->handleLeftMouseDown(elsewhere, ClickSource::eventTap)) << "the same click again";
    EXPECT_FALSE(sim->clickMonitors.clickPanel(elsewhere)) << "no monitor left";
}

// The real overlay panel, with no event tap at all: a press on its window still
// reaches the decision through the local monitor, which swallows it.
TEST_F(SwitcherControllerClicks, APressOnTheRealPanelIsHandledByTheLocalMonitorWithoutATap)
{
    sim->inputTaps.setLocationAvailable(InputTapLocation::hid, false);
    sim->inputTaps.setLocationAvailable(InputTapLocation::session, false);
    // Shares ownership of the whole simulation while pointing at its click monitors, so the panel
    // factory cannot outlive the object they are part of.
    const std::shared_ptr<ClickMonitorSet> monitors(sim, &sim->clickMonitors);
    PlatformServices bundle = sim->bundle();
    // Only the panels are real; the other services in the bundle stay simulated.
    bundle.overlayPanels = std::make_shared<QtOverlayPanelFactory>(sim->scheduler, monitors);
    controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails, triggerMonitor,
                                            hotKeyMonitor, bundle);
    controller->start();
    settle();
    // Older than the controller's monitor, so it runs only for presses that one passes on.
    int passedOn = 0;
    // Returning false passes the press on, so this monitor only counts and cannot itself be what
    // swallows the click.
    sim->clickMonitors.addLocalPrimaryClickMonitor([&](Point) {
        ++passedOn;
        return false;
    });
    show(S::grid);
    ASSERT_TRUE(sim->inputTaps.taps().empty());
    // A few rounds of the event loop let the real window handle the events caused by showing it
    // before a press is sent.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    const int other = (selected() + 1) % 4;
    const WindowID otherWindow = windowAt(other);
    const Point at = find(Kind::card, other);
    const Rect frame = controller->panel()->frame();
    // The cast is valid only because the factory installed above makes panels of this type.
    QtContentWindow* window = static_cast<QtOverlayPanel&>(*controller->panel()).window();
    ASSERT_NE(window, nullptr);
    // Screen points here grow upwards and Qt's window coordinates downwards, so y is measured from
    // the frame's top: with a top edge at 700, a point at 690 becomes 10.
    const QPointF local(at.x - frame.minX(), frame.maxY() - at.y);
    QMouseEvent press(QEvent::MouseButtonPress, local, window->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers the press before it returns, so the checks below need no further turn of
    // the event loop.
    QCoreApplication::sendEvent(window, &press);

    EXPECT_EQ(passedOn, 0) << "swallowed";
    EXPECT_TRUE(logs.contains(QStringLiteral("card %1 clicked via local monitor").arg(other)));
    EXPECT_TRUE(mruTracker.timestamp(otherWindow).has_value());
    EXPECT_FALSE(state().isVisible());
}

} // namespace
} // namespace ambrellis::test
