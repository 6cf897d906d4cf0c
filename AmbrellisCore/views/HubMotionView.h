#pragma once

#include "overlay/LiquidHubContour.h"
#include "views/OverlayEnvironment.h"
#include "views/kit/Animation.h"
#include "views/kit/Node.h"

#include <QMetaObject>

#include <functional>
#include <optional>

namespace ambrellis {

class OverlayState;

// Turns a time into the hub's motion: one breath every 3.8 s, one turn every 7.6 s.
struct HubMotionView {
    static constexpr double breathPeriod = 3.8;
    static constexpr double turnPeriod = 7.6;

    bool animated = false;
    std::function<kit::View(const HubMotion::Sample&)> content;
    // The environment's fixed time, when it has one: drawn with no ticking.
    std::optional<double> fixedTime;

    // What the hub draws when it does not move.
    static HubMotion::Sample stillSample();
    // The sample at `t` seconds; the remainders keep the sign of `t`. A time that is
    // not finite gives the still sample rather than not-a-number geometry.
    static HubMotion::Sample sample(double t);

    // The sample for a frame drawn at the ticker's `frameDate`.
    HubMotion::Sample sampleAt(double frameDate) const;
    kit::View body(double frameDate) const;
};

// The one 24 Hz clock the hub's ring, halo and coupling share. It runs only while
// the overlay is visible and revealed and motion is not reduced. It does not draw:
// it asks the panel's redraw loop for its next frame through `FrameRequest`, and
// the loop tells it when a frame was drawn.
class HubMotionTicker {
public:
    static constexpr double interval = 1.0 / 24;
    // The date (on the frame clock) at which the next frame is wanted.
    using FrameRequest = std::function<void(double date)>;

    explicit HubMotionTicker(const kit::FrameClock& clock);
    ~HubMotionTicker();
    HubMotionTicker(const HubMotionTicker&) = delete;
    HubMotionTicker& operator=(const HubMotionTicker&) = delete;

    void setFrameRequest(FrameRequest request) { request_ = std::move(request); }

    // Starts (with a timeline starting now) or stops the ticking.
    void update(bool isVisible, bool isRevealed, bool reduceMotion);
    // Follows the model: visible with a hub (a radial style), revealed, motion not
    // reduced. Replaces any earlier model; `state` must outlive the ticker or be
    // followed no more (follow(nullptr)) before it goes.
    void follow(const OverlayState* state);
    static bool runs(const OverlayState& state);

    bool isRunning() const { return running_; }
    // The tick the hub is drawn at: the latest one at or before now.
    double frameDate() const;
    // The redraw loop drew a frame: a running ticker asks for the tick after it.
    void frameDrawn();

private:
    void requestNext();

    const kit::FrameClock& clock_;
    FrameRequest request_;
    kit::PeriodicTimeline timeline_;
    bool running_ = false;
    std::optional<double> requested_;
    QMetaObject::Connection connection_;
};

// What every hub layer draws with besides its own fields.
struct HubDrawContext {
    EnvironmentValues env;
    double frameDate = 0;              // the ticker's frameDate()
    kit::Animator* animator = nullptr; // runs the reveals; none: values jump
};

// A reveal fraction 0...1 under `key`, animated unless motion is reduced.
double hubReveal(const HubDrawContext& context, const QString& key, bool isRevealed, bool reduceMotion,
                 const kit::Animation& animation);

} // namespace ambrellis
