/*
 * Keeps click handlers in two maps ordered by token and passes presses to them. Both maps draw
 * tokens from one counter, so a token names a single entry across the two and removal can erase
 * from both without knowing its kind.
 */
#include "platform/ClickMonitorSet.h"

#include <vector>

namespace ambrellis {

ClickMonitors::Token ClickMonitorSet::addLocalPrimaryClickMonitor(LocalHandler handler)
{
    const Token token = next_++;
    // Held by shared_ptr so that a handler which removes itself stays alive until its call
    // returns.
    local_.emplace(token, std::make_shared<LocalHandler>(std::move(handler)));
    ++installed_;
    return token;
}

ClickMonitors::Token ClickMonitorSet::addGlobalPrimaryClickMonitor(GlobalHandler handler)
{
    const Token token = next_++;
    global_.emplace(token, std::make_shared<GlobalHandler>(std::move(handler)));
    ++installed_;
    return token;
}

void ClickMonitorSet::removeMonitor(Token token)
{
    local_.erase(token);
    global_.erase(token);
}

bool ClickMonitorSet::dispatchLocal(Point screenPoint)
{
    // Copied first: a handler may remove monitors (a click that dismisses does).
    std::vector<std::pair<Token, std::shared_ptr<LocalHandler>>> handlers(local_.rbegin(), local_.rend());
    for (const auto& [token, handler] : handlers) {
        // The copy still holds handlers removed earlier in this pass; looking the token up again
        // skips them.
        if (!local_.count(token))
            continue;
        if ((*handler)(screenPoint))
            return true;
    }
    return false;
}

void ClickMonitorSet::dispatchGlobal(Point screenPoint)
{
    std::vector<std::pair<Token, std::shared_ptr<GlobalHandler>>> handlers(global_.begin(), global_.end());
    for (const auto& [token, handler] : handlers) {
        if (global_.count(token))
            (*handler)(screenPoint);
    }
}

} // namespace ambrellis
