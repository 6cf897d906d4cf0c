#pragma once

#include "platform/AccessibilityDisplay.h"

namespace ambrellis {

class SimulatedAccessibilityDisplay final : public AccessibilityDisplay {
public:
    AccessibilityDisplayOptions options() const override { return options_; }
    void setOptions(const AccessibilityDisplayOptions& options) { options_ = options; }

private:
    AccessibilityDisplayOptions options_;
};

} // namespace ambrellis
