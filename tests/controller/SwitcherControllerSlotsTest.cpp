/*
 * Checks the pinned shortcut slots of the overlay, from the slot menu and dragging through
 * assignment and icons to the running of a shortcut. The controller tests enter through the peer,
 * answer menus and dialogs with simulated ones, and compare the list held in the overlay state
 * with the one saved in the defaults. Those two are set separately, so a test that expects no
 * change has to fill both beforehand. The performer tests leave the controller out and look at the
 * key posts, workspace calls and log lines that one shortcut produces. Delayed work runs only when
 * a test moves the scheduler, which lets the moment before it be checked too.
 */
#include "browsers/BrowserFaviconService.h"
#include "controller/PinnedShortcutPerformer.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"

#include <QBuffer>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

namespace ambrellis::test {
namespace {

using Peer = SwitcherControllerPeer;
// The single ellipsis character U+2026, as used in the menu titles; three full stops would not
// match.
const QString dots = QString(QChar(0x2026));

PinnedShortcut linkTo(const QString& address) { return PinnedShortcut::link(QUrl(address)); }
PinnedShortcut keysOf(quint32 code, quint32 modifiers, const QString& name = QStringLiteral("keys"))
{
    return PinnedShortcut::keys(HotKeyShortcut{code, modifiers, name});
}
// Each link has its own host, site0, site1 and so on, so a changed order shows in a comparison.
// Calling it again with the same count gives an equal list, which tests use as the expected value.
std::vector<PinnedShortcut> links(int count)
{
    std::vector<PinnedShortcut> list;
    for (int i = 0; i < count; ++i)
        list.push_back(linkTo(QStringLiteral("https://site%1.example/").arg(i)));
    return list;
}

class SwitcherControllerSlotsTest : public SwitcherControllerFixture {
protected:
    // Changes the state and not the saved list, so saved() stays empty until the controller or the
    // test saves.
    void pin(std::vector<PinnedShortcut> list) { controller->state().setPinnedShortcuts(std::move(list)); }
    std::vector<PinnedShortcut> pinned() const { return controller->state().pinnedShortcuts(); }
    // Loads from the defaults at each call, so it shows what a later start would find.
    std::vector<PinnedShortcut> saved() const { return PinnedShortcut::load(sim->defaults); }

    // The rows of the slot menu, read while it tracks; the menu then closes unchosen.
    std::vector<QString> menuRows(int slot)
    {
        std::vector<QString> rows;
        // showSlotMenu returns once the menu has closed, and the handler has run by then, so the
        // rows are filled when they are returned.
        sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& menu) { rows = menu.outline(); });
        Peer::showSlotMenu(*controller, slot, {10, 10});
        return rows;
    }
    // Shows the menu of the slot and chooses the row.
    void choose(int slot, const QString& title)
    {
        // Stays false when no row has this title, so a misspelt or absent row fails here and not
        // in a later comparison. The helper returns nothing because ASSERT macros need a void
        // function.
        bool chosen = false;
        sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& menu) { chosen = menu.choose(title); });
        Peer::showSlotMenu(*controller, slot, {10, 10});
        ASSERT_TRUE(chosen) << title.toStdString();
    }
};

// The three kinds of shortcut in menu order. The verb is Pin for an empty slot, Replace with for
// an occupied one and Add for the rows that append.
std::vector<QString> replaceRows(const QString& verb)
{
    return {verb + " Link" + dots, verb + " App" + dots, verb + " Keyboard Shortcut" + dots};
}

TEST_F(SwitcherControllerSlotsTest, SlotMenuRowsByPinCount)
{
    makeController();
    const std::vector<QString> pinRows = replaceRows("Pin");
    std::vector<QString> occupied = {"Open site0.example", "Remove", "-"};
    for (const QString& r : replaceRows("Replace with"))
        occupied.push_back(r);
    std::vector<QString> withAdd = occupied;
    withAdd.push_back("-");
    for (const QString& r : replaceRows("Add"))
        withAdd.push_back(r);

    // A slot index equal to the pin count is the empty slot after the last pin, hence the Pin rows
    // for {3, 3}. The Add rows appear on occupied slots with 5 and 9 pins but not with 4, and they
    // are gone again at 10, where the list is full.
    struct Case {
        int pins;
        int slot;
        std::vector<QString> rows;
    };
    const Case cases[] = {
        {0, 0, pinRows}, {3, 3, pinRows}, {3, 0, occupied},  {4, 0, occupied},
        {5, 0, withAdd}, {9, 0, withAdd}, {10, 0, occupied},
    };
    for (const Case& c : cases) {
        pin(links(c.pins));
        EXPECT_EQ(menuRows(c.slot), c.rows) << c.pins << " pins, slot " << c.slot;
    }
}

TEST_F(SwitcherControllerSlotsTest, OpenRowNamesTheShortcut)
{
    makeController();
    struct Case {
        PinnedShortcut shortcut;
        QString title;
    };
    // A web link is named by its host. A mailto address has none, so the whole address is shown.
    // An application loses just its last suffix, which keeps the dots in org.gnome.Maps. A key
    // combination is spelt out from its symbols: ⇧⌘5 becomes Shift+Super+5.
    const Case cases[] = {
        {linkTo("https://www.example.com/page"), "Open www.example.com"},
        {linkTo("mailto:someone@example.com"), "Open mailto:someone@example.com"},
        {PinnedShortcut::app(QUrl::fromLocalFile("/usr/share/applications/org.gnome.Maps.desktop")),
         "Open org.gnome.Maps"},
        {keysOf(23, 0x300, QString::fromUtf8("⇧⌘5")), QStringLiteral("Open Shift+Super+5")},
    };
    for (const Case& c : cases) {
        pin({c.shortcut});
        const std::vector<QString> rows = menuRows(0);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), c.title);
    }
}

TEST_F(SwitcherControllerSlotsTest, MenuMakesTheOverlayPersistentAndRemoveKeepsItOpen)
{
    makeController();
    pin(links(3));
    // Cleared after the setup so that the check for an empty log covers the menu and the removal
    // alone.
    logs.clear();
    bool trackingSeen = false;
    sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& menu) {
        // Both flags hold only while the menu is up, so they are read from inside the handler. The
        // controller and the trigger monitor must agree in both directions, during tracking and
        // after it.
        trackingSeen = controller->isShowingContextMenu() && triggerMonitor.contextMenuIsTracking();
        menu.choose(QStringLiteral("Remove"));
    });
    Peer::showSlotMenu(*controller, 1, {10, 10});

    EXPECT_TRUE(trackingSeen);
    EXPECT_FALSE(controller->isShowingContextMenu());
    EXPECT_FALSE(triggerMonitor.contextMenuIsTracking());
    EXPECT_TRUE(controller->state().isPersistent());
    // Once a menu has been used the overlay no longer hangs on the held button: it becomes a
    // toggle presentation, and no activation is left waiting for a release.
    EXPECT_EQ(controller->presentationMode(), PresentationMode::toggle);
    EXPECT_FALSE(Peer::activateAsSoonAsReady(*controller));
    EXPECT_TRUE(logs.messages().isEmpty());
    // Slot 1 is taken out and the later pin moves up, so no gap remains in the list.
    const std::vector<PinnedShortcut> expected = {links(3)[0], links(3)[2]};
    EXPECT_EQ(pinned(), expected);
    EXPECT_EQ(saved(), expected);
}

TEST_F(SwitcherControllerSlotsTest, PressOnEmptySlotOpensMenuAtPointerAndOnOccupiedStartsDrag)
{
    makeController();
    pin(links(2));
    sim->inputTaps.setPointerLocation({300, 200});
    // With two pins, slots 0 and 1 are occupied and slot 2 is the empty one. There is nothing to
    // drag there, so the press goes to the menu.
    Peer::pressShortcutSlot(*controller, 2);
    ASSERT_EQ(sim->menus.madeCount(), 1);
    EXPECT_EQ(controller->state().draggingSlot(), std::nullopt);

    Peer::pressShortcutSlot(*controller, 1);
    // The count is still that of the first press: an occupied slot opens no menu on a primary
    // press.
    EXPECT_EQ(sim->menus.madeCount(), 1);
    EXPECT_EQ(controller->state().draggingSlot(), 1);
}

TEST_F(SwitcherControllerSlotsTest, DragReordersAppendsOrIgnores)
{
    makeController();
    const std::vector<PinnedShortcut> three = links(3);
    // The order lists the old indices in their new places. For {0, 2}, taking out pin 0 leaves 1,
    // 2, and putting it back at index 2 gives 1, 2, 0. Target 3 lies past the last index and ends
    // in the same order. No target, or a source that no longer exists, changes nothing.
    struct Case {
        int from;
        std::optional<int> target;
        std::vector<int> order;
    };
    const Case cases[] = {
        {0, 2, {1, 2, 0}},
        {2, 0, {2, 0, 1}},
        {0, 3, {1, 2, 0}}, // the "+" slot, past the pins
        {1, std::nullopt, {0, 1, 2}},
        {5, 1, {0, 1, 2}}, // a slot that emptied meanwhile
    };
    for (const Case& c : cases) {
        pin(three);
        // Cases that change nothing need not write, so the starting list is saved first; otherwise
        // saved() would be empty or left over from the case before.
        PinnedShortcut::save(three, sim->defaults);
        controller->state().setDraggingSlot(c.from);
        Peer::finishSlotDrag(*controller, c.from, c.target);
        std::vector<PinnedShortcut> expected;
        for (int i : c.order)
            expected.push_back(three[std::size_t(i)]);
        EXPECT_EQ(pinned(), expected) << c.from;
        EXPECT_EQ(saved(), expected) << c.from;
        // Holds for the ignored drags too. A dragging slot left set would keep the overlay in a
        // drag that has ended.
        EXPECT_EQ(controller->state().draggingSlot(), std::nullopt);
    }
    // None of these drops ran a shortcut; that is kept for a drop on the slot the drag came from.
    EXPECT_TRUE(sim->workspace().calls().empty());
}

TEST_F(SwitcherControllerSlotsTest, DropOnOwnSlotLogsDismissesAndPerforms)
{
    makeController();
    pin(links(3));
    // Set by hand, since no presentation has run here, so that the dismissal can be seen.
    controller->state().setIsVisible(true);
    logs.clear();
    // Source and target are the same, which makes the drag a plain click on the slot: the shortcut
    // runs and the order is left alone.
    Peer::finishSlotDrag(*controller, 1, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("running pinned shortcut site1.example")));
    EXPECT_FALSE(controller->state().isVisible());
    const auto calls = sim->workspace().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, SimulatedWorkspace::Call::Kind::openURL);
    EXPECT_EQ(calls[0].target, QStringLiteral("https://site1.example/"));
    EXPECT_EQ(pinned(), links(3));
}

// The drag's drop point is hit-tested on the shown spiral: slot 0 dropped on slot 2,
// then released where no slot is.
TEST_F(SwitcherControllerSlotsTest, DragOverTheShownSpiral)
{
    const std::vector<PinnedShortcut> three = links(3);
    // Saved before the start because the controller loads its pins from the defaults; the
    // comparison after the press confirms that they arrived.
    PinnedShortcut::save(three, sim->defaults);
    sim->defaults.set(SettingsStore::Keys::overlayLayoutStyle, rawValue(OverlayLayoutStyle::spiral));
    sim->platform().windows(sim->platform().app(QStringLiteral("Editor")), 3);
    startController();
    controller->handlePress(TriggerSource::mouse);
    settle();
    ASSERT_TRUE(controller->state().isVisible());
    ASSERT_EQ(pinned(), three);
    const std::shared_ptr<SimulatedOverlayPanel> panel = sim->overlayPanels.lastPanel();
    const OverlayLayout layout = controller->state().layout();
    // Guards the index 2 used below, as the test would otherwise read past the end of the slots.
    ASSERT_GE(layout.shortcutSlots().size(), 3u);
    // The layout measures y downwards from the top of the panel, the screen measures it upwards.
    // For a panel 600 high whose frame starts at y 100, a slot centred 150 from the top lies at
    // 100 + 600 - 150 = 550.
    const auto screenPoint = [&](const Rect& topDown) {
        const Rect frame = panel->frame();
        return Point{frame.x() + topDown.mid().x, frame.origin.y + layout.panelSize().height - topDown.mid().y};
    };
    const Point onSlot2 = screenPoint(layout.shortcutSlots()[2].contentFrame);

    Peer::pressShortcutSlot(*controller, 0);
    // No mouse button is pressed in the simulation, so this one tracking step already counts as
    // the release and finishes the drag.
    Peer::trackSlotDrag(*controller, 0, onSlot2, *panel);
    const std::vector<PinnedShortcut> moved = {three[1], three[2], three[0]};
    EXPECT_EQ(pinned(), moved);
    EXPECT_EQ(saved(), moved);
    EXPECT_TRUE(controller->state().isVisible());

    Peer::pressShortcutSlot(*controller, 0);
    // Left of the panel and below it, so no slot is hit and the drag ends without a move.
    Peer::trackSlotDrag(*controller, 0, {panel->frame().x() - 50, panel->frame().origin.y - 50}, *panel);
    EXPECT_EQ(pinned(), moved);
    EXPECT_EQ(controller->state().draggingSlot(), std::nullopt);
}

TEST_F(SwitcherControllerSlotsTest, NothingHappensWhileThePrimaryButtonIsHeld)
{
    makeController();
    pin(links(3));
    controller->state().setDraggingSlot(0);
    // The value is a bit mask with the primary button in its lowest bit. While that bit is set, a
    // tracking step must leave the drag open even though the pointer is far from any slot.
    sim->inputTaps.setPressedMouseButtons(1);
    SimulatedOverlayPanel panel(nullptr);
    Peer::trackSlotDrag(*controller, 0, {-1000, -1000}, panel);
    EXPECT_EQ(controller->state().draggingSlot(), 0);

    // The same call with the same point now ends the drag; the button alone makes the difference.
    sim->inputTaps.setPressedMouseButtons(0);
    Peer::trackSlotDrag(*controller, 0, {-1000, -1000}, panel);
    EXPECT_EQ(controller->state().draggingSlot(), std::nullopt);
    EXPECT_EQ(pinned(), links(3));
}

TEST_F(SwitcherControllerSlotsTest, AssignReplacesAppendsDropsAtTenAndSaves)
{
    makeController();
    const PinnedShortcut answer = linkTo("ftp://files.example/");
    // A slot past the end is not kept as a gap: with three pins, an answer for slot 7 lands at
    // index 3. With ten pins there is no room and the answer is dropped. An empty answer is a
    // cancelled dialog.
    struct Case {
        int pins;
        int slot;
        std::optional<PinnedShortcut> answer;
        std::optional<int> landsAt; // none: the list is unchanged
    };
    const Case cases[] = {
        {3, 1, answer, 1},
        {3, 3, answer, 3},
        {3, 7, answer, 3},
        {10, 10, answer, std::nullopt},
        {3, 1, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        pin(links(c.pins));
        PinnedShortcut::save(links(c.pins), sim->defaults);
        Peer::assignSlot(*controller, c.slot, c.answer);
        // Rebuilds the expected list from the case: an index inside the list is overwritten, index
        // 3 of three pins is appended, and without a landing place the list stays as it was.
        std::vector<PinnedShortcut> expected = links(c.pins);
        if (c.landsAt) {
            if (*c.landsAt < c.pins)
                expected[std::size_t(*c.landsAt)] = answer;
            else
                expected.push_back(answer);
        }
        EXPECT_EQ(pinned(), expected) << c.pins << "/" << c.slot;
        EXPECT_EQ(saved(), expected) << c.pins << "/" << c.slot;
    }
}

TEST_F(SwitcherControllerSlotsTest, AskingRowsDismissThenAskInFrontAndStore)
{
    makeController();
    pin(links(3));
    controller->state().setIsVisible(true);
    // The blanks and the tab must be trimmed and a scheme put in front, which gives the https
    // address expected below.
    sim->pinDialogs.linkAnswer = QStringLiteral("  example.com\t");
    choose(3, "Pin Link" + dots);
    EXPECT_FALSE(controller->state().isVisible());
    EXPECT_EQ(sim->pinDialogs.linkDialogs, 0); // the dialog waits for the menu to close
    // Runs the turn on which the waiting dialog opens, is answered and has its answer stored.
    sim->scheduler.runDue();
    EXPECT_EQ(sim->pinDialogs.linkDialogs, 1);
    ASSERT_EQ(pinned().size(), 4u);
    EXPECT_EQ(pinned()[3], linkTo("https://example.com"));
    bool broughtForward = false;
    // Looks for an activation of this program's own process, without which the dialog could open
    // behind the window of another application.
    for (const auto& call : sim->workspace().calls())
        broughtForward |=
            call.kind == SimulatedWorkspace::Call::Kind::activate && call.pid == sim->workspace().ownProcessID();
    EXPECT_TRUE(broughtForward);

    // A cancelled chooser leaves the slot; a chosen application replaces it in place.
    const std::vector<PinnedShortcut> before = pinned();
    // The simulated chooser has no answer set yet, which counts as a cancel.
    choose(2, "Replace with App" + dots);
    sim->scheduler.runDue();
    EXPECT_EQ(pinned(), before);
    const QUrl maps = QUrl::fromLocalFile("/usr/share/applications/maps.desktop");
    sim->pinDialogs.applicationAnswer = maps;
    choose(2, "Replace with App" + dots);
    sim->scheduler.runDue();
    EXPECT_EQ(pinned()[2], PinnedShortcut::app(maps));

    sim->pinDialogs.keysAnswer = CapturedKeyCombination{23, 0x300, QStringLiteral("five")};
    choose(0, "Replace with Keyboard Shortcut" + dots);
    sim->scheduler.runDue();
    EXPECT_EQ(pinned()[0], keysOf(23, 0x300, QStringLiteral("five")));
    EXPECT_EQ(saved(), pinned());
}

TEST_F(SwitcherControllerSlotsTest, LinkAnswersThatGiveNoShortcut)
{
    makeController();
    // None of these names a host to open: a scheme alone, blanks, and nothing at all. The last has
    // its :// inside the query and no scheme in front. Slot 1 is the empty slot after the single
    // pin, so a wrongly accepted answer would show as a second pin.
    for (const QString& typed : {QStringLiteral("https://"), QStringLiteral(" \t "), QStringLiteral(""),
                                 QStringLiteral("example.com/?a=b://c")}) {
        pin(links(1));
        sim->pinDialogs.linkAnswer = typed;
        choose(1, "Pin Link" + dots);
        sim->scheduler.runDue();
        EXPECT_EQ(pinned(), links(1)) << typed.toStdString();
    }
}

// The icon of every link slot is asked for once per address; an address that
// brought nothing is asked again at the next presentation.
TEST_F(SwitcherControllerSlotsTest, SlotIconsFetchedOncePerAddressAndRetriedAfterFailure)
{
    makeController();
    // A real PNG is encoded in memory, because the icon has to survive decoding before its size
    // can be compared.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    bool serving = false;
    // While not serving, all requests fail as if offline. Later the .ico paths alone are answered,
    // so the service has to reach one of those to get its image.
    sim->http.setHandler([&](const HttpRequest& request) -> HttpResult {
        if (!serving || !request.url.path().endsWith(QStringLiteral(".ico")))
            return HttpError{HttpError::Kind::transport, QStringLiteral("offline")};
        HttpResponse response;
        response.status = 200;
        response.finalUrl = request.url;
        response.headers = {{"content-type", "image/png"}};
        response.body = png;
        return response;
    });
    // The downloads run on the service's own threads; these wait for their outcome.
    const auto waitForIcon = [&](const QUrl& url) {
        // Settles in each round because a finished download reaches the state through the main
        // thread. The bound turns an icon that never comes into a failed assertion instead of a
        // hang.
        for (int i = 0; i < 100000 && !controller->state().slotIcons().contains(url); ++i) {
            settle();
            QThread::yieldCurrentThread();
        }
    };
    const auto waitForFailure = [&] {
        // Waits on the service's own count of failures, since a failed download leaves nothing in
        // the state to watch for. Settling afterwards delivers whatever the failure queued.
        for (int i = 0; i < 100000 && controller->browserFavicons().snapshot().rememberedFailures == 0; ++i)
            QThread::yieldCurrentThread();
        settle();
    };
    const auto requestsFor = [&](const QString& host) {
        int n = 0;
        for (const HttpRequest& r : sim->http.requests())
            n += r.url.host() == host;
        return n;
    };

    const PinnedShortcut link = linkTo("https://icons.example/page");
    // Two pins share one address and two have no web address at all, so the list mixes a duplicate
    // with slots that need no download.
    pin({link, linkTo("https://icons.example/page"), keysOf(1, 0), PinnedShortcut::app(QUrl("file:///a.desktop"))});
    Peer::refreshSlotIcons(*controller);
    waitForFailure();
    EXPECT_TRUE(controller->state().slotIcons().isEmpty());
    // One address may take several requests, as more than one location can be tried, so later
    // checks compare with this number and not with 1.
    const int failedRequests = requestsFor("icons.example");
    EXPECT_GT(failedRequests, 0);

    // The next presentation asks again (past the service's memory of the failure).
    serving = true;
    sim->clock().advance(BrowserFaviconService::kFailureLifetimeSeconds + 1);
    Peer::refreshSlotIcons(*controller);
    waitForIcon(link.url());
    ASSERT_TRUE(controller->state().slotIcons().contains(link.url()));
    EXPECT_EQ(controller->state().slotIcons().value(link.url()).size(), QSize(16, 16));
    EXPECT_GT(requestsFor("icons.example"), failedRequests);

    // The address has its icon now. The clock moves past the failure lifetime once more, so if no
    // request follows it is because of the icon held and not because of a remembered failure.
    const std::size_t before = sim->http.requests().size();
    sim->clock().advance(BrowserFaviconService::kFailureLifetimeSeconds + 1);
    Peer::refreshSlotIcons(*controller);
    settle();
    EXPECT_EQ(sim->http.requests().size(), before);
}

// ---- Performing --------------------------------------------------------------------

class PinnedShortcutPerformerTest : public ::testing::Test {
protected:
    LogCapture logs;
    std::shared_ptr<SimulatedBundle> sim = SimulatedBundle::make();
    PlatformServices bundle = sim->bundle();
    PinnedShortcutPerformer performer{bundle.workspace, bundle.mainThread, bundle.syntheticInput};
};

TEST_F(PinnedShortcutPerformerTest, KeysArePostedDownThenUpAfterTheDelay)
{
    performer.perform(keysOf(124, 0x1000 | 0x800));
    // Just short of the 0.15 second delay nothing may have been posted; the last millisecond
    // brings both the key down and the key up.
    sim->scheduler.advance(0.149);
    EXPECT_TRUE(sim->syntheticInput.posts.empty());
    sim->scheduler.advance(0.001);
    using Post = SimulatedSyntheticInput::Post;
    const quint64 flags = EventFlag::control | EventFlag::option;
    // The two posts differ in the down flag alone. The modifiers 0x1000 and 0x800 arrive as
    // control and option on both, so the release carries the same flags as the press.
    const std::vector<Post> expected = {{Post::Kind::key, 124, flags, MediaKey::playPause, true, true},
                                        {Post::Kind::key, 124, flags, MediaKey::playPause, false, true}};
    EXPECT_EQ(sim->syntheticInput.posts, expected);
}

TEST_F(PinnedShortcutPerformerTest, ModifierFlags)
{
    // Each modifier is tried alone and then all together: 0x1B00 is 0x1000 + 0x800 + 0x200 +
    // 0x100.
    const std::pair<quint32, quint64> cases[] = {
        {0, 0},
        {0x100, EventFlag::command},
        {0x200, EventFlag::shift},
        {0x800, EventFlag::option},
        {0x1000, EventFlag::control},
        {0x1B00, EventFlag::command | EventFlag::shift | EventFlag::option | EventFlag::control},
        {0x0400 | 0x0001, 0}, // caps lock and other bits are not sent
    };
    for (const auto& [carbon, flags] : cases)
        EXPECT_EQ(PinnedShortcutPerformer::eventFlags(carbon), flags) << carbon;
}

TEST_F(PinnedShortcutPerformerTest, FailedKeyDownStillPostsKeyUp)
{
    sim->syntheticInput.refuse(true);
    performer.perform(keysOf(23, 0x300));
    sim->scheduler.advance(0.15);
    // The refused key down is recorded as well, so two posts are expected: the first not posted,
    // the second a key up that went through. The failure costs one log line.
    ASSERT_EQ(sim->syntheticInput.posts.size(), 2u);
    EXPECT_FALSE(sim->syntheticInput.posts[0].posted);
    EXPECT_FALSE(sim->syntheticInput.posts[1].down);
    EXPECT_TRUE(sim->syntheticInput.posts[1].posted);
    EXPECT_EQ(logs.messages().size(), 1);
}

TEST_F(PinnedShortcutPerformerTest, KeyCodeBeyondSixteenBitsIsSkippedWithOneLine)
{
    // 65535 is the largest code that fits sixteen bits. Cut down to that width, 65536 would become
    // 0 and press a different key, so the shortcut is skipped as a whole.
    performer.perform(keysOf(65536, 0x100));
    sim->scheduler.advance(1);
    EXPECT_TRUE(sim->syntheticInput.posts.empty());
    EXPECT_EQ(logs.messages().size(), 1);
}

TEST_F(PinnedShortcutPerformerTest, LinksOfAnySchemeReachOpenURL)
{
    performer.perform(linkTo("ftp://files.example/pub/"));
    // Read without moving the scheduler: a link is opened within perform itself, unlike keys,
    // which wait for their delay.
    const auto calls = sim->workspace().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, SimulatedWorkspace::Call::Kind::openURL);
    EXPECT_EQ(calls[0].target, QStringLiteral("ftp://files.example/pub/"));
    EXPECT_TRUE(logs.messages().isEmpty());
}

TEST_F(PinnedShortcutPerformerTest, UnopenableLinkOrApplicationLogsOneLine)
{
    sim->workspace().setOpensURLs(false);
    performer.perform(linkTo("https://example.com/"));
    EXPECT_EQ(logs.messages().size(), 1);

    logs.clear();
    const QString path = QStringLiteral("/usr/share/applications/gone.desktop");
    sim->workspace().failLaunches(path, QStringLiteral("no such application"));
    performer.perform(PinnedShortcut::app(QUrl::fromLocalFile(path)));
    // The failed launch is reported on a later turn, so the log line appears only after this. The
    // refused link above was logged at once.
    sim->scheduler.runDue();
    EXPECT_EQ(logs.messages().size(), 1);
}

TEST_F(SwitcherControllerSlotsTest, ARowActsWhileItsMenuTracksAndNeverOnceItHasClosed)
{
    makeController();
    pin(links(3));
    std::vector<PopUpMenuItem> rows;
    // Copies the rows out so that their actions can still be called after the menu has gone.
    sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& menu) { rows = menu.items(); });
    Peer::showSlotMenu(*controller, 1, {10, 10});
    const auto remove = std::find_if(rows.begin(), rows.end(),
                                     [](const PopUpMenuItem& row) { return row.title == QLatin1String("Remove"); });
    ASSERT_NE(remove, rows.end());
    ASSERT_TRUE(remove->action);
    // The menu closed unchosen: a late call of its row removes nothing.
    remove->action();
    EXPECT_EQ(pinned(), links(3));
    // Nothing was ever saved here, since pin sets the state alone; a removal that got through
    // would have written the shorter list.
    EXPECT_EQ(saved(), std::vector<PinnedShortcut>{});
}

} // namespace
} // namespace ambrellis::test
