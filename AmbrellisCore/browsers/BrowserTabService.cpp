/*
 * Lists and activates tabs and windows of browsers and Terminal by running generated AppleScript
 * and parsing the text it returns. A listing picks the running browsers, builds a script for each,
 * runs it on a serial queue and splits the reply with the same three delimiters the script wrote.
 * Every script goes through one function, which runs it directly when the calling thread is
 * already serving the queue and otherwise submits it and waits. Outcomes of the combined listings
 * are remembered per browser behind a mutex, so that a refused browser is not asked again and one
 * not yet authorized can be left alone.
 */
#include "browsers/BrowserTabService.h"

#include "common/AppIdentity.h"
#include "common/Log.h"

#include <QStringList>

#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace ambrellis {

using Browser = BrowserTab::Browser;

// A reply nests three levels: records are separated by the first of these, fields within a record
// by the second, and items within a field by the third. Scripts and parsers must use the same
// characters, and the cleaning handlers must cover all three.
const QString BrowserTabService::recordDelimiter = QString(QChar(0x0003));
const QString BrowserTabService::fieldDelimiter = QString(QChar(0x0001));
const QString BrowserTabService::itemDelimiter = QString(QChar(0x0002));

namespace {

// The script queue whose task runs on this thread, so that a script started from
// the queue itself does not wait on itself.
thread_local const WorkQueue* currentScriptQueue = nullptr;

// Marks the calling thread as running on `queue` for the life of the guard.
class OnScriptQueue {
public:
    // The previous value is kept so that guards can nest; leaving an inner one restores the outer
    // mark instead of clearing it.
    explicit OnScriptQueue(const WorkQueue& queue) : previous_(currentScriptQueue) { currentScriptQueue = &queue; }
    ~OnScriptQueue() { currentScriptQueue = previous_; }
    // Copying is ruled out because each copy would restore the mark again, at the wrong time.
    OnScriptQueue(const OnScriptQueue&) = delete;
    OnScriptQueue& operator=(const OnScriptQueue&) = delete;

private:
    const WorkQueue* previous_;
};

// AppleScript's mark for a statement that continues on the next line.
const QString kContinuation = QString(QChar(0x00AC));

// Replaces the three delimiters in a text value (and in every item of a list) with
// spaces. Titles, names and addresses come from web pages; unreplaced, a delimiter
// in a title would shift titles against addresses or forge a whole record.
QString cleaningHandlers()
{
    // The text is split at any of the three delimiters and joined again with spaces, so "A", a
    // field delimiter and "B" come back as "A B". The handler restores the delimiters it found,
    // because the tab scripts set the item delimiter once and rely on it later when they join
    // their lists.
    return QStringLiteral("\n\n"
                          "on cleaned(someText)\n"
                          "    set saved to AppleScript's text item delimiters\n"
                          "    set AppleScript's text item delimiters to {\"%1\", \"%2\", \"%3\"}\n"
                          "    set pieces to text items of (someText as text)\n"
                          "    set AppleScript's text item delimiters to \" \"\n"
                          "    set joined to pieces as text\n"
                          "    set AppleScript's text item delimiters to saved\n"
                          "    return joined\n"
                          "end cleaned\n"
                          "\n"
                          "on cleanedList(someList)\n"
                          "    set out to {}\n"
                          "    repeat with v in someList\n"
                          "        set end of out to my cleaned(contents of v)\n"
                          "    end repeat\n"
                          "    return out\n"
                          "end cleanedList")
        .arg(BrowserTabService::itemDelimiter, BrowserTabService::fieldDelimiter, BrowserTabService::recordDelimiter);
}

// Fills [ITEM], [FIELD], [RECORD], [APP] and the continuation mark into a template.
QString fill(QString text, const QString& app)
{
    text.replace(QStringLiteral("[ITEM]"), BrowserTabService::itemDelimiter);
    text.replace(QStringLiteral("[FIELD]"), BrowserTabService::fieldDelimiter);
    text.replace(QStringLiteral("[RECORD]"), BrowserTabService::recordDelimiter);
    // The name lands between quotes in the script, so it must not contain a quote or a backslash.
    text.replace(QStringLiteral("[APP]"), app);
    text.replace(QStringLiteral("[CONT]"), kContinuation);
    return text;
}

bool isHorizontalSpace(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Strips spaces and tabs but leaves line breaks, unlike a general trim.
QString trimmedHorizontal(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isHorizontalSpace(s.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

// Lower case lets the parsers compare modes with fixed words: " Normal " reads as "normal".
QString modeOf(const QString& field) { return trimmedHorizontal(field).toLower(); }

// An optional sign and digits, nothing else, in the integer range.
std::optional<std::int64_t> readIdentifier(const QString& s)
{
    qsizetype i = 0;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        ++i;
    // Covers both the empty string and a sign with no digits after it.
    if (i == s.size())
        return std::nullopt;
    for (; i < s.size(); ++i) {
        // The check runs before the conversion because `toLongLong` ignores surrounding white
        // space and would read " 12" as 12. It also limits the digits to ASCII.
        if (s.at(i) < QLatin1Char('0') || s.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // Fails for digits that exceed 64 bits, so an oversized id is rejected and not wrapped.
    const qlonglong v = s.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

// A decimal floating-point number; surrounding white space does not read.
std::optional<double> readBound(const QString& s)
{
    if (s.isEmpty() || s.front().isSpace() || s.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Either all four bounds read or none are returned. The caller must have checked the field count
// first, as `first + 3` has to be a valid index.
std::optional<std::array<double, 4>> readBounds(const QStringList& fields, qsizetype first)
{
    std::array<double, 4> b{};
    for (int k = 0; k < 4; ++k) {
        auto v = readBound(fields.at(first + k));
        if (!v)
            return std::nullopt;
        b[k] = *v;
    }
    return b;
}

QStringList records(const QString& reply)
{
    // Empty parts are skipped, so an empty reply, as from a browser without windows, gives no
    // records.
    return reply.split(BrowserTabService::recordDelimiter, Qt::SkipEmptyParts);
}

// Halves away from zero; absent when the bound cannot be written as an integer.
std::optional<QString> roundedBound(double v)
{
    const double r = std::round(v);
    // The range is tested before the cast, because converting a double that does not fit into a
    // 64-bit integer is undefined. 100.5 gives "101" and -0.5 gives "-1".
    if (!std::isfinite(r) || r < -9.0e18 || r > 9.0e18)
        return std::nullopt;
    return QString::number(static_cast<qlonglong>(r));
}

// NaN is tested by name because it compares false with everything; the difference of two infinite
// bounds would produce it.
double nonNegative(double v) { return (std::isnan(v) || v < 0) ? 0 : v; }

} // namespace

// The serial queue runs one script at a time, in the order submitted.
BrowserTabService::BrowserTabService(ApplicationScripting& scripting, const Workspace& workspace)
    : scripting_(scripting), workspace_(workspace),
      appleScriptQueue_(AppIdentity::queueLabel(".applescript"), WorkQueue::Kind::serial)
{}

// Queued tasks capture `this`, so the queue is drained before the members they use are destroyed.
BrowserTabService::~BrowserTabService() { appleScriptQueue_.drain(); }

// --- scripts ------------------------------------------------------------------

QString BrowserTabService::tabListingScript(Browser browser)
{
    // Safari calls a tab's title "name". For a browser that reports no window mode, the script
    // writes the literal "unknown", which the parser does not take for "normal", so its tabs get
    // no permission to request site icons.
    const QString titleProperty = browser == Browser::safari ? QStringLiteral("name") : QStringLiteral("title");
    const QString mode = BrowserTab::reportsWindowMode(browser) ? QStringLiteral("my cleaned(mode of w as text)")
                                                                : QStringLiteral("\"unknown\"");
    // Writes four fields per window: id, mode, titles, addresses. The item delimiter must be in
    // force while the two lists are turned into text, and the record delimiter takes over for the
    // final join. Titles and addresses are cleaned before joining, so the nth title still belongs
    // to the nth address. `my` directs the handler calls to the script itself, since inside a
    // `tell` block they would go to the application.
    QString text = QStringLiteral("set AppleScript's text item delimiters to \"[ITEM]\"\n"
                                  "tell application \"[APP]\"\n"
                                  "    set collected to {}\n"
                                  "    repeat with w in windows\n"
                                  "        set titles to my cleanedList([TITLEPROP] of tabs of w)\n"
                                  "        set addresses to my cleanedList(URL of tabs of w)\n"
                                  "        set end of collected to ((id of w as text) & \"[FIELD]\" [CONT]\n"
                                  "            & [MODE] & \"[FIELD]\" [CONT]\n"
                                  "            & (titles as text) & \"[FIELD]\" & (addresses as text))\n"
                                  "    end repeat\n"
                                  "end tell\n"
                                  "set AppleScript's text item delimiters to \"[RECORD]\"\n"
                                  "return collected as text");
    text.replace(QStringLiteral("[TITLEPROP]"), titleProperty);
    text.replace(QStringLiteral("[MODE]"), mode);
    // The handlers follow the main statements because AppleScript does not allow a handler inside
    // a `tell` block.
    return fill(text, BrowserTab::displayName(browser)) + cleaningHandlers();
}

QString BrowserTabService::windowListingScript(Browser browser)
{
    if (browser == Browser::terminal)
        return terminalWindowListingScript();
    // Writes eight fields per window: id, mode, name, four bounds, active address. Reading the
    // address sits in a `try`, so a window that cannot supply it still yields a record with an
    // empty last field. An error in another property ends the whole script.
    const QString text = QStringLiteral("set collected to {}\n"
                                        "tell application \"[APP]\"\n"
                                        "    repeat with w in windows\n"
                                        "        set edges to bounds of w\n"
                                        "        set activeAddress to \"\"\n"
                                        "        try\n"
                                        "            set activeAddress to URL of active tab of w as text\n"
                                        "        end try\n"
                                        "        set end of collected to ((id of w as text) & \"[FIELD]\" [CONT]\n"
                                        "            & my cleaned(mode of w as text) & \"[FIELD]\" [CONT]\n"
                                        "            & my cleaned(name of w as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 1 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 2 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 3 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 4 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & my cleaned(activeAddress))\n"
                                        "    end repeat\n"
                                        "end tell\n"
                                        "set AppleScript's text item delimiters to \"[RECORD]\"\n"
                                        "return collected as text");
    return fill(text, BrowserTab::displayName(browser)) + cleaningHandlers();
}

QString BrowserTabService::terminalTabListingScript()
{
    // Writes six fields per window: id, four bounds, labels. A tab is labelled by its custom
    // title, or by its tty when that title is empty or cannot be read, so untitled tabs can still
    // be told apart.
    const QString text = QStringLiteral("set AppleScript's text item delimiters to \"[ITEM]\"\n"
                                        "tell application \"Terminal\"\n"
                                        "    set collected to {}\n"
                                        "    repeat with i from 1 to (count of windows)\n"
                                        "        set w to window i\n"
                                        "        set edges to bounds of w\n"
                                        "        set labels to {}\n"
                                        "        repeat with j from 1 to (count of tabs of w)\n"
                                        "            set t to tab j of w\n"
                                        "            set label to \"\"\n"
                                        "            try\n"
                                        "                set label to custom title of t\n"
                                        "            end try\n"
                                        "            if label is \"\" then set label to tty of t\n"
                                        "            set end of labels to my cleaned(label)\n"
                                        "        end repeat\n"
                                        "        set end of collected to ((id of w as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 1 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 2 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 3 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 4 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (labels as text))\n"
                                        "    end repeat\n"
                                        "end tell\n"
                                        "set AppleScript's text item delimiters to \"[RECORD]\"\n"
                                        "return collected as text");
    return fill(text, QStringLiteral("Terminal")) + cleaningHandlers();
}

QString BrowserTabService::terminalWindowListingScript()
{
    // Uses the same eight fields as the browser script, so one parser serves both. The fixed
    // "unknown" mode makes the window neither private nor allowed to request icons, and the empty
    // last field means no address.
    const QString text = QStringLiteral("set collected to {}\n"
                                        "tell application \"Terminal\"\n"
                                        "    repeat with i from 1 to (count of windows)\n"
                                        "        set w to window i\n"
                                        "        set edges to bounds of w\n"
                                        "        set end of collected to ((id of w as text) & \"[FIELD]\" [CONT]\n"
                                        "            & \"unknown\" & \"[FIELD]\" [CONT]\n"
                                        "            & my cleaned(name of w as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 1 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 2 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 3 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & (item 4 of edges as text) & \"[FIELD]\" [CONT]\n"
                                        "            & \"\")\n"
                                        "    end repeat\n"
                                        "end tell\n"
                                        "set AppleScript's text item delimiters to \"[RECORD]\"\n"
                                        "return collected as text");
    return fill(text, QStringLiteral("Terminal")) + cleaningHandlers();
}

QString BrowserTabService::activationScript(const BrowserTab& tab)
{
    const QString index = QString::number(tab.tabIndex);
    QString select;
    // The dictionaries differ: Terminal marks a tab as selected, Safari takes a tab object, and
    // the remaining browsers take an index.
    switch (tab.browser) {
    case Browser::terminal: select = QStringLiteral("set selected of tab %1 of targetWindow to true").arg(index); break;
    case Browser::safari:
        select = QStringLiteral("set current tab of targetWindow to tab %1 of targetWindow").arg(index);
        break;
    default: select = QStringLiteral("set active tab index of targetWindow to %1").arg(index); break;
    }
    // The window is addressed by scripting id, so the tab must carry the browser's own window id
    // and 1-based position, not a window server number. The tab is selected before its window goes
    // to the front. Apart from the application name, just two numbers from the tab enter the
    // script, so page text cannot reach it.
    return QStringLiteral("tell application \"%1\"\n"
                          "    activate\n"
                          "    set targetWindow to window id %2\n"
                          "    %3\n"
                          "    set index of targetWindow to 1\n"
                          "end tell")
        .arg(BrowserTab::displayName(tab.browser), QString::number(tab.windowIdentifier), select);
}

// --- parsers ------------------------------------------------------------------

std::vector<BrowserTab> BrowserTabService::parseTabs(const QString& reply, Browser browser)
{
    std::vector<BrowserTab> out;
    for (const QString& record : records(reply)) {
        const QStringList fields = record.split(fieldDelimiter);
        // A record with another number of fields is skipped alone, and the rest of the reply still
        // counts.
        if (fields.size() != 4)
            continue;
        const auto windowID = readIdentifier(fields.at(0));
        if (!windowID)
            continue;
        // Permission needs an explicit "normal"; private, unknown and empty modes all turn it off.
        const bool allowsFavicon = modeOf(fields.at(1)) == QLatin1String("normal");
        const QStringList titles = fields.at(2).split(itemDelimiter);
        const QStringList addresses = fields.at(3).split(itemDelimiter);
        // Titles set the count: with three titles and two addresses the third tab gets an empty
        // address, while surplus addresses are ignored.
        for (qsizetype j = 0; j < titles.size(); ++j) {
            const QString& title = titles.at(j);
            const QString address = j < addresses.size() ? addresses.at(j) : QString();
            if (title.isEmpty() && address.isEmpty())
                continue;
            BrowserTab tab;
            tab.browser = browser;
            tab.windowIdentifier = *windowID;
            // The position comes from the list index, so an entry skipped above still uses up its
            // number and later tabs stay addressable.
            tab.tabIndex = j + 1;
            tab.title = title;
            tab.url = address;
            tab.allowsFaviconRequest = allowsFavicon;
            out.push_back(std::move(tab));
        }
    }
    return out;
}

std::vector<BrowserTab> BrowserTabService::parseTerminalTabs(const QString& reply, TerminalGrouping grouping)
{
    // Records are collected first and turned into tabs later, because whether a key is shared is
    // known only after the whole reply has been read.
    struct Kept {
        std::int64_t windowID;
        std::optional<QString> key;
        std::vector<std::pair<std::int64_t, QString>> labels; // Terminal's own 1-based position
    };
    std::vector<Kept> kept;
    for (const QString& record : records(reply)) {
        const QStringList fields = record.split(fieldDelimiter);
        if (fields.size() != 6)
            continue;
        const auto windowID = readIdentifier(fields.at(0));
        const auto bounds = readBounds(fields, 1);
        if (!windowID || !bounds)
            continue;
        Kept k{*windowID, {}, {}};
        const QStringList labels = fields.at(5).split(itemDelimiter);
        for (qsizetype j = 0; j < labels.size(); ++j) {
            // An empty label is skipped but keeps its place: the selection script
            // addresses tabs by Terminal's own numbering.
            if (!labels.at(j).isEmpty())
                k.labels.emplace_back(j + 1, labels.at(j));
        }
        // A window without usable labels is dropped before counting, so it cannot make another
        // window's key look shared.
        if (k.labels.empty())
            continue;
        QStringList parts;
        // Rounding lets bounds that differ by a fraction form the same key. Bounds 0, 25, 800 and
        // 600.2 give "0,25,800,600".
        for (double b : *bounds) {
            auto r = roundedBound(b);
            if (!r) {
                parts.clear();
                break;
            }
            parts << *r;
        }
        // A bound that cannot be written as a whole number forms no group key; the
        // record's tabs are still listed, as a window of their own.
        if (grouping == TerminalGrouping::byWindow)
            k.key = QString::number(k.windowID);
        else if (!parts.isEmpty())
            k.key = parts.join(QLatin1Char(','));
        kept.push_back(std::move(k));
    }
    // Counts records per key, not tabs: one window with five tabs counts once.
    std::map<QString, int> counts;
    for (const auto& k : kept) {
        if (k.key)
            ++counts[*k.key];
    }
    std::vector<BrowserTab> out;
    for (const auto& k : kept) {
        // A group needs at least two records. Two windows with equal bounds both receive the key
        // when grouping by bounds, while a window with bounds of its own is listed without one.
        const bool shared = k.key && counts[*k.key] > 1;
        for (const auto& [position, label] : k.labels) {
            BrowserTab tab;
            tab.browser = Browser::terminal;
            tab.windowIdentifier = k.windowID;
            tab.tabIndex = position;
            tab.title = label;
            if (shared)
                tab.groupKey = k.key;
            out.push_back(std::move(tab));
        }
    }
    return out;
}

std::vector<ScriptedBrowserWindow> BrowserTabService::parseWindows(const QString& reply, Browser browser)
{
    std::vector<ScriptedBrowserWindow> out;
    for (const QString& record : records(reply)) {
        const QStringList fields = record.split(fieldDelimiter);
        // The trailing address is optional, so seven fields are accepted as well as eight.
        if (fields.size() != 7 && fields.size() != 8)
            continue;
        const auto windowID = readIdentifier(fields.at(0));
        const auto bounds = readBounds(fields, 3);
        if (!windowID || !bounds)
            continue;
        const QString mode = modeOf(fields.at(1));
        ScriptedBrowserWindow w;
        w.browser = browser;
        w.identifier = *windowID;
        // These two flags are not opposites: an unknown mode leaves both false.
        w.isIncognito = mode == QLatin1String("incognito");
        w.allowsFaviconRequest = mode == QLatin1String("normal");
        w.title = fields.at(2);
        const auto& [left, top, right, bottom] = *bounds;
        // The script reports edges, not a size: 100, 50, 900, 650 becomes an 800 by 600 frame at
        // (100, 50). Edges in reversed order give a size of zero instead of a negative one.
        w.frame = Rect(left, top, nonNegative(right - left), nonNegative(bottom - top));
        if (fields.size() == 8 && !fields.at(7).isEmpty())
            w.activeTabURL = fields.at(7);
        out.push_back(std::move(w));
    }
    return out;
}

// --- running scripts ----------------------------------------------------------

BrowserTabService::Outcome BrowserTabService::run(const QString& source)
{
    // A task on the serial queue that submitted another and waited for it would wait forever,
    // since the second cannot start before the first ends. Such calls therefore run the script in
    // place.
    if (currentScriptQueue == &appleScriptQueue_)
        return execute(source);
    return appleScriptQueue_
        .submit([this, source] {
            // Marks the worker thread, so a nested call made while the script runs takes the
            // direct path.
            OnScriptQueue marker(appleScriptQueue_);
            return execute(source);
        })
        .result();
}

BrowserTabService::Outcome BrowserTabService::execute(const QString& source)
{
    const ScriptResult r = scripting_.execute(source);
    switch (r.kind) {
    case ScriptResult::Kind::notCompiled: return Outcome::failed(QStringLiteral("script could not be compiled"));
    case ScriptResult::Kind::error:
        // A refusal is kept apart from other errors because the listings remember it and stop
        // asking, while an ordinary failure may pass.
        if (r.errorNumber == ApplicationScripting::automationRefused)
            return Outcome::denied();
        if (r.errorMessage)
            return Outcome::failed(*r.errorMessage);
        return Outcome::failed(QStringLiteral("error %1").arg(r.errorNumber.value_or(0)));
    // A reply without text counts as success with an empty string, which the parsers turn into an
    // empty list.
    case ScriptResult::Kind::value: return Outcome::success(r.stringValue.value_or(QString()));
    }
    // Reached only if the kind holds none of the listed values.
    return Outcome::failed(QStringLiteral("error 0"));
}

std::vector<Browser> BrowserTabService::runningBrowsers() const
{
    // The set merges several processes of one browser, so that it is scripted once per listing.
    std::set<Browser> running;
    for (const auto& app : workspace_.runningApplications()) {
        if (!app.bundleIdentifier || app.isTerminated)
            continue;
        if (const auto browser = BrowserTab::browserForBundleIdentifier(*app.bundleIdentifier))
            running.insert(*browser);
    }
    std::vector<Browser> out;
    // Walking the fixed list gives a stable order that does not depend on the order in which
    // applications were launched.
    for (Browser b : BrowserTab::allBrowsers()) {
        if (running.count(b))
            out.push_back(b);
    }
    return out;
}

// --- listings -----------------------------------------------------------------

namespace {

// Carries the outcome's kind over and parses the text on success; in the other cases the text is
// passed on as the message.
template <class T, class Parse>
BrowserTabService::ListingOutcome<T> listing(const BrowserTabService::Outcome& o, Parse parse)
{
    BrowserTabService::ListingOutcome<T> out;
    out.kind = o.kind;
    if (o.kind == BrowserTabService::Outcome::Kind::success)
        out.values = parse(o.text);
    else
        out.message = o.text;
    return out;
}

} // namespace

BrowserTabService::TabsOutcome BrowserTabService::enumerate(Browser browser)
{
    if (browser == Browser::terminal)
        return listing<BrowserTab>(run(terminalTabListingScript()), [this](const QString& t) {
            // The grouping is looked up when the reply is parsed, after the script has run.
            return parseTerminalTabs(t, scripting_.listsTerminalTabsByWindow() ? TerminalGrouping::byWindow
                                                                               : TerminalGrouping::byBounds);
        });
    return listing<BrowserTab>(run(tabListingScript(browser)),
                               [browser](const QString& t) { return parseTabs(t, browser); });
}

// Makes no check of the browser or of remembered permission; the callers choose which browsers are
// suitable.
BrowserTabService::WindowsOutcome BrowserTabService::enumerateWindows(Browser browser)
{
    return listing<ScriptedBrowserWindow>(run(windowListingScript(browser)),
                                          [browser](const QString& t) { return parseWindows(t, browser); });
}

// Asks the browsers one after another and joins their results in that order. A browser that fails
// or refuses adds nothing but does not stop the rest.
template <class Value, class Enumerate>
std::vector<Value> BrowserTabService::collect(const std::vector<Browser>& browsers, Enumerate enumerate,
                                              const char* what, const char* refusalConsequence)
{
    std::vector<Value> all;
    for (Browser b : browsers) {
        ListingOutcome<Value> o = enumerate(b);
        const QString name = BrowserTab::displayName(b);
        switch (o.kind) {
        case Outcome::Kind::success:
            // Any successful listing, even an empty one, proves that permission was given.
            markAuthorized(b);
            all.insert(all.end(), std::make_move_iterator(o.values.begin()), std::make_move_iterator(o.values.end()));
            break;
        // An ordinary failure changes no remembered permission, so the browser is tried again at
        // the next listing.
        case Outcome::Kind::failed:
            Log::registry().debug(
                [&] { return QStringLiteral("could not list %1 %2: %3").arg(name, QLatin1String(what), o.message); });
            break;
        case Outcome::Kind::denied:
            // From now on both listings pass over this browser, so the refusal is logged here once
            // and not at every refresh.
            markDenied(b);
            Log::registry().info(QStringLiteral("Automation permission for %1 was refused; its %2")
                                     .arg(name, QLatin1String(refusalConsequence)));
            break;
        }
    }
    return all;
}

// Blocks until every script has finished. A browser with no remembered answer is included, so this
// call can bring up the system's permission prompt.
std::vector<BrowserTab> BrowserTabService::listTabs()
{
    std::vector<Browser> browsers;
    for (Browser b : runningBrowsers()) {
        if (!isDenied(b))
            browsers.push_back(b);
    }
    return collect<BrowserTab>(
        browsers, [this](Browser b) { return enumerate(b); }, "tabs", "tabs will not be searched");
}

std::vector<ScriptedBrowserWindow> BrowserTabService::listWindows(bool allowPermissionPrompt)
{
    std::vector<Browser> browsers;
    for (Browser b : runningBrowsers()) {
        // Safari is left out because the window script asks for a mode and an active tab in terms
        // it does not use. Without leave to prompt, a browser must have answered successfully
        // before, since scripting an undecided one could make the system ask the user.
        if (b != Browser::safari && !isDenied(b) && (allowPermissionPrompt || isAuthorized(b)))
            browsers.push_back(b);
    }
    return collect<ScriptedBrowserWindow>(
        browsers, [this](Browser b) { return enumerateWindows(b); }, "windows", "windows will not be inspected");
}

QFuture<std::vector<BrowserTab>> BrowserTabService::tabs()
{
    return appleScriptQueue_.submit([this] {
        // The mark makes the scripts started by the listing run in place on this thread; without
        // it the first one would wait on the queue it occupies.
        OnScriptQueue marker(appleScriptQueue_);
        return listTabs();
    });
}

QFuture<std::vector<ScriptedBrowserWindow>> BrowserTabService::windows(bool allowPermissionPrompt)
{
    // The whole listing is one task, so no other script from this queue runs between two of its
    // browsers.
    return appleScriptQueue_.submit([this, allowPermissionPrompt] {
        OnScriptQueue marker(appleScriptQueue_);
        return listWindows(allowPermissionPrompt);
    });
}

QFuture<bool> BrowserTabService::activate(const BrowserTab& tab)
{
    // Built on the calling thread, so the task holds the finished text and does not refer to the
    // caller's tab.
    const QString script = activationScript(tab);
    return appleScriptQueue_.submit([this, script] {
        OnScriptQueue marker(appleScriptQueue_);
        // A refusal and an ordinary failure both become false, and neither is remembered here.
        return run(script).kind == Outcome::Kind::success;
    });
}

// --- remembered permission ----------------------------------------------------

bool BrowserTabService::isDenied(Browser b) const
{
    // The lock covers just the lookup. It is not held while a script runs, so other threads can
    // ask about permission during a slow listing.
    std::lock_guard lock(mutex_);
    return denied_.count(b) > 0;
}

bool BrowserTabService::isAuthorized(Browser b) const
{
    std::lock_guard lock(mutex_);
    return authorized_.count(b) > 0;
}

void BrowserTabService::markDenied(Browser b)
{
    std::lock_guard lock(mutex_);
    // Adding a browser here does not remove it from the authorized set; the listings test for
    // denial separately.
    denied_.insert(b);
}

void BrowserTabService::markAuthorized(Browser b)
{
    std::lock_guard lock(mutex_);
    authorized_.insert(b);
}

std::set<Browser> BrowserTabService::deniedBrowsers() const
{
    // Returns a copy made under the lock, so the caller can walk it while a listing adds more
    // browsers.
    std::lock_guard lock(mutex_);
    return denied_;
}

std::set<Browser> BrowserTabService::authorizedBrowsers() const
{
    std::lock_guard lock(mutex_);
    return authorized_;
}

} // namespace ambrellis
