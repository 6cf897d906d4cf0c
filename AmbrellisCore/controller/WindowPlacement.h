#pragma once

#include "platform/AXElementRef.h"
#include "windows/WindowEntry.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <unordered_map>

namespace ambrellis {

class Accessibility;
class AXObserver;
class Clock;
class Scheduler;

// The waits and follows around placing another application's window: a window in
// full screen is first taken out of it and placed once it has left, and a placed
// window's card takes the frames the window reports for a while after. Each window
// keeps only its newest request. Confined to the main thread.
//
// Owned by a shared pointer: what it schedules holds it weakly and does nothing once
// it is gone.
class WindowPlacement final : public std::enable_shared_from_this<WindowPlacement> {
public:
    // A tile or move of a full-screen window first takes it out of full screen and
    // waits, reading the attribute every poll interval, for at most the deadline
    // (monotonic); a read that no longer reports full screen is followed by the
    // settle delay before the window is placed.
    static constexpr double fullScreenExitDeadline = 2.0;
    static constexpr double fullScreenPollInterval = 0.05;
    static constexpr double fullScreenSettleDelay = 0.1;
    // The card takes the frame the window reports now, and again on each of its moved
    // or resized notifications for `placedFrameFollowSeconds`: the window manager
    // applies a request later than it is read back.
    static constexpr double placedFrameFollowSeconds = 1.0;

    // The placement itself, run at most once.
    using Placement = std::function<void()>;
    // Told the frame a placed window reports (top-left global coordinates).
    using FrameSink = std::function<void(const Rect& frame, WindowID window)>;

    // `accessibility` may be null: placed frames are then read back once, not followed.
    WindowPlacement(std::shared_ptr<const Clock> clock, std::shared_ptr<Scheduler> mainThread,
                    std::shared_ptr<Accessibility> accessibility, FrameSink onFrame);
    ~WindowPlacement();
    WindowPlacement(const WindowPlacement&) = delete;
    WindowPlacement& operator=(const WindowPlacement&) = delete;

    // Runs the placement now, or once the window has left full screen.
    void afterLeavingFullScreenIfNeeded(const WindowEntry& entry, const AXElementRef& element, Placement placement);
    // Hands on the frame the window reports now and follows its moves and resizes.
    void followPlacedFrame(const WindowEntry& entry, const AXElementRef& element);
    // Writes the window's full-screen attribute; nothing without an element.
    static void setFullScreen(const WindowEntry& entry, bool on);

    // Raised for every placement request; only ever grows.
    quint64 fullScreenFollowThroughGeneration() const { return fullScreenFollowThroughGeneration_; }
    // Whether a request for the window waits for it to leave full screen.
    bool isAwaitingFullScreenExit(WindowID window) const { return fullScreenFollowThroughs_.count(window) > 0; }
    // Whether the window's card still follows its reported frame.
    bool isFollowingPlacedFrame(WindowID window) const { return placedFrameFollows_.count(window) > 0; }

private:
    void awaitFullScreenExit(WindowID window, AXElementRef element, Placement placement, quint64 generation,
                             quint64 deadlineNanoseconds);

    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<Scheduler> mainThread_;
    std::shared_ptr<Accessibility> accessibility_;
    FrameSink onFrame_;

    quint64 fullScreenFollowThroughGeneration_ = 0;
    // The newest placement request of each window: a request for one window never
    // cancels another window's wait for leaving full screen.
    std::unordered_map<WindowID, quint64> fullScreenFollowThroughs_;
    struct PlacedFrameFollow {
        std::unique_ptr<AXObserver> observer;
        quint64 generation = 0;
    };
    std::unordered_map<WindowID, PlacedFrameFollow> placedFrameFollows_;
    quint64 placedFrameFollowGeneration_ = 0;
};

} // namespace ambrellis
