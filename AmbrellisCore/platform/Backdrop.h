#pragma once

#include "common/Geometry.h"

#include <QImage>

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
};

} // namespace ambrellis
