#pragma once

#include "platform/Accessibility.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ambrellis {

using AudioObjectID = std::uint32_t;

// The system audio server's view of the processes that use audio: one audio object
// per client process, with its process id and whether it runs output or input right
// now. A read can fail, which answers absent; it must not wait on the audio server
// (presses read it). Safe to call from any thread.
class AudioProcesses {
public:
    virtual ~AudioProcesses() = default;

    // The process objects; absent when the list cannot be read.
    virtual std::optional<std::vector<AudioObjectID>> processObjects() const = 0;
    virtual std::optional<ProcessID> processID(AudioObjectID object) const = 0;
    // Non-zero means running.
    virtual std::optional<std::uint32_t> isRunningOutput(AudioObjectID object) const = 0;
    virtual std::optional<std::uint32_t> isRunningInput(AudioObjectID object) const = 0;
};

} // namespace ambrellis
