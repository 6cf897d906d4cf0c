#include "controller/OverlayHostView.h"

#include "controller/SwitcherController.h"
#include "common/Allocator.h"
#include "common/AppIdentity.h"
#include "overlay/OverlayState.h"
#include "views/OverlayView.h"
#include "views/kit/AccessibilityTree.h"
#include "common/Log.h"
#include "views/kit/Layout.h"

#include "platform/InMemoryConfigStore.h"
#include "platform/WorkQueue.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ambrellis {

struct OverlayHostView::WarmUpWork {
    kit::LayoutNode tree;
    double scale = 2;
    kit::LayerCache layers;
    // A hidden overlay's warm-up stands for the next presentation: the pictures of
    // the one before it go. One for a shown search's results adds to those in use.
    bool replacesEarlier = true;
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
};

// What a hub tick draws from pictures: the runs of still layers between the ones
// the motion moves, in the order they paint, as they were drawn over `device`.
struct OverlayHostView::HubStills {
    std::vector<const kit::Node*> nodes; // the still layers drawn, in paint order
    double scale = 0;
    Point origin;
    quint64 backdrop = 0;
    std::optional<int> presentation;
    QSize deviceSize;
    QRect device; // the device pixels the pictures cover
    struct Run {
        QImage image; // the painted part of `device`
        QPoint at;    // where it lies, device pixels
        std::vector<RowSpan> spans;
    };
    std::vector<Run> runs;
    QStringList keys; // the kept layers they were drawn through
};

OverlayHostView::OverlayHostView(std::shared_ptr<OverlayState> state,
                                 std::weak_ptr<const SwitcherController> controller, const Backdrop* backdrop,
                                 const DesktopAppearance* appearance, const AccessibilityDisplay* display,
                                 const Clock* clock, double likelyScale, std::weak_ptr<Scheduler> scheduler)
    : state_(std::move(state)), controller_(std::move(controller)), backdrop_(backdrop), appearance_(appearance),
      display_(display), clock_(clock), scheduler_(std::move(scheduler)), lastScale_(likelyScale > 0 ? likelyScale : 2)
{
    // The first frame of a presentation draws the wedges straight; prepareFrame()
    // repaints them in the frame after.
    layers_.setDrawsFirstFrameStraight(true);
    if (clock) {
        frameClock_ = std::make_unique<kit::ClockFrameClock>(*clock);
        animator_ = std::make_unique<kit::Animator>(*frameClock_);
        ticker_ = std::make_unique<HubMotionTicker>(*frameClock_);
        ticker_->setFrameRequest([this](double date) {
            nextTick_ = date;
            // A tick asked for outside a paint (the ticker just started) needs a frame
            // to get the loop going; inside one, the host asks after painting.
            if (!painting_)
                setNeedsDisplay();
        });
        if (state_)
            ticker_->follow(state_.get());
    }
    // Application tiles show the icon of the installed entry at their location.
    std::weak_ptr<OverlayState> weakState = state_;
    wheel_.applicationIcon = [weakState](const QUrl& location) -> std::optional<QImage> {
        const auto s = weakState.lock();
        if (!s)
            return std::nullopt;
        for (const WindowEntry& e : s->applicationEntries()) {
            if (e.launchableApplication && e.launchableApplication->bundleURL == location)
                return e.launchableApplication->icon.image();
        }
        return std::nullopt;
    };
    // One repaint per turn of published changes. Hidden, the overlay keeps no pictures:
    // the next presentation sees a new backdrop and draws its layers afresh anyway.
    if (state_)
        observation_ = QObject::connect(state_.get(), &OverlayState::changed, state_.get(), [this] {
            stateChangedSinceFrame_ = true;
            if (!state_->isVisible() && (!frame_.isEmpty() || layers_.size() > 0 || scratchReleaseDue_))
                releasePictures();
            setNeedsDisplay();
            shownOnce_ = shownOnce_ || state_->isVisible();
            // Settings, scheme or the last presentation changed what the next press shows.
            if (!state_->isVisible())
                warmUp();
            else
                warmUpResults();
        });
    // The desktop switched scheme or contrast: the next frame draws in the other
    // palette, and nothing drawn in the old one is kept.
    const auto changed = [this] {
        layers_.clear();
        frame_ = {};
        setNeedsDisplay();
        if (state_ && !state_->isVisible())
            warmUp();
    };
    if (appearance_)
        appearanceObserver_ = appearance_->observeChanges(changed);
    // One source usually answers both; it then calls back once.
    if (display_ && (!appearance_ || dynamic_cast<const void*>(display_) != dynamic_cast<const void*>(appearance_)))
        displayObserver_ = display_->observeChanges(changed);
    // QPainter on a QImage (text included, in Qt 6) works on any thread. A queue of our
    // own rather than a QThreadPool: its hand-over is a lock ThreadSanitizer can follow.
    warmQueue_ = std::make_unique<WorkQueue>(AppIdentity::queueLabel(".overlay-warm-up"), WorkQueue::Kind::serial);
    warmRunner_ = [queue = warmQueue_.get()](std::function<void()> work) { queue->async(std::move(work)); };
    // Drawing ahead waits until the start is over: the switcher presents without it,
    // and laying out and drawing would take the start's CPU.
    holdingWarmUp_ = true;
    QTimer::singleShot(kFirstWarmUpDelay, [this, alive = std::weak_ptr<int>(lifetime_)] {
        if (alive.expired() || !holdingWarmUp_)
            return;
        holdingWarmUp_ = false;
        warmUp();
    });
}

OverlayHostView::~OverlayHostView()
{
    if (warming_)
        warming_->cancelled = true;
    if (warmQueue_)
        warmQueue_->drain();
    QObject::disconnect(observation_);
    if (appearanceObserver_)
        appearance_->removeChangeObserver(*appearanceObserver_);
    if (displayObserver_)
        display_->removeChangeObserver(*displayObserver_);
    if (ticker_)
        ticker_->follow(nullptr);
    if (const auto scheduler = scheduler_.lock()) {
        scheduler->cancel(scratchRelease_);
        scheduler->cancel(upkeepRounds_);
    }
}

void OverlayHostView::setHiddenUpkeep(HiddenUpkeep upkeep)
{
    const auto scheduler = scheduler_.lock();
    if (!scheduler)
        return;
    scheduler->cancel(upkeepRounds_);
    upkeepRounds_ = 0;
    upkeep_ = std::move(upkeep);
    if (!upkeep_.everyRound)
        return;
    upkeepRounds_ = scheduler->scheduleRepeating(kHiddenUpkeepSeconds, [this] {
        // Shown, what a press needs is in use anyway.
        if (!state_ || state_->isVisible())
            return;
        if (backdrop_)
            backdrop_->keepWarm();
        if (upkeep_.onMainThread)
            upkeep_.onMainThread();
        if (shownOnce_ && upkeep_.onceShown)
            warmRunner_(std::exchange(upkeep_.onceShown, {}));
        warmRunner_(upkeep_.everyRound);
    });
}

void OverlayHostView::releasePictures()
{
    hubStills_.reset();
    layers_.clear();
    frame_ = {};
    // The warmed pictures went with the rest: the next warm-up renders them again.
    warmedKey_.clear();
    // A few scratch layers and the scaled icons stay while the overlay is likely
    // shown again soon.
    const auto scheduler = scheduler_.lock();
    scratchReleaseDue_ = false;
    kit::releaseKeptPictures(scheduler ? kit::KeptScratch::forNextShowing : kit::KeptScratch::none);
    if (scheduler) {
        scheduler->cancel(scratchRelease_);
        scratchRelease_ = scheduler->schedule(hiddenKeepSeconds(), [this, alive = std::weak_ptr<int>(lifetime_)] {
            if (alive.expired())
                return;
            scratchRelease_ = 0;
            if (state_ && state_->isVisible()) {
                scratchReleaseDue_ = true; // shown again: the next hide keeps them its own while
                return;
            }
            kit::releaseKeptPictures(kit::KeptScratch::forFirstFrame);
#ifdef __GLIBC__
            ::malloc_trim(0);
#endif
        });
    }
#ifdef __GLIBC__
    // Give the freed pictures back to the system rather than keeping them mapped.
    ::malloc_trim(0);
#endif
}

std::optional<int> OverlayHostView::hoveredIndex() const
{
    const auto controller = controller_.lock();
    return controller ? controller->hoveredIndex_ : std::nullopt;
}

EnvironmentValues OverlayHostView::environment() const
{
    EnvironmentValues env = EnvironmentValues::forScheme(
        !appearance_ || appearance_->prefersDark() ? ColorScheme::dark : ColorScheme::light);
    if (display_)
        env.systemReduceTransparency = display_->options().reduceTransparency;
    return env;
}

namespace {
HostedAccessibilityElement hosted(const kit::AccessibilityNode& n)
{
    HostedAccessibilityElement e;
    e.role = n.role == kit::Accessibility::Role::container ? HostedAccessibilityElement::Role::container
                                                           : HostedAccessibilityElement::Role::element;
    e.label = n.label;
    e.isButton = n.hasTrait(kit::AccessibilityTrait::button);
    e.isSelected = n.hasTrait(kit::AccessibilityTrait::selected);
    e.frame = n.frame;
    for (const kit::AccessibilityNode& c : n.children)
        e.children.push_back(hosted(c));
    return e;
}
} // namespace

kit::View OverlayHostView::body() const
{
    if (!state_)
        return kit::View();
    // A new presentation starts every animation afresh. Its first frame may be laid
    // out revealed already (the reveal is announced before the show): the reveal then
    // starts there, from the values a hidden frame would have shown.
    const bool firstFrame = animator_ && animator_->presentation() != state_->presentationID();
    if (firstFrame) {
        animator_->setPresentation(state_->presentationID());
        animator_->beginFirstFrame();
    }
    wheel_.animator = animator_.get();
    wheel_.frameDate = ticker_ ? ticker_->frameDate() : 0;
    wheel_.displayScale = lastScale_;
    kit::View view = OverlayView{*state_, hoveredIndex(), animator_.get(), &wheel_}.body(environment());
    if (firstFrame)
        animator_->endFirstFrame();
    return view;
}

std::optional<double> OverlayHostView::nextFrameDelay() const
{
    // A frame whose values were sampled just before they came to rest is followed by
    // one at rest, or the panel would stay a hair off where it settles.
    if (animator_ && (animator_->isAnimating() || (!frameSettled_ && !frame_.isEmpty())))
        return 0.0;
    if (ticker_ && ticker_->isRunning() && nextTick_ && frameClock_)
        return std::max(0.0, *nextTick_ - frameClock_->now());
    return std::nullopt;
}

QString OverlayHostView::warmUpKey() const
{
    const OverlayState& s = *state_;
    const EnvironmentValues env = environment();
    // The last presentation's count is the likeliest next one.
    const int count = s.entries().empty() ? 10 : int(s.entries().size());
    return QStringLiteral("%1|%2|%3|%4|%5x%6|%7|%8|%9|%10|%11")
        .arg(int(s.layoutStyle()))
        .arg(int(s.viewMode()))
        .arg(count)
        .arg(lastScale_)
        .arg(s.availableContentWidth())
        .arg(s.availableContentHeight())
        .arg(int(s.pinnedShortcuts().size()))
        .arg(int(env.colorScheme))
        .arg(int(env.systemReduceTransparency))
        .arg(int(s.increaseContrast()))
        .arg(int(s.reduceMotion()));
}

namespace {
// What a warm-up's wheel of placeholder cards is drawn in: the shown settings, copied
// so that a wheel can be made on another thread.
struct WheelSettings {
    OverlayLayoutStyle style = OverlayLayoutStyle::spiral;
    OverlayViewMode viewMode = OverlayViewMode::window;
    double width = 0, height = 0;
    bool reduceMotion = false, increaseContrast = false;
    std::vector<PinnedShortcut> pinned;

    static WheelSettings of(const OverlayState& s)
    {
        return {s.layoutStyle(),  s.viewMode(),         s.availableContentWidth(), s.availableContentHeight(),
                s.reduceMotion(), s.increaseContrast(), s.pinnedShortcuts()};
    }
    void applyTo(OverlayState& into) const
    {
        into.setLayoutStyle(style);
        into.setViewMode(viewMode);
        into.setAvailableContentWidth(width);
        into.setAvailableContentHeight(height);
        into.setReduceMotion(reduceMotion);
        into.setIncreaseContrast(increaseContrast);
        into.setPinnedShortcuts(pinned);
    }
};

bool isWheel(OverlayLayoutStyle style)
{
    return style == OverlayLayoutStyle::circular || style == OverlayLayoutStyle::spiral;
}
} // namespace

void OverlayHostView::warmUp()
{
    if (!state_ || !warmRunner_ || holdingWarmUp_ || state_->isVisible())
        return;
    const OverlayLayoutStyle style = state_->layoutStyle();
    if (!isWheel(style))
        return;
    const QString key = warmUpKey();
    if (key == warmedKey_)
        return;
    warmedKey_ = key;
    // A wheel of placeholder cards in the same settings: the pictures that do not
    // depend on the windows come out as the next presentation's will.
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState scratch(defaults, clock);
    WheelSettings::of(*state_).applyTo(scratch);
    const int count = state_->entries().empty() ? 10 : int(state_->entries().size());
    std::vector<WindowEntry> cards(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        cards[std::size_t(i)].windowID = WindowID(i + 1);
    scratch.setPresentationID(1);
    scratch.setIsVisible(true);
    scratch.load(std::move(cards), std::nullopt, 0);
    scratch.reveal(1);
    // Laid out here: its tiles ask the shown state for application icons.
    WheelResources wheel;
    wheel.displayScale = lastScale_;
    wheel.applicationIcon = wheel_.applicationIcon;
    auto tree = std::make_shared<kit::LayoutNode>(kit::layout(
        OverlayView{scratch, std::nullopt, nullptr, &wheel}.body(environment()), scratch.layout().contentPanelSize()));
    startWarmUp([tree] { return std::move(*tree); }, true);
}

void OverlayHostView::warmUpResults()
{
    // A search still waiting for the browsers' tabs: when they come they usually fill
    // the wheel, whose seats are then all new (another count, the panel another
    // size). Their pictures do not depend on the cards, so they are drawn now, off
    // the main thread, rather than all in the frame the tabs land in.
    if (!state_ || !warmRunner_ || !state_->isVisible() || !state_->showsSearch() || state_->hasLoadedTabs()
        || !isWheel(state_->layoutStyle()))
        return;
    // Once a presentation, whatever is typed: the seats do not depend on the query.
    const QString key = QStringLiteral("results|%1|%2|%3|%4x%5")
                            .arg(state_->presentationID())
                            .arg(lastScale_)
                            .arg(int(state_->layoutStyle()))
                            .arg(state_->availableContentWidth())
                            .arg(state_->availableContentHeight());
    if (key == warmedKey_)
        return;
    warmedKey_ = key;
    // More matches than any wheel seats: the hub counts the rest.
    constexpr int kFullWheel = 64;
    OverlayLayout::Parameters full;
    full.style = state_->layoutStyle();
    full.cardCount = kFullWheel;
    full.selectedIndex = 0;
    full.availableContentWidth = state_->availableContentWidth();
    full.availableContentHeight = state_->availableContentHeight();
    full.isSearching = true;
    full.shortcutSlotCount = std::min(int(state_->pinnedShortcuts().size()), RadialLayout::maximumShortcutSlots);
    const OverlayLayout wheel(full);
    const OverlayLayout shown = state_->layout();
    // Already a full wheel: its own frames keep its pictures.
    if (shown.capacity() == wheel.capacity() && shown.contentPanelSize() == wheel.contentPanelSize())
        return;
    // Made and laid out on the warm-up's thread too (tens of milliseconds of text and
    // layout that typing would wait for): only the copied settings are read there.
    const QString query = state_->searchQuery().isEmpty() ? QStringLiteral("a") : state_->searchQuery();
    auto build = [settings = WheelSettings::of(*state_), query, env = environment(), scale = lastScale_] {
        InMemoryConfigStore defaults;
        ManualClock clock;
        OverlayState scratch(defaults, clock);
        settings.applyTo(scratch);
        std::vector<WindowEntry> cards(static_cast<std::size_t>(kFullWheel));
        for (int i = 0; i < kFullWheel; ++i) {
            cards[std::size_t(i)].windowID = WindowID(i + 1);
            cards[std::size_t(i)].title = query;
        }
        scratch.setPresentationID(1);
        scratch.setIsVisible(true);
        scratch.load(std::move(cards), std::nullopt, 0);
        scratch.reveal(1);
        scratch.appendToSearch(query);
        WheelResources resources;
        resources.displayScale = scale;
        return kit::layout(OverlayView{scratch, std::nullopt, nullptr, &resources}.body(env),
                           scratch.layout().panelSize());
    };
    startWarmUp(std::move(build), false);
}

void OverlayHostView::startWarmUp(std::function<kit::LayoutNode()> build, bool replacesEarlier)
{
    auto work = std::make_shared<WarmUpWork>();
    work->scale = lastScale_;
    work->replacesEarlier = replacesEarlier;
    if (warming_)
        warming_->cancelled = true;
    warming_ = work;
    warmRunner_([work, build = std::move(build)] {
        if (work->cancelled)
            return work->done.store(true, std::memory_order_release);
        work->tree = build();
        kit::prerender(work->tree, work->scale, work->layers, &work->cancelled);
        // Only its pictures are taken: the laid-out wheel would stay until the next
        // press adopts them and be let go inside its first frame.
        work->tree = {};
        // Its pictures are handed over; what this thread kept to draw them is not needed.
        kit::releaseKeptPictures();
#ifdef __GLIBC__
        // Drawing them left the heap strewn with freed scratch; the program now idles.
        ::malloc_trim(0);
#endif
        work->done.store(true, std::memory_order_release);
    });
}

bool OverlayHostView::isWarmingUp() const { return warming_ && !warming_->done.load(std::memory_order_acquire); }

bool OverlayHostView::holdsWarmUpLayout() const
{
    return warming_ && warming_->done.load(std::memory_order_acquire)
           && (warming_->tree.node || !warming_->tree.children.empty());
}

std::vector<Rect> OverlayHostView::prepareFrame(Size size, const HostedDrawContext& context)
{
    // The ticker hears about this frame now; its request for the next tick must not
    // ask for another frame from inside this one.
    const bool wasPainting = painting_;
    painting_ = true;
    // A finished warm-up's pictures join the kept ones; an unfinished one is not waited for.
    if (warming_ && warming_->done.load(std::memory_order_acquire)) {
        if (!warming_->cancelled)
            layers_.adoptWarm(std::move(warming_->layers), warming_->replacesEarlier);
        warming_.reset();
    }
    lastScale_ = context.scale > 0 ? context.scale : 2;
    const std::optional<int> presentation = state_ ? std::optional<int>(state_->presentationID()) : std::optional<int>();
    const Rect whole(0, 0, size.width, size.height);
    // Another size, scale or place on the desktop, or a new presentation (a new
    // backdrop behind it), changes every pixel.
    const quint64 backdropGeneration = backdrop_ ? backdrop_->generation() : 0;
    const bool comparable = !frame_.isEmpty() && frameSize_ == size && frameContext_.scale == context.scale
                            && frameContext_.originInGlobal == context.originInGlobal
                            && framePresentation_ == presentation && frameBackdrop_ == backdropGeneration;
    std::optional<std::vector<Rect>> ticked;
    if (comparable && frameSettled_ && !stateChangedSinceFrame_ && state_ && state_->pendingChanges().none()
        && (!animator_ || !animator_->isAnimating()) && hoveredIndex() == frameHovered_)
        ticked = tickHub();
    std::vector<Rect> damage;
    frameTicked_ = ticked.has_value();
    if (ticked) {
        damage = std::move(*ticked);
    } else {
        stateChangedSinceFrame_ = false;
        frameHovered_ = hoveredIndex();
        if (animator_)
            animator_->resetSampledInFlight();
        kit::PaintedFrame next(kit::layout(body(), size));
        // Values sampled before they came to rest would stay in a frame only ticked on,
        // or on the screen: asked once the frame is built, the animator could say all
        // is at rest though the frame was sampled a moment before.
        frameSettled_ = !animator_ || (!animator_->isAnimating() && !animator_->sampledInFlight());
        damage = comparable ? kit::damagedRects(frame_, next) : std::vector<Rect>{whole};
        frame_ = std::move(next);
    }
    // Asked after the body is built: a reveal starts animating in the frame that first draws it.
    frameAtRest_ = state_ && state_->isRevealed() && (!animator_ || !animator_->isAnimating());
    // What the frame before drew straight is drawn again, now as its kept pictures.
    if (comparable)
        for (const Rect& r : layers_.drawnStraight(frameContext_.scale))
            damage.push_back(r);
    // A frame that changes no pixel of one painted is on the screen already.
    const bool onScreen = comparable && damage.empty() && framePainted_;
    // What the paint of this frame shows: the cards are in it once it was laid out revealed.
    frameRevealed_ = state_ && state_->isVisible() && state_->isRevealed();
    framePainted_ = onScreen;
    if (onScreen)
        noteCardsShown();
    frameSize_ = size;
    frameContext_ = context;
    framePresentation_ = presentation;
    frameBackdrop_ = backdropGeneration;
    if (ticker_)
        ticker_->frameDrawn();
    painting_ = wasPainting;
    return kit::coalescedRects(damage, whole);
}

std::optional<std::vector<Rect>> OverlayHostView::tickHub()
{
    if (!ticker_ || !ticker_->isRunning())
        return std::nullopt;
    wheel_.animator = animator_.get();
    wheel_.frameDate = ticker_->frameDate();
    wheel_.displayScale = lastScale_;
    auto layers = OverlayView{*state_, hoveredIndex(), animator_.get(), &wheel_}.hubMotionLayers(environment());
    if (layers.empty())
        return std::nullopt;
    std::vector<std::pair<QString, kit::LayoutNode>> subtrees;
    subtrees.reserve(layers.size());
    for (auto& [identity, view] : layers) {
        const kit::LayoutNode* at = frame_.find(identity);
        if (!at)
            return std::nullopt;
        subtrees.emplace_back(identity, kit::layoutIn(view, at->frame));
    }
    return frame_.replace(std::move(subtrees));
}

namespace {

// Nodes that only place what they hold: drawn, they draw their child as it is.
bool onlyPlaces(const kit::Node& n)
{
    if (const auto* o = n.as<kit::OpacityEffect>())
        return o->value >= 1;
    return n.is<kit::Stack>() || n.is<kit::FixedFrame>() || n.is<kit::FlexibleFrame>() || n.is<kit::Padding>()
           || n.is<kit::Identity>() || n.is<kit::AccessibilityInfo>() || n.is<kit::HitTesting>() || n.is<kit::ZIndex>()
           || n.is<kit::Tooltip>() || n.is<kit::Position>() || n.is<kit::Offset>() || n.is<kit::FixedSize>();
}

bool hasIdentity(const kit::LayoutNode& n, const QString& id)
{
    const auto* i = n.node->as<kit::Identity>();
    return i && i->id == id;
}

// The stack holding the hub's layers, when everything above it only places it.
const kit::LayoutNode* hubStack(const kit::LayoutNode& root)
{
    const QString halo = RadialArrangement::haloID();
    const kit::LayoutNode* n = &root;
    while (n->node) {
        for (const kit::LayoutNode& c : n->children)
            if (hasIdentity(c, halo))
                return n->node->is<kit::Stack>() ? n : nullptr;
        if (n->children.size() != 1 || !onlyPlaces(*n->node))
            return nullptr;
        n = &n->children[0];
    }
    return nullptr;
}

} // namespace

bool OverlayHostView::paintHubTick(QPainter& painter, const kit::RenderContext& render)
{
    const kit::LayoutNode* stack = hubStack(frame_.tree());
    auto* target = dynamic_cast<QImage*>(painter.device());
    if (!stack || !target || !painter.hasClipping() || painter.transform().type() > QTransform::TxScale)
        return false;
    // The layers in the order they paint, as the stack paints them.
    std::vector<const kit::LayoutNode*> order;
    for (const kit::LayoutNode& c : stack->children)
        order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const kit::LayoutNode* a, const kit::LayoutNode* b) { return a->zIndex() < b->zIndex(); });
    const QString moving[] = {RadialArrangement::haloID(), RadialArrangement::ringID(), RadialArrangement::couplingID()};
    auto moves = [&](const kit::LayoutNode& n) {
        return std::any_of(std::begin(moving), std::end(moving), [&](const QString& id) { return hasIdentity(n, id); });
    };
    // Steps: a moving layer, or the index of a run of still ones.
    struct Step {
        const kit::LayoutNode* moving = nullptr;
        std::size_t run = 0;
    };
    std::vector<Step> steps;
    std::vector<std::vector<const kit::LayoutNode*>> runs;
    std::vector<const kit::Node*> nodes;
    for (const kit::LayoutNode* n : order) {
        if (moves(*n)) {
            steps.push_back({n, 0});
            continue;
        }
        if (steps.empty() || steps.back().moving) {
            steps.push_back({nullptr, runs.size()});
            runs.emplace_back();
        }
        runs.back().push_back(n);
        nodes.push_back(n->node.get());
    }
    const QRegion clip = painter.transform().map(painter.clipRegion());
    const QRect wanted = clip.boundingRect();
    const QRect whole = target->rect();
    // A repaint of most of the panel (an exposure) gains nothing from pictures of it.
    if (wanted.isEmpty() || 2 * qint64(wanted.width()) * wanted.height() > qint64(whole.width()) * whole.height())
        return false;
    const quint64 backdrop = backdrop_ ? backdrop_->generation() : 0;
    const std::optional<int> presentation = state_ ? std::optional<int>(state_->presentationID()) : std::nullopt;
    const bool kept = hubStills_ && hubStills_->nodes == nodes && hubStills_->scale == render.scale
                      && hubStills_->origin == render.panelOrigin && hubStills_->backdrop == backdrop
                      && hubStills_->presentation == presentation && hubStills_->deviceSize == whole.size()
                      && hubStills_->device.contains(wanted);
    if (!kept) {
        // Drawn over a little more than this tick asks for: the halo's breath moves
        // the damage by a point or so from tick to tick.
        const int margin = int(std::ceil(6 * render.scale));
        auto stills = std::make_unique<HubStills>();
        stills->nodes = nodes;
        stills->scale = render.scale;
        stills->origin = render.panelOrigin;
        stills->backdrop = backdrop;
        stills->presentation = presentation;
        stills->deviceSize = whole.size();
        stills->device = wanted.adjusted(-margin, -margin, margin, margin).intersected(whole);
        // Drawn where the panel draws them, so that every kept picture they draw
        // through is the panel's own.
        QImage canvas(whole.size(), QImage::Format_ARGB32_Premultiplied);
        for (const auto& run : runs) {
            for (int y = stills->device.top(); y <= stills->device.bottom(); ++y)
                std::memset(canvas.scanLine(y) + 4 * stills->device.left(), 0, 4 * std::size_t(stills->device.width()));
            {
                QPainter p(&canvas);
                p.setClipRect(stills->device);
                p.setTransform(painter.transform());
                kit::LayoutNode tree{stack->node, stack->frame, std::nullopt, {}};
                for (const kit::LayoutNode* n : run)
                    tree.children.push_back(*n);
                kit::render(p, tree, render);
            }
            for (const kit::LayoutNode* n : run)
                stills->keys += kit::keptLayerKeys(painter, *n, render);
            // Only the rows and columns the run paints are kept (the well's and the
            // caption's are a part of the damage).
            const QImage drawn = canvas.copy(stills->device);
            const std::vector<RowSpan> spans = kit::paintedSpans(drawn);
            int top = int(spans.size()), bottom = -1, left = drawn.width(), right = 0;
            for (int y = 0; y < int(spans.size()); ++y)
                if (!spans[std::size_t(y)].isEmpty()) {
                    top = std::min(top, y);
                    bottom = y;
                    left = std::min(left, spans[std::size_t(y)].begin);
                    right = std::max(right, spans[std::size_t(y)].end);
                }
            HubStills::Run picture;
            if (bottom >= top) {
                const QRect part(QPoint(left, top), QPoint(right - 1, bottom));
                picture.image = drawn.copy(part);
                picture.at = stills->device.topLeft() + part.topLeft();
                for (int y = top; y <= bottom; ++y) {
                    const RowSpan& r = spans[std::size_t(y)];
                    picture.spans.push_back(r.isEmpty() ? RowSpan{} : RowSpan{r.begin - left, r.end - left});
                }
            }
            stills->runs.push_back(std::move(picture));
        }
        hubStills_ = std::move(stills);
    }
    const QTransform t = painter.transform();
    for (const QRect& part : clip) {
        painter.save();
        painter.resetTransform();
        painter.setClipRect(part, Qt::ReplaceClip);
        painter.setTransform(t);
        for (const Step& step : steps) {
            if (step.moving) {
                kit::render(painter, *step.moving, render);
                continue;
            }
            const HubStills::Run& run = hubStills_->runs[step.run];
            if (run.image.isNull())
                continue;
            const kit::KnownRectClip known(&painter, part);
            if (!kit::compositeOnto(painter, run.image, run.at, kit::BlendMode::normal, painter.opacity(), &run.spans)) {
                painter.save();
                painter.resetTransform();
                painter.drawImage(run.at, run.image);
                painter.restore();
            }
        }
        painter.restore();
    }
    return true;
}

void OverlayHostView::paint(QPainter& painter, Size size, const HostedDrawContext& context)
{
    // A paint nobody prepared for (a host that never asks) draws the state as it is now.
    if (frame_.isEmpty() || frameSize_ != size || frameContext_.scale != context.scale
        || frameContext_.originInGlobal != context.originInGlobal)
        prepareFrame(size, context);
    painting_ = true;
    // Kept layers hold the desktop behind the panel: a new presentation sees anew.
    const bool firstOfPresentation = state_ && layers_.beginPresentation(state_->presentationID());
    if (!firstOfPresentation && backdrop_ && paintedBackdrop_ != backdrop_->generation()) {
        // The desktop changed beneath the shown panel: the kept layers hold the old one.
        layers_.clearPresentation();
    }
    if (backdrop_)
        paintedBackdrop_ = backdrop_->generation();
    const kit::LayoutNode& tree = frame_.tree();
    kit::RenderContext render;
    render.backdrop = backdrop_;
    render.panelOrigin = context.originInGlobal;
    render.scale = context.scale;
    render.layerCache = &layers_;
    const bool ticked = frameTicked_ && !firstOfPresentation && paintHubTick(painter, render);
    if (!ticked)
        kit::render(painter, tree, render);
    // The pictures the stills were drawn through stay for the frame that draws them
    // again. Marking each as used on every tick cost more than the lookups warrant: a
    // tick drops nothing, and every second of ticks one drops what went unused.
    bool keepsAll = false;
    if (ticked) {
        keepsAll = ++ticksKeepingAll_ < kTicksKeepingAll && !(warmCheckDue_ && frameAtRest_);
        if (!keepsAll)
            layers_.keep(hubStills_->keys);
    }
    // Whether the warm-up was for this wheel shows in a frame that draws all of it: one
    // revealed and at rest, not a reveal's (its first draws nothing of the cards, the
    // next only the first few).
    if (firstOfPresentation)
        warmCheckDue_ = true;
    if (warmCheckDue_ && frameAtRest_) {
        warmCheckDue_ = false;
        layers_.dropUnusedWarm();
    }
    if (keepsAll) {
        layers_.endFrameKeepingAll();
    } else {
        ticksKeepingAll_ = 0;
        layers_.endFrame();
    }
    // A tick changes only the hub's moving layers, which say nothing to accessibility.
    if (!ticked) {
        accessibility_.clear();
        for (const kit::AccessibilityNode& n : kit::collectAccessibility(tree))
            accessibility_.push_back(hosted(n));
    }
    // Read by the latency benchmark against the press's line: the same monotonic clock.
    if (firstOfPresentation && clock_ && state_->isVisible())
        Log::overlay().debug(QStringLiteral("first frame of presentation %1 painted at %2 ms monotonic")
                                 .arg(state_->presentationID())
                                 .arg(double(clock_->uptimeNanoseconds()) / 1e6, 0, 'f', 3));
    framePainted_ = true;
    noteCardsShown();
    painting_ = false;
}

void OverlayHostView::noteCardsShown()
{
    // Read by the latency benchmark: the first frame on the screen that was laid out
    // revealed (its cards at the reveal's start values or on their way in). The state
    // may be revealed already while a frame laid out before is painted.
    if (!clock_ || !state_ || !frameRevealed_ || !framePainted_ || !state_->isVisible() || !state_->isRevealed()
        || cardsDrawnPresentation_ == state_->presentationID() || framePresentation_ != state_->presentationID())
        return;
    cardsDrawnPresentation_ = state_->presentationID();
    Log::overlay().debug(QStringLiteral("cards first drawn in presentation %1 at %2 ms monotonic")
                             .arg(state_->presentationID())
                             .arg(double(clock_->uptimeNanoseconds()) / 1e6, 0, 'f', 3));
}

} // namespace ambrellis
