/*
 * Keeps one in-memory desktop behind a mutex and plays the changes a user or an application would
 * make to it. Changes that others must hear of are made under the lock and announced after it is
 * released, so a listener can read the desktop from its callback. Accessibility requests pass
 * through awaitAnswer, which journals them and blocks for the delay set on the application. One
 * condition variable serves both sides: it wakes blocked requests when they are released or at
 * shutdown, and it wakes tests waiting for requests to arrive. Listeners have a mutex of their
 * own.
 */
#include "platform/simulated/SimulatedDesktop.h"

#include "platform/ClockWait.h"
#include "platform/ProcessKey.h"

#include <algorithm>
#include <chrono>

namespace ambrellis {

namespace {

// What a request waits for when its element carries no timeout of its own.
constexpr double kDefaultMessagingTimeout = 6.0;

// The return type follows the container, so a const vector gives a pointer to const. The pointer
// is good only until the vector changes, so use it under the same lock that found it.
template <class Vec, class Pred>
auto findIn(Vec& v, Pred pred) -> decltype(&v.front())
{
    auto it = std::find_if(v.begin(), v.end(), pred);
    return it == v.end() ? nullptr : &*it;
}

} // namespace

const SimulatedDesktop::Application* SimulatedDesktop::State::application(ProcessID pid) const
{
    return findIn(applications, [pid](const Application& a) { return a.pid == pid; });
}

SimulatedDesktop::Application* SimulatedDesktop::State::application(ProcessID pid)
{
    return findIn(applications, [pid](const Application& a) { return a.pid == pid; });
}

const SimulatedDesktop::Window* SimulatedDesktop::State::window(WindowID number) const
{
    return findIn(windows, [number](const Window& w) { return w.number == number; });
}

SimulatedDesktop::Window* SimulatedDesktop::State::window(WindowID number)
{
    return findIn(windows, [number](const Window& w) { return w.number == number; });
}

// A window whose application is not in the list counts as not hidden, so it can still be on
// screen.
bool SimulatedDesktop::State::isOnScreen(const Window& w) const
{
    if (w.isMinimized || w.isOrderedOut)
        return false;
    if (w.space != allSpaces && w.space != activeSpace)
        return false;
    const Application* app = application(w.pid);
    return !app || !app->isHidden;
}

// A minimised window is listed whichever Space it is on; other windows must be on the active Space
// or on all of them. Hidden and ordered-out windows stay listed, unlike in isOnScreen.
bool SimulatedDesktop::State::isListedByAccessibility(const Window& w) const
{
    if (!w.listedByAccessibility || w.isDesktopElement)
        return false;
    return w.isMinimized || w.space == allSpaces || w.space == activeSpace;
}

SimulatedDesktop::SimulatedDesktop(const Clock& clock) : clock_(clock) {}

SimulatedDesktop::~SimulatedDesktop() { stopDelaying(); }

void SimulatedDesktop::stopDelaying()
{
    std::lock_guard lock(mutex_);
    // The flag is never reset, so requests arriving later answer without waiting too.
    shuttingDown_ = true;
    changed_.notify_all();
}

ProcessID SimulatedDesktop::addApplication(Application app)
{
    std::lock_guard lock(mutex_);
    // A number given by the caller pushes the counter past it, so later automatic ones cannot
    // collide: after 2000 is added, the next is 2001. A smaller one, such as 5, leaves the counter
    // alone.
    if (app.pid == 0)
        app.pid = nextPID_++;
    else
        nextPID_ = std::max(nextPID_, app.pid + 1);
    const ProcessID pid = app.pid;
    state_.applications.push_back(std::move(app));
    return pid;
}

WindowID SimulatedDesktop::addWindow(ProcessID pid, Window window)
{
    std::lock_guard lock(mutex_);
    if (window.number == 0)
        window.number = nextWindowNumber_++;
    else
        nextWindowNumber_ = std::max(nextWindowNumber_, window.number + 1);
    window.pid = pid;
    // A negative Space means the active one at this moment; the window does not follow later
    // switches.
    if (window.space < 0)
        window.space = state_.activeSpace;
    const WindowID number = window.number;
    state_.windows.push_back(std::move(window));
    return number;
}

WindowID SimulatedDesktop::addWindowOfNoProcess(const QString& windowClass, Window window)
{
    const ProcessID key = ProcessKey::forWindowClass(windowClass);
    // The lookup and the two additions take the lock one after another, since the mutex is not
    // recursive and addApplication and addWindow lock it themselves.
    const bool known = read([key](const State& s) { return s.application(key) != nullptr; });
    if (!known) {
        Application app;
        app.pid = key;
        app.localizedName = windowClass;
        addApplication(std::move(app));
    }
    return addWindow(key, std::move(window));
}

SpaceID SimulatedDesktop::addSpace()
{
    std::lock_guard lock(mutex_);
    const SpaceID space = nextSpace_++;
    state_.spaces.push_back(space);
    return space;
}

void SimulatedDesktop::setOwnProcessID(ProcessID pid)
{
    std::lock_guard lock(mutex_);
    state_.ownProcessID = pid;
}

void SimulatedDesktop::updateApplication(ProcessID pid, const std::function<void(Application&)>& change)
{
    std::lock_guard lock(mutex_);
    if (Application* app = state_.application(pid))
        change(*app);
    changed_.notify_all();
}

void SimulatedDesktop::updateWindow(WindowID number, const std::function<void(Window&)>& change)
{
    std::lock_guard lock(mutex_);
    if (Window* w = state_.window(number))
        change(*w);
}

void SimulatedDesktop::raise(WindowID number)
{
    std::lock_guard lock(mutex_);
    auto& ws = state_.windows;
    auto it = std::find_if(ws.begin(), ws.end(), [number](const Window& w) { return w.number == number; });
    // Only the raised window changes its relative place: raising C in A, B, C gives C, A, B. An
    // unknown number changes nothing.
    if (it != ws.end())
        std::rotate(ws.begin(), it, it + 1);
}

void SimulatedDesktop::activate(ProcessID pid)
{
    {
        std::lock_guard lock(mutex_);
        Application* app = state_.application(pid);
        if (!app || app->isTerminated)
            return;
        // Unhiding has to come before the partition below, because isOnScreen refuses windows of a
        // hidden application and they would stay where they are.
        app->isHidden = false;
        state_.frontmost = pid;
        // The application's windows of this Space come forward, keeping their order.
        auto& ws = state_.windows;
        std::stable_partition(ws.begin(), ws.end(),
                              [&](const Window& w) { return w.pid == pid && state_.isOnScreen(w); });
    }
    notify(Event::applicationActivated, pid);
}

void SimulatedDesktop::terminate(ProcessID pid)
{
    {
        std::lock_guard lock(mutex_);
        Application* app = state_.application(pid);
        if (!app || app->isTerminated)
            return;
        // The application stays in the list, marked, while its windows go. A second call therefore
        // returns early and sends no second event.
        app->isTerminated = true;
        std::erase_if(state_.windows, [pid](const Window& w) { return w.pid == pid; });
        if (state_.frontmost == pid)
            state_.frontmost.reset();
        changed_.notify_all();
    }
    notify(Event::applicationTerminated, pid);
}

void SimulatedDesktop::closeWindow(WindowID number)
{
    std::lock_guard lock(mutex_);
    std::erase_if(state_.windows, [number](const Window& w) { return w.number == number; });
}

void SimulatedDesktop::moveWindowToSpace(WindowID number, SpaceID space)
{
    std::lock_guard lock(mutex_);
    if (Window* w = state_.window(number))
        w->space = space;
}

void SimulatedDesktop::switchToSpace(SpaceID space)
{
    {
        std::lock_guard lock(mutex_);
        if (state_.activeSpace == space)
            return;
        state_.activeSpace = space;
    }
    // Process 0 is passed because the change belongs to no single application. Switching to the
    // Space already active sends nothing.
    notify(Event::activeSpaceChanged, 0);
}

void SimulatedDesktop::setResponseDelay(ProcessID pid, double seconds)
{
    updateApplication(pid, [seconds](Application& app) { app.responseDelay = seconds; });
}

void SimulatedDesktop::setAccessibilityTrusted(bool trusted)
{
    std::lock_guard lock(mutex_);
    state_.accessibilityTrusted = trusted;
}

void SimulatedDesktop::setScreenCaptureAccess(bool granted)
{
    std::lock_guard lock(mutex_);
    state_.screenCaptureAccess = granted;
}

void SimulatedDesktop::setWindowListFails(bool fails)
{
    std::lock_guard lock(mutex_);
    state_.windowListFails = fails;
}

void SimulatedDesktop::setWindowNumberLookupAvailable(bool available)
{
    std::lock_guard lock(mutex_);
    state_.windowNumberLookupAvailable = available;
}

std::vector<SimulatedDesktop::Request> SimulatedDesktop::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t SimulatedDesktop::requestCount(ProcessID pid) const
{
    std::lock_guard lock(mutex_);
    return std::size_t(
        std::count_if(requests_.begin(), requests_.end(), [pid](const Request& r) { return r.pid == pid; }));
}

void SimulatedDesktop::setRecordsRequests(bool records)
{
    std::lock_guard lock(mutex_);
    recordsRequests_ = records;
}

void SimulatedDesktop::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool SimulatedDesktop::waitForWaitingRequests(ProcessID pid, std::size_t count) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        auto it = waiting_.find(pid);
        return it != waiting_.end() && it->second >= count;
    });
}

void SimulatedDesktop::releaseWaitingRequests()
{
    std::lock_guard lock(mutex_);
    // Each blocked request remembers the generation it started with, so raising the number frees
    // those waiting now and leaves later ones to wait their full delay.
    ++releaseGeneration_;
    changed_.notify_all();
}

quint64 SimulatedDesktop::addListener(Listener listener)
{
    std::lock_guard lock(listenerMutex_);
    const quint64 token = nextListener_++;
    listeners_.emplace(token, std::move(listener));
    return token;
}

void SimulatedDesktop::removeListener(quint64 token)
{
    std::lock_guard lock(listenerMutex_);
    listeners_.erase(token);
}

void SimulatedDesktop::notify(Event event, ProcessID pid)
{
    // Listeners are called from a copy with no lock held, so one may add or remove listeners while
    // it runs. A listener removed during delivery can still receive this event.
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(listenerMutex_);
        for (auto& [token, l] : listeners_)
            listeners.push_back(l);
    }
    for (auto& l : listeners)
        l(event, pid);
}

AXError SimulatedDesktop::awaitAnswer(const Request& request, float messagingTimeout) const
{
    std::unique_lock lock(mutex_);
    if (recordsRequests_)
        requests_.push_back(request);
    const Application* app = state_.application(request.pid);
    if (!app || app->isTerminated)
        return AXError::invalidElement;
    // The delay is copied here, so changing it later affects new requests and not one already
    // waiting.
    const double delay = app->responseDelay;
    if (delay <= 0 || shuttingDown_)
        return AXError::success;

    const double timeout = messagingTimeout > 0 ? double(messagingTimeout) : kDefaultMessagingTimeout;
    // The wait is the shorter of delay and timeout. A delay of 10 with no timeout given waits 6
    // seconds and answers cannotComplete; a delay of 2 waits 2 seconds and succeeds.
    const double wait = std::min(delay, timeout);
    const quint64 deadline = clock_.uptimeNanoseconds() + quint64(wait * 1e9);
    const quint64 generation = releaseGeneration_;
    ++waiting_[request.pid];
    // Wakes waitForWaitingRequests, which watches the count just raised.
    changed_.notify_all();
    waitUntilUptime(changed_, lock, clock_, deadline, [&] { return shuttingDown_ || releaseGeneration_ != generation; });
    --waiting_[request.pid];
    // The application is looked up again, since it may have terminated during the wait and
    // additions may have moved the vector's elements, leaving the earlier pointer stale.
    const Application* after = state_.application(request.pid);
    if (!after || after->isTerminated)
        return AXError::invalidElement;
    // An early release does not change the outcome: a delay beyond the timeout still answers
    // cannotComplete.
    return delay > timeout ? AXError::cannotComplete : AXError::success;
}

} // namespace ambrellis
