#pragma once

#include "platform/linux/x11/XConnection.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdint>
#include <initializer_list>

namespace ambrellis::test {

class XDesktop;

// The built program (AMBRELLIS_PROGRAM) on a real display, as a user starts it: its
// own runtime and configuration folders, no session bus or audio server.
class ProgramOnDisplay {
public:
    ProgramOnDisplay(const QString& display, const QString& runtimeDir, const QString& configDir);
    ~ProgramOnDisplay();

    static QString path() { return qEnvironmentVariable("AMBRELLIS_PROGRAM"); }

    // Sets (or replaces) a variable of its environment, before start().
    void setEnvironment(const QString& name, const QString& value) { env_.insert(name, value); }

    // Starts it and waits for its start line.
    bool start();
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    // Everything it wrote so far (standard error and output).
    QString output();
    // Waits until its output holds `text`.
    bool waitForOutput(const QString& text, double timeoutSeconds = 10);

    // Sends SIGTERM and waits (up to `timeoutSeconds`) for it to end: the seconds
    // from the signal to its end, or -1 when it did not end.
    double terminate(double timeoutSeconds = 5);
    bool exitedNormally() const { return process_.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return process_.exitCode(); }

    // Runs another launch to its end: its exit status and what it logged (and, with
    // "--probe", printed).
    int launchAgain(QString* log = nullptr, const QStringList& arguments = {});

private:
    QProcessEnvironment env_;
    QProcess process_;
    QByteArray output_;
};

// Input made through XTEST on the desktop's own connection, each step handled by the
// server before it returns.
namespace xtest {
// A press of the X button and its release `heldMs` later by the server's clock.
void tap(XConnection& x, std::uint8_t button, std::uint32_t heldMs);
// Presses and releases each X keycode in turn, all sent at once.
void typeAtOnce(XConnection& x, std::initializer_list<std::uint8_t> keycodes);
} // namespace xtest

// Whether a mapped top-level window is titled `title` (override-redirect windows,
// such as the overlay, included).
bool mappedWindowTitled(XConnection& x, const QString& title);
// Whether the top of the root window's stack among viewable windows is titled `title`
// (unmanaged windows only: a managed one's title is on its client, not its frame).
bool topmostWindowTitled(XConnection& x, const QString& title);
// Whether another client holds the keyboard grab (asked by trying to take it).
bool keyboardGrabbedElsewhere(XConnection& x);

} // namespace ambrellis::test
