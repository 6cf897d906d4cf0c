#pragma once

#include "platform/Workspace.h"
#include "platform/simulated/SimulatedDesktop.h"

#include <map>
#include <mutex>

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

    ObserverToken observeActivation(ApplicationCallback callback) override;
    ObserverToken observeTermination(ApplicationCallback callback) override;
    ObserverToken observeActiveSpaceChange(std::function<void()> callback) override;
    void removeObserver(ObserverToken token) override;

    static RunningApplication snapshot(const SimulatedDesktop::Application& app);

private:
    struct Observers;

    SimulatedDesktop& desktop_;
    std::shared_ptr<Observers> observers_;
    quint64 listener_ = 0;
};

} // namespace ambrellis
