/*
 * Replaces the pin dialogs with canned replies: a call raises its own counter and returns the
 * stored answer at once. The answer is not used up, so it is given again until the test changes
 * it.
 */
#pragma once

#include "platform/PinDialogs.h"

namespace ambrellis {

// Answers each dialog with what the test set; counts how often each was shown.
class SimulatedPinDialogs final : public PinDialogs {
public:
    std::optional<QString> linkAnswer;
    std::optional<CapturedKeyCombination> keysAnswer;
    std::optional<QUrl> applicationAnswer;
    int linkDialogs = 0, keyDialogs = 0, applicationDialogs = 0;
    std::vector<ApplicationChoiceItem> lastChoices;

    std::optional<QString> askForLinkText() override
    {
        ++linkDialogs;
        return linkAnswer;
    }
    std::optional<CapturedKeyCombination> askForKeys() override
    {
        ++keyDialogs;
        return keysAnswer;
    }
    std::optional<QUrl> chooseApplication(const std::vector<ApplicationChoiceItem>& applications) override
    {
        ++applicationDialogs;
        // Replaced on every call, so just the latest list is kept.
        lastChoices = applications;
        return applicationAnswer;
    }
};

} // namespace ambrellis
