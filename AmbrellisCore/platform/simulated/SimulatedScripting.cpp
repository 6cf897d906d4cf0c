/*
 * Answers AppleScript sources without interpreting them: execute finds the addressed application
 * by name, then recognises the kind of script by marker phrases and builds the reply from the
 * simulated browser windows. Listings return one string of records, fields and items split by
 * control characters; selecting a tab changes the stored window and then the desktop. mutex_
 * guards the windows, settings and counters and is released before the desktop is read or changed.
 * Tab listings can be held at a gate to overlap them with other work. The marker phrases must
 * match the wording of the scripts sent, or a script ends in an error.
 */
#include "platform/simulated/SimulatedScripting.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>

namespace ambrellis {

namespace {

// kRecord separates windows, kField the fields of one window and kItem the tabs inside one field.
const QString kRecord = QString(QChar(0x0003));
const QString kField = QString(QChar(0x0001));
const QString kItem = QString(QChar(0x0002));

// What the script's own replacement handler does to one value.
QString cleaned(QString value)
{
    // A separator inside a title would shift all that follows it when the reply is split. Each one
    // becomes a single space, so "a", kItem, "b" turns into "a b" and stays one item.
    for (const QString& d : {kRecord, kField, kItem})
        value.replace(d, QStringLiteral(" "));
    return value;
}

// Whether the script passes `expression` through its replacement handler.
bool cleans(const QString& source, const QString& expression)
{
    // The script must both define the handler, at the start of a line, and call it on the
    // expression. A call without the definition does not count.
    if (!source.contains(QStringLiteral("\non cleaned(")))
        return false;
    // Just the beginning of the argument is compared, so the expression may go on after the
    // matched text.
    return source.contains(QStringLiteral("my cleaned(") + expression)
           || source.contains(QStringLiteral("my cleanedList(") + expression);
}

// Up to 15 significant digits without trailing zeros: 100.0 becomes "100" and 12.5 stays "12.5".
QString number(double v) { return QString::number(v, 'g', 15); }

// Gives left, top, right and bottom edges, not a size: a frame at 10, 20 that is 300 wide and 200
// high yields 10, 20, 310, 220.
QStringList bounds(const Rect& frame)
{
    const Rect f = frame.standardized();
    return {number(f.minX()), number(f.minY()), number(f.maxX()), number(f.maxY())};
}

// Returns the number in the pattern's first group, so the pattern needs one. Gives nothing if
// there is no match or the digits do not fit 64 bits.
std::optional<std::int64_t> capture(const QString& source, const QString& pattern)
{
    const auto m = QRegularExpression(pattern).match(source);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

// Uses the same phrases as the dispatch at the end of execute. Change both together, or listings
// will slip past the gate.
bool isTabListing(ScriptedBrowser browser, const QString& source)
{
    if (browser == ScriptedBrowser::terminal)
        return source.contains(QStringLiteral("set labels to {}"));
    return source.contains(QStringLiteral("of tabs of w"));
}

} // namespace

SimulatedScripting::~SimulatedScripting()
{
    std::lock_guard lock(mutex_);
    closing_ = true;
    gateChanged_.notify_all();
}

// The caller must hold lock, which is given up while waiting. The release count is remembered on
// entry, so a release frees the listings already held, while one that arrives later waits for the
// next release or for holding to be turned off.
void SimulatedScripting::passTabListingGate(std::unique_lock<std::mutex>& lock)
{
    if (!holdsTabListings_)
        return;
    const quint64 releases = releases_;
    ++heldTabListings_;
    gateChanged_.notify_all();
    gateChanged_.wait(lock, [&] { return closing_ || releases_ != releases || !holdsTabListings_; });
    --heldTabListings_;
}

void SimulatedScripting::setHoldsTabListings(bool holds)
{
    std::lock_guard lock(mutex_);
    holdsTabListings_ = holds;
    gateChanged_.notify_all();
}

// True once at least count listings are held; false after ten seconds of real time, so a test that
// goes wrong does not hang.
bool SimulatedScripting::waitForHeldTabListings(std::size_t count)
{
    std::unique_lock lock(mutex_);
    return gateChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return heldTabListings_ >= count; });
}

void SimulatedScripting::releaseTabListings()
{
    std::lock_guard lock(mutex_);
    ++releases_;
    gateChanged_.notify_all();
}

QString SimulatedBrowserWindow::displayName() const
{
    if (name)
        return *name;
    // activeTab counts from 1 as in the scripts, so 2 means tabs[1]. A value of 0 or past the last
    // tab gives an empty name.
    if (activeTab >= 1 && activeTab <= static_cast<int>(tabs.size()))
        return tabs[static_cast<std::size_t>(activeTab - 1)].title;
    return {};
}

std::int64_t SimulatedScripting::addWindow(Browser browser, SimulatedBrowserWindow window)
{
    std::lock_guard lock(mutex_);
    // An id of 0 asks for a generated one; an id set by the test is kept and not checked for
    // duplicates.
    if (window.id == 0)
        window.id = nextID_++;
    const std::int64_t id = window.id;
    applications_[browser].windows.push_back(std::move(window));
    return id;
}

// The change runs while mutex_ is held, so it must not call back into this object. An unknown id
// changes nothing.
void SimulatedScripting::updateWindow(Browser browser, std::int64_t id,
                                      const std::function<void(SimulatedBrowserWindow&)>& change)
{
    std::lock_guard lock(mutex_);
    for (auto& w : applications_[browser].windows) {
        if (w.id == id)
            change(w);
    }
}

// Returns a copy, so the listing methods can walk the windows without holding the lock.
std::vector<SimulatedBrowserWindow> SimulatedScripting::windows(Browser browser) const
{
    std::lock_guard lock(mutex_);
    auto it = applications_.find(browser);
    return it == applications_.end() ? std::vector<SimulatedBrowserWindow>{} : it->second.windows;
}

std::optional<SimulatedBrowserWindow> SimulatedScripting::window(Browser browser, std::int64_t id) const
{
    for (const auto& w : windows(browser)) {
        if (w.id == id)
            return w;
    }
    return std::nullopt;
}

void SimulatedScripting::setRefusesAutomation(Browser browser, bool refuses)
{
    std::lock_guard lock(mutex_);
    applications_[browser].refusesAutomation = refuses;
}

// A set answer replaces the simulated reply to every script for this application; no value brings
// the simulation back.
void SimulatedScripting::setAnswer(Browser browser, std::optional<ScriptResult> answer)
{
    std::lock_guard lock(mutex_);
    applications_[browser].answer = std::move(answer);
}

QStringList SimulatedScripting::scripts() const
{
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::size_t SimulatedScripting::scriptCount(Browser browser) const
{
    std::lock_guard lock(mutex_);
    auto it = applications_.find(browser);
    return it == applications_.end() ? 0 : it->second.scripts;
}

// Needs a desktop application with the browser's bundle identifier that has not terminated. Adding
// browser windows here does not make it run.
bool SimulatedScripting::isRunning(Browser browser) const
{
    const QString bundle = ScriptedBrowsers::bundleIdentifier(browser);
    return desktop_.read([&](const SimulatedDesktop::State& s) {
        return std::any_of(s.applications.begin(), s.applications.end(),
                           [&](const auto& a) { return a.bundleIdentifier == bundle && !a.isTerminated; });
    });
}

// The checks run in a fixed order: the script must name a known application, then a set answer
// wins, then the application must be running, then automation must be allowed. After that the
// marker phrases pick the reply.
ScriptResult SimulatedScripting::execute(const QString& source)
{
    const auto tell = QRegularExpression(QStringLiteral("tell application \"([^\"]*)\"")).match(source);
    if (!tell.hasMatch())
        return ScriptResult::notCompiled();
    std::optional<Browser> browser;
    for (Browser b : ScriptedBrowsers::all()) {
        if (ScriptedBrowsers::displayName(b) == tell.captured(1))
            browser = b;
    }
    // The scripting system cannot resolve the terms of an application it does not know.
    if (!browser)
        return ScriptResult::notCompiled();
    {
        std::unique_lock lock(mutex_);
        // Scripts that name no known application have returned by now, so they are neither
        // recorded nor counted.
        scripts_ << source;
        // The gate comes before the answer is looked up, so an answer set while a listing is held
        // applies to that listing.
        if (isTabListing(*browser, source))
            passTabListingGate(lock);
        auto& app = applications_[*browser];
        ++app.scripts;
        // Returned before the running and permission checks, so a set answer works without a
        // running application.
        if (app.answer)
            return *app.answer;
    }
    if (!isRunning(*browser))
        return ScriptResult::error(applicationNotRunning, QStringLiteral("Application isn’t running."));
    {
        std::lock_guard lock(mutex_);
        if (applications_[*browser].refusesAutomation)
            return ScriptResult::error(automationRefused, QStringLiteral("Not authorized to send Apple events to %1.")
                                                              .arg(ScriptedBrowsers::displayName(*browser)));
    }
    // Tested ahead of the listings and for all browsers, Terminal included.
    if (source.contains(QStringLiteral("set targetWindow to window id ")))
        return selectTab(*browser, source);
    if (*browser == Browser::terminal) {
        if (source.contains(QStringLiteral("set labels to {}")))
            return listTerminalTabs(source);
        if (source.contains(QStringLiteral("repeat with i from 1 to (count of windows)")))
            return listWindows(*browser, source);
    } else {
        if (source.contains(QStringLiteral("of tabs of w")))
            return listTabs(*browser, source);
        if (source.contains(QStringLiteral("set edges to bounds of w")))
            return listWindows(*browser, source);
    }
    // Reached by a script for a known, running application that matches no marker phrase.
    return ScriptResult::error(-2753, QStringLiteral("The variable is not defined."));
}

// Builds id, mode, titles and addresses for each window. Window 7 with tabs A and B gives 7, the
// mode, "A" and "B" joined by kItem, then their addresses joined the same way, so title and
// address share a position. Values are cleaned just where the script itself does so; a script that
// skips it gets separators in titles back raw.
ScriptResult SimulatedScripting::listTabs(Browser browser, const QString& source) const
{
    const QString titleProperty = browser == Browser::safari ? QStringLiteral("name") : QStringLiteral("title");
    const bool cleanTitles = cleans(source, titleProperty + QStringLiteral(" of tabs of w"));
    const bool cleanURLs = cleans(source, QStringLiteral("URL of tabs of w"));
    const bool cleanMode = cleans(source, QStringLiteral("mode of w as text"));
    const bool asksMode = source.contains(QStringLiteral("mode of w as text"));
    QStringList records;
    for (const auto& w : windows(browser)) {
        QStringList titles;
        QStringList urls;
        for (const auto& t : w.tabs) {
            titles << (cleanTitles ? cleaned(t.title) : t.title);
            urls << (cleanURLs ? cleaned(t.url) : t.url);
        }
        // Asking for a mode the browser does not report fails the whole listing at its first
        // window. With no windows the listing succeeds and is empty.
        if (asksMode && !ScriptedBrowsers::reportsWindowMode(browser))
            return ScriptResult::error(-1728, QStringLiteral("Can’t get mode of window id %1.").arg(w.id));
        const QString mode = asksMode ? (cleanMode ? cleaned(w.mode) : w.mode) : QStringLiteral("unknown");
        records << QString::number(w.id) + kField + mode + kField + titles.join(kItem) + kField + urls.join(kItem);
    }
    return ScriptResult::value(records.join(kRecord));
}

// Gives eight fields per window: id, mode, name, four edges and the active tab's address. Terminal
// windows send "unknown" as mode and an empty address, so the positions stay the same for all.
ScriptResult SimulatedScripting::listWindows(Browser browser, const QString& source) const
{
    const bool terminal = browser == Browser::terminal;
    const bool cleanName = cleans(source, QStringLiteral("name of w as text"));
    const bool cleanMode = cleans(source, QStringLiteral("mode of w as text"));
    const bool cleanAddress = cleans(source, QStringLiteral("activeAddress"));
    QStringList records;
    for (const auto& w : windows(browser)) {
        if (!terminal && !ScriptedBrowsers::reportsWindowMode(browser))
            return ScriptResult::error(-1728, QStringLiteral("Can’t get mode of window id %1.").arg(w.id));
        QString address;
        // Without a valid active tab the address stays empty, but its field is still sent.
        if (!terminal && w.activeTab >= 1 && w.activeTab <= static_cast<int>(w.tabs.size()))
            address = w.tabs[static_cast<std::size_t>(w.activeTab - 1)].url;
        const QString mode = terminal ? QStringLiteral("unknown") : (cleanMode ? cleaned(w.mode) : w.mode);
        const QString name = cleanName ? cleaned(w.displayName()) : w.displayName();
        QStringList fields{QString::number(w.id), mode, name};
        fields << bounds(w.frame);
        fields << (cleanAddress ? cleaned(address) : address);
        records << fields.join(kField);
    }
    return ScriptResult::value(records.join(kRecord));
}

// Gives six fields per window: id, four edges and the tab labels joined by kItem.
ScriptResult SimulatedScripting::listTerminalTabs(const QString& source) const
{
    const bool cleanLabels = cleans(source, QStringLiteral("label"));
    QStringList records;
    for (const auto& w : windows(Browser::terminal)) {
        QStringList labels;
        for (const auto& t : w.tabs) {
            // A tab without a custom title is labelled with its tty.
            const QString label = t.customTitle.isEmpty() ? t.tty : t.customTitle;
            labels << (cleanLabels ? cleaned(label) : label);
        }
        QStringList fields{QString::number(w.id)};
        fields << bounds(w.frame);
        fields << labels.join(kItem);
        records << fields.join(kField);
    }
    return ScriptResult::value(records.join(kRecord));
}

ScriptResult SimulatedScripting::selectTab(Browser browser, const QString& source)
{
    // The minus sign is accepted so that a negative number gets the error for a missing window or
    // a bad index, not the one for a script that does not compile.
    const auto windowID = capture(source, QStringLiteral("set targetWindow to window id (-?\\d+)"));
    // Terminal and Safari scripts name the tab as "tab 2 of targetWindow"; the other browsers set
    // "active tab index of targetWindow to 2".
    const auto tabIndex = browser == Browser::terminal || browser == Browser::safari
                              ? capture(source, QStringLiteral("tab (-?\\d+) of targetWindow"))
                              : capture(source, QStringLiteral("active tab index of targetWindow to (-?\\d+)"));
    if (!windowID || !tabIndex)
        return ScriptResult::notCompiled();
    WindowID desktopWindow = 0;
    std::optional<QString> newTitle;
    {
        std::lock_guard lock(mutex_);
        auto& list = applications_[browser].windows;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.id == *windowID; });
        if (it == list.end())
            return ScriptResult::error(-1728, QStringLiteral("Can’t get window id %1.").arg(*windowID));
        // Tabs count from 1: with three tabs, 0 and 4 are refused and the window stays as it was.
        if (*tabIndex < 1 || *tabIndex > static_cast<std::int64_t>(it->tabs.size()))
            return ScriptResult::error(-1719, QStringLiteral("Invalid index."));
        it->activeTab = static_cast<int>(*tabIndex);
        // Read after activeTab has changed, so it is the new tab's title. A window with a name of
        // its own keeps its desktop title.
        if (!it->name)
            newTitle = it->displayName();
        desktopWindow = it->desktopWindow;
        // Moves the window to the front and keeps the others in order: A, B, C with C selected
        // becomes C, A, B. Afterwards it points at another window, so the title and desktop window
        // are copied first.
        std::rotate(list.begin(), it, it + 1); // "set index of targetWindow to 1"
    }
    // Runs with mutex_ released, on the copied values. A window with desktopWindow 0 is tied to no
    // desktop window, so just the stored list changes.
    if (desktopWindow != 0) {
        const auto pid = desktop_.read([&](const SimulatedDesktop::State& s) -> std::optional<ProcessID> {
            if (const auto* w = s.window(desktopWindow))
                return w->pid;
            return std::nullopt;
        });
        if (newTitle)
            desktop_.updateWindow(desktopWindow, [&](SimulatedDesktop::Window& w) { w.title = *newTitle; });
        // The process is known just when the desktop still has the window; otherwise no
        // application is activated.
        if (pid)
            desktop_.activate(*pid);
        desktop_.raise(desktopWindow);
    }
    // Success without a value, as the script has nothing to report.
    return ScriptResult::value(std::nullopt);
}

} // namespace ambrellis
