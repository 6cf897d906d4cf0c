#pragma once

#include "common/Geometry.h"
#include "platform/linux/x11/XConnection.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace ambrellis::test {

// A real X desktop for the X11 tests: its own Xvfb (display number chosen by the
// server through -displayfd), openbox (ready once it sets _NET_SUPPORTING_WM_CHECK)
// and real xterms. One per test program, started on first use and stopped at exit;
// the children die with the test program.
class XDesktop {
public:
    static constexpr int width = 1440;
    static constexpr int height = 900;

    struct Terminal {
        pid_t pid = 0;
        xcb_window_t window = 0;
    };

    // The program's desktop; null when a tool is missing or it did not start, with
    // the reason in `whyNot`.
    static XDesktop* shared(QString* whyNot);
    // Another desktop of its own under another window manager (fluxbox, ...), one per
    // window manager; null with the reason when it is not installed or did not start.
    // Its events are the test's to dispatch (waitFor handles the shared one's).
    static XDesktop* sharedWith(const QString& windowManager, QString* whyNot);
    // A desktop of its own under a window manager that focuses an activated window
    // without raising it (fvwm3 configured so, as tiling window managers behave);
    // null with the reason. Its events are the test's to dispatch.
    static XDesktop* sharedFocusingWithoutRaising(QString* whyNot);
    // Another openbox desktop whose server also listens on TCP, so that a client can
    // connect as one on another machine does (startRemoteClient); null with the reason
    // when it did not start. Its events are the test's to dispatch.
    static XDesktop* sharedListeningOnTcp(QString* whyNot);

    ~XDesktop();

    const QString& display() const { return display_; }
    // A connection of the test's own, for checks and for making odd windows.
    XConnection& x() const { return *connection_; }
    std::shared_ptr<XConnection> connection() const { return connection_; }

    // Starts an xterm and waits until the window manager manages its window.
    std::optional<Terminal> startTerminal(const QString& title);
    // Several at once (they start in parallel).
    std::vector<Terminal> startTerminals(const QStringList& titles);
    // Starts an X client (xcalc, xeyes, ...) and waits until the window manager lists
    // a window of the WM_CLASS class; ended by closeTerminal and closeAll like an xterm.
    std::optional<Terminal> startClient(const QString& program, const QStringList& arguments,
                                        const QString& windowClass);
    // The same over TCP (DISPLAY=127.0.0.1:N) on a desktop listening there: the
    // server knows no process for such a client, as for one on another machine.
    std::optional<Terminal> startRemoteClient(const QString& program, const QStringList& arguments,
                                              const QString& windowClass);
    // Waits until a started client ends by itself; its wait status (as waitpid gives
    // it), absent when it had not ended by the deadline.
    std::optional<int> waitForExit(const Terminal& client, double timeoutSeconds = 10);
    // A process of its own with two titled windows (class "TwoWindows"); the pair's
    // first window is `window`, the second the second member.
    std::optional<std::pair<Terminal, xcb_window_t>> startTwoWindowClient(const QString& first, const QString& second);
    // Ends the xterm and waits until its window has left the client list.
    void closeTerminal(const Terminal& terminal);
    void closeAll();

    // Kills the window manager outright (SIGKILL: it leaves the root's properties
    // behind, naming its check window, which is gone) and waits for its end.
    void killWindowManager();
    // Starts the window manager again; true once it runs (a new live check window)
    // and manages windows.
    bool restartWindowManager(QString* whyNot);

    // Runs a program to its end (bounded); its exit status, -1 when it failed.
    int run(const QString& program, const QStringList& arguments, double timeoutSeconds = 10);

    // Polls until the condition holds or the deadline passes, handling the test
    // connection's events and the Qt event loop meanwhile.
    static bool waitFor(const std::function<bool()>& condition, double timeoutSeconds = 10);

    // The client windows the window manager lists, bottom to top.
    std::vector<xcb_window_t> clientList() const;
    // The frame window around a client (its ancestor just below the root).
    xcb_window_t frameOf(xcb_window_t client) const;
    Rect geometryInRoot(xcb_window_t window) const;

    // EWMH requests as a pager sends them.
    void switchToDesktop(std::uint32_t desktop);
    void moveToDesktop(xcb_window_t window, std::uint32_t desktop);

private:
    XDesktop() = default;
    bool start(QString* whyNot);
    bool startWindowManager(QString* whyNot);
    // On the desktop's display unless another is given.
    pid_t spawn(const QString& program, const QStringList& arguments, int displayFd = -1, const QString& display = {},
                bool withoutSessionBus = false);
    std::optional<Terminal> startClientOn(const QString& display, const QString& program, const QStringList& arguments,
                                          const QString& windowClass);

    QString display_;
    QString configHome_;
    QString windowManagerProgram_ = QStringLiteral("openbox");
    bool listensOnTcp_ = false;
    bool focusesWithoutRaising_ = false;
    std::unique_ptr<QTemporaryDir> config_;
    pid_t server_ = 0;
    pid_t windowManager_ = 0;
    std::vector<Terminal> terminals_;
    std::shared_ptr<XConnection> connection_;
};

} // namespace ambrellis::test

// Skips the test (with the reason) when the X desktop cannot be had.
#define AMBRELLIS_REQUIRE_X_DESKTOP(var)                                                                               \
    QString var##WhyNot;                                                                                               \
    ::ambrellis::test::XDesktop* var = ::ambrellis::test::XDesktop::shared(&var##WhyNot);                              \
    if (!var)                                                                                                          \
    GTEST_SKIP() << var##WhyNot.toStdString()
