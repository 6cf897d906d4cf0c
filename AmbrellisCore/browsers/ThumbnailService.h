#pragma once

#include "common/Geometry.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/ScreenCapture.h"
#include "platform/WorkQueue.h"
#include "windows/WindowEntry.h"

#include <QFuture>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

// Still images of other applications' windows: small stills for the window cards, a
// larger one of the selected card, a live refresh of the selected card every 100 ms
// and one-off previews of a given size. Every image delivered through a callback
// belongs to a capture generation (its token) and is dropped once that generation
// has ended, so a dismissed or replaced presentation never receives late images:
// the token is checked when the capture finishes and again on the main thread just
// before the image is handed over.
//
// An actor: its state sits under one mutex; screenshots run on its own concurrent
// queue, at most four card stills at once. Callbacks run on the main thread.
class ThumbnailService final {
public:
    using ImageCallback = std::function<void(WindowID window, const QImage& image)>;

    static constexpr int maximumConcurrentStills = 4;
    static constexpr double shareableContentLifetime = 0.5; // seconds, monotonic
    static constexpr double liveStreamInterval = 0.1;       // seconds between passes
    // A window that shows the same picture pass after pass is not handed over again
    // (its card would be redrawn for nothing); after liveStreamIdlePasses such passes
    // in a row it is looked at every liveStreamIdleInterval until it changes, when the
    // loop is back at liveStreamInterval.
    static constexpr int liveStreamIdlePasses = 10;
    static constexpr double liveStreamIdleInterval = 0.5;

    // The boxes window captures are fitted into, in points (times the display scale
    // for pixels): a card still fills its card's artwork area (the strip's, 208 x 104,
    // unless the caller names another), so it is drawn at the size it was captured at;
    // the selected card's preview and its live refresh get twice the strip's (416 x 208).
    static constexpr Size cardCaptureBox{208, 104};
    static constexpr Size previewCaptureBox{416, 208};

    // The capture service and the scheduler must outlive the service.
    ThumbnailService(ScreenCapture& capture, Scheduler& mainThread, const Clock& clock = Clock::system());
    ~ThumbnailService(); // ends the live refresh and waits for running captures
    ThumbnailService(const ThumbnailService&) = delete;
    ThumbnailService& operator=(const ThumbnailService&) = delete;

    // Advances the generation and answers it: the token of the captures that follow.
    quint64 beginGeneration();
    // Stills of the window cards in the card box (points) times the scale; images
    // arrive in the order their captures finish. The future ends when every capture has.
    QFuture<void> captureStills(const std::vector<WindowEntry>& entries, double scale, quint64 token,
                                ImageCallback onImage, Size cardBox = cardCaptureBox);
    // One still fitted into the pixel size; none for a minimised window, one that is
    // not shareable, or a failed capture. No token: the caller awaits it directly.
    QFuture<std::optional<QImage>> capturePreview(const WindowEntry& entry, Size pixelSize);
    // One still of the selected card in the preview box times the scale.
    QFuture<void> captureSelectedPreview(const WindowEntry& entry, double scale, quint64 token, ImageCallback onImage);
    // Replaces any live refresh by one for this window (none for a minimised one).
    // Main thread: the passes run on the scheduler.
    void startLiveStream(const WindowEntry& entry, double scale, quint64 token, ImageCallback onImage);
    void stopLiveStream();
    // Ends the live refresh, makes every outstanding token stale and forgets the
    // cached window list.
    void teardown();

    quint64 generation() const;
    std::optional<WindowID> liveStreamWindowID() const;
    bool isLiveStreamRunning() const;

    // Blocks until every capture started so far has finished (tests, shutdown).
    void waitForCaptures();

    // The pixel size a window of this frame is captured at inside the box: the
    // window's aspect ratio, rounded, at least one pixel each way. None for an empty
    // frame.
    static std::optional<CaptureConfiguration> configuration(const Rect& frame, Size pixelBox);
    // One screenshot of one window, fitted into the pixel box; failures are logged.
    static std::optional<QImage> captureImage(ScreenCapture& capture, const ShareableWindow& window, Size pixelBox);

private:
    struct State;
    struct Batch;

    std::optional<ShareableContent> shareableContent();
    bool isCurrent(quint64 token) const;
    // Checks the token, then hands the image over on the main thread if it still holds.
    void deliver(quint64 token, WindowID window, QImage image, const ImageCallback& onImage);
    void runStills(const std::shared_ptr<Batch>& batch);
    void scheduleLivePass(quint64 serial, double delay);
    void livePass(quint64 serial);
    void cancelLiveStreamLocked();

    ScreenCapture& capture_;
    Scheduler& mainThread_;
    const Clock& clock_;
    std::shared_ptr<State> state_; // held weakly by deliveries waiting on the main thread
    WorkQueue queue_;
};

} // namespace ambrellis
