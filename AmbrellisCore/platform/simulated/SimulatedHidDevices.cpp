/*
 * Plays HID devices and sessions in memory, so a test can send a value and see which sessions get
 * it. Opening registers a matching and a callback in a shared state, and the returned session
 * object takes its entry out again when destroyed. Sending a value picks the matching sessions
 * first and then calls them one by one on the caller's thread. Nothing here locks, so use it from
 * one thread.
 */
#include "platform/simulated/SimulatedHidDevices.h"

#include <algorithm>
#include <vector>

namespace ambrellis {

struct SimulatedHidDevices::State {
    struct Entry {
        quint64 id;
        HidMatching matching;
        // Shared, so that sendValue can hold the callback while it runs, even if it closes its own
        // session and the entry is erased.
        std::shared_ptr<ValueCallback> callback;
    };
    std::vector<HidDevice> devices;
    std::vector<Entry> sessions;
    quint64 nextID = 1;
    int openStatus = success;
    int closed = 0;
    std::optional<HidMatching> lastMatching;
};

// Holds the state weakly, so a session may outlive the devices object; its destructor then finds
// nothing to remove and counts nothing.
class SimulatedHidDevices::Session final : public HidSession {
public:
    Session(std::weak_ptr<State> state, quint64 id) : state_(std::move(state)), id_(id) {}
    ~Session() override
    {
        if (auto s = state_.lock()) {
            std::erase_if(s->sessions, [this](const State::Entry& e) { return e.id == id_; });
            ++s->closed;
        }
    }

private:
    std::weak_ptr<State> state_;
    quint64 id_;
};

SimulatedHidDevices::SimulatedHidDevices() : state_(std::make_shared<State>()) {}
SimulatedHidDevices::~SimulatedHidDevices() = default;

HidDevices::OpenResult SimulatedHidDevices::open(const HidMatching& matching, ValueCallback callback)
{
    // A refused open returns before anything is recorded, so it uses up no id and leaves
    // lastMatching as it was.
    if (state_->openStatus != success)
        return {nullptr, state_->openStatus};
    const quint64 id = state_->nextID++;
    state_->sessions.push_back({id, matching, std::make_shared<ValueCallback>(std::move(callback))});
    state_->lastMatching = matching;
    return {std::make_unique<Session>(state_, id), success};
}

HidDevice SimulatedHidDevices::mouse(const QString& product, qint64 vendorID, qint64 productID)
{
    HidDevice d;
    d.usagePage = HidUsage::genericDesktopPage;
    d.usage = HidUsage::mouse;
    d.properties.insert(QStringLiteral("Product"), product);
    d.properties.insert(QStringLiteral("VendorID"), vendorID);
    d.properties.insert(QStringLiteral("ProductID"), productID);
    return d;
}

int SimulatedHidDevices::addDevice(HidDevice device)
{
    state_->devices.push_back(std::move(device));
    // Devices are only ever appended, so an index stays valid for the life of the object.
    return int(state_->devices.size()) - 1;
}

void SimulatedHidDevices::setOpenStatus(int status) { state_->openStatus = status; }

int SimulatedHidDevices::sendValue(int device, quint32 usagePage, quint32 usage, qint64 value, int result)
{
    // This copy keeps the state alive if a callback destroys the devices object.
    auto state = state_;
    if (device < 0 || device >= int(state->devices.size()))
        return 0;
    const HidValue hidValue{usagePage, usage, value, state->devices[size_t(device)]};
    // Ids are gathered instead of iterators, because a callback may open or close sessions and
    // move the entries. A session opened during delivery does not receive this value.
    std::vector<quint64> ids;
    for (const State::Entry& e : state->sessions)
        if (e.matching.matches(hidValue))
            ids.push_back(e.id);
    int delivered = 0;
    for (quint64 id : ids) {
        // A callback may close sessions; only those still open receive the value.
        auto it = std::find_if(state->sessions.begin(), state->sessions.end(),
                               [id](const State::Entry& e) { return e.id == id; });
        if (it == state->sessions.end())
            continue;
        const std::shared_ptr<ValueCallback> callback = it->callback;
        if (*callback)
            (*callback)(result, hidValue);
        // A session with an empty callback counts as reached too.
        ++delivered;
    }
    return delivered;
}

int SimulatedHidDevices::sendButton(int device, int buttonNumber, bool pressed)
{
    return sendValue(device, HidUsage::buttonPage, quint32(buttonNumber + 1), pressed ? 1 : 0);
}

int SimulatedHidDevices::openSessionCount() const { return int(state_->sessions.size()); }
int SimulatedHidDevices::closedSessionCount() const { return state_->closed; }
std::optional<HidMatching> SimulatedHidDevices::lastMatching() const { return state_->lastMatching; }

} // namespace ambrellis
