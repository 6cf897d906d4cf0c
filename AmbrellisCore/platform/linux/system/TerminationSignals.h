#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace ambrellis {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread. The handler only
// writes the signal's number to a pipe (all a signal handler may safely do); a
// socket notifier on the other end runs `onSignal` from the event loop. One relay at
// a time; destroying it restores the signals' previous handlers.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(int signalNumber)>;

    explicit TerminationSignals(Handler onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or the handlers could not be set up (logged); the signals
    // then keep their default action.
    bool isActive() const { return active_; }

    // From the first signal on, the process ends within `seconds` (status 0, one line
    // on standard error) if the orderly stop has not ended it by then: a main thread
    // busy drawing, or waiting on a server that does not answer, cannot hold the exit.
    // Stays armed for the rest of the process, past this relay's end.
    void endProcessWithin(double seconds);

    static const char* name(int signalNumber);

private:
    void drain();

    Handler onSignal_;
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
};

} // namespace ambrellis
