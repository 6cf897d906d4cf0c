#pragma once

#include "platform/linux/x11/X11Input.h"
#include "platform/linux/x11/X11InputTaps.h"
#include "platform/linux/x11/X11Keyboard.h"

#include <memory>

namespace ambrellis {

class ClickMonitorSet;

// Every input service over one X connection, for the platform factory to hand out.
// All share one X11Input; the global click feed lives as long as the services do.
struct X11InputServices {
    std::shared_ptr<X11Input> input;
    std::shared_ptr<X11InputTaps> taps;
    std::shared_ptr<X11HidDevices> hidDevices;
    std::shared_ptr<X11GlobalHotKeys> hotKeys;
    std::shared_ptr<X11KeyboardLayout> keyboardLayout;
    std::shared_ptr<XTestSyntheticInput> syntheticInput;
    std::shared_ptr<X11GlobalClicks> globalClicks; // null without click monitors

    // Null members throughout when the connection is missing or broken.
    static X11InputServices create(std::shared_ptr<XConnection> x, std::shared_ptr<ClickMonitorSet> clickMonitors)
    {
        X11InputServices s;
        s.input = X11Input::create(std::move(x));
        if (!s.input)
            return s;
        s.taps = std::make_shared<X11InputTaps>(s.input);
        s.hidDevices = std::make_shared<X11HidDevices>(s.input);
        s.hotKeys = std::make_shared<X11GlobalHotKeys>(s.input);
        s.keyboardLayout = std::make_shared<X11KeyboardLayout>(s.input);
        s.syntheticInput = std::make_shared<XTestSyntheticInput>(s.input);
        if (clickMonitors)
            s.globalClicks = std::make_shared<X11GlobalClicks>(s.input, std::move(clickMonitors));
        return s;
    }
};

} // namespace ambrellis
