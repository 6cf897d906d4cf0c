#pragma once

#include "platform/Accessibility.h"

#include <optional>

namespace ambrellis {

// The kernel's process table. Safe to call from any thread.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // The parent of a process; absent when the process is unknown or its parent
    // is not above 0.
    virtual std::optional<ProcessID> parentProcess(ProcessID pid) const = 0;
};

} // namespace ambrellis
