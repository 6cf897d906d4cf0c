#pragma once

#include "common/Geometry.h"
#include "platform/HostedContent.h"

#include <functional>
#include <memory>

namespace ambrellis {

// The borderless panel that carries the switch animation's ghost from a card to its
// window: above every window, on every workspace, left out of captures where the
// desktop can, never focused, letting every click through. Frames are screen points
// (origin at the bottom left of the main display). Main thread only.
class TransitionPanel {
public:
    virtual ~TransitionPanel() = default;

    // Shows the panel and moves it to `to` over `duration` seconds (ease-out),
    // fading it to 0.05; then finish(). The completion replaces any earlier one.
    virtual void run(const Rect& to, double duration, std::function<void()> completion) = 0;
    // Runs the completion once (if any), then hides and closes the panel. The panel
    // stays alive until finish() has returned, whoever drops it in the completion.
    virtual void finish() = 0;

    virtual Rect frame() const = 0;
    virtual bool isVisible() const = 0;
};

class TransitionPanelFactory {
public:
    virtual ~TransitionPanelFactory() = default;
    // A hidden panel at `from` showing `content`.
    virtual std::shared_ptr<TransitionPanel> makeTransitionPanel(const Rect& from,
                                                                 std::shared_ptr<HostedContent> content) = 0;
};

} // namespace ambrellis
