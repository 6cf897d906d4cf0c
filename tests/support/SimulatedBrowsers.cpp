/*
 * Enters a browser window in the simulated desktop and in scripting, and ties the two records
 * together by the desktop number. launch() gives the process that windows are added to. window()
 * adds the desktop window first, because both the scripting record and the tab strip need its
 * number. A press on the strip then runs back through both records.
 */
#include "support/SimulatedBrowsers.h"

namespace ambrellis::test {

ProcessID SimulatedBrowsers::launch(Browser browser)
{
    return platform.app(BrowserTab::displayName(browser), BrowserTab::bundleIdentifier(browser));
}

SimulatedBrowsers::Window SimulatedBrowsers::window(ProcessID pid, Browser browser, const std::vector<Tab>& tabs,
                                                    Rect frame, const QString& mode, bool withStrip)
{
    Window out;
    SimulatedBrowserWindow w;
    w.mode = mode;
    w.frame = frame;
    // Scripting gets the title and URL alone; the indicator reaches only the strip's button
    // description.
    for (const auto& t : tabs)
        w.tabs.push_back({t.title, t.url, {}, {}});
    out.number = platform.window(pid, w.displayName(), frame);
    w.desktopWindow = out.number;
    out.scriptingID = scripting.addWindow(browser, std::move(w));
    if (withStrip) {
        std::vector<SimulatedTabButton> buttons;
        for (const auto& t : tabs) {
            // A title "News" with the indicator "Muted" gives "News – Muted"; without an indicator
            // the description is the bare title.
            const QString description =
                t.indicator.isEmpty() ? t.title : t.title + QStringLiteral(" \u2013 ") + t.indicator;
            buttons.push_back({t.title, description});
        }
        // The press callback outlives this call, so it captures member pointers and copied IDs
        // instead of references to locals. This object must therefore stay at its address for as
        // long as the strip can be pressed.
        SimulatedScripting* s = &scripting;
        SimulatedDesktop* d = &platform.desktop;
        const std::int64_t id = out.scriptingID;
        const WindowID number = out.number;
        out.strip =
            SimulatedTabStrip::install(platform.desktop, out.number, buttons, [s, d, browser, id, number](int position) {
                QString title;
                // The tab is selected before displayName() is read, so the title carried to the
                // desktop belongs to the newly active tab.
                s->updateWindow(browser, id, [&](SimulatedBrowserWindow& sw) {
                    sw.activeTab = position;
                    title = sw.displayName();
                });
                d->updateWindow(number, [&](SimulatedDesktop::Window& dw) { dw.title = title; });
            });
    }
    return out;
}

SimulatedBrowsers::Window SimulatedBrowsers::terminalWindow(ProcessID pid, const std::vector<SimulatedBrowserTab>& tabs,
                                                            Rect frame)
{
    Window out;
    SimulatedBrowserWindow w;
    w.frame = frame;
    w.tabs = tabs;
    // The first tab names the window: its custom title wins, then its tty, and no tabs give an
    // empty name. The name is set even then, so dereferencing it below is valid.
    w.name =
        tabs.empty() ? QString() : (tabs.front().customTitle.isEmpty() ? tabs.front().tty : tabs.front().customTitle);
    out.number = platform.window(pid, *w.name, frame);
    w.desktopWindow = out.number;
    out.scriptingID = scripting.addWindow(Browser::terminal, std::move(w));
    return out;
}

} // namespace ambrellis::test
