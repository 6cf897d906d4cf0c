#pragma once

#include "platform/Accessibility.h"
#include "platform/ProcessKey.h"

#include <QFuture>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace ambrellis {

// regular: shows windows and can be switched to; accessory: windows but no switcher
// presence of its own (like this program); prohibited: background only.
enum class ActivationPolicy { regular, accessory, prohibited };

// A snapshot of one running application, taken when asked; it does not follow later
// changes, so it can be passed between threads freely.
struct RunningApplication {
    ProcessID processIdentifier = 0; // a window-class key (ProcessKey) for windows that name no process
    std::optional<QString> localizedName;
    std::optional<QString> bundleIdentifier;
    QImage icon; // null when none
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isHidden = false;
    bool isTerminated = false;

    // False for the application of windows whose process cannot be found.
    bool hasProcess() const { return ProcessKey::isProcess(processIdentifier); }
};

// How an installed application is opened.
struct OpenConfiguration {
    bool activates = true; // bring it forward once it runs
};

// What opening an installed application came to: the running application, or the
// reason it could not be opened.
struct ApplicationLaunchResult {
    std::optional<RunningApplication> application;
    QString errorDescription; // empty on success

    bool succeeded() const { return errorDescription.isEmpty(); }
    static ApplicationLaunchResult failure(QString description)
    {
        return {std::nullopt, description.isEmpty() ? QStringLiteral("unknown error") : std::move(description)};
    }
};

// What handing an address to its handler came to: empty on success, else the reason
// nothing took it.
struct URLOpenResult {
    QString errorDescription;

    bool succeeded() const { return errorDescription.isEmpty(); }
    static URLOpenResult failure(QString description)
    {
        return {description.isEmpty() ? QStringLiteral("unknown error") : std::move(description)};
    }
};

// The running applications and their activation. The queries are safe on any
// thread; observers are called on the main thread.
class Workspace {
public:
    using ObserverToken = quint64; // 0 is never a token
    using ApplicationCallback = std::function<void(const RunningApplication&)>;

    virtual ~Workspace() = default;

    // In the workspace's own order (launch order).
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    virtual std::optional<RunningApplication> runningApplication(ProcessID pid) const;
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    virtual ProcessID ownProcessID() const = 0;

    // Brings the application forward; false when it is gone. An application without a
    // process (a window-class key) is refused: false, with the reason logged.
    virtual bool activateApplication(ProcessID pid) = 0;
    // Shows a hidden application's windows again; false when it is gone. Refuses an
    // application without a process as activateApplication does.
    virtual bool unhideApplication(ProcessID pid) = 0;

    // Opens (launching when needed) the application whose bundle or entry is at the
    // file address. The result may arrive on any thread. The default answers that
    // opening applications is not supported.
    virtual QFuture<ApplicationLaunchResult> openApplication(const QUrl& bundleURL,
                                                             const OpenConfiguration& configuration);
    // Hands the address to its default handler. The result may arrive on any thread,
    // late (only once the handler ends, where the opener waits for it) or at once
    // (nothing to open it with). The default refuses.
    virtual QFuture<URLOpenResult> openURL(const QUrl& url);

    virtual ObserverToken observeActivation(ApplicationCallback callback) = 0;
    virtual ObserverToken observeTermination(ApplicationCallback callback) = 0;
    virtual ObserverToken observeActiveSpaceChange(std::function<void()> callback) = 0;
    // Removing a removed or unknown token does nothing.
    virtual void removeObserver(ObserverToken token) = 0;
};

} // namespace ambrellis
