/*
 * Builds sample cards and a fresh OverlayState for each test, with storage and time held in
 * memory. A test makes cards with the free functions, shows them through present(), and then
 * queries or changes the state directly. Cards are plain values: changing one after present() does
 * not alter what the state holds.
 */
#pragma once

// Cards and a model over an in-memory defaults store and a manual clock, shared by the
// overlay-state suites.

#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <vector>

namespace ambrellis::test {

// Each call makes an image with its own cacheKey, while copies of a QImage share theirs. Tests can
// therefore tell a reused image from one that merely looks the same.
inline QImage solidIcon(QColor colour, int side = 32)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

inline WindowEntry windowCard(WindowID id, const QString& app, const QString& title = {}, ProcessID pid = 0,
                              Rect frame = {100, 100, 800, 600})
{
    WindowEntry e;
    e.windowID = id;
    // The fallback depends on the length of the name alone: "Editor" and "Player" both get 1006.
    // Pass a pid wherever processes must differ.
    e.processID = pid ? pid : ProcessID(1000 + app.size());
    e.applicationName = app;
    // Cards with the same application name share this identifier and so count as one application.
    e.bundleIdentifier = QStringLiteral("org.example.") + app;
    e.title = title.isEmpty() ? app + QStringLiteral(" window ") + QString::number(id) : title;
    e.frame = frame;
    return e;
}

inline WindowEntry tabCard(std::int64_t windowIdentifier, std::int64_t tabIndex, const QString& title,
                           const QString& url = {}, std::optional<QString> groupKey = std::nullopt,
                           BrowserTab::Browser browser = BrowserTab::Browser::chrome)
{
    BrowserTab tab;
    tab.browser = browser;
    tab.windowIdentifier = windowIdentifier;
    tab.tabIndex = tabIndex;
    tab.title = title;
    tab.url = url;
    tab.groupKey = std::move(groupKey);
    WindowEntry e;
    // The same process for every tab, whichever browser is chosen; windowID and applicationIcon
    // stay at their defaults.
    e.processID = 4242;
    e.applicationName = BrowserTab::displayName(browser);
    e.bundleIdentifier = BrowserTab::bundleIdentifier(browser);
    e.title = title;
    e.tab = tab;
    return e;
}

inline WindowEntry applicationCard(const QString& name)
{
    LaunchableApplication app;
    app.name = name;
    app.bundleIdentifier = QStringLiteral("org.example.apps.") + name;
    app.bundleURL = QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/") + name + QStringLiteral(".desktop"));
    WindowEntry e;
    e.applicationName = name;
    e.bundleIdentifier = app.bundleIdentifier;
    e.title = name;
    e.launchableApplication = app;
    return e;
}

inline QStringList idsOf(const std::vector<WindowEntry>& entries)
{
    QStringList ids;
    for (const WindowEntry& e : entries)
        ids << e.id();
    return ids;
}

inline QStringList titlesOf(const std::vector<WindowEntry>& entries)
{
    QStringList titles;
    for (const WindowEntry& e : entries)
        titles << e.title;
    return titles;
}

// Members are destroyed in reverse order, so state, declared last, goes before the store and the
// clock it was built on.
class OverlayStateTest : public ::testing::Test {
protected:
    OverlayStateTest() { state = std::make_unique<OverlayState>(defaults, clock); }

    // Shows a presentation the way the controller does.
    void present(std::vector<WindowEntry> resting, std::optional<std::vector<WindowEntry>> searchable = std::nullopt,
                 std::optional<int> selection = 0)
    {
        // A new ID per call makes anything still tagged with the previous one stale.
        state->setPresentationID(state->presentationID() + 1);
        state->setIsVisible(true);
        // An empty list has nothing to select, so the default of 0 is cleared. The check has to
        // come before resting is moved from.
        if (resting.empty())
            selection.reset();
        state->load(std::move(resting), std::move(searchable), selection);
    }

    // Delivers this turn's notifications and forgets them.
    void settle() { QCoreApplication::processEvents(); }

    // Reads the bit for one property from the changes not yet delivered, so call it before
    // settle().
    bool pending(OverlayState::Property p) const { return state->pendingChanges().test(std::size_t(p)); }

    InMemoryConfigStore defaults;
    ManualClock clock;
    std::unique_ptr<OverlayState> state;
};

} // namespace ambrellis::test
