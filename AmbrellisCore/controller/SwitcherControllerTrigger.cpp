#include "controller/SwitcherController.h"

#include "common/Log.h"
#include "overlay/OverlayState.h"
#include "triggers/HotKeyMonitor.h"
#include "windows/SettingsStore.h"

// The trigger itself: presses and releases of the trigger button or the shortcut,
// and the button a capture took.

namespace ambrellis {

namespace {
// A press held at least this long is a hold in the automatic activation mode.
constexpr double holdThresholdSeconds = 0.25;
constexpr int lowestCapturableButton = 2;
constexpr int highestCapturableButton = 31;
} // namespace

void SwitcherController::handlePress(TriggerSource source, std::optional<Point> at)
{
    // Read by the latency benchmark against the first painted frame's line.
    Log::trigger().debug(QStringLiteral("trigger press handled at %1 ms monotonic")
                             .arg(double(platform_.clock->uptimeNanoseconds()) / 1e6, 0, 'f', 3));
    if (isShowingContextMenu_) {
        if (auto menu = openContextMenu_.lock())
            menu->cancelTracking();
    }
    if (source == TriggerSource::keyboard)
        hotKeyMonitor_.noteArrival();

    const bool visible = state_->isVisible();
    bool onScreen = false;
    if (visible && panel_ && panel_->isVisible() && state_->isRevealed()) {
        const Rect frame = panel_->frame();
        onScreen = frame.width() > 1 && frame.height() > 1;
    }

    if (visible && !onScreen) {
        Log::overlay().info(QStringLiteral("overlay flag was leftover; repairing and opening"));
        // The press that found the leftover is still down: its release belongs to the
        // overlay opened now.
        dismissOverlay(std::nullopt, 0, HeldTrigger::keep);
        suppressTriggerUntil_.reset();
        beginPresentation(PresentationMode::hold, at);
        return;
    }

    if (onScreen) {
        if (source == TriggerSource::keyboard) {
            Log::overlay().info(QStringLiteral("shortcut pressed again; closing the overlay without switching"));
            dismiss(std::nullopt, 0);
        } else if (presentationMode_ == PresentationMode::toggle) {
            commitSelection(ConfirmationIntent::selection);
        } else {
            Log::trigger().info(QStringLiteral("trigger press ignored: overlay visible=%1, onScreen=%2, mode=%3, "
                                               "presenting=%4, menuTracking=%5")
                                    .arg(visible ? "true" : "false", "true", presentationModeName(presentationMode_),
                                         isPresenting_ ? "true" : "false", isShowingContextMenu_ ? "true" : "false"));
        }
        return;
    }

    // Evaluated for both sources: reading it clears a deadline that has passed.
    const bool suppressed = isTriggerSuppressed();
    if (source == TriggerSource::mouse && suppressed) {
        Log::trigger().debug(QStringLiteral("ignoring trigger press immediately after a dismissal"));
        return;
    }
    beginPresentation(PresentationMode::hold, at);
}

void SwitcherController::triggerButtonReleased(double heldFor)
{
    if (!state_->isVisible() && !isPresenting_)
        return;
    if (presentationMode_ == PresentationMode::toggle)
        return;

    const ActivationMode mode = settings_.activationMode();
    const bool commits =
        mode == ActivationMode::hold || (mode == ActivationMode::automatic && heldFor >= holdThresholdSeconds);
    if (commits) {
        if (isPresenting_) {
            activateAsSoonAsReady_ = true;
            return;
        }
        if (state_->isVisible())
            commitSelection(ConfirmationIntent::selection);
        return;
    }

    presentationMode_ = PresentationMode::toggle;
    activateAsSoonAsReady_ = false;
    state_->setIsPersistent(true);
    Log::overlay().debug(
        QStringLiteral("tap detected (%1 s); keeping the strip open").arg(QString::number(heldFor, 'f', 3)));
}

void SwitcherController::buttonCaptured(int number)
{
    // Taken first: the completion may arm the next capture.
    ButtonCaptureCompletion completion = std::move(onButtonCaptured_);
    onButtonCaptured_ = nullptr;

    if (number >= lowestCapturableButton && number <= highestCapturableButton) {
        Log::trigger().info(QStringLiteral("captured trigger button %1").arg(number));
        settings_.setTriggerButton(TriggerButton{number});
        applySettingsChange();
        if (completion)
            completion(TriggerButton{number});
        return;
    }
    Log::trigger().info(QStringLiteral("ignoring captured button %1; only buttons 2 and above can be used").arg(number));
    if (completion)
        completion(std::nullopt);
}

} // namespace ambrellis
