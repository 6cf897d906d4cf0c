#pragma once

#include "platform/Displays.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ambrellis {

// The simulated desktop's displays and the screens shown on them. Displays are given
// in global top-left coordinates; the matching screens are derived in bottom-left
// screen coordinates against the main display (the one at the origin, else the
// first), the way a real toolkit reports them.
class SimulatedScreens final : public DisplayServer, public ScreenList {
public:
    struct Display {
        DisplayID id = 0;
        Rect bounds;
        bool isBuiltIn = false;
        DisplayID mirrors = 0;
        QString name;
        double menuBarHeight = 0; // at the top of the visible frame
        double dockHeight = 0;    // at the bottom of the visible frame
        double scale = 2;
        bool hasScreen = true;        // mirroring displays never have one
        bool reportsDisplayID = true; // a screen may omit its display number
    };

    void addDisplay(const Display& display);
    void removeDisplay(DisplayID id);
    void clear();
    // The display list cannot be read while set.
    void setDisplayListFails(bool fails);

    std::optional<std::vector<ActiveDisplay>> activeDisplays() const override;
    std::vector<ScreenInfo> screens() const override;
    // Adding, removing and clearing displays notify the observers, on the caller's
    // thread (tests change displays on the main thread).
    ObserverToken observeScreenChanges(std::function<void()> callback) override;
    void removeScreenObserver(ObserverToken token) override;
    void notifyScreenChange();
    std::size_t screenObserverCount() const;
    // How many times the screens were read (a read costs round trips on X11).
    std::size_t screenReads() const;

    // Top-left global y to bottom-left screen y and back, against the main display.
    double mainDisplayHeight() const;

private:
    mutable std::mutex mutex_;
    std::vector<Display> displays_;
    bool listFails_ = false;
    mutable std::size_t screenReads_ = 0;
    std::map<ObserverToken, std::shared_ptr<std::function<void()>>> observers_;
    ObserverToken nextObserver_ = 1;

    double mainDisplayHeightLocked() const;
};

} // namespace ambrellis
