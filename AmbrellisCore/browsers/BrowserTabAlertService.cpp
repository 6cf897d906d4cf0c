/*
 * Finds the tab buttons of browser windows in the accessibility tree and uses them to list tabs,
 * press one, or collect media indicators. The paths share one route: application element, its
 * windows, the tab strip of a window, then the buttons of that strip. A tab's number is its
 * 1-based place among those buttons, so listing and selecting must obtain the buttons in the same
 * way. Elements receive the short messaging timeout before they are queried, which bounds the wait
 * on a browser that does not answer.
 */
#include "browsers/BrowserTabAlertService.h"

#include "platform/AXNames.h"
#include "platform/ProcessKey.h"

#include "windows/AXBridge.h"

#include "common/Log.h"
#include "common/Text.h"

#include <cstdint>

namespace ambrellis {

namespace {

const QString kAlertSeparator = QStringLiteral(" \u2013 ");
const QString kAnnotationSeparator = QStringLiteral(" - ");

// A null element, a missing attribute and a value that is not a string all come back as absent.
std::optional<QString> readString(const AXElementRef& e, const QString& attribute)
{
    return e ? e->attributeValue(attribute).as<QString>() : std::nullopt;
}

// The element's children, each given the messaging timeout; none when unreadable.
std::vector<AXElementRef> children(const AXElementRef& e, std::size_t limit = SIZE_MAX)
{
    std::vector<AXElementRef> out;
    if (!e)
        return out;
    auto list = e->attributeValue(AXName::children).as<std::vector<AXElementRef>>();
    if (!list)
        return out;
    for (auto& child : *list) {
        // The limit counts the children kept, so null entries do not use it up.
        if (out.size() >= limit)
            break;
        if (!child)
            continue;
        child->setMessagingTimeout(BrowserTabAlertService::messagingTimeout);
        out.push_back(std::move(child));
    }
    return out;
}

std::vector<AXElementRef> windowsOf(const AXElementRef& application)
{
    std::vector<AXElementRef> out;
    auto list = application->attributeValue(AXName::windows).as<std::vector<AXElementRef>>();
    if (!list)
        return out;
    for (auto& w : *list) {
        if (!w)
            continue;
        // Set here because the walk for the tab strip starts by querying this element.
        w->setMessagingTimeout(BrowserTabAlertService::messagingTimeout);
        out.push_back(std::move(w));
    }
    return out;
}

} // namespace

AXElementRef BrowserTabAlertService::applicationElement(ProcessID pid)
{
    // Null when no element could be obtained, which callers must check before asking for windows.
    AXElementRef app = accessibility_.applicationElement(pid);
    if (app)
        app->setMessagingTimeout(messagingTimeout);
    return app;
}

std::optional<WindowID> BrowserTabAlertService::windowID(const AXElementRef& window)
{
    return AXBridge::windowID(accessibility_, window);
}

std::optional<std::size_t> BrowserTabAlertService::preferredTabStripIndex(const std::vector<int>& tabCounts)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < tabCounts.size(); ++i) {
        // The strict comparison keeps the first of equal counts: {3, 5, 5} gives index 1, and {0,
        // 0} gives index 0.
        if (!best || tabCounts[i] > tabCounts[*best])
            best = i;
    }
    return best;
}

std::vector<AXElementRef> BrowserTabAlertService::tabButtons(const AXElementRef& strip)
{
    std::vector<AXElementRef> out;
    for (auto& child : children(strip, maximumStripChildren)) {
        // The limit covers every child of the strip, whether or not it is a tab button. A child
        // whose subrole cannot be read is left out, and the order of the children is kept because
        // tab numbers derive from it.
        if (readString(child, AXName::subrole) == AXName::tabButton)
            out.push_back(std::move(child));
    }
    return out;
}

AXElementRef BrowserTabAlertService::tabStrip(const AXElementRef& window)
{
    if (!window)
        return nullptr;
    // The walk goes level by level and asks each element for its role, so its cost grows with the
    // number of elements visited. Limiting both depth and roles keeps it out of page content.
    std::vector<AXElementRef> frontier{window};
    std::vector<AXElementRef> groups;
    for (int level = 1; level <= maximumSearchDepth && !frontier.empty(); ++level) {
        std::vector<AXElementRef> next;
        for (const auto& e : frontier) {
            const QString role = readString(e, AXName::role).value_or(QString());
            if (role == QLatin1String("AXTabGroup")) {
                // A tab group is a candidate and is not searched further, so a group nested inside
                // it is not considered.
                groups.push_back(e);
            } else if (role == QLatin1String("AXWindow") || role == QLatin1String("AXGroup")
                       || role == QLatin1String("AXToolbar")) {
                auto kids = children(e);
                next.insert(next.end(), std::make_move_iterator(kids.begin()), std::make_move_iterator(kids.end()));
            }
        }
        frontier = std::move(next);
    }
    // The counts run parallel to `groups`, so the chosen index applies to both. A group without
    // tab buttons can still win when no group has any.
    std::vector<int> counts;
    counts.reserve(groups.size());
    for (const auto& g : groups)
        counts.push_back(static_cast<int>(tabButtons(g).size()));
    const auto index = preferredTabStripIndex(counts);
    return index ? groups[*index] : nullptr;
}

std::vector<BrowserTab> BrowserTabAlertService::tabsInStrip(const AXElementRef& strip, WindowID windowID,
                                                            BrowserTab::Browser browser)
{
    std::vector<BrowserTab> out;
    const auto buttons = tabButtons(strip);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const auto title = readString(buttons[i], AXName::title);
        QString label = text::trimmed(title.value_or(QString()));
        if (label.isEmpty()) {
            // Without a title the description leads with it: "News – Audio playing".
            QString head = readString(buttons[i], AXName::description).value_or(QString());
            // The alert part is cut before the annotation: "News - Pinned – Audio playing" becomes
            // "News - Pinned" and then "News". Each cut is made at the first occurrence of its
            // separator.
            if (const qsizetype cut = head.indexOf(kAlertSeparator); cut >= 0)
                head.truncate(cut);
            if (const qsizetype cut = head.indexOf(kAnnotationSeparator); cut >= 0)
                head.truncate(cut);
            label = text::trimmed(head);
        }
        if (label.isEmpty())
            continue; // the position still counts, so later tabs keep theirs
        BrowserTab tab;
        tab.browser = browser;
        // This is the window server's number, not the browser's scripting id, and the flag set
        // below tells the two apart.
        tab.windowIdentifier = windowID;
        tab.tabIndex = static_cast<std::int64_t>(i) + 1;
        tab.title = label;
        tab.usesNativeWindowIdentifier = true;
        out.push_back(std::move(tab));
    }
    return out;
}

std::vector<std::pair<std::optional<WindowID>, AXElementRef>>
BrowserTabAlertService::tabStrips(const AXElementRef& application)
{
    std::vector<std::pair<std::optional<WindowID>, AXElementRef>> out;
    for (const auto& w : windowsOf(application)) {
        // A missing number is passed on instead of dropping the window: listing by process skips
        // such a window, while the survey still reports its indicators.
        const auto number = windowID(w);
        if (AXElementRef strip = tabStrip(w))
            out.emplace_back(number, std::move(strip));
    }
    return out;
}

std::vector<BrowserTab> BrowserTabAlertService::tabsInProcess(ProcessID processID, BrowserTab::Browser browser)
{
    std::vector<BrowserTab> out;
    // Zero returns silently, while other values that name no process leave a log entry.
    if (!ProcessKey::isProcess(processID)) {
        if (processID != 0)
            Log::registry().debug(
                QStringLiteral("no tabs read by process for application %1: it has no process").arg(processID));
        return out;
    }
    // Without the Accessibility permission the result is empty, just as for a process that has no
    // tabs.
    if (!accessibility_.isProcessTrusted())
        return out;
    AXElementRef app = applicationElement(processID);
    if (!app)
        return out;
    for (const auto& [number, strip] : tabStrips(app)) {
        if (!number)
            continue;
        auto tabs = tabsInStrip(strip, *number, browser);
        out.insert(out.end(), std::make_move_iterator(tabs.begin()), std::make_move_iterator(tabs.end()));
    }
    return out;
}

std::vector<BrowserTab> BrowserTabAlertService::tabsInWindow(const AXElementRef& window, WindowID windowID,
                                                             BrowserTab::Browser browser)
{
    if (!window)
        return {};
    // The element comes from the caller and may not have the timeout yet.
    window->setMessagingTimeout(messagingTimeout);
    AXElementRef strip = tabStrip(window);
    return strip ? tabsInStrip(strip, windowID, browser) : std::vector<BrowserTab>{};
}

bool BrowserTabAlertService::selectTab(ProcessID processID, WindowID windowID, std::int64_t tabIndex,
                                       const AXElementRef& windowElement)
{
    if (!ProcessKey::isProcess(processID)) {
        if (processID != 0)
            Log::activation().info(QStringLiteral("tab %1 of window %2 not selected: its application has no process")
                                       .arg(tabIndex)
                                       .arg(windowID));
        return false;
    }
    if (!accessibility_.isProcessTrusted())
        return false;
    // A given element is used as it is, without comparing its number with `windowID`; the search
    // runs only when there is none.
    AXElementRef window = windowElement;
    if (!window) {
        AXElementRef app = applicationElement(processID);
        if (!app)
            return false;
        for (const auto& w : windowsOf(app)) {
            // `this->` is needed because the parameter hides the method of the same name. A window
            // without a number equals no id and is passed over.
            if (this->windowID(w) == windowID) {
                window = w;
                break;
            }
        }
        if (!window)
            return false;
    }
    AXElementRef strip = tabStrip(window);
    if (!strip)
        return false;
    // The buttons are read anew, so the index refers to the strip as it is now. Checking the range
    // before activation means that an outdated index fails without bringing the browser forward.
    const auto buttons = tabButtons(strip);
    if (tabIndex < 1 || tabIndex > static_cast<std::int64_t>(buttons.size()))
        return false;
    workspace_.activateApplication(processID);
    const bool pressed =
        buttons[static_cast<std::size_t>(tabIndex - 1)]->performAction(AXName::press) == AXError::success;
    // The window is raised and made main and focused even if the press failed. The results of
    // these steps are ignored, so the return value speaks for the press alone.
    window->performAction(AXName::raise);
    window->setAttributeValue(AXName::main, true);
    window->setAttributeValue(AXName::focused, true);
    return pressed;
}

TabMediaAlert::Survey BrowserTabAlertService::survey(const std::set<ProcessID>& browserProcesses)
{
    TabMediaAlert::Survey result;
    if (browserProcesses.empty() || !accessibility_.isProcessTrusted())
        return result;
    for (ProcessID pid : browserProcesses) {
        AXElementRef app = applicationElement(pid);
        if (!app)
            continue;
        // A button is reported when its description holds an alert, whether or not it has a title.
        // The window number in the reading may be absent.
        for (const auto& [number, strip] : tabStrips(app)) {
            for (const auto& button : tabButtons(strip)) {
                const auto description = readString(button, AXName::description);
                if (!description)
                    continue;
                if (auto alert = TabMediaAlert::alert(*description))
                    result.readings.push_back({pid, number, *description, *alert});
            }
        }
    }
    return result;
}

} // namespace ambrellis
