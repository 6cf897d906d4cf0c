#pragma once

#include "platform/AudioProcesses.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ambrellis {

// Audio activity from the PulseAudio server (PipeWire answers the same protocol).
// One long-lived connection, on a thread of its own, follows the server's sink inputs
// (playing streams) and source outputs (recording streams) through its events, so
// processObjects() only reads the kept set: every uncorked stream, grouped into one
// object per client process (application.process.id); the other reads answer from
// that reading. Nothing here waits on the server. A connection that fails, or is not
// ready within the deadline (a server that accepts and never answers), is dropped and
// tried again after 5 s, then twice as long each time up to a minute; until it is
// ready, reads answer absent. The first failure is logged, later ones only after a
// success in between.
class PulseAudioProcesses final : public AudioProcesses {
public:
    // One stream as the server describes it.
    struct Stream {
        bool output = true; // a sink input (playing); else a source output (recording)
        bool corked = false;
        QByteArray properties; // the property list, one "key = \"value\"" per line
    };
    struct Process {
        ProcessID pid = 0;
        bool output = false;
        bool input = false;
    };
    struct Options {
        QString server;              // as PULSE_SERVER names one; empty for the default
        double timeoutSeconds = 0.5; // from connecting to ready
        double firstRetrySeconds = 5;
        double longestRetrySeconds = 60;
        // How long after construction the library is opened and the first connection
        // begun, on a thread of its own; 0: at once, on the constructing thread.
        double startDelaySeconds = 0;
    };

    explicit PulseAudioProcesses(Options options);
    explicit PulseAudioProcesses(QString server = QString(), double timeoutSeconds = 0.5)
        : PulseAudioProcesses(Options{std::move(server), timeoutSeconds})
    {}
    ~PulseAudioProcesses() override;
    PulseAudioProcesses(const PulseAudioProcesses&) = delete;
    PulseAudioProcesses& operator=(const PulseAudioProcesses&) = delete;

    std::optional<std::vector<AudioObjectID>> processObjects() const override;
    std::optional<ProcessID> processID(AudioObjectID object) const override;
    std::optional<std::uint32_t> isRunningOutput(AudioObjectID object) const override;
    std::optional<std::uint32_t> isRunningInput(AudioObjectID object) const override;

    // Whether the connection is ready and its first listing is in (tests wait for it).
    bool isFollowing() const;
    // Connections begun so far (tests count the retries).
    int connectionAttempts() const;

    // The running processes of a list of streams; streams without a readable
    // process id are skipped.
    static std::vector<Process> processes(const std::vector<Stream>& streams);
    // The application.process.id of a property list, when it is a positive number.
    static std::optional<ProcessID> processIDFromProperties(const QByteArray& properties);

private:
    struct Follower;
    std::unique_ptr<Follower> follower_;
    std::thread starter_;
    mutable std::mutex mutex_;
    mutable std::map<AudioObjectID, Process> objects_;
};

} // namespace ambrellis
