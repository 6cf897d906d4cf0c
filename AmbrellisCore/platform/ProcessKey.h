#pragma once

#include "platform/Accessibility.h"

#include <QString>

#include <cstdint>

namespace ambrellis {

// Applications are keyed by process id. A window whose process cannot be found (it
// names none and the X server knows none, as for a client on another machine) still
// belongs to the application its window class names: one keyed by a negative number
// made from the class, the same for every window of that class and held by no
// process. Such a key reaches only what acts on windows (listing, raising, closing
// them); whatever acts on or asks a process (activating or unhiding an application by
// process, reading its name, its tab strips or its audio) refuses it.
namespace ProcessKey {

// Whether the key is a process (positive); 0 and the window-class keys are not.
inline bool isProcess(ProcessID key) { return key > 0; }

// The key of the application of windows of this class that name no process; always
// negative. Classes differing only in case are different applications, as WM_CLASS is.
inline ProcessID forWindowClass(const QString& windowClass)
{
    // FNV-1a over the UTF-16 units: stable across runs and connections, so every
    // service and every read gives a class the same key.
    std::uint32_t hash = 2166136261u;
    for (const QChar c : windowClass) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return -ProcessID(hash & 0x3FFFFFFFu) - 1;
}

} // namespace ProcessKey

} // namespace ambrellis
