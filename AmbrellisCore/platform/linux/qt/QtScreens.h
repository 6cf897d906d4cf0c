#pragma once

#include "platform/Displays.h"

#include <QObject>

#include <map>
#include <memory>

class QScreen;

namespace ambrellis {

// Displays and screens as the Qt GUI application reports them. Qt's virtual-desktop
// coordinates are moved so that the primary screen's top-left corner is the origin;
// screens are then flipped into bottom-left screen coordinates. Display numbers are
// positions in Qt's screen list, valid for one look-up (a fresh layout per
// presentation is taken anyway). A screen with exactly the geometry of an earlier one
// mirrors it. Main thread only.
// Changes follow Qt's screen signals (a screen added or removed, the primary one
// changed, a screen's geometry, usable area or scale changed).
class QtScreens final : public DisplayServer, public ScreenList {
public:
    QtScreens();
    ~QtScreens() override;

    std::optional<std::vector<ActiveDisplay>> activeDisplays() const override;
    std::vector<ScreenInfo> screens() const override;
    ObserverToken observeScreenChanges(std::function<void()> callback) override;
    void removeScreenObserver(ObserverToken token) override;

private:
    void watch(QScreen* screen);
    void notify();

    std::unique_ptr<QObject> context_; // owns the signal connections
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken next_ = 1;
};

} // namespace ambrellis
