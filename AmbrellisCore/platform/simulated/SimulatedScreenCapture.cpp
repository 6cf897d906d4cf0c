/*
 * Answers window listings and captures from the simulated desktop's state, in two stages. First,
 * under mutex_, a call is counted, may wait at its gate and picks up any failure the test has set;
 * then, with mutex_ released, it reads the desktop and builds the answer. One condition variable
 * serves both gates, so every change to a gate notifies all waiters and each rechecks its own
 * condition. A test usually turns holding on, starts work on other threads, waits until enough
 * calls are held, then releases them.
 */
#include "platform/simulated/SimulatedScreenCapture.h"

#include <QColor>

#include <algorithm>
#include <chrono>

namespace ambrellis {

namespace {
const QString kDeclined = QStringLiteral("The user declined screen recording for this application.");
}

SimulatedScreenCapture::~SimulatedScreenCapture()
{
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
}

QColor SimulatedScreenCapture::colorFor(WindowID window)
{
    // Window 10 gives 370 % 360 = hue 10, window 11 gives hue 47. As 37 and 360 share no factor,
    // nearby numbers get different hues.
    return QColor::fromHsv(int((window * 37u) % 360u), 200, 220);
}

// The caller must hold lock; waiting gives it up, so tests can reach the gate meanwhile. The
// generation is remembered on entry, so a release frees just the calls already waiting: one that
// arrives at generation 3 leaves at 4, while one arriving after that release waits for 5.
void SimulatedScreenCapture::pass(Gate& gate, std::unique_lock<std::mutex>& lock)
{
    if (!gate.holds)
        return;
    const quint64 generation = gate.generation;
    ++gate.waiting;
    // Wakes waitFor, whose count may have been reached by this caller.
    changed_.notify_all();
    changed_.wait(lock, [&] { return closing_ || gate.generation != generation || !gate.holds; });
    --gate.waiting;
}

bool SimulatedScreenCapture::waitFor(Gate& gate, std::size_t count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return gate.waiting >= count; });
}

CaptureResult<ShareableContent> SimulatedScreenCapture::shareableContent(bool excludeDesktopWindows,
                                                                         bool onScreenWindowsOnly)
{
    {
        std::unique_lock lock(mutex_);
        ++contentQueries_;
        pass(contentGate_, lock);
        // Read after the gate, so a failure set while a query is held applies to that query.
        if (!contentFailure_.isEmpty())
            return CaptureResult<ShareableContent>::failure(contentFailure_);
    }
    return desktop_.read([&](const SimulatedDesktop::State& s) {
        if (!s.screenCaptureAccess)
            return CaptureResult<ShareableContent>::failure(kDeclined);
        ShareableContent content;
        for (const auto& w : s.windows) {
            const bool onScreen = s.isOnScreen(w);
            if ((excludeDesktopWindows && w.isDesktopElement) || (onScreenWindowsOnly && !onScreen))
                continue;
            content.windows.push_back(ShareableWindow{w.number, w.frame, w.pid, w.title, onScreen});
        }
        return CaptureResult<ShareableContent>::success(std::move(content));
    });
}

CaptureResult<QImage> SimulatedScreenCapture::captureImage(const ShareableWindow& window,
                                                           const CaptureConfiguration& configuration)
{
    int revision = 0;
    {
        std::unique_lock lock(mutex_);
        // Recorded before any check, so refused and failed captures appear in captures() too.
        captures_.push_back(Capture{window.windowID, configuration});
        // The count spans just the gate. Without holding, the mutex is kept from here to the
        // decrement, so the maximum stays at 1; it rises above that when captures wait at the gate
        // together.
        ++running_;
        maximumRunning_ = std::max(maximumRunning_, running_);
        pass(captureGate_, lock);
        --running_;
        if (auto f = captureFailures_.find(window.windowID); f != captureFailures_.end())
            return CaptureResult<QImage>::failure(f->second);
        if (auto r = revisions_.find(window.windowID); r != revisions_.end())
            revision = r->second;
    }
    // The window is looked up again now, because it may have closed since it was listed or while
    // the capture was held.
    const auto state = desktop_.read([&](const SimulatedDesktop::State& s) {
        return std::pair{s.screenCaptureAccess, s.window(window.windowID) != nullptr};
    });
    if (!state.first)
        return CaptureResult<QImage>::failure(kDeclined);
    if (!state.second)
        return CaptureResult<QImage>::failure(QStringLiteral("The window is no longer available."));
    if (configuration.width <= 0 || configuration.height <= 0)
        return CaptureResult<QImage>::failure(QStringLiteral("The capture size is empty."));
    QImage image(configuration.width, configuration.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colorFor(window.windowID));
    // The revision goes into red and green of the top-left pixel: revision 300 gives red 44 and
    // green 1. Revision 0 leaves the plain colour.
    if (revision != 0)
        image.setPixel(0, 0, qPremultiply(qRgba(revision % 256, (revision / 256) % 256, 7, 255)));
    return CaptureResult<QImage>::success(std::move(image));
}

void SimulatedScreenCapture::changeContents(WindowID window)
{
    std::lock_guard lock(mutex_);
    ++revisions_[window];
}

std::vector<SimulatedScreenCapture::Capture> SimulatedScreenCapture::captures() const
{
    std::lock_guard lock(mutex_);
    return captures_;
}

std::size_t SimulatedScreenCapture::contentQueryCount() const
{
    std::lock_guard lock(mutex_);
    return contentQueries_;
}

std::size_t SimulatedScreenCapture::maximumConcurrentCaptures() const
{
    std::lock_guard lock(mutex_);
    return maximumRunning_;
}

void SimulatedScreenCapture::setContentFailure(const QString& description)
{
    std::lock_guard lock(mutex_);
    contentFailure_ = description;
}

void SimulatedScreenCapture::failCaptures(WindowID window, const QString& description)
{
    std::lock_guard lock(mutex_);
    // An empty description lifts the failure, so captures of this window work again.
    if (description.isEmpty())
        captureFailures_.erase(window);
    else
        captureFailures_[window] = description;
}

void SimulatedScreenCapture::setHoldsContentQueries(bool holds)
{
    std::lock_guard lock(mutex_);
    contentGate_.holds = holds;
    changed_.notify_all();
}

void SimulatedScreenCapture::setHoldsCaptures(bool holds)
{
    std::lock_guard lock(mutex_);
    captureGate_.holds = holds;
    changed_.notify_all();
}

bool SimulatedScreenCapture::waitForHeldContentQueries(std::size_t count) { return waitFor(contentGate_, count); }

bool SimulatedScreenCapture::waitForHeldCaptures(std::size_t count) { return waitFor(captureGate_, count); }

void SimulatedScreenCapture::releaseContentQueries()
{
    std::lock_guard lock(mutex_);
    ++contentGate_.generation;
    changed_.notify_all();
}

void SimulatedScreenCapture::releaseCaptures()
{
    std::lock_guard lock(mutex_);
    ++captureGate_.generation;
    changed_.notify_all();
}

} // namespace ambrellis
