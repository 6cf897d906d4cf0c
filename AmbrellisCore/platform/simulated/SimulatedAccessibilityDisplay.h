#pragma once

#include "platform/AccessibilityDisplay.h"

namespace ambrellis {

class SimulatedAccessibilityDisplay final : public AccessibilityDisplay, public DesktopAppearance {
public:
    bool prefersDark() const override { return prefersDark_; }
    void setPrefersDark(bool dark) { prefersDark_ = dark; }

    AccessibilityDisplayOptions options() const override { return options_; }
    void setOptions(const AccessibilityDisplayOptions& options) { options_ = options; }

private:
    AccessibilityDisplayOptions options_;
    bool prefersDark_ = true;
};

} // namespace ambrellis
