#pragma once

#include "common/Geometry.h"
#include "platform/Backdrop.h"
#include "views/kit/Layout.h"
#include "views/kit/Raster.h"

#include <QHash>
#include <QImage>
#include <QStringList>
#include <QPainter>

#include <atomic>
#include <optional>

namespace ambrellis::kit {

// Rasterised subtrees kept between frames (views mark them with cachedLayer). A
// frame that does not use an entry drops it at endFrame(), except warmed ones.
class LayerCache {
public:
    // Drops what the frame (and any frames ended with endFrameKeepingAll() since the
    // last endFrame()) did not use.
    void endFrame();
    // Ends a frame that drew some layers afresh over pictures of the rest (a tick of
    // the hub's motion), dropping nothing: what it did not draw is still shown.
    void endFrameKeepingAll();
    int hits() const { return hits_; }
    int misses() const { return misses_; }
    std::size_t size() const { return std::size_t(entries_.size()); }
    // Drops everything; the next beginPresentation() starts one afresh.
    void clear()
    {
        entries_.clear();
        presentation_.reset();
        firstFrame_ = false;
        straightThisFrame_.clear();
        drawnStraight_.clear();
    }
    // A new presentation (a new backdrop capture): drops every layer that shows the
    // backdrop or sits at one place on the screen, and keeps the resampled pictures
    // drawn without a backdrop (cachedImage), whose keys say all they draw.
    void clearPresentation();
    // Called before each frame with the presentation it shows: the first frame of
    // another presentation clears it (clearPresentation) and answers true.
    bool beginPresentation(qint64 presentationID);
    // From beginPresentation() answering true until endFrame().
    bool isFirstFrame() const { return firstFrame_; }
    // Takes the pictures a warm-up rendered ahead (see prerender()); they stay until
    // the next warm-up replaces them, used or not. Without `replacesEarlier`, the
    // pictures of earlier warm-ups stay beside them.
    void adoptWarm(LayerCache&& warmed, bool replacesEarlier = true);
    std::size_t warmSize() const;
    // Marks the entries of `keys` (keptLayerKeys()) and what they were made from as
    // used in this frame.
    void keep(const QStringList& keys);
    // After a frame (before endFrame()): when most warmed pictures went unused, the
    // warm-up was for another wheel (another card count or size), so the unused ones
    // are dropped rather than held beside the ones this frame made. A warm-up that
    // matched keeps all, the other selections' pictures included.
    void dropUnusedWarm();
    // The pixels held, in bytes.
    std::size_t bytes() const;
    // Lets a presentation's first frame draw cachedLayerFromSecondFrame subtrees
    // straight. Whoever repaints only what changed must then add drawnStraight() to
    // the next frame's damage: a straight drawing may differ from the kept picture
    // by a rounding step.
    void setDrawsFirstFrameStraight(bool straight) { straightFirst_ = straight; }
    // What the frame before (up to endFrame()) drew straight, in points of a frame
    // drawn at `scale` device pixels a point.
    std::vector<Rect> drawnStraight(double scale) const;

    struct Entry {
        QImage image;
        QRect deviceRect;
        std::vector<RowSpan> spans; // the painted part of each row, for compositing
        bool used = true;
        bool resampled = false;
        bool showsBackdrop = false;
        bool warm = false;
        bool drawnStraight = false; // no picture yet, only the key (cachedLayerWhenRepeated)
        // The resampled pictures drawn into this layer: they stay while it is used.
        QStringList nested;
        // Set when the picture is this one colour at varying coverage: `image` then
        // holds the coverage alone (Alpha8), a quarter of the bytes.
        std::optional<Color> soleColor;
        // Per row of a coverage picture, its longest run of whole coverage; worked out
        // the first time the picture masks a glass (a wedge's interior, where the
        // opaque glass replaces what lies under it).
        mutable std::vector<RowSpan> interior;
        // A coverage picture's runs within its spans where some row splits (a stroke's),
        // found by the warm-up; shared with the rows blending it, as entries move when
        // the cache grows.
        std::shared_ptr<const RowRuns> runs;
    };

private:
    friend class Renderer;
    friend void prerender(const LayoutNode&, double, LayerCache&, const std::atomic<bool>*);
    QHash<QString, Entry> entries_;
    std::optional<qint64> presentation_;
    int hits_ = 0;
    int misses_ = 0;
    // Pictures of cachedLayerWhenRepeated made since endFrame(), of keys first seen
    // in this frame and of keys an earlier frame drew.
    int newMadeThisFrame_ = 0;
    int repeatedMadeThisFrame_ = 0;
    bool straightFirst_ = false;
    bool firstFrame_ = false; // set by beginPresentation() until endFrame()
    std::vector<QRect> straightThisFrame_;
    std::vector<QRect> drawnStraight_;
};

struct RenderContext {
    const Backdrop* backdrop = nullptr; // what lies behind the panel; none draws a flat fallback
    Point panelOrigin;                  // the panel's top left in global points
    double scale = 1;                   // device pixels per point
    LayerCache* layerCache = nullptr;   // none: cached layers are drawn afresh
    // Runs of kept pictures and glass one over another are blended a row at a time in
    // one walk; off, each is blended whole in turn (the same bits, for comparing).
    bool blendsRunsByRow = true;
};

// Paints a laid-out tree. The painter's transform maps points to device pixels;
// blur, shadow, masks, clips and blend modes go through offscreen layers.
void render(QPainter& painter, const LayoutNode& tree, const RenderContext& context);

// The keys of the kept pictures in `context`'s cache that painting `tree` with
// `painter` would draw, found without drawing: a repaint that shows the tree from a
// picture of its own keeps them (LayerCache::keep) for the frame that draws it again.
QStringList keptLayerKeys(QPainter& painter, const LayoutNode& tree, const RenderContext& context);

// Renders every resampled kept picture (cachedImage) of `tree` that draws no
// backdrop into `into`, as render() at `scale` would keep it, and nothing else.
// Touches no state but its arguments and per-thread stores, so it may run on any
// thread; stops early once `cancelled` reads true.
void prerender(const LayoutNode& tree, double scale, LayerCache& into, const std::atomic<bool>* cancelled = nullptr);

// Lays out and paints a view into a new image of size × scale pixels.
QImage renderImage(const View& view, Size size, const RenderContext& context = {}, Color background = Color::clear());

// What releaseKeptPictures() leaves of this thread's drawing stores.
enum class KeptScratch {
    none,
    // For a surface hidden now and likely shown again soon, whose first frame would
    // otherwise make them again (and fault their pages in): the few largest scratch
    // layers (kKeptScratchLayers, at most kKeptScratchBytes together) and the images
    // scaled to icon sizes (each at most kKeptScaledImageBytes, kKeptScaledBytes together).
    forNextShowing,
    // For a surface hidden a long while: what its next first frame still draws
    // through, the scratch layers the last first frame of a kept surface (a
    // RenderContext with a layer cache) drew on, at most kKeptScratchBytes of them
    // (without such a frame, the few that fit in kFirstFrameScratchBytes together),
    // and the icons as above. Given back, their pages are faulted in again during the
    // press, which on a virtual machine whose host reclaimed them costs tens of
    // microseconds a page.
    forFirstFrame,
};
inline constexpr std::size_t kKeptScratchLayers = 4;
inline constexpr std::size_t kKeptScratchBytes = 8u * 1024 * 1024;
inline constexpr std::size_t kFirstFrameScratchBytes = 1024u * 1024;
inline constexpr qint64 kKeptScaledImageBytes = 128 * 128 * 4;
inline constexpr qint64 kKeptScaledBytes = 1024 * 1024;

// Drops this thread's kept copies of images at drawn sizes and of blurred shapes, and
// its drawing scratch but what `keep` says (for a surface that is hidden for a while,
// or a thread done drawing); drawing makes them again.
void releaseKeptPictures(KeptScratch keep = KeptScratch::none);

// How many pictures one of this thread's stores holds, and their bytes.
struct PicturesHeld {
    std::size_t count = 0;
    std::size_t bytes = 0;
};
// The scratch layers (the pixels lent to layers that live only while their node is drawn).
PicturesHeld scratchLayersHeld();
// How many scratch layers this thread has allocated or grown so far, and their bytes:
// a frame that finds what it draws through kept adds none.
PicturesHeld scratchLayersMade();
// The copies of images at the sizes they were drawn at. A copy goes once nothing else
// holds its source, or when the source is drawn at another size and no longer at this.
PicturesHeld scaledImagesHeld();
// The blurred pictures of solid shapes (shadows). One goes when the last three passes
// over kept surfaces (a RenderContext with a layer cache) did not draw it.
PicturesHeld blurredShapesHeld();

// The area a laid-out node may paint, in root points (strokes, blur and shadows
// reach beyond frames).
Rect paintBounds(const LayoutNode& node);

} // namespace ambrellis::kit
