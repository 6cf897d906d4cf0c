#pragma once

#include "platform/ProcessTable.h"

#include <QString>

namespace ambrellis {

// The process table read from /proc/<pid>/stat.
class ProcProcessTable final : public ProcessTable {
public:
    explicit ProcProcessTable(QString procRoot = QStringLiteral("/proc")) : procRoot_(std::move(procRoot)) {}

    std::optional<ProcessID> parentProcess(ProcessID pid) const override;
    // /proc/<pid>/comm.
    std::optional<QString> processName(ProcessID pid) const override;

    // The parent field of one stat line: "pid (comm) state ppid …". The command
    // name may hold spaces and parentheses, so the fields are read after the last ")".
    static std::optional<ProcessID> parentFromStat(const QByteArray& stat);

private:
    QString procRoot_;
};

} // namespace ambrellis
