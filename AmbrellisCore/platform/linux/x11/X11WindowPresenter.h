#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ambrellis {

// Puts a window's pixels on the screen from MIT-SHM images of its own, on a connection
// of its own that no thread reads: nothing waits on the server per frame, and nothing
// wakes when it answers. Two images, so one is drawn while the server may still read
// the other; whether it has is learnt from the reply to a request sent after the puts,
// taken only when it is in (a frame waits only when the server still reads both).
// Damaged rectangles only are put; the image drawn next is first brought up to date
// with what was drawn into the other since. Main thread only.
class X11WindowPresenter {
public:
    // Connects to `display` (empty: $DISPLAY) and attaches two images of `capacity`
    // pixels (resident only where frames have been drawn). Null with the reason when
    // the server offers no MIT-SHM, refuses to share memory with us (a client on
    // another machine) or cannot be reached.
    static std::unique_ptr<X11WindowPresenter> open(const QString& display, QSize capacity, QString* whyNot);
    ~X11WindowPresenter();
    X11WindowPresenter(const X11WindowPresenter&) = delete;
    X11WindowPresenter& operator=(const X11WindowPresenter&) = delete;

    // Presents into `window` from now on (two round trips when it changes: its depth
    // and visual, asked on `madeOn`, the connection that made it, when given). False
    // with the reason when it is not on this server or its pixels are not 32-bit BGRA.
    bool bind(std::uint32_t window, xcb_connection_t* madeOn, QString* whyNot);
    std::uint32_t window() const { return window_; }

    // The picture (ARGB32 premultiplied, `pixels` large) to draw the next frame into.
    // It holds the frame put last, unless `*drawWhole` is set: then it holds nothing
    // (a new size, or no frame since forgetFrames) and all of it must be drawn. Null
    // once presenting failed. `overwritten` (pixels) is what the caller draws over
    // whole, every pixel replaced: it is not first brought up to date.
    QImage* beginFrame(QSize pixels, bool* drawWhole, const QRegion& overwritten = {});
    // Puts `region` (pixels) of the picture beginFrame gave. With `orderedAfter`, a
    // connection whose requests change the window (Qt's: its map, its geometry), the
    // puts are sent on it, so the server takes them after those; so are the ones after,
    // until the server has answered. False once presenting failed.
    bool put(const QRegion& region, xcb_connection_t* orderedAfter = nullptr);
    // Puts `region` of the frame put last again (an exposure: the server lost those
    // pixels). False when no frame of `pixels` is held, or presenting failed.
    bool putAgain(const QRegion& region, QSize pixels, xcb_connection_t* orderedAfter = nullptr);
    bool holdsFrame(QSize pixels) const;
    // The window was unmapped: the next frame is drawn whole.
    void forgetFrames();

    // Why presenting stopped (a put refused, the connection broken); empty while it works.
    const QString& failure() const { return failure_; }
    // Waits until the server has taken every put (tests read the window back after it).
    void waitForPuts();
    // While the window is unmapped: has the server do once, on a pixmap of the
    // window's size that it frees at once, what the next showing costs it in memory
    // a long pause lets go cold on a virtual machine (the pixmap it makes for a
    // translucent window at each map, the read of the image the first frame is put
    // from). Nothing without a frame's size or once presenting failed.
    void keepWarm();

private:
    struct Buffer {
        std::uint32_t seg = 0;
        std::uint8_t* bits = nullptr;
        std::size_t bytes = 0;
        QImage picture;
        bool holdsFrame = false;
        QRegion stale; // pixels drawn into the other image since this one's frame
        // The request after this image's last puts, on `connection` (0: none pending).
        xcb_connection_t* connection = nullptr;
        unsigned int fence = 0;
        std::vector<xcb_void_cookie_t> puts;
    };

    X11WindowPresenter() = default;
    bool attach(Buffer& b, std::size_t bytes, QString* whyNot);
    void detach(Buffer& b);
    // Whether the server is done reading `b`; waits for it with `wait`.
    bool settled(Buffer& b, bool wait);
    bool send(Buffer& b, const QRegion& region, xcb_connection_t* orderedAfter);
    void fail(const QString& why);

    xcb_connection_t* c_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint8_t depth_ = 0;
    std::uint32_t gc_ = 0;
    std::uint32_t rehearsal_ = 0; // the pixmap id keepWarm makes and frees each time
    std::array<Buffer, 2> buffers_;
    QSize size_;
    int current_ = -1; // the image put last
    int drawing_ = -1; // the image beginFrame gave
    QString failure_;
};

} // namespace ambrellis
