#pragma once

#include "platform/Accessibility.h"

#include <QString>

#include <optional>

namespace ambrellis {

// The kernel's process table. Safe to call from any thread.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // The parent of a process; absent when the process is unknown or its parent
    // is not above 0.
    virtual std::optional<ProcessID> parentProcess(ProcessID pid) const = 0;
    // The process's command name; absent when unknown (the default).
    virtual std::optional<QString> processName(ProcessID) const { return std::nullopt; }
};

} // namespace ambrellis
