/*
 * Carries out one pinned shortcut according to its kind. Links and applications go to the
 * workspace at once, and only a failed answer leaves a log line. A key combination is checked,
 * translated into event flags and scheduled on the main thread as a press followed by a release.
 * What is handed out captures copies or shared pointers, never the performer, so it can still run
 * after the performer has gone.
 */
#include "controller/PinnedShortcutPerformer.h"

#include "common/Log.h"
#include "platform/MainThreadHandOff.h"
#include "platform/InputTaps.h"
#include "triggers/HotKeyShortcut.h"

namespace ambrellis {

PinnedShortcutPerformer::PinnedShortcutPerformer(std::shared_ptr<Workspace> workspace,
                                                 std::shared_ptr<Scheduler> mainThread,
                                                 std::shared_ptr<SyntheticInput> input)
    : workspace_(std::move(workspace)), mainThread_(std::move(mainThread)), input_(std::move(input))
{}

// Starts from an empty mask and adds one flag per tested bit, so the rest are dropped: 0x300 gives
// command and shift, while 0x400 alone gives 0.
quint64 PinnedShortcutPerformer::eventFlags(quint32 carbonModifiers)
{
    quint64 flags = 0;
    if (carbonModifiers & 0x100)
        flags |= EventFlag::command;
    if (carbonModifiers & 0x200)
        flags |= EventFlag::shift;
    if (carbonModifiers & 0x800)
        flags |= EventFlag::option;
    if (carbonModifiers & 0x1000)
        flags |= EventFlag::control;
    return flags;
}

void PinnedShortcutPerformer::perform(const PinnedShortcut& shortcut) const
{
    switch (shortcut.kind()) {
    case PinnedShortcut::Kind::link: {
        const QString name = shortcut.name();
        // The result may come on any thread; it is only logged.
        whenAnswered<URLOpenResult>(workspace_->openURL(shortcut.url()), [name](const URLOpenResult& result) {
            if (!result.succeeded())
                Log::overlay().info(
                    QStringLiteral("pinned link %1 found nothing to open it: %2").arg(name, result.errorDescription));
        });
        return;
    }
    case PinnedShortcut::Kind::app: {
        const QString name = shortcut.name();
        // The result may come on any thread; it is only logged.
        whenAnswered<ApplicationLaunchResult>(
            workspace_->openApplication(shortcut.url(), OpenConfiguration{}),
            [name](const ApplicationLaunchResult& result) {
                if (!result.succeeded())
                    Log::overlay().info(QStringLiteral("pinned application %1 could not be opened: %2")
                                            .arg(name, result.errorDescription));
            });
        return;
    }
    case PinnedShortcut::Kind::keys: {
        // A shortcut of this kind must carry a key combination, since it is dereferenced without a
        // test.
        const HotKeyShortcut keys = *shortcut.shortcut();
        // Key codes of posted events are 16-bit; a larger stored one stays in the list
        // but cannot be sent.
        if (keys.keyCode > 0xFFFF) {
            Log::overlay().info(QStringLiteral("pinned shortcut %1 has key code %2, which cannot be posted")
                                    .arg(keys.displayName)
                                    .arg(keys.keyCode));
            return;
        }
        // Lossless after the check above. Without it 0x10000 would narrow to 0 and a different key
        // would be pressed.
        const auto keyCode = quint16(keys.keyCode);
        const quint64 flags = eventFlags(keys.carbonModifiers);
        // The local copy of the shared pointer keeps the input service alive until the delayed
        // call has run.
        std::shared_ptr<SyntheticInput> input = input_;
        mainThread_->schedule(keyDelaySeconds, [input, keyCode, flags] {
            // A press that fails is no reason to hold back the release.
            const bool down = input->postKey(keyCode, flags, true);
            const bool up = input->postKey(keyCode, flags, false);
            if (!down || !up)
                Log::overlay().info(QStringLiteral("pinned key %1 could not be posted in full").arg(keyCode));
        });
        return;
    }
    }
}

} // namespace ambrellis
