// Whatever owns the portal's name on the session bus answers its ReadAll; an answer
// of the wrong shape must leave the appearance to the palette, not end the program.
#include "platform/linux/dbus/BoundedSessionBus.h"
#include "platform/linux/dbus/PortalAppearance.h"

#include "support/LogCapture.h"
#include "support/SessionBusFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>

using namespace ambrellis;

namespace {

// Gives the bus a chance to deliver by running the event loop between checks. A deadline that
// passes returns false, which the caller's assertion turns into a failure.
bool poll(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Builds a D-Bus structure of two integers, signature (ii), by hand, since no registered type
// stands for it.
QVariant structure(int a, int b)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << a << b;
    argument.endStructure();
    return QVariant::fromValue(argument);
}

TEST(PortalReplyShapes, AReadAllOfTheWrongShapeLeavesThePaletteInCharge)
{
    // Qt has to know this map type before it can be sent over D-Bus, and the a{ss} case depends on
    // it.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    test::PrivateSessionBus daemon;
    if (daemon.address().isEmpty())
        GTEST_SKIP() << daemon.failure().toStdString();
    test::StandInSettingsPortal portal(daemon.address());
    ASSERT_TRUE(portal.isRegistered());
    auto bus = std::make_shared<BoundedSessionBus>(BoundedSessionBus::Options{daemon.address()});
    bus->start();

    const QMap<QString, QString> flat{{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("dark")}};
    // The nearest miss of all: ReadAll should map each namespace to a map of its keys, and here a
    // bare value stands where the inner map belongs.
    const QVariantMap variants{{QStringLiteral("org.freedesktop.appearance"), QVariant(quint32(1))}};
    // The shape is the D-Bus signature of the reply and serves only to name the case in a failure;
    // "nothing" is a reply without arguments.
    const struct {
        const char* shape;
        QVariantList arguments;
    } cases[] = {
        {"i", {QVariant(7)}},
        {"as", {QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})}},
        {"a{ss}", {QVariant::fromValue(flat)}},
        {"a{sv}", {QVariant(variants)}},
        {"(ii)", {structure(1, 2)}},
        {"v", {QVariant::fromValue(QDBusVariant(QVariant(3)))}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        // Has to come before the appearance is made, because making it is what sends the request.
        portal.answerReadAllWith(c.arguments);
        // A new capture for each case, so a line left by the case before cannot satisfy the wait
        // below.
        test::LogCapture logs;
        PortalAppearance appearance(std::make_shared<DBusSettingsPortal>(bus), [] { return true; });
        ASSERT_TRUE(poll([&] { return logs.contains(QStringLiteral("no desktop settings portal")); }))
            << "the reply is refused with a line";
        EXPECT_TRUE(appearance.prefersDark()) << "the palette decides";
    }
}

} // namespace
