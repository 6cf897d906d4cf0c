/*
 * Turns untyped accessibility attribute reads into typed optionals, and writes window frames.
 * Attribute reads all go through one helper that answers a null element with an error, so a null
 * element, a failed call and a value of another type look the same to the caller: absent. Elements
 * read here get the messaging timeout before they are returned.
 */
#include "windows/AXBridge.h"

#include "platform/AXNames.h"

namespace ambrellis {

namespace {

AXAttributeResult read(const AXElementRef& element, const QString& attribute)
{
    if (!element)
        return AXError::illegalArgument;
    return element->attributeValue(attribute);
}

} // namespace

AXElementRef AXBridge::element(const AXElementRef& element, const QString& attribute)
{
    auto child = read(element, attribute).as<AXElementRef>();
    // Two separate failures end here: the value was not an element at all, or it was an element
    // reference that is null.
    if (!child || !*child)
        return nullptr;
    (*child)->setMessagingTimeout(messagingTimeout);
    return *child;
}

std::optional<std::vector<AXElementRef>> AXBridge::elements(const AXElementRef& element, const QString& attribute)
{
    auto list = read(element, attribute).as<std::vector<AXElementRef>>();
    if (!list)
        return std::nullopt;
    // A list with holes is not a list of elements.
    for (const auto& e : *list) {
        if (!e)
            return std::nullopt;
    }
    // A second pass, so that a list rejected above leaves the timeouts of its elements untouched.
    for (const auto& e : *list)
        e->setMessagingTimeout(messagingTimeout);
    return list;
}

std::optional<QString> AXBridge::string(const AXElementRef& element, const QString& attribute)
{
    return read(element, attribute).as<QString>();
}

std::optional<bool> AXBridge::boolean(const AXElementRef& element, const QString& attribute)
{
    return read(element, attribute).as<bool>();
}

std::optional<AXAttributeValue> AXBridge::axValue(const AXElementRef& element, const QString& attribute)
{
    const AXAttributeResult r = read(element, attribute);
    // Lets through only the two geometry types and returns the whole variant; point() and size()
    // then pick their own alternative, so a size read through point() is absent.
    if (r.get<Point>() || r.get<Size>())
        return *r.value();
    return std::nullopt;
}

std::optional<Point> AXBridge::point(const AXElementRef& element, const QString& attribute)
{
    auto v = axValue(element, attribute);
    if (!v)
        return std::nullopt;
    if (const Point* p = std::get_if<Point>(&*v))
        return *p;
    return std::nullopt;
}

std::optional<Size> AXBridge::size(const AXElementRef& element, const QString& attribute)
{
    auto v = axValue(element, attribute);
    if (!v)
        return std::nullopt;
    if (const Size* s = std::get_if<Size>(&*v))
        return *s;
    return std::nullopt;
}

bool AXBridge::setFrame(const AXElementRef& window, const Rect& frame)
{
    if (!window)
        return false;
    const bool positionTook = window->setAttributeValue(AXName::position, frame.origin) == AXError::success;
    // The size is written even when the position was refused, so a false result does not mean the
    // window is unchanged.
    const bool sizeTook = window->setAttributeValue(AXName::size, frame.size) == AXError::success;
    if (!positionTook)
        return false;
    window->setAttributeValue(AXName::position, frame.origin);
    return sizeTook;
}

std::optional<WindowID> AXBridge::windowID(Accessibility& accessibility, const AXElementRef& window)
{
    const AXWindowNumberLookup* lookup = accessibility.windowNumberLookup();
    if (!lookup || !window)
        return std::nullopt;
    // Set here as well because the window may not come from element(), for example when a
    // notification delivered it.
    window->setMessagingTimeout(messagingTimeout);
    WindowID number = 0;
    if (lookup->windowNumber(*window, number) != AXError::success || number == 0)
        return std::nullopt;
    return number;
}

bool AXBridge::isWindowIDLookupAvailable(Accessibility& accessibility)
{
    return accessibility.windowNumberLookup() != nullptr;
}

} // namespace ambrellis
