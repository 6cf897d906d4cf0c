#pragma once

#include "common/Geometry.h"
#include "platform/HostedContent.h"
#include "platform/Scheduler.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace ambrellis {

class XConnection;
class X11WindowPresenter;

// Screen points (origin at the bottom left of the main display, y up) against Qt's
// virtual-desktop pixels (top left, y down). The one place windows convert.
namespace QtScreenCoordinates {
// From now on the main display is the one of the monitors `x` reads (kept current
// from RandR notifications when it keeps its clients current), so a conversion asks
// the server nothing; null, or once `x` is gone: asked of Qt's display at each
// conversion. Main thread only.
void followMonitorsOf(const std::shared_ptr<XConnection>& x);
// The main display's height in points; 0 without a GUI or a screen.
double mainDisplayHeight();
bool isFinite(const Rect& r);
QRect toQt(const Rect& screenRect);
Rect fromQt(const QRect& globalRect);
Point fromQt(const QPointF& globalPoint);
} // namespace QtScreenCoordinates

// A top-level window that paints hosted content and nothing else. Drawing happens
// when the content asks (setNeedsDisplay) and, while it animates, at the delays it
// asks for after each paint, on the given scheduler. Each time, only what the
// content says changed is painted again, into a picture of the window kept while
// it is shown; a frame that changed nothing is not painted. Main thread only.
class QtContentWindow final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // Borderless, above other windows, kept out of the task bar and the window
        // manager's hands (override-redirect on X11), never focused or activated.
        bool floatingOverlay = true;
        bool translucent = true;
        bool transparentForInput = false;
        // On an X server that shares memory with us, the window's pixels are put on the
        // screen from images of its own (X11WindowPresenter) rather than through Qt's
        // backing store, which waits on the server before each paint over its last put.
        // AMBRELLIS_QT_BACKING_STORE=1 keeps Qt's (for comparisons).
        bool presentsItself = false;
    };

    QtContentWindow(std::shared_ptr<HostedContent> content, Scheduler& frames, Options options);
    ~QtContentWindow() override;

    // How long after its date a frame asked for at a date may be drawn.
    static constexpr double kTickLatenessSeconds = 0.018;

    HostedContent& content() const { return *content_; }
    // Paints done so far (tests and the benchmark watch the redraw loop with it).
    int paintCount() const { return paints_; }
    bool hasFramePending() const { return frameToken_ != 0; }

    // Whether its frames go to the screen from its own images.
    bool presentsItself() const { return presenter_ != nullptr; }
    // Mapped by the caller on Qt's connection, not yet shown: draws the whole frame and
    // puts it after the map, so it is on the screen without waiting for the show's
    // round trip and the exposure. False (nothing done) without a presenter.
    bool presentAhead();
    // Draws all of it again at the next turn.
    void redraw();
    // Hidden: has the X server rehearse what the next showing costs it (see
    // X11WindowPresenter::keepWarm). Nothing without a presenter.
    void keepWarm();

    // Lays the next frame out now, before the window is shown: the first paint (the
    // server's exposure) then only draws it, and a display asked for before it is
    // answered by it rather than by a second layout after the show.
    void prepareAhead();

    // Global top-left origin of the content, in points.
    Point originInGlobal() const;
    // Device pixels per point of the screen the window is on; none when it is on none.
    std::optional<double> backingScale() const;

    // Presses the window receives, before the content sees them. Answering true
    // swallows the press.
    void setPrimaryPressFilter(std::function<bool(const QPointF& globalPosition)> filter)
    {
        pressFilter_ = std::move(filter);
    }

    // Painted under the content, for a desktop that cannot show translucent windows
    // (no compositing manager): what lies behind the window, size × scale pixels, or,
    // until that is known, an opaque colour in its place (an invalid one for none:
    // clear pixels, which such a desktop shows black).
    struct Background {
        Background(QImage p = {}, QColor s = {}) : picture(std::move(p)), standIn(s) {}
        QImage picture;
        QColor standIn;
    };
    void setBackgroundProvider(std::function<Background(Size size, double scale)> provider)
    {
        background_ = std::move(provider);
    }

    // Qt never paints this window itself: its own painting is redirected to the
    // backing store or, presenting, not used (Qt asks a paint-on-screen widget).
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleFrame(double delay);
    // Asks the content for its next frame and repaints what changed.
    void refresh();
    HostedDrawContext drawContext() const;
    QSize pixelSize(double scale) const;
    // Paints the background and the content under `region` (points) of `target`.
    void draw(QImage& target, const QRegion& region, const HostedDrawContext& context);
    // A presented paint of `region`; false when presenting stopped.
    bool present(const QRegion& region, const HostedDrawContext& context, bool exposure);
    // The frame laid out last, presented now, and the next one asked for; false when
    // presenting stopped.
    bool presentLaidOut(const QRegion& region);
    bool bindPresenter();
    // Back to Qt's backing store for good (logged once).
    void stopPresenting(QString why);

    std::shared_ptr<HostedContent> content_;
    Scheduler& frames_;
    Scheduler::Token frameToken_ = 0;
    std::function<bool(const QPointF&)> pressFilter_;
    std::function<Background(Size, double)> background_;
    int paints_ = 0;
    bool refreshQueued_ = false;
    // Displays asked for, and how many of them the last frame laid out answers.
    quint64 displaysAsked_ = 0;
    quint64 displaysAnswered_ = 0;
    bool prepared_ = false; // the content's frame is up to date for the next paint
    // The window's pixels, kept while it is shown, when the paint does not go straight
    // into a backing store that keeps them (a grab, another platform's store).
    QImage picture_;
    std::unique_ptr<X11WindowPresenter> presenter_;
    // Presenting: what the content asked to be drawn and is not yet; any other part
    // of a paint is an exposure (put again from the kept frame) or Qt's own
    // invalidation (nothing to do: the frame is ours).
    QRegion toDraw_;
    bool inUpdateRequest_ = false;
    // The window's geometry changed on Qt's connection: the next put goes after it.
    bool afterQtRequests_ = true;
};

} // namespace ambrellis
