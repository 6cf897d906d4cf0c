/*
 * Gathers facts about permissions, the trigger tap, the window list and the settings into one
 * value, then turns that value into report lines and prints them. runProbe is the entry: it calls
 * collect, which queries the platform services through short-lived monitors, a registry and a
 * tracker of its own, and passes the result to format, which takes nothing else. The running
 * copy's details serve both steps: its pid filters the window lists, and its presence changes how
 * some readings are explained. Window names and permission findings go through printable before
 * they enter a line.
 */
#include "app/Diagnostics.h"

#include "app/MenuBarController.h"
#include "common/AppIdentity.h"
#include "triggers/TriggerMonitor.h"
#include "windows/AXBridge.h"
#include "windows/MRUTracker.h"
#include "windows/SettingsStore.h"
#include "windows/WindowRegistry.h"

#include <unordered_set>

namespace ambrellis {

namespace {

const QString rule = QString(52, QLatin1Char('-'));
// Stands between an application's name and its window title in both window lists.
const QString dash = QStringLiteral(" \u2014 ");
// Both enumerations get this same value, so the cold and warm times differ by what the registry
// already knows and not by the limit.
constexpr double accessibilityTimeout = 0.05;
// The warm line also spells out "budget 50 ms" in its text, so the two have to change together.
constexpr double budgetMilliseconds = 50;

// A permission missing from the model reads as never asked for.
QString statusText(std::optional<AuthorizationStatus> s)
{
    // The qualified name picks the namespace's own statusText, which takes a plain status, and not
    // this overload for optionals.
    return ambrellis::statusText(s.value_or(AuthorizationStatus::undetermined));
}

QString activationText(ActivationMode m)
{
    switch (m) {
    case ActivationMode::automatic: return QStringLiteral("Automatic (tap to keep open, hold to switch)");
    case ActivationMode::hold: return QStringLiteral("Hold and release");
    case ActivationMode::toggle: return QStringLiteral("Click to open, click to switch");
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can warn when a new mode has no text here.
    return {};
}

QString arrangementText(OverlayLayoutStyle s)
{
    switch (s) {
    case OverlayLayoutStyle::strip: return QStringLiteral("Strip (horizontal row)");
    case OverlayLayoutStyle::grid: return QStringLiteral("Grid (all windows)");
    case OverlayLayoutStyle::list: return QStringLiteral("List with preview");
    case OverlayLayoutStyle::circular: return QStringLiteral("Circular (rings around the pointer)");
    case OverlayLayoutStyle::spiral: return QStringLiteral("Spiral (one winding curve)");
    }
    // As in activationText, a value without a case gives an empty string, which leaves the
    // arrangement line with its label only.
    return {};
}

// The subtraction is unsigned, so start must come from an earlier reading of the same clock. A
// start of 1,000,000,000 and a reading of 1,012,500,000 give 12.5.
double millisecondsSince(const Clock& clock, quint64 start)
{
    return double(clock.uptimeNanoseconds() - start) / 1'000'000.0;
}

} // namespace

// Swaps control characters and the Unicode line and paragraph separators for U+FFFD, one for one,
// so a title such as "a\nb" stays on one report line and keeps its length. Tabs are replaced too.
// Surrogates lie outside the tested ranges, so characters stored as a pair, such as emoji, come
// through whole.
QString Diagnostics::printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        out += control ? QChar(0xFFFD) : c;
    }
    return out;
}

// The services reached through * must be set, as they are dereferenced unchecked. Each probing
// object lives in its own block and is gone before the next stage starts; the settings store stays
// outside because the history depth is needed for the ordering and the rest at the end.
DiagnosticFacts Diagnostics::collect(const PlatformServices& p, const DiagnosticFacts::RunningCopy& runningCopy)
{
    DiagnosticFacts f;
    f.version = AppIdentity::version();
    f.runningCopy = runningCopy;
    // Its overlay never shows its own windows.
    const auto notTheRunningCopys = [&](std::vector<WindowEntry> entries) {
        // Without a pid nothing is removed, and format then says that the list may hold the
        // running copy's windows.
        if (runningCopy.pid)
            std::erase_if(entries, [&](const WindowEntry& e) { return e.processID == *runningCopy.pid; });
        return entries;
    };
    const Clock& clock = *p.clock;

    {
        PermissionsManager permissions(*p.permissionsProbe, *p.mainThread);
        // Comes before the statuses and the advice are read, so both follow a fresh look at the
        // system.
        permissions.refresh();
        f.permissions = permissions.statuses();
        // Only permissions with something to say get an entry, so format can take a missing key as
        // nothing to print.
        for (Authorization a : allAuthorizations()) {
            if (!permissions.advice(a).findings.isEmpty())
                f.findings[a] = permissions.advice(a).findings;
        }
    }

    f.windowIDLookupAvailable = AXBridge::isWindowIDLookupAvailable(*p.accessibility);

    {
        TriggerMonitor monitor(*p.inputTaps, *p.hidDevices, clock, *p.mainThread);
        f.tap.installed = monitor.install();
        // After a failed install the location and the raw monitor's state keep their defaults;
        // format does not print them in that case.
        if (f.tap.installed) {
            f.tap.location = monitor.activeTapLocation();
            f.tap.hidMonitorRunning = monitor.isHIDMonitorRunning();
        }
        // Has to follow the two reads above, which describe the tap while it is in place. It also
        // runs when install failed.
        monitor.uninstall();
    }

    SettingsStore settings(*p.defaults, p.keyboardLayout.get());
    {
        WindowRegistry registry(*p.windowServer, *p.accessibility, *p.workspace, clock);
        const std::vector<RunningApplication> apps = registry.switchableApplications();
        // A set, so an application listed twice under one pid is counted once.
        std::unordered_set<ProcessID> pids;
        for (const RunningApplication& a : apps)
            pids.insert(a.processIdentifier);
        const WindowRegistry::ZOrderSnapshot snapshot = registry.captureZOrder(pids);
        f.enumeration.liveWindows = int(snapshot.liveWindowIDs.size());
        f.enumeration.owningProcesses = int(snapshot.candidatesByPID.size());
        f.enumeration.offScreenCandidates = int(snapshot.offScreenCandidates.size());
        f.enumeration.accessibilityTrusted = p.accessibility->isProcessTrusted();

        // Timing starts after the z-order snapshot, which is therefore left out of the cold
        // figure. Dropping the running copy's windows does fall inside both measurements.
        quint64 start = clock.uptimeNanoseconds();
        const std::vector<WindowEntry> cold = notTheRunningCopys(registry.enumerate(std::nullopt, accessibilityTimeout));
        f.enumeration.coldMilliseconds = millisecondsSince(clock, start);
        f.enumeration.coldCount = int(cold.size());
        start = clock.uptimeNanoseconds();
        // Must use the same registry as the cold run: what that run left in it is what makes this
        // one warm. A new registry here would only measure a second cold start.
        const std::vector<WindowEntry> warm = notTheRunningCopys(registry.enumerate(std::nullopt, accessibilityTimeout));
        f.enumeration.warmMilliseconds = millisecondsSince(clock, start);
        f.enumeration.warmCount = int(warm.size());

        // Windows the warm run could only have from the registry's memory: off the
        // active Space, yet with an element.
        for (const WindowEntry& e : warm)
            f.enumeration.rememberedFromOtherSpaces += (!e.isOnActiveSpace && e.axElement) ? 1 : 0;

        // The ordering is built from the cold list, the one whose count format tests. When it is
        // empty, resting and searchable stay at their defaults and format prints "nothing
        // enumerated".
        if (!cold.empty()) {
            MRUTracker tracker(*p.workspace, *p.accessibility, *p.windowServer, clock);
            const MRUTracker::Ordering ordering = tracker.ordered(cold, settings.historyDepth(), {});
            f.enumeration.resting = ordering.resting;
            f.enumeration.searchable = ordering.searchable;
            tracker.stopObserving();
        }
    }

    // The number decides whether the middle-button note appears, while the name is what gets
    // printed, so both are kept.
    f.settings.triggerButtonNumber = settings.triggerButton().number;
    f.settings.triggerButton = settings.triggerButton().displayName();
    f.settings.activation = settings.activationMode();
    f.settings.historyDepth = settings.historyDepth();
    f.settings.keyboardShortcut = settings.hotKeyShortcut().desktopName();
    f.settings.viewMode = settings.overlayViewMode();
    f.settings.layoutStyle = settings.overlayLayoutStyle();
    f.settings.includeOverlayInScreenshots = settings.includeOverlayInScreenshots();
    return f;
}

QStringList Diagnostics::format(const DiagnosticFacts& f)
{
    QStringList out;
    // A line starting with "\n" prints an empty line before it, as the report's
    // sections do; split here so every entry is one printed line.
    auto line = [&out](const QString& s) {
        // Only one leading newline is split off: "\nSettings" becomes an empty entry and
        // "Settings". Text with further newlines would still break the rule of one line per entry.
        if (s.startsWith(QLatin1Char('\n'))) {
            out << QString();
            out << s.mid(1);
        } else {
            out << s;
        }
    };

    line(QStringLiteral("Ambrellis %1 diagnostics").arg(f.version.isEmpty() ? QStringLiteral("1.0.0") : f.version));
    line(rule);

    // Permissions.
    line(QStringLiteral("\nPermissions"));
    // One permission that is missing or not granted turns this false for good. It controls both
    // the journal hint after the list and the closing line of the report.
    bool allGranted = true;
    for (Authorization a : allAuthorizations()) {
        const auto it = f.permissions.find(a);
        const std::optional<AuthorizationStatus> s =
            it == f.permissions.end() ? std::nullopt : std::optional<AuthorizationStatus>(it->second);
        const bool granted = s == AuthorizationStatus::granted;
        allGranted = allGranted && granted;
        // The three texts go in with a single arg call, which fills the places in one pass, so a
        // percent sign in one of them is not taken for a place marker.
        line(QStringLiteral("  [%1] %2: %3")
                 .arg(granted ? QStringLiteral("yes") : QStringLiteral("NO "), displayName(a), statusText(s)));
        if (const auto said = f.findings.find(a); said != f.findings.end()) {
            for (const QString& finding : said->second)
                line(QStringLiteral("        ") + printable(finding));
        }
    }
    if (!allGranted) {
        // The probe asks the same display the switcher runs on; the switcher logs
        // its own reading when it starts.
        line(QString());
        line(QStringLiteral("The running switcher's reading, from its start:"));
        line(QStringLiteral("  journalctl --user -t ambrellis -b | grep permissions"));
    }

    // Window identity.
    line(QStringLiteral("\nWindow identity"));
    if (f.windowIDLookupAvailable) {
        line(QStringLiteral("  X11 window ids resolved: exact window matching available"));
    } else {
        line(QStringLiteral("  X11 window ids MISSING: falling back to geometry matching,"));
        line(QStringLiteral("  which can confuse windows that share a frame"));
    }

    // Event tap placement.
    line(QStringLiteral("\nEvent tap placement"));
    if (f.tap.installed) {
        // An installed tap may still report no location, which prints as "none" and takes the same
        // branches as session level.
        const QString level = !f.tap.location                            ? QStringLiteral("none")
                              : *f.tap.location == InputTapLocation::hid ? QStringLiteral("HID")
                                                                         : QStringLiteral("session");
        if (level != QLatin1String("HID") && f.runningCopy.present) {
            // The button's grab is the running copy's: the probe's tap can only watch.
            line(QStringLiteral("  trigger tap installed at: %1 level (measured beside the running copy)").arg(level));
            line(QStringLiteral(
                "  the running copy holds the trigger button's grab, so this probe can only observe it"));
        } else {
            line(QStringLiteral("  trigger tap installed at: %1 level").arg(level));
            // Reached below HID level only when no running copy is present, so the lower level
            // cannot be put down to that copy's grab.
            if (level != QLatin1String("HID"))
                line(QStringLiteral("  session level only: buttons consumed by mouse software may be invisible"));
        }
        line(QStringLiteral("  raw HID button monitor: %1")
                 .arg(f.tap.hidMonitorRunning ? QStringLiteral("running") : QStringLiteral("NOT running")));
        if (f.tap.hidMonitorRunning) {
            line(QStringLiteral("  this reaches buttons X11 does not report as mouse events,"));
            line(QStringLiteral("  such as the extra side or thumb buttons on many mice"));
        }
    } else {
        line(QStringLiteral("  could not create an event tap; Input Monitoring is probably not granted"));
        line(QStringLiteral("  (this reflects the X display and input devices this probe was started with)"));
    }

    // Window list and enumeration.
    const DiagnosticFacts::Enumeration& e = f.enumeration;
    line(QStringLiteral("\nX11 window list (no permission required)"));
    line(QStringLiteral("  normal-layer windows anywhere: %1").arg(e.liveWindows));
    line(QStringLiteral("  processes owning them: %1").arg(e.owningProcesses));
    line(QStringLiteral("  plausible windows on other desktops: %1").arg(e.offScreenCandidates));
    line(QStringLiteral("\nWindow enumeration via %1")
             .arg(e.accessibilityTrusted ? QStringLiteral("Accessibility")
                                         : QStringLiteral("X11 window list fallback (no Accessibility)")));
    line(QStringLiteral("  cold: %1 windows in %2 ms").arg(e.coldCount).arg(e.coldMilliseconds, 0, 'f', 1));
    // The verdict compares the unrounded time: exactly 50 passes, while 50.04 prints as 50.0 and
    // reads OVER.
    line(QStringLiteral("  warm: %1 windows in %2 ms  %3 (budget 50 ms)")
             .arg(e.warmCount)
             .arg(e.warmMilliseconds, 0, 'f', 1)
             .arg(e.warmMilliseconds <= budgetMilliseconds ? QStringLiteral("PASS") : QStringLiteral("OVER")));
    if (e.coldCount == 0) {
        line(QStringLiteral("  nothing enumerated."));
    } else {
        int minimized = 0, withoutElement = 0;
        // Ids of the resting windows, kept to find further down which searchable windows are not
        // among them.
        QSet<WindowID> shown;
        for (const WindowEntry& w : e.resting) {
            minimized += w.isMinimized ? 1 : 0;
            withoutElement += w.axElement ? 0 : 1;
            shown.insert(w.windowID);
        }
        line(QStringLiteral("  minimized among them: %1").arg(minimized));
        line(QStringLiteral("  remembered from other desktops: %1").arg(e.rememberedFromOtherSpaces));
        if (withoutElement > 0)
            line(QStringLiteral("  activating by application only (no Accessibility handle): %1").arg(withoutElement));
        // The test keeps the difference above zero. With 12 searchable and 8 resting windows, the
        // line reports 4 trimmed and all 12 findable.
        if (e.resting.size() < e.searchable.size()) {
            line(QStringLiteral(
                     "  history depth trimmed %1 window(s) from the resting list; all %2 remain findable by typing")
                     .arg(e.searchable.size() - e.resting.size())
                     .arg(e.searchable.size()));
        }
        line(
            QStringLiteral("\n  %1 contents, in order:").arg(MenuBarController::layoutStyleName(f.settings.layoutStyle)));
        if (f.runningCopy.present) {
            line(QStringLiteral("    (measured beside the running copy, which orders them by the activations it saw"));
            line(f.runningCopy.pid ? QStringLiteral("    and leaves out its own windows, as this list does)")
                                   : QStringLiteral("    and leaves out its own windows, which this list may hold)"));
        }
        int n = 0;
        for (const WindowEntry& w : e.resting) {
            // Only the literal goes through arg; the names are appended afterwards, so a title
            // containing "%1" prints as it is.
            line(QStringLiteral("    %1. ").arg(++n) + printable(w.applicationName) + dash + printable(w.displayTitle())
                 + (w.isMinimized ? QStringLiteral(" (minimized)") : QString()));
        }
        // Collected first so that the heading appears only when there is something under it. With
        // ids 1, 2 and 3 searchable and 1 and 3 resting, only 2 is listed.
        QStringList hidden;
        for (const WindowEntry& w : e.searchable) {
            if (!shown.contains(w.windowID))
                hidden << QStringLiteral("    \u00B7 ") + printable(w.applicationName) + dash
                              + printable(w.displayTitle());
        }
        if (!hidden.isEmpty()) {
            line(QStringLiteral("\n  Searchable but not shown:"));
            for (const QString& h : hidden)
                line(h);
        }
    }

    // Settings.
    const DiagnosticFacts::Settings& s = f.settings;
    line(QStringLiteral("\nSettings"));
    line(QStringLiteral("  trigger button: ") + s.triggerButton);
    line(QStringLiteral("  activation: ") + activationText(s.activation));
    line(QStringLiteral("  windows shown: %1").arg(s.historyDepth));
    line(QStringLiteral("  keyboard shortcut: ") + s.keyboardShortcut);
    // The stored mode; the radial layouts draw icons whatever it is.
    const bool drawnAsIcons = s.viewMode != OverlayViewMode::icon && isRadial(s.layoutStyle);
    // The note about icons is added only where the stored mode and the drawing differ: Window View
    // with a radial layout gets it, Icon View with the same layout does not.
    line(QStringLiteral("  each window shows: ")
         + (s.viewMode == OverlayViewMode::icon ? QStringLiteral("Icon View (large app icons)")
                                                : QStringLiteral("Window View (live previews)"))
         + (drawnAsIcons
                ? QStringLiteral("; the %1 wheel draws app icons").arg(MenuBarController::layoutStyleName(s.layoutStyle))
                : QString()));
    line(QStringLiteral("  arrangement: ") + arrangementText(s.layoutStyle));
    line(QStringLiteral("  in screenshots: ")
         + (s.includeOverlayInScreenshots ? QStringLiteral("yes") : QStringLiteral("no, hidden from capture")));
    // Button 2 is the middle button, the one whose ordinary click the note says is lost.
    if (s.triggerButtonNumber == 2) {
        line(QStringLiteral("\n  Note on the current trigger button:"));
        line(QStringLiteral("    Ambrellis has to consume this button, so middle-click to open a link in a new tab "
                            "will stop working in browsers. A thumb button avoids that."));
    }

    line(rule);
    if (!allGranted)
        line(QStringLiteral("Start what is missing above, then run this again."));
    return out;
}

// Returns 1 only when a display problem is given; the services are then left untouched and the
// problem is printed under the title. Otherwise it returns 0, even if permissions are missing or
// the warm run is over budget, so a script has to read the text to learn of those.
int Diagnostics::runProbe(const PlatformServices& platform, QTextStream& out, const QString& displayProblem,
                          const DiagnosticFacts::RunningCopy& runningCopy)
{
    QStringList lines;
    int status = 0;
    if (displayProblem.isEmpty()) {
        lines = format(collect(platform, runningCopy));
    } else {
        lines << QStringLiteral("Ambrellis %1 diagnostics").arg(AppIdentity::version()) << rule << displayProblem;
        status = 1;
    }
    for (const QString& l : lines)
        out << l << '\n';
    // Pushes out what the stream still buffers before the caller acts on the status, for example
    // by exiting.
    out.flush();
    return status;
}

} // namespace ambrellis
