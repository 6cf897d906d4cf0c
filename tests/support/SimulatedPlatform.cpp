/*
 * Fills in a default application or window record, lets the caller adjust it, and moves it into
 * the simulated desktop, which returns its ID. minimizedWindow() and windows() both go through
 * window(), so a change to its defaults reaches them too.
 */
#include "support/SimulatedPlatform.h"

namespace ambrellis::test {

ProcessID SimulatedPlatform::app(const QString& name, std::optional<QString> bundleIdentifier,
                                 const std::function<void(Application&)>& customize)
{
    Application a;
    a.localizedName = name;
    // The name "Notes" without an identifier becomes "test.notes".
    a.bundleIdentifier =
        bundleIdentifier ? bundleIdentifier : std::optional<QString>(QStringLiteral("test.") + name.toLower());
    // Runs after the defaults are set, so it can override any of them, the identifier included.
    if (customize)
        customize(a);
    return desktop.addApplication(std::move(a));
}

WindowID SimulatedPlatform::window(ProcessID pid, const QString& title, Rect frame,
                                   const std::function<void(Window&)>& customize)
{
    Window w;
    w.title = title;
    w.frame = frame;
    if (customize)
        customize(w);
    return desktop.addWindow(pid, std::move(w));
}

WindowID SimulatedPlatform::minimizedWindow(ProcessID pid, const QString& title, Rect frame)
{
    return window(pid, title, frame, [](Window& w) { w.isMinimized = true; });
}

std::vector<WindowID> SimulatedPlatform::windows(ProcessID pid, int count, const QString& prefix)
{
    // IDs come back in creation order: with the default prefix, the third is "Window 3" at (40,
    // 40). A count of zero or less gives an empty vector.
    std::vector<WindowID> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(window(pid, QStringLiteral("%1 %2").arg(prefix).arg(i + 1), Rect(20.0 * i, 20.0 * i, 800, 600)));
    return ids;
}

} // namespace ambrellis::test
