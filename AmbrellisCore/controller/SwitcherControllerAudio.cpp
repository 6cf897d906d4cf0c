/*
 * Finds which windowed processes are playing or recording sound and puts the result into the
 * overlay state, along with media alerts for browser windows. The process ids are gathered on the
 * calling thread, the audio query and the tab-strip survey run on the work queue, and the three
 * results are written back on the main thread. They are written only if the presentation they were
 * started for is still the current one.
 */
#include "browsers/AudioActivity.h"
#include "browsers/BrowserTabAlertService.h"
#include "browsers/TabMediaAlert.h"
#include "common/Log.h"
#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"

namespace ambrellis {

void SwitcherController::refreshAudioActivity(const std::vector<WindowEntry>& entries, int presentationID)
{
    std::set<ProcessID> processes;
    for (const WindowEntry& entry : entries) {
        if (entry.isWindow() && entry.processID > 0)
            processes.insert(entry.processID);
    }
    // With no windowed process there is nothing to ask about, so all three values are reset here
    // and the work queue is left alone. Returning without the reset would leave the results of an
    // earlier call in the state.
    if (processes.empty()) {
        state_->setAudioActivity(AudioActivity::silent());
        state_->setWindowMediaAlerts({});
        state_->setNarrowedBrowserProcesses({});
        return;
    }
    std::set<ProcessID> browserProcesses;
    for (const WindowEntry& entry : browserWindowCandidates(entries)) {
        if (entry.processID > 0)
            browserProcesses.insert(entry.processID);
    }

    // The job holds the controller weakly, so a slow survey does not keep it alive. It also
    // carries its own handles and id sets, and so reads no controller member off the main thread.
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    workQueue_.async([weak, processes = std::move(processes), browserProcesses = std::move(browserProcesses),
                      presentationID, audio = platform_.audio, table = platform_.processes, strips = browserTabStrips_,
                      mainThread = platform_.mainThread] {
        const AudioActivity activity = AudioActivityService(*audio, *table).current(processes);
        const std::set<ProcessID> busy = audibleProcesses(browserProcesses, activity);
        // The tab-strip walk is the expensive part: only for browsers already heard.
        const TabMediaAlert::Survey survey = busy.empty() ? TabMediaAlert::Survey::empty() : strips->survey(busy);
        const std::map<WindowID, TabMediaAlert> alerts = TabMediaAlert::windowAlerts(survey.readings);
        const std::set<ProcessID> narrowed = survey.narrowedProcesses();
        if (!activity.playing.empty() || !activity.recording.empty())
            Log::overlay().info(QStringLiteral("audio activity: %1 playing, %2 recording, of %3 windowed processes; "
                                               "%4 busy browsers surveyed, %5 narrowed to %6 windows")
                                    .arg(qint64(activity.playing.size()))
                                    .arg(qint64(activity.recording.size()))
                                    .arg(qint64(processes.size()))
                                    .arg(qint64(busy.size()))
                                    .arg(qint64(narrowed.size()))
                                    .arg(qint64(alerts.size())));

        QHash<WindowID, TabMediaAlert> alertHash;
        for (const auto& [window, alert] : alerts)
            alertHash.insert(window, alert);
        QSet<ProcessID> narrowedSet;
        for (ProcessID pid : narrowed)
            narrowedSet.insert(pid);
        mainThread->post(
            [weak, presentationID, activity, alertHash = std::move(alertHash), narrowedSet = std::move(narrowedSet)] {
                auto self = weak.lock();
                // The survey can outlast its presentation: one started for id 7 that arrives when
                // the state is at 8 is dropped whole.
                if (!self || self->state_->presentationID() != presentationID)
                    return;
                OverlayState& state = *self->state_;
                // Each value is compared before it is set, so a refresh that finds nothing new
                // calls no setter.
                if (state.audioActivity() != activity)
                    state.setAudioActivity(activity);
                if (state.windowMediaAlerts() != alertHash)
                    state.setWindowMediaAlerts(alertHash);
                if (state.narrowedBrowserProcesses() != narrowedSet)
                    state.setNarrowedBrowserProcesses(narrowedSet);
            });
    });
}

} // namespace ambrellis
