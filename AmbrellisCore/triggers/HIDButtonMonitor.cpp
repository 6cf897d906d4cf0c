/*
 * Turns HID input values into button reports with zero-based numbers. start() opens a session
 * whose callback passes successful values to handle(), which logs them in verbose mode, keeps
 * those of the button page and calls the stored handler. stop() drops session and handler; start()
 * and the destructor both go through it, so the monitor holds at most one session. The callback
 * captures this, so the session must not outlive the monitor.
 */
#include "triggers/HIDButtonMonitor.h"

#include "common/Variants.h"

#include "common/Log.h"

#include <QMetaType>
#include <QVariant>

#include <algorithm>
#include <array>

namespace ambrellis {

namespace {

constexpr quint32 vendorPage = 0xFF43;
// Horizontal pan and scroll controls: as chatty as pointer motion, never buttons.
constexpr std::array<quint32, 3> scrollUsages = {0x238, 0x233, 0x234};

bool isIntegerProperty(const QVariant& v) { return isIntegerMetaType(v.typeId()); }

QString hex(qint64 v) { return QString::number(v, 16); }

} // namespace

HIDButtonMonitor::HIDButtonMonitor(HidDevices& devices) : devices_(devices) {}

HIDButtonMonitor::~HIDButtonMonitor() { stop(); }

HidMatching HIDButtonMonitor::buttonMatching()
{
    HidMatching m;
    m.devices = {{HidUsage::genericDesktopPage, HidUsage::mouse},
                 {HidUsage::genericDesktopPage, HidUsage::pointer},
                 {HidUsage::consumerPage, HidUsage::consumerControl}};
    m.valueUsagePages = {HidUsage::buttonPage, HidUsage::consumerPage, vendorPage};
    return m;
}

bool HIDButtonMonitor::start(bool verbose, Handler handler)
{
    stop();
    // Handler and verbose flag are set before open(), so a value delivered while the devices are
    // still being opened would already find both.
    handler_ = std::move(handler);
    isVerbose_ = verbose;

    // Verbose: every device and every value, so unusual buttons can be identified.
    const HidMatching matching = verbose ? HidMatching{} : buttonMatching();
    HidDevices::OpenResult opened = devices_.open(matching, [this](int result, const HidValue& value) {
        if (result != HidDevices::success)
            return;
        handle(value);
    });
    // A session can come with a failing status, so both are checked. Dropping the session and the
    // handler leaves the monitor as stop() left it.
    if (!opened.session || opened.status != HidDevices::success) {
        Log::trigger().error(
            QStringLiteral("IOHIDManagerOpen failed (%1); raw mouse buttons unavailable").arg(opened.status));
        opened.session.reset();
        handler_ = nullptr;
        return false;
    }
    manager_ = std::move(opened.session);
    isRunning_ = true;
    Log::trigger().info(
        QStringLiteral("HID button monitor started; buttons that are not mouse events are now reachable"));
    return true;
}

void HIDButtonMonitor::stop()
{
    // Only a held session is worth a log line; start() and the destructor also call this on an
    // idle monitor.
    if (manager_) {
        manager_.reset();
        handler_ = nullptr;
        isRunning_ = false;
        Log::trigger().info(QStringLiteral("HID button monitor stopped"));
        return;
    }
    handler_ = nullptr;
    isRunning_ = false;
}

void HIDButtonMonitor::handle(const HidValue& value)
{
    // Comes before the button filter, because verbose mode is also meant to show values of other
    // pages.
    if (isVerbose_)
        logVerbose(value);
    // Button usages are 16-bit; anything wider is not a button of this page.
    if (value.usagePage != HidUsage::buttonPage || value.usage == 0 || value.usage > 0xFFFF)
        return;
    // Usage 1 becomes button 0 and usage 4 becomes button 3. The check above keeps the result
    // between 0 and 65534.
    const int number = int(value.usage) - 1;
    // Updated on releases as well as presses, and before the handler runs, so the handler already
    // sees the new maximum.
    highestObservedButton_ = std::max(highestObservedButton_, number);
    if (handler_) {
        Handler handler = handler_; // the handler may stop the monitor
        handler(number, value.integerValue != 0, value.timestamp);
    }
}

// Takes the HID usage, which is one more than the number given to the handler: usage 4 reads
// "thumb back" here but is reported as button 3.
QString HIDButtonMonitor::describeButton(quint32 usage)
{
    switch (usage) {
    case 1: return QStringLiteral("primary / left click");
    case 2: return QStringLiteral("secondary / right click");
    case 3: return QStringLiteral("middle / wheel click");
    case 4: return QStringLiteral("thumb back");
    case 5: return QStringLiteral("thumb forward");
    default: return QStringLiteral("extra button %1").arg(usage);
    }
}

void HIDButtonMonitor::logVerbose(const HidValue& value) const
{
    const quint32 page = value.usagePage;
    const quint32 usage = value.usage;
    if (page == HidUsage::genericDesktopPage && (usage == 0x30 || usage == 0x31 || usage == 0x32 || usage == 0x38))
        return;
    if (page == HidUsage::consumerPage
        && std::find(scrollUsages.begin(), scrollUsages.end(), usage) != scrollUsages.end())
        return;
    // Pages from 0xFF00 up pass along with the three named ones, so vendorPage is logged.
    if (page < 0xFF00 && page != HidUsage::genericDesktopPage && page != HidUsage::buttonPage
        && page != HidUsage::consumerPage)
        return;

    const QVariantMap& props = value.device.properties;
    const QVariant productName = props.value(QStringLiteral("Product"));
    // The properties are variants, so the type is checked before use; a missing or mistyped entry
    // is logged as "unknown device" or as 0.
    const QString product =
        productName.typeId() == QMetaType::QString ? productName.toString() : QStringLiteral("unknown device");
    const QVariant vendorValue = props.value(QStringLiteral("VendorID"));
    const QVariant productValue = props.value(QStringLiteral("ProductID"));
    const qint64 vendorID = isIntegerProperty(vendorValue) ? vendorValue.toLongLong() : 0;
    const qint64 productID = isIntegerProperty(productValue) ? productValue.toLongLong() : 0;
    const QString suffix = page == HidUsage::buttonPage ? QStringLiteral(" (%1)").arg(describeButton(usage)) : QString();

    // All nine texts go into a single arg() call, which fills the markers in one pass. With
    // chained calls, a product name containing "%5" would itself be filled in.
    Log::trigger().info(
        QStringLiteral("HID %1 — device: %2 (vendor 0x%3, product 0x%4), usagePage 0x%5, usage 0x%6 (%7)%8, value %9")
            .arg(value.integerValue != 0 ? QStringLiteral("down") : QStringLiteral("up  "), product, hex(vendorID),
                 hex(productID), hex(page), hex(usage), QString::number(usage), suffix,
                 QString::number(value.integerValue)));
}

} // namespace ambrellis
