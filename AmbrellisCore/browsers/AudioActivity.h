#pragma once

#include "platform/AudioProcesses.h"
#include "platform/ProcessTable.h"

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace ambrellis {

// Which applications play sound or use audio input right now.
struct AudioActivity {
    std::set<ProcessID> playing;
    std::set<ProcessID> recording;

    static AudioActivity silent() { return {}; }
    bool isPlaying(ProcessID pid) const { return playing.count(pid) > 0; }
    bool isRecording(ProcessID pid) const { return recording.count(pid) > 0; }

    friend bool operator==(const AudioActivity&, const AudioActivity&) = default;

    // Attributes each process to itself when it is a candidate, else to its nearest
    // candidate ancestor at most 8 parent steps up.
    static std::set<ProcessID> owners(const std::vector<ProcessID>& processes, const std::set<ProcessID>& candidates,
                                      const std::function<std::optional<ProcessID>(ProcessID)>& parent);
};

// Asks the audio server which processes run output or input and attributes them to
// the candidate applications (browsers play through helper processes). Stateless
// and synchronous; each call reflects the moment it is made.
class AudioActivityService final {
public:
    static constexpr int maximumAncestorSteps = 8;

    AudioActivityService(const AudioProcesses& audio, const ProcessTable& processes)
        : audio_(audio), processes_(processes)
    {}

    AudioActivity current(const std::set<ProcessID>& candidates) const;

private:
    const AudioProcesses& audio_;
    const ProcessTable& processes_;
};

} // namespace ambrellis
