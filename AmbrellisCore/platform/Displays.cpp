#include "platform/Displays.h"

#include <atomic>

namespace ambrellis {

ScreenList::ObserverToken ScreenList::observeScreenChanges(std::function<void()>)
{
    // A token all the same, so callers need not tell "unsupported" from "installed".
    static std::atomic<ObserverToken> next{1};
    return next.fetch_add(1);
}

void ScreenList::removeScreenObserver(ObserverToken) {}

} // namespace ambrellis
