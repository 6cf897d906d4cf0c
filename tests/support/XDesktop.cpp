/*
 * Builds a private X desktop for tests out of child processes: an Xvfb server, a window manager
 * and the client programs a test asks for. The static getters make a desktop on first call and
 * keep it, or the reason it failed, for later calls. Starting runs in a fixed order, as each step
 * needs the one before: configuration folder, server, display number, connection, window manager.
 * Clients go through fork, then a poll of the window manager's list until their window shows, and
 * are recorded in `terminals_` so that closing or destruction can end them. `waitFor` is the
 * polling loop behind nearly all of these waits.
 */
#include "support/XDesktop.h"

#include "platform/linux/x11/X11Clients.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <set>
#include <map>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ambrellis::test {

namespace {

// Waits for a child to end within the deadline; kills it when it does not.
void reap(pid_t pid, int signal = SIGTERM, double timeoutSeconds = 5)
{
    // A pid of 0 or -1 would make kill signal the whole process group or everything the user may
    // signal, so a child that was not started is skipped here and callers need no check.
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    QElapsedTimer timer;
    timer.start();
    // waitpid gives 0 while the child runs, its pid once it has ended and -1 when it was already
    // collected, so the loop also stops for a child reaped earlier.
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (timer.elapsed() > timeoutSeconds * 1000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        QThread::msleep(5);
    }
}

// Collects bytes up to a newline, since the number may arrive in pieces: "1" and then "2\n" gives
// "12". End of file can be seen only if the caller has closed its own copy of the write end first.
bool readDisplayNumber(int fd, double timeoutSeconds, QString* number)
{
    QByteArray text;
    QElapsedTimer timer;
    timer.start();
    while (!text.contains('\n')) {
        const int left = int(timeoutSeconds * 1000 - double(timer.elapsed()));
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the time left decides there
        // whether to give up.
        if (::poll(&p, 1, left) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false; // the server ended without naming its display
        text.append(buffer, n);
    }
    *number = QString::fromLatin1(text.trimmed());
    return !number->isEmpty();
}

// Holds the shared desktop in a function-local static, so it is destroyed, and its children ended,
// at normal program exit. It stays null until `shared` has fully started one.
std::unique_ptr<XDesktop>& instance()
{
    static std::unique_ptr<XDesktop> desktop;
    return desktop;
}

} // namespace

// One attempt per program: after a failure, later calls get null and the same reason at once
// instead of waiting through the timeouts again.
XDesktop* XDesktop::shared(QString* whyNot)
{
    static bool tried = false;
    static QString reason;
    if (!tried) {
        tried = true;
        std::unique_ptr<XDesktop> desktop(new XDesktop);
        // The desktop is published only once it has started. On failure the local pointer destroys
        // it, and the destructor ends whatever was already running.
        if (desktop->start(&reason))
            instance() = std::move(desktop);
    }
    if (whyNot)
        *whyNot = reason;
    return instance().get();
}

// Keeps one entry per program name, with a null desktop and the reason when it failed, so a failed
// start is not repeated. Asking for "openbox" here makes a second desktop, apart from the one
// `shared` returns.
XDesktop* XDesktop::sharedWith(const QString& windowManager, QString* whyNot)
{
    static std::map<QString, std::pair<std::unique_ptr<XDesktop>, QString>> desktops;
    auto it = desktops.find(windowManager);
    if (it == desktops.end()) {
        std::unique_ptr<XDesktop> desktop(new XDesktop);
        desktop->windowManagerProgram_ = windowManager;
        QString reason;
        if (!desktop->start(&reason))
            desktop.reset();
        it = desktops.emplace(windowManager, std::pair(std::move(desktop), reason)).first;
    }
    if (whyNot)
        *whyNot = it->second.second;
    return it->second.first.get();
}

XDesktop* XDesktop::sharedFocusingWithoutRaising(QString* whyNot)
{
    static std::unique_ptr<XDesktop> desktop;
    static QString reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        desktop.reset(new XDesktop);
        desktop->windowManagerProgram_ = QStringLiteral("fvwm3");
        // Must be set before `start`, since `startWindowManager` reads it to write the fvwm3
        // configuration.
        desktop->focusesWithoutRaising_ = true;
        if (!desktop->start(&reason))
            desktop.reset();
    }
    if (whyNot)
        *whyNot = reason;
    return desktop.get();
}

XDesktop* XDesktop::sharedListeningOnTcp(QString* whyNot)
{
    static std::unique_ptr<XDesktop> desktop;
    static QString reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        desktop.reset(new XDesktop);
        // Read twice: `start` picks the server's -listen option by it, and `startRemoteClient`
        // refuses to run without it.
        desktop->listensOnTcp_ = true;
        if (!desktop->start(&reason))
            desktop.reset();
    }
    if (whyNot)
        *whyNot = reason;
    return desktop.get();
}

// Returns the child's pid, or -1 when the program is not found or fork fails. A positive pid does
// not prove that the program ran: a failed exec shows later as exit status 127.
pid_t XDesktop::spawn(const QString& program, const QStringList& arguments, int displayFd, const QString& display,
                      bool withoutSessionBus)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return -1;
    // Everything the child needs is prepared before fork: only exec-safe calls after.
    std::vector<QByteArray> storage;
    // `storage` owns the bytes that `argv` points into, so it has to outlive the fork; the closing
    // null is how execve finds the end of the list. The environment below is built the same way.
    storage.push_back(QFile::encodeName(path));
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStorage;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        // Variables set again below are dropped from the inherited set first, because with two
        // entries of one name the child's lookup could find the user's value.
        if (!entry.startsWith("DISPLAY=") && !entry.startsWith("XDG_CONFIG_HOME=") && !entry.startsWith("HOME=")
            && !(withoutSessionBus && entry.startsWith("DBUS_SESSION_BUS_ADDRESS=")))
            envStorage.push_back(entry);
    }
    // A window manager that takes names on the session bus (mutter) must not take
    // them from the user's own desktop.
    if (withoutSessionBus)
        envStorage.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + QFile::encodeName(configHome_) + "/no-bus");
    // A display passed in wins over the desktop's own, which is how a client is sent over TCP.
    // While Xvfb itself is being started both are empty, so it gets no DISPLAY at all.
    if (!display.isEmpty())
        envStorage.push_back("DISPLAY=" + display.toLocal8Bit());
    else if (!display_.isEmpty())
        envStorage.push_back("DISPLAY=" + display_.toLocal8Bit());
    if (!configHome_.isEmpty()) {
        envStorage.push_back("XDG_CONFIG_HOME=" + QFile::encodeName(configHome_));
        // Window managers that keep their files in the home folder keep them there too.
        envStorage.push_back("HOME=" + QFile::encodeName(configHome_));
    }
    std::vector<char*> envp;
    for (QByteArray& s : envStorage)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers a parent that dies after prctl. One that died between fork and
        // prctl is noticed here by the changed parent pid, and the child leaves instead of living
        // on alone.
        if (::getppid() != parent)
            ::_exit(127);
        if (displayFd >= 0 && displayFd != 3)
            ::dup2(displayFd, 3); // dup2 leaves the copy open across exec
        // Children read nothing from the test's terminal and their output does not mix with the
        // test's, so `run` can report a status but no text.
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

bool XDesktop::start(QString* whyNot)
{
    // Looks for the tools before starting any process, including xterm, which is needed only
    // later, so that a missing one gives a clear reason rather than a timeout.
    for (const QString& tool :
         {QStringLiteral("Xvfb"), windowManagerProgram_, QStringLiteral("xterm"), QStringLiteral("xrandr")}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            *whyNot = QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(tool);
            return false;
        }
    }
    // Has to come before the first `spawn`, which passes this folder on as HOME and
    // XDG_CONFIG_HOME. As a member it is removed after the destructor's body, when the processes
    // using it have ended.
    config_ = std::make_unique<QTemporaryDir>();
    configHome_ = config_->path(); // the window manager then reads only the system configuration

    // Both ends close on exec, so no child inherits them by accident; `spawn` gives the server its
    // end as descriptor 3, the number named in the arguments.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *whyNot = QStringLiteral("no pipe for Xvfb");
        return false;
    }
    server_ = spawn(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(width).arg(height),
                     listensOnTcp_ ? QStringLiteral("-listen") : QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset")},
                    fds[1]);
    ::close(fds[1]);
    // The parent's write end is closed by now, so if the server dies or was not started the read
    // meets end of file and fails at once instead of after 20 seconds.
    QString number;
    const bool named = readDisplayNumber(fds[0], 20, &number);
    ::close(fds[0]);
    if (server_ <= 0 || !named) {
        *whyNot = QStringLiteral("Xvfb did not start");
        return false;
    }
    // The number "99" becomes ":99". From here on `spawn` gives this display to the children.
    display_ = QLatin1Char(':') + number;
    connection_ = XConnection::open(display_, 10);
    if (!connection_) {
        *whyNot = QStringLiteral("Xvfb on %1 does not answer").arg(display_);
        return false;
    }
    return startWindowManager(whyNot);
}

// Used for the first start and for restarts, so it relies on `display_`, `configHome_` and
// `connection_` being set. `whyNot` must not be null, as the failure paths write to it unchecked.
bool XDesktop::startWindowManager(QString* whyNot)
{
    QStringList wmArguments;
    if (windowManagerProgram_ == QLatin1String("openbox"))
        wmArguments = {QStringLiteral("--sm-disable")};
    else if (windowManagerProgram_ == QLatin1String("mutter"))
        wmArguments = {QStringLiteral("--x11"), QStringLiteral("--replace")};
    if (focusesWithoutRaising_) {
        // fvwm's activation function without its Raise; focus by click, so the
        // pointer the tests move takes no focus.
        const QString path = configHome_ + QStringLiteral("/focus-without-raising.fvwm");
        QFile config(path);
        if (!config.open(QIODevice::WriteOnly)
            || config.write("DestroyFunc EWMHActivateWindowFunc\n"
                            "AddToFunc EWMHActivateWindowFunc\n"
                            "+ I Iconify off\n"
                            "+ I Focus\n"
                            "Style * ClickToFocus\n")
                   < 0) {
            *whyNot = QStringLiteral("no configuration for fvwm3");
            return false;
        }
        // QFile buffers its writes, so the file is closed before fvwm3 is started and reads it.
        config.close();
        wmArguments = {QStringLiteral("-f"), path};
    }
    windowManager_ = spawn(windowManagerProgram_, wmArguments, -1, {}, true);
    XConnection& x = *connection_;
    // Ready once its check window is alive (one that died leaves the property behind).
    const bool ready = waitFor(
        [&] {
            auto r = xreply(xcb_get_property_reply(
                x.xcb(),
                xcb_get_property(x.xcb(), 0, x.root(), x.ewmh()->_NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 0, 1),
                nullptr));
            // The value is one 32-bit window id, 4 bytes. An absent property has length 0, and
            // reading a window from it would go past the data.
            if (!r || xcb_get_property_value_length(r.get()) != 4)
                return false;
            const xcb_window_t check = *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
            return X11Clients::liveCheckWindow(x, check) != 0;
        },
        20);
    if (!ready) {
        *whyNot = QStringLiteral("%1 did not take %2").arg(windowManagerProgram_, display_);
        return false;
    }
    // The check is set early in the window manager's start, and a window mapped just
    // then can be missed; a window of our own that it lists (mapped again until it
    // is) shows it manages windows, so no test races the rest of its start.
    const xcb_window_t probe = xcb_generate_id(x.xcb());
    // With a value mask of 0 override-redirect stays off, so mapping the probe asks the window
    // manager to manage it.
    xcb_create_window(x.xcb(), XCB_COPY_FROM_PARENT, probe, x.root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x.screen()->root_visual, 0, nullptr);
    QElapsedTimer managing;
    managing.start();
    bool manages = false;
    // The wait doubles from round to round up to a cap: 0.05, 0.1, 0.2, 0.4, 0.8, 1.6, then 2
    // seconds. A quick window manager costs little, and a slow one gets time to list the probe
    // before it is unmapped again.
    double attempt = 0.05;
    while (!manages && managing.elapsed() < 20000) {
        // Mapping a window that is already mapped does nothing, so it is unmapped first to make
        // the map request a new one.
        xcb_unmap_window(x.xcb(), probe);
        xcb_map_window(x.xcb(), probe);
        xcb_flush(x.xcb());
        manages = waitFor(
            [&] {
                const auto list = X11Clients::desktopState(x).stacking;
                return std::find(list.begin(), list.end(), probe) != list.end();
            },
            attempt);
        attempt = std::min(attempt * 2, 2.0);
    }
    xcb_destroy_window(x.xcb(), probe);
    // xcb buffers requests, so the flush makes sure that the destroy is sent now.
    xcb_flush(x.xcb());
    if (!manages) {
        *whyNot = QStringLiteral("%1 on %2 manages no windows").arg(windowManagerProgram_, display_);
        return false;
    }
    return true;
}

void XDesktop::killWindowManager()
{
    // Goes through `reap` so that the process has ended and been collected on return. The pid is
    // then zeroed, because the system may reuse the number and the destructor would signal a
    // stranger.
    reap(windowManager_, SIGKILL);
    windowManager_ = 0;
}

bool XDesktop::restartWindowManager(QString* whyNot)
{
    if (windowManager_ != 0)
        killWindowManager();
    return startWindowManager(whyNot);
}

// Ends things in the reverse order of their start: clients first, then this object's hold on the
// connection, the window manager and last the server they all depend on. Whoever still holds the
// pointer from `connection()` keeps that object alive past this.
XDesktop::~XDesktop()
{
    for (const Terminal& t : terminals_)
        reap(t.pid);
    connection_.reset();
    reap(windowManager_);
    reap(server_);
}

// Tests the condition before the deadline, so it is checked at least once even with a timeout of
// 0, and one that becomes true during the last sleep still counts.
bool XDesktop::waitFor(const std::function<bool()>& condition, double timeoutSeconds)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Handles the events of the shared desktop alone. While that desktop is itself starting,
        // `instance()` is still null and this is skipped.
        if (instance() && instance()->connection_)
            instance()->connection_->dispatchPending();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (condition())
            return true;
        if (double(timer.elapsed()) > timeoutSeconds * 1000)
            return false;
        QThread::msleep(5);
    }
}

std::vector<xcb_window_t> XDesktop::clientList() const { return X11Clients::desktopState(*connection_).stacking; }

std::optional<XDesktop::Terminal> XDesktop::startTerminal(const QString& title)
{
    auto started = startTerminals({title});
    if (started.empty())
        return std::nullopt;
    // Settled: framed and raised above the earlier windows, as openbox does with a
    // new window shortly after listing it.
    const xcb_window_t w = started.front().window;
    // The result is not used: if the window is not framed and on top within 5 seconds, the
    // terminal is returned all the same.
    waitFor(
        [&] {
            const auto list = clientList();
            auto r = xreply(xcb_get_property_reply(
                x().xcb(), xcb_get_property(x().xcb(), 0, w, x().ewmh()->_NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 0, 4),
                nullptr));
            // The last entry is the topmost window. The frame extents are four 32-bit values, one
            // per side, hence 16 bytes.
            return !list.empty() && list.back() == w && r && xcb_get_property_value_length(r.get()) == 16;
        },
        5);
    return started.front();
}

// Spawns all terminals before waiting once for all of them. One that shows no window is left out,
// so the result can be shorter than `titles` and its indexes need not match.
std::vector<XDesktop::Terminal> XDesktop::startTerminals(const QStringList& titles)
{
    std::vector<Terminal> pending;
    for (int i = 0; i < titles.size(); ++i) {
        // Later windows are shifted by 20 pixels each way, so the third (i = 2) asks for
        // 60x12+80+80. The shell command is a sleep, so an xterm left alone ends after 600
        // seconds.
        const pid_t pid =
            spawn(QStringLiteral("xterm"), {QStringLiteral("-T"), titles[i], QStringLiteral("-geometry"),
                                            QStringLiteral("60x12+%1+%2").arg(40 + 20 * i).arg(40 + 20 * i),
                                            QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("600")});
        if (pid > 0)
            pending.push_back({pid, 0});
    }
    auto findWindows = [&] {
        const auto clients = X11Clients::read(*connection_, clientList());
        bool all = true;
        for (Terminal& t : pending) {
            for (const X11ClientWindow& c : clients) {
                // Windows are matched by pid, not by title, so equal titles do no harm. A window
                // found in one poll is kept for the next, and an empty `pending` ends the wait at
                // once.
                if (c.pid == t.pid)
                    t.window = c.id;
            }
            all = all && t.window != 0;
        }
        return all;
    };
    waitFor(findWindows, 30);
    std::vector<Terminal> out;
    for (const Terminal& t : pending) {
        if (t.window != 0) {
            terminals_.push_back(t);
            out.push_back(t);
        } else {
            // Not recorded in `terminals_`, so it has to be ended here or nothing later would do
            // it.
            reap(t.pid);
        }
    }
    return out;
}

std::optional<XDesktop::Terminal> XDesktop::startClient(const QString& program, const QStringList& arguments,
                                                        const QString& windowClass)
{
    return startClientOn(display_, program, arguments, windowClass);
}

std::optional<XDesktop::Terminal> XDesktop::startRemoteClient(const QString& program, const QStringList& arguments,
                                                              const QString& windowClass)
{
    // Without a TCP listener the client could not connect, and the caller would wait the full 30
    // seconds for a window.
    if (!listensOnTcp_)
        return std::nullopt;
    return startClientOn(QStringLiteral("127.0.0.1") + display_, program, arguments, windowClass);
}

std::optional<int> XDesktop::waitForExit(const Terminal& client, double timeoutSeconds)
{
    int status = 0;
    pid_t done = 0;
    waitFor(
        [&] {
            done = ::waitpid(client.pid, &status, WNOHANG);
            // Both a pid and -1 end the wait. With -1, as for a client already collected, the
            // function returns nothing without waiting for the deadline.
            return done != 0;
        },
        timeoutSeconds);
    if (done != client.pid)
        return std::nullopt;
    // The pid is free for reuse once collected, so it is forgotten here lest `closeAll` or the
    // destructor signal another process. After a timeout the client stays recorded.
    std::erase_if(terminals_, [&](const Terminal& t) { return t.pid == client.pid; });
    return status;
}

std::optional<XDesktop::Terminal> XDesktop::startClientOn(const QString& display, const QString& program,
                                                          const QStringList& arguments, const QString& windowClass)
{
    const pid_t pid = spawn(program, arguments, -1, display);
    if (pid <= 0)
        return std::nullopt;
    Terminal t{pid, 0};
    const std::set<xcb_window_t> before = [&] {
        const auto list = clientList();
        return std::set<xcb_window_t>(list.begin(), list.end());
    }();
    waitFor(
        [&] {
            for (const X11ClientWindow& c : X11Clients::read(*connection_, clientList())) {
                // Matched by class because a client over TCP has no process known to the server.
                // Windows in `before` do not count, so an earlier client of the same class is not
                // taken for this one; of several new matches the last listed wins.
                if (!before.count(c.id) && c.wmClassName == windowClass)
                    t.window = c.id;
            }
            return t.window != 0;
        },
        30);
    if (t.window == 0) {
        reap(pid);
        return std::nullopt;
    }
    terminals_.push_back(t);
    return t;
}

// Forks without exec: the child itself acts as the X client, on a connection of its own, while the
// parent waits for both windows to be listed. The child leaves through _exit, since a normal exit
// would run the static destructors it inherited and so end the desktop's processes.
std::optional<std::pair<XDesktop::Terminal, xcb_window_t>> XDesktop::startTwoWindowClient(const QString& first,
                                                                                          const QString& second)
{
    const QByteArray display = display_.toLocal8Bit();
    const QByteArray names[2] = {first.toUtf8(), second.toUtf8()};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(c))
            ::_exit(126);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // Replies are allocated by xcb and freed by the caller. A failed request gives None.
        auto intern = [&](const char* name) {
            xcb_intern_atom_reply_t* r =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(r);
            return a;
        };
        const xcb_atom_t pidAtom = intern("_NET_WM_PID"), nameAtom = intern("_NET_WM_NAME"),
                         utf8 = intern("UTF8_STRING");
        // Taken in the child, so it equals the `pid` that fork gave the parent, by which the
        // parent finds the windows.
        const std::uint32_t self = std::uint32_t(::getpid());
        const char wmClass[] = "twoWindows\0TwoWindows";
        for (int i = 0; i < 2; ++i) {
            const xcb_window_t w = xcb_generate_id(c);
            // The first window asks for x 100 to 500 and the second for 400 to 800, so the
            // requested places overlap by 100 pixels.
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(100 + 300 * i), 100, 400, 300, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            // Properties are set before mapping, so they are there when the window manager first
            // looks at the window.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &self);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, nameAtom, utf8, 8, std::uint32_t(names[i].size()),
                                names[i].constData());
            // WM_CLASS holds the instance name and the class name with a null between them, so the
            // length comes from sizeof; strlen would stop after the first name.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wmClass) - 1,
                                wmClass);
            xcb_map_window(c, w);
        }
        // Waiting for events need not send what is buffered, so without this the windows might
        // never appear.
        xcb_flush(c);
        // Alive until ended; events are read so the connection never backs up.
        while (xcb_generic_event_t* e = xcb_wait_for_event(c))
            free(e);
        ::_exit(0);
    }
    if (pid <= 0)
        return std::nullopt;
    std::vector<xcb_window_t> windows(2, 0);
    waitFor(
        [&] {
            for (const X11ClientWindow& c : X11Clients::read(*connection_, clientList())) {
                // A window not named `first` goes to slot 1, so the two titles must differ: with
                // equal ones both windows fill slot 0, the wait runs out and nothing is returned.
                if (c.pid == pid)
                    windows[c.name == first ? 0 : 1] = c.id;
            }
            return windows[0] != 0 && windows[1] != 0;
        },
        30);
    if (windows[0] == 0 || windows[1] == 0) {
        reap(pid);
        return std::nullopt;
    }
    // One process gets one record, holding the second window, while the caller's Terminal holds
    // the first. Closing by either works, because records are removed by pid.
    terminals_.push_back({pid, windows[1]});
    return std::pair(Terminal{pid, windows[0]}, windows[1]);
}

void XDesktop::closeTerminal(const Terminal& terminal)
{
    reap(terminal.pid);
    std::erase_if(terminals_, [&](const Terminal& t) { return t.pid == terminal.pid; });
    // The window manager drops the window some time after the process has ended, so this waits up
    // to the default 10 seconds; running out of time is not reported.
    waitFor([&] {
        const auto list = clientList();
        return std::find(list.begin(), list.end(), terminal.window) == list.end();
    });
}

void XDesktop::closeAll()
{
    // A copy, because `closeTerminal` erases from `terminals_` during the loop. All clients are
    // signalled first so that they shut down in parallel; an ended one keeps its pid until
    // collected, so the second signal reaches no other process.
    const auto all = terminals_;
    for (const Terminal& t : all)
        ::kill(t.pid, SIGTERM);
    for (const Terminal& t : all)
        closeTerminal(t);
}

// Blocks without handling X or Qt events, unlike `waitFor`. A program that is not found, runs too
// long or dies by a signal gives -1.
int XDesktop::run(const QString& program, const QStringList& arguments, double timeoutSeconds)
{
    const pid_t pid = spawn(program, arguments);
    if (pid <= 0)
        return -1;
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (double(timer.elapsed()) > timeoutSeconds * 1000) {
            reap(pid, SIGKILL);
            return -1;
        }
        QThread::msleep(2);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Climbs from parent to parent until the next one is the root: for client, inner window, frame,
// root it returns the frame, and for an unframed client the client itself. It gives 0 when a
// window on the way is gone or none is found within 16 steps.
xcb_window_t XDesktop::frameOf(xcb_window_t client) const
{
    xcb_window_t current = client;
    for (int depth = 0; depth < 16; ++depth) {
        auto tree = xreply(xcb_query_tree_reply(x().xcb(), xcb_query_tree(x().xcb(), current), nullptr));
        if (!tree)
            return 0;
        if (tree->parent == tree->root)
            return current;
        current = tree->parent;
    }
    return 0;
}

Rect XDesktop::geometryInRoot(xcb_window_t window) const
{
    // A window's own position is relative to its parent, which inside a frame is just the offset
    // in that frame. So the size comes from the geometry and the position from translating the
    // window's corner 0,0 to the root.
    auto g = xreply(xcb_get_geometry_reply(x().xcb(), xcb_get_geometry(x().xcb(), window), nullptr));
    auto t = xreply(xcb_translate_coordinates_reply(
        x().xcb(), xcb_translate_coordinates(x().xcb(), window, x().root(), 0, 0), nullptr));
    if (!g || !t)
        return Rect::null();
    return Rect(t->dst_x, t->dst_y, g->width, g->height);
}

// Sends a request to the window manager and does not wait for the switch, so a test that depends
// on it has to poll for the result.
void XDesktop::switchToDesktop(std::uint32_t desktop)
{
    x().sendRootMessage(x().root(), x().ewmh()->_NET_CURRENT_DESKTOP, desktop, XCB_CURRENT_TIME);
}

void XDesktop::moveToDesktop(xcb_window_t window, std::uint32_t desktop)
{
    // The 2 is the EWMH source indication for a pager, a request made directly by the user rather
    // than by the application.
    x().sendRootMessage(window, x().ewmh()->_NET_WM_DESKTOP, desktop, 2);
}

} // namespace ambrellis::test
