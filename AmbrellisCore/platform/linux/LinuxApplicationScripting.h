#pragma once

#include "platform/ApplicationScripting.h"

namespace ambrellis {

// Linux offers no general route for scripting other applications, so every script
// is answered as one addressed to an application that is not running.
class LinuxApplicationScripting final : public ApplicationScripting {
public:
    ScriptResult execute(const QString& source) override;
};

} // namespace ambrellis
