/*
 * Tests the Qt overlay panel by counting what it asks of its content and by reading back the
 * pixels it draws. Time is manual: animation frames run only when a test advances the scheduler,
 * and posted repaints only when settle() processes events, so a typical test changes something,
 * settles, and compares counters with those taken after the first showing. Panel frames have their
 * origin at the bottom left of the screen, while content damage, widget geometry and backdrop
 * captures count from the top left. The backdrop tests replace the desktop capture with a plain
 * green picture and check when it is taken, released and painted.
 */
#include "platform/linux/qt/QtContentAccessibility.h"
#include "platform/linux/qt/QtOverlayPanel.h"

#include "support/LogCapture.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <map>

using namespace ambrellis;

namespace {

// Content that counts its paints and animates for a set number of frames.
class CountingContent final : public HostedContent {
public:
    int paints = 0;
    // Counted down in paint() only, so frames skipped as unchanged leave it as it is.
    int animatedFramesLeft = 0;
    std::vector<Point> presses;
    std::vector<HostedAccessibilityElement> elements;
    // An empty list differs from no value: it says that nothing changed, and the panel then skips
    // the paint.
    std::optional<std::vector<Rect>> damage; // none: all of it
    std::vector<QRect> paintedClips;

    int prepares = 0;

    std::vector<Rect> prepareFrame(Size size, const HostedDrawContext&) override
    {
        ++prepares;
        return damage ? *damage : std::vector<Rect>{Rect(0, 0, size.width, size.height)};
    }
    void paint(QPainter& painter, Size size, const HostedDrawContext&) override
    {
        ++paints;
        // Records the area the panel limited the painter to, which shows whether only the damage
        // was repainted.
        paintedClips.push_back(painter.clipBoundingRect().toAlignedRect());
        if (animatedFramesLeft > 0)
            --animatedFramesLeft;
        // An alpha of 200 lets 55/255 of whatever lies beneath show through. The backdrop tests
        // rely on that to tell what the content was painted over.
        painter.fillRect(QRectF(0, 0, size.width, size.height), QColor(20, 20, 20, 200));
    }
    std::optional<double> nextFrameDelay() const override
    {
        // Zero asks for the next frame without extra delay; no value means the content is at rest
        // and no frame should be scheduled.
        return animatedFramesLeft > 0 ? std::optional<double>(0) : std::nullopt;
    }
    bool pointerPressed(Point p) override
    {
        presses.push_back(p);
        return true;
    }
    std::vector<HostedAccessibilityElement> accessibilityElements() const override { return elements; }
};

// The members initialise in the order they are declared, and the later ones use the earlier: the
// scheduler needs the clock, the factory needs the scheduler and the monitors, and the panel needs
// the factory and the content.
struct PanelFixture : ::testing::Test {
    ManualClock clock;
    ManualScheduler frames{&clock};
    std::shared_ptr<ClickMonitorSet> monitors = std::make_shared<ClickMonitorSet>();
    std::shared_ptr<CountingContent> content = std::make_shared<CountingContent>();
    QtOverlayPanelFactory factory{frames, monitors};
    std::shared_ptr<OverlayPanel> panel = factory.makeOverlayPanel(content);
    // The cast holds because this factory makes QtOverlayPanel objects.
    QtContentWindow* window() { return static_cast<QtOverlayPanel&>(*panel).window(); }

    static void settle()
    {
        // Handling one event can post another, such as a repaint after an expose, so a single pass
        // might stop halfway.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void press(QPointF local, Qt::MouseButton button = Qt::LeftButton)
    {
        // Sent straight to the window, the event is handled before press() returns and needs no
        // real pointer. The global position has to be right because the click monitors are given
        // screen points.
        const QPointF global = window()->mapToGlobal(local);
        QMouseEvent ev(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(window(), &ev);
    }
    double mainHeight() const { return QGuiApplication::primaryScreen()->geometry().height(); }
};

} // namespace

TEST_F(PanelFixture, TakesBottomLeftFramesAndShowsWithoutTakingFocus)
{
    // The frame a new panel has before anyone places it.
    EXPECT_EQ(panel->frame(), Rect(0, 0, 600, 200));
    EXPECT_FALSE(panel->isVisible());

    panel->setFrame(Rect(100, 50, 300, 200));
    // The vertical axis flips: the panel's top is at 50 + 200 = 250 above the bottom of the
    // screen, so on a screen 1080 high Qt's y is 830.
    EXPECT_EQ(window()->geometry(), QRect(100, int(mainHeight()) - 250, 300, 200));
    panel->setFrame(Rect(std::nan(""), 0, 10, 10)); // unplaceable: left where it was
    EXPECT_EQ(panel->frame(), Rect(100, 50, 300, 200));

    panel->orderFrontRegardless();
    settle();
    EXPECT_TRUE(panel->isVisible());
    // Checked on the live window as well as through the flags below, since showing it must leave
    // the keyboard with the user's current window.
    EXPECT_NE(QGuiApplication::focusWindow(), window()->windowHandle());
    EXPECT_FALSE(window()->isActiveWindow());
    const Qt::WindowFlags flags = window()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(window()->testAttribute(Qt::WA_TranslucentBackground));
    ASSERT_TRUE(panel->backingScaleFactor().has_value());
    EXPECT_EQ(panel->setSharingType(PanelSharingType::none), OverlayPanel::SharingChange::unsupported);

    panel->orderOut();
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(PanelFixture, RepaintsOncePerChangeAndFramesOnlyWhileAnimating)
{
    panel->setFrame(Rect(0, 0, 200, 100));
    panel->orderFrontRegardless();
    settle();
    // The window system may cause more than one paint while showing, so later counts are taken
    // relative to this one.
    const int shown = window()->paintCount();
    ASSERT_GE(shown, 1);

    // Several changes in one turn: one repaint.
    content->setNeedsDisplay();
    content->setNeedsDisplay();
    settle();
    EXPECT_EQ(window()->paintCount(), shown + 1);
    EXPECT_FALSE(window()->hasFramePending());

    // Three animated frames, then rest.
    content->animatedFramesLeft = 3;
    content->setNeedsDisplay();
    settle();
    for (int i = 0; i < 10; ++i) {
        frames.advance(1.0 / 60);
        settle();
    }
    EXPECT_EQ(window()->paintCount(), shown + 1 + 3);
    EXPECT_FALSE(window()->hasFramePending());
    EXPECT_EQ(frames.pendingCount(), 0u);
}

TEST_F(PanelFixture, PaintsOnlyWhatTheContentSaysChangedAndNothingForAnUnchangedFrame)
{
    panel->setFrame(Rect(0, 0, 200, 100));
    panel->orderFrontRegardless();
    settle();
    const int shown = content->paints;
    ASSERT_GE(shown, 1);

    // Nothing changed, so prepareFrame() runs but paint() does not. The countdown therefore stays
    // at 3 and the content keeps asking for frames through all five steps.
    content->damage = std::vector<Rect>{};
    content->animatedFramesLeft = 3; // asks for frames that turn out unchanged
    content->setNeedsDisplay();
    settle();
    for (int i = 0; i < 5; ++i) {
        frames.advance(1.0 / 60);
        settle();
    }
    EXPECT_EQ(content->paints, shown);
    // A frame may still be pending from the loop. This last step lets it run, find the content at
    // rest and schedule no successor.
    content->animatedFramesLeft = 0;
    frames.advance(1.0 / 60);
    settle();
    EXPECT_EQ(content->paints, shown);
    EXPECT_EQ(frames.pendingCount(), 0u) << "at rest, no frame is asked for";

    content->damage = std::vector<Rect>{Rect(10, 20, 30, 40)};
    // Drops the clips of the first showing, so that the list holds just the paint that follows.
    content->paintedClips.clear();
    content->setNeedsDisplay();
    settle();
    ASSERT_EQ(content->paints, shown + 1);
    // The damage passes through unflipped: content rectangles already count from the top left, as
    // the widget's do.
    EXPECT_EQ(content->paintedClips, std::vector<QRect>{QRect(10, 20, 30, 40)});
    EXPECT_EQ(frames.pendingCount(), 0u);
}

// The frame is laid out as the panel is shown, while the server maps it: its first
// paint only draws, and a display asked for while hidden is answered by that frame.
TEST_F(PanelFixture, ShowingLaysTheFrameOutOnceAheadOfItsFirstPaint)
{
    panel->setFrame(Rect(0, 0, 200, 100));
    content->setNeedsDisplay(); // hidden: a change in the turn of the show
    panel->orderFrontRegardless();
    // Checked before settle(), so the layout must have happened inside orderFrontRegardless()
    // itself, with the paint still to come.
    EXPECT_EQ(content->prepares, 1) << "laid out within the show";
    EXPECT_EQ(content->paints, 0);
    settle();
    EXPECT_GE(content->paints, 1);
    EXPECT_EQ(content->prepares, 1) << "neither the paint nor the display asked before laid it out again";

    content->setNeedsDisplay(); // asked after it: laid out again
    settle();
    EXPECT_EQ(content->prepares, 2);

    // The panel is resized while hidden. That adds no layout of its own: the count goes from 2 to
    // 3 with the new showing, and the paint after it reuses that layout.
    panel->orderOut();
    panel->setFrame(Rect(0, 0, 300, 120));
    panel->orderFrontRegardless();
    EXPECT_EQ(content->prepares, 3) << "each showing";
    settle();
    EXPECT_EQ(content->prepares, 3);
}

// A shown panel resized and displayed (tabs arriving in a search) draws at the next
// turn, once, not inside the caller's.
TEST_F(PanelFixture, DisplayingAShownPanelDrawsAtTheNextTurnOnce)
{
    panel->setFrame(Rect(0, 0, 200, 100));
    panel->orderFrontRegardless();
    settle();
    const int shown = content->paints;
    ASSERT_GE(shown, 1);

    // Four separate reasons to redraw in one turn, resize, layout, display and a content change,
    // must merge into one paint.
    panel->setFrame(Rect(0, 0, 300, 400));
    panel->layoutContent();
    panel->displayContent();
    content->setNeedsDisplay();
    EXPECT_EQ(content->paints, shown) << "nothing is drawn in the caller's turn";
    settle();
    EXPECT_EQ(content->paints, shown + 1);
}

TEST_F(PanelFixture, PrimaryPressesReachTheLocalMonitorFirst)
{
    panel->setFrame(Rect(40, 60, 200, 100));
    panel->orderFrontRegardless();
    settle();

    std::vector<Point> seen;
    bool handles = true;
    // Captures the flag by reference, so the test can switch between swallowing a press and
    // passing it on without registering a new monitor.
    const auto token = monitors->addLocalPrimaryClickMonitor([&](Point p) {
        seen.push_back(p);
        return handles;
    });

    press({10, 20});
    ASSERT_EQ(seen.size(), 1u);
    // Bottom-left screen points: 40 + 10 across, the panel's top (60 + 100) less 20 up.
    EXPECT_NEAR(seen[0].x, 50, 1e-9);
    EXPECT_NEAR(seen[0].y, 140, 1e-9);
    EXPECT_TRUE(content->presses.empty()); // handled: swallowed

    handles = false;
    press({5, 5});
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(content->presses.size(), 1u); // passed on

    monitors->removeMonitor(token);
    press({5, 5}, Qt::RightButton);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(PanelFixture, ExposesItsContainerAndOneElementPerCard)
{
    // Done before the window is queried, because Qt keeps the accessible interface it once made
    // for an object.
    installContentAccessibility();
    HostedAccessibilityElement root;
    root.role = HostedAccessibilityElement::Role::container;
    root.label = QStringLiteral("Ambrellis window switcher");
    for (int i = 0; i < 3; ++i) {
        HostedAccessibilityElement card;
        // The markup must come through as plain characters: a window title is not rich text, and a
        // screen reader should get it unchanged.
        card.label = QStringLiteral("<b>Card</b> %1").arg(i);
        // Only the middle card is selected, so the checks below can tell a per-card state from one
        // applied to the whole container.
        card.isSelected = i == 1;
        card.frame = Rect(10 + 60 * i, 10, 50, 50);
        root.children.push_back(card);
    }
    content->elements = {root};
    panel->setFrame(Rect(0, 0, 300, 100));
    panel->orderFrontRegardless();
    settle();

    QAccessibleInterface* win = QAccessible::queryAccessibleInterface(window());
    ASSERT_NE(win, nullptr);
    // The tree has three levels: the window, one container, and the cards as the container's
    // children.
    ASSERT_EQ(win->childCount(), 1);
    QAccessibleInterface* container = win->child(0);
    EXPECT_EQ(container->text(QAccessible::Name), QStringLiteral("Ambrellis window switcher"));
    EXPECT_EQ(container->role(), QAccessible::Grouping);
    ASSERT_EQ(container->childCount(), 3);
    EXPECT_EQ(container->child(0)->text(QAccessible::Name), QStringLiteral("<b>Card</b> 0"));
    EXPECT_TRUE(container->child(1)->state().selected);
    EXPECT_FALSE(container->child(2)->state().selected);
    EXPECT_EQ(container->child(2)->rect().width(), 50);
}

namespace {

class RecordingBackdrop final : public Backdrop {
public:
    std::vector<Rect> captures;
    // Starts as true, so the check that the panel was hidden fails unless a capture really set it
    // to false.
    bool panelVisibleAtCapture = true;
    // Filled in by the test after the panel exists, since the panel is made with this backdrop
    // already in hand. Left unset, the panel counts as not visible.
    std::function<bool()> panelVisible;
    QImage material(const Rect&, const BackdropRequest&, double) const override { return {}; }
    void captureBehind(const Rect& area, double) override
    {
        captures.push_back(area);
        panelVisibleAtCapture = panelVisible && panelVisible();
    }
    void panelShown() override { shownWhileVisible.push_back(panelVisible && panelVisible()); }
    std::vector<bool> shownWhileVisible;
    void release() override { ++releases; }
    int releases = 0;
    bool reading = false; // the capture's pixels not yet in
    QImage unblurred(const Rect& area, double scale) const override
    {
        // A null image tells the panel that there is no picture to paint yet.
        if (reading)
            return {};
        // Sized in device pixels: an area of 200 by 100 at scale 2 gives 400 by 200.
        QImage img(int(area.width() * scale), int(area.height() * scale), QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(0, 200, 0));
        return img;
    }
};

} // namespace

TEST(QtOverlayPanelBackdrop, CapturesBeforeShowingAndPaintsItWithoutACompositor)
{
    ManualClock clock;
    ManualScheduler frames{&clock};
    auto backdrop = std::make_shared<RecordingBackdrop>();
    bool compositor = false;
    // The compositor is asked about through a callback, so changing the flag later affects the
    // next paint of the same window.
    QtOverlayPanelFactory factory(frames, std::make_shared<ClickMonitorSet>(), backdrop, [&] { return compositor; });
    auto content = std::make_shared<CountingContent>();
    auto panel = factory.makeOverlayPanel(content);
    auto* window = static_cast<QtOverlayPanel&>(*panel).window();
    backdrop->panelVisible = [&] { return panel->isVisible(); };
    const double h = QGuiApplication::primaryScreen()->geometry().height();
    panel->setFrame(Rect(10, h - 110, 200, 100)); // top left at (10, 10)
    panel->orderFrontRegardless();
    ASSERT_EQ(backdrop->captures.size(), 1u);
    EXPECT_EQ(backdrop->captures[0], Rect(10, 10, 200, 100));
    // Capturing after the map would put the panel itself into the picture of what lies behind it.
    EXPECT_FALSE(backdrop->panelVisibleAtCapture);
    panel->orderFrontRegardless(); // already shown: no second capture of itself
    EXPECT_EQ(backdrop->captures.size(), 1u);
    EXPECT_EQ(backdrop->shownWhileVisible, std::vector<bool>{true}) << "told once, after the map";

    // The content paints translucent grey over the capture: no compositor shows green through.
    const QImage drawn = window->grab().toImage();
    // The grey gives 20 * 200/255, about 16, and the capture 200 * 55/255, about 43. Green near 59
    // proves that the capture was painted, since the content alone never exceeds 20.
    EXPECT_GT(QColor(drawn.pixel(5, 5)).green(), 20);
    // With a compositor the real desktop shows through the window, so the capture must be left out
    // and the same pixel loses its green.
    compositor = true;
    const QImage composited = window->grab().toImage();
    EXPECT_LT(QColor(composited.pixel(5, 5)).green(), QColor(drawn.pixel(5, 5)).green());
}

// Hidden, the panel keeps no picture of the desktop; the next showing reads and
// paints it again.
TEST(QtOverlayPanelBackdrop, OrderedOutItReleasesTheCaptureAndTheNextShowingReadsAgain)
{
    ManualClock clock;
    ManualScheduler frames{&clock};
    auto backdrop = std::make_shared<RecordingBackdrop>();
    QtOverlayPanelFactory factory(frames, std::make_shared<ClickMonitorSet>(), backdrop, [] { return false; });
    auto content = std::make_shared<CountingContent>();
    auto panel = factory.makeOverlayPanel(content);
    auto* window = static_cast<QtOverlayPanel&>(*panel).window();
    const double h = QGuiApplication::primaryScreen()->geometry().height();
    panel->setFrame(Rect(10, h - 110, 200, 100));
    panel->orderFrontRegardless();
    EXPECT_EQ(backdrop->releases, 0) << "shown, the capture is in use";
    panel->orderOut();
    EXPECT_EQ(backdrop->releases, 1);

    panel->orderFrontRegardless();
    // A second capture is needed because the first was given up on hiding, and the desktop may
    // have changed since.
    EXPECT_EQ(backdrop->captures.size(), 2u);
    EXPECT_GT(QColor(window->grab().toImage().pixel(5, 5)).green(), 20) << "the desktop is drawn again";
}

// Without a compositor clear pixels show black: a frame drawn before the desktop's
// pixels are read shows the material's flat colour under the content instead.
TEST(QtOverlayPanelBackdrop, BeforeTheDesktopIsReadAFrameShowsTheFlatColourNotClearPixels)
{
    struct Case {
        bool dark;
        bool compositor;
        int alpha; // of a pixel the content paints translucent
    };
    // The first two cases have no compositor and must come out opaque in the dark and the light
    // colour. The third has one, so the pixel keeps the content's own alpha of 200 and no flat
    // colour is put under it.
    for (const Case c : {Case{true, false, 255}, Case{false, false, 255}, Case{true, true, 200}}) {
        ManualClock clock;
        ManualScheduler frames{&clock};
        auto backdrop = std::make_shared<RecordingBackdrop>();
        // Set before the showing, so the first grab finds the capture requested but its pixels
        // still missing.
        backdrop->reading = true;
        QtOverlayPanelFactory factory(
            frames, std::make_shared<ClickMonitorSet>(), backdrop, [&] { return c.compositor; }, [&] { return c.dark; });
        auto content = std::make_shared<CountingContent>();
        auto panel = factory.makeOverlayPanel(content);
        auto* window = static_cast<QtOverlayPanel&>(*panel).window();
        const double h = QGuiApplication::primaryScreen()->geometry().height();
        panel->setFrame(Rect(10, h - 110, 200, 100));
        panel->orderFrontRegardless();
        const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QRgb px = drawn.pixel(5, 5);
        EXPECT_EQ(qAlpha(px), c.alpha) << c.dark << c.compositor;
        if (!c.compositor) {
            // 200/255 of the content's grey over the flat colour, opaque.
            const int flat = c.dark ? 30 : 236;
            // Dark gives 15 + 6 = 21 and light 15 + 50 = 65 in whole numbers. The tolerance of 2
            // covers what integer division cuts off: the exact values are about 22.2 and 66.6.
            EXPECT_NEAR(qRed(px), 20 * 200 / 255 + flat * 55 / 255, 2) << c.dark;
        }
        backdrop->reading = false;
        if (!c.compositor) {
            EXPECT_GT(QColor(window->grab().toImage().pixel(5, 5)).green(), 20) << "the desktop once read";
        }
    }
}

TEST_F(PanelFixture, TheContentIsDrawnOverTheBackgroundOrOverClearPixels)
{
    // A bare window without a panel, so the test controls the background directly and needs no
    // capture or showing.
    QtContentWindow window(content, frames, QtContentWindow::Options{});
    window.resize(40, 20);
    QImage behind(40, 20, QImage::Format_ARGB32_Premultiplied);
    behind.fill(QColor(200, 30, 30));
    QImage smaller(30, 20, QImage::Format_ARGB32_Premultiplied);
    smaller.fill(QColor(30, 200, 30));
    QImage shown = behind;
    // Captured by reference, so assigning to it in the loop changes the background of the next
    // render.
    window.setBackgroundProvider([&shown](Size, double) { return shown; });
    // Builds the reference by the same steps: clear pixels, the background stretched to the whole
    // window if there is one, then the content's translucent grey. The 30-pixel-wide picture must
    // therefore fill all 40.
    auto expected = [](const QImage& under) {
        QImage e(40, 20, QImage::Format_ARGB32_Premultiplied);
        e.fill(Qt::transparent);
        QPainter p(&e);
        if (!under.isNull())
            p.drawImage(QRectF(0, 0, 40, 20), under);
        p.fillRect(QRectF(0, 0, 40, 20), QColor(20, 20, 20, 200));
        return e;
    };
    // One picture painted again and again, as the backing store is: nothing of one
    // paint may show through the next.
    QImage painted(40, 20, QImage::Format_ARGB32_Premultiplied);
    // Starts opaque white, so any pixel the first render failed to replace would stand out.
    painted.fill(QColor(255, 255, 255));
    // The order matters: no background follows a red one, so a window that did not clear first
    // would still show red. The last round returns to red after the stretched green picture.
    for (const QImage& under : {behind, QImage(), smaller, behind}) {
        shown = under;
        window.render(&painted);
        // Compares whole images exactly. Both use the same size and premultiplied format, without
        // which they would count as different.
        EXPECT_EQ(painted, expected(under)) << under.width();
    }
}
