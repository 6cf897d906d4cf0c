#pragma once

#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/TransitionPanel.h"
#include "platform/linux/qt/QtContentWindow.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace ambrellis {

// The switch animation's panel as a Qt window: override-redirect, translucent,
// transparent to input. Its frames are stepped on the scheduler at display rate
// and timed by the clock's uptime, so a test can fly it by hand; the way it covers
// follows the easing it is given (the views' ease-out, handed in by the wiring).
class QtTransitionPanel final : public TransitionPanel, public std::enable_shared_from_this<QtTransitionPanel> {
public:
    // The panels in the air, kept by their factory: a flight keeps its panel alive
    // whoever drops it meanwhile, and a flight still running when the factory goes
    // (the program ends mid-animation) goes with it.
    using Flights = std::vector<std::shared_ptr<QtTransitionPanel>>;
    // The fraction of the way covered at a fraction of the time, both in [0, 1].
    using Easing = std::function<double(double)>;

    QtTransitionPanel(const Rect& from, std::shared_ptr<HostedContent> content, Scheduler& frames, const Clock& clock,
                      Easing easing, std::weak_ptr<Flights> flights = {});
    ~QtTransitionPanel() override;

    void run(const Rect& to, double duration, std::function<void()> completion) override;
    void finish() override;
    Rect frame() const override { return frame_; }
    bool isVisible() const override;
    double opacity() const;

private:
    void step();
    void place(const Rect& frame);

    QPointer<QtContentWindow> window_;
    Scheduler& frames_;
    const Clock& clock_;
    Easing easing_;
    Rect from_, to_, frame_;
    double duration_ = 0;
    double start_ = 0;
    Scheduler::Token ticker_ = 0;
    std::function<void()> completion_;
    std::weak_ptr<Flights> flights_;
};

class QtTransitionPanels final : public TransitionPanelFactory {
public:
    // Without an easing the panel moves at an even pace.
    QtTransitionPanels(Scheduler& frames, const Clock& clock, QtTransitionPanel::Easing easing)
        : frames_(frames), clock_(clock), easing_(std::move(easing))
    {}
    std::shared_ptr<TransitionPanel> makeTransitionPanel(const Rect& from,
                                                         std::shared_ptr<HostedContent> content) override;

    std::size_t flightCount() const { return flights_->size(); }

private:
    Scheduler& frames_;
    const Clock& clock_;
    QtTransitionPanel::Easing easing_;
    std::shared_ptr<QtTransitionPanel::Flights> flights_ = std::make_shared<QtTransitionPanel::Flights>();
};

} // namespace ambrellis
