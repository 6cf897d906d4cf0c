#pragma once

#include <functional>

namespace ambrellis {

// The action of one slot-menu row. Menu items hold their actions weakly, so whoever
// builds a menu keeps its actions until the menu has closed.
class MenuAction {
public:
    explicit MenuAction(std::function<void()> run) : run_(std::move(run)) {}
    void fire() const
    {
        if (run_)
            run_();
    }

private:
    std::function<void()> run_;
};

} // namespace ambrellis
