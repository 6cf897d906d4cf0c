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
std::optional<ScriptedBrowser> forBundleIdentifier(const QString& bundleIdentifier);

} // namespace ScriptedBrowsers

} // namespace ambrellis
