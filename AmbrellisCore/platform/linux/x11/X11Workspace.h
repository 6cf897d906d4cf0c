#pragma once

#include "platform/InstalledApplications.h"
#include "platform/ProcessTable.h"
#include "platform/Workspace.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/XConnection.h"

#include <QHash>

#include <condition_variable>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace ambrellis {

// The running applications of an X11 desktop: the processes owning client windows,
// and for windows whose process cannot be found (clients on other machines), one
// application per window class, keyed by ProcessKey::forWindowClass and named by the
// class; activating or unhiding such an application by its key is refused.
//
// An application is named and identified by the desktop entry matching its window
// (_GTK_APPLICATION_ID, else WM_CLASS against the entry's StartupWMClass or its
// desktop file id), else by its process name; its icon is the entry's, else the
// window's _NET_WM_ICON. It is regular when it owns a normal window; this process is
// an accessory. The frontmost application owns _NET_ACTIVE_WINDOW; activating one
// activates its most recent (topmost) window; unhiding restores its minimised
// windows. An application ends, for us, when its last client window goes. The active
// Space is _NET_CURRENT_DESKTOP. URLs open with xdg-open and applications through
// their desktop entry (gio launch), with argument vectors, never a shell; each
// opener's exit status is its answer (a missing opener answers at once).
//
// The desktop entries are read once, on a thread of their own, from the first query
// on. Until they are read a thread that runs an event loop (the main thread of the
// program) is never made to wait: it sees applications named by their process, not
// remembered. Other threads wait for the entries, at most entryWaitLimit.
//
// Queries are safe on any thread; observers are called on the connection's thread.
class X11Workspace final : public Workspace {
public:
    static constexpr double entryWaitLimit = 5.0; // seconds

    // The process table must outlive the workspace.
    X11Workspace(std::shared_ptr<XConnection> connection, std::shared_ptr<const InstalledApplicationSource> installed,
                 const ProcessTable& processes);
    ~X11Workspace() override;

    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> frontmostApplication() const override;
    ProcessID ownProcessID() const override { return ownPID_; }

    bool activateApplication(ProcessID pid) override;
    bool unhideApplication(ProcessID pid) override;

    QFuture<ApplicationLaunchResult> openApplication(const QUrl& bundleURL,
                                                     const OpenConfiguration& configuration) override;
    QFuture<URLOpenResult> openURL(const QUrl& url) override;

    ObserverToken observeActivation(ApplicationCallback callback) override;
    ObserverToken observeTermination(ApplicationCallback callback) override;
    ObserverToken observeActiveSpaceChange(std::function<void()> callback) override;
    void removeObserver(ObserverToken token) override;

    // The current desktop (the active Space); absent when the window manager does not say.
    std::optional<std::uint32_t> activeSpace() const;
    // Reads the installed applications again (their entries name the running ones).
    void refreshInstalledApplications();
    // Whether the desktop entries have been read.
    bool hasReadInstalledApplications() const;

    // The program and arguments used to open things, for tests and logs.
    static std::pair<QString, QStringList> urlCommand(const QUrl& url);
    static std::pair<QString, QStringList> applicationCommand(const QString& desktopEntryPath);

private:
    struct Identity {
        std::optional<QString> name;
        std::optional<QString> bundleIdentifier;
        QImage icon;
    };
    // Identified: named from the desktop entries (read or waited for as above);
    // known: only what is already known, nothing read (the observers' bookkeeping).
    enum class Naming { identified, known };
    std::vector<RunningApplication> applications(const std::vector<X11ClientWindow>& windows,
                                                 Naming naming = Naming::identified) const;
    Identity identify(const X11ClientWindow& window, Naming naming) const;
    // Starts reading the desktop entries unless that has begun; under mutex_.
    void startReadingEntriesLocked() const;
    void handle(const xcb_generic_event_t& event);
    void ensureSubscribed();

    std::shared_ptr<XConnection> x_;
    std::shared_ptr<const InstalledApplicationSource> installed_;
    const ProcessTable& processes_;
    ProcessID ownPID_;

    mutable std::mutex mutex_;
    mutable std::condition_variable entriesRead_;
    mutable std::jthread entryReader_; // stopped and joined first in the destructor
    mutable std::optional<std::vector<InstalledApplication>> entries_;
    mutable std::map<ProcessID, Identity> identities_;
    mutable std::vector<ProcessID> launchOrder_;

    // Main thread only.
    XConnection::Token subscription_ = 0;
    std::map<ObserverToken, ApplicationCallback> activationObservers_;
    std::map<ObserverToken, ApplicationCallback> terminationObservers_;
    std::map<ObserverToken, std::function<void()>> spaceObservers_;
    ObserverToken nextToken_ = 1;
    std::optional<ProcessID> frontmost_;
    std::map<ProcessID, RunningApplication> known_;
    std::optional<std::uint32_t> desktop_;
};

} // namespace ambrellis
