/*
 * Stands in for an overlay window by keeping its state in fields and logging the calls that change
 * or draw it. The layout and display calls are only logged; the content is painted when
 * renderContent() is asked for an image. The factory at the end keeps a weak reference to its
 * newest panel, so the caller alone decides how long a panel lives.
 */
#include "platform/simulated/SimulatedOverlayPanel.h"

#include "common/Geometry.h"

#include <QPainter>

namespace ambrellis {

SimulatedOverlayPanel::SimulatedOverlayPanel(std::shared_ptr<HostedContent> content) : content_(std::move(content))
{
    if (content_) {
        // The content is shared and may outlive the panel, so the handler holds the counter weakly
        // and does not capture the panel.
        std::weak_ptr<int> counter = needsDisplay_;
        content_->setNeedsDisplayHandler([counter] {
            if (auto c = counter.lock())
                ++*c;
        });
    }
}

SimulatedOverlayPanel::~SimulatedOverlayPanel()
{
    if (content_)
        content_->setNeedsDisplayHandler({});
}

void SimulatedOverlayPanel::setFrame(const Rect& frame)
{
    frame_ = frame;
    calls_.push_back(QStringLiteral("setFrame ") + describe(frame));
}

void SimulatedOverlayPanel::orderFrontRegardless()
{
    // Noted before visible_ changes, so the show handler runs only when a hidden panel appears;
    // ordering a visible panel front is just logged.
    const bool showing = !visible_;
    visible_ = true;
    calls_.push_back(QStringLiteral("orderFrontRegardless"));
    if (showing && showHandler_)
        showHandler_();
}

void SimulatedOverlayPanel::orderOut()
{
    visible_ = false;
    calls_.push_back(QStringLiteral("orderOut"));
}

void SimulatedOverlayPanel::setHasShadow(bool hasShadow)
{
    shadow_ = hasShadow;
    calls_.push_back(hasShadow ? QStringLiteral("setHasShadow true") : QStringLiteral("setHasShadow false"));
}

void SimulatedOverlayPanel::invalidateShadow() { calls_.push_back(QStringLiteral("invalidateShadow")); }
void SimulatedOverlayPanel::layoutContent() { calls_.push_back(QStringLiteral("layoutContent")); }
void SimulatedOverlayPanel::displayContent() { calls_.push_back(QStringLiteral("displayContent")); }

OverlayPanel::SharingChange SimulatedOverlayPanel::setSharingType(PanelSharingType type)
{
    // Logged before the support check, so refused requests appear in the calls as well.
    calls_.push_back(type == PanelSharingType::none ? QStringLiteral("setSharingType none")
                                                    : QStringLiteral("setSharingType readOnly"));
    if (!sharingSupported_)
        return SharingChange::unsupported;
    sharing_ = type;
    return SharingChange::applied;
}

QImage SimulatedOverlayPanel::renderContent(Point originInGlobal) const
{
    const double scale = scale_.value_or(2);
    // A 600 by 200 frame at scale 2 gives 1200 by 400 pixels. The minimum of 1 keeps an empty
    // frame from producing a null image, which cannot be painted on.
    const QSize pixels(qMax(1, int(frame_.width() * scale)), qMax(1, int(frame_.height() * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    if (content_) {
        // Scaling lets the content paint in frame units. The painter ends with this block, before
        // the image is returned.
        QPainter painter(&image);
        painter.scale(scale, scale);
        content_->paint(painter, frame_.size, HostedDrawContext{originInGlobal, scale});
    }
    return image;
}

std::shared_ptr<OverlayPanel> SimulatedOverlayPanels::makeOverlayPanel(std::shared_ptr<HostedContent> content)
{
    auto panel = std::make_shared<SimulatedOverlayPanel>(std::move(content));
    ++made_;
    last_ = panel;
    return panel;
}

} // namespace ambrellis
