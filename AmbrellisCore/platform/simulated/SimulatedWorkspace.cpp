/*
 * Answers questions about applications from the simulated desktop's state and turns its events
 * into observer callbacks. Queries copy what they need during a desktop read, so results stay
 * valid afterwards. Actions are journalled together with the number of accessibility requests made
 * so far, then applied to the desktop, whose events come back through the listener registered in
 * the constructor. Two mutexes are in play: one guards the journal and launch settings, the other
 * the observers, and neither is held while callbacks run.
 */
#include "platform/simulated/SimulatedWorkspace.h"

namespace ambrellis {

// Kept behind a shared pointer so that the desktop listener can hold it weakly. One counter
// numbers all three maps, so a token belongs to just one of them and removal needs no kind.
struct SimulatedWorkspace::Observers {
    std::mutex mutex;
    ObserverToken next = 1;
    std::map<ObserverToken, ApplicationCallback> activation;
    std::map<ObserverToken, ApplicationCallback> termination;
    std::map<ObserverToken, std::function<void()>> spaceChange;
};

// Copies the entry's fields, so a later change of state, such as hiding, does not show in a
// snapshot already handed out.
RunningApplication SimulatedWorkspace::snapshot(const SimulatedDesktop::Application& app)
{
    RunningApplication r;
    r.processIdentifier = app.pid;
    r.localizedName = app.localizedName;
    r.bundleIdentifier = app.bundleIdentifier;
    r.icon = app.icon;
    r.activationPolicy = app.activationPolicy;
    r.isHidden = app.isHidden;
    r.isTerminated = app.isTerminated;
    return r;
}

SimulatedWorkspace::SimulatedWorkspace(SimulatedDesktop& desktop)
    : desktop_(desktop), observers_(std::make_shared<Observers>())
{
    // Held weakly so that an event arriving when the workspace is gone finds no observers and
    // returns, instead of touching freed maps.
    std::weak_ptr<Observers> weak = observers_;
    SimulatedDesktop* d = &desktop_;
    listener_ = desktop_.addListener([weak, d](SimulatedDesktop::Event event, ProcessID pid) {
        auto observers = weak.lock();
        if (!observers)
            return;
        // A space change concerns no application, so it is handled before the process lookup,
        // which could otherwise end the delivery.
        if (event == SimulatedDesktop::Event::activeSpaceChanged) {
            std::vector<std::function<void()>> calls;
            {
                // Callbacks are copied under the lock and called after it is released, so one may
                // add or remove observers without deadlocking. The price is that an observer
                // removed during a round can still be called in that round.
                std::lock_guard lock(observers->mutex);
                for (auto& [t, c] : observers->spaceChange)
                    calls.push_back(c);
            }
            for (auto& c : calls)
                c();
            return;
        }
        // The application is read when the event is delivered, so observers get its state at that
        // time. All observers of one event receive the same snapshot.
        const auto app = d->read([pid](const SimulatedDesktop::State& s) -> std::optional<RunningApplication> {
            if (const auto* a = s.application(pid))
                return snapshot(*a);
            return std::nullopt;
        });
        if (!app)
            return;
        std::vector<ApplicationCallback> calls;
        {
            std::lock_guard lock(observers->mutex);
            auto& map =
                event == SimulatedDesktop::Event::applicationActivated ? observers->activation : observers->termination;
            // Tokens only rise and the map is sorted by them, so callbacks run in the order they
            // were registered.
            for (auto& [t, c] : map)
                calls.push_back(c);
        }
        for (auto& c : calls)
            c(*app);
    });
}

SimulatedWorkspace::~SimulatedWorkspace() { desktop_.removeListener(listener_); }

std::vector<RunningApplication> SimulatedWorkspace::runningApplications() const
{
    return desktop_.read([](const SimulatedDesktop::State& s) {
        std::vector<RunningApplication> list;
        for (const auto& a : s.applications) {
            if (!a.isTerminated)
                list.push_back(snapshot(a));
        }
        return list;
    });
}

std::optional<RunningApplication> SimulatedWorkspace::runningApplication(ProcessID pid) const
{
    return desktop_.read([pid](const SimulatedDesktop::State& s) -> std::optional<RunningApplication> {
        if (const auto* a = s.application(pid))
            return snapshot(*a);
        return std::nullopt;
    });
}

std::optional<RunningApplication> SimulatedWorkspace::frontmostApplication() const
{
    return desktop_.read([](const SimulatedDesktop::State& s) -> std::optional<RunningApplication> {
        if (!s.frontmost)
            return std::nullopt;
        const auto* a = s.application(*s.frontmost);
        // The frontmost process may still name an application that has terminated or has no entry;
        // neither is reported as frontmost.
        if (!a || a->isTerminated)
            return std::nullopt;
        return snapshot(*a);
    });
}

ProcessID SimulatedWorkspace::ownProcessID() const
{
    return desktop_.read([](const SimulatedDesktop::State& s) { return s.ownProcessID; });
}

bool SimulatedWorkspace::activateApplication(ProcessID pid)
{
    // Recorded before any check, so refused attempts show up in calls() too.
    record(Call::Kind::activate, pid, {});
    // As on X11: an application without a process is not activated by its key.
    if (!ProcessKey::isProcess(pid))
        return false;
    const bool alive = desktop_.read([pid](const SimulatedDesktop::State& s) {
        const auto* a = s.application(pid);
        return a && !a->isTerminated;
    });
    if (alive)
        desktop_.activate(pid);
    // Tells whether the process was alive when looked up, not whether it is in front afterwards.
    return alive;
}

bool SimulatedWorkspace::unhideApplication(ProcessID pid)
{
    record(Call::Kind::unhide, pid, {});
    if (!ProcessKey::isProcess(pid))
        return false;
    // Lookup and change happen in one modify call, so the application cannot terminate between the
    // two.
    return desktop_.modify([pid](SimulatedDesktop::State& s) {
        auto* a = s.application(pid);
        if (!a || a->isTerminated)
            return false;
        a->isHidden = false;
        return true;
    });
}

QFuture<ApplicationLaunchResult> SimulatedWorkspace::openApplication(const QUrl& bundleURL,
                                                                     const OpenConfiguration& configuration)
{
    const QString path = bundleURL.toLocalFile();
    std::optional<SimulatedDesktop::Application> app;
    QString failure;
    {
        // A configured failure wins over an installed application, so a test can break a launch
        // and later restore it without installing again. The lock ends with this block because
        // record() takes the same mutex, which is not recursive.
        std::lock_guard lock(mutex_);
        if (auto f = launchFailures_.find(path); f != launchFailures_.end())
            failure = f->second;
        else if (auto i = installed_.find(path); i != installed_.end())
            app = i->second;
        else
            failure = QStringLiteral("The application at \"%1\" could not be found.").arg(path);
    }
    if (!app) {
        // No process came of this launch, so it is journalled with process 0 and only the path
        // tells which one it was.
        record(Call::Kind::openApplication, 0, path);
        return QtFuture::makeReadyFuture(ApplicationLaunchResult::failure(failure));
    }

    const auto running = desktop_.read([&](const SimulatedDesktop::State& s) -> std::optional<ProcessID> {
        for (const auto& a : s.applications) {
            // Without a bundle identifier nothing can match, so such an application is launched
            // anew on each opening.
            if (!a.isTerminated && app->bundleIdentifier && a.bundleIdentifier == app->bundleIdentifier)
                return a.pid;
        }
        return std::nullopt;
    });
    const ProcessID pid = running ? *running : desktop_.addApplication(*app);
    // Recorded only now because the entry needs the process, which a fresh launch receives from
    // addApplication. Requests made while launching are therefore counted as coming before the
    // call.
    record(Call::Kind::openApplication, pid, path);
    if (configuration.activates)
        desktop_.activate(pid);
    // The future is already finished when returned. The application is read again here, so the
    // result reflects the activation above.
    return QtFuture::makeReadyFuture(ApplicationLaunchResult{runningApplication(pid), {}});
}

QFuture<URLOpenResult> SimulatedWorkspace::openURL(const QUrl& url)
{
    // Must come before the lock below, since record() locks the same mutex. The address is
    // journalled whether or not a handler takes it.
    record(Call::Kind::openURL, 0, url.toString());
    std::lock_guard lock(mutex_);
    return QtFuture::makeReadyFuture(
        opensURLs_ ? URLOpenResult{} : URLOpenResult::failure(QStringLiteral("no handler takes the address")));
}

void SimulatedWorkspace::record(Call::Kind kind, ProcessID pid, const QString& target)
{
    // Read before locking, so the desktop is never called with the journal's mutex held. If three
    // requests were journalled so far, the call stores 3 and sorts after the third.
    const std::size_t before = desktop_.requests().size();
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{kind, pid, target, before});
}

std::vector<SimulatedWorkspace::Call> SimulatedWorkspace::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimulatedWorkspace::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void SimulatedWorkspace::install(const QString& bundlePath, SimulatedDesktop::Application application)
{
    std::lock_guard lock(mutex_);
    // Installing at a path again replaces the entry for later launches; processes already running
    // are left as they are.
    installed_[bundlePath] = std::move(application);
}

void SimulatedWorkspace::failLaunches(const QString& bundlePath, const QString& description)
{
    std::lock_guard lock(mutex_);
    if (description.isEmpty())
        launchFailures_.erase(bundlePath);
    else
        launchFailures_[bundlePath] = description;
}

void SimulatedWorkspace::setOpensURLs(bool opens)
{
    std::lock_guard lock(mutex_);
    opensURLs_ = opens;
}

Workspace::ObserverToken SimulatedWorkspace::observeActivation(ApplicationCallback callback)
{
    std::lock_guard lock(observers_->mutex);
    // The number is taken under the lock, so observers registered from different threads get
    // distinct tokens.
    const ObserverToken t = observers_->next++;
    observers_->activation.emplace(t, std::move(callback));
    return t;
}

Workspace::ObserverToken SimulatedWorkspace::observeTermination(ApplicationCallback callback)
{
    std::lock_guard lock(observers_->mutex);
    const ObserverToken t = observers_->next++;
    observers_->termination.emplace(t, std::move(callback));
    return t;
}

Workspace::ObserverToken SimulatedWorkspace::observeActiveSpaceChange(std::function<void()> callback)
{
    std::lock_guard lock(observers_->mutex);
    const ObserverToken t = observers_->next++;
    observers_->spaceChange.emplace(t, std::move(callback));
    return t;
}

void SimulatedWorkspace::removeObserver(ObserverToken token)
{
    // Erasing a token that a map does not hold does nothing, so removing twice or passing an
    // unknown token is harmless.
    std::lock_guard lock(observers_->mutex);
    observers_->activation.erase(token);
    observers_->termination.erase(token);
    observers_->spaceChange.erase(token);
}

} // namespace ambrellis
