#pragma once

#include "platform/SystemSound.h"

namespace ambrellis {

// The toolkit's bell (the X11 bell on this desktop).
class QtSystemSound final : public SystemSound {
public:
    void beep() override;
};

} // namespace ambrellis
