#pragma once

#include "platform/ScreenCapture.h"
#include "platform/linux/x11/XConnection.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ambrellis {

// Window captures with XComposite. Top-level windows are redirected automatically
// (the server still paints the screen), so a covered window keeps its contents in
// its own pixmap; a capture names that pixmap for the window's frame and reads it,
// scaled to the configured size. Minimised, unmapped and other desktops' windows
// have no contents and are not shareable.
class X11ScreenCapture final : public ScreenCapture {
public:
    explicit X11ScreenCapture(std::shared_ptr<XConnection> connection);

    CaptureResult<ShareableContent> shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) override;
    CaptureResult<QImage> captureImage(const ShareableWindow& window,
                                       const CaptureConfiguration& configuration) override;

    // Whether the server offers Composite (0.2 or later, for named pixmaps).
    static bool hasComposite(const XConnection& x);

    // The top-level ancestor of a client window (its frame), 0 when it is gone.
    static xcb_window_t frameOf(const XConnection& x, xcb_window_t client);
    // Pixels of a drawable area as an image, read on the connection for images; null
    // on failure.
    static QImage readImage(const XConnection& x, xcb_drawable_t drawable, int x0, int y0, int width, int height,
                            int depth);
    // The same in two steps, so the server reads while the caller works: the
    // requests, then (once, on any thread) their answer. A request never taken is
    // dropped, its replies discarded.
    class PendingImage {
    public:
        PendingImage() = default;
        PendingImage(PendingImage&& other) noexcept;
        PendingImage& operator=(PendingImage&& other) noexcept;
        ~PendingImage();
        bool isEmpty() const { return bands_.empty(); }

    private:
        friend class X11ScreenCapture;
        void discard();
        xcb_connection_t* connection_ = nullptr;
        std::vector<xcb_get_image_cookie_t> bands_;
        int width_ = 0, height_ = 0, depth_ = 0, bandRows_ = 0;
    };
    static PendingImage requestImage(const XConnection& x, xcb_drawable_t drawable, int x0, int y0, int width,
                                     int height, int depth);
    // On a given connection (which must see the drawable).
    static PendingImage requestImage(xcb_connection_t* connection, xcb_drawable_t drawable, int x0, int y0, int width,
                                     int height, int depth);
    static QImage takeImage(PendingImage& pending);

private:
    bool ensureRedirected();

    std::shared_ptr<XConnection> x_;
    std::mutex mutex_;
    bool redirected_ = false;
};

} // namespace ambrellis
