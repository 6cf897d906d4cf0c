/*
 * Carries a signal from whichever thread it interrupts to the event loop through a non-blocking
 * pipe: relaySignal writes one byte per signal, and drain reads it and calls the handler. The
 * pipe's write end and the exit timer live at file scope because a signal handler is given no
 * object. The first relayed signal also starts the timer if endProcessWithin has prepared one, and
 * its expiry runs endNow, which needs no event loop.
 */
#include "platform/linux/system/TerminationSignals.h"

#include "common/Log.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace ambrellis {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Doubles as the mark of a running relay: -1 means none, and a second constructor backs out on a
// valid descriptor.
std::atomic<int> writeEnd{-1};
struct sigaction previousActions[3];

// The exit deadline: a one-shot timer raising SIGALRM, armed by the first signal.
timer_t exitTimer;
std::atomic<bool> exitTimerReady{false};
std::atomic<bool> exitTimerArmed{false};
itimerspec exitDeadline{};

// Runs in signal context, so it keeps to write and _exit; the latter skips destructors and exit
// handlers, which a stuck thread could block.
extern "C" void endNow(int)
{
    static const char line[] = "[app] error: the stop did not end within its deadline; ending now\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(0);
}

extern "C" void relaySignal(int number)
{
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back at the end.
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // Non-blocking: with the pipe full a signal is already pending delivery.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    // timer_settime may be called from a signal handler.
    if (exitTimerReady.load() && !exitTimerArmed.exchange(true))
        ::timer_settime(exitTimer, 0, &exitDeadline, nullptr);
    errno = saved;
}

} // namespace

const char* TerminationSignals::name(int number)
{
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    }
    return "signal";
}

TerminationSignals::TerminationSignals(Handler onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    if (writeEnd.load() >= 0) {
        Log::app().error(QStringLiteral("termination signals are already relayed; not relaying them twice"));
        return;
    }
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::app().error(QStringLiteral("termination signals cannot be relayed: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
        fds_[0] = fds_[1] = -1;
        return;
    }
    writeEnd.store(fds_[1]);
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });

    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = relaySignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    }
    active_ = true;
}

TerminationSignals::~TerminationSignals()
{
    // Handlers are restored first so that later signals no longer reach the relay, and the
    // notifier goes before the descriptor it watches is closed. A relay that never became active
    // leaves the running one's handlers alone.
    if (active_) {
        for (std::size_t i = 0; i < std::size(handledSignals); ++i)
            ::sigaction(handledSignals[i], &previousActions[i], nullptr);
        writeEnd.store(-1);
    }
    delete notifier_;
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

void TerminationSignals::endProcessWithin(double seconds)
{
    if (exitTimerReady.load())
        return;
    struct sigaction action {};
    action.sa_handler = endNow;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (::timer_create(CLOCK_MONOTONIC, &event, &exitTimer) != 0) {
        Log::app().error(
            QStringLiteral("no deadline for the stop: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    // A zero time would disarm the timer, so the shortest delay is 1 ms. 2.5 seconds becomes
    // 2500000000 ns, split into 2 s and 500000000 ns.
    const auto nanoseconds = static_cast<long long>(std::max(seconds, 0.001) * 1e9);
    exitDeadline.it_value.tv_sec = time_t(nanoseconds / 1'000'000'000);
    exitDeadline.it_value.tv_nsec = long(nanoseconds % 1'000'000'000);
    // Set last: relaySignal uses the timer and the deadline only once this is true.
    exitTimerReady.store(true);
}

void TerminationSignals::drain()
{
    // One activation may stand for several signals, so the pipe is read until empty.
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            Log::app().info(QStringLiteral("received %1; stopping").arg(QLatin1String(name(buffer[i]))));
            if (onSignal_)
                onSignal_(buffer[i]);
        }
    }
}

} // namespace ambrellis
