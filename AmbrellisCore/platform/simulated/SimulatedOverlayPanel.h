#pragma once

#include "platform/OverlayPanel.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

// An overlay panel for tests: keeps its state as a window would and records every
// call that changes or draws it, in order ("setFrame (0, 0, 600, 200)", "orderFrontRegardless",
// "orderOut", "setHasShadow true", "invalidateShadow", "layoutContent",
// "displayContent", "setSharingType none"). Queries are not recorded.
class SimulatedOverlayPanel final : public OverlayPanel {
public:
    explicit SimulatedOverlayPanel(std::shared_ptr<HostedContent> content);
    ~SimulatedOverlayPanel() override;

    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override;
    void orderFrontRegardless() override;
    void orderOut() override;
    bool isVisible() const override { return visible_; }
    bool hasShadow() const override { return shadow_; }
    void setHasShadow(bool hasShadow) override;
    void invalidateShadow() override;
    void layoutContent() override;
    void displayContent() override;
    std::optional<double> backingScaleFactor() const override { return scale_; }
    PanelSharingType sharingType() const override { return sharing_; }
    SharingChange setSharingType(PanelSharingType type) override;
    bool canHideFromCaptures() const override { return sharingSupported_; }
    // Counted, not recorded among the calls: it comes every few seconds while hidden.
    void keepWarm() override { ++keptWarm_; }
    int keepWarmCount() const { return keptWarm_; }

    const std::vector<QString>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    const std::shared_ptr<HostedContent>& content() const { return content_; }
    // How often the content asked to be drawn again.
    int needsDisplayCount() const { return needsDisplay_ ? *needsDisplay_ : 0; }

    // Called inside orderFrontRegardless when it shows the hidden panel, where a
    // window's own show lays out and draws (tests stand in for it there).
    void setShowHandler(std::function<void()> handler) { showHandler_ = std::move(handler); }

    // None: the panel is on no screen.
    void setBackingScaleFactor(std::optional<double> scale) { scale_ = scale; }
    // Off: sharing changes answer unsupported (as on the X11 desktop).
    void setSharingSupported(bool supported) { sharingSupported_ = supported; }

    // The content drawn at the panel's size and scale (2 without a screen), as if its
    // top left stood at that global point.
    QImage renderContent(Point originInGlobal = {}) const;

private:
    std::shared_ptr<HostedContent> content_;
    std::shared_ptr<int> needsDisplay_ = std::make_shared<int>(0);
    std::vector<QString> calls_;
    std::function<void()> showHandler_;
    Rect frame_{0, 0, 600, 200};
    bool visible_ = false;
    bool shadow_ = true;
    std::optional<double> scale_ = 2;
    PanelSharingType sharing_ = PanelSharingType::readOnly;
    bool sharingSupported_ = true;
    int keptWarm_ = 0;
};

// Builds simulated panels and keeps the last one for the test to look at.
class SimulatedOverlayPanels final : public OverlayPanelFactory {
public:
    std::shared_ptr<OverlayPanel> makeOverlayPanel(std::shared_ptr<HostedContent> content) override;

    int madeCount() const { return made_; }
    // The last panel made; null before the first or once its owner let it go.
    std::shared_ptr<SimulatedOverlayPanel> lastPanel() const { return last_.lock(); }

private:
    int made_ = 0;
    std::weak_ptr<SimulatedOverlayPanel> last_;
};

} // namespace ambrellis
