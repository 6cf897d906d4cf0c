#pragma once

#include "browsers/ScriptedBrowserWindow.h"
#include "platform/ApplicationScripting.h"
#include "platform/WorkQueue.h"
#include "platform/Workspace.h"
#include "windows/WindowEntry.h"

#include <QFuture>
#include <QString>

#include <mutex>
#include <set>
#include <vector>

namespace ambrellis {

// The one place that talks to browsers and Terminal through scripting: lists their
// tabs and windows and selects a tab. Every script runs on one serial queue, so
// scripts of different callers never overlap. An application that refuses
// Automation is remembered for the rest of the run and not listed again.
//
// An actor: its operations run one at a time on the script queue and answer
// futures; the remembered sets are guarded by one mutex so tests can read them.
class BrowserTabService final {
public:
    static const QString recordDelimiter; // U+0003, between records (one per window)
    static const QString fieldDelimiter;  // U+0001, between the fields of a record
    static const QString itemDelimiter;   // U+0002, between the items of a list field

    // The result of running one script.
    struct Outcome {
        enum class Kind { success, failed, denied };
        Kind kind = Kind::success;
        QString text; // the reply on success, the message on failure

        static Outcome success(QString reply) { return {Kind::success, std::move(reply)}; }
        static Outcome failed(QString message) { return {Kind::failed, std::move(message)}; }
        static Outcome denied() { return {Kind::denied, {}}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // A listing: the parsed values on success, the message on failure.
    template <class T>
    struct ListingOutcome {
        Outcome::Kind kind = Outcome::Kind::success;
        std::vector<T> values;
        QString message;
    };
    using TabsOutcome = ListingOutcome<BrowserTab>;
    using WindowsOutcome = ListingOutcome<ScriptedBrowserWindow>;

    BrowserTabService(ApplicationScripting& scripting, const Workspace& workspace);
    ~BrowserTabService(); // lets queued scripts finish
    BrowserTabService(const BrowserTabService&) = delete;
    BrowserTabService& operator=(const BrowserTabService&) = delete;

    // The tabs of every running supported application that has not refused.
    QFuture<std::vector<BrowserTab>> tabs();
    // The windows of every running supported application but Safari that has not
    // refused; without the prompt only applications that answered before are asked,
    // so no consent prompt can appear.
    QFuture<std::vector<ScriptedBrowserWindow>> windows(bool allowPermissionPrompt);
    // Selects the tab and brings its window to the front; true when the script ran
    // without error. Refusals are neither consulted nor recorded.
    QFuture<bool> activate(const BrowserTab& tab);

    std::set<BrowserTab::Browser> deniedBrowsers() const;
    std::set<BrowserTab::Browser> authorizedBrowsers() const;

    // Script texts. Every text value a listing script answers passes through its
    // handler that replaces the three delimiters with spaces first: titles, names
    // and addresses come from web pages and could otherwise forge fields or records.
    static QString tabListingScript(BrowserTab::Browser browser);
    static QString windowListingScript(BrowserTab::Browser browser);
    static QString terminalTabListingScript();
    static QString terminalWindowListingScript();
    static QString activationScript(const BrowserTab& tab);

    // Reply parsers. Malformed records are skipped; the rest of the reply is used.
    static std::vector<BrowserTab> parseTabs(const QString& reply, BrowserTab::Browser browser);
    // Tabs of records with equal bounds share a group key, or, by window, only those
    // of records of one window do.
    enum class TerminalGrouping { byBounds, byWindow };
    static std::vector<BrowserTab> parseTerminalTabs(const QString& reply,
                                                     TerminalGrouping grouping = TerminalGrouping::byBounds);
    static std::vector<ScriptedBrowserWindow> parseWindows(const QString& reply, BrowserTab::Browser browser);

    // Runs a script on the script queue (directly when already on it) and waits.
    Outcome run(const QString& source);
    // Compiles and runs in the calling thread.
    Outcome execute(const QString& source);

    // The supported applications that are running, in case order.
    std::vector<BrowserTab::Browser> runningBrowsers() const;

private:
    TabsOutcome enumerate(BrowserTab::Browser browser);
    WindowsOutcome enumerateWindows(BrowserTab::Browser browser);
    std::vector<BrowserTab> listTabs();
    std::vector<ScriptedBrowserWindow> listWindows(bool allowPermissionPrompt);
    // Lists every browser in turn, remembering who authorised or refused.
    template <class Value, class Enumerate>
    std::vector<Value> collect(const std::vector<BrowserTab::Browser>& browsers, Enumerate enumerate, const char* what,
                               const char* refusalConsequence);
    bool isDenied(BrowserTab::Browser browser) const;
    bool isAuthorized(BrowserTab::Browser browser) const;
    void markDenied(BrowserTab::Browser browser);
    void markAuthorized(BrowserTab::Browser browser);

    ApplicationScripting& scripting_;
    const Workspace& workspace_;
    mutable std::mutex mutex_;
    std::set<BrowserTab::Browser> denied_;
    std::set<BrowserTab::Browser> authorized_;
    // Last, so it is drained before the state above goes away.
    WorkQueue appleScriptQueue_;
};

} // namespace ambrellis
