#pragma once

#include "platform/Workspace.h"
#include "platform/simulated/SimulatedDesktop.h"

#include <map>
#include <mutex>
#include <vector>

namespace ambrellis {

// The running applications of the simulated desktop. Terminated applications leave
// the list; asked for by process they still answer, marked terminated.
class SimulatedWorkspace final : public Workspace {
public:
    explicit SimulatedWorkspace(SimulatedDesktop& desktop);
    ~SimulatedWorkspace() override;

    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> runningApplication(ProcessID pid) const override;
    std::optional<RunningApplication> frontmostApplication() const override;
    ProcessID ownProcessID() const override;

    bool activateApplication(ProcessID pid) override;
    bool unhideApplication(ProcessID pid) override;

    QFuture<ApplicationLaunchResult> openApplication(const QUrl& bundleURL,
                                                     const OpenConfiguration& configuration) override;
    QFuture<URLOpenResult> openURL(const QUrl& url) override;

    ObserverToken observeActivation(ApplicationCallback callback) override;
    ObserverToken observeTermination(ApplicationCallback callback) override;
    ObserverToken observeActiveSpaceChange(std::function<void()> callback) override;
    void removeObserver(ObserverToken token) override;

    static RunningApplication snapshot(const SimulatedDesktop::Application& app);

    // One call that acts on the desktop, in the order they came. The count of
    // Accessibility requests journalled before the call lets tests order the two.
    struct Call {
        enum class Kind { activate, unhide, openApplication, openURL };
        Kind kind = Kind::activate;
        ProcessID pid = 0; // activate, unhide; the launched process for openApplication
        QString target;    // the bundle path or the address
        std::size_t accessibilityRequestsBefore = 0;
    };
    std::vector<Call> calls() const;
    void clearCalls();

    // Installed applications, by the local path of their bundle or entry. Opening one
    // activates its running process (same bundle identifier) or launches it.
    void install(const QString& bundlePath, SimulatedDesktop::Application application);
    // Opening the path fails with this description (empty: opens again).
    void failLaunches(const QString& bundlePath, const QString& description);
    // Whether an address finds a handler (true by default).
    void setOpensURLs(bool opens);

private:
    void record(Call::Kind kind, ProcessID pid, const QString& target);

    struct Observers;

    SimulatedDesktop& desktop_;
    std::shared_ptr<Observers> observers_;
    quint64 listener_ = 0;

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<QString, SimulatedDesktop::Application> installed_;
    std::map<QString, QString> launchFailures_;
    bool opensURLs_ = true;
};

} // namespace ambrellis
