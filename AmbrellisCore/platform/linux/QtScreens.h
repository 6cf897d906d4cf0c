#pragma once

#include "platform/Displays.h"

namespace ambrellis {

// Displays and screens as the Qt GUI application reports them. Qt's virtual-desktop
// coordinates are moved so that the primary screen's top-left corner is the origin;
// screens are then flipped into bottom-left screen coordinates. Display numbers are
// positions in Qt's screen list, valid for one look-up (a fresh layout per
// presentation is taken anyway). A screen with exactly the geometry of an earlier one
// mirrors it. Main thread only.
class QtScreens final : public DisplayServer, public ScreenList {
public:
    std::optional<std::vector<ActiveDisplay>> activeDisplays() const override;
    std::vector<ScreenInfo> screens() const override;
};

} // namespace ambrellis
