#pragma once

#include "platform/AudioProcesses.h"

namespace ambrellis {

// Until an audio-server route exists on Linux, the process list cannot be read, so
// no card is marked as playing or recording.
class UnavailableAudioProcesses final : public AudioProcesses {
public:
    std::optional<std::vector<AudioObjectID>> processObjects() const override { return std::nullopt; }
    std::optional<ProcessID> processID(AudioObjectID) const override { return std::nullopt; }
    std::optional<std::uint32_t> isRunningOutput(AudioObjectID) const override { return std::nullopt; }
    std::optional<std::uint32_t> isRunningInput(AudioObjectID) const override { return std::nullopt; }
};

} // namespace ambrellis
