/*
 * Exercises how a window registry remembers windows between enumerations and how it finds the
 * accessibility element behind a card. The tests build a simulated desktop, enumerate to fill the
 * memory, then switch spaces, close windows or make lookups fail, and compare what the registry
 * still knows. Resolving a card depends on this state: whether an enumeration ran before, and
 * whether the cache was cleared since. The last test covers application metadata, without windows.
 */
#include "support/RegistryFixture.h"

#include "platform/simulated/StaticAXElement.h"

using namespace ambrellis;

namespace {

class WindowRegistryCaches : public test::RegistryFixture {
protected:
    using Window = SimulatedDesktop::Window;

    // Builds a card without an accessibility element, so resolving it has to rely on the registry
    // and not on the card.
    static WindowEntry cardFor(WindowID id, ProcessID pid, const QString& title, Rect frame = Rect(0, 0, 800, 600))
    {
        WindowEntry e;
        e.windowID = id;
        e.processID = pid;
        e.title = title;
        e.frame = frame;
        return e;
    }
    static WindowID numberOf(const AXElementRef& element)
    {
        // Comparing by number is needed because separate lookups can give different objects for
        // one window. A null element or one of another type gives 0, which stands for no window.
        auto* w = dynamic_cast<SimulatedWindowElement*>(element.get());
        return w ? w->windowNumber() : 0;
    }
};

} // namespace

TEST_F(WindowRegistryCaches, RememberedWindowsFollowTheUserToOtherSpaces)
{
    const ProcessID app = platform.app(QStringLiteral("Writer"));
    const WindowID draft = platform.window(app, QStringLiteral("Draft"), Rect(0, 0, 800, 600));
    const WindowID notes = platform.window(app, QStringLiteral("Notes"), Rect(50, 50, 800, 600));
    // Read before the enumeration, so this is when the windows were last seen on the active space.
    // The later advance by 10 would expose a timestamp that had been refreshed.
    const double firstSeen = platform.clock.now();
    const auto before = enumerate();
    EXPECT_EQ(registry->rememberedWindowCount(), 2u);

    // Time, space and window all change before the next enumeration, so the card made there must
    // mix old and new: element and timestamp from the memory, title and frame from the current
    // desktop.
    platform.clock.advance(10);
    platform.desktop.switchToSpace(platform.desktop.addSpace());
    platform.desktop.updateWindow(draft, [](Window& w) {
        w.title = QStringLiteral("Final");
        w.frame = Rect(5, 5, 900, 700);
    });
    auto cards = enumerate();
    const WindowEntry* remembered = find(cards, draft);
    ASSERT_TRUE(remembered);
    EXPECT_FALSE(remembered->isOnActiveSpace);
    EXPECT_EQ(remembered->axElement, find(before, draft)->axElement);
    EXPECT_EQ(remembered->lastSeenOnActiveSpace, firstSeen);
    EXPECT_EQ(remembered->title, QStringLiteral("Final")); // the window server's current title and frame
    EXPECT_EQ(remembered->frame, Rect(5, 5, 900, 700));
    EXPECT_EQ(registry->axElement(draft), remembered->axElement);

    // Accessibility only remembers; a window the server stops listing is forgotten.
    platform.desktop.addWindow(app, {.title = QStringLiteral("Here"), .frame = Rect(0, 0, 500, 500)});
    platform.desktop.closeWindow(notes);
    cards = enumerate();
    EXPECT_FALSE(find(cards, notes));
    EXPECT_EQ(registry->rememberedWindowCount(), 2u); // "Draft" and "Here"

    // After invalidation the window only comes back as a newly discovered one.
    registry->invalidateCache(app);
    EXPECT_EQ(registry->rememberedWindowCount(), 0u);
    EXPECT_FALSE(registry->axElement(draft));
    // With the memory empty, a card for this window could still come from discovery. Removing the
    // title closes that way too, so no card may appear.
    platform.desktop.updateWindow(draft, [](Window& w) { w.title = QString(); }); // not discoverable either
    EXPECT_FALSE(find(enumerate(), draft));
}

TEST_F(WindowRegistryCaches, AFailedWindowListNeverWipesTheMemory)
{
    const ProcessID app = platform.app(QStringLiteral("Photos"));
    platform.window(app, QStringLiteral("Album"));
    const WindowID closing = platform.window(app, QStringLiteral("Import"));
    enumerate();
    // The window closes while listing fails. A failed list says nothing about which windows exist,
    // so both must stay remembered; taken as an empty list, it would bring the count to 0. The
    // next successful list then drops the closed one and leaves 1.
    platform.desktop.setWindowListFails(true);
    platform.desktop.closeWindow(closing);
    enumerate();
    EXPECT_EQ(registry->rememberedWindowCount(), 2u);
    platform.desktop.setWindowListFails(false);
    enumerate();
    EXPECT_EQ(registry->rememberedWindowCount(), 1u);
}

TEST_F(WindowRegistryCaches, RememberedWindowsOfApplicationsNotAskedForGiveNoCard)
{
    const ProcessID a = platform.app(QStringLiteral("Alpha"));
    const ProcessID b = platform.app(QStringLiteral("Beta"));
    platform.window(a, QStringLiteral("A"));
    const WindowID bw = platform.window(b, QStringLiteral("B"));
    enumerate();
    platform.desktop.switchToSpace(platform.desktop.addSpace());
    // Only Alpha is passed in. Beta's window must get no card, yet its element has to stay in the
    // memory: enumerating one application is no evidence about the windows of another.
    const auto cards =
        registry->enumerate(std::vector<RunningApplication>{*platform.workspace.runningApplication(a)}, 0.05);
    EXPECT_FALSE(find(cards, bw));
    EXPECT_TRUE(registry->axElement(bw));
}

TEST_F(WindowRegistryCaches, ResolveTriesTheCardThenTheMemoryThenTheLiveWindows)
{
    const ProcessID app = platform.app(QStringLiteral("Viewer"));
    const WindowID w = platform.window(app, QStringLiteral("Photo"));
    auto cards = enumerate();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(registry->resolveAXElement(cards[0]), cards[0].axElement);

    // This element answers the role query with an invalid-element error, so the card's own element
    // is rejected and the remembered one is used in its place.
    auto dead = StaticAXElement::make();
    dead->fail(QStringLiteral("AXRole"), AXError::invalidElement);
    WindowEntry stale = cards[0];
    stale.axElement = dead;
    EXPECT_EQ(registry->resolveAXElement(stale), registry->axElement(w));

    // With the memory cleared, the live windows are the last resort. The number shows that it is
    // the same window, and the inequality shows that a new element was fetched, not the one from
    // the enumeration.
    registry->invalidateCache(app);
    const AXElementRef live = registry->resolveAXElement(stale);
    EXPECT_EQ(numberOf(live), w);
    EXPECT_NE(live, cards[0].axElement);
}

// A window with a readable number that is not the card's must never be handed out:
// closing the card would close it.
TEST_F(WindowRegistryCaches, LiveLookupGuessesOnlyAmongUnnumberedWindows)
{
    const ProcessID app = platform.app(QStringLiteral("Reports"));
    const WindowID here = platform.window(app, QStringLiteral("Q3"));
    const WindowID away = platform.window(app, QStringLiteral("Q3"), Rect(0, 0, 800, 600),
                                          [&](Window& w) { w.space = platform.desktop.addSpace(); });
    // No enumeration has run and this card has no element, so both checks go on to the live
    // windows. The window found there has the right title, but its readable number belongs to the
    // other Q3, so the title must not count.
    const WindowEntry card = cardFor(away, app, QStringLiteral("Q3"));
    EXPECT_EQ(registry->resolveAXElement(card), nullptr);

    // Once the number cannot be read, nothing contradicts the title, and the window is accepted as
    // a guess even though the card names the other one.
    platform.desktop.updateWindow(here, [](Window& w) { w.numberLookup = SimulatedNumberLookup::fails; });
    EXPECT_EQ(numberOf(registry->resolveAXElement(card)), here);
}

TEST(WindowRegistryLiveLookup, MatchesByTitleNearestFrameOrOnlyStandardWindow)
{
    using Window = SimulatedDesktop::Window;
    struct Shape {
        QString title;
        Rect frame;
        std::optional<QString> subrole = QStringLiteral("AXStandardWindow");
    };
    struct Case {
        const char* name;
        std::vector<Shape> windows;
        QString cardTitle;
        Rect cardFrame;
        int expected; // index into windows, -1 for none
    };
    // The nearest centre decides between equal titles. For the card at x 900 the centre is 1100
    // against 200 and 1200, so distances of 900 and 100 pick index 1. In the tie, 300 lies 100
    // from both 200 and 400, and the first window is kept. A matching title outweighs the frame:
    // the card titled Y has the frame of X and still gets index 1.
    const Rect a(0, 0, 400, 300), b(1000, 0, 400, 300);
    const Case cases[] = {
        {"title of spaces, one standard window",
         {{QStringLiteral("X"), a}, {QStringLiteral("Y"), b, QStringLiteral("AXDialog")}},
         QStringLiteral("   "),
         a,
         0},
        {"title of spaces, two standard windows",
         {{QStringLiteral("X"), a}, {QStringLiteral("Y"), b}},
         QStringLiteral(" \n"),
         a,
         -1},
        {"exact title after trimming", {{QStringLiteral("X"), a}, {QStringLiteral("Y"), b}}, QStringLiteral(" Y\n"), a, 1},
        {"same title, nearer centre",
         {{QStringLiteral("T"), a}, {QStringLiteral("T"), b}},
         QStringLiteral("T"),
         Rect(900, 0, 400, 300),
         1},
        {"same title, equal distance",
         {{QStringLiteral("T"), Rect(0, 0, 400, 300)}, {QStringLiteral("T"), Rect(200, 0, 400, 300)}},
         QStringLiteral("T"),
         Rect(100, 0, 400, 300),
         0},
        {"no title match, one standard window", {{QStringLiteral("X"), a}}, QStringLiteral("Gone"), a, 0},
        {"missing subrole counts as standard", {{QStringLiteral("X"), a, std::nullopt}}, QStringLiteral("X"), a, 0},
        {"other subrole does not",
         {{QStringLiteral("X"), a, QStringLiteral("AXSystemDialog")}},
         QStringLiteral("X"),
         a,
         -1},
    };
    test::LogCapture log;
    for (const auto& c : cases) {
        // A new platform for each row keeps the windows of earlier rows from becoming candidates.
        test::SimulatedPlatform p;
        // Without number lookup no window can be recognised or ruled out by its number, which
        // forces the match by title, frame and subrole.
        p.desktop.setWindowNumberLookupAvailable(false);
        WindowRegistry registry(p.windowServer, p.accessibility, p.workspace, p.clock);
        const ProcessID app = p.app(QStringLiteral("App"));
        std::vector<WindowID> numbers;
        for (const auto& s : c.windows)
            numbers.push_back(p.window(app, s.title, s.frame, [&](Window& w) { w.subrole = s.subrole; }));
        WindowEntry card;
        card.windowID = 4242;
        card.processID = app;
        card.title = c.cardTitle;
        card.frame = c.cardFrame;
        const AXElementRef resolved = registry.resolveAXElement(card);
        auto* found = dynamic_cast<SimulatedWindowElement*>(resolved.get());
        // Number 0 stands for no match on both sides, so an expected index of -1 agrees with a
        // null result.
        const WindowID expected = c.expected < 0 ? 0 : numbers[std::size_t(c.expected)];
        EXPECT_EQ(found ? found->windowNumber() : 0, expected) << c.name;
    }
}

TEST_F(WindowRegistryCaches, WarmingFillsMetadataForSwitchableApplications)
{
    // Four applications are set up and two must be left out: one for its prohibited activation
    // policy, one for its process id. The log line and the list have to agree on 2, and finding
    // Two at index 1 shows that the order in which they were added is kept.
    platform.app(QStringLiteral("One"));
    platform.app(QStringLiteral("Two"));
    platform.app(QStringLiteral("Helper"), std::nullopt,
                 [](auto& a) { a.activationPolicy = ActivationPolicy::prohibited; });
    platform.app(QStringLiteral("Ours"), std::nullopt, [](auto& a) { a.pid = 100; }); // our own process
    registry->warmCaches();
    EXPECT_TRUE(log.contains(QStringLiteral("warmed metadata for 2 applications")));
    const auto apps = registry->switchableApplications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[1].localizedName, QStringLiteral("Two"));
}
