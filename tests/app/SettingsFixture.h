#pragma once

#include "app/SettingsViewModel.h"
#include "platform/InMemoryDefaultsStore.h"
#include "platform/simulated/SimulatedLocalKeyMonitors.h"
#include "support/SimulatedPlatform.h"
#include "windows/SettingsStore.h"

#include <QStringList>

#include <memory>
#include <ostream>
#include <optional>
#include <vector>

namespace ambrellis {

inline void PrintTo(const SettingsViewModel::CaptureState& s, std::ostream* os)
{
    *os << "capture(" << int(s.kind()) << ", button " << s.button().number << ", \"" << s.failureText().toStdString()
        << "\")";
}

inline void PrintTo(const SettingsViewModel::ShortcutCaptureState& s, std::ostream* os)
{
    *os << "recording(" << int(s.kind()) << ", " << s.shortcut().keyCode << "/" << s.shortcut().carbonModifiers
        << " \"" << s.shortcut().displayName.toStdString() << "\", \"" << s.failureText().toStdString() << "\")";
}

} // namespace ambrellis

namespace ambrellis::test {

// A defaults domain that journals every key written.
class JournalledDefaults final : public DefaultsStore {
public:
    QVariant object(const QString& key) const override { return inner_.object(key); }
    void set(const QString& key, const QVariant& value) override
    {
        writes.append(key);
        inner_.set(key, value);
    }
    void remove(const QString& key) override
    {
        writes.append(key);
        inner_.remove(key);
    }
    QVariantMap snapshot() const override { return inner_.snapshot(); }

    QStringList writes;

private:
    InMemoryDefaultsStore inner_;
};

// A settings model over a journalled store, the simulated workspace and simulated key
// monitors, with its four callbacks recorded.
struct SettingsFixture {
    SimulatedPlatform platform;
    SimulatedLocalKeyMonitors keyMonitors;
    JournalledDefaults defaults;
    SettingsStore store{defaults};

    int settingsChanges = 0;
    int captureRequests = 0;
    int captureCancels = 0;
    bool hotKeyFired = false;
    // The completion of the latest capture request.
    SettingsViewModel::CaptureCompletion completion;

    std::unique_ptr<SettingsViewModel> make()
    {
        return std::make_unique<SettingsViewModel>(
            store, [this] { ++settingsChanges; },
            [this](SettingsViewModel::CaptureCompletion c) {
                ++captureRequests;
                completion = std::move(c);
            },
            [this] {
                ++captureCancels;
                completion = nullptr;
            },
            [this] { return hotKeyFired; }, SettingsViewModel::Platform{platform.workspace, keyMonitors, nullptr});
    }

    void forget()
    {
        defaults.writes.clear();
        settingsChanges = 0;
    }
};

} // namespace ambrellis::test
