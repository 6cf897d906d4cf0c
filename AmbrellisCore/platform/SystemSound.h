#pragma once

namespace ambrellis {

// The desktop's alert sound. Main thread only.
class SystemSound {
public:
    virtual ~SystemSound() = default;
    virtual void beep() = 0;
};

} // namespace ambrellis
