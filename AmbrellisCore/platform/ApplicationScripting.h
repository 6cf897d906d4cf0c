#pragma once

#include <QString>

#include <optional>

namespace ambrellis {

// What compiling and running one script gave. Exactly one of three things: the
// script did not compile; it ran into an error (number and message as far as the
// scripting system reports them); or it ran and answered a value (absent when the
// result has no text form).
struct ScriptResult {
    enum class Kind { notCompiled, error, value };

    Kind kind = Kind::value;
    std::optional<int> errorNumber;
    std::optional<QString> errorMessage;
    std::optional<QString> stringValue;

    static ScriptResult notCompiled() { return {Kind::notCompiled, {}, {}, {}}; }
    static ScriptResult error(std::optional<int> number, std::optional<QString> message = std::nullopt)
    {
        return {Kind::error, number, std::move(message), {}};
    }
    static ScriptResult value(std::optional<QString> text) { return {Kind::value, {}, {}, std::move(text)}; }
};

// Scripting of other applications: a script text names the application it talks to
// ("tell application …") and is compiled and run in this process. Running blocks the
// calling thread until the application answers or the system's event time-out ends.
// Implementations are safe to call from any thread.
class ApplicationScripting {
public:
    // The error the scripting system reports when the user refused to let this
    // program control the application.
    static constexpr int automationRefused = -1743;
    // The error of a script addressed to an application that is not running.
    static constexpr int applicationNotRunning = -600;

    virtual ~ApplicationScripting() = default;

    virtual ScriptResult execute(const QString& source) = 0;

    // Whether a terminal's tab listing answers each window once with all of its
    // tabs. Terminal answers the tabs of one tabbed window as windows with equal
    // bounds, which the listing joins; where windows come whole, two windows that
    // share bounds (two maximised ones) stay two.
    virtual bool listsTerminalTabsByWindow() const { return false; }
};

} // namespace ambrellis
