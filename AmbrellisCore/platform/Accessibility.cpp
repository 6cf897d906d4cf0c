/*
 * Gives error codes printable names and finds the window-number lookup on first demand. The
 * platform's resolveWindowNumberLookup() does the search, and its answer, found or not, is then
 * final for this service object.
 */
#include "platform/Accessibility.h"

#include "common/Log.h"

namespace ambrellis {

QString axErrorName(AXError error)
{
    // No default case, so a compiler that checks switches can point out an enumerator added
    // without a name.
    switch (error) {
    case AXError::success: return QStringLiteral("success");
    case AXError::failure: return QStringLiteral("failure");
    case AXError::illegalArgument: return QStringLiteral("illegalArgument");
    case AXError::invalidElement: return QStringLiteral("invalidElement");
    case AXError::cannotComplete: return QStringLiteral("cannotComplete");
    case AXError::attributeUnsupported: return QStringLiteral("attributeUnsupported");
    case AXError::actionUnsupported: return QStringLiteral("actionUnsupported");
    case AXError::notificationUnsupported: return QStringLiteral("notificationUnsupported");
    case AXError::noValue: return QStringLiteral("noValue");
    case AXError::apiDisabled: return QStringLiteral("apiDisabled");
    case AXError::notImplemented: return QStringLiteral("notImplemented");
    }
    return QStringLiteral("unknown");
}

const AXWindowNumberLookup* Accessibility::windowNumberLookup()
{
    // Concurrent first callers wait here until one has finished. An exception from the resolver
    // leaves the flag unset, and the next call tries again.
    std::call_once(lookupOnce_, [this] {
        LookupResolution resolution = resolveWindowNumberLookup();
        // An outcome of found with a null lookup counts as missing and is logged too.
        if (resolution.outcome == LookupResolution::Outcome::found && resolution.lookup) {
            lookup_ = std::move(resolution.lookup);
            return;
        }
        // Without a loader handle there is nothing to report; a missing symbol is
        // worth one line, since every window is then matched by geometry.
        if (resolution.outcome != LookupResolution::Outcome::loaderUnavailable)
            Log::registry().error(
                QStringLiteral("_AXUIElementGetWindow unavailable; falling back to geometry matching"));
    });
    return lookup_.get();
}

} // namespace ambrellis
