#pragma once

#include "views/kit/Color.h"
#include "views/kit/Paint.h"

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPainterPath>
#include <QPen>

#include "common/Geometry.h"
#include "common/RowSpan.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis::kit {

// Pixel operations on premultiplied ARGB layers that Qt's raster engine runs
// through its slow generic paths (masking, recolouring, separable blend modes).

// Keeps `content` only where `mask` (placed at `maskOrigin` in content pixels) has
// alpha; outside the mask the content is cleared.
void keepWhereMasked(QImage& content, const QImage& mask, QPoint maskOrigin = {});

// Every pixel becomes `color` at the pixel's own coverage (a shadow's silhouette).
void recolor(QImage& image, const Color& color);

// The coverage of a premultiplied image as an Alpha8 image, and back: `alpha`
// painted in `color` (its own opacity multiplies the coverage).
QImage alphaChannel(const QImage& image);
QImage colorized(const QImage& alpha, const Color& color);

// Composites `src` onto the painter's image at device position `at`. Returns false
// when the painter's device is not a plain premultiplied image (or is clipped), so
// the caller falls back to QPainter.
// With `spans` (one a row of `src`, from paintedSpans) only the painted part of each
// row is visited: a layer kept between frames is composited many times.
using ambrellis::RowSpan; // columns [begin, end) that hold any colour
bool compositeOnto(QPainter& painter, const QImage& src, QPoint at, BlendMode mode, double opacity,
                   const std::vector<RowSpan>* spans = nullptr);
// Per row of a premultiplied image, the columns from its first to its last
// non-transparent pixel (an empty span for an empty row).
std::vector<RowSpan> paintedSpans(const QImage& img);
// Per row of a picture, the runs of its painted span that hold colour, split where
// many clear pixels lie between them: a stroke's picture is mostly clear inside its
// outline, which a blend need not walk.
struct RowRuns {
    std::vector<RowSpan> runs;     // row by row, left to right
    std::vector<std::uint32_t> at; // row y's runs are runs[at[y]] up to runs[at[y + 1]]
};
// The runs of a coverage picture (Alpha8) within its painted spans, split at `gap` (8
// or more) clear pixels or more; null when no row splits (or the picture is not coverage).
std::shared_ptr<const RowRuns> paintedRuns(const QImage& coverage, const std::vector<RowSpan>& spans, int gap = 32);
// The same for a picture drawn under a scale or rotation (`toDevice` maps source
// pixels to the painter's device pixels), sampled bilinearly, source over.
bool compositeTransformed(QPainter& painter, const QImage& src, const QTransform& toDevice, double opacity);
// What drawing colorized(coverage, colour) at `at` at full opacity draws, without
// the coloured picture: the coverage (Alpha8) blended in the premultiplied colour
// straight onto the painter's image. False when the painter cannot take it so.
bool compositeCoverageOnto(QPainter& painter, const QImage& coverage, QPoint at, std::uint32_t color);

} // namespace ambrellis::kit

namespace ambrellis::kit {

// Evaluates a paint (colour or gradient) at points of a frame, as premultiplied
// pixels. Gradients go through a lookup table of their ramp.
class PaintSampler {
public:
    PaintSampler(const Paint& paint, const Rect& frame);
    bool isSolid() const { return solid_; }
    std::uint32_t solid() const { return color_; }
    std::uint32_t at(double x, double y) const;
    // at(left + step × j) for j in [first, first + n), into out[0...n): the same
    // pixels, the paint's kind found once for the row.
    void row(std::uint32_t* out, QPointF left, QPointF step, int first, int n) const;
    // Whether `other` gives the same pixel at every point.
    bool samplesAs(const PaintSampler& other) const;

private:
    enum class Kind { solid, linear, radial, angular };
    Kind kind_ = Kind::solid;
    bool solid_ = true;
    std::uint32_t color_ = 0;
    // The gradient's ramp, kept per thread for the gradients drawn lately.
    std::shared_ptr<const std::vector<std::uint32_t>> lut_;
    const std::uint32_t* ramp_ = nullptr;
    double ax = 0, ay = 0, bx = 0, by = 0; // linear: start and direction / length²; others: centre
    double r0 = 0, r1 = 0, start = 0;
    std::uint32_t lookup(double t) const;
};

// Fills (or strokes, with `pen`) `path` with `paint` onto the painter's image,
// rasterising coverage with Qt's fast opaque path and blending by hand. False
// when the painter's device or state needs Qt's own drawing instead.
// With `only` (device pixels), nothing outside those rectangles is touched: a ring
// drawn over its rim alone is rasterised once, not once a part.
bool drawShapeFast(QPainter& painter, const QPainterPath& path, const QPen* pen, const Paint& paint, const Rect& frame,
                   const std::vector<QRect>* only = nullptr);
// Drops this thread's scratch picture of drawShapeFast (as large as the largest shape
// it drew); the next drawing makes it again.
void releaseShapeScratch();

// Fills `frame` with `color` when it falls on whole device pixels, blending the
// colour straight in. False when it does not, or drawShapeFast() would refuse.
bool fillRectFast(QPainter& painter, const Rect& frame, const Color& color);

// Composites `src` (at device position `at`) kept where `mask` (at `maskAt`) has alpha,
// source over: masking and drawing in one pass. False as compositeOnto.
// With `washes` (premultiplied colours), each is laid over `src` in turn, as fills of
// its whole rectangle would be, before the masking: one pass for all.
bool compositeMasked(QPainter& painter, const QImage& src, QPoint at, const QImage& mask, QPoint maskAt, double opacity,
                     const std::vector<std::uint32_t>* washes = nullptr);

// compositeMasked() for a source handed over a row at a time (a backdrop's material
// over a mask's covered spans, see Backdrop::materialRows): the same washes, masking
// and blending, so the same bits.
class MaskedRows {
public:
    MaskedRows(QPainter& painter, const QImage& mask, QPoint maskAt, double opacity,
               const std::vector<std::uint32_t>* washes = nullptr);
    // False where compositeMasked() would refuse the painter or the mask.
    bool isValid() const { return target_ != nullptr; }
    // The device pixels blending may change: the mask's, within what the painter may
    // draw on; empty when the opacity leaves nothing.
    QRect area() const { return area_; }
    // Lays the washes over `n` pixels of `src` (changing them) and blends them through
    // the mask onto device row y from column x; the run lies within area().
    void blend(int x, int y, std::uint32_t* src, int n) const;
    // blend() in its two steps: the washes laid over `src`, then the washed pixels
    // blended through the mask.
    void wash(std::uint32_t* src, int n) const;
    void blendWashed(int x, int y, const std::uint32_t* src, int n) const;
    // Where the mask covers wholly at full opacity, an opaque washed pixel replaces
    // what lay under it whatever that was: true when the opacity leaves it so.
    bool replacesWhereOpaque() const { return k_ >= 256; }

private:
    QImage* target_ = nullptr;
    const QImage* mask_ = nullptr;
    QPoint maskAt_;
    unsigned k_ = 0;
    const std::vector<std::uint32_t>* washes_ = nullptr;
    QRect area_;
};

// Paints `paint` source over wherever the premultiplied `coverage` (placed at device
// position `at`) has alpha, at that alpha: a kept coverage picture coloured as it
// is drawn. `toUser` maps the painter's device pixels to the paint's coordinates.
// False when the painter's device is not a plain premultiplied image (or is clipped
// to more than a rectangle).
bool compositeTinted(QPainter& painter, const QImage& coverage, QPoint at, const PaintSampler& paint,
                     const QTransform& toUser, double opacity, const std::vector<RowSpan>* spans = nullptr);
// The same in one solid colour (premultiplied) for a coverage picture drawn under a
// scale or rotation (`toDevice` maps its pixels to the device's), sampled bilinearly.
// False as compositeTransformed.
bool compositeTransformedTinted(QPainter& painter, const QImage& coverage, const QTransform& toDevice,
                                std::uint32_t color, double opacity);

// Whether the runs above may take their AVX2 versions where the processor has them
// (the default). They give the same bits either way; tests turn them off to hold the
// vector versions to the baseline.
void setVectorRunsAllowed(bool allowed);

// A coverage picture tinted once in a paint that stays (a rim's gradient, fixed to the
// panel): the premultiplied pixels PictureRows::tinted() blends at full opacity, each
// row's runs packed one after another. Made by PictureRows::tint(), for the rows that
// made it (or rows alike) to blend as a picture.
struct TintedRuns {
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> at; // run k's first pixel (runs in the order rows blend them)
    QSize size;                    // of the coverage picture
};

// A picture composited onto the painter's image a row at a time, to the bit as
// compositeOnto() (source over) or compositeTinted() composites it whole: pictures
// laid one over another are then blended in one walk down their rows, each row of
// the target blended by all of them while it is in cache. It shares the picture and
// reads the caller's spans until holdSpans().
class PictureRows {
public:
    PictureRows() = default;
    // Whether pictures can be blended by row onto the painter's device: a plain
    // premultiplied image, source over, clipped to a rectangle at most.
    static bool canDraw(const QPainter& painter);
    // As compositeOnto(painter, src, at, BlendMode::normal, opacity, spans).
    static PictureRows onto(QPainter& painter, const QImage& src, QPoint at, double opacity,
                            const std::vector<RowSpan>* spans = nullptr);
    // As compositeTinted().
    static PictureRows tinted(QPainter& painter, const QImage& coverage, QPoint at, const PaintSampler& paint,
                              const QTransform& toUser, double opacity, const std::vector<RowSpan>* spans = nullptr);
    // False where the whole composite would refuse.
    bool isValid() const { return target_ != nullptr; }
    // The device pixels it may change (empty: none).
    QRect area() const { return area_; }
    // Blends device row y (nothing outside area()).
    void blendRow(int y) const;
    // The same but for the device columns [from, to), left as they are: what is drawn
    // there is drawn over wholly after. The columns blended get the bits blendRow()
    // gives them.
    void blendRowOutside(int y, int from, int to) const;
    // Blends each row only over `runs` (of the picture's rows, from paintedRuns()) within
    // its span: the same bits, without walking the clear stretches between them.
    void useRuns(std::shared_ptr<const RowRuns> runs)
    {
        if (runs && runs->at.size() == std::size_t(picture_.height()) + 1)
            runs_ = std::move(runs);
    }
    // The pixels a gradient-tinted coverage picture blends, worked out once: null where
    // the rows are not such (a colour, a picture, a fading opacity) or are clipped.
    std::shared_ptr<const TintedRuns> tint() const;
    // Blends the pixels of tint() (of these rows or rows alike: the same picture, place,
    // paint and transform) instead of sampling the paint: the same bits. Ignored where
    // tint() would give none.
    void useTinted(std::shared_ptr<const TintedRuns> t)
    {
        if (t && t->size == picture_.size()
            && t->at.size() == (runs_ ? runs_->runs.size() : std::size_t(t->size.height())) && tintable())
            tintedRuns_ = std::move(t);
    }
    bool usesTinted() const { return tintedRuns_ != nullptr; }
    // Copies the spans it was given: a kept picture's may move while later ones are made.
    void holdSpans()
    {
        if (spans_ && spans_ != &heldSpans_) {
            heldSpans_ = *spans_;
            spans_ = &heldSpans_;
        }
    }
    PictureRows(PictureRows&& o) noexcept { *this = std::move(o); }
    PictureRows& operator=(PictureRows&& o) noexcept
    {
        const bool held = o.spans_ == &o.heldSpans_;
        target_ = o.target_;
        targetBits_ = o.targetBits_;
        targetStride_ = o.targetStride_;
        picture_ = std::move(o.picture_);
        pictureBits_ = o.pictureBits_;
        pictureStride_ = o.pictureStride_;
        a8_ = o.a8_;
        at_ = o.at_;
        k_ = o.k_;
        heldSpans_ = std::move(o.heldSpans_);
        spans_ = held ? &heldSpans_ : o.spans_;
        runs_ = std::move(o.runs_);
        tintedRuns_ = std::move(o.tintedRuns_);
        tinted_ = o.tinted_;
        solid_ = o.solid_;
        color_ = o.color_;
        paint_ = std::move(o.paint_);
        toUser_ = o.toUser_;
        toUserScales_ = o.toUserScales_;
        area_ = o.area_;
        return *this;
    }
    PictureRows(const PictureRows&) = delete;
    PictureRows& operator=(const PictureRows&) = delete;

private:
    // Where a gradient's samples of a row lie: at `left` for column `origin`, `step` on
    // for each column after it.
    struct RowSamples {
        QPointF left, step;
        int origin = 0;
    };
    // Whether tint() gives pixels: a gradient through coverage bytes at full opacity,
    // the whole picture within what may be drawn (the samples step from each span's
    // first column, as they would unclipped).
    bool tintable() const
    {
        return tinted_ && !solid_ && paint_ && a8_ && k_ >= 256 && area_ == QRect(at_, picture_.size());
    }
    RowSamples samplesFrom(int y, int x0) const;
    // Columns [x0, x1] of one row: `d` the target's row, `line` the picture's.
    void blendColumns(std::uint32_t* d, const uchar* line, int x0, int x1, const RowSamples& g) const;
    QImage* target_ = nullptr;
    // Rows found by address: asking the images for each row costs a call and a check.
    uchar* targetBits_ = nullptr;
    qsizetype targetStride_ = 0;
    QImage picture_;
    const uchar* pictureBits_ = nullptr;
    qsizetype pictureStride_ = 0;
    bool a8_ = false;
    QPoint at_;
    unsigned k_ = 0;
    const std::vector<RowSpan>* spans_ = nullptr; // none: whole rows
    std::vector<RowSpan> heldSpans_;
    std::shared_ptr<const RowRuns> runs_;          // none: each row's span whole
    std::shared_ptr<const TintedRuns> tintedRuns_; // none: the paint sampled as rows blend
    bool tinted_ = false;
    // Tinted in one colour (premultiplied): each row's covered columns go straight to
    // the covered-run blend.
    bool solid_ = false;
    std::uint32_t color_ = 0;
    std::optional<PaintSampler> paint_;
    QTransform toUser_;
    bool toUserScales_ = false; // a translation or scale at most
    QRect area_;
};

// Tells the fast paths on this thread, while it lives, that `painter`'s clip is the
// device rectangle `device` (none: not known, ask the painter). Asking a painter
// for its clip costs more than most draws under it, and a damaged repaint draws
// everything under one.
class KnownRectClip {
public:
    KnownRectClip(const QPainter* painter, std::optional<QRect> device);
    ~KnownRectClip();
    KnownRectClip(const KnownRectClip&) = delete;
    KnownRectClip& operator=(const KnownRectClip&) = delete;
    // The rectangle told for `painter`, if any.
    static std::optional<QRect> of(const QPainter& painter);

private:
    const QPainter* painter_;
    QRect device_;
};

// The painter's clip in device pixels when it is one axis-aligned rectangle on
// whole pixels (none when it is not, or the painter does not clip).
std::optional<QRect> exactRectClip(const QPainter& painter);

} // namespace ambrellis::kit
