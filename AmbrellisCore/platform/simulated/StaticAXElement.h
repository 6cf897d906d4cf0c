#pragma once

#include "platform/Accessibility.h"

#include <QStringList>

#include <functional>
#include <map>
#include <mutex>

namespace ambrellis {

// An element that is only a bag of attributes: children of simulated windows (close
// buttons, tab strips) and elements tests build by hand. It answers at once.
class StaticAXElement final : public AXElement {
public:
    explicit StaticAXElement(std::optional<ProcessID> pid = std::nullopt) : pid_(pid) {}

    static std::shared_ptr<StaticAXElement> make(std::map<QString, AXAttributeValue> attributes = {},
                                                 std::optional<ProcessID> pid = std::nullopt);

    AXAttributeResult attributeValue(const QString& attribute) const override;
    AXError setAttributeValue(const QString& attribute, const AXAttributeValue& value) override;
    AXError performAction(const QString& action) override;
    std::optional<ProcessID> processID() const override { return pid_; }

    void set(const QString& attribute, AXAttributeValue value);
    void fail(const QString& attribute, AXError error);
    void refuseWrite(const QString& attribute, AXError error = AXError::cannotComplete);
    void onAction(const QString& action, std::function<AXError()> handler);
    // Window number answered by the simulated lookup; absent: the lookup fails.
    void setWindowNumber(std::optional<WindowID> number);
    std::optional<WindowID> windowNumber() const;

    // "attribute" for each accepted or refused write, in order.
    QStringList writes() const;
    QStringList actions() const;

private:
    std::optional<ProcessID> pid_;
    mutable std::mutex mutex_;
    std::map<QString, AXAttributeValue> attributes_;
    std::map<QString, AXError> failing_;
    std::map<QString, AXError> refusedWrites_;
    std::map<QString, std::function<AXError()>> actionHandlers_;
    std::optional<WindowID> windowNumber_;
    QStringList writes_;
    QStringList actions_;
};

} // namespace ambrellis
