/*
 * Keeps a list of displays and derives two views from it: the display list in global top-left
 * coordinates and the screens in flipped bottom-left coordinates. Changes are made under mutex_,
 * and observers are told after it is released, so a callback may read the screens or change the
 * observers. Nothing derived is stored; heights and frames are worked out anew on each read.
 */
#include "platform/simulated/SimulatedScreens.h"

#include <algorithm>

namespace ambrellis {

void SimulatedScreens::addDisplay(const Display& display)
{
    {
        std::lock_guard lock(mutex_);
        displays_.push_back(display);
    }
    notifyScreenChange();
}

void SimulatedScreens::removeDisplay(DisplayID id)
{
    {
        std::lock_guard lock(mutex_);
        // Removes all displays with this id. Observers are notified even if none matched.
        std::erase_if(displays_, [id](const Display& d) { return d.id == id; });
    }
    notifyScreenChange();
}

void SimulatedScreens::clear()
{
    {
        std::lock_guard lock(mutex_);
        displays_.clear();
    }
    notifyScreenChange();
}

ScreenList::ObserverToken SimulatedScreens::observeScreenChanges(std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    const ObserverToken token = nextObserver_++;
    // Held by shared pointer, so a callback that removes its own observer stays alive until it
    // returns.
    observers_.emplace(token, std::make_shared<std::function<void()>>(std::move(callback)));
    return token;
}

void SimulatedScreens::removeScreenObserver(ObserverToken token)
{
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void SimulatedScreens::notifyScreenChange()
{
    // Works on a copy, because callbacks may add or remove observers and would upset a loop over
    // the map. The copy follows token order, which is the order of registration; an observer added
    // during the round is first called at the next change.
    std::vector<std::pair<ObserverToken, std::shared_ptr<std::function<void()>>>> observers;
    {
        std::lock_guard lock(mutex_);
        observers.assign(observers_.begin(), observers_.end());
    }
    for (const auto& [token, callback] : observers) {
        bool live;
        {
            std::lock_guard lock(mutex_);
            live = observers_.count(token) > 0; // an earlier observer may have removed it
        }
        if (live)
            (*callback)();
    }
}

std::size_t SimulatedScreens::screenObserverCount() const
{
    std::lock_guard lock(mutex_);
    return observers_.size();
}

void SimulatedScreens::setDisplayListFails(bool fails)
{
    std::lock_guard lock(mutex_);
    listFails_ = fails;
}

std::optional<std::vector<ActiveDisplay>> SimulatedScreens::activeDisplays() const
{
    std::lock_guard lock(mutex_);
    // No value means the list could not be read, which differs from an empty list.
    if (listFails_)
        return std::nullopt;
    std::vector<ActiveDisplay> out;
    out.reserve(displays_.size());
    for (const Display& d : displays_)
        out.push_back({d.id, d.bounds, d.isBuiltIn, d.mirrors});
    return out;
}

// The caller must hold mutex_, which cannot be locked twice by one thread.
double SimulatedScreens::mainDisplayHeightLocked() const
{
    if (displays_.empty())
        return 0;
    auto main = std::find_if(displays_.begin(), displays_.end(),
                             [](const Display& d) { return d.bounds.minX() == 0 && d.bounds.minY() == 0; });
    return (main != displays_.end() ? *main : displays_.front()).bounds.height();
}

double SimulatedScreens::mainDisplayHeight() const
{
    std::lock_guard lock(mutex_);
    return mainDisplayHeightLocked();
}

std::size_t SimulatedScreens::screenReads() const
{
    std::lock_guard lock(mutex_);
    return screenReads_;
}

std::vector<ScreenInfo> SimulatedScreens::screens() const
{
    std::lock_guard lock(mutex_);
    ++screenReads_;
    const double mainHeight = mainDisplayHeightLocked();
    std::vector<ScreenInfo> out;
    for (const Display& d : displays_) {
        // A mirroring display still appears in activeDisplays, but gets no screen.
        if (!d.hasScreen || d.mirrors != 0)
            continue;
        // With a main height of 900, a display at global y 100 and 700 high has its lower edge at
        // 800, so its frame starts at y = 900 - 800 = 100. One lying below the main display gets a
        // negative y.
        const Rect b = d.bounds.standardized();
        // Flip: the top edge at global y sits at screen y = mainHeight - y.
        const Rect frame(b.minX(), mainHeight - b.maxY(), b.width(), b.height());
        // A 900 high frame with a 25 high menu bar and a 70 high dock leaves 805, starting 70
        // above the bottom. Bars higher than the frame give height 0, not a negative one.
        const Rect visible(frame.minX(), frame.minY() + d.dockHeight, frame.width(),
                           std::max(0.0, frame.height() - d.menuBarHeight - d.dockHeight));
        ScreenInfo s;
        if (d.reportsDisplayID)
            s.displayID = d.id;
        s.localizedName = d.name;
        s.frame = frame;
        s.visibleFrame = visible;
        s.backingScaleFactor = d.scale;
        // The main screen comes first.
        if (frame.minX() == 0 && frame.minY() == 0)
            out.insert(out.begin(), s);
        else
            out.push_back(s);
    }
    return out;
}

} // namespace ambrellis
