#pragma once

#include "overlay/IconTint.h"
#include "windows/WindowEntry.h"

#include <QFuture>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ambrellis {

class ApplicationScripting;
class BrowserFaviconService;
class BrowserTabService;
class Clock;
class HttpTransport;
class OverlayState;
class Scheduler;
class Workspace;
struct ScriptedBrowserWindow;

// What the switcher learns about the windows of scriptable browsers, and keeps across
// presentations: which are private, which are decided, their scripting identifiers,
// and a memory of their site icons while they keep their titles. A presentation
// refreshes them at once; a dismissal learns them a little later, when the browsers
// may ask for consent. Owns the browser tab and site-icon services. Confined to the
// main thread.
//
// Owned by a shared pointer: what it hands out holds it weakly and does nothing once
// it is gone.
class BrowserWindows final : public std::enable_shared_from_this<BrowserWindows> {
public:
    // A remembered site icon of a browser window, good while the window keeps its title.
    struct CachedBrowserIcon {
        QString title;
        QImage icon;
        std::optional<IconTint> tint;
    };

    // What it builds its services from and writes; each must outlive it.
    struct Services {
        OverlayState* state = nullptr;
        ApplicationScripting* scripting = nullptr;
        Workspace* workspace = nullptr;
        std::shared_ptr<HttpTransport> http;
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<Scheduler> mainThread;
    };

    explicit BrowserWindows(Services services);
    // Waits for running scripts.
    ~BrowserWindows();
    BrowserWindows(const BrowserWindows&) = delete;
    BrowserWindows& operator=(const BrowserWindows&) = delete;

    // Told on the main thread once new pairings are known: a tab search waiting for
    // its window may now scope.
    std::function<void()> onScriptedWindowsPaired;

    // The window cards of scriptable browsers other than Safari (and of Terminal),
    // in list order.
    static std::vector<WindowEntry> candidates(const std::vector<WindowEntry>& entries);

    // Marks the known private windows of a new presentation.
    void applyKnownIncognitoWindows(std::vector<WindowEntry>& entries);
    // Shows remembered site icons at once.
    void applyRememberedBrowserIcons(const std::vector<WindowEntry>& entries, int presentationID);
    // Inspects the windows at once for the presentation, never asking for consent.
    void refreshBrowserWindows(const std::vector<WindowEntry>& entries, int presentationID);
    // Inspects the windows after a short wait, asking for consent where needed; site
    // icons are only remembered.
    void learnBrowserWindows(const std::vector<WindowEntry>& entries);
    // Makes every running inspection stale.
    void invalidateBrowserInspections();
    void rememberBrowserIcon(const QImage& icon, WindowID windowID, const QString& title,
                             const std::optional<IconTint>& tint);
    void forgetBrowserIcon(WindowID windowID);
    // A closed window: forgets what was learned of it.
    void forgetWindow(WindowID windowID);

    // Browser and site-icon requests whose answers have not reached the main thread;
    // site icons fetched for other cards count too.
    int requestsInFlight() const { return browserRequestsInFlight_; }
    void requestStarted() { ++browserRequestsInFlight_; }
    void requestAnswered() { --browserRequestsInFlight_; }

    BrowserTabService& tabs() const { return *browserTabs_; }
    BrowserFaviconService& favicons() const { return *browserFavicons_; }
    quint64 inspectionGeneration() const { return browserInspectionGeneration_; }
    // What has been learned, by window number.
    std::unordered_set<WindowID>& knownIncognitoWindowIDs() { return knownIncognitoWindowIDs_; }
    const std::unordered_set<WindowID>& knownIncognitoWindowIDs() const { return knownIncognitoWindowIDs_; }
    const std::unordered_set<WindowID>& incognitoResolvedWindowIDs() const { return incognitoResolvedWindowIDs_; }
    std::unordered_map<WindowID, std::int64_t>& scriptedWindowIdentifiers() { return scriptedWindowIdentifiers_; }
    const std::unordered_map<WindowID, std::int64_t>& scriptedWindowIdentifiers() const
    {
        return scriptedWindowIdentifiers_;
    }
    const std::unordered_map<WindowID, CachedBrowserIcon>& rememberedIcons() const { return browserIconsByWindowID_; }
    const std::vector<WindowID>& iconOrder() const { return browserIconOrder_; } // least recently used first

private:
    // One refresh or learn inspection of the browser windows, and its steps.
    struct BrowserInspection;
    void beginBrowserInspection(const std::shared_ptr<BrowserInspection>& inspection);
    void runBrowserListingPass(const std::shared_ptr<BrowserInspection>& inspection);
    void finishBrowserListingPass(const std::shared_ptr<BrowserInspection>& inspection,
                                  const std::vector<ScriptedBrowserWindow>& scripted);
    void startSiteIconTask(WindowID windowID, const QString& url, quint64 generation, std::optional<int> presentationID);
    void applyPendingTabSearch()
    {
        if (onScriptedWindowsPaired)
            onScriptedWindowsPaired();
    }
    static std::vector<WindowEntry> browserWindowCandidates(const std::vector<WindowEntry>& entries)
    {
        return candidates(entries);
    }

    struct Platform {
        std::shared_ptr<Scheduler> mainThread;
    };
    OverlayState* state_;
    Platform platform_;
    std::unique_ptr<BrowserTabService> browserTabs_;
    std::unique_ptr<BrowserFaviconService> browserFavicons_;

    std::unordered_set<WindowID> knownIncognitoWindowIDs_;
    std::unordered_set<WindowID> incognitoResolvedWindowIDs_;
    std::unordered_map<WindowID, CachedBrowserIcon> browserIconsByWindowID_;
    std::vector<WindowID> browserIconOrder_; // least recently used first
    std::unordered_map<WindowID, std::int64_t> scriptedWindowIdentifiers_;
    quint64 browserInspectionGeneration_ = 0;
    std::optional<QFuture<void>> browserAuthorizationTask_;
    int browserRequestsInFlight_ = 0;
};

} // namespace ambrellis
