/*
 * Presents X11 applications, windows, close buttons and page tabs as accessibility elements that
 * answer to AX attribute names. Reads go through X11Clients, while writes and actions become
 * X11Requests messages, so success means that a request was sent and not that the window manager
 * has obeyed. A window element keeps what it read for a short time and drops it on each write.
 * Elements are made anew when asked for, so two elements may stand for the same window; the window
 * number tells whether they do. The observer turns X events into notifications for one process.
 */
#include "platform/linux/x11/X11WindowElements.h"

#include "platform/AXNames.h"
#include "platform/Clock.h"
#include "platform/linux/x11/X11Requests.h"

#include <QFile>

#include <map>
#include <mutex>

namespace ambrellis {

namespace {

const QString kApplication = QStringLiteral("AXApplication");
const QString kFocusedWindow = QStringLiteral("AXFocusedWindow");
const QString kMainWindow = QStringLiteral("AXMainWindow");
const QString kFrontmost = QStringLiteral("AXFrontmost");
const QString kHidden = QStringLiteral("AXHidden");
const QString kFullScreen = QStringLiteral("AXFullScreen");
const QString kButton = QStringLiteral("AXButton");
const QString kFocusedWindowChanged = QStringLiteral("AXFocusedWindowChanged");
const QString kMainWindowChanged = QStringLiteral("AXMainWindowChanged");
const QString kApplicationActivated = QStringLiteral("AXApplicationActivated");
const QString kMoved = QStringLiteral("AXMoved");
const QString kResized = QStringLiteral("AXResized");
// The client window's own events; the same mask the client cache selects, so that
// selecting it here takes nothing away from the cache.
constexpr std::uint32_t kWindowEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// Utility windows are the listable type that falls to the default. The focused window is not
// filtered by isListable, so other types can reach it too.
QString subrole(X11ClientWindow::Type type)
{
    switch (type) {
    case X11ClientWindow::Type::normal: return QStringLiteral("AXStandardWindow");
    case X11ClientWindow::Type::dialog: return QStringLiteral("AXDialog");
    default: return QStringLiteral("AXFloatingWindow");
    }
}

// A caller reads a window's attributes one by one (title, state, position, size…),
// each a full batch of requests; reads within this span share one batch. Writes and
// actions through the element always start from a fresh read.
constexpr quint64 kSnapshotLifetimeNanoseconds = 50'000'000;

// Keeps docks, desktops and the like out of an application's window list and out of windowElement.
bool isListable(const X11ClientWindow& w)
{
    using T = X11ClientWindow::Type;
    return w.type == T::normal || w.type == T::dialog || w.type == T::utility;
}

class WindowElement;

const QString kTabGroup = QStringLiteral("AXTabGroup");
const QString kRadioButton = QStringLiteral("AXRadioButton");

// One page tab read from the accessibility bus, as a tab button.
class TabButton final : public AXElement {
public:
    // The tab is a copy from one read of the bus, so title and indicator do not follow later
    // changes. Only a press goes back to the bus, by way of tab_.object.
    TabButton(std::shared_ptr<AtspiTabStrips> strips, AtspiTab tab, ProcessID pid)
        : strips_(std::move(strips)), tab_(std::move(tab)), pid_(pid)
    {}
    AXAttributeResult attributeValue(const QString& attribute) const override
    {
        if (attribute == AXName::role)
            return AXAttributeValue(kRadioButton);
        if (attribute == AXName::subrole)
            return AXAttributeValue(AXName::tabButton);
        if (attribute == AXName::title)
            return AXAttributeValue(tab_.title);
        // The indicator is joined to the title by a dash: "Notes" with the indicator "Unsaved"
        // gives "Notes – Unsaved", and without one the title stands alone.
        if (attribute == AXName::description)
            return AXAttributeValue(
                tab_.indicator.isEmpty() ? tab_.title : tab_.title + QStringLiteral(" \u2013 ") + tab_.indicator);
        return AXError::attributeUnsupported;
    }
    AXError setAttributeValue(const QString&, const AXAttributeValue&) override
    {
        return AXError::attributeUnsupported;
    }
    AXError performAction(const QString& action) override
    {
        if (action != AXName::press)
            return AXError::actionUnsupported;
        return strips_->press(tab_.object) ? AXError::success : AXError::cannotComplete;
    }
    std::optional<ProcessID> processID() const override { return pid_; }

private:
    std::shared_ptr<AtspiTabStrips> strips_;
    AtspiTab tab_;
    ProcessID pid_;
};

// A window's tab strip as the accessibility bus gave it at one read.
class TabGroup final : public AXElement {
public:
    TabGroup(std::shared_ptr<AtspiTabStrips> strips, std::vector<AtspiTab> tabs, ProcessID pid)
    {
        // The tabs were passed by value, so each can be moved into its button. The buttons are
        // built once, and repeated reads of the children return the same elements.
        for (AtspiTab& t : tabs)
            buttons_.push_back(std::make_shared<TabButton>(strips, std::move(t), pid));
        pid_ = pid;
    }
    AXAttributeResult attributeValue(const QString& attribute) const override
    {
        if (attribute == AXName::role)
            return AXAttributeValue(kTabGroup);
        if (attribute == AXName::children)
            return AXAttributeValue(buttons_);
        return AXError::attributeUnsupported;
    }
    AXError setAttributeValue(const QString&, const AXAttributeValue&) override
    {
        return AXError::attributeUnsupported;
    }
    AXError performAction(const QString&) override { return AXError::actionUnsupported; }
    std::optional<ProcessID> processID() const override { return pid_; }

private:
    std::vector<AXElementRef> buttons_;
    ProcessID pid_ = 0;
};

// Holds just the window's id, not its state, so it may outlive the window it closes.
class CloseButton final : public AXElement {
public:
    CloseButton(std::shared_ptr<XConnection> x, xcb_window_t window, ProcessID pid)
        : x_(std::move(x)), window_(window), pid_(pid)
    {}
    AXAttributeResult attributeValue(const QString& attribute) const override
    {
        if (attribute == AXName::role)
            return AXAttributeValue(kButton);
        if (attribute == AXName::subrole)
            return AXAttributeValue(AXName::closeButton);
        return AXError::attributeUnsupported;
    }
    AXError setAttributeValue(const QString&, const AXAttributeValue&) override
    {
        return AXError::attributeUnsupported;
    }
    AXError performAction(const QString& action) override
    {
        if (action != AXName::press)
            return AXError::actionUnsupported;
        // The close request brings no answer, so a window that is already gone can only be
        // reported by looking first. After that, success says nothing about the window having
        // closed; the application may still ask its user.
        if (!X11Clients::readOne(*x_, window_))
            return AXError::invalidElement;
        X11Requests::close(*x_, window_);
        return AXError::success;
    }
    std::optional<ProcessID> processID() const override { return pid_; }

private:
    std::shared_ptr<XConnection> x_;
    xcb_window_t window_;
    ProcessID pid_;
};

// Stands for one client window by its id and reads its state on demand. The mutex guards the
// snapshot and the time of the last write, so reads from several threads can share one batch. The
// clock is held by reference and must outlive the element.
class WindowElement final : public AXElement {
public:
    WindowElement(std::shared_ptr<XConnection> x, xcb_window_t window, ProcessID pid, const Clock& clock,
                  std::shared_ptr<AtspiTabStrips> strips, std::optional<X11ClientWindow> seed = std::nullopt)
        : x_(std::move(x)), window_(window), pid_(pid), clock_(clock), strips_(std::move(strips))
    {
        // A caller that has just read the window hands it over, so the first attributes asked for
        // within the snapshot's lifetime need no second read.
        if (seed)
            snapshot_ = Snapshot{std::move(*seed), clock_.uptimeNanoseconds()};
    }
    xcb_window_t window() const { return window_; }

    AXAttributeResult attributeValue(const QString& attribute) const override
    {
        // This comes before the attribute is looked at, so a window that is gone answers
        // invalidElement even for its role or an unknown name.
        auto w = current();
        if (!w)
            return AXError::invalidElement;
        if (attribute == AXName::role)
            return AXAttributeValue(AXName::window);
        if (attribute == AXName::subrole)
            return AXAttributeValue(subrole(w->window.type));
        if (attribute == AXName::title)
            return AXAttributeValue(w->window.name);
        if (attribute == AXName::minimized)
            return AXAttributeValue(w->window.hidden);
        if (attribute == kFullScreen)
            return AXAttributeValue(w->window.fullScreen);
        if (attribute == AXName::position || attribute == AXName::size) {
            // A window on another viewport is where it shows there, as one on another
            // desktop is.
            const Rect frame =
                X11Clients::toGlobal(X11Clients::frameInItsViewport(w->window, X11Clients::desktopState(*x_)), origin());
            if (attribute == AXName::position)
                return AXAttributeValue(frame.origin);
            return AXAttributeValue(frame.size);
        }
        // The active window is asked for each time and not taken from the snapshot. X has a single
        // active window, so main and focused give the same answer.
        if (attribute == AXName::main || attribute == AXName::focused)
            return AXAttributeValue(X11Clients::desktopState(*x_).activeWindow == window_);
        if (attribute == AXName::closeButton) {
            // Window managers that publish no allowed actions still honour the request.
            if (!w->window.closable.value_or(true))
                return AXError::noValue;
            return AXAttributeValue(AXElementRef(std::make_shared<CloseButton>(x_, window_, pid_)));
        }
        if (attribute == AXName::children) {
            // The list stays empty, which is not an error, when there is no tab reader, when the
            // owner is not a real process, or when no strip is found.
            std::vector<AXElementRef> children;
            // Tab strips are found by their process on the accessibility bus.
            if (!strips_ || !ProcessKey::isProcess(pid_))
                return AXAttributeValue(children);
            // A read of the process a moment ago (the press's, a listing's) serves.
            const auto strip =
                strips_
                    ->strips(pid_, {AtspiWindow{window_, w->window.name, w->window.clientRect, w->window.frame}},
                             std::chrono::steady_clock::now() + AtspiTabStrips::defaultBudget)
                    .front();
            // Only this window was asked about, so the first entry is its answer, copied out of
            // the temporary result.
            if (strip)
                children.push_back(std::make_shared<TabGroup>(strips_, strip->tabs, pid_));
            return AXAttributeValue(std::move(children));
        }
        return AXError::attributeUnsupported;
    }

    AXError setAttributeValue(const QString& attribute, const AXAttributeValue& value) override
    {
        // Dropping the snapshot before the request keeps later reads from returning the state from
        // before the write. It happens even when the value is then refused, which costs no more
        // than a fresh read.
        forget();
        auto w = X11Clients::readOne(*x_, window_);
        if (!w)
            return AXError::invalidElement;
        if (attribute == AXName::position) {
            const auto* p = std::get_if<Point>(&value);
            if (!p)
                return AXError::illegalArgument;
            const X11DesktopState state = X11Clients::desktopState(*x_);
            const Point offset = X11Clients::viewportOffset(*w, state);
            // Undoes the conversion made when the position is read. With the primary origin at
            // (1920, 0) and no viewport offset, a global (100, 50) becomes (2020, 50) in root
            // coordinates.
            X11Requests::moveResize(*x_, window_, *p + state.origin + offset, std::nullopt);
            return AXError::success;
        }
        if (attribute == AXName::size) {
            const auto* s = std::get_if<Size>(&value);
            // Written as a negated comparison so that NaN is refused as well as zero and negative
            // sizes.
            if (!s || !(s->width > 0) || !(s->height > 0))
                return AXError::illegalArgument;
            // Callers give the size of the frame, while the request takes that of the client area.
            // For 800x600 with borders of 1 and a title bar of 30, the client gets 798x569. A size
            // smaller than the decorations ends at 1 instead of going negative.
            X11Requests::moveResize(*x_, window_, std::nullopt,
                                    Size{std::max(1.0, s->width - w->extents.left - w->extents.right),
                                         std::max(1.0, s->height - w->extents.top - w->extents.bottom)});
            return AXError::success;
        }
        // The type is only judged once the attribute is known to be a flag, so an unknown
        // attribute is reported as unsupported whatever value comes with it.
        const auto* flag = std::get_if<bool>(&value);
        if (attribute == AXName::minimized || attribute == kFullScreen || attribute == AXName::main
            || attribute == AXName::focused) {
            if (!flag)
                return AXError::illegalArgument;
            // Clearing the flag on a window that is not minimised does nothing; activating it
            // would steal the focus for no change.
            if (attribute == AXName::minimized) {
                if (*flag)
                    X11Requests::minimize(*x_, window_);
                else if (w->hidden)
                    activate(*w);
            } else if (attribute == kFullScreen) {
                X11Requests::setFullScreen(*x_, window_, *flag);
            } else if (*flag) {
                // Main and focused both come down to activation. Setting either to false sends
                // nothing and still succeeds.
                activate(*w);
            }
            return AXError::success;
        }
        return AXError::attributeUnsupported;
    }

    AXError performAction(const QString& action) override
    {
        if (action != AXName::raise)
            return AXError::actionUnsupported;
        // As with writes, the state must be fresh: the activation below picks a desktop or
        // viewport from it.
        forget();
        auto w = X11Clients::readOne(*x_, window_);
        if (!w)
            return AXError::invalidElement;
        activate(*w);
        X11Requests::raise(*x_, window_);
        return AXError::success;
    }

    std::optional<ProcessID> processID() const override { return pid_; }

private:
    // A window on another desktop or viewport is shown there: that desktop or
    // viewport first, so no window manager moves the window here or leaves it active
    // but out of sight.
    void activate(const X11ClientWindow& w)
    {
        const X11DesktopState state = X11Clients::desktopState(*x_);
        if (!w.isOnDesktop(state.currentDesktop)) {
            // Reading the desktop without a test relies on isOnDesktop being true for a window
            // that has none set. The viewport is left alone in this case.
            X11Requests::setCurrentDesktop(*x_, *w.desktop);
        } else if (const Point offset = X11Clients::viewportOffset(w, state); !(offset == Point{})) {
            // The offset is relative to the viewport now shown, so it is added to that: from
            // (1920, 0), an offset of (1920, 0) leads to (3840, 0). A missing viewport counts as
            // (0, 0).
            X11Requests::setViewport(*x_, state.viewport.value_or(Point{}) + offset);
        }
        // Sent last, so that the switch is asked for before the window takes the focus.
        X11Requests::activate(*x_, window_);
    }

    // The origin is filled in later, by origin(), because only position and size need it.
    struct Snapshot {
        X11ClientWindow window;
        quint64 takenAt = 0;
        std::optional<Point> origin;
    };

    // The window as read at most a moment ago; absent when it is gone.
    std::optional<Snapshot> current() const
    {
        // The lock is held across the read from the server, so threads arriving together wait for
        // one batch and then share it.
        std::lock_guard lock(mutex_);
        const quint64 now = clock_.uptimeNanoseconds();
        // A snapshot taken at 1.000 s serves a read at 1.030 s, and one at 1.060 s asks the server
        // again. Serving it does not extend its life.
        if (snapshot_ && now - snapshot_->takenAt < kSnapshotLifetimeNanoseconds)
            return snapshot_;
        // Cleared before the read, so a window found to be gone leaves no old state behind.
        snapshot_.reset();
        auto w = X11Clients::readOne(*x_, window_);
        if (!w)
            return std::nullopt;
        Snapshot fresh{std::move(*w), now, std::nullopt};
        // Right after a write the window manager may not have acted yet: read afresh
        // each time until a moment has passed.
        if (!writtenAt_ || now - *writtenAt_ >= kSnapshotLifetimeNanoseconds)
            snapshot_ = fresh;
        // After a write at 1.000 s, a read at 1.020 s returns its result without storing it, and
        // the first read from 1.050 s on is stored again.
        return fresh;
    }
    Point origin() const
    {
        // Takes the lock itself, so it must not be called with the lock held. It does not check
        // the snapshot's age; attributeValue has just done so through current().
        std::lock_guard lock(mutex_);
        if (snapshot_ && snapshot_->origin)
            return *snapshot_->origin;
        const Point o = X11Clients::primaryOrigin(*x_);
        // Kept with the snapshot, so position and size read together ask once. When nothing is
        // stored, as just after a write, each call asks again.
        if (snapshot_)
            snapshot_->origin = o;
        return o;
    }
    void forget()
    {
        std::lock_guard lock(mutex_);
        snapshot_.reset();
        // Starts the span in which current() stores nothing.
        writtenAt_ = clock_.uptimeNanoseconds();
    }

    std::shared_ptr<XConnection> x_;
    xcb_window_t window_;
    ProcessID pid_;
    const Clock& clock_;
    std::shared_ptr<AtspiTabStrips> strips_;
    // Mutable, like the snapshot, because reading attributes is const and still refreshes the
    // stored state.
    mutable std::mutex mutex_;
    mutable std::optional<Snapshot> snapshot_;
    std::optional<quint64> writtenAt_;
};

// Keeps no window state of its own; the desktop is asked at each read. An application without
// windows gives an empty list, not an error.
class ApplicationElement final : public AXElement {
public:
    ApplicationElement(std::shared_ptr<XConnection> x, ProcessID pid, const Clock& clock,
                       std::shared_ptr<AtspiTabStrips> strips)
        : x_(std::move(x)), pid_(pid), clock_(clock), strips_(std::move(strips))
    {}

    AXAttributeResult attributeValue(const QString& attribute) const override
    {
        if (attribute == AXName::role)
            return AXAttributeValue(kApplication);
        if (attribute == AXName::title) {
            if (!ProcessKey::isProcess(pid_))
                return AXError::noValue;
            // The kernel's short name for the process, cut to 15 characters and ended by a
            // newline, which the trim removes. If the process has ended the open fails and there
            // is no title.
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid_));
            if (!comm.open(QIODevice::ReadOnly))
                return AXError::noValue;
            return AXAttributeValue(QString::fromUtf8(comm.read(256)).trimmed());
        }
        // An application as a whole is not reported as hidden; its windows carry their own
        // minimised state.
        if (attribute == kHidden)
            return AXAttributeValue(false);
        // Placed after the attributes above so that those cost no request to the X server.
        const X11DesktopState state = X11Clients::desktopState(*x_);
        if (attribute == AXName::windows) {
            std::vector<xcb_window_t> frontToBack(state.stacking.rbegin(), state.stacking.rend());
            std::vector<AXElementRef> list;
            for (const X11ClientWindow& w : X11Clients::read(*x_, X11Clients::ownedBy(*x_, frontToBack, pid_))) {
                // The owner is tested again on the data just read, and windows outside the current
                // space are left out. Each element is seeded with its window, so a caller listing
                // titles and frames does not cause another batch per window.
                if (w.owner() == pid_ && isListable(w) && X11Clients::isOnCurrentSpace(w, state))
                    list.push_back(std::make_shared<WindowElement>(x_, w.id, pid_, clock_, strips_, w));
            }
            return AXAttributeValue(std::move(list));
        }
        if (attribute == kFocusedWindow || attribute == kMainWindow || attribute == kFrontmost) {
            std::optional<X11ClientWindow> active;
            // An active window of 0 means that nothing has the focus. Frontmost is then false,
            // while the focused and main window have no value.
            if (state.activeWindow != 0)
                active = X11Clients::readOne(*x_, state.activeWindow);
            const bool ours = active && active->owner() == pid_;
            if (attribute == kFrontmost)
                return AXAttributeValue(ours);
            if (!ours)
                return AXError::noValue;
            // The active window is returned whatever its type or desktop, without the filters used
            // for the list.
            return AXAttributeValue(
                AXElementRef(std::make_shared<WindowElement>(x_, active->id, pid_, clock_, strips_, *active)));
        }
        return AXError::attributeUnsupported;
    }
    AXError setAttributeValue(const QString&, const AXAttributeValue&) override
    {
        return AXError::attributeUnsupported;
    }
    AXError performAction(const QString&) override { return AXError::actionUnsupported; }
    std::optional<ProcessID> processID() const override { return pid_; }

private:
    std::shared_ptr<XConnection> x_;
    ProcessID pid_;
    const Clock& clock_;
    std::shared_ptr<AtspiTabStrips> strips_;
};

class WindowNumbers final : public AXWindowNumberLookup {
public:
    AXError windowNumber(AXElement& element, WindowID& number) const override
    {
        // Only window elements made here have a number. For others, such as an application or a
        // tab group, the number is left untouched.
        if (auto* w = dynamic_cast<WindowElement*>(&element)) {
            number = w->window();
            return AXError::success;
        }
        return AXError::illegalArgument;
    }
};

} // namespace

// Follows _NET_ACTIVE_WINDOW for one process. Lives on the main thread, as the
// connection's events do.
class X11WindowElements::Observer final : public AXObserver {
public:
    Observer(std::shared_ptr<XConnection> x, ProcessID pid, Callback callback, const Clock& clock,
             std::shared_ptr<AtspiTabStrips> strips)
        : x_(std::move(x)), pid_(pid), callback_(std::move(callback)), clock_(clock), strips_(std::move(strips))
    {
        // Gives the first event something to compare with: an application already in front when
        // the observer starts is not announced as activated.
        activeOwner_ = ownerOfActive();
        // Changes of _NET_ACTIVE_WINDOW arrive as property events on the root, which the server
        // sends only to clients that selected them.
        x_->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
        token_ = x_->subscribe([this](const xcb_generic_event_t& e) { handle(e); });
    }
    // The subscription captured this, so it must end before the members go away.
    ~Observer() override { x_->unsubscribe(token_); }

    // Moves and resizes are registered per window, and the other notifications per application, by
    // name alone. Registering the same one again replaces the element that is handed to the
    // callback.
    AXError addNotification(const AXElementRef& element, const QString& notification) override
    {
        if (notification == kMoved || notification == kResized) {
            // A window's moves and resizes: its configure notifications (real from the
            // server, or the window manager's synthetic ones for a move of the frame).
            const auto* window = dynamic_cast<WindowElement*>(element.get());
            if (!window || element->processID() != pid_)
                return AXError::illegalArgument;
            // The request is unchecked, so a window that vanished meanwhile is not noticed here
            // and simply sends no events.
            xcb_change_window_attributes(x_->xcb(), window->window(), XCB_CW_EVENT_MASK, &kWindowEvents);
            x_->flush();
            windows_[{window->window(), notification}] = element;
            return AXError::success;
        }
        if (!dynamic_cast<ApplicationElement*>(element.get()) || element->processID() != pid_)
            return AXError::illegalArgument;
        if (notification != kFocusedWindowChanged && notification != kMainWindowChanged
            && notification != kApplicationActivated)
            return AXError::notificationUnsupported;
        registered_[notification] = element;
        return AXError::success;
    }
    AXError removeNotification(const AXElementRef& element, const QString& notification) override
    {
        if (!element || element->processID() != pid_)
            return AXError::illegalArgument;
        if (notification == kMoved || notification == kResized) {
            // Only the registration goes. The events stay selected on the window, since the client
            // cache selects the same mask on this connection and would lose them too.
            if (const auto* window = dynamic_cast<WindowElement*>(element.get()))
                windows_.erase({window->window(), notification});
            return AXError::success;
        }
        registered_.erase(notification);
        return AXError::success;
    }

private:
    // Gives 0 with no owner when nothing is active, and the window with no owner when it vanished
    // before it could be read.
    std::pair<xcb_window_t, std::optional<ProcessID>> ownerOfActive() const
    {
        const xcb_window_t active = X11Clients::desktopState(*x_).activeWindow;
        if (active == 0)
            return {0, std::nullopt};
        auto w = X11Clients::readOne(*x_, active);
        return {active, w ? std::optional<ProcessID>(w->owner()) : std::nullopt};
    }

    void handle(const xcb_generic_event_t& event)
    {
        // The top bit marks events sent by another client. Masking it lets the window manager's
        // synthetic notifications through: 150 becomes 22, the configure event.
        if ((event.response_type & ~0x80) == XCB_CONFIGURE_NOTIFY) {
            const auto& c = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            // Copies: a callback may remove registrations.
            std::vector<std::pair<AXElementRef, QString>> due;
            // The event is not compared with an earlier frame, so a plain move also reaches those
            // registered for resizes. A callback that needs to know what changed must read the
            // frame.
            for (const QString& name : {kMoved, kResized})
                if (const auto it = windows_.find({c.window, name}); it != windows_.end())
                    due.emplace_back(it->second, name);
            for (const auto& [element, name] : due)
                callback_(element, name);
            return;
        }
        if ((event.response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
            return;
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (p.window != x_->root() || p.atom != x_->ewmh()->_NET_ACTIVE_WINDOW)
            return;
        const auto previous = activeOwner_;
        // Updated even when nothing is announced, so that the next event is compared with the
        // window that was really active before it.
        activeOwner_ = ownerOfActive();
        // Silent when the focus is lost, when the same window is set again, and when the new
        // window belongs to another process.
        if (activeOwner_.first == 0 || activeOwner_.first == previous.first || activeOwner_.second != pid_)
            return;
        // One element serves all the window notifications of this event. It has no seed, so its
        // first attribute read goes to the server.
        AXElementRef window = std::make_shared<WindowElement>(x_, activeOwner_.first, pid_, clock_, strips_);
        // Copies: a callback may remove registrations.
        const auto registrations = registered_;
        for (const auto& [name, element] : registrations) {
            if (name == kApplicationActivated) {
                // Going from one window of the process to another changes the focused window but
                // activates nothing. Coming from another process, or from no active window at all,
                // does both.
                if (previous.second != pid_)
                    callback_(element, name);
            } else {
                callback_(window, name);
            }
        }
    }

    std::shared_ptr<XConnection> x_;
    ProcessID pid_;
    Callback callback_;
    const Clock& clock_;
    std::shared_ptr<AtspiTabStrips> strips_;
    XConnection::Token token_ = 0;
    // The last active window seen and its process, from which handle tells an activation from a
    // change of window.
    std::pair<xcb_window_t, std::optional<ProcessID>> activeOwner_;
    std::map<QString, AXElementRef> registered_;
    std::map<std::pair<xcb_window_t, QString>, AXElementRef> windows_;
};

// The tab reader may be null; windows then report no children. The clock must outlive this object
// and the elements and observers it hands out.
X11WindowElements::X11WindowElements(std::shared_ptr<XConnection> connection, const Clock& clock,
                                     std::shared_ptr<AtspiTabStrips> tabStrips)
    : x_(std::move(connection)), clock_(clock), tabStrips_(std::move(tabStrips))
{}

X11WindowElements::~X11WindowElements() = default;

AXElementRef X11WindowElements::applicationElement(ProcessID pid)
{
    // The process is not checked, so an element is returned for any pid, and a missing process
    // shows up in its attributes.
    return std::make_shared<ApplicationElement>(x_, pid, clock_, tabStrips_);
}

AXElementRef X11WindowElements::windowElement(WindowID window, ProcessID pid)
{
    auto w = X11Clients::readOne(*x_, window);
    // Window ids can be reused, so the owner is compared with the pid the caller expects. A window
    // that is gone, foreign or not listable gives null.
    if (!w || w->owner() != pid || !isListable(*w))
        return nullptr;
    return std::make_shared<WindowElement>(x_, window, pid, clock_, tabStrips_, std::move(*w));
}

// X11 has no permission to grant here. What decides is whether a window manager publishes the
// client list, without which there are no windows to offer.
bool X11WindowElements::isProcessTrusted() const { return X11Requests::publishesClientList(*x_); }

// There is nothing to prompt for, so the flag changes nothing.
bool X11WindowElements::isProcessTrustedWithPrompt(bool) { return isProcessTrusted(); }

std::unique_ptr<AXObserver> X11WindowElements::createObserver(ProcessID pid, AXObserver::Callback callback)
{
    // The observer calls the callback without testing it, so an empty one is refused here.
    if (!callback)
        return nullptr;
    return std::make_unique<Observer>(x_, pid, std::move(callback), clock_, tabStrips_);
}

Accessibility::LookupResolution X11WindowElements::resolveWindowNumberLookup()
{
    // The element is the client window itself, so its number is always at hand.
    return {LookupResolution::Outcome::found, std::make_shared<WindowNumbers>()};
}

} // namespace ambrellis
