/*
 * Checks the mapping from desktop file ids, bundle identifiers and window classes to the browser
 * and terminal cases the program knows. Tables of names are run through the two lookups, and then
 * the id each case gives for itself is looked up again to see that it leads back to the same case.
 */
#include "platform/ScriptedBrowser.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using B = ScriptedBrowser;

TEST(ScriptedBrowserIdentity, DesktopFileIdsAndWindowClassesNameTheirCase)
{
    struct Case {
        const char* identifier;
        std::optional<B> browser;
    };
    // The ".desktop" ending is optional and "Firefox" matches in either letter case. Variants such
    // as "google-chrome-beta" and "firefox-esr" are known, but a shared beginning is not enough:
    // "chromium-extra" has no case. Firefox is filed under the safari case.
    const Case bundles[] = {
        {"chromium.desktop", B::chromium},
        {"chromium-browser.desktop", B::chromium},
        {"org.chromium.Chromium", B::chromium},
        {"google-chrome.desktop", B::chrome},
        {"google-chrome-beta", B::chrome},
        {"microsoft-edge.desktop", B::edge},
        {"brave-browser.desktop", B::brave},
        {"firefox-esr.desktop", B::safari},
        {"Firefox.desktop", B::safari},
        {"org.gnome.Terminal.desktop", B::terminal},
        {"com.google.Chrome", B::chrome}, // the designed identifiers still hold
        {"com.apple.Safari", B::safari},
        {"xterm.desktop", std::nullopt},
        {"chromium-extra.desktop", std::nullopt},
        {".desktop", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : bundles)
        EXPECT_EQ(ScriptedBrowsers::forBundleIdentifier(QString::fromLatin1(c.identifier)), c.browser) << c.identifier;

    // Window classes have a lookup of their own; "Navigator" also leads to the case Firefox uses.
    const Case classes[] = {
        {"Chromium", B::chromium}, {"Google-chrome", B::chrome},    {"firefox-esr", B::safari},
        {"Navigator", B::safari},  {"Gnome-terminal", B::terminal}, {"XTerm", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : classes)
        EXPECT_EQ(ScriptedBrowsers::forWindowClass(QString::fromLatin1(c.identifier)), c.browser) << c.identifier;
}

TEST(ScriptedBrowserIdentity, EveryLinuxCaseHasADesktopFileIdItIsKnownBy)
{
    for (B b : ScriptedBrowsers::all()) {
        const QString id = ScriptedBrowsers::desktopFileID(b);
        // A case may have no desktop file id, and an empty identifier leads to no case, so there
        // is nothing to look up.
        if (id.isEmpty())
            continue;
        EXPECT_EQ(ScriptedBrowsers::forBundleIdentifier(id), b) << id.toStdString();
    }
    EXPECT_EQ(ScriptedBrowsers::withoutLinuxCounterpart(), (std::vector<B>{B::arc, B::comet}));
}

} // namespace
} // namespace ambrellis
