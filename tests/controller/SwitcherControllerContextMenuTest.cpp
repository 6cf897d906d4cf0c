/*
 * Plays secondary clicks on the overlay and checks the menu that follows: what it is built from,
 * what its buttons do, and when it must not appear. A click on a window's card selects it and asks
 * for a preview; the menu is made and tracked only when that preview is delivered. Tracking runs
 * inside the delivery, so a test installs its handler before the click and acts on the open menu
 * from within it. The handler, the controller and the overlay state are shared with the test body,
 * so the order of these steps matters.
 */
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "overlay/PinnedShortcut.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"
#include "views/CardMenuGlyphs.h"
#include "views/CardMenuHeaderView.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>

namespace ambrellis::test {
namespace {

using Peer = SwitcherControllerPeer;
using S = OverlayLayoutStyle;
using Target = OverlayLayout::HitTarget::Kind;
using Item = CardMenuItem::Kind;

// Four editor windows on two displays (all on the first); a secondary click plays
// through the controller as the trigger monitor reports it.
class SwitcherControllerContextMenu : public SwitcherControllerFixture {
protected:
    // Leaves the controller unstarted, unlike a fixture that needs only one layout: show() starts
    // it once the layout style is stored.
    void SetUp() override
    {
        // The default display goes first, leaving exactly the two below: x from 0 to 1440 and from
        // 1440 to 2720.
        sim->screens.clear();
        sim->screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 1440, 900), .isBuiltIn = true, .menuBarHeight = 25});
        sim->screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 1280, 800)});
        sim->accessibilityDisplay.setOptions({.reduceMotion = true});
        editor = sim->platform().app(QStringLiteral("Editor"));
        windows = sim->platform().windows(editor, 4);
        sim->permissions.grantAll();
        // Granting changes the simulated system only; the refresh makes the permissions object
        // take it up.
        permissions.refresh();
    }
    // Handlers capture this object and locals of the test. This destructor runs before the base
    // fixture's, so a menu tracked during teardown cannot call into what is gone.
    ~SwitcherControllerContextMenu() override { sim->menus.setTrackingHandler({}); }

    OverlayState& state() const { return controller->state(); }
    // Stores the layout style, then opens the overlay. It can be called repeatedly: the controller
    // is started the first time and reused afterwards.
    void show(S style = S::grid)
    {
        sim->defaults.set(SettingsStore::Keys::overlayLayoutStyle, rawValue(style));
        if (!controller)
            startController();
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(state().isVisible());
        logs.clear();
    }
    // Finds a screen point for a kind of target by probing the panel every 3 points, row by row,
    // with the state's own layout, scroll offset and selected scale. A hit at (7, 4) on a panel
    // whose origin is (100, 50) gives (107, 54). The overlay must be shown, and a target thinner
    // than the step could be missed. The point is good only while the layout stays as it is.
    Point find(Target kind, std::optional<int> index = std::nullopt) const
    {
        const Rect frame = controller->panel()->frame();
        const OverlayLayout layout = state().layout();
        for (double y = 1; y < frame.height(); y += 3) {
            for (double x = 1; x < frame.width(); x += 3) {
                const auto t = layout.target({x, y}, state().scrollOffset(), state().selectedScale());
                if (t.kind() == kind && (!index || t.index() == *index))
                    return {frame.minX() + x, frame.minY() + y};
            }
        }
        ADD_FAILURE() << "no such target on the panel";
        return {};
    }
    // The card after the selected one, wrapping round: with 4 cards and card 3 selected, (3 + 1) %
    // 4 is 0. Clicking it makes a change of selection visible. Needs a selection.
    int other() const { return (*state().selectedIndex() + 1) % int(state().entries().size()); }
    // A secondary click on a card, then the preview's delivery: the menu tracks.
    void rightClick(int card)
    {
        controller->rightMousePressed(find(Target::card, card));
        deliverPreview();
    }
    // Waits for the captures first, so that their results are queued when runDue() delivers them.
    // The menu opens and tracks inside that call; when this returns, it has already closed.
    void deliverPreview()
    {
        thumbnails.waitForCaptures();
        sim->scheduler.runDue();
    }
    // Runs `during` inside the next menu's tracking with the header built as the
    // menu would build it.
    void whileTracking(std::function<void(SimulatedPopUpMenu&, CardMenuHeaderView&)> during)
    {
        // `during` is captured by value because the handler runs long after whileTracking() has
        // returned.
        sim->menus.setTrackingHandler([this, during](SimulatedPopUpMenu& menu) {
            // One-shot: a later menu finds no handler unless the test installs another.
            sim->menus.setTrackingHandler({});
            // A window's card menu is one widget item, the header, with its actions as buttons
            // inside it. If this or a later assertion fails, `during` never runs, so tests also
            // check something it sets.
            ASSERT_EQ(menu.outline(), std::vector<QString>{QStringLiteral("[widget]")});
            // The handler owns the widget, so the header and its buttons exist only until the
            // handler returns. Keep no pointer to them outside `during`.
            std::unique_ptr<QWidget> widget(menu.items()[0].makeWidget());
            auto* header = dynamic_cast<CardMenuHeaderView*>(widget.get());
            ASSERT_NE(header, nullptr);
            during(menu, *header);
        });
    }
    // Finds a button by the action it carries, not by its label or place. The button class is a
    // parameter because transport keys and glyphs are separate widget types.
    template <class Button>
    static Button* button(CardMenuHeaderView& header, const CardMenuItem& item)
    {
        for (Button* b : header.findChildren<Button*>()) {
            if (b->action() == item)
                return b;
        }
        ADD_FAILURE() << "no button " << item.description().toStdString();
        return nullptr;
    }
    QString messages() const { return logs.messages().join(QLatin1Char('\n')); }

    ProcessID editor = 0;
    std::vector<WindowID> windows;
};

TEST_F(SwitcherControllerContextMenu, SelectsHoldsAndKeepsTheOverlayWhileTheMenuTracks)
{
    show();
    const int card = other();
    // Deliberately not the point clicked, so the hold point checked below can only have come from
    // the pointer's location.
    sim->inputTaps.setPointerLocation({123, 456});
    bool sawTracking = false;
    whileTracking([&](SimulatedPopUpMenu&, CardMenuHeaderView& header) {
        // The controller, the trigger monitor and the stored menu must agree while the menu is
        // open; all three are checked again once it has closed.
        sawTracking = controller->isShowingContextMenu() && triggerMonitor.contextMenuIsTracking()
                      && Peer::openContextMenu(*controller) != nullptr;
        EXPECT_EQ(header.content().details.title, state().entries()[std::size_t(card)].displayTitle());
    });
    const Point at = find(Target::card, card);
    controller->rightMousePressed(at);
    EXPECT_EQ(state().selectedIndex(), card);
    EXPECT_EQ(Peer::hoverHoldPoint(*controller), (Point{123, 456}));
    // The button may be let go while the menu is open, so the click turns a held overlay into one
    // that stays.
    EXPECT_TRUE(state().isPersistent());
    EXPECT_EQ(controller->presentationMode(), PresentationMode::toggle);
    EXPECT_FALSE(Peer::activateAsSoonAsReady(*controller));
    EXPECT_TRUE(logs.contains(QStringLiteral("right-click on card %1 (Editor); opening context menu").arg(card)));
    EXPECT_TRUE(logs.contains(QStringLiteral("right-click promoted the overlay to persistent")));
    EXPECT_EQ(sim->menus.madeCount(), 0) << "the menu waits for its preview";

    // Runs the whole life of the menu: made, tracked, closed. The checks after it therefore
    // describe the state once the menu is gone.
    deliverPreview();
    ASSERT_TRUE(sawTracking);
    ASSERT_EQ(sim->menus.madeCount(), 1);
    EXPECT_FALSE(controller->isShowingContextMenu());
    EXPECT_FALSE(triggerMonitor.contextMenuIsTracking());
    EXPECT_EQ(Peer::openContextMenu(*controller), nullptr);
    EXPECT_TRUE(state().isVisible());
    // The log holds whole numbers, so the fraction is cut off the same way here: 412.5 becomes
    // 412.
    EXPECT_TRUE(logs.contains(
        QStringLiteral("context menu at screen %1,%2; contentView flipped: true").arg(qint64(at.x)).arg(qint64(at.y))));
    EXPECT_TRUE(logs.contains(QStringLiteral("context menu popUp returned false")));
    EXPECT_TRUE(logs.contains(QStringLiteral("context menu closed; overlay still visible: true")));

    // Releasing the trigger no longer commits.
    controller->triggerButtonReleased(1.0);
    settle();
    EXPECT_TRUE(state().isVisible());
}

TEST_F(SwitcherControllerContextMenu, WhereTheClickLands)
{
    // A slot wins over whatever card lies beneath it.
    show(S::spiral);
    state().setPinnedShortcuts({PinnedShortcut::link(QUrl(QStringLiteral("https://a.example/")))});
    std::vector<QString> outline;
    // whileTracking() does not fit here: it expects a single widget, while a slot's menu has text
    // items such as Remove.
    sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& menu) { outline = menu.outline(); });
    // A slot needs no preview, so its menu tracks within this call, and the handler can be taken
    // away right after it.
    controller->rightMousePressed(find(Target::shortcutSlot, 0));
    sim->menus.setTrackingHandler({});
    EXPECT_TRUE(std::find(outline.begin(), outline.end(), QStringLiteral("Remove")) != outline.end())
        << "the slot menu";
    EXPECT_FALSE(logs.contains(QStringLiteral("right-click on card")));
    Peer::dismiss(*controller, std::nullopt, 0);
    // Waits out the trigger suppression before the overlay is opened again, this time with the
    // grid layout.
    sim->scheduler.advance(1);

    show();
    const std::optional<int> selected = state().selectedIndex();
    // A click between cards changes nothing: the selection stays, and the overlay is not promoted
    // to persistent.
    controller->rightMousePressed(find(Target::empty));
    EXPECT_TRUE(logs.contains(QStringLiteral("right-click inside the panel but not on a card")));
    EXPECT_EQ(state().selectedIndex(), selected);
    EXPECT_FALSE(state().isPersistent());

    // A hidden overlay takes no secondary click.
    const Point card = find(Target::card, other());
    Peer::dismiss(*controller, std::nullopt, 0);
    // Drops the dismissal's own lines, so an empty log afterwards proves that the click was
    // ignored outright.
    logs.clear();
    controller->rightMousePressed(card);
    sim->scheduler.runDue();
    EXPECT_TRUE(logs.messages().isEmpty()) << messages().toStdString();
}

TEST_F(SwitcherControllerContextMenu, CardsThatAreNotWindowsGetNoMenuButStaySelected)
{
    WindowEntry tab;
    tab.applicationName = QStringLiteral("Chrome");
    tab.tab = BrowserTab{.windowIdentifier = 3, .tabIndex = 1, .title = QStringLiteral("News")};
    LaunchableApplication app;
    app.name = QStringLiteral("Maps");
    app.bundleURL = QUrl::fromLocalFile(QStringLiteral("/apps/maps.desktop"));
    WindowEntry web;
    web.applicationName = QStringLiteral("Web");
    web.webSearch =
        WebSearchTarget{QStringLiteral("weather"),
                        WebSearch::Destination::search(QUrl(QStringLiteral("https://search.example/?q=weather")))};
    const std::vector<WindowEntry> cards = {tab, SwitcherController::applicationCard(app), web};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(int(i));
        show();
        std::vector<WindowEntry> entries = state().entries();
        entries[1] = cards[i];
        // Loads the altered list straight into the state, which puts the special card in a place
        // normally held by a window.
        state().load(entries, std::nullopt, 0);
        // Also delivers any preview, so the count of 0 below means that no menu was made, not that
        // one is still waiting.
        rightClick(1);
        EXPECT_TRUE(logs.contains(QStringLiteral("no menu for this card kind"))) << messages().toStdString();
        EXPECT_EQ(sim->menus.madeCount(), 0);
        // Selecting and promoting come before the card's kind is judged, so they hold even though
        // no menu follows.
        EXPECT_EQ(state().selectedIndex(), 1);
        EXPECT_TRUE(state().isPersistent());
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->scheduler.advance(1);
    }
}

TEST_F(SwitcherControllerContextMenu, MenuContext)
{
    show();
    // A copy: the changes made to it below reach neither the state nor the desktop, so each check
    // varies just one input of menuContext().
    WindowEntry card = state().entries()[0];
    const auto numbers = [](const std::vector<DisplayInfo>& displays) {
        std::vector<int> out;
        for (const DisplayInfo& d : displays)
            out.push_back(d.number);
        return out;
    };

    struct Case {
        const char* name;
        std::optional<QString> bundle;
        bool isBrowser;
    };
    // isBrowser is wider than its name: Terminal counts too. A card without a bundle identifier
    // does not.
    for (const Case& c : std::vector<Case>{{"Safari", QStringLiteral("com.apple.Safari"), true},
                                           {"Terminal", QStringLiteral("com.apple.Terminal"), true},
                                           {"Chrome", QStringLiteral("com.google.Chrome"), true},
                                           {"an editor", QStringLiteral("test.Editor"), false},
                                           {"no bundle", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        card.bundleIdentifier = c.bundle;
        EXPECT_EQ(Peer::menuContext(*controller, card).isBrowser, c.isBrowser);
    }

    // The tab count needs both the scripting identifier and loaded tabs.
    WindowEntry tab;
    tab.tab = BrowserTab{.windowIdentifier = 7, .tabIndex = 1};
    EXPECT_EQ(Peer::menuContext(*controller, card).tabCount, std::nullopt);
    // Pairs the card's window with scripting identifier 7, the same as in the tabs. The pairing
    // alone gives no count: unknown is nullopt, not 0.
    Peer::scriptedIdentifiers(*controller)[card.windowID] = 7;
    EXPECT_EQ(Peer::menuContext(*controller, card).tabCount, std::nullopt) << "tabs not loaded";
    // Both tabs carry identifier 7, so the count for the paired window is 2.
    state().setTabs({tab, tab});
    EXPECT_EQ(Peer::menuContext(*controller, card).tabCount, 2);
    Peer::scriptedIdentifiers(*controller).erase(card.windowID);
    EXPECT_EQ(Peer::menuContext(*controller, card).tabCount, std::nullopt) << "not paired";

    // The other displays by number; every display for a window on none.
    ASSERT_EQ(state().displayLayout().displays.size(), 2u);
    EXPECT_EQ(numbers(Peer::menuContext(*controller, card).otherDisplays), std::vector<int>{2});
    // x from 1500 to 1900 lies within the second display's 1440 to 2720, so display 1 is now the
    // other one.
    card.frame = Rect(1500, 100, 400, 300);
    EXPECT_EQ(numbers(Peer::menuContext(*controller, card).otherDisplays), std::vector<int>{1});
    // On neither display, so there is none to leave out and both are offered.
    card.frame = Rect(-5000, -5000, 100, 100);
    EXPECT_EQ(numbers(Peer::menuContext(*controller, card).otherDisplays), (std::vector<int>{1, 2}));

    // Full screen is read from the element; without one there is nothing to read.
    EXPECT_FALSE(Peer::menuContext(*controller, card).isFullScreen);
    // Changes the desktop, not the card. The context still sees it, because it reads the live
    // window through the card's element.
    sim->desktop().updateWindow(card.windowID, [](SimulatedWindow& w) { w.isFullScreen = true; });
    EXPECT_TRUE(Peer::menuContext(*controller, card).isFullScreen);
    EXPECT_TRUE(Peer::menuContext(*controller, card).hasAccessibilityElement);
    // The window itself is still full screen; without the element the answer falls back to false.
    card.axElement.reset();
    EXPECT_FALSE(Peer::menuContext(*controller, card).isFullScreen);
    EXPECT_FALSE(Peer::menuContext(*controller, card).hasAccessibilityElement);
}

TEST_F(SwitcherControllerContextMenu, ThePreviewAndTheHeaderLine)
{
    struct Case {
        const char* name;
        bool thumbnail;
        bool screenRecording;
        bool capturedAt; // a capture at twice the header's pixel size
        bool preview;
        QString line;
    };
    // Only its size, 40 by 30, is compared, so the pixels can stay unset.
    const QImage kept(40, 30, QImage::Format_ARGB32_Premultiplied);
    for (const Case& c : std::vector<Case>{
             {"its thumbnail", true, true, false, true, {}},
             {"a fresh capture", false, true, true, true, QStringLiteral("context menu preview captured in 0ms")},
             {"no permission", false, false, false, false, {}},
         }) {
        SCOPED_TRACE(c.name);
        show();
        const int card = other();
        const WindowEntry entry = state().entries()[std::size_t(card)];
        // Removes what the presentation may have captured already, so the card has a thumbnail
        // only where the case sets one.
        state().releaseThumbnails();
        if (c.thumbnail)
            state().setThumbnail(entry.windowID, kept);
        sim->overlayPanels.lastPanel()->setBackingScaleFactor(3);
        sim->permissions.setScreenCaptureAllowed(c.screenRecording);
        // Makes the permissions object take up the value just set; otherwise a case would run with
        // that of the case before it.
        permissions.refresh();
        const std::size_t capturesBefore = sim->screenCapture.captures().size();
        // Two layers with different meanings: the outer one is empty if the handler never ran, the
        // inner one if the header had no preview.
        std::optional<std::optional<QImage>> shown;
        whileTracking([&](SimulatedPopUpMenu&, CardMenuHeaderView& header) { shown = header.content().thumbnail; });
        controller->rightMousePressed(find(Target::card, card));
        deliverPreview();
        // The menu opens in the case without permission too; only its preview is missing.
        ASSERT_TRUE(shown.has_value()) << messages().toStdString();
        EXPECT_EQ(shown->has_value(), c.preview);
        if (c.thumbnail) {
            // The size shows that the header got the kept image, not a capture made in its place.
            EXPECT_EQ(shown->value().size(), kept.size());
        }
        // The presentation's own captures go on meanwhile; the preview's is the one
        // fitted into twice the header's pixels (the window is wider than the box is tall).
        const auto captures = sim->screenCapture.captures();
        int previews = 0;
        // At scale 3 the preview is 151 * 3 * 2 = 906 pixels high and at most 242 * 3 * 2 = 1452
        // wide. The list grows from case to case, so counting starts at what was there before the
        // click.
        for (std::size_t k = capturesBefore; k < captures.size(); ++k)
            previews +=
                captures[k].configuration.height == 151 * 3 * 2 && captures[k].configuration.width <= 242 * 3 * 2;
        EXPECT_EQ(previews, c.capturedAt ? 1 : 0);
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(logs.contains(c.line)) << messages().toStdString();
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("menu header: 1 facts [Window], preview: %1")
                                      .arg(c.preview ? QStringLiteral("true") : QStringLiteral("false"))))
            << messages().toStdString();
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->scheduler.advance(1);
    }
}

TEST_F(SwitcherControllerContextMenu, MediaKeysKeepTheMenuOpenAndOtherItemsCloseItFirst)
{
    show();
    // Marks the editor as playing, so that the header offers a pause key to begin with.
    state().setAudioActivity(AudioActivity{.playing = {editor}});
    const int card = other();
    const WindowID window = state().entries()[std::size_t(card)].windowID;
    whileTracking([&](SimulatedPopUpMenu& menu, CardMenuHeaderView& header) {
        auto* pause = button<CardMenuTransportButton>(header, CardMenuItem::of(Item::pausePlayback));
        ASSERT_NE(pause, nullptr);
        EXPECT_EQ(pause->symbolName(), QStringLiteral("pause.fill"));
        // The key switches its own symbol as soon as it is clicked, and the menu stays open for
        // the next click.
        pause->click();
        EXPECT_TRUE(menu.isTracking());
        EXPECT_EQ(pause->symbolName(), QStringLiteral("play.fill")) << "paused";
        pause->click();
        EXPECT_EQ(pause->symbolName(), QStringLiteral("pause.fill"));
        button<CardMenuTransportButton>(header, CardMenuItem::of(Item::nextTrack))->click();
        EXPECT_TRUE(menu.isTracking());
        // Three clicks so far, pause, play and next track, with two posts each: 6.
        EXPECT_EQ(sim->syntheticInput.posts.size(), 6u) << "a press and a release each";
        EXPECT_TRUE(logs.contains(QStringLiteral("play/pause sent: true")));
        EXPECT_TRUE(logs.contains(QStringLiteral("next track sent: true")));

        // Closing cancels the tracking before it acts.
        button<CardMenuGlyphButton>(header, CardMenuItem::of(Item::closeWindow))->click();
        EXPECT_FALSE(menu.isTracking());
    });
    rightClick(card);
    EXPECT_TRUE(logs.contains(QStringLiteral("menu glyph chosen: closeWindow"))) << messages().toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("menu action closeWindow")));
    // Looks on the desktop rather than in the overlay's list, so a card that merely vanished would
    // not pass for a closed window.
    EXPECT_FALSE(sim->desktop().read([&](const auto& s) { return s.window(window) != nullptr; }));
    EXPECT_TRUE(state().isVisible()) << "closing keeps the overlay";
}

TEST_F(SwitcherControllerContextMenu, AnActionWhoseCardLeftIsDroppedAndMinimizeDismisses)
{
    show();
    int card = other();
    WindowID window = state().entries()[std::size_t(card)].windowID;
    whileTracking([&](SimulatedPopUpMenu&, CardMenuHeaderView& header) {
        // Takes the card off the overlay's list while its window stays on the desktop. The action
        // looks its card up when it runs, finds none and does nothing.
        state().remove(window);
        button<CardMenuGlyphButton>(header, CardMenuItem::of(Item::closeWindow))->click();
    });
    rightClick(card);
    EXPECT_TRUE(logs.contains(QStringLiteral("menu action dropped: its card is no longer in the list")))
        << messages().toStdString();
    EXPECT_TRUE(sim->desktop().read([&](const auto& s) { return s.window(window) != nullptr; })) << "nothing closed";

    // Computed again, because removing a card has shifted the positions after it.
    card = other();
    window = state().entries()[std::size_t(card)].windowID;
    whileTracking([&](SimulatedPopUpMenu&, CardMenuHeaderView& header) {
        button<CardMenuGlyphButton>(header, CardMenuItem::of(Item::minimizeWindow))->click();
    });
    rightClick(card);
    EXPECT_TRUE(sim->desktop().read([&](const auto& s) { return s.window(window)->isMinimized; }));
    EXPECT_FALSE(state().isVisible());
    // Minimizing dismisses, where closing keeps the overlay. The false shows that the action ran
    // before this line was written.
    EXPECT_TRUE(logs.contains(QStringLiteral("context menu closed; overlay still visible: false")));
}

TEST_F(SwitcherControllerContextMenu, ASecondClickClosesTheMenuAndPreparesTheNext)
{
    show();
    const int first = other();
    // With card 0 selected, the first click goes to card 1 and the second to card 2, so each click
    // moves the selection.
    const int second = (first + 1) % 4;
    // Found before any menu opens, because the click is made from inside the first menu's
    // tracking.
    const Point secondAt = find(Target::card, second);
    std::vector<Point> secondPoints;
    sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& menu) {
        // Swaps in the handler for the second menu before the click that causes it, so that its
        // pop-up point is recorded.
        sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& next) {
            sim->menus.setTrackingHandler({});
            secondPoints = next.popUpPoints();
        });
        // Cancels the open menu and asks for the second card's preview. The second menu cannot
        // open here; it comes with the next delivery.
        controller->rightMousePressed(secondAt);
        EXPECT_FALSE(menu.isTracking()) << "the open menu was cancelled first";
        EXPECT_EQ(Peer::openContextMenu(*controller), nullptr);
    });
    rightClick(first);
    deliverPreview(); // the second card's, asked for while the first menu tracked
    EXPECT_TRUE(logs.contains(QStringLiteral("right-click while a menu was open; closing it")));
    EXPECT_EQ(state().selectedIndex(), second);
    ASSERT_EQ(sim->menus.madeCount(), 2) << "the second menu popped up after the first closed";
    // Popped up once, at exactly the point of the second click, though the menu came later.
    EXPECT_EQ(secondPoints, std::vector<Point>{secondAt});
    EXPECT_FALSE(controller->isShowingContextMenu());

    // A menu opened while this one closes is not this one's to clear.
    const std::shared_ptr<PopUpMenu> newer = sim->menus.makeMenu({});
    sim->menus.setTrackingHandler([&](SimulatedPopUpMenu&) {
        sim->menus.setTrackingHandler({});
        // Stands in for another menu opening while this one tracks. On closing, the controller may
        // clear the stored menu only if it is still its own.
        Peer::setOpenContextMenu(*controller, newer);
    });
    rightClick(first);
    EXPECT_EQ(Peer::openContextMenu(*controller), newer);
    // Put back by hand; otherwise the next click would find a menu open and take the path that
    // closes it first.
    Peer::setOpenContextMenu(*controller, nullptr);

    // A card that leaves during the capture gets no menu.
    const int made = sim->menus.madeCount();
    controller->rightMousePressed(find(Target::card, other()));
    // The click has already selected its card, so this removes the one whose preview is being
    // captured.
    state().remove(state().entries()[std::size_t(*state().selectedIndex())].windowID);
    deliverPreview();
    EXPECT_TRUE(logs.contains(QStringLiteral("context menu abandoned: its card left the list during the capture")));
    EXPECT_EQ(sim->menus.madeCount(), made);

    // Nor does a card whose overlay closed during the capture.
    logs.clear();
    controller->rightMousePressed(find(Target::card, other()));
    // Here the overlay goes instead of the card. The preview still arrives, and its delivery must
    // notice that there is nothing left to open a menu on.
    Peer::dismiss(*controller, std::nullopt, 0);
    deliverPreview();
    EXPECT_TRUE(logs.contains(QStringLiteral("context menu abandoned")));
    EXPECT_EQ(sim->menus.madeCount(), made);
}

} // namespace
} // namespace ambrellis::test
