/*
 * Reads the page tabs of other applications over the accessibility bus and pairs their frames with
 * windows known from X. A detached thread connects and publishes a Session in Shared, which
 * callers fetch after a bounded wait. strips and readAhead go through flightFor, which joins a
 * read under way or fresh enough, or queues a new one. That read finds the application by process,
 * lists its frames and locates each frame's tab list, by a walk or from a remembered place;
 * matchFrames then assigns frames to windows. Session's maps share one mutex, which is not held
 * across bus calls.
 */
#include "platform/linux/atspi/AtspiTabStrips.h"

#include "platform/WorkQueue.h"

#include "common/Log.h"
#include "platform/linux/atspi/AtspiReplies.h"
#include "platform/linux/dbus/BoundedSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace ambrellis {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// This service together with kRootPath names the object whose children are the registered
// applications.
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// AT-SPI roles and states, as the protocol numbers them.
enum Role : uint {
    roleDialog = 16,
    roleFiller = 20,
    roleFrame = 23,
    roleInternalFrame = 28,
    roleLayeredPane = 30,
    roleMenu = 33,
    rolePopupMenu = 41,
    roleToolTip = 64,
    rolePageTab = 37,
    rolePageTabList = 38,
    rolePanel = 39,
    rolePushButton = 43,
    roleRootPane = 46,
    roleSplitPane = 53,
    roleToolBar = 63,
    roleUnknown = 67,
    roleWindow = 69,
    roleDocumentFrame = 82,
    roleSection = 85,
    roleDocumentWeb = 95,
};
// States are bit positions in the 64-bit set that the states reader returns, not masks, so each
// test shifts: selected is uint64(1) << 23.
constexpr uint stateFocused = 12;
constexpr uint stateSelected = 23;
constexpr uint stateShowing = 25;

constexpr int maximumSearchDepth = 14; // the frame is the first level
// What one read takes from an application at most; each cut is logged. A container's
// children beyond the first ones are no part of a tab strip's path.
constexpr std::size_t maximumChildren = 200;
// Windows of one application: more than anyone keeps open, far fewer than a flood.
constexpr std::size_t maximumFrames = 200;
// Page tabs of one list (a 500-tab window is real), and the list's other children
// (Firefox's starts with a section and scroll buttons).
constexpr std::size_t maximumTabs = 1000;
// The 32 spare places let a list with 1000 tabs and a few other children still have all of its
// tabs read.
constexpr std::size_t maximumListChildren = maximumTabs + 32;
// Objects looked at on one level of a walk, and requests for the whole walk.
constexpr std::size_t maximumLevelWidth = 400;
// Counts the GetChildren and GetRole requests of one walk. Reading the tabs of the lists it finds
// is not charged to it.
constexpr std::size_t walkBudget = 3000;
// Chromium keeps at most 4096 characters of a page title; a name is kept to that.
// What a card shows of a title is far shorter, and laying text out costs by its
// length: the title kept for showing and searching is cut shorter still.
constexpr qsizetype maximumNameLength = 4096;
constexpr qsizetype maximumTitleLength = 256;
constexpr std::size_t maximumApplications = 1024;
constexpr std::size_t maximumAttributes = 256;
constexpr qsizetype maximumAddressLength = 8192;
constexpr std::size_t maximumTabControls = 16;

// The roles a walk looks inside. Documents are not among them, so the tree of a web page, which
// may hold tab lists of its own, is not searched.
bool descends(uint role)
{
    switch (role) {
    case roleFrame:
    case roleDialog:
    case roleWindow:
    case roleFiller:
    case roleInternalFrame:
    case roleLayeredPane:
    case rolePanel:
    case roleRootPane:
    case roleSplitPane:
    case roleToolBar:
    case roleUnknown:
    case roleSection: return true;
    default: return false;
    }
}

// The annotations browsers append to a tab's name after " - ", and the media
// indicator texts among them.
struct Annotation {
    // Compared with the start of what follows a separator, so details after the text do not
    // matter: "Memory usage - 120 MB" is recognised by its first two words.
    const char* text;
    // True for the texts that titleOfName hands out as a tab's indicator; the others only mark
    // where the title ends.
    bool isIndicator;
};
constexpr Annotation kAnnotations[] = {
    {"Audio playing", true},
    {"Microphone recording", true},
    {"Camera recording", true},
    {"Microphone and camera recording", true},
    {"Audio muted", false},
    {"Memory usage", false},
    {"Network error", false},
    {"Crashed", false},
    {"Pinned", false},
    {"Loading", false},
    {"Screen sharing", false},
    {"Sharing screen", false},
    {"Bluetooth device connected", false},
    {"USB device connected", false},
    {"Serial port connected", false},
    {"HID device connected", false},
    {"Picture in picture", false},
    {"Inactive tab", false},
};

// A control matches by this exact name or by the name followed by " (" and a shortcut; see
// soundOf.
const QString kMuteControl = QStringLiteral("Mute tab");
const QString kUnmuteControl = QStringLiteral("Unmute tab");
constexpr uint statePressed = 20;
constexpr uint stateChecked = 4;

// What browsers add to a window's accessible name that its X title lacks.
constexpr const char* kWindowAnnotations[] = {
    " (Incognito)",
    " - Audio playing",
    " - Audio muted",
    " - Microphone recording",
    " - Camera recording",
    " - Microphone and camera recording",
    " - Screen sharing",
    " - Sharing screen",
    " - Bluetooth device connected",
    " - USB device connected",
    " - Serial port connected",
    " - HID device connected",
    " - Network error",
    " - Crashed",
    " - Pinned",
    " - Loading",
};

// Qt returns the existing connection when a name is used again, so each connection made here takes
// a number of its own.
std::atomic<int> connectionCounter{0};

// The end of the budget of the read this thread runs, and whether a request of it was
// cut by that end rather than by the request bound (no reason to leave the
// application alone then: it was only slow for the time it was given).
thread_local std::optional<std::chrono::steady_clock::time_point> readDeadline;
// Both variables belong to one thread. A helper thread starts without a deadline and has to open a
// DeadlineScope itself to get one.
thread_local bool cutByDeadline = false;

// Sets the deadline for the calling thread and puts back both former values at the end, so scopes
// can nest. The flag is cleared on entry because threads are reused, and a cut in an earlier read
// would otherwise be taken for one in this read.
class DeadlineScope {
public:
    explicit DeadlineScope(std::chrono::steady_clock::time_point deadline)
        : saved_(readDeadline), savedCut_(cutByDeadline)
    {
        readDeadline = deadline;
        cutByDeadline = false;
    }
    // cutByDeadline must be looked at before the scope ends; afterwards it holds the outer value
    // again.
    ~DeadlineScope()
    {
        readDeadline = saved_;
        cutByDeadline = savedCut_;
    }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> saved_;
    bool savedCut_;
};

} // namespace

// The connection to the accessibility bus and what was learnt from it.
class AtspiTabStrips::Session {
public:
    Session(QDBusConnection connection, int timeoutMs) : bus_(std::move(connection)), timeoutMs_(timeoutMs) {}
    // Qt keeps a named connection in its own table until it is removed by name, so letting go of
    // bus_ alone would leave it open.
    ~Session() { QDBusConnection::disconnectFromBus(bus_.name()); }

    // Sends every request, then waits for each; a request that runs into the bound
    // sets timedOut.
    std::vector<QDBusMessage> callAll(const std::vector<QDBusMessage>& requests, bool& timedOut, int timeoutMs = 0)
    {
        // A timeoutMs of 0 means the session's usual bound; press passes a longer one.
        int bound = timeoutMs > 0 ? timeoutMs : timeoutMs_;
        bool capped = false;
        if (readDeadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*readDeadline - std::chrono::steady_clock::now())
                    .count();
            // With no time left nothing is sent. The result still has one empty message per
            // request, because callers index the replies by their requests.
            if (left <= 0) {
                timedOut = true;
                cutByDeadline = true;
                return std::vector<QDBusMessage>(requests.size());
            }
            // The smaller limit wins, and capped records which one it was. With a bound of 250 ms
            // and 80 ms left, requests get 80 ms, and a late reply is put down to the deadline.
            if (left < bound) {
                bound = int(left);
                capped = true;
            }
        }
        // All requests go out before the first wait, so their time limits run side by side and a
        // silent application costs a batch about one bound instead of one per request.
        std::vector<QDBusPendingCall> pending;
        pending.reserve(requests.size());
        for (const QDBusMessage& r : requests)
            pending.push_back(bus_.asyncCall(r, bound));
        std::vector<QDBusMessage> replies;
        replies.reserve(pending.size());
        for (std::size_t i = 0; i < pending.size(); ++i) {
            pending[i].waitForFinished();
            QDBusMessage reply = pending[i].reply();
            // An application that left the bus mid-read ends the walk as one that
            // did not answer does.
            const bool late = AtspiReplies::isTimeOut(reply);
            // A departure is reported as such even when the bound was capped, since the deadline
            // did not cause it.
            const bool gone = !late && AtspiReplies::isDeparture(reply);
            if (late || gone) {
                timedOut = true;
                if (late && capped) {
                    // Cut by the listing's deadline: not the application's fault.
                    cutByDeadline = true;
                } else {
                    tellOnce(requests[i].service(), late ? "late" : "gone", [&](const QString& who) {
                        return (late ? QStringLiteral("%1 did not answer within %2 ms").arg(who).arg(bound)
                                     : QStringLiteral("%1 left the bus in the middle of a read").arg(who))
                               + QStringLiteral("; its tabs are not read for %1 s").arg(kRest.count());
                    });
                }
            }
            replies.push_back(std::move(reply));
        }
        return replies;
    }
    QDBusMessage callOne(const QDBusMessage& request, bool& timedOut, int timeoutMs = 0)
    {
        // front() has an element because callAll returns as many messages as it is given, also
        // when it sends none.
        return callAll({request}, timedOut, timeoutMs).front();
    }

    static QDBusMessage method(const AtspiObject& o, const QString& interface, const QString& name,
                               const QList<QVariant>& arguments = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(o.service, o.path, interface, name);
        m.setArguments(arguments);
        return m;
    }
    // Reads properties of the Accessible interface only; the interface name is fixed in the
    // arguments.
    static QDBusMessage property(const AtspiObject& o, const QString& name)
    {
        return method(o, kProperties, QStringLiteral("Get"), {kAccessible, name});
    }

    // The readers of one reply each: a reply of the wrong shape is an unreadable
    // element, said once per application.
    std::vector<AtspiObject> objects(const QDBusMessage& reply, std::size_t limit = maximumChildren, bool* cut = nullptr)
    {
        // An unreadable reply and an empty list look alike to the caller. Where the difference
        // matters, as in tabs(), the type of the reply is tested there.
        QString fault;
        auto out = AtspiReplies::objects(reply, limit, cut, &fault);
        misshapen(reply, QStringLiteral("children"), fault);
        return out ? std::move(*out) : std::vector<AtspiObject>{};
    }
    std::optional<uint> number(const QDBusMessage& reply)
    {
        QString fault;
        const auto out = AtspiReplies::number(reply, &fault);
        misshapen(reply, QStringLiteral("a number"), fault);
        return out;
    }
    QString text(const QDBusMessage& reply)
    {
        QString fault;
        auto out = AtspiReplies::text(reply, maximumNameLength, &fault);
        misshapen(reply, QStringLiteral("a name"), fault);
        return out.value_or(QString());
    }
    std::uint64_t states(const QDBusMessage& reply)
    {
        QString fault;
        const auto out = AtspiReplies::states(reply, &fault);
        misshapen(reply, QStringLiteral("its states"), fault);
        // Unreadable states count as no state at all: not selected, not focused and not showing.
        return out.value_or(0);
    }
    std::optional<Rect> extents(const QDBusMessage& reply)
    {
        QString fault;
        const auto out = AtspiReplies::extents(reply, &fault);
        misshapen(reply, QStringLiteral("its extents"), fault);
        return out;
    }

    // A misbehaving application is told of once for each kind of fault, at info
    // level, naming the application; the bound keeps a long run's memory small.
    void tellOnce(const QString& service, const char* kind, const std::function<QString(const QString&)>& what)
    {
        {
            std::lock_guard lock(mutex_);
            // Emptying the set bounds its size, at the price that a fault told before may be told
            // once more.
            if (told_.size() >= 4096)
                told_.clear();
            // The insert decides under the lock which caller logs. The message is built after the
            // lock is released, because who() takes the same mutex, which is not recursive.
            if (!told_.insert(service + QLatin1Char(' ') + QLatin1String(kind)).second)
                return;
        }
        Log::registry().info(QStringLiteral("accessibility bus: ") + what(who(service)));
    }
    // The application by its process's name where the bus told us its process.
    QString who(const QString& service)
    {
        std::optional<ProcessID> pid;
        {
            std::lock_guard lock(mutex_);
            if (const auto it = processes_.find(service); it != processes_.end())
                pid = it->second;
        }
        return pid ? describeProcess(*pid) : service;
    }
    void misshapen(const QDBusMessage& reply, const QString& what, const QString& fault)
    {
        // An empty fault means there is nothing to tell, so the readers call this after every
        // reply without testing it themselves.
        if (fault.isEmpty())
            return;
        // All shape faults share one kind, so an application that gives both wrong names and wrong
        // states is told of for the first of them.
        tellOnce(reply.service(), "shape", [&](const QString& who) {
            return QStringLiteral("%1 gave %2 as %3; those elements are not read").arg(who, what, fault);
        });
    }
    void cutShort(const QString& service, const char* kind, const QString& what)
    {
        tellOnce(service, kind, [&](const QString& who) { return QStringLiteral("%1 %2").arg(who, what); });
    }
    static QString describeProcess(ProcessID pid)
    {
        // The kernel ends the name with a newline, hence the trim. When the process is gone the
        // file does not open and the bare number is used.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QString name;
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromUtf8(comm.read(64)).trimmed();
        return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                              : QStringLiteral("%1 (process %2)").arg(name).arg(pid);
    }

    // The application registered by the process; absent when none is.
    std::optional<AtspiObject> application(ProcessID pid, bool& timedOut)
    {
        // The registry lists applications by bus name and not by process, so the process behind
        // each name has to be asked for once and is then kept in processes_.
        const auto children =
            objects(callOne(method({kRegistry, kRootPath}, kAccessible, QStringLiteral("GetChildren")), timedOut),
                    maximumApplications);
        std::vector<AtspiObject> unknown;
        {
            // Names with a known process are settled without a request, and a match returns at
            // once. The others are collected to be asked in one batch after the lock is released.
            std::lock_guard lock(mutex_);
            for (const AtspiObject& app : children) {
                const auto known = processes_.find(app.service);
                if (known == processes_.end())
                    unknown.push_back(app);
                else if (known->second == pid)
                    return app;
            }
        }
        std::vector<QDBusMessage> asks;
        for (const AtspiObject& app : unknown)
            asks.push_back(QDBusMessage::createMethodCall(
                               QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                               QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"))
                           << app.service);
        const auto replies = callAll(asks, timedOut);
        // The replies are decoded before the lock is taken: number() may report a misshapen one,
        // and tellOnce locks the same mutex.
        std::vector<std::optional<uint>> numbers;
        for (const QDBusMessage& r : replies)
            numbers.push_back(number(r));
        std::optional<AtspiObject> found;
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < unknown.size() && i < numbers.size(); ++i) {
            if (const auto n = numbers[i]) {
                // Every answer is kept, not just the match, so a later lookup of another process
                // needs no request for these names.
                processes_[unknown[i].service] = ProcessID(*n);
                // When one process has registered several names, the first in the registry's order
                // is taken.
                if (ProcessID(*n) == pid && !found)
                    found = unknown[i];
            }
        }
        return found;
    }

    struct Frame {
        AtspiObject object;
        QString name;
        std::optional<Rect> extents;
    };
    std::vector<Frame> frames(const AtspiObject& application, bool& timedOut)
    {
        bool flood = false;
        const auto children = objects(
            callOne(method(application, kAccessible, QStringLiteral("GetChildren")), timedOut), maximumFrames, &flood);
        if (flood)
            cutShort(application.service, "frames",
                     QStringLiteral("lists more than %1 windows; only the first %1 are read").arg(maximumFrames));
        // Each child takes three requests in a fixed order, so its role, name and extents are at
        // 3i, 3i + 1 and 3i + 2 of the replies.
        std::vector<QDBusMessage> asks;
        for (const AtspiObject& c : children) {
            asks.push_back(method(c, kAccessible, QStringLiteral("GetRole")));
            asks.push_back(property(c, QStringLiteral("Name")));
            asks.push_back(method(c, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"),
                                  {QVariant::fromValue(uint(0))}));
        }
        // If the list itself came too late nothing more is sent. The loop's bound on
        // replies.size() then yields no frames instead of reading past the end.
        const auto replies = timedOut ? std::vector<QDBusMessage>() : callAll(asks, timedOut);
        std::vector<Frame> out;
        for (std::size_t i = 0; i < children.size() && 3 * i + 2 < replies.size(); ++i) {
            // Toolkits give a top-level window the role of its widget (Qt: a filler for a
            // bare tab widget); menus and tool tips are no windows of ours.
            const auto role = number(replies[3 * i]);
            // A child whose role cannot be read is dropped like a menu, since it could not be told
            // from one.
            if (!role || *role == rolePopupMenu || *role == roleToolTip || *role == roleMenu)
                continue;
            out.push_back({children[i], text(replies[3 * i + 1]), extents(replies[3 * i + 2])});
        }
        return out;
    }

    struct Walk {
        // In the order found, nearest to the frame first; readFrame uses that order to settle
        // ties.
        std::vector<AtspiObject> lists;
        // The container is kept rather than the document itself, and documentAddress looks for the
        // document in it anew on each read.
        std::optional<AtspiObject> documentParent;
    };
    // Breadth first through containers: the page tab lists, and where the first
    // document sits.
    Walk walk(const AtspiObject& frame, bool& timedOut)
    {
        Walk out;
        std::vector<AtspiObject> frontier{frame};
        // Each object is looked at once however often a peer lists it, and the walk
        // as a whole sends a bounded number of requests.
        std::set<QString> visited{frame.service + frame.path};
        std::size_t spent = 0;
        // Grants what is asked or what remains of the budget. With 2900 spent and 200 wanted it
        // grants 100 and logs the cut; later calls get 0, which empties the frontier and ends the
        // walk.
        auto afford = [&](std::size_t wanted) {
            const std::size_t granted = std::min(wanted, walkBudget - spent);
            if (granted < wanted)
                cutShort(frame.service, "budget",
                         QStringLiteral("has a tree that takes more than %1 requests to search; the rest is not read")
                             .arg(walkBudget));
            spent += granted;
            return granted;
        };
        for (int level = 1; level <= maximumSearchDepth && !frontier.empty() && !timedOut; ++level) {
            frontier.resize(afford(frontier.size()));
            std::vector<QDBusMessage> asks;
            for (const AtspiObject& o : frontier)
                asks.push_back(method(o, kAccessible, QStringLiteral("GetChildren")));
            const auto lists = callAll(asks, timedOut);
            std::vector<AtspiObject> children;
            // Runs alongside children: parents[i] is the place in frontier of the object that
            // listed children[i].
            std::vector<std::size_t> parents;
            bool wide = false;
            for (std::size_t i = 0; i < lists.size(); ++i) {
                bool more = false;
                auto kids = objects(lists[i], maximumChildren, &more);
                for (auto& k : kids) {
                    if (children.size() >= maximumLevelWidth) {
                        wide = true;
                        break;
                    }
                    if (!visited.insert(k.service + k.path).second)
                        continue;
                    children.push_back(std::move(k));
                    parents.push_back(i);
                }
                wide = wide || more;
            }
            if (wide)
                cutShort(frame.service, "width",
                         QStringLiteral("has containers of more than %1 children or levels of more than %2 objects; "
                                        "the rest is not searched")
                             .arg(maximumChildren)
                             .arg(maximumLevelWidth));
            // An incomplete level is not searched further. Lists found on the levels above it are
            // still returned.
            if (timedOut)
                break;
            // parents is not shortened with children; the loop below stops at children.size(), so
            // the surplus is not looked at.
            children.resize(afford(children.size()));
            asks.clear();
            for (const AtspiObject& c : children)
                asks.push_back(method(c, kAccessible, QStringLiteral("GetRole")));
            const auto roles = callAll(asks, timedOut);
            std::vector<AtspiObject> next;
            for (std::size_t i = 0; i < children.size(); ++i) {
                const auto role = number(roles[i]);
                if (!role)
                    continue;
                // A tab list is noted but not entered, while its siblings are still searched,
                // since a frame may hold several lists.
                if (*role == rolePageTabList)
                    out.lists.push_back(children[i]);
                else if (*role == roleDocumentWeb || *role == roleDocumentFrame) {
                    // The first document met breadth first wins. frontier must still be the
                    // current level here, as parents refers to it, which is why it is replaced
                    // only after this loop.
                    if (!out.documentParent)
                        out.documentParent = frontier[parents[i]];
                } else if (descends(*role))
                    next.push_back(children[i]);
            }
            frontier = std::move(next);
        }
        return out;
    }

    // The page tabs of a list; absent when the list is gone.
    std::optional<std::vector<AtspiTab>> tabs(const AtspiObject& list, bool& timedOut)
    {
        // The list's name is asked for together with its children, as it may be needed below to
        // tell which tab is current.
        const auto first =
            callAll({method(list, kAccessible, QStringLiteral("GetChildren")), property(list, QStringLiteral("Name"))},
                    timedOut);
        const QDBusMessage& listed = first[0];
        // Absent means the remembered list gave no proper reply; an empty vector means that it
        // answered but no tabs could be read from it.
        if (listed.type() != QDBusMessage::ReplyMessage)
            return std::nullopt;
        // Qt marks no tab selected, names the list after its current tab and focuses it.
        const QString listName = text(first[1]);
        bool more = false;
        auto children = objects(listed, maximumListChildren, &more);
        std::vector<QDBusMessage> asks;
        for (const AtspiObject& c : children)
            asks.push_back(method(c, kAccessible, QStringLiteral("GetRole")));
        const auto roles = callAll(asks, timedOut);
        std::vector<AtspiObject> pages;
        for (std::size_t i = 0; i < children.size(); ++i) {
            // A role that could not be read compares unequal to any number, so such a child is
            // passed over.
            if (number(roles[i]) != uint(rolePageTab))
                continue;
            // Tested before adding, so exactly 1000 tabs are kept and the cut is noted only when
            // one more page tab turns up.
            if (pages.size() == maximumTabs) {
                more = true;
                break;
            }
            pages.push_back(children[i]);
        }
        if (more)
            cutShort(list.service, "tabs",
                     QStringLiteral("has a window of more than %1 tabs; only the first %1 are listed").arg(maximumTabs));
        asks.clear();
        for (const AtspiObject& p : pages) {
            asks.push_back(property(p, QStringLiteral("Name")));
            asks.push_back(method(p, kAccessible, QStringLiteral("GetState")));
            asks.push_back(method(p, kAccessible, QStringLiteral("GetChildren")));
        }
        const auto read = timedOut ? std::vector<QDBusMessage>() : callAll(asks, timedOut);
        // The sizes differ when time ran out before these requests were sent. A window without
        // page tabs asks nothing and passes, with 0 on both sides.
        if (read.size() != asks.size())
            return std::vector<AtspiTab>{};
        std::vector<AtspiTab> out;
        // Tabs can have different numbers of controls, so each control carries the index of its
        // tab.
        std::vector<std::pair<std::size_t, AtspiObject>> controls;
        std::vector<std::size_t> focused;
        std::vector<std::size_t> named;
        bool anySelected = false;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            AtspiTab tab;
            tab.object = pages[i];
            tab.name = text(read[3 * i]);
            // The full name stays in tab.name, because the comparison with the list's name and
            // soundOf below need the annotations that the title loses.
            tab.title = titleOfName(tab.name, &tab.indicator);
            // The cut must not split a surrogate pair. If unit 255 is the first half of one, 255
            // units are kept instead of 256.
            if (tab.title.size() > maximumTitleLength)
                tab.title.truncate(maximumTitleLength
                                   - (tab.title.at(maximumTitleLength - 1).isHighSurrogate() ? 1 : 0));
            const std::uint64_t bits = states(read[3 * i + 1]);
            tab.selected = bits & (std::uint64_t(1) << stateSelected);
            anySelected = anySelected || tab.selected;
            if (bits & (std::uint64_t(1) << stateFocused))
                focused.push_back(i);
            if (!listName.isEmpty() && tab.name == listName)
                named.push_back(i);
            for (AtspiObject& c : objects(read[3 * i + 2], maximumTabControls))
                controls.emplace_back(i, std::move(c));
            out.push_back(std::move(tab));
        }
        // Used when no tab reports itself selected, and only on a unique hit. If two tabs are both
        // named like the list, the name settles nothing and the one focused tab is taken; without
        // exactly one of those, none is marked.
        if (!anySelected) {
            if (named.size() == 1)
                out[named.front()].selected = true;
            else if (focused.size() == 1)
                out[focused.front()].selected = true;
        }
        // A tab's sound control says whether it plays or is muted where its name does not.
        asks.clear();
        for (const auto& [i, c] : controls) {
            asks.push_back(property(c, QStringLiteral("Name")));
            asks.push_back(method(c, kAccessible, QStringLiteral("GetState")));
        }
        const auto controlReads = timedOut ? std::vector<QDBusMessage>() : callAll(asks, timedOut);
        std::vector<std::vector<Control>> controlsOf(out.size());
        // Replies come in pairs, name then states. The second condition covers the case that no
        // control was read, which leaves the lists empty.
        for (std::size_t k = 0; k < controls.size() && 2 * k + 1 < controlReads.size(); ++k)
            controlsOf[controls[k].first].push_back({text(controlReads[2 * k]), states(controlReads[2 * k + 1])});
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Runs for tabs without controls as well, since the name alone can say that a tab is
            // muted. Its indicator replaces the one titleOfName gave above.
            const Sound sound = soundOf(out[i].name, controlsOf[i]);
            out[i].indicator = sound.indicator;
            out[i].muted = sound.muted;
        }
        return out;
    }

    std::optional<QString> documentAddress(const AtspiObject& parent, bool& timedOut)
    {
        const auto children = objects(callOne(method(parent, kAccessible, QStringLiteral("GetChildren")), timedOut));
        std::vector<QDBusMessage> asks;
        for (const AtspiObject& c : children)
            asks.push_back(method(c, kAccessible, QStringLiteral("GetRole")));
        const auto roles = timedOut ? std::vector<QDBusMessage>() : callAll(asks, timedOut);
        for (std::size_t i = 0; i < roles.size(); ++i) {
            const auto role = number(roles[i]);
            // The first child that is a document decides. If it gives no address the answer is
            // absent, and later children are not tried.
            if (role != uint(roleDocumentWeb) && role != uint(roleDocumentFrame))
                continue;
            const QDBusMessage reply =
                callOne(method(children[i], QStringLiteral("org.a11y.atspi.Document"), QStringLiteral("GetAttributes")),
                        timedOut);
            QString fault;
            const auto attributes = AtspiReplies::attributes(reply, maximumAttributes, &fault);
            misshapen(reply, QStringLiteral("its attributes"), fault);
            if (!attributes)
                return std::nullopt;
            // The keys are tried in this order, so a document that gives both is known by its
            // "URI".
            for (const char* key : {"URI", "DocURL"}) {
                const QString address = attributes->value(QLatin1String(key));
                // A longer address is dropped rather than shortened, because a shortened one would
                // name another page.
                if (address.size() > maximumAddressLength) {
                    cutShort(children[i].service, "address",
                             QStringLiteral("gave a page address of more than %1 characters; it is not used")
                                 .arg(maximumAddressLength));
                    return std::nullopt;
                }
                if (!address.isEmpty())
                    return address;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    // A press is the user's own choice: it gets the longer bound, and an application
    // that answers it is no longer left alone.
    bool press(const AtspiObject& tab, int timeoutMs)
    {
        bool timedOut = false;
        // Asks for the action at index 0, the first one the tab offers.
        const QDBusMessage reply =
            callOne(method(tab, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {QVariant(0)}),
                    timedOut, timeoutMs);
        QString fault;
        if (AtspiReplies::flag(reply, &fault).value_or(false)) {
            wake(tab.service);
            return true;
        }
        // Both an error and an answer of false lead on to the second way, selecting the tab
        // through its parent.
        misshapen(reply, QStringLiteral("the outcome of an action"), fault);
        // GTK's notebook tabs have no action: their list selects them.
        const auto where = timedOut ? std::vector<QDBusMessage>()
                                    : callAll({property(tab, QStringLiteral("Parent")),
                                               method(tab, kAccessible, QStringLiteral("GetIndexInParent"))},
                                              timedOut, timeoutMs);
        bool selected = false;
        if (where.size() == 2) {
            QString parentFault, indexFault;
            const auto list = AtspiReplies::object(where[0], &parentFault);
            const auto index = AtspiReplies::index(where[1], &indexFault);
            misshapen(where[0], QStringLiteral("its parent"), parentFault);
            misshapen(where[1], QStringLiteral("its index"), indexFault);
            // Selection goes by position in the parent, so a negative index or a null parent
            // leaves nothing to ask for.
            if (list && index && *index >= 0 && !list->isNull()) {
                const QDBusMessage chosen = callOne(method(*list, QStringLiteral("org.a11y.atspi.Selection"),
                                                           QStringLiteral("SelectChild"), {QVariant(*index)}),
                                                    timedOut, timeoutMs);
                QString chosenFault;
                selected = AtspiReplies::flag(chosen, &chosenFault).value_or(false);
                misshapen(chosen, QStringLiteral("the outcome of a selection"), chosenFault);
            }
        }
        // Running into the bound at any step puts the application to rest, even if a later step
        // succeeded.
        if (timedOut)
            rest(tab.service);
        else if (selected)
            wake(tab.service);
        return selected;
    }

    // An application that let a request run into the bound is left alone for a while,
    // so a hung one costs one bound now and then rather than one per read.
    bool isResting(const QString& service)
    {
        std::lock_guard lock(mutex_);
        const auto it = hungAt_.find(service);
        // An entry that has expired needs no removal to lose its effect. An application put to
        // rest at 10.0 s is skipped at 11.9 s and read again from 12.0 s on.
        return it != hungAt_.end() && std::chrono::steady_clock::now() - it->second < kRest;
    }
    void rest(const QString& service)
    {
        std::lock_guard lock(mutex_);
        hungAt_[service] = std::chrono::steady_clock::now();
    }
    void wake(const QString& service)
    {
        std::lock_guard lock(mutex_);
        hungAt_.erase(service);
    }

    // Where a frame's page tab list and document were found, so later reads skip the walk.
    struct Known {
        AtspiObject list;
        std::optional<AtspiObject> documentParent;
    };
    // Returns a copy, since another thread may replace or erase the entry as soon as the lock is
    // gone.
    std::optional<Known> known(const AtspiObject& frame)
    {
        std::lock_guard lock(mutex_);
        const auto it = known_.find(frame.service + frame.path);
        return it == known_.end() ? std::nullopt : std::optional<Known>(it->second);
    }
    // An absent k erases the entry, so that the next read of the frame walks again.
    void remember(const AtspiObject& frame, std::optional<Known> k)
    {
        std::lock_guard lock(mutex_);
        if (k)
            known_[frame.service + frame.path] = *k;
        else
            known_.erase(frame.service + frame.path);
    }

    // The strip of one frame; absent when it has no page tab list or it could not be read.
    std::optional<AtspiTabStrip> readFrame(const Frame& frame, bool& timedOut, bool* walked = nullptr)
    {
        AtspiTabStrip out;
        out.frame = frame.object;
        // "Private Browsing" has to end the name, so a page that merely mentions it does not make
        // the window private. "(Incognito)" may be followed by annotations and is looked for
        // anywhere.
        out.isPrivate = frame.name.endsWith(QLatin1String("Private Browsing"))
                        || frame.name.endsWith(QLatin1String("(Private Browsing)"))
                        || frame.name.contains(QLatin1String("(Incognito)"));

        std::optional<Known> known = this->known(out.frame);
        // Every frame of the application is read: one that had no list a moment ago
        // (a dialog, a helper window) is not walked again at each read.
        if (!known && isListless(out.frame))
            return std::nullopt;
        std::optional<std::vector<AtspiTab>> tabs;
        if (known) {
            tabs = this->tabs(known->list, timedOut);
            // The remembered place no longer yields tabs. Only the local copy is dropped here,
            // which lets the walk below run; the stored entry stays until that walk settles it.
            if (!tabs || tabs->empty())
                known.reset();
        }
        // When the first try ran out of time no walk follows, since it would send many more
        // requests to an application that is already slow.
        if (!known && !timedOut) {
            if (walked)
                *walked = true;
            const Walk walk = this->walk(out.frame, timedOut);
            // Of the lists found, the one with the most tabs; the first on ties.
            for (const AtspiObject& list : walk.lists) {
                auto read = this->tabs(list, timedOut);
                // Strictly more tabs are needed to replace the choice: of lists with 3, 8 and 8
                // tabs, the second is kept.
                if (read && (!tabs || read->size() > tabs->size())) {
                    tabs = std::move(read);
                    known = Known{list, walk.documentParent};
                }
            }
            // A walk the budget cut short says nothing of where the list is.
            if (!timedOut) {
                // Only a walk that came to its end may store a place or mark the frame as having
                // no list.
                remember(out.frame, known);
                if (!known)
                    rememberListless(out.frame);
            } else if (!cutByDeadline) {
                // The application itself was late, so the old place is forgotten too. After a cut
                // by the deadline it is kept for the next read.
                remember(out.frame, std::nullopt);
            }
        }
        if (!known || !tabs)
            return std::nullopt;
        out.list = known->list;
        out.tabs = std::move(*tabs);
        // The address is an extra on top of the tabs. If it comes too late the tabs are still
        // returned, and readApplication discards them only when the deadline made the cut.
        if (known->documentParent && !timedOut)
            out.documentAddress = documentAddress(*known->documentParent, timedOut);
        return out;
    }

    // One read of an application: its frames, and the strip of each.
    struct Snapshot {
        struct Entry {
            Frame frame;
            std::optional<AtspiTabStrip> strip;
        };
        std::vector<Entry> frames;
    };
    // Reads within the deadline of the calling thread; frames side by side, a few at a
    // time, those named like a wanted window's title first (the budget may end the rest).
    Snapshot readApplication(ProcessID pid, const QStringList& wanted)
    {
        Snapshot out;
        const auto began = std::chrono::steady_clock::now();
        bool timedOut = false;
        const auto application = this->application(pid, timedOut);
        // Time lost on this lookup does not put the application to rest, since up to here only the
        // registry and the bus were asked.
        if (!application || timedOut || isResting(application->service))
            return out;
        const auto frames = this->frames(*application, timedOut);
        if (timedOut) {
            if (!cutByDeadline)
                rest(application->service);
            return out;
        }
        // Sized before any thread starts. Each thread then writes the elements whose numbers it
        // drew, and the vector does not move under the others.
        out.frames.resize(frames.size());
        std::vector<std::size_t> order(frames.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        if (!wanted.isEmpty()) {
            // Wanted frames come first and the order within both groups stays. If C is wanted
            // among A, B, C, D, the order of reading is C, A, B, D.
            std::stable_partition(order.begin(), order.end(),
                                  [&](std::size_t i) { return wanted.contains(plainWindowName(frames[i].name)); });
        }
        // Each thread draws its next place in order from this counter, so no frame is read twice
        // and a slow frame does not hold up the rest.
        std::atomic<std::size_t> next{0};
        std::atomic<bool> hung{false};
        std::atomic<bool> cut{false};
        std::atomic<bool> walked{false};
        // Copied here because readDeadline is per thread and the helpers would see their own,
        // empty one.
        const auto deadline = readDeadline;
        auto work = [&] {
            std::optional<DeadlineScope> scope;
            if (deadline)
                scope.emplace(*deadline);
            for (std::size_t n = next++; n < frames.size(); n = next++) {
                const std::size_t i = order[n];
                bool frameTimedOut = false;
                bool frameWalked = false;
                // The frame is recorded even if it turns out to have no strip, since matchFrames
                // weighs every frame of the application.
                out.frames[i].frame = frames[i];
                out.frames[i].strip = readFrame(frames[i], frameTimedOut, &frameWalked);
                if (frameWalked)
                    walked = true;
                // Kept apart from a cut at the deadline: just this case puts the application to
                // rest below.
                if (frameTimedOut && !cutByDeadline)
                    hung = true;
                if (frameTimedOut && cutByDeadline) {
                    out.frames[i].strip.reset(); // partly read: better none than a wrong count
                    cut = true;
                }
            }
        };
        std::vector<std::thread> helpers;
        // Counting starts at 1 because the calling thread works too: six frames get three helpers,
        // and a single frame gets none.
        for (std::size_t k = 1; k < std::min(frames.size(), kFramesAtOnce); ++k)
            helpers.emplace_back(work);
        work();
        // The helpers use locals of this function by reference, so all of them must end before it
        // returns.
        for (std::thread& t : helpers)
            t.join();
        if (hung)
            rest(application->service);
        Log::registry().debug([&] {
            std::size_t tabs = 0;
            for (const auto& e : out.frames)
                tabs += e.strip ? e.strip->tabs.size() : 0;
            return QStringLiteral("accessibility bus: %1 tabs of process %2 in %3 ms%4, %5 frames%6")
                .arg(qint64(tabs))
                .arg(pid)
                .arg(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count(), 0,
                     'f', 1)
                .arg(walked ? QStringLiteral(" (strip looked for)") : QString())
                .arg(qint64(out.frames.size()))
                .arg(hung  ? QStringLiteral("; did not answer in time")
                     : cut ? QStringLiteral("; cut at the deadline")
                           : QString());
        });
        return out;
    }

    // Reads of applications under way or fresh, by process.
    std::shared_ptr<Flight> flight(ProcessID pid, std::chrono::steady_clock::time_point now,
                                   std::chrono::milliseconds fresh,
                                   const std::function<std::shared_ptr<Flight>()>& start);
    // A tab pressed changes what its application shows: its next read is afresh.
    void forgetReadsOf(const QString& service)
    {
        // Takes the read out of the map only. Callers waiting for it hold the flight themselves
        // and still get its result.
        std::lock_guard lock(mutex_);
        const auto known = processes_.find(service);
        if (known != processes_.end())
            flights_.erase(known->second);
    }

    bool isListless(const AtspiObject& frame)
    {
        std::lock_guard lock(mutex_);
        const auto it = listless_.find(frame.service + frame.path);
        return it != listless_.end() && std::chrono::steady_clock::now() - it->second < kListlessFor;
    }
    void rememberListless(const AtspiObject& frame)
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // Expired entries are cleared at each insert, so the map holds no more than the frames
        // found listless within the last few seconds.
        std::erase_if(listless_, [&](const auto& e) { return now - e.second >= kListlessFor; });
        listless_[frame.service + frame.path] = now;
    }

    void forgetAllReads()
    {
        std::lock_guard lock(mutex_);
        flights_.clear();
        listless_.clear();
    }

private:
    static constexpr std::size_t kFramesAtOnce = 4;
    QDBusConnection bus_;
    int timeoutMs_;
    // Guards the maps below and told_. Where a flight's mutex is needed as well, this one is taken
    // first.
    std::mutex mutex_;
    std::map<ProcessID, std::shared_ptr<Flight>> flights_;
    std::map<QString, ProcessID> processes_;
    std::map<QString, Known> known_;
    std::map<QString, std::chrono::steady_clock::time_point> listless_; // frames walked without a list
    static constexpr std::chrono::seconds kListlessFor{3};
    std::map<QString, std::chrono::steady_clock::time_point> hungAt_;
    std::set<QString> told_;
    static constexpr std::chrono::seconds kRest{2};
};

// One read, shared by everyone who asks for the process meanwhile. The mutex guards done and
// snapshot, while startedAt is set before the flight is handed out and does not change.
struct AtspiTabStrips::Flight {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Session::Snapshot snapshot;
    std::chrono::steady_clock::time_point startedAt;
};

std::shared_ptr<AtspiTabStrips::Flight>
AtspiTabStrips::Session::flight(ProcessID pid, std::chrono::steady_clock::time_point now,
                                std::chrono::milliseconds fresh, const std::function<std::shared_ptr<Flight>()>& start)
{
    std::lock_guard lock(mutex_);
    auto& slot = flights_[pid];
    if (slot) {
        std::lock_guard flightLock(slot->mutex);
        // A read under way is joined whatever its age. A finished one is reused only while no more
        // than `fresh` has passed since it started, so its own duration counts as age.
        if (!slot->done || now - slot->startedAt <= fresh)
            return slot;
    }
    // Reads that are done and stale go with the next one.
    std::erase_if(flights_, [&](const auto& entry) {
        // The slot made by the lookup above is still null when the process had no read, and must
        // not be dereferenced.
        if (!entry.second)
            return false;
        std::lock_guard flightLock(entry.second->mutex);
        return entry.second->done && now - entry.second->startedAt > freshFor;
    });
    // Called with mutex_ held, so two callers cannot both start a read of one process. It must not
    // call a Session method that locks; it only queues the work.
    auto made = start();
    // Looked up anew instead of written through slot: the clean-up above may have erased that very
    // entry and left the reference dangling.
    flights_[pid] = made;
    return made;
}

namespace {

// The threads reads of applications run on: a few at once, kept for the program's
// life (a read ends by its deadline, so none waits long for a thread). A WorkQueue
// rather than a QThreadPool: its hand-over is under a lock the thread checker sees.
WorkQueue& readers()
{
    // Limits how many applications are read at once. Each of these reads may start up to three
    // helper threads of its own for its frames.
    static WorkQueue queue(QStringLiteral("accessibility.readers"), WorkQueue::Kind::concurrent, 4);
    return queue;
}

} // namespace

// Held by shared pointer by the object and by its detached threads, so a thread that finishes
// after the object is gone still has somewhere to write.
struct AtspiTabStrips::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    BusState state = BusState::connecting;
    Status status;
    std::shared_ptr<Session> session;
    std::optional<QDBusConnection> sessionBus; // handed over; not ours to close
    // Set once, when an attempt starts, and not cleared, so there is at most one attempt per
    // object.
    bool connectStarted = false;
};

AtspiTabStrips::AtspiTabStrips(Options options) : options_(std::move(options)), shared_(std::make_shared<Shared>())
{
    // With an address given the connection is made straight away, and a later connectThrough has
    // no effect.
    if (!options_.busAddress.isEmpty()) {
        shared_->connectStarted = true;
        std::thread(connectBus, shared_, options_, std::nullopt).detach();
    }
}

AtspiTabStrips::~AtspiTabStrips() = default;

void AtspiTabStrips::connectThrough(const QDBusConnection& sessionBus)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->connectStarted)
            return;
        shared_->connectStarted = true;
        shared_->sessionBus = sessionBus;
        // The state may be unavailable by now if the session bus was late. Going back to
        // connecting makes callers wait for the outcome again.
        shared_->state = BusState::connecting;
    }
    std::thread(connectBus, shared_, options_, std::optional<QDBusConnection>(sessionBus)).detach();
}

void AtspiTabStrips::sessionBusUnavailable(const QString& why)
{
    std::lock_guard lock(shared_->mutex);
    // An attempt already started has the last word, and repeated bad news is logged once.
    if (shared_->connectStarted || shared_->state == BusState::unavailable)
        return;
    Log::registry().info(
        QStringLiteral("accessibility bus unavailable: %1; browser and terminal tabs will not be listed").arg(why));
    shared_->status.message = why;
    shared_->state = BusState::unavailable;
    shared_->changed.notify_all();
}

void AtspiTabStrips::connectThroughSessionBus(const std::shared_ptr<AtspiTabStrips>& strips, BoundedSessionBus& bus)
{
    // The callbacks hold a weak pointer so that the bus does not keep the strips alive; once they
    // are gone the callbacks do nothing.
    const std::weak_ptr<AtspiTabStrips> weak = strips;
    auto verdict = [weak](BoundedSessionBus::State state) {
        const auto s = weak.lock();
        if (!s)
            return;
        if (state == BoundedSessionBus::State::silent)
            s->sessionBusUnavailable(QStringLiteral("the session bus did not answer"));
        else if (state == BoundedSessionBus::State::absent)
            s->sessionBusUnavailable(QStringLiteral("no session bus"));
    };
    QObject::connect(&bus, &BoundedSessionBus::stateChanged, &bus, verdict);
    // The state may have been reached before the signal was connected, so it is also judged once
    // directly.
    verdict(bus.state());
    bus.whenConnected(&bus, [weak](const QDBusConnection& connection) {
        if (const auto s = weak.lock())
            s->connectThrough(connection);
    });
}

void AtspiTabStrips::connectBus(std::shared_ptr<Shared> shared, Options options,
                                std::optional<QDBusConnection> sessionBus)
{
    // Runs on a thread of its own, since the calls below block for up to connectTimeoutMs each.
    Status status;
    QString address = options.busAddress;
    if (address.isEmpty() && sessionBus && sessionBus->isConnected()) {
        const QDBusConnection& session = *sessionBus;
        const QString service = QStringLiteral("org.a11y.Bus");
        const QString path = QStringLiteral("/org/a11y/bus");
        auto readFlag = [&](const QString& flag) -> std::optional<bool> {
            QDBusMessage m = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
            m << QStringLiteral("org.a11y.Status") << flag;
            const QDBusMessage r = session.call(m, QDBus::Block, options.connectTimeoutMs);
            // Absent stands for no usable answer, as opposed to a flag that is off.
            if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
                return std::nullopt;
            return qvariant_cast<QDBusVariant>(r.arguments().constFirst()).variant().toBool();
        };
        const auto enabled = readFlag(QStringLiteral("IsEnabled"));
        // The answer about IsEnabled doubles as the test for whether the service exists at all.
        status.busFound = enabled.has_value();
        status.wasEnabled = enabled.value_or(false);
        status.isEnabled = status.wasEnabled;
        status.screenReaderEnabled = readFlag(QStringLiteral("ScreenReaderEnabled")).value_or(false);
        // The flag counts as on only if the service accepted the change. The address is asked for
        // either way.
        if (status.busFound && !status.isEnabled && options.enableAccessibility)
            status.isEnabled = setEnabled(session, options);
        if (status.busFound) {
            const QDBusMessage r =
                session.call(QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetAddress")),
                             QDBus::Block, options.connectTimeoutMs);
            if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty())
                address = r.arguments().constFirst().toString();
        } else {
            status.message = QStringLiteral("the session bus has no accessibility bus (at-spi2-core)");
        }
    } else if (address.isEmpty()) {
        status.message = QStringLiteral("no session bus");
    } else {
        status.busFound = true;
    }

    std::shared_ptr<Session> session;
    if (!address.isEmpty()) {
        const QString name = QStringLiteral("ambrellis-atspi-%1").arg(++connectionCounter);
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected())
            session = std::make_shared<Session>(bus, options.requestTimeoutMs);
        else {
            status.message =
                QStringLiteral("could not connect to the accessibility bus: %1").arg(bus.lastError().message());
            // Qt keeps a failed connection under its name too, so it is removed here, where no
            // Session exists to do it.
            QDBusConnection::disconnectFromBus(name);
        }
    } else if (status.message.isEmpty()) {
        status.message = QStringLiteral("the accessibility bus gave no address");
    }

    if (session)
        Log::registry().info(
            QStringLiteral("accessibility bus connected (IsEnabled %1%2, ScreenReaderEnabled %3)")
                .arg(status.wasEnabled ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(!status.wasEnabled && status.isEnabled ? QStringLiteral(", switched on") : QString())
                .arg(status.screenReaderEnabled ? QStringLiteral("on") : QStringLiteral("off")));
    else
        Log::registry().info(
            QStringLiteral("accessibility bus unavailable: %1; browser and terminal tabs will not be listed")
                .arg(status.message));
    // Taken after all the slow work. Status, session and state change under one lock, so a caller
    // woken by the state finds the session that belongs to it.
    std::lock_guard lock(shared->mutex);
    shared->status = status;
    shared->session = std::move(session);
    shared->state = shared->session ? BusState::connected : BusState::unavailable;
    shared->changed.notify_all();
}

bool AtspiTabStrips::setEnabled(const QDBusConnection& sessionBus, const Options& options)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    kProperties, QStringLiteral("Set"));
    // A property's value travels as a D-Bus variant, hence the QDBusVariant around the boolean; a
    // bare boolean would give the call another signature.
    m << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    return sessionBus.call(m, QDBus::Block, options.connectTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

void AtspiTabStrips::switchOn()
{
    std::optional<QDBusConnection> sessionBus;
    {
        std::lock_guard lock(shared_->mutex);
        sessionBus = shared_->sessionBus;
    }
    // Empty until connectThrough has run, and so also for an object that was given a bus address
    // directly.
    if (!sessionBus) {
        Log::registry().info(QStringLiteral("accessibility bus: IsEnabled could not be switched on (no session bus)"));
        return;
    }
    // The call may block, so it has a thread of its own, which captures the shared state and
    // copies but not this object.
    std::thread([shared = shared_, options = options_, sessionBus = *sessionBus] {
        const bool set = setEnabled(sessionBus, options);
        Log::registry().info(set ? QStringLiteral("accessibility bus: IsEnabled switched on")
                                 : QStringLiteral("accessibility bus: IsEnabled could not be switched on"));
        std::lock_guard lock(shared->mutex);
        if (set)
            shared->status.isEnabled = true;
        shared->changed.notify_all();
    }).detach();
}

AtspiTabStrips::BusState AtspiTabStrips::state() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

bool AtspiTabStrips::waitConnected(std::chrono::milliseconds wait) const
{
    std::unique_lock lock(shared_->mutex);
    // Ends early on either outcome. A false result therefore covers both a bus that is unavailable
    // and one still connecting when the time is up.
    shared_->changed.wait_for(lock, wait, [&] { return shared_->state != BusState::connecting; });
    return shared_->state == BusState::connected;
}

AtspiTabStrips::Status AtspiTabStrips::status() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

std::shared_ptr<AtspiTabStrips::Session> AtspiTabStrips::session() const
{
    // A caller waits for the connection at most one request's bound.
    if (!waitConnected(std::chrono::milliseconds(options_.requestTimeoutMs)))
        return nullptr;
    std::lock_guard lock(shared_->mutex);
    return shared_->session;
}

// The title ends at the first separator followed by a known annotation. "News - Site - Audio
// playing - Memory usage - 120 MB" passes over "Site", cuts before "Audio playing" and gives "News
// - Site" with "Audio playing" as the indicator.
QString AtspiTabStrips::titleOfName(const QString& name, QString* indicator)
{
    const QString separator = QStringLiteral(" - ");
    QString title = name;
    qsizetype cut = -1;
    // The search goes on one character further rather than past the separator, because two
    // separators can share a space, as in "a - - b".
    for (qsizetype at = name.indexOf(separator); at >= 0; at = name.indexOf(separator, at + 1)) {
        const QStringView rest = QStringView(name).mid(at + separator.size());
        for (const Annotation& a : kAnnotations) {
            if (!rest.startsWith(QLatin1String(a.text)))
                continue;
            // The first match fixes the cut. Later separators are still looked at, since an
            // indicator may come after another annotation.
            if (cut < 0)
                cut = at;
            if (a.isIndicator && indicator && indicator->isEmpty()) {
                // The longest indicator text that fits ("Microphone and camera recording").
                QString best;
                for (const Annotation& b : kAnnotations) {
                    if (b.isIndicator && rest.startsWith(QLatin1String(b.text))
                        && qsizetype(qstrlen(b.text)) > best.size())
                        best = QLatin1String(b.text);
                }
                *indicator = best;
            }
        }
    }
    if (cut >= 0)
        title.truncate(cut);
    return title.trimmed();
}

bool AtspiTabStrips::isRegistered(ProcessID pid)
{
    auto s = session();
    bool timedOut = false;
    // A lookup that ran out of time counts as not registered.
    return s && pid > 0 && s->application(pid, timedOut).has_value();
}

// Takes annotations out wherever they stand, so what follows them is kept: "Docs - Audio playing -
// Browser" becomes "Docs - Browser", which can then equal the X title.
QString AtspiTabStrips::plainWindowName(const QString& name)
{
    QString plain = name;
    for (const char* annotation : kWindowAnnotations) {
        const QLatin1String a(annotation);
        // Removal moves the following text up to `at`, so the search resumes at that same place.
        for (qsizetype at = plain.indexOf(a); at >= 0; at = plain.indexOf(a, at))
            plain.remove(at, a.size());
    }
    return plain.trimmed();
}

std::vector<std::optional<std::size_t>> AtspiTabStrips::matchFrames(const std::vector<AtspiWindow>& windows,
                                                                    const std::vector<AtspiFrameTraits>& frames)
{
    // How well a frame fits a window, compared field by field: its name, then whether
    // it lies on the window, then the selected tab named in the title, then nearness.
    struct Fit {
        bool named = false;
        bool onWindow = false;
        bool showsTab = false;
        // Stands for a frame without extents. It is far beyond the limit for lying on the window,
        // and two such frames compare as equally near.
        double distance = 1e9;
        // Naming the selected tab or being nearer only ranks frames that fit; neither makes a
        // frame fit by itself.
        bool fits() const { return named || onWindow; }
        // Better in a field that tells them apart; equal when none does.
        int compare(const Fit& o) const
        {
            if (named != o.named)
                return named ? 1 : -1;
            if (onWindow != o.onWindow)
                return onWindow ? 1 : -1;
            if (showsTab != o.showsTab)
                return showsTab ? 1 : -1;
            // Differences of up to 2 count as equal: distances 3 and 5 do not tell two frames
            // apart, 3 and 6 do.
            if (std::abs(distance - o.distance) > 2)
                return distance < o.distance ? 1 : -1;
            return 0;
        }
    };
    // The sum of the differences in position and size. A frame at (100, 50) of 800 x 600 against a
    // window at (102, 53) of 800 x 598 gives 2 + 3 + 0 + 2 = 7.
    auto gap = [](const Rect& a, const Rect& b) {
        return std::abs(a.minX() - b.minX()) + std::abs(a.minY() - b.minY()) + std::abs(a.width() - b.width())
               + std::abs(a.height() - b.height());
    };
    // Stripped once per frame here, as every window is compared with every frame below.
    std::vector<QString> plainFrames;
    plainFrames.reserve(frames.size());
    for (const AtspiFrameTraits& f : frames)
        plainFrames.push_back(plainWindowName(f.name));
    auto fitOf = [&](const AtspiWindow& w, std::size_t i, const QString& title, const QString& plainTitle) {
        const AtspiFrameTraits& f = frames[i];
        Fit fit;
        // An empty title names nothing; without this test it would match every nameless frame.
        fit.named =
            !title.isEmpty() && (f.name.trimmed() == title || (!plainTitle.isEmpty() && plainFrames[i] == plainTitle));
        if (f.extents) {
            // Toolkits give a frame the client area or the whole frame the window
            // manager put around it.
            fit.distance = gap(*f.extents, w.clientArea);
            if (w.frame)
                fit.distance = std::min(fit.distance, gap(*f.extents, *w.frame));
        }
        // The limit applies to the summed gap, so the 7 of the example above still lies on the
        // window and a frame moved by 5 in both directions does not.
        fit.onWindow = fit.distance <= 8;
        const QString& tab = f.selectedTabTitle;
        // The separator has to follow the tab's title: "News - Browser" shows the tab "News",
        // while "Newsroom - Browser" does not.
        fit.showsTab = !tab.isEmpty()
                       && (title == tab || title.startsWith(tab + QStringLiteral(" - "))
                           || title.startsWith(tab + QStringLiteral(" \u2014 ")));
        return fit;
    };

    std::vector<std::optional<std::size_t>> chosen(windows.size());
    std::vector<Fit> chosenFit(windows.size());
    for (std::size_t k = 0; k < windows.size(); ++k) {
        const QString title = windows[k].title.trimmed();
        const QString plainTitle = plainWindowName(title);
        std::optional<std::size_t> best;
        Fit bestFit;
        bool tied = false;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Fit fit = fitOf(windows[k], i, title, plainTitle);
            if (!fit.fits())
                continue;
            // A frame that beats the best so far also clears an earlier tie, since the tied ones
            // are both worse than it.
            const int c = best ? fit.compare(bestFit) : 1;
            if (c > 0) {
                best = i;
                bestFit = fit;
                tied = false;
            } else if (c == 0) {
                tied = true;
            }
        }
        // With two equally good frames the window gets none, as a guess could show it another
        // window's tabs.
        if (best && !tied) {
            chosen[k] = best;
            chosenFit[k] = bestFit;
        }
    }
    // A frame two windows chose goes to the one it fits better, to neither when alike.
    for (std::size_t k = 0; k < windows.size(); ++k) {
        if (!chosen[k])
            continue;
        for (std::size_t j = k + 1; j < windows.size(); ++j) {
            if (chosen[j] != chosen[k])
                continue;
            // If window 0 chose the frame by name and window 1 only by place, c is 1 and window 1
            // gives it up. The loser is not offered its second best frame.
            const int c = chosenFit[k].compare(chosenFit[j]);
            if (c <= 0)
                chosen[k].reset();
            if (c >= 0)
                chosen[j].reset();
            if (!chosen[k])
                break;
        }
    }
    return chosen;
}

AtspiTabStrips::Sound AtspiTabStrips::soundOf(const QString& name, const std::vector<Control>& controls)
{
    Sound out;
    // Called for the indicator alone; the title it returns is not used.
    titleOfName(name, &out.indicator);
    const QString separator = QStringLiteral(" - ");
    for (qsizetype at = name.indexOf(separator); at >= 0 && !out.muted; at = name.indexOf(separator, at + 1))
        out.muted = QStringView(name).mid(at + separator.size()).startsWith(QLatin1String("Audio muted"));
    // A control's name may carry its shortcut: "Mute tab (Ctrl+M)".
    auto names = [](const QString& controlName, const QString& what) {
        return controlName == what || controlName.startsWith(what + QStringLiteral(" ("));
    };
    bool mutes = false;
    for (const Control& c : controls) {
        // A tab may carry a control that is not on display at the moment, and such a control says
        // nothing about its sound.
        if (!(c.states & (std::uint64_t(1) << stateShowing)))
            continue;
        const bool toggledOn = c.states & ((std::uint64_t(1) << statePressed) | (std::uint64_t(1) << stateChecked));
        // A shown "Unmute tab" means muted, and so does "Mute tab" when pressed or checked. "Mute
        // tab" in neither state means that there is sound to mute.
        if (names(c.name, kUnmuteControl) || (names(c.name, kMuteControl) && toggledOn))
            out.muted = true;
        else if (names(c.name, kMuteControl))
            mutes = true;
    }
    // Only the playing indicator gives way to muting. A tab that records from the microphone keeps
    // that indicator while it is muted.
    if (out.muted) {
        // Chromium keeps the control named "Mute tab" on a muted tab: muted wins.
        if (out.indicator == QLatin1String("Audio playing"))
            out.indicator.clear();
    } else if (mutes && out.indicator.isEmpty()) {
        // A shown "Mute tab" control says the tab plays sound where the name does not.
        out.indicator = QStringLiteral("Audio playing");
    }
    return out;
}

std::shared_ptr<AtspiTabStrips::Flight> AtspiTabStrips::flightFor(const std::shared_ptr<Session>& session, ProcessID pid,
                                                                  Deadline deadline, std::chrono::milliseconds fresh,
                                                                  const QStringList& wanted)
{
    // The callback runs only when there is no read to join. A caller that joins one gets it under
    // the deadline and the wanted names of whoever started it.
    return session->flight(pid, std::chrono::steady_clock::now(), fresh, [&] {
        auto f = std::make_shared<Flight>();
        f->startedAt = std::chrono::steady_clock::now();
        // The task holds the session and the flight itself, so both last until the read ends even
        // if every caller has given up.
        readers().async([session, pid, deadline, f, wanted] {
            Session::Snapshot snapshot;
            {
                // The deadline is set on the reader's own thread, because it is thread-local and
                // the thread that queued the work is another one.
                DeadlineScope scope(deadline);
                snapshot = session->readApplication(pid, wanted);
            }
            // The snapshot is stored before done is set, both under the lock, so a waiter that
            // sees done finds the complete result.
            std::lock_guard lock(f->mutex);
            f->snapshot = std::move(snapshot);
            f->done = true;
            f->finished.notify_all();
        });
        return f;
    });
}

void AtspiTabStrips::readAhead(ProcessID pid, Deadline deadline)
{
    // The state is tested first because session() would wait for a connection in progress, and a
    // read ahead should not hold up its caller.
    if (pid < 1 || state() != BusState::connected)
        return;
    if (auto s = session())
        flightFor(s, pid, deadline, freshFor, {});
}

void AtspiTabStrips::forgetReads()
{
    // Takes the session directly instead of through session(), which might wait; without a
    // connection there are no reads to forget.
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(shared_->mutex);
        s = shared_->session;
    }
    if (s)
        s->forgetAllReads();
}

std::vector<std::optional<AtspiTabStrip>> AtspiTabStrips::strips(ProcessID pid, const std::vector<AtspiWindow>& windows,
                                                                 Deadline deadline, std::chrono::milliseconds fresh)
{
    std::vector<std::optional<AtspiTabStrip>> out(windows.size());
    auto s = session();
    if (!s || pid < 1 || windows.empty())
        return out;
    QStringList wanted;
    // Stripped in the same way as the frame names in readApplication, so the two can be compared
    // there.
    for (const AtspiWindow& w : windows)
        wanted << plainWindowName(w.title.trimmed());
    const std::shared_ptr<Flight> flight = flightFor(s, pid, deadline, fresh, wanted);
    std::vector<Session::Snapshot::Entry> frames;
    {
        // The read ends by its own deadline; a moment more for its last replies.
        std::unique_lock lock(flight->mutex);
        // Giving up leaves the read running. Its result stays in the session's map, where the next
        // caller can find it.
        if (!flight->finished.wait_until(lock, deadline + std::chrono::milliseconds(25), [&] { return flight->done; }))
            return out;
        // Copied under the lock, since other callers may share this flight and the strips are
        // handed out below.
        frames = flight->snapshot.frames;
    }
    std::vector<AtspiFrameTraits> traits;
    traits.reserve(frames.size());
    for (const auto& e : frames) {
        AtspiFrameTraits t{e.frame.name, e.frame.extents, {}};
        if (e.strip) {
            for (const AtspiTab& tab : e.strip->tabs) {
                if (tab.selected) {
                    t.selectedTabTitle = tab.title;
                    break;
                }
            }
        }
        traits.push_back(std::move(t));
    }
    // Frames without a strip take part as well, so a dialog can claim its own window instead of
    // leaving it to another frame.
    const auto matched = matchFrames(windows, traits);
    for (std::size_t k = 0; k < windows.size(); ++k) {
        if (matched[k] && frames[*matched[k]].strip)
            out[k] = frames[*matched[k]].strip;
    }
    return out;
}

std::optional<AtspiTabStrip> AtspiTabStrips::strip(ProcessID pid, const QString& windowTitle, const Rect& clientArea)
{
    // A freshness of 0 asks for a new read, though one already under way is still joined. Matching
    // goes by title and place and does not look at the id, so 0 serves.
    return strips(pid, {AtspiWindow{0, windowTitle, clientArea, std::nullopt}},
                  std::chrono::steady_clock::now() + defaultBudget, std::chrono::milliseconds(0))
        .front();
}

bool AtspiTabStrips::press(const AtspiObject& tab)
{
    auto s = session();
    if (!s || tab.isNull())
        return false;
    if (s->press(tab, options_.pressTimeoutMs)) {
        // The kept read still shows the former tab as selected, so it is dropped; otherwise a
        // listing right after the press would repeat it.
        s->forgetReadsOf(tab.service);
        return true;
    }
    Log::registry().info(
        QStringLiteral("accessibility bus: %1 did not select the tab (no answer within %2 ms, or it refused)")
            .arg(s->who(tab.service))
            .arg(options_.pressTimeoutMs));
    return false;
}

} // namespace ambrellis
