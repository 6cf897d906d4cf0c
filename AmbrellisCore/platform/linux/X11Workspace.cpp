/*
 * Presents an X11 desktop as running applications by grouping client windows by process id and
 * giving each process a name, identifier and icon. Queries read the window state when called,
 * while a process's identity is cached after its first lookup. Observers are served from property
 * changes on the root window, compared with a baseline taken when the first observer registers.
 * mutex_ covers the installed entries, the identities and the launch order; the baseline and the
 * observer maps are used without it, so registering, removing and event handling have to share one
 * thread.
 */
#include "platform/linux/X11Workspace.h"

#include "common/Log.h"
#include "platform/ScriptedBrowser.h"
#include "platform/linux/X11Requests.h"

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <unistd.h>

namespace ambrellis {

namespace {

// Drops the 8 characters of ".desktop", so "editor.desktop" and "editor" compare as the same id.
QString withoutSuffix(const QString& desktopFileID)
{
    return desktopFileID.endsWith(QLatin1String(".desktop")) ? desktopFileID.chopped(8) : desktopFileID;
}

// An empty first name matches nothing; otherwise an entry with a blank class would claim windows
// that have no class.
bool sameName(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

X11Workspace::X11Workspace(std::shared_ptr<XConnection> connection, const InstalledApplicationSource& installed,
                           const ProcessTable& processes)
    : x_(std::move(connection)), installed_(installed), processes_(processes), ownPID_(ProcessID(::getpid()))
{
}

X11Workspace::~X11Workspace()
{
    // The subscribed handler captures this, so it must not outlive the object.
    if (subscription_)
        x_->unsubscribe(subscription_);
}

void X11Workspace::refreshInstalledApplications()
{
    // Scanned before locking, so lookups are not held up while the file system is read.
    auto scan = installed_.scan();
    std::lock_guard lock(mutex_);
    entries_ = std::move(scan.applications);
    // Cached identities were matched against the old entries; clearing them makes the next lookup
    // use the new ones.
    identities_.clear();
}

// Needs a window whose pid is set. The result is cached by pid, so the first window looked up
// decides the identity for the whole process, until a refresh or the process's end clears it.
X11Workspace::Identity X11Workspace::identify(const X11ClientWindow& window) const
{
    const ProcessID pid = *window.pid;
    {
        std::lock_guard lock(mutex_);
        if (auto it = identities_.find(pid); it != identities_.end())
            return it->second;
    }
    bool needScan = false;
    {
        std::lock_guard lock(mutex_);
        needScan = !entries_.has_value();
    }
    if (needScan) {
        auto scan = installed_.scan(); // reads the file system: outside the lock
        std::lock_guard lock(mutex_);
        // Another thread may have filled the entries while the lock was free; its result is kept.
        if (!entries_)
            entries_ = std::move(scan.applications);
    }

    std::optional<InstalledApplication> entry;
    {
        std::lock_guard lock(mutex_);
        auto find = [&](auto&& matches) -> const InstalledApplication* {
            for (const InstalledApplication& a : *entries_) {
                if (matches(a))
                    return &a;
            }
            return nullptr;
        };
        const InstalledApplication* found = nullptr;
        // Each test goes through all entries before a weaker one is tried, so a weak match early
        // in the list cannot beat a strong one further down. The order is exact GTK application
        // id, then declared window class, then file name: a window of class "Editor" finds
        // editor.desktop in the last pass if no entry declares that class.
        if (!window.gtkApplicationID.isEmpty())
            found = find([&](const auto& a) { return a.bundleIdentifier && withoutSuffix(*a.bundleIdentifier) == window.gtkApplicationID; });
        if (!found)
            found = find([&](const auto& a) {
                return a.startupWMClass
                    && (sameName(*a.startupWMClass, window.wmClassName) || sameName(*a.startupWMClass, window.wmClassInstance));
            });
        if (!found)
            found = find([&](const auto& a) {
                if (!a.bundleIdentifier)
                    return false;
                const QString id = withoutSuffix(*a.bundleIdentifier);
                return sameName(id, window.wmClassName) || sameName(id, window.wmClassInstance);
            });
        // Copied under the lock, since found points into entries_, which a refresh may replace as
        // soon as the lock is released.
        if (found)
            entry = *found;
    }

    Identity identity;
    if (entry) {
        identity.name = entry->name;
        identity.bundleIdentifier = entry->bundleIdentifier;
        identity.icon = entry->icon;
    } else {
        // Without an installed entry the process name comes first, and the window class stands in
        // only when there is none.
        identity.name = processes_.processName(pid);
        if (!identity.name && !window.wmClassName.isEmpty())
            identity.name = window.wmClassName;
        // A browser or terminal started without an installed entry is still known by
        // its window class.
        auto browser = ScriptedBrowsers::forWindowClass(window.wmClassName);
        if (!browser)
            browser = ScriptedBrowsers::forWindowClass(window.wmClassInstance);
        if (browser)
            identity.bundleIdentifier = ScriptedBrowsers::desktopFileID(*browser);
    }
    // The window's own icon is read only when the entry supplied none, and with the lock released.
    if (identity.icon.isNull())
        identity.icon = X11Clients::icon(*x_, window.id);
    std::lock_guard lock(mutex_);
    identities_[pid] = identity;
    return identity;
}

// Builds one application for each pid among the windows, in the order the pids were first seen.
// Windows without a pid are left out, as they cannot be tied to a process.
std::vector<RunningApplication> X11Workspace::applications(const X11DesktopState&,
                                                           const std::vector<X11ClientWindow>& windows) const
{
    std::map<ProcessID, const X11ClientWindow*> firstWindow;
    std::set<ProcessID> regular;
    for (const X11ClientWindow& w : windows) {
        if (!w.pid)
            continue;
        // emplace keeps the first window of a pid, and that one stands for the process in
        // identify.
        firstWindow.emplace(*w.pid, &w);
        if (w.type == X11ClientWindow::Type::normal)
            regular.insert(*w.pid);
    }
    std::vector<ProcessID> order;
    {
        std::lock_guard lock(mutex_);
        // First seen first; those seen together by process id.
        for (const auto& [pid, w] : firstWindow) {
            // With 40 and 12 on record and windows of 7, 12 and 40, only 7 is appended, giving 40,
            // 12, 7.
            if (std::find(launchOrder_.begin(), launchOrder_.end(), pid) == launchOrder_.end())
                launchOrder_.push_back(pid);
        }
        // A pid without windows loses its place and joins at the end if it returns. This also
        // ensures that each pid in order is found by firstWindow.at below.
        std::erase_if(launchOrder_, [&](ProcessID p) { return !firstWindow.count(p); });
        // Copied so the lock is free before identify, which takes it again and may scan the file
        // system.
        order = launchOrder_;
    }
    std::vector<RunningApplication> out;
    for (ProcessID pid : order) {
        const Identity identity = identify(*firstWindow.at(pid));
        RunningApplication app;
        app.processIdentifier = pid;
        app.localizedName = identity.name;
        app.bundleIdentifier = identity.bundleIdentifier;
        app.icon = identity.icon;
        // Our own process stays an accessory even when it has normal windows. Another process is
        // regular once one of its windows is of the normal type.
        app.activationPolicy = pid == ownPID_ ? ActivationPolicy::accessory
            : regular.count(pid)              ? ActivationPolicy::regular
                                              : ActivationPolicy::accessory;
        out.push_back(std::move(app));
    }
    return out;
}

std::vector<RunningApplication> X11Workspace::runningApplications() const
{
    if (x_->hasError())
        return {};
    const X11DesktopState state = X11Clients::desktopState(*x_);
    return applications(state, X11Clients::read(*x_, state.stacking));
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() const
{
    const X11DesktopState state = X11Clients::desktopState(*x_);
    if (state.activeWindow == 0)
        return std::nullopt;
    auto active = X11Clients::readOne(*x_, state.activeWindow);
    if (!active || !active->pid)
        return std::nullopt;
    return runningApplication(*active->pid);
}

// True means that a window was found and the request sent, not that the window manager has raised
// it.
bool X11Workspace::activateApplication(ProcessID pid)
{
    const X11DesktopState state = X11Clients::desktopState(*x_);
    const auto windows = X11Clients::read(*x_, state.stacking);
    const X11ClientWindow* best = nullptr;
    // Topmost first: the shown windows on this desktop, else any of its windows.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (it->pid != pid)
            continue;
        // Remembers the topmost window of the process as the fallback, even if it is hidden or on
        // another desktop; the search goes on for a better one.
        if (!best)
            best = &*it;
        if (!it->hidden && it->isOnDesktop(state.currentDesktop)) {
            best = &*it;
            break;
        }
    }
    if (!best)
        return false;
    X11Requests::activate(*x_, best->id);
    return true;
}

// Asks for activation of each hidden window of the process, which is how a minimized window is
// brought back. True means the process has windows, even if none was hidden.
bool X11Workspace::unhideApplication(ProcessID pid)
{
    const auto windows = X11Clients::read(*x_, X11Clients::desktopState(*x_).stacking);
    bool found = false;
    for (const X11ClientWindow& w : windows) {
        if (w.pid != pid)
            continue;
        found = true;
        if (w.hidden)
            X11Requests::activate(*x_, w.id);
    }
    return found;
}

std::pair<QString, QStringList> X11Workspace::urlCommand(const QUrl& url)
{
    // Full encoding sends spaces and non-ASCII characters percent-encoded, and the URL travels as
    // a single argument with no shell to split it.
    return {QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}};
}

std::pair<QString, QStringList> X11Workspace::applicationCommand(const QString& desktopEntryPath)
{
    return {QStringLiteral("gio"), {QStringLiteral("launch"), desktopEntryPath}};
}

// The future is ready on return. A result without failure says only that the launcher was started;
// whether the application comes up is not known here.
QFuture<ApplicationLaunchResult> X11Workspace::openApplication(const QUrl& bundleURL, const OpenConfiguration&)
{
    const QString path = bundleURL.toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QtFuture::makeReadyFuture(
            ApplicationLaunchResult::failure(QStringLiteral("no desktop entry at %1").arg(bundleURL.toString())));
    const auto [program, arguments] = applicationCommand(path);
    if (!QProcess::startDetached(program, arguments))
        return QtFuture::makeReadyFuture(
            ApplicationLaunchResult::failure(QStringLiteral("%1 could not be started").arg(program)));
    return QtFuture::makeReadyFuture(ApplicationLaunchResult{});
}

bool X11Workspace::openURL(const QUrl& url)
{
    // Without a scheme, xdg-open would take the text for a file path.
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const auto [program, arguments] = urlCommand(url);
    return QProcess::startDetached(program, arguments);
}

std::optional<std::uint32_t> X11Workspace::activeSpace() const
{
    return X11Clients::desktopState(*x_).currentDesktop;
}

// Later calls do nothing once subscribed. The baseline is stored before the handler is attached,
// so the first event is compared with real state and applications already running are not mistaken
// for changes.
void X11Workspace::ensureSubscribed()
{
    if (subscription_)
        return;
    const X11DesktopState state = X11Clients::desktopState(*x_);
    for (const RunningApplication& app : applications(state, X11Clients::read(*x_, state.stacking)))
        known_[app.processIdentifier] = app;
    if (state.activeWindow != 0) {
        if (auto w = X11Clients::readOne(*x_, state.activeWindow))
            frontmost_ = w->pid;
    }
    desktop_ = state.currentDesktop;
    x_->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
    subscription_ = x_->subscribe([this](const xcb_generic_event_t& e) { handle(e); });
}

void X11Workspace::handle(const xcb_generic_event_t& event)
{
    // The top bit marks events sent by another client; masking it lets both kinds through.
    if ((event.response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
        return;
    const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (p.window != x_->root())
        return;
    xcb_ewmh_connection_t* e = x_->ewmh();
    if (p.atom == e->_NET_CLIENT_LIST) {
        const X11DesktopState state = X11Clients::desktopState(*x_);
        std::map<ProcessID, RunningApplication> now;
        for (const RunningApplication& app : applications(state, X11Clients::read(*x_, state.stacking)))
            now[app.processIdentifier] = app;
        std::vector<RunningApplication> ended;
        // An application counts as ended when its last window with a pid is gone from the list,
        // even if the process itself still runs.
        for (const auto& [pid, app] : known_) {
            if (!now.count(pid)) {
                RunningApplication gone = app;
                gone.isTerminated = true;
                ended.push_back(gone);
            }
        }
        // The new baseline is in place before any callback runs, so an ended application is
        // reported once.
        known_ = std::move(now);
        {
            // The system may reuse a pid, and a new process must not inherit the old name and
            // icon.
            std::lock_guard lock(mutex_);
            for (const auto& app : ended)
                identities_.erase(app.processIdentifier);
        }
        for (const auto& app : ended) {
            // A callback may add or remove observers, which would upset a loop over the map
            // itself. The copy keeps the loop valid, and the count check skips an observer that an
            // earlier callback removed.
            const auto observers = terminationObservers_;
            for (const auto& [token, callback] : observers) {
                if (terminationObservers_.count(token))
                    callback(app);
            }
        }
    } else if (p.atom == e->_NET_ACTIVE_WINDOW) {
        const xcb_window_t active = X11Clients::desktopState(*x_).activeWindow;
        std::optional<X11ClientWindow> window = active ? X11Clients::readOne(*x_, active) : std::nullopt;
        // When no window is active, or the active one has no pid, frontmost_ keeps its value.
        // Going from an application to the bare desktop and back to it therefore reports nothing,
        // nor does moving between two windows of one process.
        if (!window || !window->pid || window->pid == frontmost_)
            return;
        frontmost_ = window->pid;
        auto app = runningApplication(*window->pid);
        if (!app)
            return;
        const auto observers = activationObservers_;
        for (const auto& [token, callback] : observers) {
            if (activationObservers_.count(token))
                callback(*app);
        }
    } else if (p.atom == e->_NET_CURRENT_DESKTOP) {
        const auto desktop = X11Clients::desktopState(*x_).currentDesktop;
        // The property can be written again with the same value; only a real change is reported.
        if (desktop == desktop_)
            return;
        desktop_ = desktop;
        const auto observers = spaceObservers_;
        for (const auto& [token, callback] : observers) {
            if (spaceObservers_.count(token))
                callback();
        }
    }
}

Workspace::ObserverToken X11Workspace::observeActivation(ApplicationCallback callback)
{
    ensureSubscribed();
    const ObserverToken token = nextToken_++;
    activationObservers_.emplace(token, std::move(callback));
    return token;
}

Workspace::ObserverToken X11Workspace::observeTermination(ApplicationCallback callback)
{
    ensureSubscribed();
    const ObserverToken token = nextToken_++;
    terminationObservers_.emplace(token, std::move(callback));
    return token;
}

Workspace::ObserverToken X11Workspace::observeActiveSpaceChange(std::function<void()> callback)
{
    ensureSubscribed();
    const ObserverToken token = nextToken_++;
    spaceObservers_.emplace(token, std::move(callback));
    return token;
}

void X11Workspace::removeObserver(ObserverToken token)
{
    // Tokens come from one counter shared by the three maps, so a token is in at most one of them
    // and erasing from the others does nothing.
    activationObservers_.erase(token);
    terminationObservers_.erase(token);
    spaceObservers_.erase(token);
}

} // namespace ambrellis
