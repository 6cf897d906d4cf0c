/*
 * Checks how PortalAppearance turns desktop settings into a dark or light scheme and accessibility
 * options, and how BoundedSessionBus copes with buses that answer, stall, flood or do not exist.
 * The first tests use a fake portal whose handlers the test calls directly, so no bus takes part.
 * The bus tests talk to sockets and a private daemon, and run the event loop in poll while they
 * wait for a change of state. The last test joins the whole path, from a portal on a bus through
 * the appearance to the pixels of a shown overlay.
 */
#include "platform/linux/dbus/BoundedSessionBus.h"
#include "platform/linux/dbus/PortalAppearance.h"

#include "controller/OverlayHostView.h"
#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "views/OverlayEnvironment.h"

#include "support/LogCapture.h"
#include "support/SessionBusFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <future>
#include <map>

using namespace ambrellis;

namespace {

const QString appearanceNs = QStringLiteral("org.freedesktop.appearance");
const QString gnomeNs = QStringLiteral("org.gnome.desktop.interface");

// A portal whose answers the test hands over when it likes.
class FakePortal final : public SettingsPortal {
public:
    // Keyed by namespace and setting name; a key that is not in the map is one the portal does not
    // know.
    std::map<Key, QVariant> values;
    // Filled in by start, which the tests reach by constructing a PortalAppearance. answer and
    // change are of use only after that.
    Handlers handlers;
    std::vector<QString> namespaces;
    // Only stores the handlers and reports nothing back, which leaves the appearance in its state
    // before any answer until the test calls answer.
    void start(const std::vector<QString>& ns, Handlers h) override
    {
        namespaces = ns;
        handlers = std::move(h);
    }
    void answer()
    {
        // Delivers the first values through the same handler that change uses for later ones.
        for (const auto& [key, value] : values)
            handlers.value(key.first, key.second, value);
    }
    void change(const QString& ns, const QString& key, const QVariant& value) { handlers.value(ns, key, value); }
};

// Runs the event loop until `done` or the deadline.
bool poll(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the deadline, so one that already holds succeeds without an
    // event being processed.
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // The limit of 10 ms per round lets the deadline be looked at again even when events keep
        // coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

int linesContaining(const test::LogCapture& logs, const QString& text)
{
    int n = 0;
    for (const QString& m : logs.messages(QStringLiteral("app")))
        n += m.contains(text) ? 1 : 0;
    return n;
}

TEST(PortalAppearance, SchemeContrastAndMotionFromThePortal)
{
    struct Case {
        // An invalid QVariant here means that the portal does not hold the key at all, which is
        // different from holding 0.
        QVariant scheme, contrast, reducedMotion, animations;
        bool paletteDark;
        bool dark, increaseContrast, reduceMotion;
    };
    // In color-scheme 1 is dark, 2 is light and 0 leaves it to the palette. The first two rows set
    // the scheme against the palette to show that the portal wins: 1 over a light palette gives
    // dark, 2 over a dark one gives light. enable-animations has the opposite sense of
    // reduceMotion, so false there asks for less motion.
    const Case cases[] = {
        {QVariant(quint32(1)), QVariant(quint32(0)), QVariant(), QVariant(true), false, true, false, false},
        {QVariant(quint32(2)), QVariant(quint32(1)), QVariant(), QVariant(true), true, false, true, false},
        {QVariant(quint32(0)), QVariant(), QVariant(), QVariant(false), true, true, false,
         true}, // no preference: palette
        {QVariant(quint32(0)), QVariant(), QVariant(), QVariant(), false, false, false, false},
        // The standard key wins over the desktop's animation switch.
        {QVariant(), QVariant(), QVariant(quint32(0)), QVariant(false), false, false, false, false},
        {QVariant(), QVariant(), QVariant(quint32(1)), QVariant(true), false, false, false, true},
    };
    for (const Case& c : cases) {
        auto portal = std::make_shared<FakePortal>();
        // Leaves out invalid values, so the handler is never called for a key the case does not
        // have.
        const auto hold = [&](const QString& ns, const char* key, const QVariant& v) {
            if (v.isValid())
                portal->values[{ns, QString::fromLatin1(key)}] = v;
        };
        hold(appearanceNs, "color-scheme", c.scheme);
        hold(appearanceNs, "contrast", c.contrast);
        hold(appearanceNs, "reduced-motion", c.reducedMotion);
        hold(gnomeNs, "enable-animations", c.animations);
        const PortalAppearance a(portal, [&] { return c.paletteDark; });
        EXPECT_EQ(a.prefersDark(), c.paletteDark) << "the palette decides until the portal answers";
        portal->answer();
        EXPECT_EQ(a.prefersDark(), c.dark);
        EXPECT_EQ(a.options().increaseContrast, c.increaseContrast);
        EXPECT_EQ(a.options().reduceMotion, c.reduceMotion);
        // None of the settings fed in here bears on transparency, so the option must stay off.
        EXPECT_FALSE(a.options().reduceTransparency);
    }
}

TEST(PortalAppearance, ChangesAreFollowedAndToldOnce)
{
    auto portal = std::make_shared<FakePortal>();
    portal->values[{appearanceNs, QStringLiteral("color-scheme")}] = QVariant(quint32(2));
    PortalAppearance a(portal, [] { return false; });
    int told = 0;
    // Registered before the first answer, so that a needless notice for that answer would be
    // counted too.
    const auto token = a.observeChanges([&] { ++told; });
    portal->answer();
    EXPECT_EQ(told, 0) << "light, as the palette already said";
    portal->change(appearanceNs, QStringLiteral("color-scheme"), QVariant(quint32(1)));
    EXPECT_TRUE(a.prefersDark());
    EXPECT_EQ(told, 1);
    portal->change(appearanceNs, QStringLiteral("color-scheme"), QVariant(quint32(1)));
    EXPECT_EQ(told, 1) << "the same value again changes nothing";
    portal->change(appearanceNs, QStringLiteral("contrast"), QVariant(quint32(1)));
    portal->change(gnomeNs, QStringLiteral("enable-animations"), QVariant(false));
    // Contrast and animations changed one after the other, and each change is told by itself: the
    // count goes from 1 to 3.
    EXPECT_EQ(a.options(), (AccessibilityDisplayOptions{.reduceMotion = true, .increaseContrast = true}));
    EXPECT_EQ(told, 3);
    // Removing the observer ends the notices only; the appearance goes on following the portal, as
    // the last check shows.
    a.removeChangeObserver(token);
    portal->change(appearanceNs, QStringLiteral("color-scheme"), QVariant(quint32(2)));
    EXPECT_EQ(told, 3);
    EXPECT_FALSE(a.prefersDark());
}

TEST(PortalAppearance, WithoutAPortalThePaletteDecidesAndItIsSaidOnce)
{
    test::LogCapture logs;
    auto portal = std::make_shared<FakePortal>();
    bool paletteDark = false;
    PortalAppearance a(portal, [&] { return paletteDark; });
    // Reports the failure by hand, in place of a bus that could not be reached.
    portal->handlers.unavailable(QStringLiteral("no session bus"));
    EXPECT_FALSE(a.prefersDark());
    int told = 0;
    a.observeChanges([&] { ++told; });
    // Changing the variable has no effect by itself. refresh asks the palette function again,
    // finds a different answer and tells the observer.
    paletteDark = true;
    a.refresh();
    EXPECT_TRUE(a.prefersDark());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(a.options(), AccessibilityDisplayOptions{});
    // Still one line after the refresh, since the missing portal is reported once and not at each
    // look at the palette.
    EXPECT_EQ(linesContaining(logs, QStringLiteral("no desktop settings portal")), 1);
}

TEST(PortalAppearance, ValuesOfTheWrongTypeAreIgnoredWithALine)
{
    test::LogCapture logs;
    auto portal = std::make_shared<FakePortal>();
    // Each value is near to a usable one but of another type: a string and a signed number where
    // an unsigned one belongs, and an unsigned 0 where a bool belongs. Were that 0 converted to
    // false, reduceMotion would come on; the defaults expected below rule this out.
    portal->values[{appearanceNs, QStringLiteral("color-scheme")}] = QStringLiteral("dark");
    portal->values[{appearanceNs, QStringLiteral("contrast")}] = QVariant(-1);
    portal->values[{gnomeNs, QStringLiteral("enable-animations")}] = QVariant(quint32(0));
    const PortalAppearance a(portal, [] { return false; });
    portal->answer();
    EXPECT_FALSE(a.prefersDark());
    EXPECT_EQ(a.options(), AccessibilityDisplayOptions{});
    EXPECT_EQ(linesContaining(logs, QStringLiteral("unexpected value")), 3);
}

// ---- the session bus ---------------------------------------------------------------

TEST(BoundedSessionBus, TheHandshakeTellsAnsweringSilentAndAbsentBusesWithinItsDeadline)
{
    test::SilentUnixSocket silent;
    ASSERT_TRUE(silent.isListening());
    test::PrivateSessionBus bus;
    // An empty address means that no private daemon could be started on this machine, so the test
    // is skipped with the reason.
    if (bus.address().isEmpty())
        GTEST_SKIP() << bus.failure().toStdString();
    using State = BoundedSessionBus::State;
    // A bus that takes the connection and says nothing is silent; a path that does not exist and
    // an empty address both count as absent.
    const struct {
        QString address;
        State state;
    } cases[] = {
        {bus.address(), State::answered},
        {QStringLiteral("unix:path=") + silent.path(), State::silent},
        {QStringLiteral("unix:path=/nonexistent/ambrellis-test-bus"), State::absent},
        {QString(), State::absent},
    };
    for (const auto& c : cases) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(BoundedSessionBus::handshake(c.address, 0.2), c.state) << c.address.toStdString();
        // Five times the deadline of 0.2 s, which leaves room for a loaded machine.
        EXPECT_LT(t.elapsed(), 1000) << c.address.toStdString();
    }
}

TEST(BoundedSessionBus, ASilentBusNeverHoldsTheCallerAndIsToldAsUnavailable)
{
    test::SilentUnixSocket silent;
    ASSERT_TRUE(silent.isListening());
    test::LogCapture logs;
    auto bus = std::make_shared<BoundedSessionBus>(
        BoundedSessionBus::Options{QStringLiteral("unix:path=") + silent.path(), 0.2, 60, 60});
    QElapsedTimer t;
    t.start();
    bus->start();
    const PortalAppearance a(std::make_shared<DBusSettingsPortal>(bus), [] { return true; });
    // Well under the 200 ms deadline, so neither start nor the constructors can have sat through
    // the handshake.
    EXPECT_LT(t.elapsed(), 50) << "nothing on the way waits for the bus";
    EXPECT_TRUE(a.prefersDark()) << "the palette, until the portal answers";
    EXPECT_EQ(bus->state(), BoundedSessionBus::State::pending);
    // The verdict comes in while the event loop runs, so the state has to be polled for.
    ASSERT_TRUE(poll([&] { return bus->state() == BoundedSessionBus::State::silent; }));
    EXPECT_EQ(linesContaining(logs, QStringLiteral("no desktop settings portal (the session bus does not answer)")), 1);
    EXPECT_FALSE(bus->isConnected());
}

// Buses that half work: each stage up to Hello's reply falls under the one deadline,
// however the bus stops (or floods), and none reads as a bus that answers.
TEST(BoundedSessionBus, EveryStageUpToHellosReplyFallsUnderTheOneDeadline)
{
    using Mode = test::HalfWorkingBus::Mode;
    const struct {
        Mode mode;
        const char* why;
    } cases[] = {
        {Mode::fullQueue, "its listen queue stayed full"},
        {Mode::authThenSilence, "it did not answer the descriptor negotiation in time"},
        {Mode::neverHello, "it did not answer Hello in time"},
        {Mode::flood, "it sent more than a bus would without ending it"},
    };
    constexpr double deadline = 0.2;
    for (const auto& c : cases) {
        std::future<BoundedSessionBus::State> verdict; // outlives the bus: its end frees a stuck read
        QString why;
        QElapsedTimer t;
        test::HalfWorkingBus bus(c.mode);
        ASSERT_TRUE(bus.isListening());
        t.start();
        // The handshake runs on its own thread, so that one which hangs shows as a failed wait
        // below and does not stop the test at the call.
        verdict =
            std::async(std::launch::async, [&] { return BoundedSessionBus::handshake(bus.address(), deadline, &why); });
        ASSERT_EQ(verdict.wait_for(std::chrono::seconds(3)), std::future_status::ready) << c.why;
        // 300 ms in all for a deadline of 0.2 s. Were each stage given a deadline of its own, a
        // bus that stalls late could add them up and go past this.
        EXPECT_LT(t.elapsed(), qint64(deadline * 1000) + 100) << c.why;
        EXPECT_EQ(verdict.get(), BoundedSessionBus::State::silent) << c.why;
        // Can be read here because the future is ready, so the other thread has finished writing
        // it.
        EXPECT_EQ(why, QString::fromLatin1(c.why));
    }
}

// A bus that did not answer is asked again later, while someone waits for it.
TEST(BoundedSessionBus, AFloodingBusIsLeftAtTheDeadlineAndAskedAgainLater)
{
    test::HalfWorkingBus flood(test::HalfWorkingBus::Mode::flood);
    ASSERT_TRUE(flood.isListening());
    BoundedSessionBus bus(BoundedSessionBus::Options{flood.address(), 0.1, 0.05, 0.05});
    QObject waiter;
    // The callback does nothing; what counts is that somebody is registered as waiting.
    bus.whenConnected(&waiter, [](const QDBusConnection&) {});
    bus.start();
    // Three connections mean that the bus was tried again at least twice after the first attempt
    // was given up.
    EXPECT_TRUE(poll([&] { return flood.connections() >= 3; }, 5000)) << flood.connections();
    EXPECT_FALSE(bus.isConnected());
}

// A stand-in portal on a private bus flips the scheme while the overlay shows: the
// next frame is drawn in the other palette.
TEST(PortalAppearance, AStandInPortalOnAPrivateBusIsFollowedByTheShownOverlay)
{
    test::PrivateSessionBus daemon;
    if (daemon.address().isEmpty())
        GTEST_SKIP() << daemon.failure().toStdString();
    test::StandInSettingsPortal portal(daemon.address());
    ASSERT_TRUE(portal.isRegistered());
    // Put in place before the bus starts, so the first reading of the portal already finds dark.
    portal.hold(appearanceNs, QStringLiteral("color-scheme"), QVariant(quint32(1)));

    auto bus = std::make_shared<BoundedSessionBus>(BoundedSessionBus::Options{daemon.address()});
    bus->start();
    // The palette function says light throughout, so the dark awaited next can only have come from
    // the portal.
    PortalAppearance appearance(std::make_shared<DBusSettingsPortal>(bus), [] { return false; });
    ASSERT_TRUE(poll([&] { return appearance.prefersDark(); })) << "the portal's dark over the light palette";

    InMemoryConfigStore defaults;
    ManualClock clock;
    auto state = std::make_shared<OverlayState>(defaults, clock);
    state->setIsVisible(true);
    state->setPresentationID(1);
    state->load({}, std::nullopt, std::nullopt);
    // The host gets the appearance by plain pointer in two roles, and the clock likewise, so both
    // are declared before it and outlive it.
    OverlayHostView host(state, {}, nullptr, &appearance, &appearance, &clock);
    int redraws = 0;
    host.setNeedsDisplayHandler([&] { ++redraws; });
    const Size size{400, 200};
    const HostedDrawContext context{{0, 0}, 1};
    const auto frame = [&] {
        // Follows the order of a real frame: prepare, then paint. The image is cleared first
        // because a new QImage has undefined pixels, which would make the comparison of two frames
        // worthless.
        host.prepareFrame(size, context);
        QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        host.paint(painter, size, context);
        return image;
    };
    EXPECT_EQ(host.environment().overlayPalette, OverlayPalette::dark());
    const QImage dark = frame();
    // Prepares once more with nothing changed, so that what prepareFrame returns after the switch
    // can be put down to the new palette.
    host.prepareFrame(size, context);

    // Unlike hold above, this changes a value while the appearance is already listening, and the
    // change has to travel over the bus.
    portal.set(appearanceNs, QStringLiteral("color-scheme"), QVariant(quint32(2)));
    ASSERT_TRUE(poll([&] { return !appearance.prefersDark(); }));
    EXPECT_GE(redraws, 1) << "the shown overlay asks for a frame";
    EXPECT_EQ(host.environment().overlayPalette, OverlayPalette::light());
    // A result that is not empty means the change of palette left something to draw again.
    EXPECT_FALSE(host.prepareFrame(size, context).empty());
    const QImage light = frame();
    EXPECT_NE(dark, light);

    // A second setting after the scheme shows that the appearance keeps listening past the first
    // change.
    portal.set(appearanceNs, QStringLiteral("contrast"), QVariant(quint32(1)));
    ASSERT_TRUE(poll([&] { return appearance.options().increaseContrast; }));
}

} // namespace
