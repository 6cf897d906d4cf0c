#pragma once

#include "platform/Backdrop.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/XConnection.h"

#include <QHash>

#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

// What lies behind the overlay on an X11 desktop. The capture step reads the screen
// (the root window, which shows every window however they are composited) over the
// panel's area alone, just before the panel is mapped: the server takes time in
// proportion to the pixels read, and the press waits for it. What lies around the
// panel is read with the panel on screen, in bands that leave out the panel's own
// area: the blur's reach around it is asked for as soon as the panel is shown (the
// first frame's glass needs it), and, when an area reaching further is asked (a panel
// grown while mapped), the rest of the monitors the panel touches. Materials are cut from that capture and
// its one shared blur, and the panel never sees itself.
class X11Backdrop final : public Backdrop {
public:
    explicit X11Backdrop(std::shared_ptr<XConnection> connection) : x_(std::move(connection)) {}
    ~X11Backdrop() override;

    QImage material(const Rect& area, const BackdropRequest& request, double scale) const override;
    void captureBehind(const Rect& area, double scale) override;
    void panelShown() override;
    void release() override;
    QImage unblurred(const Rect& area, double scale) const override;

    // The global area the last capture covers; absent before the first.
    std::optional<Rect> capturedArea() const;

private:
    QRect pixelsOf(const Rect& area) const;
    // The screen's pixels over a root-coordinate region at `scale`; null on failure.
    QImage readRoot(const Rect& region, double scale) const;
    // Reads more of the screen when `area` and `reach` points around it go beyond
    // what was captured.
    void reachOut(const Rect& area, double reach) const;

    // What lies between the capture and a larger area, asked for in bands.
    struct Around {
        Rect target; // global
        std::vector<Rect> parts;
        std::vector<X11ScreenCapture::PendingImage> reads;
    };
    Around requestAround(const Rect& target) const;
    // Adds the answered bands to the capture.
    void takeAround(Around& around) const;
    Rect blurArea() const;

    std::shared_ptr<XConnection> x_;
    struct Capture {
        QImage picture; // capturedArea × scale pixels
        Rect area;      // global top-left points
        double scale = 1;
        quint64 serial = 0;
    };
    mutable std::optional<Capture> capture_;
    quint64 serial_ = 0;
    Rect panelArea_;             // global; the area the shared blur is made for
    Rect monitorsArea_;          // global; the monitors the panel's area touches
    Point rootOrigin_;           // root coordinates of the global origin at the capture
    enum class Reach { panel, blur, monitors };
    mutable Reach reached_ = Reach::panel; // how far around the panel has been read
    mutable std::optional<Around> around_;  // the blur's reach, asked for when shown
    mutable BlurredBackdrop blurred_;
    mutable QHash<QString, QImage> materials_;
};

} // namespace ambrellis
