#pragma once

#include "platform/ScreenCapture.h"
#include "platform/simulated/SimulatedDesktop.h"

#include <QColor>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace ambrellis {

// Screen capture of the simulated desktop. The window list holds its normal
// windows; a capture draws a test image of the configured size whose colour tells
// the window (colorFor). Refused without the desktop's screen-capture access.
// Tests can hold queries and captures to overlap them with other work.
class SimulatedScreenCapture final : public ScreenCapture {
public:
    explicit SimulatedScreenCapture(SimulatedDesktop& desktop) : desktop_(desktop) {}
    ~SimulatedScreenCapture() override; // releases what is held

    CaptureResult<ShareableContent> shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) override;
    CaptureResult<QImage> captureImage(const ShareableWindow& window,
                                       const CaptureConfiguration& configuration) override;

    static QColor colorFor(WindowID window);

    struct Capture {
        WindowID window = 0;
        CaptureConfiguration configuration;
    };
    std::vector<Capture> captures() const; // in the order they were asked
    std::size_t contentQueryCount() const;
    std::size_t maximumConcurrentCaptures() const;

    // Every listing fails with this description while set (empty: answers again).
    void setContentFailure(const QString& description);
    void failCaptures(WindowID window, const QString& description);
    // The window draws something new: its next capture differs from the last (one
    // pixel in a colour of its own), as a window that repaints would.
    void changeContents(WindowID window);

    // While holding, queries (or captures) wait until released. Waiting for them gives
    // up after ten seconds of real time and answers false.
    void setHoldsContentQueries(bool holds);
    void setHoldsCaptures(bool holds);
    bool waitForHeldContentQueries(std::size_t count);
    bool waitForHeldCaptures(std::size_t count);
    void releaseContentQueries();
    void releaseCaptures();

private:
    struct Gate {
        bool holds = false;
        std::size_t waiting = 0;
        quint64 generation = 0;
    };
    void pass(Gate& gate, std::unique_lock<std::mutex>& lock);
    bool waitFor(Gate& gate, std::size_t count);

    SimulatedDesktop& desktop_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Gate contentGate_;
    Gate captureGate_;
    bool closing_ = false;
    QString contentFailure_;
    std::map<WindowID, QString> captureFailures_;
    std::map<WindowID, int> revisions_;
    std::vector<Capture> captures_;
    std::size_t contentQueries_ = 0;
    std::size_t running_ = 0;
    std::size_t maximumRunning_ = 0;
};

} // namespace ambrellis
