#include "platform/linux/qt/QtOverlayPanel.h"

#include "platform/linux/qt/QtContentAccessibility.h"
#include "platform/linux/x11/X11QtConnection.h"

#include <QWindow>

namespace ambrellis {

namespace {
// The panel's frame in global top-left points (the backdrop's coordinates).
Rect globalTopLeft(const Rect& screenFrame)
{
    return Rect(screenFrame.minX(), QtScreenCoordinates::mainDisplayHeight() - screenFrame.maxY(), screenFrame.width(),
                screenFrame.height());
}

// Qt reads the window's state back from the server before it maps a window (a round
// trip whose reply its event thread takes and hands over: two waits for a CPU on a
// loaded machine). The panel is mapped here first, on Qt's connection and where it is
// to show; Qt's own show then finds the server's window mapped, and keeps its state as
// for any show (the map notification, the exposure and a later hide are its own).
void mapAhead(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    if (!X11QtConnection::available() || !handle || handle->winId() == 0)
        return;
    // A hidden widget keeps its geometry to itself until shown: the window takes it now.
    handle->setGeometry(window.geometry());
    X11QtConnection::mapWindow(handle->winId());
}
QtContentWindow::Options panelOptions()
{
    QtContentWindow::Options options;
    options.presentsItself = true;
    return options;
}
} // namespace

QtOverlayPanel::QtOverlayPanel(std::shared_ptr<HostedContent> content, Scheduler& frames,
                               std::shared_ptr<ClickMonitorSet> clickMonitors, std::shared_ptr<Backdrop> backdrop,
                               std::function<bool()> hasCompositor, std::function<bool()> prefersDark)
    : window_(new QtContentWindow(std::move(content), frames, panelOptions())), backdrop_(std::move(backdrop)),
      frame_(0, 0, 600, 200)
{
    if (backdrop_ && hasCompositor) {
        std::weak_ptr<Backdrop> weakBackdrop = backdrop_;
        window_->setBackgroundProvider(
            [this, weakBackdrop, hasCompositor, prefersDark](Size, double scale) -> QtContentWindow::Background {
                const auto b = weakBackdrop.lock();
                if (!b || hasCompositor())
                    return {};
                // Until the desktop's pixels are read, a frame shows the material's
                // colour where it would show them: clear pixels show black here.
                return {b->unblurred(globalTopLeft(frame_), scale), backdropFlatColor(!prefersDark || prefersDark())};
            });
    }
    window_->setWindowTitle(QStringLiteral("Ambrellis"));
    window_->setGeometry(QtScreenCoordinates::toQt(frame_));
    std::weak_ptr<ClickMonitorSet> monitors = clickMonitors;
    window_->setPrimaryPressFilter([monitors](const QPointF& globalPosition) {
        const auto m = monitors.lock();
        return m && m->dispatchLocal(QtScreenCoordinates::fromQt(globalPosition));
    });
}

QtOverlayPanel::~QtOverlayPanel() { delete window_.data(); }

Rect QtOverlayPanel::frame() const { return frame_; }

void QtOverlayPanel::setFrame(const Rect& frame)
{
    // A frame that cannot be placed leaves the panel where it was.
    if (!QtScreenCoordinates::isFinite(frame))
        return;
    frame_ = frame;
    if (window_)
        window_->setGeometry(QtScreenCoordinates::toQt(frame));
}

void QtOverlayPanel::orderFrontRegardless()
{
    if (!window_)
        return;
    // Read what lies behind before the panel covers it.
    const bool capturing = backdrop_ && !window_->isVisible();
    if (capturing) {
        backdrop_->captureBehind(globalTopLeft(frame_), backingScaleFactor().value_or(1));
        // A desktop that changes beneath the shown panel is drawn again.
        backdrop_->setChangeHandler([window = window_] {
            if (window)
                window->content().setNeedsDisplay();
        });
    }
    // Qt makes the tool-tip window afresh at its first show (its flags changed since it
    // was made), so only the later ones are mapped ahead.
    const bool showing = !window_->isVisible();
    const bool mappedAhead = shownBefore_ && showing;
    // Laid out while the server maps it, before the loop takes its exposure: that
    // paint then only draws. Mapped ahead, the frame is laid out before Qt's show,
    // which waits for the server's answer to a round trip: the layout takes the time
    // the server takes to map. Otherwise the show maps, so the layout follows it.
    // A window that presents itself puts that frame right behind the map, so it is on
    // the screen before the show's round trip and the exposure.
    if (mappedAhead) {
        mapAhead(*window_);
        window_->prepareAhead();
        window_->presentAhead();
    }
    window_->show();
    shownBefore_ = true;
    window_->raise();
    if (showing && !mappedAhead) {
        window_->prepareAhead();
        // Qt's map is queued on its connection: the frame put there follows it.
        window_->presentAhead();
    }
    if (capturing)
        backdrop_->panelShown();
}

void QtOverlayPanel::orderOut()
{
    if (window_)
        window_->hide();
    if (backdrop_)
        backdrop_->release();
}

bool QtOverlayPanel::isVisible() const { return window_ && window_->isVisible(); }

void QtOverlayPanel::keepWarm()
{
    if (window_ && !window_->isVisible())
        window_->keepWarm();
}

void QtOverlayPanel::displayContent()
{
    // Drawn at the next turn, with whatever else changes in this one: a search that
    // takes in hundreds of tabs resizes the shown panel, and a paint here would hold
    // the caller (and typing) for a whole frame of a new size.
    if (window_ && window_->isVisible())
        window_->redraw();
}

std::optional<double> QtOverlayPanel::backingScaleFactor() const
{
    return window_ ? window_->backingScale() : std::nullopt;
}

std::shared_ptr<OverlayPanel> QtOverlayPanelFactory::makeOverlayPanel(std::shared_ptr<HostedContent> content)
{
    // A screen reader reads the cards as the panel draws them.
    installContentAccessibility();
    return std::make_shared<QtOverlayPanel>(std::move(content), frames_, clickMonitors_, backdrop_, hasCompositor_,
                                            prefersDark_);
}

} // namespace ambrellis
