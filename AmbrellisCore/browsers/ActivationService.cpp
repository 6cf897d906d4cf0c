/*
 * Brings to the front whatever a card stands for: a web address, an application, a browser tab or
 * a window. activate picks the way by the kind of entry; raiseInPlace and close are separate,
 * shorter ways for windows. The registry turns an entry into an accessibility element, the
 * workspace answers for processes and launches, and the two tab services select tabs. Web, launch
 * and scripted tab requests may be answered after the call has returned, so their handlers carry
 * copies and pointers to longer-lived objects instead of the service itself.
 */
#include "browsers/ActivationService.h"

#include "platform/AXNames.h"
#include "platform/ProcessKey.h"

#include "browsers/BrowserTabAlertService.h"
#include "browsers/BrowserTabService.h"
#include "common/Log.h"
#include "platform/MainThreadHandOff.h"
#include "platform/Stopwatch.h"
#include "windows/AXBridge.h"
#include "windows/WindowRegistry.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace ambrellis {

namespace {

// Writes the stopwatch line on every way out, returns and failures alike.
class ScopedStopwatch {
public:
    ScopedStopwatch(QString label, const Logger& logger, const Clock& clock) : watch_(std::move(label), logger, clock)
    {}
    ~ScopedStopwatch() { watch_.log(); }
    // A copy would write a second line for the same activation when it is destroyed.
    ScopedStopwatch(const ScopedStopwatch&) = delete;
    ScopedStopwatch& operator=(const ScopedStopwatch&) = delete;

private:
    Stopwatch watch_;
};

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

QString ActivationService::description(Failure failure)
{
    // There is no default case, so a compiler that checks switches can point out a Failure added
    // without a text.
    switch (failure) {
    case Failure::windowGone: return QStringLiteral("the window no longer exists");
    case Failure::applicationGone: return QStringLiteral("the application is no longer available");
    case Failure::notClosable: return QStringLiteral("the window cannot be closed");
    case Failure::noProcess: return QStringLiteral("the window names no process and cannot be reached by itself");
    }
    return {};
}

// Keeps references only. Handlers of late answers also hold pointers to the tab strip service and
// the main thread's scheduler, so both must outlive requests still waiting for an answer.
ActivationService::ActivationService(WindowRegistry& registry, BrowserTabService& tabs,
                                     BrowserTabAlertService& tabStrips, Workspace& workspace, Scheduler& mainThread,
                                     const Clock& clock)
    : registry_(registry), tabs_(tabs), tabStrips_(tabStrips), workspace_(workspace), mainThread_(mainThread),
      clock_(clock)
{}

// Accessibility, the display layout and the display looked at matter only to windows; the other
// kinds are dealt with before them. A successful outcome carries a flag: for a window, whether its
// raise was accepted; for a launch, merely that it was requested.
ActivationService::Outcome ActivationService::activate(const WindowEntry& entry, bool canUseAccessibility,
                                                       const DisplayLayout& displayLayout,
                                                       const std::optional<DisplayInfo>& lookingAt)
{
    ScopedStopwatch watch(QStringLiteral("activation"), Log::activation(), clock_);
    // A web card has no process: treating it as a window would report its
    // (nonexistent) application as gone.
    if (entry.isWebSearch())
        return Outcome::success(open(entry.webSearch->destination));
    if (entry.isApplication())
        return openApplication(*entry.launchableApplication);
    if (entry.isTab())
        return activateTab(entry, *entry.tab);
    return activateWindow(entry, canUseAccessibility, displayLayout, lookingAt);
}

bool ActivationService::open(const WebSearch::Destination& destination)
{
    const QString scheme = destination.url.scheme().toLower();
    // Only web addresses: another scheme would hand the text to whatever program
    // claims it.
    if (!destination.url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        Log::activation().error(QStringLiteral("refused to open a web destination that is not a web address"));
        return false;
    }
    // Only the host goes into the log messages, not the path or query of the address.
    const QString host = destination.url.host();
    QFuture<URLOpenResult> opening = workspace_.openURL(destination.url);
    // An answer that is already there can be read without waiting, so the caller gets the real
    // result. Otherwise the final true means only that the request was handed over.
    if (opening.isFinished()) {
        const URLOpenResult result = opening.result();
        if (!result.succeeded())
            Log::activation().error(QStringLiteral("could not open %1: %2").arg(host, result.errorDescription));
        return result.succeeded();
    }
    // A refusal that comes later is only logged: the activation has moved on.
    whenAnswered<URLOpenResult>(opening, [host](const URLOpenResult& result) {
        if (!result.succeeded())
            Log::activation().error(QStringLiteral("could not open %1: %2").arg(host, result.errorDescription));
    });
    return true;
}

ActivationService::Outcome ActivationService::openApplication(const LaunchableApplication& application)
{
    // An address that is not a local file leaves the path empty and ends like a file that has been
    // removed: the application is gone, and no launch is tried.
    const QString path = application.bundleURL.isLocalFile() ? application.bundleURL.toLocalFile() : QString();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return Outcome::failed(Failure::applicationGone);

    // The handler as it is now: a later change must not redirect this launch's report.
    LaunchFailureHandler handler = onApplicationLaunchFailure;
    // A local pointer lets the handler post its report without capturing the service.
    Scheduler* mainThread = &mainThread_;
    whenAnswered<ApplicationLaunchResult>(
        workspace_.openApplication(application.bundleURL, OpenConfiguration{true}),
        [application, handler, mainThread](const ApplicationLaunchResult& result) {
            if (result.succeeded())
                return;
            Log::activation().error(
                QStringLiteral("could not open %1: %2").arg(application.name, result.errorDescription));
            if (!handler)
                return;
            const QString error = result.errorDescription;
            // The launch failure is logged where the answer arrives, but the handler is called
            // through the main thread's scheduler, with its own copies of the application and the
            // error.
            mainThread->post([handler, application, error] { handler(application, error); });
        });
    // Returned without waiting for the launch; a later failure reaches the user only through the
    // handler.
    return Outcome::success(true);
}

// Chooses between three ways: scripting alone for tabs without a native window identifier,
// scripting with the tab strip as fallback, and the tab strip alone when the tab offers no
// scripted activation.
ActivationService::Outcome ActivationService::activateTab(const WindowEntry& entry, const BrowserTab& tab)
{
    if (!tab.usesNativeWindowIdentifier) {
        // Read through scripting: the script selects it; its answer is not needed.
        lastTabSelection_ = tabs_.activate(tab);
        return Outcome::success(true);
    }

    // The identifier may be used as a window number only because tabs without a native one have
    // already left above.
    const WindowID windowID = WindowID(tab.windowIdentifier);
    // The entry's own element comes first; the registry is asked only when the entry has none. The
    // fallback below captures it by value, so it stays available until the script has answered.
    AXElementRef element = entry.axElement ? entry.axElement : registry_.axElement(windowID);
    const ProcessID pid = entry.processID;
    const std::int64_t tabIndex = tab.tabIndex;

    if (const auto scripted = tab.scriptedActivation()) {
        BrowserTabAlertService* strips = &tabStrips_;
        Scheduler* mainThread = &mainThread_;
        // What is kept is the script's own answer: it stays false even if pressing the tab in the
        // strip then works, since that happens later in a posted call.
        lastTabSelection_ = whenAnswered(tabs_.activate(*scripted),
                                         [strips, mainThread, pid, windowID, tabIndex, element](bool selected) {
                                             if (!selected) {
                                                 // Scripting failed: press the tab in the strip instead.
                                                 mainThread->post([strips, pid, windowID, tabIndex, element] {
                                                     strips->selectTab(pid, windowID, tabIndex, element);
                                                 });
                                             }
                                             return selected;
                                         });
        return Outcome::success(true);
    }
    return Outcome::success(tabStrips_.selectTab(pid, windowID, tabIndex, element));
}

// The order matters: make sure the target still exists, unhide its application, find the element,
// unminimise, move it if needed, then raise. When the window cannot be reached by itself,
// activating its application is the fallback, reported as success with false.
ActivationService::Outcome ActivationService::activateWindow(const WindowEntry& entry, bool canUseAccessibility,
                                                             const DisplayLayout& displayLayout,
                                                             const std::optional<DisplayInfo>& lookingAt)
{
    // A window whose process cannot be found is reached as a window only: its
    // application's key is no process to ask about or to activate.
    const bool hasProcess = ProcessKey::isProcess(entry.processID);
    if (hasProcess) {
        const auto app = workspace_.runningApplication(entry.processID);
        if (!app || app->isTerminated) {
            // The process has ended, so what the registry cached for it must not be used for the
            // next card.
            registry_.invalidateCache(entry.processID);
            return Outcome::failed(Failure::applicationGone);
        }
        if (app->isHidden)
            workspace_.unhideApplication(app->processIdentifier);
    } else if (isWindowGone(entry)) {
        registry_.invalidateCache(entry.processID);
        return Outcome::failed(Failure::windowGone);
    }
    // Without Accessibility a single window cannot be addressed, so the whole application is
    // activated; with no process there is not even that.
    if (!canUseAccessibility) {
        if (!hasProcess) {
            Log::activation().info(
                QStringLiteral("%1 window %2 names no process; without Accessibility it is left alone")
                    .arg(entry.applicationName)
                    .arg(entry.windowID));
            return Outcome::failed(Failure::noProcess);
        }
        workspace_.activateApplication(entry.processID);
        return Outcome::success(false);
    }

    const AXElementRef element = registry_.resolveAXElement(entry);
    if (!element) {
        // Resolving went through the registry without finding the window, so its cached data for
        // this key is dropped before falling back.
        registry_.invalidateCache(entry.processID);
        if (!hasProcess) {
            Log::activation().info(QStringLiteral("could not resolve %1 window %2, which names no process; nothing "
                                                  "activated")
                                       .arg(entry.applicationName)
                                       .arg(entry.windowID));
            return Outcome::failed(Failure::noProcess);
        }
        workspace_.activateApplication(entry.processID);
        Log::activation().info(QStringLiteral("could not resolve %1 window %2; activated the application")
                                   .arg(entry.applicationName)
                                   .arg(entry.windowID));
        return Outcome::success(false);
    }

    // Unminimise first, so the window is measured and moved where it will be shown.
    if (entry.isMinimized || AXBridge::boolean(element, AXName::minimized) == std::optional<bool>(true))
        element->setAttributeValue(AXName::minimized, false);

    // Measured after unminimising; if the position or the size cannot be read, the frame recorded
    // in the entry stands in.
    const Rect frame = currentFrame(element).value_or(entry.frame);
    bool moved = false;
    if (lookingAt) {
        const auto current = displayLayout.display(frame);
        // A window on no known display is moved as well as one on another display. Without a
        // display looked at, the window stays where it is.
        if (!current || current->number != lookingAt->number) {
            // Read again on its own, because the frame above falls back as a whole even when only
            // the position was unreadable.
            const Size size = AXBridge::size(element, AXName::size).value_or(frame.size);
            const Rect target = lookingAt->visibleBounds.standardized();
            // Shrinks the window to the visible area if needed, then centres it. On an area of
            // 1920 by 1040 starting at (1920, 0), a window of 800 by 600 keeps its size and goes
            // to x = 1920 + 560 = 2480 and y = 0 + 220 = 220; one of 2560 by 1440 becomes 1920 by
            // 1040 and sits at the area's corner.
            const double width = std::min(target.width(), std::abs(size.width));
            const double height = std::min(target.height(), std::abs(size.height));
            // std::round rounds halves away from zero.
            const double x = target.minX() + std::round((target.width() - width) * 0.5);
            const double y = target.minY() + std::round((target.height() - height) * 0.5);
            const bool accepted = AXBridge::setFrame(element, Rect(x, y, width, height));
            // Set whether or not the new frame was accepted: it records the attempt and serves
            // only to choose the order of activation below.
            moved = true;
            Log::activation().info(QStringLiteral("moved %1 onto screen %2 so the click is visible; accepted: %3")
                                       .arg(entry.applicationName)
                                       .arg(lookingAt->number)
                                       .arg(boolText(accepted)));
        }
    }
    // A window that was moved or is not on the active space has its application activated before
    // the raise; for the others the raise comes first.
    return Outcome::success(raiseAndActivate(entry, element, moved || !entry.isOnActiveSpace));
}

void ActivationService::activateApplication(const WindowEntry& entry)
{
    if (!ProcessKey::isProcess(entry.processID)) {
        Log::activation().debug(QStringLiteral("%1 names no process; its window %2 is raised alone")
                                    .arg(entry.applicationName)
                                    .arg(entry.windowID));
        return;
    }
    workspace_.activateApplication(entry.processID);
}

// Activates the application once, either before or after the window is raised, as the flag says.
// The result tells only whether the raise action was accepted; the answers to setting the main and
// focused attributes are not looked at.
bool ActivationService::raiseAndActivate(const WindowEntry& entry, const AXElementRef& axWindow,
                                         bool activateApplicationFirst)
{
    if (activateApplicationFirst)
        activateApplication(entry);
    const bool raised = axWindow->performAction(AXName::raise) == AXError::success;
    axWindow->setAttributeValue(AXName::main, true);
    axWindow->setAttributeValue(AXName::focused, true);
    if (!activateApplicationFirst)
        activateApplication(entry);
    // A declined raise is no failure of the activation, so it is logged at debug level. The text
    // differs without a process, since then no application was activated in its place.
    if (!raised) {
        Log::activation().debug(ProcessKey::isProcess(entry.processID)
                                    ? QStringLiteral("AXRaise declined by %1; the application was activated instead")
                                          .arg(entry.applicationName)
                                    : QStringLiteral("AXRaise declined by %1").arg(entry.applicationName));
    }
    return raised;
}

// Raises a window without unminimising or moving it and without reporting an outcome. An ended
// process makes it return quietly, leaving the registry's cache as it is.
void ActivationService::raiseInPlace(const WindowEntry& entry, bool canUseAccessibility)
{
    if (ProcessKey::isProcess(entry.processID)) {
        const auto app = workspace_.runningApplication(entry.processID);
        if (!app || app->isTerminated)
            return;
        if (app->isHidden)
            workspace_.unhideApplication(app->processIdentifier);
    }
    // Missing permission and an element that cannot be resolved both give null here, so one
    // fallback below serves the two cases.
    const AXElementRef element = canUseAccessibility ? registry_.resolveAXElement(entry) : nullptr;
    if (element) {
        raiseAndActivate(entry, element, false);
        return;
    }
    if (!ProcessKey::isProcess(entry.processID)) {
        Log::activation().info(QStringLiteral("%1 window %2 names no process and could not be reached; not raised")
                                   .arg(entry.applicationName)
                                   .arg(entry.windowID));
        return;
    }
    workspace_.activateApplication(entry.processID);
}

// No failure means that the press on the close button was accepted, not that the window has
// disappeared: the application may still ask about unsaved work.
std::optional<ActivationService::Failure> ActivationService::close(const WindowEntry& entry, bool canUseAccessibility)
{
    if (!entry.isWindow() || !canUseAccessibility)
        return Failure::notClosable;
    // Only the card's own window: a guessed element could close another one.
    const AXElementRef element = registry_.resolveAXElementStrictly(entry);
    // A missing element can mean a closed window or merely one that cannot be matched;
    // isWindowGone tells them apart, so the caller hears that the window is gone only when there
    // is evidence.
    if (!element)
        return isWindowGone(entry) ? Failure::windowGone : Failure::notClosable;
    // Fetched anew from the window's element; a window that offers no close button cannot be
    // closed this way.
    const AXElementRef button = AXBridge::element(element, AXName::closeButton);
    if (!button)
        return isWindowGone(entry) ? Failure::windowGone : Failure::notClosable;
    if (button->performAction(AXName::press) != AXError::success)
        return Failure::notClosable;
    return std::nullopt;
}

// Answers true only on evidence: the process has ended, or the window list was readable and lacks
// the window. A live process alone does not settle it, so the list is still consulted. A window
// number of 0 cannot be looked up and does not count as gone.
bool ActivationService::isWindowGone(const WindowEntry& entry) const
{
    // Without a process only the window list can tell.
    if (ProcessKey::isProcess(entry.processID)) {
        const auto app = workspace_.runningApplication(entry.processID);
        if (!app || app->isTerminated)
            return true;
    }
    // An unreadable list proves nothing: the card then stays.
    return entry.windowID != 0 && registry_.isWindowListed(entry.windowID) == std::optional<bool>(false);
}

// Needs both values: half a frame would place the window wrongly, so one unreadable attribute
// gives none.
std::optional<Rect> ActivationService::currentFrame(const AXElementRef& window)
{
    const auto position = AXBridge::point(window, AXName::position);
    const auto size = AXBridge::size(window, AXName::size);
    if (!position || !size)
        return std::nullopt;
    return Rect(*position, *size);
}

} // namespace ambrellis
