#pragma once

#include "app/UpdateChecker.h"

#include <QUrl>

#include <functional>

namespace ambrellis {

// Says what an update check found in a message box brought to the front; for a
// newer version it offers to open its page in the default browser.
class QtUpdatePrompt final : public UpdatePresenter {
public:
    using OpenURL = std::function<bool(const QUrl&)>;
    // Default: the desktop's URL handler.
    explicit QtUpdatePrompt(OpenURL openURL = {});

    void present(const UpdateCheckResult& result) override;

private:
    OpenURL openURL_;
};

} // namespace ambrellis
