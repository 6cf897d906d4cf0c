/*
 * Runs the built program as a child process with a prepared environment, and drives and inspects
 * the display it draws on. The environment is fixed at start(). After that, the output is gathered
 * piece by piece into one buffer, which the waiting calls search. The free functions work over a
 * separate X connection: they send fake input, or ask the server about window titles, stacking and
 * the keyboard grab.
 */
#include "support/ProgramOnDisplay.h"

#include "support/XDesktop.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <xcb/xtest.h>

#include <csignal>

namespace ambrellis::test {

ProgramOnDisplay::ProgramOnDisplay(const QString& display, const QString& runtimeDir, const QString& configDir)
{
    // Starts from the test's own environment, so what isn't replaced below carries over to the
    // program.
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), display);
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
    // No session bus or audio server answers here.
    env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtimeDir + "/no-bus");
    env_.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + runtimeDir + "/no-pulse");
    // The stop's deadline ends the process with its threads still running, which is
    // what it is for: ThreadSanitizer would call each a leak.
    if (env_.contains(QStringLiteral("TSAN_OPTIONS")))
        env_.insert(QStringLiteral("TSAN_OPTIONS"),
                    env_.value(QStringLiteral("TSAN_OPTIONS")) + ":report_thread_leaks=0");
}

ProgramOnDisplay::~ProgramOnDisplay()
{
    // Asks first and forces after 5 seconds. The last wait collects the killed process before
    // process_ is destroyed.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
}

bool ProgramOnDisplay::start()
{
    process_.setProcessEnvironment(env_);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(path(), {});
    return XDesktop::waitFor(
        [this] {
            // Reading takes the bytes out of the process's buffer, so they are kept in output_.
            // The start line may arrive in pieces, hence the match over everything so far. A
            // process that has already ended doesn't count as started, even if it printed the
            // line.
            output_ += process_.readAll();
            return process_.state() != QProcess::NotRunning
                   && QRegularExpression(QStringLiteral("Ambrellis \\S+ started"))
                          .match(QString::fromUtf8(output_))
                          .hasMatch();
        },
        30);
}

QString ProgramOnDisplay::output()
{
    output_ += process_.readAll();
    return QString::fromUtf8(output_);
}

bool ProgramOnDisplay::waitForOutput(const QString& text, double timeoutSeconds)
{
    return XDesktop::waitFor([&] { return output().contains(text); }, timeoutSeconds);
}

// Gives -1 both when the program isn't running and when it outlasts the timeout. In the second
// case it is left running, and the destructor deals with it.
double ProgramOnDisplay::terminate(double timeoutSeconds)
{
    if (process_.state() != QProcess::Running)
        return -1;
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(int(timeoutSeconds * 1000)))
        return -1;
    // Taken before the remaining output is read, so that reading doesn't count towards the time.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    output_ += process_.readAll();
    return seconds;
}

// Uses a second process with the same environment, so it meets the first one's display and runtime
// folder. A launch that fails to start, takes over 15 seconds or crashes gives -1; `log` is left
// untouched in the first two cases.
int ProgramOnDisplay::launchAgain(QString* log, const QStringList& arguments)
{
    QProcess again;
    again.setProcessEnvironment(env_);
    again.setProcessChannelMode(QProcess::MergedChannels);
    again.start(path(), arguments);
    if (!again.waitForFinished(15000)) {
        again.kill();
        again.waitForFinished();
        return -1;
    }
    if (log)
        *log = QString::fromUtf8(again.readAll());
    return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
}

namespace xtest {

namespace {
// The server handles a connection's requests in order, so a reply to this cheap one shows that
// everything sent before it was handled. The answer itself is of no interest.
void roundTrip(XConnection& x) { free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr)); }
} // namespace

// The time field of a fake input is a delay in milliseconds, and XCB_CURRENT_TIME is 0, so the
// press happens at once. With heldMs 300 the release follows 300 ms later, and the second round
// trip returns only after it.
void tap(XConnection& x, std::uint8_t button, std::uint32_t heldMs)
{
    xcb_test_fake_input(x.xcb(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    roundTrip(x);
    // The server holds the release that long, so its time is that much later.
    xcb_test_fake_input(x.xcb(), XCB_BUTTON_RELEASE, button, heldMs, XCB_NONE, 0, 0, 0);
    roundTrip(x);
}

void typeAtOnce(XConnection& x, std::initializer_list<std::uint8_t> keycodes)
{
    for (std::uint8_t k : keycodes) {
        xcb_test_fake_input(x.xcb(), XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(x.xcb(), XCB_KEY_RELEASE, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // One round trip for the whole batch: waiting inside the loop would spread the keys out.
    roundTrip(x);
}

} // namespace xtest

namespace {

// Takes a name of any property type. The length is in 4-byte units, so at most 1024 bytes are read
// and a longer title never matches. A window without a name reads as empty; one that has vanished
// gives false.
bool titled(xcb_connection_t* c, xcb_window_t w, const QByteArray& wanted)
{
    auto name = xreply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    return name
           && QByteArray(static_cast<const char*>(xcb_get_property_value(name.get())),
                         xcb_get_property_value_length(name.get()))
                  == wanted;
}

} // namespace

bool mappedWindowTitled(XConnection& x, const QString& title)
{
    xcb_connection_t* c = x.xcb();
    const QByteArray wanted = title.toUtf8();
    auto tree = xreply(xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0, n = xcb_query_tree_children_length(tree.get()); i < n; ++i) {
        // A window can go away between the listing and this question; it then has no reply and is
        // skipped.
        auto attributes = xreply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (titled(c, children[i], wanted))
            return true;
        // A managed window sits inside its frame.
        auto inner = xreply(xcb_query_tree_reply(c, xcb_query_tree(c, children[i]), nullptr));
        if (!inner)
            continue;
        const xcb_window_t* clients = xcb_query_tree_children(inner.get());
        for (int j = 0, m = xcb_query_tree_children_length(inner.get()); j < m; ++j)
            if (titled(c, clients[j], wanted))
                return true;
    }
    return false;
}

// The first viewable window from the top decides; those below it aren't looked at.
bool topmostWindowTitled(XConnection& x, const QString& title)
{
    xcb_connection_t* c = x.xcb();
    auto tree = xreply(xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
    if (!tree)
        return false;
    // Children come bottom to top.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        auto attributes = xreply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            return titled(c, children[i], title.toUtf8());
    }
    return false;
}

bool keyboardGrabbedElsewhere(XConnection& x)
{
    xcb_connection_t* c = x.xcb();
    auto reply = xreply(xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, x.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        // Sent right away, or the probe's own grab would linger in the output buffer's keeping and
        // block other clients.
        x.flush();
        return false;
    }
    // Other refusals, and no reply at all, count as not grabbed.
    return reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

} // namespace ambrellis::test
