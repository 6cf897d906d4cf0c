/*
 * Presents the windows an X11 window manager lists as running applications, starts programs and
 * opens addresses, and reports activation, termination and desktop changes. A query reads the
 * stacking list, groups its windows by owner in applications(), and has identify() name each group
 * from the installed desktop entries, the process table or the window class. The entries come from
 * a background scan or from refreshInstalledApplications(); mutex_ guards them, the identity cache
 * and the launch order. What was last seen (known_, frontmost_, desktop_) and the observer maps
 * are used without that lock, so observers must be added and removed on the thread that delivers
 * the events. The first observer added starts the subscription that feeds handle().
 */
#include "platform/linux/x11/X11Workspace.h"

#include "common/Log.h"
#include "platform/MainThreadHandOff.h"
#include "platform/ScriptedBrowser.h"
#include "platform/linux/x11/X11Requests.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn below, so a started program inherits our environment, its display and
// session variables included.
extern char** environ;

namespace ambrellis {

namespace {

// The eight characters of ".desktop" go, so "editor.desktop" becomes "editor"; an id without the
// suffix comes back unchanged.
QString withoutSuffix(const QString& desktopFileID)
{
    return desktopFileID.endsWith(QLatin1String(".desktop")) ? desktopFileID.chopped(8) : desktopFileID;
}

// An empty name matches nothing, not even another empty one; otherwise a window without a class
// would match an entry whose class is blank.
bool sameName(const QString& a, const QString& b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// Whether the calling thread must stay free for its event loop (the program's main
// thread once it runs): waiting there would hold up input, X events and signals.
bool mustNotWait()
{
    // The loop level is 0 on a thread that runs no Qt event loop, and on the main thread before
    // its loop starts, so waiting is allowed there.
    const QThread* thread = QThread::currentThread();
    return thread && thread->loopLevel() > 0;
}

} // namespace

// Asks nothing of the X server and starts no scan: entries are read at the first query that needs
// them, events are selected with the first observer.
X11Workspace::X11Workspace(std::shared_ptr<XConnection> connection,
                           std::shared_ptr<const InstalledApplicationSource> installed, const ProcessTable& processes)
    : x_(std::move(connection)), installed_(std::move(installed)), processes_(processes), ownPID_(ProcessID(::getpid()))
{}

X11Workspace::~X11Workspace()
{
    // The scan stops at the next entry; it reads only regular files, so it ends.
    entryReader_.request_stop();
    // The reader's lambda uses this object's mutex, entries and condition, so it has to end before
    // any of them is destroyed.
    if (entryReader_.joinable())
        entryReader_.join();
    // The subscribed handler holds a bare pointer to this object; left in place, the next event
    // would call into freed memory.
    if (subscription_)
        x_->unsubscribe(subscription_);
}

// Begins the background scan. The caller holds mutex_, which keeps two queries from both starting
// a reader.
void X11Workspace::startReadingEntriesLocked() const
{
    // A finished thread stays joinable until it is joined, so the scan is started at most once in
    // this object's life, and not at all when a refresh has already filled the entries.
    if (entryReader_.joinable() || entries_)
        return;
    // The scan itself runs without mutex_, so other queries go on meanwhile; the lock is taken
    // only to store the result.
    entryReader_ = std::jthread([this](std::stop_token stop) {
        // Below the threads that answer the user: it runs as the program starts.
        ::setpriority(PRIO_PROCESS, ::gettid(), 10);
        // Linux keeps the nice value per thread, so the call above, given this thread's id, slows
        // the scan and not the whole process.
        InstalledApplicationScan scan = installed_->scan(stop);
        std::lock_guard lock(mutex_);
        // A refresh that finished during the scan has stored its own list, which is kept. A
        // stopped scan may be cut short, so its partial list is dropped.
        if (!entries_ && !stop.stop_requested())
            entries_ = std::move(scan.applications);
        entriesRead_.notify_all();
    });
}

bool X11Workspace::hasReadInstalledApplications() const
{
    std::lock_guard lock(mutex_);
    return entries_.has_value();
}

// Scans on the calling thread and returns when done. The old list keeps answering until the new
// one is swapped in under the lock.
void X11Workspace::refreshInstalledApplications()
{
    auto scan = installed_->scan();
    std::lock_guard lock(mutex_);
    entries_ = std::move(scan.applications);
    // Identities were matched against the old entries; kept, they would hide a newly installed
    // name or icon.
    identities_.clear();
    entriesRead_.notify_all();
}

// Finds name, desktop id and icon for the owner of a window: from the cache, else from a matching
// entry, else from the process and window class. Only an answer made with the entries at hand is
// cached. Naming::known neither starts the scan nor waits for it.
X11Workspace::Identity X11Workspace::identify(const X11ClientWindow& window, Naming naming) const
{
    const ProcessID pid = window.owner();
    std::optional<InstalledApplication> entry;
    bool entriesKnown = false;
    {
        // A unique_lock, because the wait below must release mutex_ for the reader to store its
        // entries.
        std::unique_lock lock(mutex_);
        // The cache is keyed by owner, so the first window identified settles the answer for all
        // windows of that process until it ends or the entries are refreshed.
        if (auto it = identities_.find(pid); it != identities_.end())
            return it->second;
        if (naming == Naming::identified && !entries_) {
            startReadingEntriesLocked();
            // A thread running an event loop goes straight on and gets a provisional name. Others
            // wait at most entryWaitLimit seconds, then go on the same way.
            if (!mustNotWait())
                entriesRead_.wait_for(lock, std::chrono::duration<double>(entryWaitLimit),
                                      [this] { return entries_.has_value(); });
        }
        // False for Naming::known even when the entries are loaded, so that such an answer skips
        // the matching and never enters the cache.
        entriesKnown = naming == Naming::identified && entries_.has_value();
        if (entriesKnown) {
            // Returns the first match in list order. The pointer leads into entries_ and holds
            // only while mutex_ is held, hence the copy into entry further down.
            auto find = [&](auto&& matches) -> const InstalledApplication* {
                for (const InstalledApplication& a : *entries_) {
                    if (matches(a))
                        return &a;
                }
                return nullptr;
            };
            const InstalledApplication* found = nullptr;
            // Three passes, the most specific key first, each over the whole list: an exact GTK id
            // wins over a class match that stands earlier in the list. This comparison respects
            // case; the two after it do not.
            if (!window.gtkApplicationID.isEmpty())
                found = find([&](const auto& a) {
                    return a.bundleIdentifier && withoutSuffix(*a.bundleIdentifier) == window.gtkApplicationID;
                });
            // The class the entry itself declares for its windows, compared with both halves of
            // the window's WM_CLASS.
            if (!found)
                found = find([&](const auto& a) {
                    return a.startupWMClass
                           && (sameName(*a.startupWMClass, window.wmClassName)
                               || sameName(*a.startupWMClass, window.wmClassInstance));
                });
            // Last, the desktop file's own name: a window of class "Editor" matches
            // "editor.desktop".
            if (!found)
                found = find([&](const auto& a) {
                    if (!a.bundleIdentifier)
                        return false;
                    const QString id = withoutSuffix(*a.bundleIdentifier);
                    return sameName(id, window.wmClassName) || sameName(id, window.wmClassInstance);
                });
            if (found)
                entry = *found;
        }
    }

    Identity identity;
    // From here on mutex_ is released, so decoding an icon or asking the X server holds up no
    // other query.
    if (entry) {
        identity.name = entry->name;
        identity.bundleIdentifier = entry->bundleIdentifier;
        identity.icon = entry->icon.image(); // this application's icon, decoded once
    } else {
        // Windows that name no process are named by their class alone.
        if (ProcessKey::isProcess(pid))
            identity.name = processes_.processName(pid);
        // The process name comes first, then the class name, then the instance. If all are
        // missing, the name stays unset.
        if (!identity.name && !window.wmClassName.isEmpty())
            identity.name = window.wmClassName;
        if (!identity.name && !window.wmClassInstance.isEmpty())
            identity.name = window.wmClassInstance;
        // A browser or terminal started without an installed entry is still known by
        // its window class.
        auto browser = ScriptedBrowsers::forWindowClass(window.wmClassName);
        if (!browser)
            browser = ScriptedBrowsers::forWindowClass(window.wmClassInstance);
        if (browser)
            identity.bundleIdentifier = ScriptedBrowsers::desktopFileID(*browser);
    }
    // Named for now (entries not yet read, or bookkeeping only): nothing more is read
    // from the server and nothing remembered, so the next query names it properly.
    if (!entriesKnown)
        return identity;
    // Only when the entry brought no picture is the window's own icon fetched from the server.
    if (identity.icon.isNull())
        identity.icon = X11Clients::icon(*x_, window.id);
    std::lock_guard lock(mutex_);
    // Two threads may have identified the same owner at once; the later one simply overwrites the
    // earlier.
    identities_[pid] = identity;
    return identity;
}

// Folds windows into one application per owner, in the order the owners were first seen rather
// than in stacking order, so raising a window does not reorder the list.
std::vector<RunningApplication> X11Workspace::applications(const std::vector<X11ClientWindow>& windows,
                                                           Naming naming) const
{
    std::map<ProcessID, const X11ClientWindow*> firstWindow;
    std::set<ProcessID> regular;
    // By process; windows whose process cannot be found, by their class.
    for (const X11ClientWindow& w : windows) {
        // emplace keeps the first window of each owner. Callers here pass the stacking list,
        // lowest window first, so the lowest one is what identify() looks at.
        firstWindow.emplace(w.owner(), &w);
        if (w.type == X11ClientWindow::Type::normal)
            regular.insert(w.owner());
    }
    std::vector<ProcessID> order;
    {
        std::lock_guard lock(mutex_);
        // First seen first; those seen together by process id.
        for (const auto& [pid, w] : firstWindow) {
            if (std::find(launchOrder_.begin(), launchOrder_.end(), pid) == launchOrder_.end())
                launchOrder_.push_back(pid);
        }
        // Owners without a window are forgotten, so one that comes back goes to the end. With [7,
        // 3] remembered and windows of 3, 5 and 9, the list grows to [7, 3, 5, 9] and shrinks to
        // [3, 5, 9].
        std::erase_if(launchOrder_, [&](ProcessID p) { return !firstWindow.count(p); });
        // Copied because identify() takes mutex_ itself and must be called with it released.
        order = launchOrder_;
    }
    std::vector<RunningApplication> out;
    for (ProcessID pid : order) {
        const Identity identity = identify(*firstWindow.at(pid), naming);
        RunningApplication app;
        app.processIdentifier = pid;
        app.localizedName = identity.name;
        app.bundleIdentifier = identity.bundleIdentifier;
        app.icon = identity.icon;
        // Our own process is an accessory whatever windows it shows. Another needs at least one
        // normal window to be regular; one with only dialogs or docks is an accessory.
        app.activationPolicy = pid == ownPID_       ? ActivationPolicy::accessory
                               : regular.count(pid) ? ActivationPolicy::regular
                                                    : ActivationPolicy::accessory;
        out.push_back(std::move(app));
    }
    return out;
}

std::vector<RunningApplication> X11Workspace::runningApplications() const
{
    // A broken connection gives an empty list, which a caller cannot tell from a desktop without
    // windows.
    if (x_->hasError())
        return {};
    const X11DesktopState state = X11Clients::desktopState(*x_);
    return applications(X11Clients::read(*x_, state.stacking));
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() const
{
    const X11DesktopState state = X11Clients::desktopState(*x_);
    if (state.activeWindow == 0)
        return std::nullopt;
    auto active = X11Clients::readOne(*x_, state.activeWindow);
    // The active window may close between the two reads; then there is no frontmost application.
    if (!active)
        return std::nullopt;
    return runningApplication(active->owner());
}

bool X11Workspace::activateApplication(ProcessID pid)
{
    // Its topmost window could be another than the one the user chose; its windows
    // are raised one by one instead.
    if (!ProcessKey::isProcess(pid)) {
        Log::activation().info(
            QStringLiteral("application %1 has no process; not activated as an application (only its windows are)")
                .arg(pid));
        return false;
    }
    const X11DesktopState state = X11Clients::desktopState(*x_);
    const auto windows = X11Clients::read(*x_, state.stacking);
    // Candidate so far. With shown A below minimised B, the walk from the top takes B first, then
    // replaces it by A and stops; were A minimised too, B would stay.
    const X11ClientWindow* best = nullptr;
    // Topmost first: the shown windows on this desktop, else any of its windows.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (it->owner() != pid)
            continue;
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
    // True says that a window was found and the request made, not that the window manager has
    // followed it.
    return true;
}

// Requests activation of each hidden window of the process, the lowest in the stacking first.
bool X11Workspace::unhideApplication(ProcessID pid)
{
    if (!ProcessKey::isProcess(pid)) {
        Log::activation().info(
            QStringLiteral("application %1 has no process; its windows are not unhidden as an application's").arg(pid));
        return false;
    }
    const auto windows = X11Clients::read(*x_, X11Clients::desktopState(*x_).stacking);
    bool found = false;
    for (const X11ClientWindow& w : windows) {
        if (w.owner() != pid)
            continue;
        found = true;
        if (w.hidden)
            X11Requests::activate(*x_, w.id);
    }
    // True as soon as the process has a window, even if none was hidden.
    return found;
}

std::pair<QString, QStringList> X11Workspace::urlCommand(const QUrl& url)
{
    // Fully encoded, so a space travels as %20. The address is one argument of its own and no
    // shell parses it.
    return {QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}};
}

std::pair<QString, QStringList> X11Workspace::applicationCommand(const QString& desktopEntryPath)
{
    return {QStringLiteral("gio"), {QStringLiteral("launch"), desktopEntryPath}};
}

namespace {

// How a started program ended: its exit status, or why it did not start.
struct ChildEnd {
    // The program's exit status, or -1 together with a failure text when it never ran; callers
    // look at the text first.
    int status = 0;
    QString failure; // not started
};

// Starts the program (from PATH) and answers how it ended, waited for on a thread of
// its own: the main thread never waits, and the child is never killed with us (an
// opener may run its handler in the foreground for hours).
QFuture<ChildEnd> startWatched(const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    // Answered with a finished future, so callers handle a missing program the same way as one
    // that ran and failed.
    if (path.isEmpty())
        return QtFuture::makeReadyFuture(ChildEnd{-1, QStringLiteral("%1 is not installed").arg(program)});
    // Owns the bytes argv points to. It is filled completely before the pointers are taken, since
    // a growing vector moves its elements.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(path));
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so the message is made from
    // the result.
    if (const int error = ::posix_spawn(&pid, storage.front().constData(), nullptr, nullptr, argv.data(), environ))
        return QtFuture::makeReadyFuture(ChildEnd{
            -1,
            QStringLiteral("%1 could not be started (%2)").arg(program, QString::fromLocal8Bit(std::strerror(error)))});
    // Shared with the waiting thread, which keeps the promise alive after this function has
    // returned.
    auto promise = std::make_shared<QPromise<ChildEnd>>();
    QFuture<ChildEnd> future = promise->future();
    promise->start();
    std::thread([promise, pid] {
        int status = 0;
        pid_t done = -1;
        // A signal may interrupt the wait while the child still runs; only then is it repeated.
        // Waiting also reaps the child, which would otherwise stay a zombie.
        do {
            done = ::waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        // A normal exit keeps its status. Death by a signal becomes 128 plus its number, as in a
        // shell: signal 9 gives 137.
        ChildEnd end;
        if (done < 0)
            end.status = 0; // reaped elsewhere: nothing to say against it
        else if (WIFEXITED(status))
            end.status = WEXITSTATUS(status);
        else
            end.status = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        promise->addResult(end);
        promise->finish();
    }).detach();
    return future;
}

// xdg-open's documented exit statuses: 1 a syntax error, 2 a file that does not
// exist, 3 a required tool missing, 4 the action failed (the handler it started gave
// up, a browser that refused to start among them).
QString openerFailure(int status)
{
    // Called for statuses other than 0. The default also covers a death by signal, such as 137.
    switch (status) {
    case 1: return QStringLiteral("xdg-open refused its arguments (status 1)");
    case 2: return QStringLiteral("the file at the address does not exist (xdg-open status 2)");
    case 3: return QStringLiteral("a tool xdg-open needs is not installed (xdg-open status 3)");
    case 4: return QStringLiteral("the application for the address failed to open it (xdg-open status 4)");
    default: return QStringLiteral("xdg-open ended with status %1").arg(status);
    }
}

} // namespace

QFuture<ApplicationLaunchResult> X11Workspace::openApplication(const QUrl& bundleURL, const OpenConfiguration&)
{
    const QString path = bundleURL.toLocalFile();
    // A URL that is not a local file gives an empty path and is refused here, as is a directory.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QtFuture::makeReadyFuture(
            ApplicationLaunchResult::failure(QStringLiteral("no desktop entry at %1").arg(bundleURL.toString())));
    // The callback below keeps its own copy of the program name, because it may run after this
    // function's locals are gone.
    const auto [program, arguments] = applicationCommand(path);
    // gio ends once the application is launched: its status is the launch's.
    return whenAnswered(startWatched(program, arguments), [program = program](const ChildEnd& end) {
        // Checked before the status, which is -1 here and would hide the actual reason.
        if (!end.failure.isEmpty())
            return ApplicationLaunchResult::failure(end.failure);
        if (end.status != 0)
            return ApplicationLaunchResult::failure(
                QStringLiteral("%1 launch ended with status %2").arg(program).arg(end.status));
        return ApplicationLaunchResult{};
    });
}

QFuture<URLOpenResult> X11Workspace::openURL(const QUrl& url)
{
    // Text without a scheme, such as "notes/today", would otherwise reach xdg-open as a file name.
    if (!url.isValid() || url.scheme().isEmpty())
        return QtFuture::makeReadyFuture(URLOpenResult::failure(QStringLiteral("not an address")));
    const auto [program, arguments] = urlCommand(url);
    return whenAnswered(startWatched(program, arguments), [](const ChildEnd& end) {
        if (!end.failure.isEmpty())
            return URLOpenResult::failure(end.failure);
        return end.status == 0 ? URLOpenResult{} : URLOpenResult::failure(openerFailure(end.status));
    });
}

std::optional<std::uint32_t> X11Workspace::activeSpace() const { return X11Clients::desktopState(*x_).currentDesktop; }

// Runs its body once, for the first observer of whatever kind; the subscription then lasts until
// destruction.
void X11Workspace::ensureSubscribed()
{
    if (subscription_)
        return;
    // The state now is the baseline handle() compares with. Without it, the first window closed
    // could not be reported as an ended application, and the current application could be
    // announced as newly activated.
    const X11DesktopState state = X11Clients::desktopState(*x_);
    // Only which processes own windows: naming them would wait for the desktop entries.
    for (const RunningApplication& app : applications(X11Clients::read(*x_, state.stacking), Naming::known))
        known_[app.processIdentifier] = app;
    if (state.activeWindow != 0) {
        if (auto w = X11Clients::readOne(*x_, state.activeWindow))
            frontmost_ = w->owner();
    }
    desktop_ = state.currentDesktop;
    x_->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
    subscription_ = x_->subscribe([this](const xcb_generic_event_t& e) { handle(e); });
}

// Turns a property change on the root window into observer calls: it reads the new state, compares
// it with the remembered one and reports only the differences.
void X11Workspace::handle(const xcb_generic_event_t& event)
{
    // The top bit marks an event another client sent; it is masked out so that only the event type
    // is compared.
    if ((event.response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
        return;
    const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (p.window != x_->root())
        return;
    xcb_ewmh_connection_t* e = x_->ewmh();
    // An application counts as ended when its last window leaves the list, even if the process
    // runs on. With 3 and 7 known and windows of 3 and 9 now, 7 is reported ended and 9 is only
    // remembered.
    if (p.atom == e->_NET_CLIENT_LIST) {
        const X11DesktopState state = X11Clients::desktopState(*x_);
        std::map<ProcessID, RunningApplication> now;
        for (const RunningApplication& app : applications(X11Clients::read(*x_, state.stacking), Naming::known))
            now[app.processIdentifier] = app;
        std::vector<RunningApplication> ended;
        for (const auto& [pid, app] : known_) {
            if (!now.count(pid)) {
                RunningApplication gone = app;
                gone.isTerminated = true;
                ended.push_back(gone);
            }
        }
        // Replaced before the callbacks run, so one that causes another pass through here is
        // compared with the new state.
        known_ = std::move(now);
        {
            // A process id can be used again; a kept identity would give the newcomer the old name
            // and icon.
            std::lock_guard lock(mutex_);
            for (const auto& app : ended)
                identities_.erase(app.processIdentifier);
        }
        for (const auto& app : ended) {
            // A callback may add or remove observers, which would upset iteration over the live
            // map. The loop walks a copy and checks the live map before each call, so an observer
            // removed meanwhile is no longer called.
            const auto observers = terminationObservers_;
            for (const auto& [token, callback] : observers) {
                if (terminationObservers_.count(token))
                    callback(app);
            }
        }
    } else if (p.atom == e->_NET_ACTIVE_WINDOW) {
        const xcb_window_t active = X11Clients::desktopState(*x_).activeWindow;
        std::optional<X11ClientWindow> window = active ? X11Clients::readOne(*x_, active) : std::nullopt;
        // Switching between windows of one process is not reported. When no window is active,
        // frontmost_ stays as it was, so going from an application to none and back reports
        // nothing either.
        if (!window || window->owner() == frontmost_)
            return;
        // Remembered before the lookup, so an application that cannot be found is not looked up
        // again while it stays in front.
        frontmost_ = window->owner();
        auto app = runningApplication(window->owner());
        if (!app)
            return;
        const auto observers = activationObservers_;
        for (const auto& [token, callback] : observers) {
            if (activationObservers_.count(token))
                callback(*app);
        }
    } else if (p.atom == e->_NET_CURRENT_DESKTOP) {
        const auto desktop = X11Clients::desktopState(*x_).currentDesktop;
        // The property can be written again with the same value; observers hear only of a real
        // change.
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
    // The three observer maps draw from one counter, so a token stands in just one of them.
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

// The caller need not say which kind the token belongs to: erasing is a no-op in the maps that
// lack it, and for an unknown token in all three. The X subscription stays even when no observer
// is left.
void X11Workspace::removeObserver(ObserverToken token)
{
    activationObservers_.erase(token);
    terminationObservers_.erase(token);
    spaceObservers_.erase(token);
}

} // namespace ambrellis
