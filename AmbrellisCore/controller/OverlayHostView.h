#pragma once

#include "platform/AccessibilityDisplay.h"
#include "platform/Backdrop.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "views/kit/Animation.h"
#include "views/kit/Damage.h"
#include "views/HubMotionView.h"
#include "views/OverlayEnvironment.h"
#include "views/RadialArrangement.h"
#include "platform/HostedContent.h"
#include "views/kit/Node.h"
#include "views/kit/Render.h"

#include <QMetaObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ambrellis {

class OverlayState;
class SwitcherController;

// The overlay panel's root content: the overlay root view over the observed state and
// the controller's hovered card. The controller itself is not observed: a new hovered
// card shows at the next change the state publishes (hovering a card selects it,
// which publishes). It handles no pointer input; the controller hit-tests clicks.
class OverlayHostView final : public HostedContent {
public:
    // `backdrop` may be null (flat fallback materials); it must outlive the view.
    // `appearance` and `display` may be null (dark, no reduced transparency); they must
    // outlive the view, which follows their changes.
    // `likelyScale` is the scale warmed for until a frame says what it is.
    // `scheduler` (main thread; may be null) lets go of the drawing scratch kept over
    // a hide, all but what a first frame draws through, once the overlay stayed
    // hidden kKeepScratchSeconds; without one it all goes at the hide.
    OverlayHostView(std::shared_ptr<OverlayState> state, std::weak_ptr<const SwitcherController> controller,
                    const Backdrop* backdrop = nullptr, const DesktopAppearance* appearance = nullptr,
                    const AccessibilityDisplay* display = nullptr, const Clock* clock = nullptr, double likelyScale = 2,
                    std::weak_ptr<Scheduler> scheduler = {});
    ~OverlayHostView() override;
    OverlayHostView(const OverlayHostView&) = delete;
    OverlayHostView& operator=(const OverlayHostView&) = delete;

    const std::shared_ptr<OverlayState>& state() const { return state_; }
    // The hovered card as the controller holds it now; none once it is gone.
    std::optional<int> hoveredIndex() const;

    // Evaluated afresh at each call.
    kit::View body() const;
    EnvironmentValues environment() const;

    // Builds the next frame and compares it with the one before: only what changed
    // is painted again, and an unchanged frame is not painted at all.
    std::vector<Rect> prepareFrame(Size size, const HostedDrawContext& context) override;
    void paint(QPainter& painter, Size size, const HostedDrawContext& context) override;
    std::vector<HostedAccessibilityElement> accessibilityElements() const override { return accessibility_; }
    // The next display frame while an animation moves, the hub's next tick while it
    // ticks; none at rest.
    std::optional<double> nextFrameDelay() const override;

    // Where warm-ups run. By default a thread of the view's own; tests hold the
    // work to see that nothing waits for it.
    using WarmUpRunner = std::function<void(std::function<void()>)>;
    void setWarmUpRunner(WarmUpRunner runner)
    {
        warmRunner_ = std::move(runner);
        holdingWarmUp_ = false;
    }
    // Renders ahead, off the main thread, the kept pictures that do not depend on the
    // windows (for a wheel of the next likely card count, in the current settings,
    // scheme and scale). Nothing when the last warm-up already covers them. Called
    // kFirstWarmUpDelay after the view is made (at once once a runner is set) and
    // whenever the state changes while the overlay is hidden; a paint takes a
    // finished warm-up's pictures and never waits for an unfinished one.
    void warmUp();
    // While the shown overlay searches in a wheel and the browsers' tabs are still
    // to come: renders ahead the pictures of the full wheel they usually bring (called
    // at each change the state publishes while shown; once per presentation).
    void warmUpResults();
    bool isWarmingUp() const;
    // Whether a finished warm-up still holds what it laid out (tests): only its
    // pictures are kept for the next frame.
    bool holdsWarmUpLayout() const;
    // The frame last prepared, as the next paint draws it (tests and benchmarks).
    const kit::LayoutNode& preparedFrame() const { return frame_.tree(); }
    // The pictures kept between frames (tests and benchmarks read its counts).
    const kit::LayerCache& keptLayers() const { return layers_; }
    // How long after it is made the view starts drawing ahead (with its own runner).
    static constexpr std::chrono::milliseconds kFirstWarmUpDelay{1000};
    // How long what the main thread's drawing keeps for the next showing
    // (kit::KeptScratch::forNextShowing: scratch layers, icons at their drawn sizes)
    // outlives a hide, so that the next first frame does not make it again
    // (hiddenKeepSeconds(), which is this unless the environment says otherwise);
    // after it, kit::KeptScratch::forFirstFrame stays.
    static constexpr double kKeepScratchSeconds = 30;
    // What keeps the process's memory warm while the overlay is hidden (see
    // PlatformServices::idleUpkeep): `everyRound` runs on the warm-up's runner every
    // kHiddenUpkeepSeconds while the overlay is not shown, from now on, with
    // `onMainThread` (the panel's own rehearsal, OverlayPanel::keepWarm) beside it;
    // `onceShown` (PlatformServices::releaseUnusedPages) runs once before it, at the
    // first round after the overlay was shown. Nothing without the scheduler.
    struct HiddenUpkeep {
        std::function<void()> everyRound;
        std::function<void()> onMainThread;
        std::function<void()> onceShown;
    };
    void setHiddenUpkeep(HiddenUpkeep upkeep);
    // Pages a virtual machine's host lets go cold come back slowly within seconds on a
    // busy host: touched every 30 s they were as slow after a long pause as untouched.
    static constexpr double kHiddenUpkeepSeconds = 5;

private:
    // A frame of the hub's motion alone: when nothing but the ticker's date moved
    // since the frame before was laid out whole, only the layers the motion moves are
    // built and laid out again, in place in that frame. None when it cannot tell.
    std::optional<std::vector<Rect>> tickHub();
    // The paint of a frame tickHub() prepared: the layers the motion moves drawn
    // afresh, what lies between them in paint order drawn from pictures of its own
    // kept while those layers stay the same nodes. False (nothing drawn) when the
    // frame is not laid out so (a layer above the wheel, a fading ancestor).
    bool paintHubTick(QPainter& painter, const kit::RenderContext& render);
    struct HubStills;
    void releasePictures();
    void noteCardsShown();
    struct WarmUpWork;
    QString warmUpKey() const;
    // Runs `build` and renders what it lays out ahead, on the warm-up's runner.
    void startWarmUp(std::function<kit::LayoutNode()> build, bool replacesEarlier);

    std::shared_ptr<OverlayState> state_;
    std::weak_ptr<const SwitcherController> controller_;
    const Backdrop* backdrop_;
    const DesktopAppearance* appearance_;
    const AccessibilityDisplay* display_;
    std::vector<HostedAccessibilityElement> accessibility_;
    std::unique_ptr<kit::FrameClock> frameClock_;
    std::unique_ptr<kit::Animator> animator_;
    std::optional<int> cardsDrawnPresentation_;
    quint64 paintedBackdrop_ = 0; // the backdrop's generation the kept layers show
    std::unique_ptr<HubMotionTicker> ticker_;
    std::optional<double> nextTick_; // frame-clock date the ticker asked for
    bool painting_ = false;
    // The frame last prepared, and what it was prepared for.
    kit::PaintedFrame frame_;
    Size frameSize_;
    HostedDrawContext frameContext_;
    std::optional<int> framePresentation_;
    bool frameRevealed_ = false; // laid out from a shown, revealed state
    bool framePainted_ = false;  // its pixels are on the screen
    bool frameAtRest_ = false;   // laid out revealed with nothing moving
    bool frameTicked_ = false;   // prepared by tickHub()
    // Ticks painted since the kept layers last dropped what went unused (a second's).
    static constexpr int kTicksKeepingAll = 24;
    int ticksKeepingAll_ = 0;
    std::unique_ptr<HubStills> hubStills_;
    bool warmCheckDue_ = false; // unused warm pictures go at the presentation's first paint at rest
    quint64 frameBackdrop_ = 0;
    // What the last frame laid out whole saw: a state changed since, the hovered
    // card it drew, and whether every animated value in it had come to rest.
    bool stateChangedSinceFrame_ = true;
    std::optional<int> frameHovered_;
    bool frameSettled_ = false;
    const Clock* clock_;
    std::weak_ptr<Scheduler> scheduler_;
    Scheduler::Token scratchRelease_ = 0;
    bool scratchReleaseDue_ = false; // its time came while shown
    HiddenUpkeep upkeep_;
    bool shownOnce_ = false;
    Scheduler::Token upkeepRounds_ = 0;
    double lastScale_ = 2;
    mutable WheelResources wheel_;
    kit::LayerCache layers_;
    QMetaObject::Connection observation_;
    std::optional<AppearanceObservers::Token> appearanceObserver_;
    std::optional<AppearanceObservers::Token> displayObserver_;
    WarmUpRunner warmRunner_;
    std::shared_ptr<WarmUpWork> warming_;
    QString warmedKey_;
    std::unique_ptr<class WorkQueue> warmQueue_;
    bool holdingWarmUp_ = false;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0); // the held warm-up's guard
};

} // namespace ambrellis
