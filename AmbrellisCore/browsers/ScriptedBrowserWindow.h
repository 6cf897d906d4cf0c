#pragma once

#include "common/Geometry.h"
#include "windows/WindowEntry.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace ambrellis {

// One browser window as its application reports it through scripting.
struct ScriptedBrowserWindow {
    BrowserTab::Browser browser = BrowserTab::Browser::chrome;
    std::int64_t identifier = 0; // the application's scripting window id
    bool isIncognito = false;
    bool allowsFaviconRequest = false; // the window's mode was "normal"
    QString title;                     // as reported, untrimmed
    Rect frame;                        // global, origin at the top left of the main display
    std::optional<QString> activeTabURL;

    friend bool operator==(const ScriptedBrowserWindow&, const ScriptedBrowserWindow&) = default;
};

} // namespace ambrellis
