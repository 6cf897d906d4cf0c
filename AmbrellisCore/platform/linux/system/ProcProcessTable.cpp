/*
 * Looks up a process's parent and name by reading its entry under procRoot_ on every call, with
 * nothing cached, so a process that has exited gives nullopt just as a pid of zero or below does.
 */
#include "platform/linux/system/ProcProcessTable.h"

#include <QFile>
#include <QList>

#include <limits>

namespace ambrellis {

std::optional<ProcessID> ProcProcessTable::parentProcess(ProcessID pid) const
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(procRoot_ + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One line; a few hundred bytes at most before the fields we need.
    return parentFromStat(file.read(4096));
}

std::optional<QString> ProcProcessTable::processName(ProcessID pid) const
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(procRoot_ + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/comm"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The kernel ends comm with a newline, which trimmed() drops.
    const QString name = QString::fromUtf8(file.read(256)).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<ProcessID> ProcProcessTable::parentFromStat(const QByteArray& stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Without simplified() the space after ")" would make an empty first field and shift the
    // parent: "7 (a) b) S 1 7" becomes "S", "1", "7".
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // After the command: state, then the parent.
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qlonglong parent = fields.at(1).toLongLong(&ok);
    // Linux reports parent 0 for pid 1, which becomes nullopt here.
    if (!ok || parent <= 0 || parent > std::numeric_limits<ProcessID>::max())
        return std::nullopt;
    return static_cast<ProcessID>(parent);
}

} // namespace ambrellis
