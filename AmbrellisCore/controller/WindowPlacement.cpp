/*
 * Runs a caller's placement of another application's window once that window is out of full
 * screen, and reports the frames the window then takes to a sink. A request either places at once
 * or becomes a chain of scheduled polls that ends in a settle delay, a passed deadline or a window
 * that stopped answering. Waits and frame follows are stored per window with a generation number,
 * and a scheduled callback acts only while the number it captured is still the stored one. The
 * object must be held by a shared pointer, because those callbacks reach it through
 * weak_from_this().
 */
#include "controller/WindowPlacement.h"

#include "common/Log.h"
#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "windows/AXBridge.h"

namespace ambrellis {

namespace {

const QString kFullScreen = QStringLiteral("AXFullScreen");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The frame a window reports, when both halves read.
std::optional<Rect> reportedFrame(const AXElementRef& element)
{
    const std::optional<Point> position = AXBridge::point(element, QStringLiteral("AXPosition"));
    const std::optional<Size> size = AXBridge::size(element, QStringLiteral("AXSize"));
    if (!position || !size)
        return std::nullopt;
    return Rect(*position, *size);
}

// An element that no longer answers (gone, or past its messaging timeout) will take
// no frame either.
bool stoppedAnswering(AXError error) { return error == AXError::invalidElement || error == AXError::cannotComplete; }

} // namespace

WindowPlacement::WindowPlacement(std::shared_ptr<const Clock> clock, std::shared_ptr<Scheduler> mainThread,
                                 std::shared_ptr<Accessibility> accessibility, FrameSink onFrame)
    : clock_(std::move(clock)), mainThread_(std::move(mainThread)), accessibility_(std::move(accessibility)),
      onFrame_(std::move(onFrame))
{}

// Defined here because the header only forward declares AXObserver, and the unique_ptr in each
// stored follow needs the complete type to delete it.
WindowPlacement::~WindowPlacement() = default;

void WindowPlacement::afterLeavingFullScreenIfNeeded(const WindowEntry& entry, const AXElementRef& element,
                                                     Placement placement)
{
    // Every request takes a new generation for its window, so a wait still running for
    // an older request never places its frame over a newer one placed at once.
    const quint64 generation = ++fullScreenFollowThroughGeneration_;
    const WindowID window = entry.windowID;
    fullScreenFollowThroughs_[window] = generation;
    // Only a definite true starts a wait; any other reading places the window at once.
    if (AXBridge::boolean(element, kFullScreen) != true) {
        // With the entry gone, a poll left over from an older request finds nothing current and
        // stops.
        fullScreenFollowThroughs_.erase(window);
        placement();
        return;
    }
    // The outcome of this write is only logged. If it has no effect, the polls keep reading full
    // screen until the deadline, which then places the window anyway.
    setFullScreen(entry, false);
    const quint64 deadline = clock_->uptimeNanoseconds() + quint64(fullScreenExitDeadline * 1e9);
    awaitFullScreenExit(window, element, std::move(placement), generation, deadline);
}

void WindowPlacement::awaitFullScreenExit(WindowID window, AXElementRef element, Placement placement,
                                          quint64 generation, quint64 deadlineNanoseconds)
{
    // An entry that is missing or holds another number ends this wait: if request 7 is polling
    // when request 8 arrives for the same window, the next poll of 7 finds 8 and returns without
    // placing.
    const auto current = [this, window, generation] {
        const auto it = fullScreenFollowThroughs_.find(window);
        return it != fullScreenFollowThroughs_.end() && it->second == generation;
    };
    if (!current())
        return;
    if (clock_->uptimeNanoseconds() >= deadlineNanoseconds) {
        Log::overlay().info(QStringLiteral("full screen exit wait elapsed; placing the window anyway"));
        // Erased before the placement runs, so a new request made from inside it would keep its
        // own entry.
        fullScreenFollowThroughs_.erase(window);
        placement();
        return;
    }

    const std::weak_ptr<WindowPlacement> weak = weak_from_this();
    const AXAttributeResult read = element->attributeValue(kFullScreen);
    if (read.as<bool>() == true) {
        mainThread_->schedule(
            fullScreenPollInterval, [weak, window, element, placement, generation, deadlineNanoseconds] {
                if (auto self = weak.lock())
                    self->awaitFullScreenExit(window, element, placement, generation, deadlineNanoseconds);
            });
        return;
    }
    // Only these two errors drop the placement for good. Any other failed read is treated like a
    // window that has left full screen and goes on to the settle delay.
    if (!read.hasValue() && stoppedAnswering(read.error())) {
        Log::overlay().info(QStringLiteral("full screen exit wait ended: the window stopped answering (%1)")
                                .arg(axErrorName(read.error())));
        fullScreenFollowThroughs_.erase(window);
        return;
    }
    // The entry stays during the settle delay, so a newer request can still replace this one and
    // the window still counts as awaiting. The deadline is not checked again here.
    mainThread_->schedule(fullScreenSettleDelay, [weak, window, placement, generation] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto it = self->fullScreenFollowThroughs_.find(window);
        if (it == self->fullScreenFollowThroughs_.end() || it->second != generation)
            return;
        self->fullScreenFollowThroughs_.erase(it);
        placement();
    });
}

void WindowPlacement::followPlacedFrame(const WindowEntry& entry, const AXElementRef& element)
{
    const WindowID window = entry.windowID;
    if (const std::optional<Rect> placed = reportedFrame(element))
        onFrame_(*placed, window);
    // Dropping the previous follow first means the window is left unfollowed if any step below
    // fails.
    placedFrameFollows_.erase(window);
    if (!accessibility_)
        return;
    const std::weak_ptr<WindowPlacement> weak = weak_from_this();
    std::unique_ptr<AXObserver> observer =
        accessibility_->createObserver(entry.processID, [weak, window](const AXElementRef& e, const QString&) {
            auto self = weak.lock();
            if (!self || !e)
                return;
            if (const std::optional<Rect> placed = reportedFrame(e))
                self->onFrame_(*placed, window);
        });
    if (!observer)
        return;
    const bool moved = observer->addNotification(element, QStringLiteral("AXMoved")) == AXError::success;
    const bool resized = observer->addNotification(element, QStringLiteral("AXResized")) == AXError::success;
    // One accepted notification is enough to follow the window.
    if (!moved && !resized)
        return;
    // With follow 4 starting at 0 s and follow 5 at 0.6 s, the timer at 1.0 s finds generation 5
    // and leaves it alone; the timer at 1.6 s ends it.
    const quint64 generation = ++placedFrameFollowGeneration_;
    placedFrameFollows_[window] = PlacedFrameFollow{std::move(observer), generation};
    mainThread_->schedule(placedFrameFollowSeconds, [weak, window, generation] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto it = self->placedFrameFollows_.find(window);
        if (it != self->placedFrameFollows_.end() && it->second.generation == generation)
            self->placedFrameFollows_.erase(it);
    });
}

void WindowPlacement::setFullScreen(const WindowEntry& entry, bool on)
{
    if (!entry.axElement)
        return;
    const bool accepted = entry.axElement->setAttributeValue(kFullScreen, AXAttributeValue(on)) == AXError::success;
    Log::overlay().info(
        QStringLiteral("full screen %1 %2; accepted: %3")
            .arg(on ? QStringLiteral("enter") : QStringLiteral("exit"), entry.applicationName, boolText(accepted)));
}

} // namespace ambrellis
