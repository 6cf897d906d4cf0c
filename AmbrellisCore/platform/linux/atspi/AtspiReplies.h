#pragma once

#include "common/Geometry.h"
#include "platform/linux/atspi/AtspiTabStrips.h"

#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QDBusMessage;

namespace ambrellis::AtspiReplies {

// Readers of single replies from the accessibility bus. Another application writes
// them, so each checks the reply's signature before it reads a value: libdbus aborts
// (or reads out of bounds) on a read of the wrong type. A reader answers absent for
// an error reply and for a reply of another shape; for the latter it also says in
// *fault what came instead. They read only the reply they are given, so any byte
// sequence a peer can send is safe to hand them.

// GetChildren, the registry's list: a(so), at most `limit` objects; null references
// are left out. *cut is set when the peer listed more.
std::optional<std::vector<AtspiObject>> objects(const QDBusMessage& reply, std::size_t limit, bool* cut = nullptr,
                                                QString* fault = nullptr);
// GetRole, GetConnectionUnixProcessID: u.
std::optional<uint> number(const QDBusMessage& reply, QString* fault = nullptr);
// GetIndexInParent: i.
std::optional<int> index(const QDBusMessage& reply, QString* fault = nullptr);
// DoAction, SelectChild: b.
std::optional<bool> flag(const QDBusMessage& reply, QString* fault = nullptr);
// A text property (Name): v holding s, cut to `maximumLength` UTF-16 units.
std::optional<QString> text(const QDBusMessage& reply, qsizetype maximumLength, QString* fault = nullptr);
// An object property (Parent): v holding (so).
std::optional<AtspiObject> object(const QDBusMessage& reply, QString* fault = nullptr);
// GetState: au, the first two words as one set of bits.
std::optional<std::uint64_t> states(const QDBusMessage& reply, QString* fault = nullptr);
// GetExtents: (iiii).
std::optional<Rect> extents(const QDBusMessage& reply, QString* fault = nullptr);
// Document.GetAttributes: a{ss}, at most `limit` entries.
std::optional<QMap<QString, QString>> attributes(const QDBusMessage& reply, std::size_t limit, QString* fault = nullptr);

// Whether the reply is an error of the peer not answering in time.
bool isTimeOut(const QDBusMessage& reply);
// Whether the reply says the peer left the bus before it answered.
bool isDeparture(const QDBusMessage& reply);

} // namespace ambrellis::AtspiReplies
