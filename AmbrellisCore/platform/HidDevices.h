#pragma once

#include <QVariantMap>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace ambrellis {

// HID usage pages and usages the input code names.
namespace HidUsage {
inline constexpr quint32 genericDesktopPage = 1;
inline constexpr quint32 buttonPage = 9;
inline constexpr quint32 consumerPage = 12;
inline constexpr quint32 pointer = 1;         // generic desktop
inline constexpr quint32 mouse = 2;           // generic desktop
inline constexpr quint32 consumerControl = 1; // consumer
} // namespace HidUsage

// A device as the HID layer describes it: its primary usage and its properties
// ("Product" a string, "VendorID" and "ProductID" integers, when the device has them).
struct HidDevice {
    quint32 usagePage = 0;
    quint32 usage = 0;
    QVariantMap properties;
};

// One input element changing its value.
struct HidValue {
    quint32 usagePage = 0;
    quint32 usage = 0;
    qint64 integerValue = 0;
    HidDevice device;
    // When the value changed, in nanoseconds of the source's own clock; 0 when unknown.
    quint64 timestamp = 0;
};

// Which devices and values a session receives. Empty lists match everything.
struct HidMatching {
    struct Device {
        quint32 usagePage = 0;
        quint32 usage = 0;
        friend bool operator==(const Device&, const Device&) = default;
    };
    std::vector<Device> devices;          // any of these primary usages
    std::vector<quint32> valueUsagePages; // values on any of these pages

    bool matches(const HidDevice& device) const;
    bool matches(const HidValue& value) const;
    friend bool operator==(const HidMatching&, const HidMatching&) = default;
};

// An open session; destroying it unschedules and closes it, after which its callback
// is never called again.
class HidSession {
public:
    virtual ~HidSession() = default;
};

// Raw access to human-interface devices (mice and their extra buttons). Sessions are
// scheduled on the main loop: value callbacks arrive on the main thread.
class HidDevices {
public:
    static constexpr int success = 0;

    // `result` is success for a real value change; anything else reports a fault
    // reading the value.
    using ValueCallback = std::function<void(int result, const HidValue& value)>;

    struct OpenResult {
        std::unique_ptr<HidSession> session; // null when opening failed
        int status = success;
    };

    virtual ~HidDevices() = default;
    virtual OpenResult open(const HidMatching& matching, ValueCallback callback) = 0;
};

inline bool HidMatching::matches(const HidDevice& device) const
{
    if (devices.empty())
        return true;
    for (const Device& d : devices)
        if (d.usagePage == device.usagePage && d.usage == device.usage)
            return true;
    return false;
}

inline bool HidMatching::matches(const HidValue& value) const
{
    if (!matches(value.device))
        return false;
    if (valueUsagePages.empty())
        return true;
    for (quint32 page : valueUsagePages)
        if (page == value.usagePage)
            return true;
    return false;
}

} // namespace ambrellis
