#pragma once

#include "platform/Backdrop.h"

#include <QHash>
#include <QImage>

#include <optional>

namespace ambrellis {

// A desktop picture behind the panel: a colourful wallpaper with a few window
// shapes and stripes, so blur, tint and masks are easy to see and to test. The
// picture is blurred once per scale and capture, over the captured area (more when
// asked beyond it); every material shares that blur.
class SimulatedBackdrop final : public Backdrop {
public:
    explicit SimulatedBackdrop(Size desktopSize = {1600, 1000});

    QImage material(const Rect& area, const BackdropRequest& request, double scale) const override;
    bool materialRows(const Rect& area, const BackdropRequest& request, double scale, QSize size, const RowSpan* spans,
                      const RowSink& row) const override;
    // The picture needs no reading; the step is counted for tests and drops the blur.
    void captureBehind(const Rect& area, double scale) override;
    QImage unblurred(const Rect& area, double scale) const override;
    int captures() const { return captures_; }
    std::optional<Rect> lastCaptureArea() const { return lastCapture_; }

    // The unblurred picture at a scale, for tests that compare against it.
    QImage picture(double scale) const;
    // How many blurs were made.
    int materialBuilds() const { return builds_; }

private:
    // The pixels of `area` at `scale`, and the blur that covers them (null when none).
    QRect pixelsOf(const Rect& area, double scale) const;
    const BlurredBackdrop* blurCovering(const QRect& px, double scale) const;

    Size size_;
    mutable QHash<QString, QImage> pictures_;
    mutable QHash<QString, BlurredBackdrop> cache_;
    mutable MaterialMemory memory_; // as the desktop's: materials reuse their pixels
    mutable int builds_ = 0;
    int captures_ = 0;
    std::optional<Rect> lastCapture_;
};

} // namespace ambrellis
