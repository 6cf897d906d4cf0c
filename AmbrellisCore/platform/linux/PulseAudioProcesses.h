#pragma once

#include "platform/AudioProcesses.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>

namespace ambrellis {

// Audio activity from the PulseAudio server (PipeWire answers the same protocol).
// processObjects() reads the server once: every playing stream (an uncorked sink
// input) and every recording stream (an uncorked source output), grouped into one
// object per client process (application.process.id); the other reads answer from
// that reading. Each reading connects afresh within a short deadline, so a missing
// or hung server costs at most the deadline; the first failure is logged, later ones
// only after a success in between.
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

    // server: as PULSE_SERVER names one; empty for the default.
    explicit PulseAudioProcesses(QString server = QString(), double timeoutSeconds = 0.5)
        : server_(std::move(server)), timeout_(timeoutSeconds)
    {
    }

    std::optional<std::vector<AudioObjectID>> processObjects() const override;
    std::optional<ProcessID> processID(AudioObjectID object) const override;
    std::optional<std::uint32_t> isRunningOutput(AudioObjectID object) const override;
    std::optional<std::uint32_t> isRunningInput(AudioObjectID object) const override;

    // The running processes of a list of streams; streams without a readable
    // process id are skipped.
    static std::vector<Process> processes(const std::vector<Stream>& streams);
    // The application.process.id of a property list, when it is a positive number.
    static std::optional<ProcessID> processIDFromProperties(const QByteArray& properties);

private:
    std::optional<std::vector<Stream>> readStreams() const;

    QString server_;
    double timeout_;
    mutable std::mutex mutex_;
    mutable std::map<AudioObjectID, Process> objects_;
    mutable bool failureLogged_ = false;
};

} // namespace ambrellis
