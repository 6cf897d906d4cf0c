#pragma once

#include "platform/HidDevices.h"

#include <QString>

#include <memory>
#include <optional>

namespace ambrellis {

// HID devices for tests: devices are added by the test, and each value change is
// delivered to every open session whose matching takes the device and the value.
class SimulatedHidDevices final : public HidDevices {
public:
    SimulatedHidDevices();
    ~SimulatedHidDevices() override;

    OpenResult open(const HidMatching& matching, ValueCallback callback) override;

    // A mouse (generic desktop, mouse) with the usual properties.
    static HidDevice mouse(const QString& product = QStringLiteral("Test Mouse"), qint64 vendorID = 0x46d,
                           qint64 productID = 0xc077);

    // Answers the device's index for sendValue.
    int addDevice(HidDevice device);
    // Every later open fails with this status (success lets them open again).
    void setOpenStatus(int status);

    // One value change on a device; answers how many sessions received it.
    int sendValue(int device, quint32 usagePage, quint32 usage, qint64 value, int result = success);
    // A button on the button page: usage = button number + 1.
    int sendButton(int device, int buttonNumber, bool pressed);

    int openSessionCount() const;
    int closedSessionCount() const;
    // The matching of the most recent successful open.
    std::optional<HidMatching> lastMatching() const;

private:
    struct State;
    class Session;
    std::shared_ptr<State> state_;
};

} // namespace ambrellis
