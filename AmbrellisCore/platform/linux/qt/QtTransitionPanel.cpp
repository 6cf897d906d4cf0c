/*
 * Moves a window from one rectangle to another and fades it on the way. run() notes the start time
 * and puts a repeating tick on the scheduler; step() works out the position from the clock, so a
 * late tick skips ahead and the flight is not drawn out. Once the time is up, step() calls
 * finish(), which stops the ticks, calls the completion and hides the window. A shared_ptr must
 * own the panel, since run() and finish() use shared_from_this().
 */
#include "platform/linux/qt/QtTransitionPanel.h"

#include <algorithm>
#include <cmath>

namespace ambrellis {

namespace {
constexpr double frameInterval = 1.0 / 60;
constexpr double endOpacity = 0.05;

Rect lerp(const Rect& a, const Rect& b, double t)
{
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return Rect(mix(a.minX(), b.minX()), mix(a.minY(), b.minY()), mix(a.width(), b.width()),
                mix(a.height(), b.height()));
}
} // namespace

QtTransitionPanel::QtTransitionPanel(const Rect& from, std::shared_ptr<HostedContent> content, Scheduler& frames,
                                     const Clock& clock, Easing easing, std::weak_ptr<Flights> flights)
    : window_(new QtContentWindow(std::move(content), frames,
                                  QtContentWindow::Options{true, true, /*transparentForInput=*/true})),
      frames_(frames), clock_(clock), easing_(std::move(easing)), from_(from), to_(from), frame_(from),
      flights_(std::move(flights))
{
    window_->setWindowTitle(QStringLiteral("Ambrellis switch animation"));
    place(from);
}

QtTransitionPanel::~QtTransitionPanel()
{
    frames_.cancel(ticker_);
    // The QPointer is null if Qt has already destroyed the window, and deleting null does nothing.
    delete window_.data();
}

void QtTransitionPanel::place(const Rect& frame)
{
    // A rectangle that is not finite is dropped, so frame_ keeps the last usable one.
    if (!QtScreenCoordinates::isFinite(frame))
        return;
    frame_ = frame;
    if (window_)
        window_->setGeometry(QtScreenCoordinates::toQt(frame));
}

bool QtTransitionPanel::isVisible() const { return window_ && window_->isVisible(); }

double QtTransitionPanel::opacity() const { return window_ ? window_->windowOpacity() : 0; }

void QtTransitionPanel::run(const Rect& to, double duration, std::function<void()> completion)
{
    completion_ = std::move(completion);
    to_ = to;
    // A negative, infinite or NaN duration becomes 0, which makes the first tick the last.
    duration_ = std::isfinite(duration) ? std::max(duration, 0.0) : 0;
    start_ = clock_.uptimeSeconds();
    if (window_) {
        window_->setWindowOpacity(1);
        window_->show();
        window_->raise();
    }
    frames_.cancel(ticker_);
    if (const auto flights = flights_.lock()) {
        const auto self = shared_from_this();
        if (std::find(flights->begin(), flights->end(), self) == flights->end())
            flights->push_back(self);
    }
    std::weak_ptr<QtTransitionPanel> weak = weak_from_this();
    // The weak pointer keeps the scheduler from holding the panel alive.
    ticker_ = frames_.scheduleRepeating(frameInterval, [weak] {
        if (auto self = weak.lock())
            self->step();
    });
}

void QtTransitionPanel::step()
{
    const double elapsed = clock_.uptimeSeconds() - start_;
    const double fraction = duration_ > 0 ? std::clamp(elapsed / duration_, 0.0, 1.0) : 1;
    const double eased = easing_ ? easing_(fraction) : fraction;
    // An easing that yields NaN or infinity falls back to even pace.
    const double t = std::isfinite(eased) ? std::clamp(eased, 0.0, 1.0) : fraction;
    place(lerp(from_, to_, t));
    // Halfway, at t = 0.5, the opacity is 1 - 0.95 * 0.5 = 0.525.
    if (window_)
        window_->setWindowOpacity(1 - (1 - endOpacity) * t);
    // Time decides the end, not t: an easing that reaches 1 early does not cut the flight short.
    if (fraction >= 1)
        finish();
}

void QtTransitionPanel::finish()
{
    // Whoever holds the panel may drop it inside the completion.
    const auto keepAlive = shared_from_this();
    frames_.cancel(std::exchange(ticker_, 0));
    // Emptied before the call, so a finish() from inside the completion does not run it twice.
    if (auto completion = std::exchange(completion_, {}))
        completion();
    if (window_)
        window_->hide();
    if (const auto flights = flights_.lock())
        std::erase(*flights, keepAlive);
}

std::shared_ptr<TransitionPanel> QtTransitionPanels::makeTransitionPanel(const Rect& from,
                                                                         std::shared_ptr<HostedContent> content)
{
    return std::make_shared<QtTransitionPanel>(from, std::move(content), frames_, clock_, easing_, flights_);
}

} // namespace ambrellis
