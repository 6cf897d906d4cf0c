#include "browsers/BrowserTabAlertService.h"
#include "browsers/BrowserTabService.h"
#include "platform/AXNames.h"
#include "platform/linux/atspi/AtspiScriptResponder.h"
#include "platform/linux/x11/X11CapabilityProbe.h"
#include "platform/linux/system/ProcProcessTable.h"
#include "platform/linux/x11/X11WindowElements.h"
#include "platform/linux/x11/X11Requests.h"
#include "platform/linux/x11/X11WindowServer.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/system/XdgApplicationSource.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"
#include "windows/AXBridge.h"
#include "browsers/ActivationService.h"
#include "windows/WindowRegistry.h"

#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdlib>

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::XDesktop;

// The X11 services over the test desktop, with no desktop entries (so applications
// are named by their process).
struct X11Services {
    explicit X11Services(XDesktop& desk) : X11Services(desk.connection()) {}
    explicit X11Services(const std::shared_ptr<XConnection>& x)
        : server(x), accessibility(x), installed(std::make_shared<XdgApplicationSource>(
                                           QStringList{empty.path()}, QStringLiteral("C"), QStringList{})),
          workspace(x, installed, processes)
    {}
    // Members are built in the order they stand here: the directory before the source that reads
    // its path, and the source and the process table before the workspace that is given both.
    QTemporaryDir empty;
    X11WindowServer server;
    X11WindowElements accessibility;
    std::shared_ptr<XdgApplicationSource> installed;
    ProcProcessTable processes;
    X11Workspace workspace;
};

// Points into `cards`, so the result holds only until that vector is assigned again; null when the
// window has no card.
const WindowEntry* cardFor(const std::vector<WindowEntry>& cards, xcb_window_t window)
{
    for (const auto& c : cards) {
        if (c.windowID == window)
            return &c;
    }
    return nullptr;
}

// An absent value counts as not there yet, so a read may fail for a while without ending the wait.
// Callers name T themselves, as it cannot be deduced from a lambda.
template <class T>
bool eventually(const std::function<std::optional<T>()>& read, const T& expected)
{
    return XDesktop::waitFor([&] { return read() == std::optional<T>(expected); });
}

TEST(X11WindowElements, RegistryListsTerminalsAsAccessibilityCards)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    X11Services s(*desk);
    auto a = desk->startTerminal(QStringLiteral("card one"));
    auto b = desk->startTerminal(QStringLiteral("card two"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(s.accessibility.isProcessTrusted());

    WindowRegistry registry(s.server, s.accessibility, s.workspace);
    auto cards = registry.enumerate(std::nullopt, 1.0);
    // A loaded window manager stacks the second terminal over the first in its own time.
    XDesktop::waitFor([&] {
        // Assigning the list makes earlier card pointers stale, so both are looked up again in
        // each pass. A wait that runs out is not checked here; the comparison of the order at the
        // end fails instead.
        cards = registry.enumerate(std::nullopt, 1.0);
        const WindowEntry* first = cardFor(cards, a->window);
        const WindowEntry* second = cardFor(cards, b->window);
        return first && second && second->zOrder < first->zOrder;
    });
    for (const auto& [t, title] : {std::pair{*a, "card one"}, std::pair{*b, "card two"}}) {
        const WindowEntry* card = cardFor(cards, t.window);
        ASSERT_TRUE(card) << title;
        EXPECT_EQ(card->title, QString::fromLatin1(title));
        EXPECT_EQ(card->processID, t.pid);
        EXPECT_EQ(card->applicationName, QStringLiteral("xterm"));
        EXPECT_TRUE(card->axElement) << "listed through Accessibility";
        EXPECT_TRUE(card->isOnActiveSpace);
        // The card must carry the outer frame's place on the root, with the decoration the window
        // manager adds, and not the terminal's own window inside it.
        EXPECT_EQ(card->frame, desk->geometryInRoot(desk->frameOf(t.window)));
        EXPECT_EQ(AXBridge::windowID(s.accessibility, card->axElement), std::optional<WindowID>(t.window));
    }
    // A smaller zOrder is nearer the front. Both cards are known to exist from the loop above.
    EXPECT_LT(cardFor(cards, b->window)->zOrder, cardFor(cards, a->window)->zOrder);
    desk->closeAll();
}

TEST(X11WindowElements, ElementsMinimiseMoveResizeFullScreenAndClose)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    X11Services s(*desk);
    auto t = desk->startTerminal(QStringLiteral("operated"));
    ASSERT_TRUE(t);
    // The element is made straight from window and process, with no list read first.
    AXElementRef window = s.accessibility.windowElement(t->window, t->pid);
    auto minimized = [&] { return window->attributeValue(AXName::minimized).as<bool>(); };
    auto position = [&] { return window->attributeValue(AXName::position).as<Point>(); };
    auto size = [&] { return window->attributeValue(AXName::size).as<Size>(); };
    auto fullScreen = [&] { return window->attributeValue(QStringLiteral("AXFullScreen")).as<bool>(); };

    EXPECT_EQ(window->attributeValue(AXName::role).as<QString>(), AXName::window);
    EXPECT_EQ(window->attributeValue(AXName::subrole).as<QString>(), QStringLiteral("AXStandardWindow"));

    // Success does not mean the window has changed yet: the window manager does that afterwards.
    // So after each write in this test the attribute is read until it shows the change.
    ASSERT_EQ(window->setAttributeValue(AXName::minimized, true), AXError::success);
    EXPECT_TRUE(eventually<bool>(minimized, true));
    ASSERT_EQ(window->setAttributeValue(AXName::minimized, false), AXError::success);
    EXPECT_TRUE(eventually<bool>(minimized, false));

    ASSERT_EQ(window->setAttributeValue(AXName::position, Point{300, 200}), AXError::success);
    EXPECT_TRUE(eventually<Point>(position, Point{300, 200})) << position()->x << "," << position()->y;
    ASSERT_EQ(window->setAttributeValue(AXName::size, Size{500, 400}), AXError::success);
    // xterm sizes itself in whole character cells, so the size comes close.
    EXPECT_TRUE(XDesktop::waitFor([&] {
        auto sz = size();
        return sz && std::abs(sz->width - 500) < 12 && std::abs(sz->height - 400) < 20;
    })) << size()->width
        << "x" << size()->height;
    // The resize must leave the window where the move before it put it.
    EXPECT_EQ(position(), std::optional<Point>(Point{300, 200}));

    ASSERT_EQ(window->setAttributeValue(QStringLiteral("AXFullScreen"), true), AXError::success);
    EXPECT_TRUE(eventually<bool>(fullScreen, true));
    // The bare flag could be set without effect, so the size has to grow to the whole test display
    // as well.
    EXPECT_TRUE(eventually<Size>(size, Size{XDesktop::width, XDesktop::height}));
    ASSERT_EQ(window->setAttributeValue(QStringLiteral("AXFullScreen"), false), AXError::success);
    EXPECT_TRUE(eventually<bool>(fullScreen, false));

    // The button is reached from the window as an attribute and pressed like any control, the same
    // way a caller closes a window.
    AXElementRef close = AXBridge::element(window, AXName::closeButton);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->attributeValue(AXName::subrole).as<QString>(), AXName::closeButton);
    ASSERT_EQ(close->performAction(AXName::press), AXError::success);
    // Once the window is gone its element must say so with an error of its own, rather than go on
    // giving old values.
    EXPECT_TRUE(
        XDesktop::waitFor([&] { return window->attributeValue(AXName::role).error() == AXError::invalidElement; }));
    desk->closeAll();
}

// A caller reads attributes one by one; reads within a moment share one batch, and a
// write through the element is never judged against that batch.
TEST(X11WindowElements, ReadsWithinAMomentShareOneSnapshot)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    // Time moves only when the test advances it, so how old a batch is does not depend on how fast
    // the machine runs.
    ManualClock clock;
    X11WindowElements accessibility(desk->connection(), clock);
    auto t = desk->startTerminal(QStringLiteral("before"));
    ASSERT_TRUE(t);
    // Asking for the window list fills the batch that the title is then read from.
    auto windows = AXBridge::elements(accessibility.applicationElement(t->pid), AXName::windows);
    ASSERT_TRUE(windows && windows->size() == 1u);
    AXElementRef window = windows->front();
    auto title = [&] { return window->attributeValue(AXName::title).as<QString>(); };
    EXPECT_EQ(title(), QStringLiteral("before"));

    const XConnection& x = *desk->connection();
    const QByteArray renamed = QByteArrayLiteral("after");
    // Written past the element, as the client itself would, so the element has no way to know its
    // batch is out of date. The format is 8 bits, so the length counts bytes.
    xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, t->window, x.ewmh()->_NET_WM_NAME, x.ewmh()->UTF8_STRING, 8,
                        std::uint32_t(renamed.size()), renamed.constData());
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr)); // a round trip
    EXPECT_EQ(title(), QStringLiteral("before")) << "read from the list's batch";
    // Moves the clock past the age at which a batch is still used, so the next read goes to the
    // server.
    clock.advance(0.06);
    EXPECT_EQ(title(), QStringLiteral("after"));

    auto minimized = [&] { return window->attributeValue(AXName::minimized).as<bool>(); };
    // This read puts the old state into a fresh batch. If the write below did not drop that batch,
    // the value would stay false for good, because the clock no longer moves.
    EXPECT_EQ(minimized(), std::optional<bool>(false));
    ASSERT_EQ(window->setAttributeValue(AXName::minimized, true), AXError::success);
    // The clock stands still: only reads made afresh after the write can see the change.
    EXPECT_TRUE(eventually<bool>(minimized, true));
    desk->closeAll();
}

TEST(X11WindowElements, ActivationServiceActivatesATerminalAndFocusIsObserved)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    X11Services s(*desk);
    auto back = desk->startTerminal(QStringLiteral("behind"));
    auto front = desk->startTerminal(QStringLiteral("in front"));
    ASSERT_TRUE(back && front);
    XConnection& x = desk->x();
    auto active = [&] { return std::optional<xcb_window_t>(X11Clients::desktopState(x).activeWindow); };
    // The terminal started last has to be active first; otherwise the activation below could seem
    // to work without having changed anything.
    ASSERT_TRUE(eventually<xcb_window_t>(active, front->window));

    std::vector<std::pair<WindowID, QString>> notified;
    auto observer = s.accessibility.createObserver(back->pid, [&](const AXElementRef& e, const QString& name) {
        // An element without a window number is recorded as 0, which matches no window and so
        // fails the comparison below.
        notified.emplace_back(AXBridge::windowID(s.accessibility, e).value_or(0), name);
    });
    ASSERT_TRUE(observer);
    // Creating the observer alone reports nothing: the notification has to be asked for by element
    // and name.
    ASSERT_EQ(observer->addNotification(s.accessibility.applicationElement(back->pid),
                                        QStringLiteral("AXFocusedWindowChanged")),
              AXError::success);
    std::vector<ProcessID> activated;
    s.workspace.observeActivation([&](const RunningApplication& app) { activated.push_back(app.processIdentifier); });

    AtspiScriptResponder scripting;
    BrowserTabService tabs(scripting, s.workspace);
    BrowserTabAlertService tabStrips(s.accessibility, s.workspace);
    MainThreadScheduler scheduler;
    WindowRegistry registry(s.server, s.accessibility, s.workspace);
    ActivationService activation(registry, tabs, tabStrips, s.workspace, scheduler);
    // The activation works from a card, so the window goes through the same listing that a user's
    // choice would.
    const auto cards = registry.enumerate(std::nullopt, 1.0);
    const WindowEntry* card = cardFor(cards, back->window);
    ASSERT_TRUE(card);
    const auto outcome = activation.activate(*card, true, DisplayLayout{}, std::nullopt);
    EXPECT_TRUE(outcome.raised);
    EXPECT_TRUE(eventually<xcb_window_t>(active, back->window));
    // The active window, the accessibility notification and the workspace's report arrive
    // separately, so one being there does not mean the others are.
    EXPECT_TRUE(XDesktop::waitFor([&] { return !notified.empty() && !activated.empty(); }));
    // The first entry is compared, so a notification about some other window coming before it
    // would fail.
    EXPECT_EQ(notified.front(), std::pair(WindowID(back->window), QStringLiteral("AXFocusedWindowChanged")));
    EXPECT_EQ(activated.front(), back->pid);
    EXPECT_EQ(s.workspace.frontmostApplication()->processIdentifier, back->pid);
    desk->closeAll();
}

TEST(X11WindowElements, WindowOnAnotherDesktopIsListedOffScreenAndRemembered)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    X11Services s(*desk);
    auto t = desk->startTerminal(QStringLiteral("traveller"));
    ASSERT_TRUE(t);
    int spaceChanges = 0;
    s.workspace.observeActiveSpaceChange([&] { ++spaceChanges; });
    WindowRegistry registry(s.server, s.accessibility, s.workspace);
    // This listing is needed: it is made while the window is on the current desktop and gives the
    // registry the element that it must still have after the move.
    ASSERT_TRUE(cardFor(registry.enumerate(std::nullopt, 1.0), t->window));

    desk->moveToDesktop(t->window, 1);
    // No value means the window is not listed at all. Waiting for false therefore asks for a
    // window that is listed but off screen, and not for one that has vanished.
    auto onScreen = [&]() -> std::optional<bool> {
        const auto list = s.server.windowList(0);
        for (const auto& w : list.value_or(std::vector<WindowServerWindow>{})) {
            if (w.number == t->window)
                return w.isOnScreen;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(eventually<bool>(onScreen, false));
    const auto cards = registry.enumerate(std::nullopt, 1.0);
    const WindowEntry* card = cardFor(cards, t->window);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isOnActiveSpace);
    // The element can only come from the earlier listing by the same registry; a new registry
    // would have had nothing to remember.
    EXPECT_TRUE(card->axElement) << "the remembered element";
    EXPECT_TRUE(card->lastSeenOnActiveSpace.has_value());
    EXPECT_EQ(card->title, QStringLiteral("traveller"));

    desk->switchToDesktop(1);
    // Exactly one: moving the window to the other desktop must not have counted as a change of
    // space, and the switch must not be told twice.
    EXPECT_TRUE(XDesktop::waitFor([&] { return spaceChanges == 1; }));
    EXPECT_EQ(s.workspace.activeSpace(), std::optional<std::uint32_t>(1));
    EXPECT_TRUE(eventually<bool>(onScreen, true));
    desk->switchToDesktop(0);
    EXPECT_TRUE(XDesktop::waitFor([&] { return spaceChanges == 2; }));
    desk->closeAll();
}

TEST(X11Workspace, RunningApplicationsAndTheirEnd)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    X11Services s(*desk);
    auto t = desk->startTerminal(QStringLiteral("short lived"));
    ASSERT_TRUE(t);
    std::vector<RunningApplication> ended;
    s.workspace.observeTermination([&](const RunningApplication& app) { ended.push_back(app); });
    const auto app = s.workspace.runningApplication(t->pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName, QStringLiteral("xterm"));
    EXPECT_EQ(app->activationPolicy, ActivationPolicy::regular);
    // With no desktop entries there is nothing to take an identifier from, so only the process
    // name is known.
    EXPECT_FALSE(app->bundleIdentifier);
    EXPECT_TRUE(s.workspace.activateApplication(t->pid));
    // A process number that no application on the desktop has must be refused and not reported as
    // activated.
    EXPECT_FALSE(s.workspace.activateApplication(999999));

    desk->closeTerminal(*t);
    ASSERT_TRUE(XDesktop::waitFor([&] { return !ended.empty(); }));
    EXPECT_EQ(ended.front().processIdentifier, t->pid);
    // The application handed to the observer is already marked as ended, so an observer need not
    // look it up again, which would find nothing.
    EXPECT_TRUE(ended.front().isTerminated);
    EXPECT_FALSE(s.workspace.runningApplication(t->pid));
}

TEST(X11Workspace, DesktopEntryNamesTheApplicationByWindowClass)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    QTemporaryDir data;
    QDir().mkpath(data.filePath(QStringLiteral("applications")));
    QFile entry(data.filePath(QStringLiteral("applications/org.example.Terminal.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // StartupWMClass is what ties the entry to the window, whose class is XTerm. The name shown
    // and the identifier, which is the entry's file name, then come from the entry instead of the
    // process.
    entry.write("[Desktop Entry]\nType=Application\nExec=xterm\nName=Example Terminal\nStartupWMClass=XTerm\n");
    entry.close();
    auto installed =
        std::make_shared<XdgApplicationSource>(QStringList{data.path()}, QStringLiteral("C"), QStringList{});
    ProcProcessTable processes;
    X11Workspace workspace(desk->connection(), installed, processes);
    auto t = desk->startTerminal(QStringLiteral("classy"));
    ASSERT_TRUE(t);
    const auto app = workspace.runningApplication(t->pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName, QStringLiteral("Example Terminal"));
    EXPECT_EQ(app->bundleIdentifier, QStringLiteral("org.example.Terminal.desktop"));
    desk->closeAll();
}

// Desktop entries that take their time (thousands of them, a slow disk): the scan is
// held until the test lets it go.
class HeldEntries final : public InstalledApplicationSource {
public:
    explicit HeldEntries(std::vector<InstalledApplication> entries) : entries_(std::move(entries)) {}
    // An empty stop token can never ask for a stop, so this form ends only by release() or the
    // time limit.
    InstalledApplicationScan scan() const override { return scan(std::stop_token()); }
    InstalledApplicationScan scan(std::stop_token stop) const override
    {
        std::unique_lock lock(mutex_);
        // Recorded before waiting, so the test can see which thread scans while the scan is still
        // held.
        scanThreads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        // Bounded, so that a scan wrongly run on the test's thread fails it instead of
        // hanging it.
        changed_.wait_for(lock, stop, std::chrono::seconds(10), [&] { return released_; });
        // The entries are returned whatever ended the wait: release, stop or time limit. A stopped
        // scan ends early but does not report itself as empty.
        return {entries_, {}};
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a scan cannot check the flag, miss the wake-up and then wait
        // out its limit. It stays set, so later scans return at once.
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::thread::id> scanThreads() const
    {
        std::unique_lock lock(mutex_);
        // Waits for a scan to have begun, since its thread starts in its own time. If none does,
        // the list comes back empty and the size check in the test fails.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !scanThreads_.empty(); });
        return scanThreads_;
    }

private:
    std::vector<InstalledApplication> entries_;
    mutable std::mutex mutex_;
    // The _any form is needed because it is the one whose waits take a stop token. It serves both
    // waits, for the scan's start and for its release, hence notify_all.
    mutable std::condition_variable_any changed_;
    mutable std::vector<std::thread::id> scanThreads_;
    // Changed only in release(), which is not const; the lock and the list of threads are what the
    // const scans have to change.
    mutable bool released_ = false;
};

// The program's start runs inside the event loop: it must never wait for the desktop
// entries (a FIFO for an icon once hung it there, and a termination signal could not
// end it). Until they are read the application is named by its process.
TEST(X11Workspace, AnEventLoopNeverWaitsForTheDesktopEntries)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    auto t = desk->startTerminal(QStringLiteral("entries pending"));
    ASSERT_TRUE(t);
    InstalledApplication terminal;
    terminal.name = QStringLiteral("Example Terminal");
    terminal.bundleIdentifier = QStringLiteral("org.example.Terminal.desktop");
    terminal.bundlePath = QStringLiteral("/usr/share/applications/org.example.Terminal.desktop");
    // Lets the entry match the xterm window, so that the name can change once the entries are
    // read.
    terminal.startupWMClass = QStringLiteral("XTerm");
    auto entries = std::make_shared<HeldEntries>(std::vector<InstalledApplication>{terminal});
    ProcProcessTable processes;
    {
        X11Workspace workspace(desk->connection(), entries, processes);
        std::optional<RunningApplication> inLoop;
        QEventLoop loop;
        // A timer of zero runs its function only once exec has started, which puts the questions
        // inside an event loop as at the program's start.
        QTimer::singleShot(0, &loop, [&] {
            // What the start does: observe, then ask for the frontmost and the running ones.
            workspace.observeTermination([](const RunningApplication&) {});
            inLoop = workspace.runningApplication(t->pid);
            loop.quit();
        });
        loop.exec();
        ASSERT_TRUE(inLoop);
        EXPECT_EQ(inLoop->localizedName, QStringLiteral("xterm")) << "named by its process for now";
        // One thread also means that the two calls made in the loop started a single scan between
        // them.
        const auto threads = entries->scanThreads();
        ASSERT_EQ(threads.size(), 1u) << "the scan begins at the first question";
        EXPECT_NE(threads[0], std::this_thread::get_id()) << "on a thread of its own";
        // The scan is still held here, so the answer in the loop was given without it.
        EXPECT_FALSE(workspace.hasReadInstalledApplications());

        // The scan has to be let go before the next question, which is asked outside a loop and
        // waits for it.
        entries->release();
        // Outside an event loop a question waits for the entries.
        const auto named = workspace.runningApplication(t->pid);
        ASSERT_TRUE(named);
        EXPECT_EQ(named->localizedName, QStringLiteral("Example Terminal"));
    }
    // A workspace that goes while its scan runs stops it rather than wait for it.
    auto held = std::make_shared<HeldEntries>(std::vector<InstalledApplication>{});
    // These entries are never released, so only the stop request can end the scan before its ten
    // seconds are over.
    auto workspace = std::make_unique<X11Workspace>(desk->connection(), held, processes);
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        workspace->runningApplications();
        loop.quit();
    });
    loop.exec();
    // Makes sure the scan is really under way; with none running, the reset below would be quick
    // and prove nothing.
    ASSERT_EQ(held->scanThreads().size(), 1u);
    const auto before = std::chrono::steady_clock::now();
    workspace.reset();
    // Five seconds lie well below the scan's own limit of ten, so a reset that waited for the scan
    // to run out is told from one that stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    desk->closeAll();
}

// The X11 reads as a platform whose window reads ask the applications would make
// them: the registry then reads on its Accessibility workers.
class AskingApplications final : public Accessibility {
public:
    // Holds a reference only, so the accessibility passed in has to outlive this object.
    explicit AskingApplications(Accessibility& inner) : inner_(inner) {}
    AXElementRef applicationElement(ProcessID pid) override { return inner_.applicationElement(pid); }
    bool isProcessTrusted() const override { return inner_.isProcessTrusted(); }
    bool isProcessTrustedWithPrompt(bool showPrompt) override { return inner_.isProcessTrustedWithPrompt(showPrompt); }
    std::unique_ptr<AXObserver> createObserver(ProcessID pid, AXObserver::Callback callback) override
    {
        return inner_.createObserver(pid, std::move(callback));
    }
    AXElementRef windowElement(WindowID number, ProcessID pid) override { return inner_.windowElement(number, pid); }

protected:
    // Passes on the lookup the inner object has already resolved. Without one it gives an empty
    // resolution rather than a found one with a null pointer.
    LookupResolution resolveWindowNumberLookup() override
    {
        const AXWindowNumberLookup* lookup = inner_.windowNumberLookup();
        if (!lookup)
            return {};
        // The inner object keeps ownership: the deleter does nothing, so the shared pointer only
        // borrows the lookup and must not be used once `inner_` is gone.
        return {LookupResolution::Outcome::found, std::shared_ptr<const AXWindowNumberLookup>(lookup, [](auto*) {})};
    }

private:
    Accessibility& inner_;
};

// Makes one text of a list so that two can be compared at once, their order included, and shown
// when they differ. The element counts only as there or not, because the comparison is of what a
// card shows and not of which object it holds.
QString describeCards(const std::vector<WindowEntry>& cards)
{
    QString out;
    for (const WindowEntry& c : cards)
        out += QStringLiteral("%1 '%2' pid %3 %4 %5,%6 %7x%8 z%9 %10%11%12; ")
                   .arg(c.windowID)
                   .arg(c.title)
                   .arg(c.processID)
                   .arg(c.applicationName)
                   .arg(c.frame.minX())
                   .arg(c.frame.minY())
                   .arg(c.frame.width())
                   .arg(c.frame.height())
                   .arg(c.zOrder)
                   .arg(c.isMinimized ? QStringLiteral("minimised ") : QString())
                   .arg(c.isOnActiveSpace ? QStringLiteral("here ") : QString())
                   .arg(c.axElement ? QStringLiteral("element") : QString());
    return out;
}

// A press reads the list on the main thread, from the connection's kept client state,
// with no worker: the cards (their order included) must be those the workers give,
// for every kind of client a desktop runs.
TEST(X11WindowElements, RegistryOnTheCallingThreadListsWhatItsWorkersList)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    // A connection of its own, so that keeping the clients current from events does not change how
    // the desktop helper's connection reads.
    const auto x = XConnection::open(desk->display());
    ASSERT_TRUE(x);
    x->keepClientsCurrent();
    X11Services s(x);
    AskingApplications asking(s.accessibility);
    WindowRegistry here(s.server, s.accessibility, s.workspace);
    WindowRegistry workers(s.server, asking, s.workspace);
    // Both registries share the window server and the workspace and differ only in the
    // accessibility they are given. These checks make sure they really read in different ways;
    // otherwise the comparison would be of one way with itself.
    ASSERT_TRUE(here.enumeratesWithoutApplications());
    ASSERT_FALSE(workers.enumeratesWithoutApplications());

    std::vector<xcb_window_t> expected;
    for (const auto& t : desk->startTerminals({QStringLiteral("listed xterm"), QStringLiteral("minimised xterm")}))
        expected.push_back(t.window);
    ASSERT_EQ(expected.size(), 2u);
    // Gives the lists a minimised window to agree on; the wait below looks for this same entry by
    // its index, so the terminals have to stay first in `expected`.
    X11Requests::minimize(desk->x(), expected[1]);
    // A client that is not installed is simply left out of what is expected.
    if (auto xcalc = desk->startClient(QStringLiteral("xcalc"), {}, QStringLiteral("XCalc")))
        expected.push_back(xcalc->window);
    if (auto two = desk->startTwoWindowClient(QStringLiteral("first of two"), QStringLiteral("second of two"))) {
        expected.push_back(two->first.window);
        expected.push_back(two->second);
    }
    // Toolkit clients where installed: Qt (the suite's tab program, which runs while
    // its input is open) and GTK (zenity's dialog, which neither reading lists).
    QProcess qt;
    if (const QString program = qEnvironmentVariable("AMBRELLIS_TAB_CLIENT"); !program.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), desk->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        qt.setProcessEnvironment(env);
        qt.start(program, {QStringLiteral("qt window"), QStringLiteral("tab")});
        xcb_window_t found = 0;
        // The Qt program is started directly and not through the desktop helper, so its window has
        // to be found by title among the clients of the window manager.
        XDesktop::waitFor([&] {
            for (const X11ClientWindow& w : X11Clients::read(desk->x(), desk->clientList()))
                if (w.name == QStringLiteral("qt window"))
                    found = w.id;
            return found != 0;
        });
        EXPECT_NE(found, 0u) << "the Qt client's window";
        if (found)
            expected.push_back(found);
    }
    // Keeps GTK from loading its accessibility bridge. The child takes its environment when it
    // starts, so the variable is set only around the start and does not reach later clients.
    qputenv("NO_AT_BRIDGE", "1");
    // The window is not added to `expected`, as it need not have a card; it is there so that both
    // readings have to treat a dialog alike.
    desk->startClient(QStringLiteral("zenity"), {QStringLiteral("--info"), QStringLiteral("--text=gtk")},
                      QStringLiteral("Zenity"));
    qunsetenv("NO_AT_BRIDGE");
    // The two terminals alone would not do: at least one client of another kind must have started
    // for the comparison to be worth anything.
    ASSERT_GE(expected.size(), 3u);

    // Once the window manager has settled (the minimised state, the frames), both
    // readings agree; a card that neither lists (a dialog) agrees too.
    std::vector<WindowEntry> onThisThread, onWorkers;
    const bool agreed = XDesktop::waitFor([&] {
        // The kept state moves only when events are dispatched. Without this, every pass would
        // list the same old state and the wait could never succeed.
        x->dispatchPending();
        onThisThread = here.enumerate(std::nullopt, 1.0);
        onWorkers = workers.enumerate(std::nullopt, 1.0);
        const WindowEntry* minimised = cardFor(onThisThread, expected[1]);
        // Agreement alone is not enough, since both could agree before the window manager has
        // minimised the window.
        return minimised && minimised->isMinimized && describeCards(onThisThread) == describeCards(onWorkers);
    });
    EXPECT_TRUE(agreed) << "here: " << describeCards(onThisThread).toStdString()
                        << "\nworkers: " << describeCards(onWorkers).toStdString();
    for (xcb_window_t w : expected)
        EXPECT_TRUE(cardFor(onThisThread, w)) << w;
    // The counts are asked after all listings, so no pass of the wait on the first registry may
    // have started a worker, while the second must have used some.
    EXPECT_EQ(here.accessibilityWorkerCount(), 0u) << "read on the calling thread";
    EXPECT_GT(workers.accessibilityWorkerCount(), 0u);
    qt.kill();
    qt.waitForFinished(3000);
    desk->closeAll();
}

TEST(X11Workspace, OpensThroughArgumentVectors)
{
    // The spaces are encoded, but the semicolon, dollar sign and brackets stay as they are: the
    // address is one element of an argument list and no shell reads it.
    const auto url = X11Workspace::urlCommand(QUrl(QStringLiteral("https://example.com/a b;$(rm -rf ~)")));
    EXPECT_EQ(url.first, QStringLiteral("xdg-open"));
    EXPECT_EQ(url.second, QStringList{QStringLiteral("https://example.com/a%20b;$(rm%20-rf%20~)")});
    const auto app = X11Workspace::applicationCommand(QStringLiteral("/usr/share/applications/x;y.desktop"));
    EXPECT_EQ(app.first, QStringLiteral("gio"));
    EXPECT_EQ(app.second,
              (QStringList{QStringLiteral("launch"), QStringLiteral("/usr/share/applications/x;y.desktop")}));
}

// The opener's answer is the open's: a missing opener and each of xdg-open's
// failures say why, in the opener's own meaning of its status.
TEST(X11Workspace, AnOpenSaysWhyNothingOpenedIt)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    QTemporaryDir bin;
    // Puts an executable script of the given name into the directory. Opening for writing empties
    // an existing file, so a later call replaces the opener before it.
    const auto opener = [&](const char* name, const QByteArray& script) {
        QFile f(bin.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + script + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    auto installed = std::make_shared<XdgApplicationSource>(QStringList{bin.path()}, QStringLiteral("C"), QStringList{});
    ProcProcessTable processes;
    X11Workspace workspace(desk->connection(), installed, processes);
    const QByteArray savedPath = qgetenv("PATH");
    // With only this directory on the path, an opener installed on the machine cannot answer
    // instead. The scripts still run, since they name /bin/sh in full and use only what the shell
    // has built in.
    qputenv("PATH", QFile::encodeName(bin.path()));
    const QUrl url(QStringLiteral("https://example.com/"));
    const auto open = [&] {
        QFuture<URLOpenResult> f = workspace.openURL(url);
        f.waitForFinished();
        return f.result();
    };
    // Asked while the directory is still empty, so this has to come before the first script is
    // written.
    EXPECT_EQ(open().errorDescription, QStringLiteral("xdg-open is not installed"));
    // Statuses 1 to 4 each have a sentence of their own; 9 stands for the rest, which are reported
    // by number alone.
    const struct {
        const char* script;
        const char* why;
    } statuses[] = {
        {"exit 1", "xdg-open refused its arguments (status 1)"},
        {"exit 2", "the file at the address does not exist (xdg-open status 2)"},
        {"exit 3", "a tool xdg-open needs is not installed (xdg-open status 3)"},
        {"exit 4", "the application for the address failed to open it (xdg-open status 4)"},
        {"exit 9", "xdg-open ended with status 9"},
    };
    for (const auto& s : statuses) {
        opener("xdg-open", s.script);
        EXPECT_EQ(open().errorDescription, QString::fromUtf8(s.why)) << s.script;
    }
    // The script ends with the status of its test, so the open succeeds only if the address
    // arrives unchanged as the first argument.
    opener("xdg-open", "test \"$1\" = https://example.com/");
    EXPECT_TRUE(open().succeeded());
    // The same status 1 that means refused arguments for xdg-open is given as a bare number for
    // gio: the meanings belong to the opener.
    opener("gio", "exit 1");
    const QString entry = bin.filePath(QStringLiteral("xdg-open")); // any file stands for an entry
    QFuture<ApplicationLaunchResult> launch = workspace.openApplication(QUrl::fromLocalFile(entry), {});
    launch.waitForFinished();
    EXPECT_EQ(launch.result().errorDescription, QStringLiteral("gio launch ended with status 1"));
    // The environment belongs to the whole process, and clients started by later tests are found
    // through it.
    qputenv("PATH", savedPath);
}

} // namespace
} // namespace ambrellis

namespace ambrellis {
namespace {

TEST(X11CapabilityProbe, AsksTheServerForXInputEwmhAndComposite)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    X11CapabilityProbe::Environment e;
    e.display = desk->display();
    e.sessionType = QStringLiteral("x11");
    // No connection is passed here, so the probe has only the display's name to reach the server
    // by.
    const X11CapabilityProbe probe(e);
    EXPECT_EQ(probe.inputMonitoringAccess(), PermissionsProbe::Access::granted);
    EXPECT_TRUE(probe.isAccessibilityTrusted());
    EXPECT_TRUE(probe.canCaptureScreen());
    e.waylandDisplay = QStringLiteral("wayland-0");
    // The connection works and the session type still says x11, yet a Wayland display in the
    // environment alone must turn the answer to no.
    EXPECT_FALSE(X11CapabilityProbe(e, desk->connection()).canCaptureScreen());
}

} // namespace
} // namespace ambrellis
