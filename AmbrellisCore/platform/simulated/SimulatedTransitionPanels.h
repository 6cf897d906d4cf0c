/*
 * Lets a test decide when an animation ends: running a panel only notes the target and keeps the
 * completion, and finishing it calls that completion and moves the frame to the last target. The
 * factory keeps each panel it makes, in order, so a test can reach panels that the program created
 * itself.
 */
#pragma once

#include "platform/TransitionPanel.h"

#include <vector>

namespace ambrellis {

// Transition panels for tests: each records its run; a test ends a flight with
// finish() (as the animation would).
class SimulatedTransitionPanel final : public TransitionPanel,
                                       public std::enable_shared_from_this<SimulatedTransitionPanel> {
public:
    SimulatedTransitionPanel(const Rect& from, std::shared_ptr<HostedContent> content)
        : from_(from), frame_(from), content_(std::move(content))
    {}

    void run(const Rect& to, double duration, std::function<void()> completion) override
    {
        // A new run before finish() replaces the pending completion without calling it, while runs
        // keeps both entries.
        completion_ = std::move(completion);
        runs.push_back({to, duration});
        visible_ = true;
    }
    void finish() override
    {
        // The completion may drop the last outside reference to this panel, and the members are
        // still used after it. The panel must therefore be owned by a shared_ptr.
        const auto keepAlive = shared_from_this();
        // Emptied before the call, so finishing again, even from within the completion, does not
        // run it twice.
        if (auto c = std::exchange(completion_, {}))
            c();
        // The completion has already run by now, so it still saw the earlier frame and a visible
        // panel.
        if (!runs.empty())
            frame_ = runs.back().to;
        visible_ = false;
        ++finishes;
    }
    Rect frame() const override { return frame_; }
    bool isVisible() const override { return visible_; }

    struct Run {
        Rect to;
        double duration = 0;
    };
    Rect from() const { return from_; }
    const std::shared_ptr<HostedContent>& content() const { return content_; }
    std::vector<Run> runs;
    int finishes = 0;

private:
    Rect from_, frame_;
    std::shared_ptr<HostedContent> content_;
    std::function<void()> completion_;
    bool visible_ = false;
};

class SimulatedTransitionPanels final : public TransitionPanelFactory {
public:
    std::shared_ptr<TransitionPanel> makeTransitionPanel(const Rect& from,
                                                         std::shared_ptr<HostedContent> content) override
    {
        auto p = std::make_shared<SimulatedTransitionPanel>(from, std::move(content));
        made.push_back(p);
        return p;
    }
    std::vector<std::shared_ptr<SimulatedTransitionPanel>> made;
};

} // namespace ambrellis
