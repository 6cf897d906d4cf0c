/*
 * Checks the diagnostics report in its two stages, which meet in the DiagnosticFacts value. The
 * format tests start from allGood(), a filled-in set of facts, change what a case is about and
 * look for the resulting wording, so they need no desktop. The collect tests first add
 * applications and windows to a simulated desktop, then run Diagnostics::collect and inspect the
 * facts it gathered. Because the format tests write the facts by hand, counts and lists in them
 * agree only as far as the test keeps them in step.
 */
#include "app/Diagnostics.h"

#include "support/SimulatedBundle.h"

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

// The remaining fields keep their defaults, including the lack of an Accessibility handle. That is
// why the full report below counts both of allGood()'s cards as activated by application only.
WindowEntry card(WindowID id, const QString& app, const QString& title, bool minimized = false)
{
    WindowEntry e;
    e.windowID = id;
    e.processID = 100;
    e.applicationName = app;
    e.title = title;
    e.isMinimized = minimized;
    return e;
}

DiagnosticFacts allGood()
{
    DiagnosticFacts f;
    f.version = QStringLiteral("0.1.0");
    for (Authorization a : allAuthorizations())
        f.permissions[a] = AuthorizationStatus::granted;
    f.windowIDLookupAvailable = true;
    // In order: the trigger tap was created, the level it sits at, and whether the raw HID button
    // monitor runs.
    f.tap = {true, InputTapLocation::hid, true};
    f.enumeration.liveWindows = 3;
    f.enumeration.owningProcesses = 2;
    f.enumeration.accessibilityTrusted = true;
    // These counts are set separately from the two lists below and have to be kept equal to their
    // length by hand.
    f.enumeration.coldCount = f.enumeration.warmCount = 2;
    f.enumeration.coldMilliseconds = 12.34;
    // Exactly the 50 ms budget, and the full report expects PASS for it, so the limit itself still
    // counts as within budget.
    f.enumeration.warmMilliseconds = 50.0;
    // Equal lists mean that nothing was trimmed, so the report has no section for windows that are
    // searchable but not shown.
    f.enumeration.resting = f.enumeration.searchable = {card(1, "xterm", "one"), card(2, "Files", "Home", true)};
    // The number and the label are independent facts. The label is printed as given, while the
    // number decides whether the note on the trigger button appears: 3 gives none, and a later
    // test that sets 2 gets the note with the label unchanged.
    f.settings.triggerButtonNumber = 3;
    f.settings.triggerButton = QStringLiteral("Button 4");
    f.settings.keyboardShortcut = QStringLiteral("\u2303\u2325Space");
    return f;
}

// Joining with line breaks lets a test search for a fragment that spans several lines and so check
// that they follow each other directly.
QString joined(const DiagnosticFacts& f) { return Diagnostics::format(f).join(QLatin1Char('\n')); }

} // namespace

TEST(DiagnosticsFormat, AllGrantedAtTheHidLevel)
{
    // Compared as a whole, so a change to wording, spacing or section order in the report has to
    // be repeated here. Times are rounded to one decimal, 12.34 becoming 12.3. The activation, the
    // 10 windows shown, the view, the arrangement and the screenshot line come from settings that
    // allGood() leaves at their defaults.
    const QString expected =
        QStringLiteral("Ambrellis 0.1.0 diagnostics\n"
                       "----------------------------------------------------\n"
                       "\n"
                       "Permissions\n"
                       "  [yes] Input Monitoring: Granted\n"
                       "  [yes] Accessibility: Granted\n"
                       "  [yes] Screen Recording: Granted\n"
                       "\n"
                       "Window identity\n"
                       "  X11 window ids resolved: exact window matching available\n"
                       "\n"
                       "Event tap placement\n"
                       "  trigger tap installed at: HID level\n"
                       "  raw HID button monitor: running\n"
                       "  this reaches buttons X11 does not report as mouse events,\n"
                       "  such as the extra side or thumb buttons on many mice\n"
                       "\n"
                       "X11 window list (no permission required)\n"
                       "  normal-layer windows anywhere: 3\n"
                       "  processes owning them: 2\n"
                       "  plausible windows on other desktops: 0\n"
                       "\n"
                       "Window enumeration via Accessibility\n"
                       "  cold: 2 windows in 12.3 ms\n"
                       "  warm: 2 windows in 50.0 ms  PASS (budget 50 ms)\n"
                       "  minimized among them: 1\n"
                       "  remembered from other desktops: 0\n"
                       "  activating by application only (no Accessibility handle): 2\n"
                       "\n"
                       "  Spiral contents, in order:\n"
                       "    1. xterm \u2014 one\n"
                       "    2. Files \u2014 Home (minimized)\n"
                       "\n"
                       "Settings\n"
                       "  trigger button: Button 4\n"
                       "  activation: Automatic (tap to keep open, hold to switch)\n"
                       "  windows shown: 10\n"
                       "  keyboard shortcut: \u2303\u2325Space\n"
                       "  each window shows: Window View (live previews); the Spiral wheel draws app icons\n"
                       "  arrangement: Spiral (one winding curve)\n"
                       "  in screenshots: yes\n"
                       "----------------------------------------------------");
    EXPECT_EQ(joined(allGood()), expected);
}

TEST(DiagnosticsFormat, NothingGrantedNoTapNoWindows)
{
    DiagnosticFacts f = allGood();
    // Assigning replaces the whole map instead of merging into it, so the grants from allGood()
    // are gone. An authorization with no entry must read the same as one that is undetermined.
    f.permissions = {{Authorization::inputMonitoring, AuthorizationStatus::denied},
                     {Authorization::accessibility, AuthorizationStatus::undetermined}}; // screen recording missing
    f.windowIDLookupAvailable = false;
    f.tap = {false, std::nullopt, false};
    // Empties the lists and clears the Accessibility flag, which switches the section heading to
    // the X11 fallback. It has to come before the warm time is set, or that value would be lost.
    f.enumeration = {};
    // Prints as 50.0 but must be marked OVER: the budget is judged on the measured value, not on
    // the rounded one shown.
    f.enumeration.warmMilliseconds = 50.04;
    f.settings.triggerButtonNumber = 2;
    f.settings.layoutStyle = OverlayLayoutStyle::grid;
    // A finding is printed indented below the permission it belongs to, here between Accessibility
    // and Screen Recording.
    f.findings[Authorization::accessibility] = {QStringLiteral("No window manager is running")};
    const QStringList lines = Diagnostics::format(f);
    const QString all = lines.join(QLatin1Char('\n'));
    // Each missing permission with what the desktop lacks, then where the running
    // switcher's own reading is.
    EXPECT_TRUE(all.contains(QStringLiteral("  [NO ] Input Monitoring: Not granted\n"
                                            "  [NO ] Accessibility: Not requested yet\n"
                                            "        No window manager is running\n"
                                            "  [NO ] Screen Recording: Not requested yet\n"
                                            "\n"
                                            "The running switcher's reading, from its start:\n"
                                            "  journalctl --user -t ambrellis -b | grep permissions\n")));
    // On a string list endsWith compares the last element, so this advice must be the closing line
    // of the report.
    EXPECT_TRUE(lines.endsWith(QStringLiteral("Start what is missing above, then run this again.")));
    EXPECT_TRUE(all.contains(QStringLiteral("  X11 window ids MISSING: falling back to geometry matching,\n"
                                            "  which can confuse windows that share a frame")));
    EXPECT_TRUE(
        all.contains(QStringLiteral("  could not create an event tap; Input Monitoring is probably not granted\n")));
    EXPECT_TRUE(all.contains(QStringLiteral("Window enumeration via X11 window list fallback (no Accessibility)")));
    EXPECT_TRUE(all.contains(
        QStringLiteral("  warm: 0 windows in 50.0 ms  OVER (budget 50 ms)\n  nothing enumerated.\n\nSettings")));
    EXPECT_TRUE(all.contains(QStringLiteral("\n  Note on the current trigger button:\n    Ambrellis has to consume")));
    // The report describes an X11 desktop, so wording from macOS must not show up even in this
    // case, where the most advice is printed.
    EXPECT_FALSE(all.contains(QStringLiteral("macOS")));
    EXPECT_FALSE(all.contains(QStringLiteral("Spaces")));
    EXPECT_FALSE(all.contains(QStringLiteral("Caveat")));
    EXPECT_FALSE(all.contains(QStringLiteral("System Settings")));
}

TEST(DiagnosticsFormat, TrimmedWindowsAreListedAsSearchable)
{
    DiagnosticFacts f = allGood();
    std::vector<WindowEntry> seven;
    for (int i = 1; i <= 7; ++i)
        seven.push_back(card(WindowID(i), QStringLiteral("Editor"), QStringLiteral("file %1").arg(i)));
    f.enumeration.searchable = seven;
    // The resting list gets the first five of the seven windows, which leaves 7 - 5 = 2 to be
    // reported as trimmed and listed separately.
    f.enumeration.resting.assign(seven.begin(), seven.begin() + 5);
    f.enumeration.coldCount = 7;
    f.settings.historyDepth = 5;
    const QString all = joined(f);
    EXPECT_TRUE(all.contains(
        QStringLiteral("  history depth trimmed 2 window(s) from the resting list; all 7 remain findable by typing")));
    // The shown windows are numbered because their order is the order in the overlay; the trimmed
    // ones follow in their own section with a dot instead of a number.
    EXPECT_TRUE(
        all.contains(QStringLiteral("    5. Editor \u2014 file 5\n\n  Searchable but not shown:\n"
                                    "    \u00B7 Editor \u2014 file 6\n    \u00B7 Editor \u2014 file 7\n\nSettings")));
    EXPECT_TRUE(all.contains(QStringLiteral("  windows shown: 5")));
}

// Beside a running copy the probe cannot have the trigger button's grab: the tap
// line says whose it is instead of blaming mouse software, and the contents say
// they are measured beside it. The view line says what the wheel draws.
TEST(DiagnosticsFormat, LinesMeasuredBesideARunningCopySaySo)
{
    // present and absent hold fragments of the joined report. The absent ones matter as much:
    // beside a running copy, blaming mouse software would send the reader after the wrong cause.
    struct Case {
        const char* what;
        std::optional<InputTapLocation> location;
        DiagnosticFacts::RunningCopy copy;
        QStringList present, absent;
    } cases[] = {
        {"alone at the session level",
         InputTapLocation::session,
         {},
         {"  trigger tap installed at: session level\n"
          "  session level only: buttons consumed by mouse software may be invisible\n"},
         {"running copy"}},
        {"beside a copy at the session level",
         InputTapLocation::session,
         {true, ProcessID(4242)},
         {"  trigger tap installed at: session level (measured beside the running copy)\n"
          "  the running copy holds the trigger button's grab, so this probe can only observe it\n",
          "  Spiral contents, in order:\n"
          "    (measured beside the running copy, which orders them by the activations it saw\n"
          "    and leaves out its own windows, as this list does)\n"
          "    1. xterm"},
         {"mouse software"}},
        {"beside a copy whose process is unknown",
         InputTapLocation::session,
         {true, std::nullopt},
         {"    and leaves out its own windows, which this list may hold)\n"},
         {"mouse software"}},
        {"beside a copy at the HID level",
         InputTapLocation::hid,
         {true, ProcessID(4242)},
         {"  trigger tap installed at: HID level\n  raw HID"},
         {"grab", "mouse software"}},
    };
    // Level and running copy count together. At the session level a copy explains the missing
    // grab, at the HID level the tap line stays as it is without one. If the copy's process is
    // unknown, its windows cannot be left out, and the text says that the list may hold them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagnosticFacts f = allGood();
        f.tap.location = c.location;
        f.runningCopy = c.copy;
        const QString all = joined(f);
        for (const QString& p : c.present)
            EXPECT_TRUE(all.contains(p)) << p.toStdString() << "\n" << all.toStdString();
        for (const QString& a : c.absent)
            EXPECT_FALSE(all.contains(a)) << a.toStdString();
    }

    // The remark about the wheel belongs to a wheel layout combined with live previews. Icon View
    // already means icons, and the list has no wheel, so those two lines end without it.
    struct View {
        OverlayLayoutStyle style;
        OverlayViewMode mode;
        const char* line;
    } views[] = {
        {OverlayLayoutStyle::circular, OverlayViewMode::window,
         "  each window shows: Window View (live previews); the Circular wheel draws app icons\n"},
        {OverlayLayoutStyle::spiral, OverlayViewMode::icon, "  each window shows: Icon View (large app icons)\n"},
        {OverlayLayoutStyle::list, OverlayViewMode::window, "  each window shows: Window View (live previews)\n"},
    };
    for (const View& v : views) {
        DiagnosticFacts f = allGood();
        f.settings.layoutStyle = v.style;
        f.settings.viewMode = v.mode;
        EXPECT_TRUE(joined(f).contains(QString::fromUtf8(v.line))) << v.line;
    }
}

TEST(DiagnosticsFormat, TitlesCannotDriveTheTerminal)
{
    DiagnosticFacts f = allGood();
    // Mixes an escape, a bell, the one-character form of the escape sequence opener, a line
    // separator, a carriage return with line feed, and a delete. Each is replaced by its own
    // U+FFFD, so the \r\n pair leaves two marks and the harmless rest, such as [2J, stays
    // readable.
    f.enumeration.resting = f.enumeration.searchable = {
        card(1, QStringLiteral("Web\x1b[2J"), QStringLiteral("page\u0007\u009b31m\u2028next\r\nline\u007f"))};
    const QString all = joined(f);
    EXPECT_TRUE(
        all.contains(QStringLiteral("    1. Web\uFFFD[2J \u2014 page\uFFFD\uFFFD31m\uFFFDnext\uFFFD\uFFFDline\uFFFD")));
    // Goes over the whole report, not just the title: the line feeds that join the lines are the
    // one control character allowed. U+2028 lies outside these ranges, so its replacement is
    // covered by the exact text above.
    for (const QChar c : all)
        EXPECT_TRUE(c == QLatin1Char('\n') || !(c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)));
}

// The running copy's own windows (its settings window) are not in its overlay, so
// not in the report's contents either.
TEST(DiagnosticsCollect, LeavesOutTheRunningCopysWindows)
{
    auto sim = test::SimulatedBundle::make();
    sim->permissions.grantAll();
    SimulatedDesktop& desk = sim->desktop();
    // The process id is passed as 0 and the one to use is taken from the return value; the windows
    // added next are tied to it.
    const ProcessID notes = desk.addApplication({0, QStringLiteral("Notes"), QStringLiteral("org.example.notes")});
    desk.addWindow(notes, {0, 0, QStringLiteral("Here"), Rect(0, 0, 800, 600)});
    const ProcessID copy =
        desk.addApplication({0, QStringLiteral("Ambrellis"), QStringLiteral("com.ambrellis.Ambrellis")});
    desk.addWindow(copy, {0, 0, QStringLiteral("Ambrellis Settings"), Rect(50, 50, 600, 400)});
    // Sorting makes the comparisons independent of the order in which the windows were enumerated.
    auto titles = [](const std::vector<WindowEntry>& entries) {
        QStringList out;
        for (const WindowEntry& e : entries)
            out << e.title;
        out.sort();
        return out;
    };
    // Collecting without naming a running copy lists its settings window like any other. The same
    // desktop is then collected again with the copy's process id, so the difference comes from
    // that argument and not from the application's name.
    const DiagnosticFacts alone = Diagnostics::collect(sim->bundle());
    EXPECT_EQ(titles(alone.enumeration.resting), (QStringList{"Ambrellis Settings", "Here"}));
    const DiagnosticFacts beside = Diagnostics::collect(sim->bundle(), {true, copy});
    EXPECT_EQ(titles(beside.enumeration.resting), QStringList{"Here"});
    // The searchable list has to leave the window out too, or the report would show it as
    // searchable but not shown.
    EXPECT_EQ(titles(beside.enumeration.searchable), QStringList{"Here"});
    EXPECT_EQ(beside.enumeration.coldCount, 1);
    EXPECT_TRUE(beside.runningCopy.present);
}

TEST(DiagnosticsCollect, CountsOnlyWindowsRememberedFromOtherSpaces)
{
    auto sim = test::SimulatedBundle::make();
    sim->permissions.grantAll();
    SimulatedDesktop& desk = sim->desktop();
    const ProcessID pid = desk.addApplication({0, QStringLiteral("Notes"), QStringLiteral("org.example.notes")});
    desk.addWindow(pid, {0, 0, QStringLiteral("Here"), Rect(0, 0, 800, 600)});
    desk.addWindow(pid, {0, 0, QStringLiteral("Also here"), Rect(50, 50, 800, 600)});
    // A window on another Space that the registry never saw here: it is listed from
    // the window server alone, with no element, so it is not remembered either.
    const SpaceID other = desk.addSpace();
    SimulatedWindow away{0, 0, QStringLiteral("Elsewhere"), Rect(80, 80, 800, 600)};
    away.space = other;
    desk.addWindow(pid, away);
    // Two windows here and one on the other Space make 3 in the cold and the warm pass alike. The
    // one elsewhere is counted as a window but not as remembered, which keeps the two figures
    // apart.
    const DiagnosticFacts f = Diagnostics::collect(sim->bundle());
    EXPECT_EQ(f.enumeration.coldCount, 3);
    EXPECT_EQ(f.enumeration.warmCount, 3);
    EXPECT_EQ(f.enumeration.rememberedFromOtherSpaces, 0);
    EXPECT_EQ(f.permissions.at(Authorization::accessibility), AuthorizationStatus::granted);
    // Nothing here touches the settings, so this is the number the simulated bundle starts with.
    EXPECT_EQ(f.settings.triggerButtonNumber, 2);
}
