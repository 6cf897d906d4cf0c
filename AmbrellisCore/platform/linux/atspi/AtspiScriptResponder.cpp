/*
 * Answers scripts by looking for fixed phrases in their text and building the reply from X windows
 * and the tab strips read over the accessibility bus. execute finds the addressed browser, and
 * answer then picks one of three paths: select a tab, list tabs or list windows. Each path starts
 * from windowsOf, which joins running processes to X windows front to back, and hands those
 * windows to stripsOf, whose result keeps their order, so one index names the same window in both.
 * The only state changed here is the set of processes already logged, kept under mutex_.
 */
#include "platform/linux/atspi/AtspiScriptResponder.h"

#include "common/Log.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Requests.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <map>
#include <set>

namespace ambrellis {

namespace {

// The reply nests three levels: records are joined by U+0003, the fields of a record by U+0001 and
// the items inside one field by U+0002.
const QChar kRecord(0x0003);
const QChar kField(0x0001);
const QChar kItem(0x0002);

// Also the answer when no phrase is recognised and when the browser has no window, so callers meet
// a single kind of absence.
ScriptResult notRunning()
{
    return ScriptResult::error(ApplicationScripting::applicationNotRunning,
                               QStringLiteral("Application isn’t running."));
}

// Values come from web pages: the delimiters would forge fields or records.
QString cleaned(QString value)
{
    // Each delimiter becomes one space rather than vanishing, so a title "a", U+0002, "b" turns
    // into "a b": still one item, with its words apart.
    for (QChar d : {kRecord, kField, kItem})
        value.replace(d, QLatin1Char(' '));
    return value;
}

QString bound(double v) { return QString::number(qint64(std::llround(v))); }

std::optional<ScriptedBrowser> addressee(const QString& source)
{
    // The first quoted name after the phrase decides. The expression is static so that it is
    // compiled once and not for each script.
    static const QRegularExpression tell(QStringLiteral("tell application \"([^\"]*)\""));
    const auto match = tell.match(source);
    if (!match.hasMatch())
        return std::nullopt;
    for (ScriptedBrowser b : ScriptedBrowsers::all()) {
        // The comparison is exact and case-sensitive, so a name that differs in any character
        // leaves the script without an addressee.
        if (ScriptedBrowsers::displayName(b) == match.captured(1))
            return b;
    }
    return std::nullopt;
}

// Reads the number held by the pattern's first group, which each pattern passed in must therefore
// have.
std::optional<std::int64_t> captured(const QString& source, const QString& pattern)
{
    const auto match = QRegularExpression(pattern).match(source);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 n = match.captured(1).toLongLong(&ok);
    // toLongLong clears ok on overflow, so a run of digits too long for 64 bits is absent rather
    // than 0.
    return ok ? std::optional<std::int64_t>(n) : std::nullopt;
}

} // namespace

// The frame here is the derived one that replies report. The frame inside window stays as
// X11Clients read it, and that one is used to match accessibility frames.
struct AtspiScriptResponder::Window {
    X11ClientWindow window;
    Rect frame; // global
};

AtspiScriptResponder::AtspiScriptResponder(std::shared_ptr<XConnection> connection,
                                           std::shared_ptr<const Workspace> workspace,
                                           std::shared_ptr<AtspiTabStrips> strips)
    : x_(std::move(connection)), workspace_(std::move(workspace)), strips_(std::move(strips))
{}

ScriptResult AtspiScriptResponder::execute(const QString& source)
{
    const auto browser = addressee(source);
    // A default-constructed responder holds three null pointers and stops here for every script,
    // before the X connection or the bus is touched.
    if (!browser || !x_ || !workspace_ || !strips_ || ScriptedBrowsers::desktopFileID(*browser).isEmpty())
        return notRunning();
    QElapsedTimer timer;
    timer.start();
    const ScriptResult result = answer(*browser, source);
    Log::registry().debug([&] {
        return QStringLiteral("answered a %1 script from the accessibility bus in %2 ms")
            .arg(ScriptedBrowsers::linuxName(*browser))
            .arg(timer.elapsed());
    });
    return result;
}

ScriptResult AtspiScriptResponder::answer(ScriptedBrowser browser, const QString& source)
{
    if (source.contains(QStringLiteral("set targetWindow to window id "))) {
        // The minus sign is accepted so that a negative id is read as a number; it then equals no
        // X window and ends in selectTab's "Can’t get window id" error.
        const auto window = captured(source, QStringLiteral("set targetWindow to window id (-?\\d+)"));
        // Three wordings carry the tab number and are tried in turn. "set current tab of
        // targetWindow to tab 3" fails the first pattern and yields 3 from the second.
        auto tab = captured(source, QStringLiteral("set active tab index of targetWindow to (\\d+)"));
        if (!tab)
            tab = captured(source, QStringLiteral("set current tab of targetWindow to tab (\\d+)"));
        if (!tab)
            tab = captured(source, QStringLiteral("set selected of tab (\\d+) of targetWindow"));
        if (!window || !tab)
            return ScriptResult::notCompiled();
        return selectTab(browser, *window, *tab);
    }
    // The labels phrase marks the terminal form of the listing, whose records carry the window's
    // bounds in place of a mode and addresses.
    const bool terminalLabels = source.contains(QStringLiteral("set labels to {}"));
    if (terminalLabels || source.contains(QStringLiteral("of tabs of w")))
        return listTabs(browser, source.contains(QStringLiteral("mode of w as text")), terminalLabels);
    // Tested after the tab phrases, so a script that holds both kinds is answered with tabs.
    if (source.contains(QStringLiteral("set edges to bounds of w")))
        return listWindows(browser);
    return notRunning();
}

std::vector<AtspiScriptResponder::Window> AtspiScriptResponder::windowsOf(ScriptedBrowser browser) const
{
    std::set<ProcessID> pids;
    for (const RunningApplication& app : workspace_->runningApplications()) {
        if (!app.isTerminated && app.bundleIdentifier
            && ScriptedBrowsers::forBundleIdentifier(*app.bundleIdentifier) == browser)
            pids.insert(app.processIdentifier);
    }
    std::vector<Window> out;
    if (pids.empty() || x_->hasError())
        return out;
    const X11DesktopState state = X11Clients::desktopState(*x_);
    // The stacking list has the front window last. Reversing it puts the front window first, and
    // the records of both listings keep that order.
    const std::vector<xcb_window_t> frontToBack(state.stacking.rbegin(), state.stacking.rend());
    const Point origin = X11Clients::primaryOrigin(*x_);
    for (X11ClientWindow& w : X11Clients::read(*x_, frontToBack)) {
        // Past this test each window has a process id, which stripsOf and listTabs rely on when
        // they dereference it unchecked.
        if (!w.pid || !pids.count(*w.pid) || w.type != X11ClientWindow::Type::normal)
            continue;
        // Where its card is: a window on another page of a large desktop is placed
        // on its own page, or the scripted window and the card never match.
        const Rect frame = X11Clients::toGlobal(X11Clients::frameInItsViewport(w, state), origin);
        out.push_back({std::move(w), frame});
    }
    return out;
}

// Unlike windowsOf this takes the processes of every supported browser, each once, whichever one
// the script addresses.
void AtspiScriptResponder::readAheadAll(AtspiTabStrips::Deadline deadline) const
{
    std::set<ProcessID> pids;
    for (const RunningApplication& app : workspace_->runningApplications()) {
        if (!app.isTerminated && app.bundleIdentifier && app.processIdentifier > 0
            && ScriptedBrowsers::forBundleIdentifier(*app.bundleIdentifier))
            pids.insert(app.processIdentifier);
    }
    for (ProcessID pid : pids)
        strips_->readAhead(pid, deadline);
}

std::vector<std::optional<AtspiTabStrip>> AtspiScriptResponder::stripsOf(const std::vector<Window>& windows)
{
    // Every supported application is read side by side, each within the same budget:
    // the scripts for the others that follow this one find their reads under way.
    const auto deadline = std::chrono::steady_clock::now() + listingBudget;
    readAheadAll(deadline);
    // Windows are grouped so that one process is asked once for all of its windows. With processes
    // 7, 9, 7 the groups are 7: [0, 2] and 9: [1], and the second strip read for process 7 goes to
    // out[2].
    std::map<ProcessID, std::vector<std::size_t>> byProcess;
    for (std::size_t i = 0; i < windows.size(); ++i)
        byProcess[*windows[i].window.pid].push_back(i);
    std::vector<std::optional<AtspiTabStrip>> out(windows.size());
    for (const auto& [pid, indices] : byProcess) {
        std::vector<AtspiWindow> asked;
        for (std::size_t i : indices) {
            const X11ClientWindow& w = windows[i].window;
            asked.push_back({w.id, w.name, w.clientRect, w.frame});
        }
        // The processes are waited for one after another but against the same deadline, so their
        // waits do not add up.
        auto read = strips_->strips(pid, asked, deadline);
        for (std::size_t k = 0; k < indices.size(); ++k)
            out[indices[k]] = std::move(read[k]);
    }
    return out;
}

ScriptResult AtspiScriptResponder::listTabs(ScriptedBrowser browser, bool asksMode, bool terminal)
{
    const auto windows = windowsOf(browser);
    if (windows.empty())
        return notRunning();
    const auto strips = stripsOf(windows);
    QStringList records;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Window& w = windows[i];
        const auto& strip = strips[i];
        // A window without a readable strip gets no record, unlike in listWindows. When no window
        // has one, the reply is an empty value and not an error.
        if (!strip || strip->tabs.empty()) {
            tellIfAbsent(browser, *w.window.pid);
            continue;
        }
        QStringList titles;
        QStringList addresses;
        for (const AtspiTab& tab : strip->tabs) {
            titles << cleaned(tab.title);
            // An address is added for each tab, empty for those not shown, so that position k
            // means the same tab in both lists. Three tabs with the second shown give: empty,
            // address, empty.
            addresses << (tab.selected && strip->documentAddress ? cleaned(*strip->documentAddress) : QString());
        }
        const QString id = QString::number(w.window.id);
        if (terminal) {
            records << (QStringList{id, bound(w.frame.minX()), bound(w.frame.minY()), bound(w.frame.maxX()),
                                    bound(w.frame.maxY()), titles.join(kItem)}
                            .join(kField));
        } else {
            const QString mode = !asksMode          ? QStringLiteral("unknown")
                                 : strip->isPrivate ? QStringLiteral("incognito")
                                                    : QStringLiteral("normal");
            records << (QStringList{id, mode, titles.join(kItem), addresses.join(kItem)}.join(kField));
        }
    }
    return ScriptResult::value(records.join(kRecord));
}

void AtspiScriptResponder::tellIfAbsent(ScriptedBrowser browser, ProcessID pid)
{
    {
        // The lock is released before the calls below, since looking up a registration can wait on
        // the bus.
        std::lock_guard lock(mutex_);
        if (toldAbsent_.count(pid))
            return;
    }
    // Nothing is remembered in this case, so a listing made once the bus is connected can still
    // tell of the process.
    if (strips_->state() != AtspiTabStrips::BusState::connected)
        return;
    const bool chromiumBased = browser != ScriptedBrowser::safari && browser != ScriptedBrowser::terminal;
    const bool flagged = chromiumBased && hasRendererAccessibilityFlag(pid);
    const bool registered = strips_->isRegistered(pid);
    // Chromium without the flag registers windows with no tabs in them.
    if (registered && (!chromiumBased || flagged))
        return;
    {
        // Two threads can both get this far for one process; the one whose insert succeeds logs,
        // and the other leaves.
        std::lock_guard lock(mutex_);
        if (!toldAbsent_.insert(pid).second)
            return;
    }
    const QString who = QStringLiteral("%1 (process %2)").arg(ScriptedBrowsers::linuxName(browser)).arg(pid);
    if (registered)
        Log::registry().info(QStringLiteral("%1 shows no tabs on the accessibility bus: restart it with "
                                            "--force-renderer-accessibility")
                                 .arg(who));
    else
        Log::registry().info(QStringLiteral("%1 is not on the accessibility bus, so its tabs are not listed: %2")
                                 .arg(who, !chromiumBased ? QStringLiteral("restart it now that accessibility is on")
                                           : flagged
                                               ? QStringLiteral("it was started before accessibility was on "
                                                                "(it has --force-renderer-accessibility); restart it")
                                               : QStringLiteral("restart it with --force-renderer-accessibility")));
}

bool AtspiScriptResponder::hasRendererAccessibilityFlag(ProcessID pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A browser's own command line is short; a bound keeps a strange one cheap.
    const QByteArray flag("--force-renderer-accessibility");
    // The kernel separates the arguments by NUL bytes. The flag counts alone or with a value after
    // "=", while a longer option that merely begins with the same words does not.
    for (const QByteArray& argument : file.read(256 * 1024).split('\0')) {
        if (argument == flag || argument.startsWith(flag + '='))
            return true;
    }
    return false;
}

ScriptResult AtspiScriptResponder::listWindows(ScriptedBrowser browser)
{
    const auto windows = windowsOf(browser);
    if (windows.empty())
        return notRunning();
    const auto strips = stripsOf(windows);
    QStringList records;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Window& w = windows[i];
        const auto& strip = strips[i];
        // These defaults stand for a window without a strip: it is still listed, with its X title
        // and an empty address.
        QString mode = QStringLiteral("normal");
        QString address;
        if (strip) {
            if (strip->isPrivate)
                mode = QStringLiteral("incognito");
            address = strip->documentAddress.value_or(QString());
        }
        records << (QStringList{QString::number(w.window.id), mode, cleaned(w.window.name), bound(w.frame.minX()),
                                bound(w.frame.minY()), bound(w.frame.maxX()), bound(w.frame.maxY()), cleaned(address)}
                        .join(kField));
    }
    return ScriptResult::value(records.join(kRecord));
}

ScriptResult AtspiScriptResponder::selectTab(ScriptedBrowser browser, std::int64_t windowID, std::int64_t tabIndex)
{
    const auto windows = windowsOf(browser);
    for (const Window& w : windows) {
        if (std::int64_t(w.window.id) != windowID)
            continue;
        // Read with the process's other windows, so a frame that fits two goes to neither.
        std::vector<Window> same;
        // stripsOf answers by position, so the wanted window's place within the subset is noted.
        // Of windows 11, 12 and 13 in one process, asking for 12 gives self = 1.
        std::size_t self = 0;
        for (const Window& o : windows) {
            if (o.window.pid == w.window.pid) {
                if (o.window.id == w.window.id)
                    self = same.size();
                same.push_back(o);
            }
        }
        const auto strip = stripsOf(same)[self];
        // Scripts count tabs from 1, so the range is checked before 1 is subtracted below.
        if (!strip || tabIndex < 1 || tabIndex > std::int64_t(strip->tabs.size()))
            return ScriptResult::error(-1719,
                                       QStringLiteral("Can’t get tab %1 of window id %2.").arg(tabIndex).arg(windowID));
        const bool pressed = strips_->press(strip->tabs[std::size_t(tabIndex - 1)].object);
        // The window is brought forward even when the press failed; the error is returned after
        // that.
        X11Requests::activate(*x_, w.window.id);
        if (!pressed)
            return ScriptResult::error(-10000, QStringLiteral("The tab could not be selected."));
        return ScriptResult::value(std::nullopt);
    }
    return ScriptResult::error(-1728, QStringLiteral("Can’t get window id %1.").arg(windowID));
}

} // namespace ambrellis
