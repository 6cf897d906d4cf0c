#include "controller/SwitcherController.h"

#include "browsers/ThumbnailService.h"
#include "controller/BrowserRequests.h"
#include "overlay/OverlayState.h"
#include "windows/PermissionsManager.h"

namespace ambrellis {

namespace {

// Only the flat styles in window view draw captures, and only with Screen Recording.
bool capturesWanted(const OverlayState& state, const PermissionsManager& permissions)
{
    const OverlayLayoutStyle style = state.layoutStyle();
    return state.viewMode() == OverlayViewMode::window
           && (style == OverlayLayoutStyle::strip || style == OverlayLayoutStyle::grid
               || style == OverlayLayoutStyle::list)
           && permissions.status(Authorization::screenRecording) == AuthorizationStatus::granted;
}

// Each still is captured at the size its card's artwork area shows it, so a card draws
// it sharp and needs no copy at another size.
Size cardStillBox(const OverlayState& state)
{
    const OverlayCardMetrics metrics = state.cardMetrics();
    return {metrics.size.width, metrics.artworkHeight};
}

} // namespace

std::function<void(WindowID, const QImage&)> SwitcherController::imageSink()
{
    std::weak_ptr<SwitcherController> weak = weak_from_this();
    return [weak](WindowID window, const QImage& image) {
        if (auto self = weak.lock())
            self->state_->setThumbnail(window, image);
    };
}

void SwitcherController::startCaptures(const std::vector<WindowEntry>& entries, double backingScale)
{
    std::vector<WindowEntry> windows;
    for (const WindowEntry& entry : entries) {
        if (entry.isWindow())
            windows.push_back(entry);
    }
    if (windows.empty() || !capturesWanted(*state_, permissions_))
        return;
    // A new generation silences every older still, preview and live pass.
    const quint64 token = thumbnails_.beginGeneration();
    captureToken_ = token;
    refreshSelectedPreview(backingScale);
    thumbnails_.captureStills(windows, backingScale, token, imageSink(), cardStillBox(*state_));
}

void SwitcherController::refreshSelectedPreview(double backingScale)
{
    if (!capturesWanted(*state_, permissions_))
        return;
    const std::optional<WindowEntry> selected = state_->selectedEntry();
    if (!selected || !selected->isWindow())
        return;
    const quint64 token = captureToken_;
    std::weak_ptr<SwitcherController> weak = weak_from_this();
    auto sink = imageSink();
    deliverOnMainThread(thumbnails_.captureSelectedPreview(*selected, backingScale, token, sink), platform_.mainThread,
                        [weak, card = *selected, backingScale, token, sink] {
                            auto self = weak.lock();
                            if (!self)
                                return;
                            // Two quick selection changes race their previews: only the
                            // card still selected may start the live loop. So do two
                            // quick batches (each typed character starts one): a preview
                            // of an older batch that finishes last would replace the
                            // current loop by one that delivers nothing.
                            const std::optional<WindowEntry> now = self->state_->selectedEntry();
                            if (!now || now->id() != card.id() || self->captureToken_ != token)
                                return;
                            self->thumbnails_.startLiveStream(card, backingScale, token, sink);
                        });
}

} // namespace ambrellis
