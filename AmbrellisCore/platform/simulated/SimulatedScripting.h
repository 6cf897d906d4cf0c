#pragma once

#include "common/Geometry.h"
#include "platform/ApplicationScripting.h"
#include "platform/simulated/SimulatedDesktop.h"
#include "platform/ScriptedBrowser.h"

#include <QStringList>

#include <condition_variable>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace ambrellis {

// One tab of a simulated scriptable application. Terminal tabs are labelled by
// their custom title, else their tty.
struct SimulatedBrowserTab {
    QString title;
    QString url;
    QString customTitle;
    QString tty;
};

struct SimulatedBrowserWindow {
    std::int64_t id = 0;                     // scripting id; 0: assigned by addWindow
    QString mode = QStringLiteral("normal"); // "normal" or "incognito"
    std::optional<QString> name;             // absent: the active tab's title, as browsers name windows
    Rect frame;                              // reported as bounds {left, top, right, bottom}
    std::vector<SimulatedBrowserTab> tabs;
    int activeTab = 1;          // 1-based
    WindowID desktopWindow = 0; // the desktop window it stands for; 0: none

    QString displayName() const;
};

// Scripting of the simulated desktop's browsers and Terminal. It recognises the
// scripts the system sends (listings of tabs and windows, tab selection), answers
// them from its model of windows and tabs, and applies a script's delimiter
// replacement to exactly the values the script passes through it, so a script
// that forgets one shows the fault a real browser would. An application is
// scripted only while the desktop runs an application with its bundle identifier.
// Thread-safe.
class SimulatedScripting final : public ApplicationScripting {
public:
    using Browser = ScriptedBrowser;

    explicit SimulatedScripting(SimulatedDesktop& desktop) : desktop_(desktop) {}
    ~SimulatedScripting() override; // releases what is held
    SimulatedScripting(const SimulatedScripting&) = delete;
    SimulatedScripting& operator=(const SimulatedScripting&) = delete;

    // The new window goes behind the application's existing ones.
    std::int64_t addWindow(Browser browser, SimulatedBrowserWindow window);
    void updateWindow(Browser browser, std::int64_t id, const std::function<void(SimulatedBrowserWindow&)>& change);
    std::vector<SimulatedBrowserWindow> windows(Browser browser) const; // front to back
    std::optional<SimulatedBrowserWindow> window(Browser browser, std::int64_t id) const;

    // The user refused Automation for the application (error -1743).
    void setRefusesAutomation(Browser browser, bool refuses);
    // Every script to the application answers this instead of its model; absent
    // restores the model.
    void setAnswer(Browser browser, std::optional<ScriptResult> answer);

    // While holding, tab listings (of browsers and Terminal) wait until released, so
    // a test decides when a fetch answers. Waiting for them gives up after ten seconds
    // of real time and answers false. Release before destroying whoever waits on them.
    void setHoldsTabListings(bool holds);
    bool waitForHeldTabListings(std::size_t count);
    void releaseTabListings();

    // Scripts run so far, in order.
    QStringList scripts() const;
    std::size_t scriptCount(Browser browser) const;

    ScriptResult execute(const QString& source) override;

private:
    struct Application {
        std::vector<SimulatedBrowserWindow> windows;
        bool refusesAutomation = false;
        std::optional<ScriptResult> answer;
        std::size_t scripts = 0;
    };

    bool isRunning(Browser browser) const;
    ScriptResult listTabs(Browser browser, const QString& source) const;
    ScriptResult listWindows(Browser browser, const QString& source) const;
    ScriptResult listTerminalTabs(const QString& source) const;
    ScriptResult selectTab(Browser browser, const QString& source);

    void passTabListingGate(std::unique_lock<std::mutex>& lock);

    SimulatedDesktop& desktop_;
    mutable std::mutex mutex_;
    std::condition_variable gateChanged_;
    bool holdsTabListings_ = false;
    std::size_t heldTabListings_ = 0;
    quint64 releases_ = 0;
    bool closing_ = false;
    std::map<Browser, Application> applications_;
    std::int64_t nextID_ = 1001;
    QStringList scripts_;
};

} // namespace ambrellis
