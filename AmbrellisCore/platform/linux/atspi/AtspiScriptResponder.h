#pragma once

#include "platform/ApplicationScripting.h"
#include "platform/ScriptedBrowser.h"
#include "platform/Workspace.h"
#include "platform/linux/atspi/AtspiTabStrips.h"
#include "platform/linux/x11/XConnection.h"

#include <memory>
#include <mutex>
#include <set>

namespace ambrellis {

// Linux has no general route for scripting other applications. The scripts the
// system sends to browsers and terminals (listings of tabs and windows, selecting a
// tab) are recognised and answered from the tab strips their windows expose on the
// accessibility bus, in the replies' own format: the scripting window id is the X
// window, a tab's address is known for the shown tab only, and a window is
// "incognito" where the browser marks it private. Any other script, and every script
// without an X connection or an accessibility bus, is answered as one addressed to an
// application that is not running. Safe on any thread; replies block for the bus.
class AtspiScriptResponder final : public ApplicationScripting {
public:
    AtspiScriptResponder() = default;
    AtspiScriptResponder(std::shared_ptr<XConnection> connection, std::shared_ptr<const Workspace> workspace,
                         std::shared_ptr<AtspiTabStrips> strips);

    ScriptResult execute(const QString& source) override;
    // One record per X window, with every tab of its strip.
    bool listsTerminalTabsByWindow() const override { return true; }

    // What a listing waits for the applications at most, inside the tab search's
    // 750 ms, with room for the answer to reach the overlay.
    static constexpr std::chrono::milliseconds listingBudget{600};

private:
    struct Window;
    ScriptResult answer(ScriptedBrowser browser, const QString& source);
    std::vector<Window> windowsOf(ScriptedBrowser browser) const;
    ScriptResult listTabs(ScriptedBrowser browser, bool asksMode, bool terminal);
    ScriptResult listWindows(ScriptedBrowser browser);
    ScriptResult selectTab(ScriptedBrowser browser, std::int64_t window, std::int64_t tabIndex);
    // The strips of the windows, each process within the listing's budget.
    std::vector<std::optional<AtspiTabStrip>> stripsOf(const std::vector<Window>& windows);
    // Starts the reads of every running supported application.
    void readAheadAll(AtspiTabStrips::Deadline deadline) const;
    // Says once per process that a running browser shows nothing on the bus, and why.
    void tellIfAbsent(ScriptedBrowser browser, ProcessID pid);
    // Whether the process was started with --force-renderer-accessibility.
    static bool hasRendererAccessibilityFlag(ProcessID pid);

    std::shared_ptr<XConnection> x_;
    std::shared_ptr<const Workspace> workspace_;
    std::shared_ptr<AtspiTabStrips> strips_;
    std::mutex mutex_;
    std::set<ProcessID> toldAbsent_; // processes whose absence from the bus was logged
};

} // namespace ambrellis
