#pragma once

#include "common/GaussianBlur.h"
#include "common/Geometry.h"
#include "common/RowSpan.h"

#include <QImage>
#include <QRect>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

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
    // How much of the material's tint lies over its blur, 0 to 1. A faded effect view
    // still blurs what lies behind it fully: only its tint fades.
    double tintOpacity = 1;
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
    // The same material handed to `row` a row at a time, and only over `spans` (one
    // for each of the picture's `size.height()` rows; empty ones are passed over): what
    // glass drawn through a mask needs of it, without a picture of the whole area.
    // False, with nothing handed over, where material() would answer null or a picture
    // of another size than `size`. Rows are handed over in order, top to bottom (the
    // views blend other pictures' rows between them). The default cuts the rows from
    // material().
    virtual bool materialRows(const Rect& area, const BackdropRequest& request, double scale, QSize size,
                              const RowSpan* spans, const RowSink& row) const;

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
    // Called once the panel is on screen after a capture step: what lies around it
    // (never under it) may be read from now on, ahead of the first frame's asks.
    virtual void panelShown() {}
    // Drops the last capture and everything cut from it, once the panel is gone: the
    // next showing captures afresh anyway, so hidden the desktop's picture costs nothing.
    virtual void release() {}
    // Called every few seconds while the panel is hidden: reads again, and discards,
    // what the last showing read, so that the server's side of the next capture is as
    // quick after a long idle as a moment after the last (a virtual machine's host takes
    // back the server's idle pages as well). The default has nothing to read.
    virtual void keepWarm() const {}
    // Changes whenever the pictures handed out may have changed (a capture, a refresh
    // while shown): pictures kept from an earlier generation show old desktop.
    virtual quint64 generation() const { return 0; }
    // Called on the main thread when the desktop behind the shown panel changed and
    // the next frame's materials show it.
    virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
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

// The deviation of the backdrop's blur, in device pixels at `scale`.
inline double backdropBlurSigma(double scale) { return 24 * scale; }

// The material's tint over the blur: dark materials darken, light ones wash out.
QColor backdropTint(const BackdropRequest& request);

// The colour a material is drawn in while there is nothing to show through (no
// backdrop, or its pixels not yet read).
QColor backdropFlatColor(bool dark);

// One blur of a captured picture shared by every material cut from it: the wedges,
// the hub and the panel all sample the same reduced-resolution blur, upsampled only
// over the pixels each one draws, then tinted for its request.
class BlurredBackdrop {
public:
    BlurredBackdrop() = default;
    // Blurs the part of `picture` that `pixels` and a margin of three deviations
    // around it cover (the margin lets the edges blur as in the whole picture).
    BlurredBackdrop(const QImage& picture, const QRect& pixels, double sigma);

    bool isNull() const { return blur_.isNull(); }
    // Whether materials for `pixels` come out as from a blur of the whole picture.
    bool covers(const QRect& pixels) const;
    // The pixels this blur was asked for (before the margin).
    QRect region() const { return region_; }
    // The tinted material for `pixels` of the picture; transparent outside it. Drawn
    // into `into` when it fits (see ReducedBlur::upsampled).
    QImage material(const QRect& pixels, const BackdropRequest& request, QImage into = QImage()) const;
    // The same pixels a row at a time over `spans` (one for each row of `pixels`), as
    // Backdrop::materialRows(); false when null.
    bool materialRows(const QRect& pixels, const BackdropRequest& request, const RowSpan* spans,
                      const RowSink& row) const;

private:
    const ReducedBlur& tinted(const BackdropRequest& request) const;

    ReducedBlur blur_;
    // The small blur tinted once per request: the tint is linear, so it can come
    // before the sampling up.
    mutable std::vector<std::pair<QRgb, ReducedBlur>> tinted_;
    QRect extent_;  // the pixels blurred, margin included (transparent past the picture)
    QRect exact_;   // where the result matches a blur of the whole picture
    QRect picture_; // the whole picture's rectangle
    QRect region_;
};

// Memory materials are drawn into, kept from one to the next: a fresh picture costs its
// page faults (each large one is a mapping of its own), more than the sampling itself
// on a loaded machine. A buffer is free again once no picture over it is left.
class MaterialMemory {
public:
    // A picture of `size` over a free kept buffer; null for a small one (it costs little
    // to make), or when every kept buffer is taken.
    QImage picture(QSize size);
    bool isEmpty() const { return buffers_.empty(); }
    void clear() { buffers_.clear(); }
    std::vector<std::size_t> bufferSizes() const
    {
        std::vector<std::size_t> sizes;
        for (const auto& b : buffers_)
            sizes.push_back(b->size());
        return sizes;
    }

private:
    std::vector<std::shared_ptr<std::vector<uchar>>> buffers_;
};

// Hands the rows of `picture` (premultiplied ARGB) over `spans` to `row`, as
// Backdrop::materialRows() does.
void pictureRows(const QImage& picture, const RowSpan* spans, const RowSink& row);

// The blurred and tinted material for the pixel rectangle `pixels` of `picture`, as
// the overlay's glass shows it, with a full-resolution Gaussian; parts outside the
// picture are transparent before the blur. The reference BlurredBackdrop is held to.
QImage backdropMaterial(const QImage& picture, const QRect& pixels, const BackdropRequest& request, double scale);
// The pixel rectangle `pixels` of `picture`, transparent where it lies outside.
QImage backdropCrop(const QImage& picture, const QRect& pixels);

} // namespace ambrellis
