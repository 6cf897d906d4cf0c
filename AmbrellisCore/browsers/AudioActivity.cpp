/*
 * Turns the audio server's list of processes into the candidate applications that own them.
 * current sorts the running processes into output and input, then passes both lists through
 * owners, which climbs the parent chain until it meets a candidate.
 */
#include "browsers/AudioActivity.h"

namespace ambrellis {

std::set<ProcessID> AudioActivity::owners(const std::vector<ProcessID>& processes, const std::set<ProcessID>& candidates,
                                          const std::function<std::optional<ProcessID>(ProcessID)>& parent)
{
    std::set<ProcessID> result;
    for (ProcessID p : processes) {
        ProcessID current = p;
        std::set<ProcessID> visited;
        // Counts parent steps, not processes tested: with the limit at 8, the process itself and
        // up to eight ancestors are compared with the candidates.
        int steps = 0;
        while (true) {
            if (candidates.count(current)) {
                result.insert(current);
                // Stopping at the first match credits the nearest candidate only, even if one of
                // its own ancestors is a candidate too.
                break;
            }
            // Below 2 are the kernel and the launch daemon: no application owns them.
            if (current < 2 || !visited.insert(current).second)
                break;
            const auto up = parent(current);
            if (!up || *up == current || steps == AudioActivityService::maximumAncestorSteps)
                break;
            ++steps;
            current = *up;
        }
    }
    return result;
}

AudioActivity AudioActivityService::current(const std::set<ProcessID>& candidates) const
{
    if (candidates.empty())
        return AudioActivity::silent();
    std::vector<ProcessID> output;
    std::vector<ProcessID> input;
    // An unanswered query counts as no processes here and as not running below, so failures read
    // as silence.
    for (AudioObjectID object : audio_.processObjects().value_or(std::vector<AudioObjectID>{})) {
        const auto pid = audio_.processID(object);
        if (!pid || *pid <= 0)
            continue;
        if (audio_.isRunningOutput(object).value_or(0) != 0)
            output.push_back(*pid);
        if (audio_.isRunningInput(object).value_or(0) != 0)
            input.push_back(*pid);
    }
    const auto parent = [this](ProcessID pid) { return processes_.parentProcess(pid); };
    return {AudioActivity::owners(output, candidates, parent), AudioActivity::owners(input, candidates, parent)};
}

} // namespace ambrellis
