/*
 * Checks which icon, tint, site host and badge the state gives a card. The tests start from two
 * Chrome windows and an editor already on display, feed in results tagged with a window or entry
 * ID and a presentation ID, and read back what a card would draw. Stale, hidden or private targets
 * must be refused. Images are compared by cacheKey, which shows whether an image was reused and
 * not just whether it has the same pixels.
 */
#include "OverlayStateFixture.h"

#include <QTemporaryDir>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

const QColor kRed(220, 30, 30);
const QColor kBlue(30, 60, 220);

// Window 3 gets process 1006 from its name, apart from the browser's 77. The two browser windows
// carry separately made red images, so a shared result cannot come from a shared input.
class OverlayIconsTest : public OverlayStateTest {
protected:
    void SetUp() override
    {
        chrome1 = browserWindow(1, QStringLiteral("News"));
        chrome2 = browserWindow(2, QStringLiteral("Mail"));
        editor = windowCard(3, QStringLiteral("Editor"));
        editor.applicationIcon = solidIcon(kBlue);
        present({chrome1, chrome2, editor});
    }

    static WindowEntry browserWindow(WindowID id, const QString& title)
    {
        WindowEntry e = windowCard(id, QStringLiteral("Google Chrome"), title, 77);
        // Replaces the identifier windowCard() derives from the name, so that the card and
        // Chrome's tab cards have the same one.
        e.bundleIdentifier = BrowserTab::bundleIdentifier(BrowserTab::Browser::chrome);
        e.applicationIcon = solidIcon(kRed);
        return e;
    }

    WindowEntry chrome1, chrome2, editor;
};

} // namespace

TEST_F(OverlayIconsTest, BrowserIconsAndHostsAreDroppedWhenStaleOrPrivate)
{
    const int current = state->presentationID();
    const QImage site = solidIcon(Qt::green, 64);

    struct Case {
        const char* name;
        WindowID window;
        int presentation;
        bool visible;
    };
    // Each row breaks one condition and meets the others, so a refusal can be traced to that
    // condition. Window 2 is private through the call below the table.
    const Case dropped[] = {
        {"earlier presentation", 1, current - 1, true},
        {"overlay hidden", 1, current, false},
        {"no such window", 42, current, true},
        {"private window", 2, current, true},
    };
    state->setIncognitoWindowIDs({2});
    for (const Case& c : dropped) {
        SCOPED_TRACE(c.name);
        state->setIsVisible(c.visible);
        EXPECT_FALSE(state->setBrowserIcon(site, c.window, c.presentation, true, std::nullopt));
        EXPECT_FALSE(state->browserIconsByWindowID().contains(c.window));
    }

    // A host of the current presentation is kept even while hidden; not for a
    // private window, an earlier presentation or an empty host.
    state->setIsVisible(false);
    state->setSiteHost(QStringLiteral("news.example"), 1, current);
    state->setSiteHost(QStringLiteral("mail.example"), 2, current);
    state->setSiteHost(QStringLiteral("old.example"), 3, current - 1);
    state->setSiteHost(QString(), 3, current);
    // Window 1 alone remains: 2 is private, and both attempts for 3 fail, one by its old
    // presentation and one by its empty host.
    EXPECT_EQ(state->siteHostsByWindowID().keys(), QList<WindowID>{1});
    EXPECT_EQ(state->siteHost(chrome1), QStringLiteral("news.example"));
    EXPECT_FALSE(state->siteHost(chrome2));

    // Stored for the current, visible presentation: over the browser icon unless composed.
    state->setIsVisible(true);
    // The fourth argument says whether the image is already composed. With false, the 64-pixel
    // site image is drawn into a new 256-pixel icon; with true, the image passed in is stored as
    // it is, so its cacheKey survives.
    const auto layered = state->setBrowserIcon(site, 1, current, false, std::nullopt);
    ASSERT_TRUE(layered);
    EXPECT_EQ(layered->size(), QSize(256, 256));
    // The matching key shows that the card draws the very image that was returned, without
    // composing it again.
    EXPECT_EQ(state->displayIcon(chrome1).cacheKey(), layered->cacheKey());
    const auto composed = state->setBrowserIcon(site, 1, current, true, std::nullopt);
    EXPECT_EQ(composed->cacheKey(), site.cacheKey());

    // Everything of the presentation goes at the next load.
    present({chrome1});
    EXPECT_TRUE(state->browserIconsByWindowID().isEmpty());
    EXPECT_TRUE(state->siteHostsByWindowID().isEmpty());
}

TEST_F(OverlayIconsTest, PrivateWindowsShareOneBadgedIcon)
{
    state->setIncognitoWindowIDs({1, 2});
    const QImage first = state->displayIcon(chrome1);
    EXPECT_EQ(first.size(), QSize(256, 256));
    EXPECT_NE(first.cacheKey(), chrome1.applicationIcon.cacheKey());
    // The source images have different keys, so an equal key here means that one badged image
    // serves both windows.
    EXPECT_EQ(state->displayIcon(chrome2).cacheKey(), first.cacheKey());
    EXPECT_EQ(state->displayIcon(editor).cacheKey(), editor.applicationIcon.cacheKey());

    // The copy keeps window ID 1 and is therefore still private, but it no longer belongs to
    // Chrome. With no icon to put the badge on, the result stays null.
    WindowEntry iconless = chrome1;
    iconless.bundleIdentifier = QStringLiteral("org.example.iconless");
    iconless.applicationIcon = QImage();
    EXPECT_TRUE(state->displayIcon(iconless).isNull());
}

TEST_F(OverlayIconsTest, TintsSpreadAcrossOwners)
{
    const auto editorTint = IconTint::sampled(editor.applicationIcon);
    ASSERT_TRUE(editorTint);

    // Two windows of one application share one tint.
    ASSERT_TRUE(state->tint(chrome1));
    EXPECT_EQ(state->tint(chrome1), state->tint(chrome2));
    // There is one entry for each of the three cards, although they have only two owners.
    EXPECT_EQ(state->resolvedTints().size(), 3);

    // A site tint gives its window its own owner, spread apart from its browser.
    const IconTint redSite{IconTint::sampled(chrome1.applicationIcon)->hue + 0.01, 0.9};
    state->setBrowserIcon(solidIcon(Qt::red), 1, state->presentationID(), true, redSite);
    ASSERT_TRUE(state->tint(chrome1));
    EXPECT_NE(state->tint(chrome1), state->tint(chrome2));
    // The expected tints come from the same separation over all three owners. Chrome remains among
    // them because window 2 still uses its tint, while window 1 now counts as the owner "site:1".
    const QHash<QString, IconTint> spread =
        IconTint::separated({{QStringLiteral("site:1"), redSite},
                             {*chrome2.bundleIdentifier, *IconTint::sampled(chrome2.applicationIcon)},
                             {*editor.bundleIdentifier, *editorTint}});
    EXPECT_EQ(state->tint(chrome1), spread.value(QStringLiteral("site:1")));

    // Found private later: the window falls back to its browser's tint at once.
    state->setIncognitoWindowIDs({1});
    EXPECT_EQ(state->tint(chrome1), state->tint(chrome2));
    // The site tint was set aside, not lost: once the window is no longer private, the checks
    // below find it again.
    state->setIncognitoWindowIDs({});

    // Tinting off, by the setting or by increased contrast: no tint at all.
    for (int round = 0; round < 2; ++round) {
        if (round == 0)
            state->setTintsWindowsByIcon(false);
        else
            state->setIncreaseContrast(true);
        EXPECT_TRUE(state->resolvedTints().isEmpty());
        EXPECT_FALSE(state->tint(chrome1));
        EXPECT_FALSE(state->tint(editor));
        state->setTintsWindowsByIcon(true);
        state->setIncreaseContrast(false);
        EXPECT_EQ(state->tint(chrome1), spread.value(QStringLiteral("site:1")));
    }

    // Sampled once per owner: a later card of the same owner keeps the first tint.
    WindowEntry repainted = editor;
    repainted.windowID = 9;
    repainted.applicationIcon = solidIcon(Qt::green);
    present({repainted});
    EXPECT_EQ(state->tint(repainted)->hue, editorTint->hue);

    // A card without an icon leaves its owner unsampled for a later card with one.
    WindowEntry bare = windowCard(20, QStringLiteral("Viewer"));
    WindowEntry drawn = windowCard(21, QStringLiteral("Viewer"));
    drawn.applicationIcon = solidIcon(Qt::green);
    present({bare});
    EXPECT_FALSE(state->tint(bare));
    present({drawn});
    EXPECT_EQ(state->tint(drawn), IconTint::sampled(drawn.applicationIcon));
}

TEST_F(OverlayIconsTest, TabAndWebCardsTakeTheirSiteIcons)
{
    const WindowEntry tab = tabCard(10, 1, QStringLiteral("Weather"), QStringLiteral("https://www.weather.example/x"));
    // An icon is accepted only for an entry the state knows, so the tab has to be registered
    // before the calls below.
    state->setTabs({tab});
    const QImage site = solidIcon(Qt::green, 16);
    const IconTint green{0.33, 0.8};
    EXPECT_FALSE(state->setTabIcon(site, green, QStringLiteral("tab:unknown"), state->presentationID()));
    EXPECT_FALSE(state->setTabIcon(site, green, tab.id(), state->presentationID() - 1));
    EXPECT_TRUE(state->setTabIcon(site, green, tab.id(), state->presentationID()));
    EXPECT_EQ(state->displayIcon(tab).cacheKey(), site.cacheKey());
    // The tint comes back exactly as given, without being moved away from those of the windows.
    EXPECT_EQ(state->tint(tab), green);
    EXPECT_EQ(state->siteHost(tab), QStringLiteral("weather.example"));

    // Typing a host name makes the search offer a card that opens it as an address, which is the
    // web card needed here.
    state->appendToSearch(QStringLiteral("weather.example"));
    const auto web = std::find_if(state->entries().begin(), state->entries().end(), [](const WindowEntry& e) {
        return e.isWebSearch() && e.webSearch->destination.kind == WebSearch::Destination::Kind::address;
    });
    ASSERT_NE(web, state->entries().end());
    // Copied out of the list so that the checks do not depend on an iterator while the state is
    // being changed.
    const WindowEntry address = *web;
    // The tab's ID is valid for setTabIcon(), but each setter accepts only its own kind of card.
    EXPECT_FALSE(state->setWebResultIcon(site, green, tab.id(), state->presentationID())); // not a web card
    EXPECT_TRUE(state->setWebResultIcon(site, green, address.id(), state->presentationID()));
    EXPECT_EQ(state->displayIcon(address).cacheKey(), site.cacheKey());
    EXPECT_EQ(state->tint(address), green);

    state->setIsVisible(false);
    EXPECT_FALSE(state->setTabIcon(site, green, tab.id(), state->presentationID()));

    // Dismissal lets go of every per-presentation image.
    state->setThumbnail(1, solidIcon(Qt::gray));
    state->releaseThumbnails();
    EXPECT_TRUE(state->thumbnails().isEmpty());
    EXPECT_TRUE(state->siteIconsByEntryID().isEmpty());
    // With the site icon released, the card falls back to its own application icon, which
    // tabCard() leaves unset.
    EXPECT_EQ(state->displayIcon(tab).cacheKey(), tab.applicationIcon.cacheKey());
}

TEST_F(OverlayIconsTest, WindowCountBadgesFromTwoWindowsUp)
{
    EXPECT_EQ(state->badgeCount(chrome1), 2);
    EXPECT_EQ(state->badgeCount(chrome2), 2);
    EXPECT_FALSE(state->badgeCount(editor));
    // This tab has the same bundle identifier as the two Chrome windows and still gets no count.
    EXPECT_FALSE(state->badgeCount(tabCard(1, 1, QStringLiteral("t"))));
    ASSERT_TRUE(state->remove(2));
    // The count follows the current list: chrome1 itself is unchanged, but one remaining window is
    // below the threshold of two.
    EXPECT_FALSE(state->badgeCount(chrome1));
}

TEST_F(OverlayIconsTest, AudioAndMicrophoneBadgesPerCardKind)
{
    const WindowEntry tab = tabCard(10, 1, QStringLiteral("Music"));
    // These cards are never loaded into the state; the answers come from the IDs they carry and
    // the activity set below. Processes 55 and 77 play, and 66 records.
    WindowEntry player = windowCard(5, QStringLiteral("Player"), QStringLiteral("Song"), 55);
    WindowEntry recorder = windowCard(6, QStringLiteral("Recorder"), QStringLiteral("Take"), 66);
    WindowEntry app = applicationCard(QStringLiteral("Player"));
    // The process is playing, so a check by process alone would wrongly badge this installed
    // application. The web card below is given 55 for the same reason.
    app.processID = 55;

    AudioActivity audio;
    audio.playing = {55, 77};
    audio.recording = {66};
    state->setAudioActivity(audio);
    // Tabs are judged by alerts under their entry ID, since their shared process 4242 is in
    // neither audio list.
    state->setTabMediaAlerts({{tab.id(), TabMediaAlert::recording}});
    // Chrome (77) plays, but judged window by window: only window 1 shows it.
    state->setNarrowedBrowserProcesses({77});
    state->setWindowMediaAlerts({{1, TabMediaAlert::playingAudio}});

    struct Case {
        const char* name;
        WindowEntry entry;
        bool audio, microphone;
    };
    WindowEntry web;
    web.webSearch =
        WebSearchTarget{QStringLiteral("q"), WebSearch::Destination::search(QUrl(QStringLiteral("https://s/")))};
    web.processID = 55;
    const Case cases[] = {
        {"playing process", player, true, false},
        {"recording process", recorder, false, true},
        {"silent process", editor, false, false},
        {"narrowed browser window with an alert", chrome1, true, false},
        {"narrowed browser window without one", chrome2, false, false},
        {"tab with a recording alert", tab, false, true},
        {"tab without an alert", tabCard(10, 2, QStringLiteral("Quiet")), false, false},
        {"installed application", app, false, false},
        {"web destination", web, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state->isPlayingAudio(c.entry), c.audio);
        EXPECT_EQ(state->isUsingMicrophone(c.entry), c.microphone);
    }
}

// An application card keeps its installed icon as a file until a card draws it; the
// first draw decodes it once for every copy of the card.
TEST_F(OverlayIconsTest, AnApplicationCardDecodesItsIconWhenFirstShown)
{
    // The directory is deleted when this object goes out of scope, so it must last until the icon
    // has been read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("maps.png"));
    ASSERT_TRUE(solidIcon(kBlue, 48).save(path));
    WindowEntry card;
    card.applicationName = QStringLiteral("Maps");
    card.launchableApplication =
        LaunchableApplication{QStringLiteral("Maps"), QStringLiteral("maps.desktop"),
                              QUrl::fromLocalFile(QStringLiteral("/apps/maps.desktop")), ApplicationIcon::file(path)};
    state->setApplications({card});
    // Refers to the icon inside the state's own entry, so the later isDecoded() check sees what
    // drawing did to that entry.
    const ApplicationIcon& icon = state->applicationEntries().front().launchableApplication->icon;
    EXPECT_FALSE(icon.isDecoded()) << "listing the applications decodes nothing";
    const QImage shown = state->displayIcon(state->applicationEntries().front());
    EXPECT_EQ(shown.size(), QSize(48, 48));
    EXPECT_TRUE(icon.isDecoded());
    // The local card was copied into the state before anything was decoded. An equal key shows
    // that both copies share the decoded image, not just the path.
    EXPECT_EQ(state->displayIcon(card).cacheKey(), shown.cacheKey()) << "one decode for every copy";
}
