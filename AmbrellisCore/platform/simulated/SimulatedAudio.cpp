/*
 * Stands in for the system's audio clients and process parents with maps that setters fill and
 * queries read under a mutex. Queries are counted as they are made, including those that find
 * nothing.
 */
#include "platform/simulated/SimulatedAudio.h"

namespace ambrellis {

AudioObjectID SimulatedAudio::addClient(SimulatedAudioClient client)
{
    std::lock_guard lock(mutex_);
    const AudioObjectID id = next_++;
    clients_[id] = client;
    return id;
}

// Replaces the whole client, and adds it when the id is unknown.
void SimulatedAudio::updateClient(AudioObjectID object, const SimulatedAudioClient& client)
{
    std::lock_guard lock(mutex_);
    clients_[object] = client;
}

void SimulatedAudio::setListFails(bool fails)
{
    std::lock_guard lock(mutex_);
    listFails_ = fails;
}

// Takes no lock: the caller must hold mutex_, and the pointer may be used only while it does.
const SimulatedAudioClient* SimulatedAudio::client(AudioObjectID object) const
{
    ++requests_;
    auto it = clients_.find(object);
    return it == clients_.end() ? nullptr : &it->second;
}

std::optional<std::vector<AudioObjectID>> SimulatedAudio::processObjects() const
{
    std::lock_guard lock(mutex_);
    ++requests_;
    // A failed listing is nullopt, distinct from the empty list of a system without clients.
    if (listFails_)
        return std::nullopt;
    std::vector<AudioObjectID> ids;
    for (const auto& [id, c] : clients_)
        ids.push_back(id);
    return ids;
}

std::optional<ProcessID> SimulatedAudio::processID(AudioObjectID object) const
{
    std::lock_guard lock(mutex_);
    const auto* c = client(object);
    return c ? c->pid : std::nullopt;
}

std::optional<std::uint32_t> SimulatedAudio::isRunningOutput(AudioObjectID object) const
{
    std::lock_guard lock(mutex_);
    const auto* c = client(object);
    return c ? c->runningOutput : std::nullopt;
}

std::optional<std::uint32_t> SimulatedAudio::isRunningInput(AudioObjectID object) const
{
    std::lock_guard lock(mutex_);
    const auto* c = client(object);
    return c ? c->runningInput : std::nullopt;
}

void SimulatedProcessTable::setParent(ProcessID pid, ProcessID parent)
{
    std::lock_guard lock(mutex_);
    parents_[pid] = parent;
}

// Each process becomes the parent of the next. chain(100, 3, 200) gives 200 the parent 100, 201
// the parent 200 and 202 the parent 201, and returns 200, 201, 202, deepest last. The lock is
// taken per link inside setParent, so it must not be held here.
std::vector<ProcessID> SimulatedProcessTable::chain(ProcessID root, int length, ProcessID firstPID)
{
    std::vector<ProcessID> out;
    ProcessID parent = root;
    for (int i = 0; i < length; ++i) {
        const ProcessID pid = firstPID + i;
        setParent(pid, parent);
        out.push_back(pid);
        parent = pid;
    }
    return out;
}

std::optional<ProcessID> SimulatedProcessTable::parentProcess(ProcessID pid) const
{
    ++queries_;
    std::lock_guard lock(mutex_);
    auto it = parents_.find(pid);
    // A parent of 0 or below counts as none, which ends a walk up the chain.
    if (it == parents_.end() || it->second <= 0)
        return std::nullopt;
    return it->second;
}

} // namespace ambrellis
