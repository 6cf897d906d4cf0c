/*
 * Translates the desktop's windows into window server entries within a single read, so the list
 * describes one moment. Windows are filtered first, then each field is filled only if the
 * desktop's settings let the server report it; otherwise it keeps its default.
 */
#include "platform/simulated/SimulatedWindowServer.h"

namespace ambrellis {

std::optional<std::vector<WindowServerWindow>> SimulatedWindowServer::windowList(unsigned options) const
{
    return desktop_.read([options](const SimulatedDesktop::State& s) -> std::optional<std::vector<WindowServerWindow>> {
        // A failing server answers absent, which callers can tell apart from an empty list.
        if (s.windowListFails)
            return std::nullopt;
        std::vector<WindowServerWindow> list;
        list.reserve(s.windows.size());
        for (const auto& w : s.windows) {
            const bool onScreen = s.isOnScreen(w);
            // The options are bits that combine: with both set, a window must be on screen and
            // must not be a desktop element to stay.
            if ((options & WindowListOption::onScreenOnly) && !onScreen)
                continue;
            if ((options & WindowListOption::excludeDesktopElements) && w.isDesktopElement)
                continue;
            WindowServerWindow entry;
            entry.number = w.number;
            if (w.serverReportsOwner)
                entry.ownerProcessID = w.pid;
            entry.layer = w.layer;
            if (w.serverReportsBounds)
                entry.bounds = w.frame;
            if (s.screenCaptureAccess)
                entry.name = w.title;
            // A window whose process has no application entry is still listed, just without an
            // owner name.
            if (const auto* app = s.application(w.pid))
                entry.ownerName = app->localizedName;
            entry.isOnScreen = onScreen;
            list.push_back(std::move(entry));
        }
        return list;
    });
}

} // namespace ambrellis
