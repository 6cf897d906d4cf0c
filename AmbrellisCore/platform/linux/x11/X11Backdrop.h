#pragma once

#include "platform/Backdrop.h"
#include "platform/Scheduler.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "platform/linux/x11/XConnection.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace ambrellis {

// What lies behind the overlay on an X11 desktop.
//
// The capture step, just before the panel is mapped, copies the screen (the root
// window, which shows every window however they are composited) over the panel's
// area and the blur's reach around it into a pixmap kept on the server. Given the
// connection that maps the panel, the copy is sent on it ahead of the map, so the
// server makes it first and the press waits for nothing. Once the panel is shown, a
// reader thread of the backdrop's own reads the copy's pixels on the connection for
// images (through shared memory where the server offers it) and blurs them for the
// panel, so neither the map nor a frame waits for them:
// a frame drawn before they are in hand shows the material's flat colour, and the
// frame after they arrive shows the desktop.
//
// While the panel is shown, nothing is read from the screen again (it would show the
// panel): when windows move, resize, restack, appear or go beneath it, the captured
// area is composed afresh from each window's own picture (Composite) in stacking
// order over the root's background, leaving out every window of the panel's
// connection, on the reader thread, and whoever follows the backdrop is told once
// the new picture is in. A panel grown past the capture gets the rest of its monitors
// the same way (on the main thread: it asks in the middle of a frame).
class X11Backdrop final : public Backdrop {
public:
    // `panelConnection` (may be null) is the connection that maps the panel.
    explicit X11Backdrop(std::shared_ptr<XConnection> connection, xcb_connection_t* panelConnection = nullptr);
    ~X11Backdrop() override;

    QImage material(const Rect& area, const BackdropRequest& request, double scale) const override;
    // A material kept from an earlier ask is handed over from it; any other is sampled
    // over the spans alone and not kept (a wedge's glass asks for it once a frame).
    bool materialRows(const Rect& area, const BackdropRequest& request, double scale, QSize size, const RowSpan* spans,
                      const RowSink& row) const override;
    void captureBehind(const Rect& area, double scale) override;
    void panelShown() override;
    void release() override;
    void keepWarm() const override;
    QImage unblurred(const Rect& area, double scale) const override;
    // Takes the pixels first when they are in, so a frame that asks sees them.
    quint64 generation() const override;
    void setChangeHandler(std::function<void()> handler) override { changed_ = std::move(handler); }

    // The global area the last capture covers; absent before the first.
    std::optional<Rect> capturedArea() const;
    // The bytes of each buffer kept to draw materials into (at most four).
    std::vector<std::size_t> keptMaterialMemory() const;

    // The desktop over `rootRegion` (root coordinates, one pixel per point) composed
    // from the shown windows' own pictures over the root's background, without the
    // panel connection's windows. Null without Composite or on failure.
    QImage composed(const Rect& rootRegion) const;
    // Composes the captured area afresh on the reader thread (what a change beneath
    // the shown panel schedules); the picture is replaced, and whoever follows the
    // backdrop told, once it is in and differs. Answers whether one was started.
    bool refresh();
    // Milliseconds the last refresh took on the reader (composition, comparison, blur).
    double lastRefreshMilliseconds() const { return lastRefreshMs_; }
    // Whether the last capture's pixels are in hand (they are read after the map).
    bool hasPicture() const;

private:
    struct Reader;
    struct SnapshotJob;
    QRect pixelsOf(const Rect& area) const;
    // What a material is of, whatever its place: kept ones of one kind share their pixels.
    static QString materialKind(const BackdropRequest& request);
    static QString materialKey(const QString& kind, const QRect& px);
    // A view of the part `px` of a kept material of `kind` that covers it; null without one.
    QImage keptMaterialWithin(const QString& kind, const QRect& px) const;
    // Blurs again when `px` lies beyond what the shared blur covers.
    void coverWithBlur(const QRect& px, double scale) const;
    // The snapshot's pixels: handed to the reader when shown (or first asked for),
    // taken here once read, without waiting. Answers whether they are in hand.
    void requestSnapshot() const;
    bool takeSnapshot(bool forFrame = true) const;
    void notifyChanged() const;
    void adoptSnapshot(const std::shared_ptr<SnapshotJob>& job) const;
    void adoptComposition(const std::shared_ptr<SnapshotJob>& job) const;
    bool startComposition() const;
    void submit(const std::shared_ptr<SnapshotJob>& job) const;
    // Composite is there and the windows redirected (main thread); composeNow() then
    // runs on any thread.
    bool canCompose() const;
    QImage composeNow(const Rect& rootRegion) const;
    void dropCapture();
    // The kept pixmap the screen is copied into before the map; 0 on failure.
    xcb_pixmap_t copyTarget(const Rect& screen);
    void freeCopyTarget();
    // Composes the monitors the panel touches when `area` and `reach` points around
    // it go beyond the capture.
    void reachOut(const Rect& area, double reach) const;
    void replacePicture(QImage picture, const Rect& area) const;
    bool isOwn(xcb_window_t window) const;
    void onEvent(const xcb_generic_event_t& event);
    xcb_connection_t* images() const;

    std::shared_ptr<XConnection> x_;
    xcb_connection_t* panel_ = nullptr;
    std::uint32_t ownBase_ = 0, ownMask_ = 0;
    XConnection::Token events_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void()> changed_;

    struct Capture {
        QImage picture; // capturedArea × scale pixels
        Rect area;      // global top-left points
        double scale = 1;
    };
    mutable std::optional<Capture> capture_;
    // The screen copied on the server before the map, until its pixels are taken.
    struct Snapshot {
        xcb_pixmap_t pixmap = 0;
        xcb_connection_t* owner = nullptr; // where the pixmap was made
        Rect rootArea;
        std::shared_ptr<SnapshotJob> job; // once handed to the reader
        bool wanted = false;              // a frame went without it: draw again when in
    };
    mutable std::optional<Snapshot> snapshot_;
    // The reader's results come to the main thread through a lock of ours (a posted
    // closure would be handed over inside Qt, where ThreadSanitizer cannot follow it).
    mutable MainThreadScheduler deliveries_;
    mutable std::unique_ptr<Reader> reader_;
    xcb_pixmap_t copyPixmap_ = 0;
    xcb_gcontext_t copyGC_ = 0;
    QSize copySize_;
    quint64 hidings_ = 0;
    Rect panelArea_;    // global; the area the shared blur is made for
    Rect monitorsArea_; // global; the monitors the panel's area touches
    Point rootOrigin_;  // root coordinates of the global origin at the capture
    Rect lastRegion_;   // root coordinates of what the last capture copied
    bool shown_ = false;
    bool refreshQueued_ = false;
    mutable bool reachedMonitors_ = false;
    mutable bool redirected_ = false;
    mutable std::optional<bool> composite_;
    mutable xcb_connection_t* images_ = nullptr; // set by canCompose()
    mutable xcb_atom_t rootPixmapAtom_ = 0;
    mutable bool composing_ = false, composeAgain_ = false;
    mutable quint64 captureSerial_ = 0;
    mutable quint64 generation_ = 0;
    mutable double lastRefreshMs_ = 0;
    mutable BlurredBackdrop blurred_;
    struct KeptMaterial {
        QImage image;
        QString kind;     // materialKind() of its request
        QRect pixels;     // where it lies in the capture
        quint64 used = 0; // the ask it was last handed out for
    };
    mutable QHash<QString, KeptMaterial> materials_;
    mutable qint64 materialBytes_ = 0;
    mutable quint64 materialAsks_ = 0;
    void keepMaterial(const QString& key, const QString& kind, const QRect& px, const QImage& image) const;
    void dropMaterials() const;
    // Kept across showings, let go with the read's memory.
    mutable MaterialMemory materialMemory_;
};

} // namespace ambrellis
