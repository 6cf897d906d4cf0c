#pragma once

#include "common/Geometry.h"
#include "platform/HostedContent.h"

#include <memory>
#include <optional>

namespace ambrellis {

// Whether screen captures may show the panel.
enum class PanelSharingType { none = 0, readOnly = 1 };

// The overlay's window: borderless, floating above other windows on every workspace,
// never taking keyboard focus or activating this program, drawing only its content.
// Frames are in screen points with the origin at the bottom left of the main
// display. Main thread only.
class OverlayPanel {
public:
    enum class SharingChange { applied, unsupported };

    virtual ~OverlayPanel() = default;

    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    // Shows the panel in front without activating this program or taking focus.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;

    virtual bool hasShadow() const = 0;
    virtual void setHasShadow(bool hasShadow) = 0;
    // Recomputes the shadow from the content just drawn.
    virtual void invalidateShadow() = 0;

    // A layout pass and a drawing pass of the content, now.
    virtual void layoutContent() = 0;
    virtual void displayContent() = 0;

    // The backing scale of the screen the panel is on; none when it is on no screen.
    virtual std::optional<double> backingScaleFactor() const = 0;

    virtual PanelSharingType sharingType() const = 0;
    // Unsupported where the desktop cannot keep a window out of captures; the type is
    // then left as it was.
    virtual SharingChange setSharingType(PanelSharingType type) = 0;
    // Whether setSharingType can keep the panel out of captures here.
    virtual bool canHideFromCaptures() const { return true; }
    // Called now and then while the panel is hidden: has the desktop rehearse what
    // showing it costs, so a showing after a long pause is as quick as one after a
    // short one. Nothing where showing costs nothing that a pause lets go cold.
    virtual void keepWarm() {}
};

// Builds the overlay panel around its content, configured and hidden, 600 x 200
// points at the origin until a frame is set.
class OverlayPanelFactory {
public:
    virtual ~OverlayPanelFactory() = default;
    virtual std::shared_ptr<OverlayPanel> makeOverlayPanel(std::shared_ptr<HostedContent> content) = 0;
};

} // namespace ambrellis
