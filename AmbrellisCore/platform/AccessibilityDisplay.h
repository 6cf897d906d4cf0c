#pragma once

#include <QtGlobal>

#include <functional>
#include <map>

namespace ambrellis {

// The desktop's accessibility display preferences, as read when asked.
struct AccessibilityDisplayOptions {
    bool reduceMotion = false;
    bool increaseContrast = false;
    bool reduceTransparency = false;

    friend bool operator==(const AccessibilityDisplayOptions&, const AccessibilityDisplayOptions&) = default;
};

// Callbacks kept under tokens, for the sources below. Main thread only.
class AppearanceObservers {
public:
    using Token = quint64; // 0 is never a token

    Token add(std::function<void()> callback)
    {
        const Token token = next_++;
        callbacks_.emplace(token, std::move(callback));
        return token;
    }
    void remove(Token token) { callbacks_.erase(token); }
    // Each callback may remove itself or another.
    void notify() const
    {
        const auto callbacks = callbacks_;
        for (const auto& [token, callback] : callbacks) {
            if (callbacks_.count(token))
                callback();
        }
    }
    bool empty() const { return callbacks_.empty(); }

private:
    std::map<Token, std::function<void()>> callbacks_;
    Token next_ = 1;
};

// Where those preferences come from. Main thread only.
class AccessibilityDisplay {
public:
    using ObserverToken = AppearanceObservers::Token;

    virtual ~AccessibilityDisplay() = default;
    virtual AccessibilityDisplayOptions options() const = 0;

    // Calls back on the main thread after what options() or prefersDark() answers
    // changed. A source that cannot tell keeps the default, which never calls back.
    virtual ObserverToken observeChanges(std::function<void()> callback) const;
    // Removing a removed or unknown token does nothing.
    virtual void removeChangeObserver(ObserverToken token) const;
};

// Whether the desktop is set to a dark appearance. Main thread only.
class DesktopAppearance {
public:
    using ObserverToken = AppearanceObservers::Token;

    virtual ~DesktopAppearance() = default;
    virtual bool prefersDark() const = 0;

    // As AccessibilityDisplay's: a source of both answers both with one list.
    virtual ObserverToken observeChanges(std::function<void()> callback) const;
    virtual void removeChangeObserver(ObserverToken token) const;
};

} // namespace ambrellis
