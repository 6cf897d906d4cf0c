#pragma once

#include "common/Geometry.h"
#include "platform/Accessibility.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

class BoundedSessionBus;

// One object on the accessibility bus.
struct AtspiObject {
    QString service;
    QString path;
    bool isNull() const { return service.isEmpty() || path.isEmpty() || path == QLatin1String("/org/a11y/atspi/null"); }
    friend bool operator==(const AtspiObject&, const AtspiObject&) = default;
};

// One page tab of a window's tab strip.
struct AtspiTab {
    AtspiObject object;
    QString name;  // as the application names it
    QString title; // the name without the browser's own annotations
    bool selected = false;
    // The media indicator text the tab shows ("Audio playing", "Camera recording" …);
    // empty when none.
    QString indicator;
    bool muted = false; // the application says its sound is muted
};

struct AtspiTabStrip {
    AtspiObject frame;
    AtspiObject list;
    std::vector<AtspiTab> tabs;
    std::optional<QString> documentAddress; // the shown page's address, where the application gives it
    bool isPrivate = false;                 // the application marks the window private
};

// An X window whose strip is wanted, as the window list gives it (root coordinates).
struct AtspiWindow {
    std::uint32_t id = 0; // the X window; 0 when not known
    QString title;
    Rect clientArea;
    std::optional<Rect> frame; // the window manager's frame around it
};

// What an accessible frame offers to tell which X window it is.
struct AtspiFrameTraits {
    QString name;
    std::optional<Rect> extents;
    QString selectedTabTitle; // empty when its strip was not read or none is selected
};

// Reads and presses the tab strips of other applications' windows over the AT-SPI
// accessibility bus, the counterpart of reading tab strips through Accessibility.
//
// The accessibility bus is found through the session bus and connected on a thread of
// its own, once a session-bus connection is handed over (connectThroughSessionBus:
// the bounded session bus's, so a wedged session bus delays neither start-up nor any
// caller beyond its wait). Every request to an application is bounded by the request
// time-out; the requests of one step of a walk are sent together and waited for
// together, and the first one that runs into the bound ends the walk of that
// application and leaves it alone for two seconds, so a hung application costs one
// bound now and then. Each read of an application has a deadline of its own, so a slow
// one costs its own tabs only; applications are read side by side (a few at a time),
// and a read of an application that is under way or a moment old is shared by every
// caller. Safe to call from any thread; reads block.
class AtspiTabStrips final {
public:
    struct Options {
        int requestTimeoutMs = 250;
        // A press selects what the user chose, so it waits longer than a read.
        int pressTimeoutMs = 1500;
        int connectTimeoutMs = 1500;
        // Sets the bus's IsEnabled flag when it is off, as an assistive technology
        // would, so applications started afterwards expose their trees.
        bool enableAccessibility = true;
        // The accessibility bus's address (tests): connected at once, without the
        // session bus.
        QString busAddress;
    };
    enum class BusState { connecting, connected, unavailable };
    // What the session bus said about accessibility when the connection was made.
    struct Status {
        bool busFound = false;
        bool wasEnabled = false; // IsEnabled before we set it
        bool isEnabled = false;
        bool screenReaderEnabled = false;
        QString message; // why the bus is unavailable
    };

    explicit AtspiTabStrips(Options options);
    AtspiTabStrips() : AtspiTabStrips(Options{}) {}
    ~AtspiTabStrips();
    AtspiTabStrips(const AtspiTabStrips&) = delete;
    AtspiTabStrips& operator=(const AtspiTabStrips&) = delete;

    // Asks the session bus for the accessibility bus and connects to it, on a thread
    // of its own; later calls do nothing. Until then the reader is connecting.
    void connectThrough(const QDBusConnection& sessionBus);
    // The session bus did not answer: reads give up at once, and the status says
    // why, until a connection is handed over after all.
    void sessionBusUnavailable(const QString& why);
    // Takes the bounded session bus's connection once it has one, and its verdict
    // when the bus does not answer. Main thread.
    static void connectThroughSessionBus(const std::shared_ptr<AtspiTabStrips>& strips, BoundedSessionBus& bus);

    BusState state() const;
    // Waits at most the time for the connection; true when connected.
    bool waitConnected(std::chrono::milliseconds wait) const;
    Status status() const;
    // Sets the bus's IsEnabled flag on a thread of its own; status() follows once the
    // session bus has answered. Nothing before a session-bus connection is handed over.
    void switchOn();

    // The strip of the process's window with this title and client area (root
    // coordinates), read now (a read under way is joined). Absent when the bus, the
    // application, the frame or a page tab list is not found.
    std::optional<AtspiTabStrip> strip(ProcessID pid, const QString& windowTitle, const Rect& clientArea);
    // The strips of windows of one process, read together by the deadline: a window
    // whose frame could not be told from another's, or whose strip was not read in
    // time, has none. A read of the process under way, or begun at most `fresh` ago,
    // is shared.
    using Deadline = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds freshFor{1000};
    std::vector<std::optional<AtspiTabStrip>> strips(ProcessID pid, const std::vector<AtspiWindow>& windows,
                                                     Deadline deadline, std::chrono::milliseconds fresh = freshFor);
    // Starts a read of the process (shared as above) and returns at once.
    void readAhead(ProcessID pid, Deadline deadline);
    // The next reads start afresh, sharing none done before.
    void forgetReads();
    // The budget a read gets when its caller names none.
    static constexpr std::chrono::milliseconds defaultBudget{600};
    // Performs the tab's default action (selects it); true when the application did.
    // Bounded by the press time-out, and tried even while the application is left
    // alone after a slow read.
    bool press(const AtspiObject& tab);
    // Whether the process has an application on the bus.
    bool isRegistered(ProcessID pid);

    // A tab name without the browser's annotations ("News - Audio playing" → "News"),
    // and the media indicator among them.
    static QString titleOfName(const QString& name, QString* indicator = nullptr);
    // The name without what browsers add to a window's name ("… - Audio playing",
    // "… (Incognito)"), for comparing with the X window's title.
    static QString plainWindowName(const QString& name);
    // For each window, the index of its frame: by name as browsers give it, then by
    // where the frame lies on the window, then by the selected tab's title.
    // A frame goes to one window at most; absent where none fits or two fit alike.
    static std::vector<std::optional<std::size_t>> matchFrames(const std::vector<AtspiWindow>& windows,
                                                               const std::vector<AtspiFrameTraits>& frames);
    // Whether a tab plays or is muted, from its name's annotations and the names and
    // states (AT-SPI state bits) of its controls: the indicator to show, and muted.
    struct Control {
        QString name;
        std::uint64_t states = 0;
    };
    struct Sound {
        QString indicator;
        bool muted = false;
        friend bool operator==(const Sound&, const Sound&) = default;
    };
    static Sound soundOf(const QString& name, const std::vector<Control>& controls);

private:
    class Session;
    struct Shared;
    struct Flight;
    static void connectBus(std::shared_ptr<Shared> shared, Options options, std::optional<QDBusConnection> sessionBus);
    // The read of the process under way or fresh, else one started now.
    static std::shared_ptr<Flight> flightFor(const std::shared_ptr<Session>& session, ProcessID pid, Deadline deadline,
                                             std::chrono::milliseconds fresh, const QStringList& wanted);
    // Sets the flag over the session bus; true when the bus took it.
    static bool setEnabled(const QDBusConnection& sessionBus, const Options& options);
    std::shared_ptr<Session> session() const;

    Options options_;
    // Shared with the connecting thread, which is not waited for: a wedged bus keeps
    // only that thread.
    std::shared_ptr<Shared> shared_;
};

} // namespace ambrellis
