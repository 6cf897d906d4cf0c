#pragma once

#include "platform/Backdrop.h"
#include "platform/linux/XConnection.h"

#include <QHash>

#include <memory>
#include <optional>

namespace ambrellis {

// What lies behind the overlay on an X11 desktop. The capture step reads the screen
// (the root window, which shows every window however they are composited) over the
// whole monitors the panel's area touches, before the panel is mapped. Materials for
// that area or any other inside those monitors, for instance after a resize while
// the panel is mapped, are cut from that one capture and its one shared blur; nothing is read
// again until the next capture step, so the panel never sees itself.
class X11Backdrop final : public Backdrop {
public:
    explicit X11Backdrop(std::shared_ptr<XConnection> connection) : x_(std::move(connection)) {}

    QImage material(const Rect& area, const BackdropRequest& request, double scale) const override;
    void captureBehind(const Rect& area, double scale) override;
    void narrowTo(const Rect& area) override;
    void release() override;
    QImage unblurred(const Rect& area, double scale) const override;

    // The global area the last capture covers; absent before the first.
    std::optional<Rect> capturedArea() const;

private:
    QRect pixelsOf(const Rect& area) const;

    std::shared_ptr<XConnection> x_;
    struct Capture {
        QImage picture; // capturedArea × scale pixels
        Rect area;      // global top-left points
        double scale = 1;
        quint64 serial = 0;
    };
    std::optional<Capture> capture_;
    quint64 serial_ = 0;
    QRect panelPixels_; // the area the capture was taken for
    mutable BlurredBackdrop blurred_;
    mutable QHash<QString, QImage> materials_;
};

} // namespace ambrellis
