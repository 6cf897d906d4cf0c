/*
 * Turns time into the hub's breathing and turning, and paces the redraws that show it. A change in
 * the followed model reaches update(), which starts or stops the ticking. While it runs, each
 * frameDrawn() requests the following tick, so the chain goes on only as long as the redraw loop
 * reports its frames.
 */
#include "views/HubMotionView.h"

#include "overlay/OverlayState.h"

#include <cmath>
#include <numbers>

namespace ambrellis {

HubMotion::Sample HubMotionView::stillSample() { return {0.55, 0, 1, 0}; }

HubMotion::Sample HubMotionView::sample(double t)
{
    if (!std::isfinite(t))
        return stillSample();
    constexpr double tau = 2 * std::numbers::pi;
    // b swings between -1 and 1 over a breath. At t = 0.95, a quarter breath, b is 1: energy 1,
    // phase pi/4, radius scale 1.008, ripple 0.018.
    const double b = std::sin(tau * std::fmod(t, breathPeriod) / breathPeriod);
    const double energy = 0.5 + 0.5 * b;
    return {energy, tau * std::fmod(t, turnPeriod) / turnPeriod, 1 + 0.008 * b, 0.018 * (0.6 + 0.4 * energy)};
}

HubMotion::Sample HubMotionView::sampleAt(double frameDate) const
{
    if (!animated)
        return stillSample();
    return sample(fixedTime ? *fixedTime : frameDate);
}

kit::View HubMotionView::body(double frameDate) const { return content ? content(sampleAt(frameDate)) : kit::empty(); }

HubMotionTicker::HubMotionTicker(const kit::FrameClock& clock) : clock_(clock) {}

// The lambda connected in follow() captures this, so the connection must not outlive the ticker.
HubMotionTicker::~HubMotionTicker() { QObject::disconnect(connection_); }

void HubMotionTicker::update(bool isVisible, bool isRevealed, bool reduceMotion)
{
    const bool run = isVisible && isRevealed && !reduceMotion;
    // Model changes that leave the state as it was must not restart the timeline, which would
    // shift its ticks.
    if (run == running_)
        return;
    running_ = run;
    // A request left from an earlier run could equal the new first tick and suppress it in
    // requestNext().
    requested_.reset();
    if (run) {
        timeline_ = {clock_.now(), interval};
        requestNext();
    }
}

bool HubMotionTicker::runs(const OverlayState& state)
{
    const bool radial =
        state.layoutStyle() == OverlayLayoutStyle::circular || state.layoutStyle() == OverlayLayoutStyle::spiral;
    return state.isVisible() && radial && state.isRevealed() && !state.reduceMotion();
}

void HubMotionTicker::follow(const OverlayState* state)
{
    QObject::disconnect(connection_);
    connection_ = {};
    if (!state) {
        update(false, false, false);
        return;
    }
    // runs() already weighs reveal and reduced motion, hence the constant arguments.
    auto apply = [this, state] { update(runs(*state), true, false); };
    connection_ = QObject::connect(state, &OverlayState::changed, apply);
    apply();
}

double HubMotionTicker::frameDate() const { return running_ ? timeline_.tickDate(clock_.now()) : clock_.now(); }

void HubMotionTicker::frameDrawn()
{
    if (running_)
        requestNext();
}

void HubMotionTicker::requestNext()
{
    const double next = timeline_.nextTick(clock_.now());
    // A frame drawn for another reason before the tick asks for the same tick again.
    if (requested_ && *requested_ == next)
        return;
    requested_ = next;
    if (request_)
        request_(next);
}

double hubReveal(const HubDrawContext& context, const QString& key, bool isRevealed, bool reduceMotion,
                 const kit::Animation& animation)
{
    if (!context.animator)
        return isRevealed ? 1 : 0;
    return context.animator->reveal(key, isRevealed, reduceMotion ? std::nullopt : std::optional(animation));
}

} // namespace ambrellis
