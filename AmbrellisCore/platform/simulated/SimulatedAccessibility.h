#pragma once

#include "platform/Accessibility.h"
#include "platform/simulated/SimulatedDesktop.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace ambrellis {

// The application element of a simulated process. "AXWindows" lists the windows
// Accessibility would show: those of the active Space and the minimised ones.
class SimulatedApplicationElement final : public AXElement {
public:
    SimulatedApplicationElement(SimulatedDesktop& desktop, ProcessID pid) : desktop_(desktop), pid_(pid) {}

    AXAttributeResult attributeValue(const QString& attribute) const override;
    AXError setAttributeValue(const QString& attribute, const AXAttributeValue& value) override;
    AXError performAction(const QString& action) override;
    std::optional<ProcessID> processID() const override { return pid_; }

private:
    SimulatedDesktop& desktop_;
    ProcessID pid_;
};

// One simulated window, addressed by its number: it answers from the window's
// current state, and invalidElement once the window is gone.
class SimulatedWindowElement final : public AXElement {
public:
    SimulatedWindowElement(SimulatedDesktop& desktop, ProcessID pid, WindowID number)
        : desktop_(desktop), pid_(pid), number_(number)
    {}

    WindowID windowNumber() const { return number_; }
    SimulatedDesktop& desktop() const { return desktop_; }

    AXAttributeResult attributeValue(const QString& attribute) const override;
    AXError setAttributeValue(const QString& attribute, const AXAttributeValue& value) override;
    AXError performAction(const QString& action) override;
    std::optional<ProcessID> processID() const override { return pid_; }

private:
    SimulatedDesktop& desktop_;
    ProcessID pid_;
    WindowID number_;
};

// Accessibility over the simulated desktop. Notifications reach observers when a
// test posts them (on the main thread, as the real service delivers them).
class SimulatedAccessibility final : public Accessibility {
public:
    explicit SimulatedAccessibility(SimulatedDesktop& desktop);
    ~SimulatedAccessibility() override;

    AXElementRef applicationElement(ProcessID pid) override;
    bool isProcessTrusted() const override;
    bool isProcessTrustedWithPrompt(bool showPrompt) override;
    std::unique_ptr<AXObserver> createObserver(ProcessID pid, AXObserver::Callback callback) override;

    AXElementRef windowElement(WindowID number);
    // Off by default, as for a platform whose reads ask the applications; tests of the
    // main-thread reading turn it on (a delayed application then delays that thread).
    bool readsWindowsWithoutApplications() const override { return readsWithoutApplications_.load(); }
    void setReadsWindowsWithoutApplications(bool on) { readsWithoutApplications_.store(on); }
    // Delivers `notification` to every observer of the process registered for it on
    // the application element, or on this window's element. `window` 0 names the
    // application element itself.
    void postNotification(ProcessID pid, WindowID window, const QString& notification);
    std::size_t observerCount() const;

protected:
    LookupResolution resolveWindowNumberLookup() override;

private:
    struct ObserverRecord;
    class Observer;
    struct Shared;

    SimulatedDesktop& desktop_;
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> readsWithoutApplications_{false};
};

} // namespace ambrellis
