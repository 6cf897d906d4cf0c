#pragma once

#include "common/Geometry.h"
#include "platform/AXElementRef.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace ambrellis {

using WindowID = std::uint32_t; // window-server number; 0 names no window
using ProcessID = std::int32_t;

// Outcome codes of Accessibility requests. Every request to another application can
// fail; cannotComplete is what a request that ran into its messaging timeout answers.
enum class AXError {
    success,
    failure,
    illegalArgument,
    invalidElement,
    cannotComplete,
    attributeUnsupported,
    actionUnsupported,
    notificationUnsupported,
    noValue,
    apiDisabled,
    notImplemented,
};

QString axErrorName(AXError error);

// The typed value of an attribute. Point and Size are the two structured values the
// system reads (positions and sizes, global top-left coordinates).
using AXAttributeValue = std::variant<AXElementRef, std::vector<AXElementRef>, QString, bool, double, Point, Size>;

// A read gives either a value or an error, never both.
class AXAttributeResult {
public:
    AXAttributeResult(AXAttributeValue value) : value_(std::move(value)) {}
    AXAttributeResult(AXError error) : error_(error == AXError::success ? AXError::noValue : error) {}

    bool hasValue() const { return value_.has_value(); }
    AXError error() const { return value_ ? AXError::success : error_; }
    const AXAttributeValue* value() const { return value_ ? &*value_ : nullptr; }

    // The value when it holds a T, else null.
    template <class T>
    const T* get() const
    {
        return value_ ? std::get_if<T>(&*value_) : nullptr;
    }
    // A copy of the value when it holds a T (safe on a temporary result).
    template <class T>
    std::optional<T> as() const
    {
        if (const T* v = get<T>())
            return *v;
        return std::nullopt;
    }

private:
    std::optional<AXAttributeValue> value_;
    AXError error_ = AXError::success;
};

// One Accessibility element of another application: the application itself, one of
// its windows, or any element below them. Every request blocks the calling thread
// until the application answers or the element's messaging timeout runs out.
// Implementations are safe to call from any thread.
class AXElement {
public:
    virtual ~AXElement() = default;

    virtual AXAttributeResult attributeValue(const QString& attribute) const = 0;
    virtual AXError setAttributeValue(const QString& attribute, const AXAttributeValue& value) = 0;
    virtual AXError performAction(const QString& action) = 0;
    // The process that owns the element; absent when it cannot be told.
    virtual std::optional<ProcessID> processID() const = 0;

    // Seconds a request may wait for the application; 0 means the system default.
    void setMessagingTimeout(float seconds) { messagingTimeout_.store(seconds < 0 ? 0 : seconds); }
    float messagingTimeout() const { return messagingTimeout_.load(); }

private:
    std::atomic<float> messagingTimeout_{0};
};

// Notifications of one application's elements. Callbacks arrive on the main thread;
// none arrives after the observer is destroyed.
class AXObserver {
public:
    using Callback = std::function<void(const AXElementRef& element, const QString& notification)>;

    virtual ~AXObserver() = default;
    virtual AXError addNotification(const AXElementRef& element, const QString& notification) = 0;
    virtual AXError removeNotification(const AXElementRef& element, const QString& notification) = 0;
};

// Finds the window-server number of a window element. Not every platform offers it.
class AXWindowNumberLookup {
public:
    virtual ~AXWindowNumberLookup() = default;
    // Success with number 0 is possible and names no window.
    virtual AXError windowNumber(AXElement& window, WindowID& number) const = 0;
};

// The Accessibility service of the platform.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // A new element for the process's application; it carries the default timeout.
    virtual AXElementRef applicationElement(ProcessID pid) = 0;
    // Whether this process may drive other applications through Accessibility.
    virtual bool isProcessTrusted() const = 0;
    // The same check; with showPrompt the platform asks the user to grant access.
    virtual bool isProcessTrustedWithPrompt(bool showPrompt) = 0;
    // Null when the platform cannot observe that process.
    virtual std::unique_ptr<AXObserver> createObserver(ProcessID pid, AXObserver::Callback callback) = 0;
    // An element for a window known by its window-server number that its application
    // does not list (a window on another desktop), where the platform can make one;
    // null otherwise.
    virtual AXElementRef windowElement(WindowID number, ProcessID pid)
    {
        (void)number;
        (void)pid;
        return nullptr;
    }

    // Whether an application's window list and its windows' role, subrole, title,
    // minimised state, position and size are answered from what the window server or
    // this process keeps, never by the application itself, so no read can wait on a
    // busy or hung application. Other attributes (children) may still ask it.
    virtual bool readsWindowsWithoutApplications() const { return false; }

    // The window-number lookup, resolved on first use and kept for the life of the
    // service (one per process); null when the platform has none. Thread-safe.
    const AXWindowNumberLookup* windowNumberLookup();

protected:
    struct LookupResolution {
        enum class Outcome { found, missing, loaderUnavailable };
        Outcome outcome = Outcome::missing;
        std::shared_ptr<const AXWindowNumberLookup> lookup;
    };
    // Called once, by windowNumberLookup().
    virtual LookupResolution resolveWindowNumberLookup() = 0;

private:
    std::once_flag lookupOnce_;
    std::shared_ptr<const AXWindowNumberLookup> lookup_;
};

} // namespace ambrellis
