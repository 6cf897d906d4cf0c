#pragma once

#include "overlay/PinnedShortcut.h"
#include "platform/Scheduler.h"
#include "platform/SyntheticInput.h"
#include "platform/Workspace.h"

#include <memory>

namespace ambrellis {

// Runs a pinned shortcut: a link goes to its default handler (any scheme, an ftp
// address too), an application is opened, and a key combination is posted to the
// front application a moment later, once the overlay has gone. Failures show
// nothing; each is logged once. Main thread only.
class PinnedShortcutPerformer {
public:
    // Long enough for the overlay to close and focus to return to the front window.
    static constexpr double keyDelaySeconds = 0.15;

    PinnedShortcutPerformer(std::shared_ptr<Workspace> workspace, std::shared_ptr<Scheduler> mainThread,
                            std::shared_ptr<SyntheticInput> input);

    void perform(const PinnedShortcut& shortcut) const;

    // The event flags of stored modifier bits: command, shift, option and control,
    // nothing else.
    static quint64 eventFlags(quint32 carbonModifiers);

private:
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<Scheduler> mainThread_;
    std::shared_ptr<SyntheticInput> input_;
};

} // namespace ambrellis
