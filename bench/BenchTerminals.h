/*
 * Makes `count` terminal window cards with consecutive window and process numbers, for benchmarks
 * that need the same desktop on every run.
 */
#pragma once

#include "windows/WindowEntry.h"
#include "platform/simulated/StaticAXElement.h"

#include "BenchImages.h"

#include <vector>

// The cards of the real-server scripts' desktop: terminals spread over it, three icons.
inline std::vector<ambrellis::WindowEntry> benchTerminalCards(int count)
{
    using namespace ambrellis;
    std::vector<WindowEntry> entries;
    entries.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        WindowEntry e;
        e.windowID = WindowID(1000 + i);
        e.processID = ProcessID(200 + i);
        e.applicationName = QStringLiteral("XTerm");
        e.title = QStringLiteral("user@host: ~/work %1").arg(i);
        // Card 3 lies at (131, 179). The offsets grow with the index and are not wrapped, so a
        // large count runs past any screen's edge.
        e.frame = {double(20 + i * 37), double(20 + i * 53), 484, 316};
        e.applicationIcon = benchIcon(i % 3);
        e.axElement = StaticAXElement::make();
        entries.push_back(e);
    }
    return entries;
}
