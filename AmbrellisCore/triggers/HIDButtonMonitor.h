#pragma once

#include "platform/HidDevices.h"

#include <QString>

#include <functional>
#include <memory>

namespace ambrellis {

// Watches mouse buttons at the HID level, where buttons that never become mouse
// events are still visible, and reports each change as (button number, pressed).
// Button numbers follow the mouse-event numbering: usage 1 is button 0 (primary).
// Verbose mode also logs every input element of every device so that a user can
// find out what an unusual button sends. Each report carries the value's own
// timestamp (0 when the source gives none). Main thread only.
class HIDButtonMonitor final {
public:
    using Handler = std::function<void(int number, bool pressed, quint64 timestamp)>;

    explicit HIDButtonMonitor(HidDevices& devices);
    ~HIDButtonMonitor();
    HIDButtonMonitor(const HIDButtonMonitor&) = delete;
    HIDButtonMonitor& operator=(const HIDButtonMonitor&) = delete;

    // Replaces any running session; true when the devices opened.
    bool start(bool verbose, Handler handler);
    void stop();

    bool isRunning() const { return isRunning_; }
    // The highest button number seen so far (0 at first); it only grows.
    int highestObservedButton() const { return highestObservedButton_; }

    // The matching used when not verbose: mice, pointing devices and consumer
    // controls; values on the button, consumer and one vendor page.
    static HidMatching buttonMatching();
    // "primary / left click", ..., "extra button <usage>".
    static QString describeButton(quint32 usage);

private:
    void handle(const HidValue& value);
    void logVerbose(const HidValue& value) const;

    HidDevices& devices_;
    std::unique_ptr<HidSession> manager_;
    Handler handler_;
    bool isRunning_ = false;
    bool isVerbose_ = false;
    int highestObservedButton_ = 0;
};

} // namespace ambrellis
