#pragma once

#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/TransitionPanel.h"
#include "platform/linux/QtContentWindow.h"

#include <QPointer>

namespace ambrellis {

// The switch animation's panel as a Qt window: override-redirect, translucent,
// transparent to input. Its frames are stepped on the scheduler at display rate
// and timed by the clock's uptime, so a test can fly it by hand.
class QtTransitionPanel final : public TransitionPanel, public std::enable_shared_from_this<QtTransitionPanel> {
public:
    QtTransitionPanel(const Rect& from, std::shared_ptr<HostedContent> content, Scheduler& frames, const Clock& clock);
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
    Rect from_, to_, frame_;
    double duration_ = 0;
    double start_ = 0;
    Scheduler::Token ticker_ = 0;
    std::function<void()> completion_;
    // A flight in the air keeps its panel alive, whoever drops it meanwhile.
    std::shared_ptr<QtTransitionPanel> flying_;
};

class QtTransitionPanels final : public TransitionPanelFactory {
public:
    QtTransitionPanels(Scheduler& frames, const Clock& clock) : frames_(frames), clock_(clock) {}
    std::shared_ptr<TransitionPanel> makeTransitionPanel(const Rect& from, std::shared_ptr<HostedContent> content) override;

private:
    Scheduler& frames_;
    const Clock& clock_;
};

} // namespace ambrellis
