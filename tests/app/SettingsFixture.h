/*
 * Gives the settings and setup window tests a real view model and store over simulated
 * surroundings, with time that moves when a test advances it. A change made in a window goes
 * through the model to SettingsStore and on to JournalledDefaults, which notes the key before
 * keeping the value. The model's callbacks end up in plain counters. open() has to run before the
 * finders, because they search the current view. Member order matters throughout, since later
 * members are built on earlier ones.
 */
#pragma once

#include "app/SettingsView.h"
#include "app/SettingsViewModel.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedLocalKeyMonitors.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "support/SimulatedPlatform.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"

#include <QComboBox>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <ostream>
#include <optional>
#include <vector>

namespace ambrellis {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of the
// type it prints. Failed comparisons then show the state in words instead of raw bytes.
inline void PrintTo(const SettingsViewModel::CaptureState& s, std::ostream* os)
{
    *os << "capture(" << int(s.kind()) << ", button " << s.button().number << ", \"" << s.failureText().toStdString()
        << "\")";
}

inline void PrintTo(const SettingsViewModel::ShortcutCaptureState& s, std::ostream* os)
{
    *os << "recording(" << int(s.kind()) << ", " << s.shortcut().keyCode << "/" << s.shortcut().carbonModifiers << " \""
        << s.shortcut().displayName.toStdString() << "\", \"" << s.failureText().toStdString() << "\")";
}

} // namespace ambrellis

namespace ambrellis::test {

// What a person sees in a part of the window: the texts of its shown labels and
// buttons, in widget order.
inline QStringList shownTexts(const QWidget& root)
{
    QStringList texts;
    // The search covers descendants at any depth but not root, so root's own text is left out.
    // Visibility is judged relative to root as well: a part that is hidden as a whole still lists
    // its texts.
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&root))
            continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty())
            texts.append(label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty())
            texts.append(button->text());
    }
    return texts;
}

// A defaults domain that journals every key written.
class JournalledDefaults final : public ConfigStore {
public:
    QVariant object(const QString& key) const override { return inner_.object(key); }
    void set(const QString& key, const QVariant& value) override
    {
        // Journalled even when the value is unchanged, so a needless write shows up.
        writes.append(key);
        inner_.set(key, value);
    }
    void remove(const QString& key) override
    {
        // A removal counts as a write and is not told apart from one in the journal.
        writes.append(key);
        inner_.remove(key);
    }
    QVariantMap snapshot() const override { return inner_.snapshot(); }

    QStringList writes;

private:
    InMemoryConfigStore inner_;
};

// A settings model over a journalled store, the simulated workspace and simulated key
// monitors, with its four callbacks recorded.
struct SettingsFixture {
    SimulatedPlatform platform;
    SimulatedLocalKeyMonitors keyMonitors;
    JournalledDefaults defaults;
    // Takes the journal by its constructor, so defaults must be declared above it.
    SettingsStore store{defaults};

    int settingsChanges = 0;
    int captureRequests = 0;
    int captureCancels = 0;
    // Read through a callback each time the model asks, so flipping it affects a model already
    // made.
    bool hotKeyFired = false;
    // The completion of the latest capture request.
    SettingsViewModel::CaptureCompletion completion;

    // Names recorded shortcuts when set.
    const KeyboardLayout* keyboardLayout = nullptr;
    // What the desktop offers the model: hiding from screenshots, a recording's timer.
    bool canHideFromScreenshots = true;
    // make() hands this and the two settings above to the model, so set them before calling it.
    Scheduler* recordingScheduler = nullptr;

    std::unique_ptr<SettingsViewModel> make() { return make(keyMonitors); }
    std::unique_ptr<SettingsViewModel> make(LocalKeyMonitors& monitors)
    {
        // The callbacks capture this fixture, so the model must not outlive it.
        return std::make_unique<SettingsViewModel>(
            store, [this] { ++settingsChanges; },
            [this](SettingsViewModel::CaptureCompletion c) {
                ++captureRequests;
                // Kept so that the test can answer the request when it chooses; a newer request
                // replaces it.
                completion = std::move(c);
            },
            [this] {
                ++captureCancels;
                completion = nullptr;
            },
            [this] { return hotKeyFired; },
            SettingsViewModel::Platform{platform.workspace, monitors, keyboardLayout, canHideFromScreenshots,
                                        recordingScheduler});
    }

    void forget()
    {
        // Called between setup and the action under test. Stored values and the capture counters
        // stay.
        defaults.writes.clear();
        settingsChanges = 0;
    }
};

// A settings window over the fixture's model and simulated permissions, opened by
// open(); parts are found by object name.
class SettingsViewTest : public ::testing::Test, protected SettingsFixture {
protected:
    SimulatedPermissions probe;
    ManualScheduler scheduler;
    PermissionsManager permissions{probe, scheduler};
    std::unique_ptr<SettingsViewModel> model;
    // Declared last and so destroyed first, while the model and permissions it refers to still
    // exist.
    std::unique_ptr<SettingsView> view;

    void open(LocalKeyMonitors* monitors = nullptr)
    {
        // The old view goes before the model it was built on is replaced.
        view.reset();
        model = monitors ? make(*monitors) : make();
        view = std::make_unique<SettingsView>(permissions, *model);
        view->show();
    }

    QWidget& part(const char* name) const
    {
        auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return *w;
    }
    QStringList texts(const char* name) const { return shownTexts(part(name)); }
    bool shown(const char* name) const { return part(name).isVisibleTo(view.get()); }

    void click(const char* partName, const QString& title)
    {
        for (auto* b : part(partName).findChildren<QAbstractButton*>()) {
            if (b->text() == title && b->isVisibleTo(view.get())) {
                // Returns straight after the click, because the click may rebuild the part and
                // leave the remaining pointers in the list dangling.
                b->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString() << " in " << partName;
    }
    QComboBox& picker(const char* name) const { return static_cast<QComboBox&>(part(name)); }
};

} // namespace ambrellis::test
