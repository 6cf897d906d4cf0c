/*
 * Answers accessibility calls out of the simulated desktop's state. A read, write or action on an
 * element first passes awaitAnswer with the element's messaging timeout, and an error there ends
 * the call before any state is looked at. Elements keep just the desktop, the pid and, for
 * windows, the number, so what they report is looked up anew at each call. Observers are handles
 * on records in a table they share with the service; posting a notification matches those records
 * and then runs their callbacks.
 */
#include "platform/simulated/SimulatedAccessibility.h"

#include "platform/simulated/StaticAXElement.h"

#include <algorithm>

namespace ambrellis {

namespace {

using State = SimulatedDesktop::State;
using Request = SimulatedDesktop::Request;

// The window an application would call its main one: the frontmost of those
// Accessibility lists that is not minimised.
const SimulatedDesktop::Window* mainWindow(const State& s, ProcessID pid)
{
    // The first match wins, so this relies on s.windows being ordered front to back. With A
    // minimised, then B and C, all of one process and listed, the answer is B.
    for (const auto& w : s.windows) {
        if (w.pid == pid && s.isListedByAccessibility(w) && !w.isMinimized)
            return &w;
    }
    return nullptr;
}

// Null when the value holds another type; nothing is converted. The pointer refers into v and is
// good only as long as v is.
template <class T>
const T* valueAs(const AXAttributeValue& v)
{
    return std::get_if<T>(&v);
}

// Chooses by the element's dynamic type: a simulated window answers as its numberLookup setting
// says, a static element gives the number it was made with, and other elements are an illegal
// argument. The number is written only when success is returned.
class SimulatedWindowNumberLookup final : public AXWindowNumberLookup {
public:
    AXError windowNumber(AXElement& element, WindowID& number) const override
    {
        if (auto* w = dynamic_cast<SimulatedWindowElement*>(&element)) {
            const WindowID id = w->windowNumber();
            const ProcessID pid = w->processID().value_or(0);
            // The wait comes before the state is read, so a window closed during the wait is
            // reported as invalidElement.
            const AXError e = w->desktop().awaitAnswer(
                {pid, id, Request::Kind::lookup, QStringLiteral("window number")}, element.messagingTimeout());
            if (e != AXError::success)
                return e;
            return w->desktop().read([&](const State& s) {
                const auto* win = s.window(id);
                if (!win)
                    return AXError::invalidElement;
                switch (win->numberLookup) {
                case SimulatedDesktop::NumberLookup::answers: number = id; return AXError::success;
                // Success with number 0 differs from the failure below: the caller gets no error
                // and has to notice the zero itself.
                case SimulatedDesktop::NumberLookup::answersZero: number = 0; return AXError::success;
                case SimulatedDesktop::NumberLookup::fails: return AXError::failure;
                }
                return AXError::failure;
            });
        }
        if (auto* s = dynamic_cast<StaticAXElement*>(&element)) {
            if (auto n = s->windowNumber()) {
                number = *n;
                return AXError::success;
            }
            return AXError::failure;
        }
        return AXError::illegalArgument;
    }
};

} // namespace

// --- application element ---------------------------------------------------

AXAttributeResult SimulatedApplicationElement::attributeValue(const QString& attribute) const
{
    // Window 0 in the request stands for the application itself, as it does in observer
    // registrations.
    const AXError e = desktop_.awaitAnswer({pid_, 0, Request::Kind::read, attribute}, messagingTimeout());
    if (e != AXError::success)
        return e;
    return desktop_.read([&](const State& s) -> AXAttributeResult {
        const auto* app = s.application(pid_);
        if (!app || app->isTerminated)
            return AXError::invalidElement;
        // The order decides: a configured failure beats a configured extra value, and both beat
        // the built-in answers. An extra "AXTitle" therefore hides localizedName.
        if (auto f = app->failingAttributes.find(attribute); f != app->failingAttributes.end())
            return f->second;
        if (auto x = app->extraAttributes.find(attribute); x != app->extraAttributes.end())
            return x->second;
        if (attribute == QLatin1String("AXRole"))
            return AXAttributeValue(QStringLiteral("AXApplication"));
        if (attribute == QLatin1String("AXTitle"))
            return AXAttributeValue(app->localizedName.value_or(QString()));
        if (attribute == QLatin1String("AXWindows")) {
            // Each read makes new elements, so two reads give different pointers for the same
            // window; compare window numbers instead. A process without listed windows gets an
            // empty list, not an error.
            std::vector<AXElementRef> list;
            for (const auto& w : s.windows) {
                if (w.pid == pid_ && s.isListedByAccessibility(w))
                    list.push_back(std::make_shared<SimulatedWindowElement>(desktop_, pid_, w.number));
            }
            return AXAttributeValue(std::move(list));
        }
        if (attribute == QLatin1String("AXFocusedWindow") || attribute == QLatin1String("AXMainWindow")) {
            if (const auto* w = mainWindow(s, pid_))
                return AXAttributeValue(
                    AXElementRef(std::make_shared<SimulatedWindowElement>(desktop_, pid_, w->number)));
            return AXError::noValue;
        }
        if (attribute == QLatin1String("AXFrontmost"))
            return AXAttributeValue(s.frontmost == pid_);
        if (attribute == QLatin1String("AXHidden"))
            return AXAttributeValue(app->isHidden);
        return AXError::attributeUnsupported;
    });
}

// No application attribute can be written, so the value is ignored. The wait still comes first,
// which lets a timeout or other error from it take precedence over attributeUnsupported.
AXError SimulatedApplicationElement::setAttributeValue(const QString& attribute, const AXAttributeValue&)
{
    const AXError e = desktop_.awaitAnswer({pid_, 0, Request::Kind::write, attribute}, messagingTimeout());
    return e != AXError::success ? e : AXError::attributeUnsupported;
}

// Like writing, this supports no action, but an error from the wait is reported first.
AXError SimulatedApplicationElement::performAction(const QString& action)
{
    const AXError e = desktop_.awaitAnswer({pid_, 0, Request::Kind::action, action}, messagingTimeout());
    return e != AXError::success ? e : AXError::actionUnsupported;
}

// --- window element --------------------------------------------------------

AXAttributeResult SimulatedWindowElement::attributeValue(const QString& attribute) const
{
    const AXError e = desktop_.awaitAnswer({pid_, number_, Request::Kind::read, attribute}, messagingTimeout());
    if (e != AXError::success)
        return e;
    return desktop_.read([&](const State& s) -> AXAttributeResult {
        const auto* w = s.window(number_);
        if (!w)
            return AXError::invalidElement;
        // Same precedence as for the application: failures, then extras, then the window's own
        // fields.
        if (auto f = w->failingAttributes.find(attribute); f != w->failingAttributes.end())
            return f->second;
        if (auto x = w->extraAttributes.find(attribute); x != w->extraAttributes.end())
            return x->second;
        if (attribute == QLatin1String("AXRole"))
            return AXAttributeValue(w->role);
        if (attribute == QLatin1String("AXSubrole")) {
            if (w->subrole)
                return AXAttributeValue(*w->subrole);
            return AXError::noValue;
        }
        if (attribute == QLatin1String("AXTitle"))
            return AXAttributeValue(w->title);
        if (attribute == QLatin1String("AXMinimized"))
            return AXAttributeValue(w->isMinimized);
        if (attribute == QLatin1String("AXPosition"))
            return AXAttributeValue(w->frame.origin);
        if (attribute == QLatin1String("AXSize"))
            return AXAttributeValue(w->frame.size);
        if (attribute == QLatin1String("AXFullScreen"))
            return AXAttributeValue(w->isFullScreen);
        if (attribute == QLatin1String("AXMain") || attribute == QLatin1String("AXFocused")) {
            // Comparing pointers works because both point into the same state within one read. If
            // process 7 has window 10 minimised and window 11 behind it, 11 is main and 10 is not;
            // 11 is also focused only while process 7 is frontmost.
            const bool isMain = mainWindow(s, pid_) == w;
            const bool focused = isMain && s.frontmost == pid_;
            return AXAttributeValue(attribute == QLatin1String("AXMain") ? isMain : focused);
        }
        if (attribute == QLatin1String("AXCloseButton")) {
            if (!w->hasCloseButton)
                return AXError::noValue;
            auto button = StaticAXElement::make({{QStringLiteral("AXRole"), QStringLiteral("AXButton")},
                                                 {QStringLiteral("AXSubrole"), QStringLiteral("AXCloseButton")}},
                                                pid_);
            // The button can outlive this element, so the action captures the desktop pointer and
            // the number by value instead of `this`. The desktop itself must outlive the button.
            SimulatedDesktop* desktop = &desktop_;
            const WindowID number = number_;
            button->onAction(QStringLiteral("AXPress"), [desktop, number] {
                desktop->closeWindow(number);
                return AXError::success;
            });
            return AXAttributeValue(AXElementRef(std::move(button)));
        }
        return AXError::attributeUnsupported;
    });
}

AXError SimulatedWindowElement::setAttributeValue(const QString& attribute, const AXAttributeValue& value)
{
    const AXError e = desktop_.awaitAnswer({pid_, number_, Request::Kind::write, attribute}, messagingTimeout());
    if (e != AXError::success)
        return e;
    // Set inside the callback and acted on after it: raise is a call on the desktop itself, so it
    // is made once modify has finished with the state.
    bool raiseIt = false;
    const AXError result = desktop_.modify([&](State& s) {
        auto* w = s.window(number_);
        if (!w)
            return AXError::invalidElement;
        // Checked before the value's type, so a refused write reports its configured error even
        // when the value is of the wrong type.
        if (auto r = w->refusedWrites.find(attribute); r != w->refusedWrites.end())
            return r->second;
        if (attribute == QLatin1String("AXPosition")) {
            const auto* p = valueAs<Point>(value);
            if (!p)
                return AXError::illegalArgument;
            w->frame.origin = *p;
            return AXError::success;
        }
        if (attribute == QLatin1String("AXSize")) {
            const auto* sz = valueAs<Size>(value);
            if (!sz)
                return AXError::illegalArgument;
            w->frame.size = *sz;
            return AXError::success;
        }
        // May be null here. It is checked only for the attributes that need a bool, so an unknown
        // attribute gives attributeUnsupported whatever the value's type.
        const auto* flag = valueAs<bool>(value);
        if (attribute == QLatin1String("AXMinimized") || attribute == QLatin1String("AXFullScreen")
            || attribute == QLatin1String("AXMain") || attribute == QLatin1String("AXFocused")) {
            if (!flag)
                return AXError::illegalArgument;
            // Setting AXMain or AXFocused to true raises the window. Setting either to false
            // succeeds and changes nothing, as no other window is chosen to take its place.
            if (attribute == QLatin1String("AXMinimized"))
                w->isMinimized = *flag;
            else if (attribute == QLatin1String("AXFullScreen"))
                w->isFullScreen = *flag;
            else
                raiseIt = *flag;
            return AXError::success;
        }
        return AXError::attributeUnsupported;
    });
    if (raiseIt)
        desktop_.raise(number_);
    return result;
}

AXError SimulatedWindowElement::performAction(const QString& action)
{
    const AXError e = desktop_.awaitAnswer({pid_, number_, Request::Kind::action, action}, messagingTimeout());
    if (e != AXError::success)
        return e;
    // The callback only decides the answer and changes no state, so read is enough; the raise
    // follows once it has returned.
    const AXError result = desktop_.read([&](const State& s) {
        const auto* w = s.window(number_);
        if (!w)
            return AXError::invalidElement;
        if (auto r = w->refusedActions.find(action); r != w->refusedActions.end())
            return r->second;
        return action == QLatin1String("AXRaise") ? AXError::success : AXError::actionUnsupported;
    });
    if (result == AXError::success)
        desktop_.raise(number_);
    return result;
}

// --- service ---------------------------------------------------------------

struct SimulatedAccessibility::ObserverRecord {
    // postNotification skips records of other processes by this, so registrations need no pid of
    // their own.
    ProcessID pid = 0;
    AXObserver::Callback callback;
    std::vector<std::pair<WindowID, QString>> registrations; // window 0: the application element
};

// Owned jointly by the service and its observers, so an observer destroyed after the service can
// still erase its record. The mutex guards both the table and the counter.
struct SimulatedAccessibility::Shared {
    mutable std::mutex mutex;
    std::map<quint64, ObserverRecord> observers;
    // Ids only rise and are not given out again, so an observer erasing its id cannot hit a later
    // observer's record.
    quint64 next = 1;
};

// Holds only the key to its record; the callback and registrations live in the shared table. The
// handle's lifetime is the record's lifetime.
class SimulatedAccessibility::Observer final : public AXObserver {
public:
    Observer(std::shared_ptr<Shared> shared, quint64 id, ProcessID pid) : shared_(std::move(shared)), id_(id), pid_(pid)
    {}
    // Later posts no longer find the callback. A post that has already copied it will still call
    // it.
    ~Observer() override
    {
        std::lock_guard lock(shared_->mutex);
        shared_->observers.erase(id_);
    }

    AXError addNotification(const AXElementRef& element, const QString& notification) override
    {
        auto target = targetOf(element);
        if (!target)
            return AXError::illegalArgument;
        std::lock_guard lock(shared_->mutex);
        // createObserver inserted the record and only the destructor erases it, so operator[]
        // finds it here and does not create one.
        auto& regs = shared_->observers[id_].registrations;
        const std::pair<WindowID, QString> reg{*target, notification};
        // A repeated registration is kept once, so one removal undoes it however often it was
        // added.
        if (std::find(regs.begin(), regs.end(), reg) == regs.end())
            regs.push_back(reg);
        return AXError::success;
    }

    // Removing a registration that does not exist also succeeds.
    AXError removeNotification(const AXElementRef& element, const QString& notification) override
    {
        auto target = targetOf(element);
        if (!target)
            return AXError::illegalArgument;
        std::lock_guard lock(shared_->mutex);
        std::erase(shared_->observers[id_].registrations, std::pair<WindowID, QString>{*target, notification});
        return AXError::success;
    }

private:
    // Turns an element into a registration key: its number for a window, 0 for the application.
    // Elements of another process, null, and other kinds such as the static close button give
    // nullopt, which callers report as illegalArgument.
    std::optional<WindowID> targetOf(const AXElementRef& element) const
    {
        if (auto* w = dynamic_cast<SimulatedWindowElement*>(element.get()); w && w->processID() == pid_)
            return w->windowNumber();
        if (auto* a = dynamic_cast<SimulatedApplicationElement*>(element.get()); a && a->processID() == pid_)
            return WindowID(0);
        return std::nullopt;
    }

    std::shared_ptr<Shared> shared_;
    quint64 id_;
    ProcessID pid_;
};

SimulatedAccessibility::SimulatedAccessibility(SimulatedDesktop& desktop)
    : desktop_(desktop), shared_(std::make_shared<Shared>())
{}

SimulatedAccessibility::~SimulatedAccessibility() = default;

// The pid is not checked: an element for an unknown process can be made, and its reads then give
// invalidElement.
AXElementRef SimulatedAccessibility::applicationElement(ProcessID pid)
{
    return std::make_shared<SimulatedApplicationElement>(desktop_, pid);
}

// Null when no window has this number. The pid is taken from the state now and kept by the
// element.
AXElementRef SimulatedAccessibility::windowElement(WindowID number)
{
    const auto pid = desktop_.read([&](const State& s) -> std::optional<ProcessID> {
        if (const auto* w = s.window(number))
            return w->pid;
        return std::nullopt;
    });
    if (!pid)
        return nullptr;
    return std::make_shared<SimulatedWindowElement>(desktop_, *pid, number);
}

bool SimulatedAccessibility::isProcessTrusted() const
{
    return desktop_.read([](const State& s) { return s.accessibilityTrusted; });
}

// Counts a prompt only when one is asked for and trust is not yet given. Prompting does not change
// the answer.
bool SimulatedAccessibility::isProcessTrustedWithPrompt(bool showPrompt)
{
    return desktop_.modify([showPrompt](State& s) {
        if (showPrompt && !s.accessibilityTrusted)
            ++s.trustPromptCount;
        return s.accessibilityTrusted;
    });
}

// Null for an unknown or terminated process, for one set to fail observer creation, and for an
// empty callback. A new observer has no registrations and hears nothing until addNotification.
std::unique_ptr<AXObserver> SimulatedAccessibility::createObserver(ProcessID pid, AXObserver::Callback callback)
{
    const bool possible = desktop_.read([pid](const State& s) {
        const auto* app = s.application(pid);
        return app && !app->isTerminated && !app->observerCreationFails;
    });
    if (!possible || !callback)
        return nullptr;
    // Taken after the desktop has been read, so no desktop call is made while this mutex is held.
    std::lock_guard lock(shared_->mutex);
    const quint64 id = shared_->next++;
    shared_->observers[id] = ObserverRecord{pid, std::move(callback), {}};
    return std::make_unique<Observer>(shared_, id, pid);
}

// Callbacks are copied under the lock and run after it is released, because a callback may add or
// remove registrations or destroy an observer, which takes the same non-recursive mutex. The
// copies also stay callable if an earlier callback destroys their observer. They run in order of
// observer creation, as the map is sorted by id.
void SimulatedAccessibility::postNotification(ProcessID pid, WindowID window, const QString& notification)
{
    std::vector<AXObserver::Callback> callbacks;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [id, record] : shared_->observers) {
            if (record.pid != pid)
                continue;
            const bool registered =
                std::any_of(record.registrations.begin(), record.registrations.end(), [&](const auto& r) {
                    // A registration on the application hears about all its windows. For window
                    // 12, registrations on 0 and 12 match and one on 13 does not; for window 0
                    // only those on 0 match. An observer registered on both 0 and 12 is still
                    // called once.
                    return r.second == notification && (r.first == 0 || r.first == window);
                });
            if (registered)
                callbacks.push_back(record.callback);
        }
    }
    if (callbacks.empty())
        return;
    // Built without checking that the window exists, so a notification about a closed window still
    // carries its number. All callbacks share this one element.
    AXElementRef element = window == 0 ? applicationElement(pid)
                                       : AXElementRef(std::make_shared<SimulatedWindowElement>(desktop_, pid, window));
    for (auto& cb : callbacks)
        cb(element, notification);
}

std::size_t SimulatedAccessibility::observerCount() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->observers.size();
}

// A missing loader wins even when the lookup is marked available. When only the lookup is missing,
// the outcome stays at its default and no lookup is set.
Accessibility::LookupResolution SimulatedAccessibility::resolveWindowNumberLookup()
{
    return desktop_.read([](const State& s) {
        LookupResolution r;
        if (!s.dynamicLoaderAvailable) {
            r.outcome = LookupResolution::Outcome::loaderUnavailable;
        } else if (s.windowNumberLookupAvailable) {
            r.outcome = LookupResolution::Outcome::found;
            r.lookup = std::make_shared<SimulatedWindowNumberLookup>();
        }
        return r;
    });
}

} // namespace ambrellis
