#pragma once

#include "windows/OverlayLayoutStyle.h"
#include "platform/InputTaps.h"
#include "platform/PlatformServices.h"
#include "triggers/ActivationMode.h"
#include "windows/PermissionsManager.h"
#include "windows/WindowEntry.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <map>
#include <optional>
#include <vector>

namespace ambrellis {

// What the "--probe" report states: read once from the desktop, then formatted.
struct DiagnosticFacts {
    QString version;

    // A copy of the switcher already running on this display: the probe measures
    // beside it, and what it holds (the trigger button's grab) the probe cannot have.
    struct RunningCopy {
        bool present = false;
        std::optional<ProcessID> pid; // absent when it cannot be told
    } runningCopy;

    PermissionsManager::Statuses permissions;
    // What the desktop lacks for each missing permission, in its words.
    std::map<Authorization, QStringList> findings;

    bool windowIDLookupAvailable = false;

    struct Tap {
        bool installed = false;
        std::optional<InputTapLocation> location;
        bool hidMonitorRunning = false;
    } tap;

    struct Enumeration {
        int liveWindows = 0;
        int owningProcesses = 0;
        int offScreenCandidates = 0;
        bool accessibilityTrusted = false;
        int coldCount = 0;
        double coldMilliseconds = 0;
        int warmCount = 0;
        double warmMilliseconds = 0;
        std::vector<WindowEntry> resting;    // as the overlay would show them
        std::vector<WindowEntry> searchable; // every window, in recency order
        int rememberedFromOtherSpaces = 0;
    } enumeration;

    struct Settings {
        int triggerButtonNumber = 2;
        QString triggerButton;
        ActivationMode activation = ActivationMode::automatic;
        int historyDepth = 10;
        QString keyboardShortcut;
        OverlayViewMode viewMode = OverlayViewMode::window;
        OverlayLayoutStyle layoutStyle = OverlayLayoutStyle::spiral;
        bool includeOverlayInScreenshots = true;
    } settings;
};

// The diagnostic report of "--probe", printed to standard output instead of
// starting the switcher.
namespace Diagnostics {

// Reads the facts from the desktop's services; creates and discards everything it
// needs (a permissions model, a trigger monitor, a registry, a recency tracker).
// The running copy's windows (its settings window) are left out of the contents, as
// its overlay leaves them out.
DiagnosticFacts collect(const PlatformServices& platform, const DiagnosticFacts::RunningCopy& runningCopy = {});
// The report's lines, a pure function of the facts. Names and titles from other
// applications are made harmless for a terminal.
QStringList format(const DiagnosticFacts& facts);
// collect, format, print and flush; the exit status, 0. With a display problem (no
// display, or one that did not answer) only the heading and that line are printed,
// and the status is 1: a report of an unreachable desktop would blame permissions.
int runProbe(const PlatformServices& platform, QTextStream& out, const QString& displayProblem = {},
             const DiagnosticFacts::RunningCopy& runningCopy = {});

// Control characters (C0, DEL, C1) and the line and paragraph separators replaced,
// so text from other applications cannot move a terminal's cursor or break a line.
QString printable(const QString& text);

} // namespace Diagnostics

} // namespace ambrellis
