/*
 * Answers reads, writes and actions from maps that set-up calls fill beforehand, so no real window
 * is involved. Prepared errors take precedence over stored values, and writes and actions are also
 * logged by name in call order. One mutex guards the maps, the logs and the window number, so
 * set-up and queries may come from different threads; pid_ stays outside it.
 */
#include "platform/simulated/StaticAXElement.h"

namespace ambrellis {

std::shared_ptr<StaticAXElement> StaticAXElement::make(std::map<QString, AXAttributeValue> attributes,
                                                       std::optional<ProcessID> pid)
{
    auto e = std::make_shared<StaticAXElement>(pid);
    // No lock is needed, as no other thread can hold the element before it is returned.
    e->attributes_ = std::move(attributes);
    return e;
}

AXAttributeResult StaticAXElement::attributeValue(const QString& attribute) const
{
    std::lock_guard lock(mutex_);
    if (auto f = failing_.find(attribute); f != failing_.end())
        return f->second;
    if (auto a = attributes_.find(attribute); a != attributes_.end())
        return a->second;
    return AXError::noValue;
}

AXError StaticAXElement::setAttributeValue(const QString& attribute, const AXAttributeValue& value)
{
    std::lock_guard lock(mutex_);
    writes_ << attribute;
    if (auto r = refusedWrites_.find(attribute); r != refusedWrites_.end())
        return r->second;
    // Reached only when the write is not refused, so a refused write leaves the old value
    // readable.
    attributes_[attribute] = value;
    return AXError::success;
}

AXError StaticAXElement::performAction(const QString& action)
{
    std::function<AXError()> handler;
    {
        std::lock_guard lock(mutex_);
        actions_ << action;
        auto h = actionHandlers_.find(action);
        if (h == actionHandlers_.end())
            return AXError::actionUnsupported;
        // Copied so that it runs after the lock is released; a handler that calls set() on this
        // element would otherwise lock the non-recursive mutex twice.
        handler = h->second;
    }
    return handler();
}

void StaticAXElement::set(const QString& attribute, AXAttributeValue value)
{
    std::lock_guard lock(mutex_);
    attributes_[attribute] = std::move(value);
}

void StaticAXElement::fail(const QString& attribute, AXError error)
{
    std::lock_guard lock(mutex_);
    // Affects reads alone: a later write still succeeds, but reading keeps giving this error.
    failing_[attribute] = error;
}

void StaticAXElement::refuseWrite(const QString& attribute, AXError error)
{
    std::lock_guard lock(mutex_);
    refusedWrites_[attribute] = error;
}

void StaticAXElement::onAction(const QString& action, std::function<AXError()> handler)
{
    std::lock_guard lock(mutex_);
    actionHandlers_[action] = std::move(handler);
}

void StaticAXElement::setWindowNumber(std::optional<WindowID> number)
{
    std::lock_guard lock(mutex_);
    windowNumber_ = number;
}

std::optional<WindowID> StaticAXElement::windowNumber() const
{
    std::lock_guard lock(mutex_);
    return windowNumber_;
}

QStringList StaticAXElement::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

QStringList StaticAXElement::actions() const
{
    std::lock_guard lock(mutex_);
    return actions_;
}

} // namespace ambrellis
