#pragma once

#include "platform/Backdrop.h"
#include "platform/ClickMonitorSet.h"
#include "platform/OverlayPanel.h"
#include "platform/linux/qt/QtContentWindow.h"

#include <QPointer>

#include <optional>

#include <memory>

namespace ambrellis {

// The overlay panel as a Qt window: an override-redirect, translucent, never-focused
// top-level that paints its content. Primary presses on it go first to the local
// click monitors, which may swallow them. Frames are screen points (bottom left).
class QtOverlayPanel final : public OverlayPanel {
public:
    // Before each showing, `backdrop` (may be null) captures what lies behind the
    // panel; while `hasCompositor` answers false, that capture is painted under the
    // content, since translucent pixels would show black, and until its pixels are in,
    // the material's flat colour in the appearance `prefersDark` answers (dark without one).
    QtOverlayPanel(std::shared_ptr<HostedContent> content, Scheduler& frames,
                   std::shared_ptr<ClickMonitorSet> clickMonitors, std::shared_ptr<Backdrop> backdrop = nullptr,
                   std::function<bool()> hasCompositor = {}, std::function<bool()> prefersDark = {});
    ~QtOverlayPanel() override;

    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    void orderFrontRegardless() override;
    void orderOut() override;
    bool isVisible() const override;
    bool hasShadow() const override { return hasShadow_; }
    void setHasShadow(bool hasShadow) override { hasShadow_ = hasShadow; }
    void invalidateShadow() override {}
    void layoutContent() override {}
    void displayContent() override;
    std::optional<double> backingScaleFactor() const override;
    PanelSharingType sharingType() const override { return PanelSharingType::readOnly; }
    // X11 has no way to keep one window out of screen captures.
    SharingChange setSharingType(PanelSharingType) override { return SharingChange::unsupported; }
    // X11 has no way to keep one window out of another client's capture.
    bool canHideFromCaptures() const override { return false; }
    void keepWarm() override;

    QtContentWindow* window() const { return window_; }

private:
    QPointer<QtContentWindow> window_;
    std::shared_ptr<Backdrop> backdrop_;
    Rect frame_;
    bool hasShadow_ = true;
    bool shownBefore_ = false;
};

class QtOverlayPanelFactory final : public OverlayPanelFactory {
public:
    QtOverlayPanelFactory(Scheduler& frames, std::shared_ptr<ClickMonitorSet> clickMonitors,
                          std::shared_ptr<Backdrop> backdrop = nullptr, std::function<bool()> hasCompositor = {},
                          std::function<bool()> prefersDark = {})
        : frames_(frames), clickMonitors_(std::move(clickMonitors)), backdrop_(std::move(backdrop)),
          hasCompositor_(std::move(hasCompositor)), prefersDark_(std::move(prefersDark))
    {}
    std::shared_ptr<OverlayPanel> makeOverlayPanel(std::shared_ptr<HostedContent> content) override;

private:
    Scheduler& frames_;
    std::shared_ptr<ClickMonitorSet> clickMonitors_;
    std::shared_ptr<Backdrop> backdrop_;
    std::function<bool()> hasCompositor_;
    std::function<bool()> prefersDark_;
};

} // namespace ambrellis
