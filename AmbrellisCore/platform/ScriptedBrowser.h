#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace ambrellis {

// The scriptable applications whose windows and tabs are listed: the browsers and
// Terminal. Both the tab model and the simulated scripting name them, so the
// identity lives here, below both.
enum class ScriptedBrowser { chrome, safari, edge, brave, chromium, arc, comet, terminal };

namespace ScriptedBrowsers {

const std::vector<ScriptedBrowser>& all();
QString rawValue(ScriptedBrowser b);
std::optional<ScriptedBrowser> fromRawValue(const QString& raw);
QString displayName(ScriptedBrowser b);
QString bundleIdentifier(ScriptedBrowser b);
bool reportsWindowMode(ScriptedBrowser b);
// The application a bundle identifier names: the designed identifiers, and on Linux
// the desktop-file ids of each case (with or without ".desktop", any case).
std::optional<ScriptedBrowser> forBundleIdentifier(const QString& bundleIdentifier);
// The application whose windows carry this WM_CLASS name or instance.
std::optional<ScriptedBrowser> forWindowClass(const QString& windowClass);
// The desktop-file id that stands for the case on Linux ("chromium.desktop"), for a
// window no installed entry names; empty for a case with no Linux counterpart.
QString desktopFileID(ScriptedBrowser b);
// The name the Linux desktop knows the case's application by ("Firefox" for the
// system browser's place).
QString linuxName(ScriptedBrowser b);
// The cases no Linux application takes (their tabs are never listed here).
std::vector<ScriptedBrowser> withoutLinuxCounterpart();

} // namespace ScriptedBrowsers

} // namespace ambrellis
