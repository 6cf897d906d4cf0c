#pragma once

#include "common/Geometry.h"

#include <QImage>
#include <QRect>

namespace ambrellis {

// The blurred materials the overlay shows behind its glass. The raw values are the
// platform's material numbers, which callers pass around and store.
enum class VisualEffectMaterial {
    popover = 6,
    hudWindow = 13,
};

struct BackdropRequest {
    VisualEffectMaterial material = VisualEffectMaterial::hudWindow;
    bool dark = true;        // the appearance the material is drawn for
    bool emphasized = false; // a stronger look for a selected surface
    friend bool operator==(const BackdropRequest&, const BackdropRequest&) = default;
};

// What lies behind the overlay panel, as a blurred material. The Linux desktop
// captures the screen area behind the panel; the simulated desktop answers with a
// test picture. Main thread only.
class Backdrop {
public:
    virtual ~Backdrop() = default;

    // The material for `area` (global top-left points), `scale` device pixels per
    // point, so the image is area.size × scale pixels. A null image when nothing can
    // be captured; callers then draw the material's flat fallback colour.
    virtual QImage material(const Rect& area, const BackdropRequest& request, double scale) const = 0;

    // The capture step, called just before the panel is mapped over `area`: what lies
    // behind it is read now, while the panel is not on screen. Materials and the
    // unblurred picture come from the last capture, also for other areas later (a
    // panel resized while mapped), so the panel itself is never read. The default
    // has nothing to capture.
    virtual void captureBehind(const Rect& area, double scale)
    {
        (void)area;
        (void)scale;
    }
    // What the last capture saw behind `area`, unblurred, area.size × scale pixels
    // (parts the capture did not cover are transparent): the panel's background on a
    // desktop without a compositing manager. Null when there is no capture.
    virtual QImage unblurred(const Rect& area, double scale) const
    {
        (void)area;
        (void)scale;
        return {};
    }
};

// The blurred and tinted material for the pixel rectangle `pixels` of `picture`, as
// the overlay's glass shows it; parts outside the picture are transparent before the
// blur. Shared by the backdrops.
QImage backdropMaterial(const QImage& picture, const QRect& pixels, const BackdropRequest& request, double scale);
// The pixel rectangle `pixels` of `picture`, transparent where it lies outside.
QImage backdropCrop(const QImage& picture, const QRect& pixels);

} // namespace ambrellis
