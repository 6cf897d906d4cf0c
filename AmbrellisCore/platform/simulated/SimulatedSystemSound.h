/*
 * Replaces the audible beep with a counter that starts at zero and only grows.
 */
#pragma once

#include "platform/SystemSound.h"

namespace ambrellis {

// Counts beeps.
class SimulatedSystemSound final : public SystemSound {
public:
    void beep() override { ++beeps_; }
    int beepCount() const { return beeps_; }

private:
    int beeps_ = 0;
};

} // namespace ambrellis
