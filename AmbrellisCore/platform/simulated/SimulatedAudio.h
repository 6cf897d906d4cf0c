#pragma once

#include "platform/AudioProcesses.h"
#include "platform/ProcessTable.h"

#include <atomic>
#include <map>
#include <mutex>

namespace ambrellis {

// One client process of the simulated audio server. Absent fields are reads that fail.
struct SimulatedAudioClient {
    std::optional<ProcessID> pid;
    std::optional<std::uint32_t> runningOutput = 0u;
    std::optional<std::uint32_t> runningInput = 0u;
};

// The simulated audio server: clients in the order they were added.
class SimulatedAudio final : public AudioProcesses {
public:
    AudioObjectID addClient(SimulatedAudioClient client);
    AudioObjectID playing(ProcessID pid) { return addClient({pid, 1u, 0u}); }
    AudioObjectID recording(ProcessID pid) { return addClient({pid, 0u, 1u}); }
    void updateClient(AudioObjectID object, const SimulatedAudioClient& client);
    void setListFails(bool fails);

    std::optional<std::vector<AudioObjectID>> processObjects() const override;
    std::optional<ProcessID> processID(AudioObjectID object) const override;
    std::optional<std::uint32_t> isRunningOutput(AudioObjectID object) const override;
    std::optional<std::uint32_t> isRunningInput(AudioObjectID object) const override;

    // Round trips answered so far.
    std::size_t requestCount() const { return requests_.load(); }

private:
    const SimulatedAudioClient* client(AudioObjectID object) const;

    mutable std::mutex mutex_;
    std::map<AudioObjectID, SimulatedAudioClient> clients_;
    AudioObjectID next_ = 40;
    bool listFails_ = false;
    mutable std::atomic<std::size_t> requests_{0};
};

// A simulated process table: each process names its parent.
class SimulatedProcessTable final : public ProcessTable {
public:
    void setParent(ProcessID pid, ProcessID parent);
    // Parents a chain of new processes under `root`, each the child of the one
    // before; answers the processes from the closest to `root` to the deepest.
    std::vector<ProcessID> chain(ProcessID root, int length, ProcessID firstPID);

    std::optional<ProcessID> parentProcess(ProcessID pid) const override;
    std::size_t queryCount() const { return queries_.load(); }

private:
    mutable std::mutex mutex_;
    std::map<ProcessID, ProcessID> parents_;
    mutable std::atomic<std::size_t> queries_{0};
};

} // namespace ambrellis
