/*
 * Writes desktop entries and icons into temporary data directories, scans them with
 * XdgApplicationSource and checks what ApplicationCatalog makes of the result. The fixture must
 * point the XDG variables at its directories before a test creates a source, and its helpers write
 * the files that the test needs. Data runs from those files into a scan, which holds applications
 * and problems, and on into the list that the catalog keeps until it is refreshed. Some tests call
 * scan() directly to see problems and icons as the source reports them, and ReportingSource stands
 * in for the source where only the catalog's own rules matter.
 */
#include "windows/ApplicationCatalog.h"

#include "platform/linux/system/XdgApplicationSource.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

// Desktop entries in a temporary data home and two data directories, named by the
// environment as a session would.
class ApplicationCatalogTest : public ::testing::Test {
protected:
    // Whether each variable was set is kept apart from its value, so the destructor can unset one
    // that did not exist instead of leaving it empty. The environment belongs to the whole
    // process, so two of these fixtures must not be alive at the same time.
    ApplicationCatalogTest()
        : savedHome(qgetenv("XDG_DATA_HOME")), savedDirs(qgetenv("XDG_DATA_DIRS")),
          hadHome(qEnvironmentVariableIsSet("XDG_DATA_HOME")), hadDirs(qEnvironmentVariableIsSet("XDG_DATA_DIRS"))
    {
        qputenv("XDG_DATA_HOME", home().toUtf8());
        // The relative path in the middle is to be skipped, as data directories have to be
        // absolute. local() stands before system(), which gives it the higher precedence.
        qputenv("XDG_DATA_DIRS", (local() + QStringLiteral(":relative/ignored:") + system()).toUtf8());
    }
    ~ApplicationCatalogTest() override
    {
        // Runs before the members are destroyed, so the variables stop naming the temporary
        // directories before root deletes them.
        hadHome ? qputenv("XDG_DATA_HOME", savedHome) : qunsetenv("XDG_DATA_HOME");
        hadDirs ? qputenv("XDG_DATA_DIRS", savedDirs) : qunsetenv("XDG_DATA_DIRS");
    }

    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString local() const { return root.filePath(QStringLiteral("local")); }
    QString system() const { return root.filePath(QStringLiteral("system")); }

    // Writes <dataDir>/applications/<relative>; answers the path.
    QString entry(const QString& dataDir, const QString& relative, const QByteArray& body)
    {
        // The folders on the way are created, so relative may contain some, as in
        // utilities/calc.desktop. The file is closed when f leaves scope, so its content is on
        // disk before the caller scans.
        const QString path = dataDir + QStringLiteral("/applications/") + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        return path;
    }
    // extra is appended after Name and so lands in the same group unless it opens another. Each
    // key in it needs its own line end, as in "Icon=files\n".
    QString app(const QString& dataDir, const QString& relative, const QByteArray& name, const QByteArray& extra = {})
    {
        return entry(dataDir, relative, "[Desktop Entry]\nType=Application\nExec=run %U\nName=" + name + "\n" + extra);
    }
    // QImage::save takes the format from the suffix, so the path has to end in one that Qt can
    // write.
    static QString png(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Joined, so a failure prints readably.
    static QString names(const std::vector<LaunchableApplication>& list)
    {
        QStringList out;
        for (const auto& a : list)
            out.append(a.name);
        return out.join(QStringLiteral(", "));
    }
    // Answers the first match, or nullptr if there is none. The pointer leads into the given list
    // and is valid only as long as that list is, so keep the list in a variable.
    static const LaunchableApplication* named(const std::vector<LaunchableApplication>& list, const QString& name)
    {
        for (const auto& a : list) {
            if (a.name == name)
                return &a;
        }
        return nullptr;
    }

    // Declared first because the constructor body needs its path; its folder is deleted with
    // everything in it when the fixture goes away.
    QTemporaryDir root;
    QByteArray savedHome, savedDirs;
    bool hadHome, hadDirs;
};

// The order ignores letter case and compares digits as numbers: alpha stands before Beta, and Tool
// 2 before Tool 10. Plain character order would put alpha after all the capitals and Tool 10
// before Tool 2.
TEST_F(ApplicationCatalogTest, SortsAsAFileBrowserAndListsEachApplicationOnce)
{
    const QString editor = app(home(), QStringLiteral("editor.desktop"), "Editor");
    // The same id as the entry in home(), which has the higher precedence, so this copy must not
    // appear.
    app(system(), QStringLiteral("editor.desktop"), "Editor (system copy)");
    const QString viewer = app(home(), QStringLiteral("Viewer.desktop"), "Viewer");
    app(local(), QStringLiteral("viewer.desktop"), "viewer again"); // the same id in another letter case
    app(local(), QStringLiteral("tool10.desktop"), "Tool 10");
    app(system(), QStringLiteral("tool2.desktop"), "Tool 2");
    app(system(), QStringLiteral("alpha.desktop"), "alpha");
    app(local(), QStringLiteral("beta.desktop"), "Beta");
    // Two entries with one name keep their path order.
    const QString sameB = app(system(), QStringLiteral("same-b.desktop"), "Same");
    // Written after same-b.desktop but listed before it, because the path under local sorts before
    // the one under system. The order of creation plays no part.
    const QString sameA = app(local(), QStringLiteral("same-a.desktop"), "Same");

    XdgApplicationSource source;
    ApplicationCatalog catalog(source);
    const auto list = catalog.applications();
    EXPECT_EQ(names(list), QStringLiteral("alpha, Beta, Editor, Same, Same, Tool 2, Tool 10, Viewer"));
    // The catalog reports canonical paths, so the expected one is resolved too; otherwise a
    // temporary folder reached through a link would make the two differ.
    EXPECT_EQ(named(list, QStringLiteral("Editor"))->bundleURL,
              QUrl::fromLocalFile(QFileInfo(editor).canonicalFilePath()));
    EXPECT_EQ(named(list, QStringLiteral("Editor"))->bundleIdentifier, QStringLiteral("editor.desktop"));
    EXPECT_EQ(named(list, QStringLiteral("Viewer"))->bundleURL.toLocalFile(), QFileInfo(viewer).canonicalFilePath());
    // Confirms what the next check relies on: that same-a really has the smaller path. Index 3 is
    // the first Same, after alpha, Beta and Editor.
    EXPECT_LT(QFileInfo(sameA).canonicalFilePath(), QFileInfo(sameB).canonicalFilePath());
    EXPECT_EQ(list[3].bundleURL.toLocalFile(), QFileInfo(sameA).canonicalFilePath());
}

TEST_F(ApplicationCatalogTest, ReadsOnlyLaunchableEntriesThatAreShown)
{
    // A subfolder becomes part of the identifier, with the slash turned into a dash:
    // utilities/calc.desktop gives utilities-calc.desktop.
    app(home(), QStringLiteral("utilities/calc.desktop"), "Calculator");
    // The suffix is matched without regard to case, so this one is listed. The next two are not:
    // one file name begins with a dot, the other has a different suffix.
    app(home(), QStringLiteral("Paint.DESKTOP"), "Paint");
    app(home(), QStringLiteral(".secret.desktop"), "Secret");
    app(home(), QStringLiteral("readme.txt"), "Not an entry");
    app(home(), QStringLiteral("quiet.desktop"), "Quiet", "NoDisplay=true\n");
    app(home(), QStringLiteral("gone.desktop"), "Gone", "Hidden=true\n");
    app(system(), QStringLiteral("gone.desktop"), "Gone from the system"); // removed by the user's hidden copy
    // An entry whose TryExec program does not exist is left out, although its Exec line is
    // present.
    app(home(), QStringLiteral("missing.desktop"), "Missing", "TryExec=/nonexistent/program\n");
    entry(home(), QStringLiteral("link.desktop"), "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.com\n");
    entry(home(), QStringLiteral("noexec.desktop"), "[Desktop Entry]\nType=Application\nName=No command\n");
    // Has no Exec line, like the entry before it, but is listed all the same because it can be
    // started over D-Bus.
    entry(home(), QStringLiteral("bus.desktop"), "[Desktop Entry]\nType=Application\nName=Bus\nDBusActivatable=true\n");
    entry(home(), QStringLiteral("other.desktop"), "[Other Group]\nType=Application\nName=Elsewhere\nExec=x\n");
    // A name made only of spaces is replaced by the file's base name, so this is listed as blank.
    // The source has to do this, since the catalog drops blank names.
    entry(home(), QStringLiteral("blank.desktop"), "[Desktop Entry]\nType=Application\nExec=x\nName=   \n");
    // Covers several parsing rules at once: a leading comment, spaces around the equals sign, \s
    // read as a space, the first of two equal keys winning, and a later group's Name left alone.
    // The result is "Two Words".
    entry(home(), QStringLiteral("escaped.desktop"),
          "# comment\n[Desktop Entry]\nType = Application\nExec=x\nName=Two\\sWords\nName=ignored second\n"
          "[Desktop Action new]\nName=Action\n");

    XdgApplicationSource source;
    ApplicationCatalog catalog(source);
    const auto list = catalog.applications();
    EXPECT_EQ(names(list), QStringLiteral("blank, Bus, Calculator, Paint, Two Words"));
    EXPECT_EQ(named(list, QStringLiteral("Calculator"))->bundleIdentifier, QStringLiteral("utilities-calc.desktop"));
}

TEST_F(ApplicationCatalogTest, LocalisedNamesIconsAndLinkedEntries)
{
    // Only the plain language is given here, so the locale de_DE falls back to it and the name is
    // Dateien. In the next entry the exact Name[de_DE] wins over Name[de], which gives Karten.
    app(home(), QStringLiteral("files.desktop"), "Files", "Name[de]=Dateien\nIcon=files\n");
    app(home(), QStringLiteral("maps.desktop"), "Maps", "Name[de_DE]=Karten\nName[de]=Landkarten\n");
    // The entry lies in home() and names its icon without a path, while the picture lies in the
    // hicolor theme under local(). The icon search therefore has to cover the other data
    // directories too.
    png(local() + QStringLiteral("/icons/hicolor/48x48/apps/files.png"));
    const QString picture = png(root.filePath(QStringLiteral("pictures/clock.png")));
    app(home(), QStringLiteral("clock.desktop"), "Clock", "Icon=" + picture.toUtf8() + "\n");
    // A link into a folder outside the data directories lists the target's path.
    const QString target = root.filePath(QStringLiteral("opt/notes-entry.desktop"));
    QDir().mkpath(QFileInfo(target).path());
    {
        // The inner scope closes the file, so its text is written out before the scan reads it
        // through the link.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\nExec=notes\nName=Notes\n");
    }
    QDir().mkpath(home() + QStringLiteral("/applications"));
    ASSERT_TRUE(QFile::link(target, home() + QStringLiteral("/applications/notes.desktop")));

    XdgApplicationSource source(std::nullopt, QStringLiteral("de_DE.UTF-8"));
    ApplicationCatalog catalog(source);
    const auto list = catalog.applications();
    EXPECT_EQ(names(list), QStringLiteral("Clock, Dateien, Karten, Notes"));
    EXPECT_FALSE(named(list, QStringLiteral("Dateien"))->icon.image().isNull());
    EXPECT_FALSE(named(list, QStringLiteral("Clock"))->icon.image().isNull());
    // This entry has no Icon key, so its icon is null from the start.
    EXPECT_TRUE(named(list, QStringLiteral("Karten"))->icon.isNull());
    EXPECT_EQ(named(list, QStringLiteral("Notes"))->bundleURL.toLocalFile(), QFileInfo(target).canonicalFilePath());
    // The identifier comes from the link's own name, not from notes-entry.desktop, while the path
    // above is the target's.
    EXPECT_EQ(named(list, QStringLiteral("Notes"))->bundleIdentifier, QStringLiteral("notes.desktop"));
}

// The catalog and the window list scan the same folders: one decoded picture per
// icon file serves both, until the file changes.
TEST_F(ApplicationCatalogTest, ScansShareEachDecodedIconUntilItsFileChanges)
{
    app(home(), QStringLiteral("files.desktop"), "Files", "Icon=files\n");
    const QString icon = png(local() + QStringLiteral("/icons/hicolor/48x48/apps/files.png"));
    XdgApplicationSource source;
    const auto first = source.scan();
    const auto second = source.scan();
    ASSERT_EQ(first.applications.size(), 1u);
    ASSERT_EQ(second.applications.size(), 1u);
    ASSERT_FALSE(first.applications[0].icon.image().isNull());
    // Equal pixel addresses prove that both scans share one picture; equal contents would not.
    // constBits() is needed here because bits() could detach and make a copy.
    EXPECT_EQ(first.applications[0].icon.image().constBits(), second.applications[0].icon.image().constBits())
        << "one copy";

    // Overwrites the same path with another size, so a stale picture would show up as 4 by 4 in
    // the last check.
    QImage larger(8, 8, QImage::Format_ARGB32);
    larger.fill(Qt::blue);
    ASSERT_TRUE(larger.save(icon));
    const auto changed = source.scan();
    ASSERT_EQ(changed.applications.size(), 1u);
    EXPECT_EQ(changed.applications[0].icon.image().size(), QSize(8, 8)) << "a changed file is read again";
}

TEST_F(ApplicationCatalogTest, KeepsItsListUntilRefreshedAndStrikesRemovedApplications)
{
    const QString editor = app(home(), QStringLiteral("editor.desktop"), "Editor");
    app(system(), QStringLiteral("viewer.desktop"), "Viewer");
    XdgApplicationSource source;
    ApplicationCatalog catalog(source);

    // Before the first scan a removal does not last.
    LaunchableApplication editorApp{QStringLiteral("Editor"),
                                    QStringLiteral("editor.desktop"),
                                    QUrl::fromLocalFile(QFileInfo(editor).canonicalFilePath()),
                                    {}};
    // Nothing has been scanned yet, so there is no list to strike this from. The applications()
    // call below does the first scan and finds Editor again.
    catalog.remove(editorApp);
    EXPECT_EQ(names(catalog.applications()), QStringLiteral("Editor, Viewer"));

    app(local(), QStringLiteral("new.desktop"), "Newcomer");
    EXPECT_EQ(names(catalog.applications()), QStringLiteral("Editor, Viewer")); // kept, not rescanned

    // The same call as before the scan, but now there is a kept list, and Editor is gone from it
    // although its file still exists.
    catalog.remove(editorApp);
    EXPECT_EQ(names(catalog.applications()), QStringLiteral("Viewer"));

    // refresh() reads the folders again and would bring back an entry that was only struck, so the
    // file itself has to go as well. Newcomer appears at last, as it was written after the first
    // scan.
    QFile::remove(editor);
    EXPECT_EQ(names(catalog.refresh()), QStringLiteral("Newcomer, Viewer"));
    // refresh() also replaces the kept list, so a plain call now gives the same answer.
    EXPECT_EQ(names(catalog.applications()), QStringLiteral("Newcomer, Viewer"));
}

// What the catalog itself decides, over a source that reports problems.
class ReportingSource final : public InstalledApplicationSource {
public:
    InstalledApplicationScan scan() const override
    {
        InstalledApplicationScan s;
        // The first two have no identifier, and their paths differ only in the case of one letter,
        // so they count as one application and the first is kept. The third has an identifier and
        // a path but a blank name, and is dropped.
        s.applications = {{QStringLiteral("Mail"), std::nullopt, QStringLiteral("/apps/Mail.desktop"), {}},
                          {QStringLiteral("Mail"), std::nullopt, QStringLiteral("/apps/mail.desktop"), {}},
                          {QStringLiteral("  "), QStringLiteral("blank.desktop"), QStringLiteral("/apps/blank"), {}}};
        s.problems = {{QStringLiteral("/apps/locked"), QStringLiteral("Permission denied")}};
        return s;
    }
};

TEST_F(ApplicationCatalogTest, PathsWithoutIdentifiersCompareIgnoringCaseAndProblemsAreLogged)
{
    test::LogCapture log;
    ReportingSource source;
    ApplicationCatalog catalog(source);
    const auto list = catalog.applications();
    // Stops the test on a mismatch, so front() below is not called on an empty list.
    ASSERT_EQ(names(list), QStringLiteral("Mail"));
    EXPECT_EQ(list.front().bundleURL.toLocalFile(), QStringLiteral("/apps/Mail.desktop"));
    // contains() on a string list compares whole messages, so the wording has to match exactly,
    // with the path and the description taken from the reported problem.
    EXPECT_TRUE(
        log.messages(QStringLiteral("registry"), LogLevel::debug)
            .contains(QStringLiteral("could not inspect application directory at /apps/locked: Permission denied")));
}

} // namespace

// The desktop-entry facts the X11 workspace matches windows with, and the entries a
// desktop environment filter leaves out; a broken icon costs only the icon.
TEST_F(ApplicationCatalogTest, WindowClassesScalableIconsAndDesktopFilters)
{
    // The spaces around XTerm are not part of the value; the check further down expects it
    // trimmed.
    app(home(), QStringLiteral("term.desktop"), "Term", "StartupWMClass= XTerm \nIcon=term\n");
    app(home(), QStringLiteral("only-kde.desktop"), "KdeOnly", "OnlyShowIn=KDE;\n");
    // One matching desktop in the list is enough, so Openbox lets this entry through although KDE
    // does not match.
    app(home(), QStringLiteral("only-ours.desktop"), "OursOnly", "OnlyShowIn=KDE;Openbox;\n");
    // Written in lower case on purpose: desktop names are compared without regard to case, so this
    // still matches Openbox and hides the entry.
    app(home(), QStringLiteral("not-ours.desktop"), "NotOurs", "NotShowIn=GNOME;openbox;\n");
    app(home(), QStringLiteral("broken.desktop"), "Broken", "Icon=broken\n");
    const QString scalable = local() + QStringLiteral("/icons/hicolor/scalable/apps/");
    QDir().mkpath(scalable);
    {
        // Both files are closed at the end of this scope, so their content is on disk before the
        // scan.
        QFile f(scalable + QStringLiteral("term.svg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' "
                "fill='red'/></svg>");
        QFile b(scalable + QStringLiteral("broken.svg"));
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("<svg xmlns='http://www.w3.org/2000/svg' <<< not closed");
    }

    // The OnlyShowIn and NotShowIn keys above are matched against this list, which holds Openbox
    // as the only desktop.
    XdgApplicationSource source(std::nullopt, QStringLiteral("C"), QStringList{QStringLiteral("Openbox")});
    const auto scan = source.scan();
    QStringList listed;
    for (const auto& a : scan.applications)
        listed.append(a.name);
    EXPECT_EQ(listed.join(QStringLiteral(", ")), QStringLiteral("Broken, OursOnly, Term"));
    const auto term = std::find_if(scan.applications.begin(), scan.applications.end(),
                                   [](const auto& a) { return a.name == QLatin1String("Term"); });
    ASSERT_NE(term, scan.applications.end());
    EXPECT_EQ(term->startupWMClass, QStringLiteral("XTerm"));
    // The drawing declares 16 by 16, but a scalable icon is rendered at the size wanted for
    // display and not at its own.
    EXPECT_EQ(term->icon.image().size(), QSize(256, 256));
    const auto broken = std::find_if(scan.applications.begin(), scan.applications.end(),
                                     [](const auto& a) { return a.name == QLatin1String("Broken"); });
    ASSERT_NE(broken, scan.applications.end());
    // The scan does not decode: a broken icon shows when it is first drawn.
    EXPECT_TRUE(scan.problems.empty());
    // Must be in place before image() is called, as that first call decodes the file and logs the
    // failure.
    test::LogCapture log;
    EXPECT_TRUE(broken->icon.image().isNull());
    const QStringList lines = log.messages(QStringLiteral("registry"), LogLevel::debug);
    // Exactly one line for the one failed decode; stopping here also keeps lines[0] valid.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("broken.svg"))) << lines[0].toStdString();
}

// Entries and icons that are not regular files, or are far too large, are never
// read: a FIFO would block the scan in open(), a link to /dev/zero never ends.
TEST_F(ApplicationCatalogTest, ReadsOnlyRegularFilesOfBoundedSize)
{
    const QString apps = home() + QStringLiteral("/applications/");
    QDir().mkpath(apps);
    const QString fifoIcon = root.filePath(QStringLiteral("fifo-icon.png"));
    // A FIFO that nobody writes to, so opening it for reading would hang the test instead of
    // failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoIcon).constData(), 0600), 0);
    app(home(), QStringLiteral("piped.desktop"), "Piped", "Icon=" + fifoIcon.toUtf8() + "\n");
    // A themed icon that is a link to a device.
    const QString themed = local() + QStringLiteral("/icons/hicolor/48x48/apps/");
    QDir().mkpath(themed);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), themed + QStringLiteral("zero.png")));
    app(home(), QStringLiteral("zeroed.desktop"), "Zeroed", "Icon=zero\n");
    // Has the suffix of an entry, but resolves to a device and not to a regular file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), apps + QStringLiteral("endless.desktop")));
    // A FIFO lying directly in the folder is passed over without a problem, so it is missing from
    // the expected list below. The links to a device and to a FIFO are reported.
    ASSERT_EQ(::mkfifo(QFile::encodeName(apps + QStringLiteral("pipe.desktop")).constData(), 0600), 0);
    const QString fifoTarget = root.filePath(QStringLiteral("fifo-target"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoTarget).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifoTarget, apps + QStringLiteral("piped-link.desktop")));
    // The 50 bytes of valid entry text alone put the file over the limit once kMaximumEntryBytes
    // of padding follow. The padding is one long comment line, so size is the only reason to leave
    // this entry out.
    entry(home(), QStringLiteral("huge.desktop"),
          "[Desktop Entry]\nType=Application\nExec=x\nName=Huge\n"
              + QByteArray(XdgApplicationSource::kMaximumEntryBytes, '#'));
    app(home(), QStringLiteral("plain.desktop"), "Plain");

    XdgApplicationSource source;
    const auto scan = source.scan();
    QStringList listed;
    for (const auto& a : scan.applications)
        listed.append(a.name);
    // An unusable icon does not cost the application its place: Piped and Zeroed are still listed,
    // while the four unusable entries are not.
    EXPECT_EQ(listed.join(QStringLiteral(", ")), QStringLiteral("Piped, Plain, Zeroed"));
    for (const auto& a : scan.applications) {
        EXPECT_TRUE(a.icon.isNull()) << a.name.toStdString() << ": no icon from a FIFO or a device";
        // A null icon already counts as decoded, since there is no file left to read for it.
        EXPECT_TRUE(a.icon.isDecoded());
    }
    QStringList problems;
    // The path of a problem is that of the desktop entry even when its icon is at fault; the icon
    // is named in the description.
    for (const auto& p : scan.problems)
        problems.append(QFileInfo(p.path).fileName() + QStringLiteral(": ") + p.description);
    // Sorted here, so the test does not depend on the order in which the scan reports problems.
    // piped-link comes before piped.desktop because a dash sorts before a dot.
    problems.sort();
    EXPECT_EQ(problems, (QStringList{
                            QStringLiteral("endless.desktop: not a regular file"),
                            QStringLiteral("huge.desktop: larger than 1048576 bytes"),
                            QStringLiteral("piped-link.desktop: not a regular file"),
                            QStringLiteral("piped.desktop: the icon %1 is not a regular file").arg(fifoIcon),
                            QStringLiteral("zeroed.desktop: the icon %1zero.png is not a regular file").arg(themed),
                        }))
        << problems.join(QLatin1Char('\n')).toStdString();
}

// A scan names icon files; only drawing one decodes it, at most at the largest size
// a card shows.
TEST_F(ApplicationCatalogTest, IconsAreDecodedWhenFirstDrawnAndNoLargerThanShown)
{
    app(home(), QStringLiteral("big.desktop"), "Big", "Icon=big\n");
    const QString path = local() + QStringLiteral("/icons/hicolor/256x256/apps/big.png");
    QDir().mkpath(QFileInfo(path).path());
    // Twice as wide as high, so the check below can tell scaling that keeps the proportions from
    // squeezing into a square. The width becomes kDisplayPixels and the height half of that.
    QImage large(1024, 512, QImage::Format_ARGB32);
    large.fill(Qt::green);
    ASSERT_TRUE(large.save(path));
    XdgApplicationSource source;
    ApplicationCatalog catalog(source);
    const auto list = catalog.applications();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].icon.isDecoded()) << "the scan decodes nothing";
    EXPECT_EQ(list[0].icon.path(), path);
    // Taken before anything is decoded. Drawing through the copy must then show in the list's own
    // icon, which proves that the two share their state.
    const LaunchableApplication copy = list[0];
    EXPECT_EQ(copy.icon.image().size(), QSize(ApplicationIcon::kDisplayPixels, ApplicationIcon::kDisplayPixels / 2));
    EXPECT_TRUE(list[0].icon.isDecoded()) << "copies share the one decode";
}
