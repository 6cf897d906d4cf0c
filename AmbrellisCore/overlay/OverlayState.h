#pragma once

#include "browsers/AudioActivity.h"
#include "browsers/TabMediaAlert.h"
#include "overlay/PinnedShortcut.h"
#include "overlay/HubSummary.h"
#include "overlay/IconTint.h"
#include "overlay/OverlayCardMetrics.h"
#include "overlay/OverlayLayout.h"
#include "windows/OverlayLayoutStyle.h"
#include "windows/DisplayLayout.h"
#include "windows/WindowEntry.h"
#include "windows/WindowSearch.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <bitset>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ambrellis {

class Clock;
class ConfigStore;

// The overlay's one observable model: the cards of a presentation, the selection and
// viewport, the search with its browser-tab scope, per-card icons, hosts, tints and
// badges, the displays and the pinned shortcut slots. Lives on the main thread; the
// switcher controller is its only writer, the views only read it.
//
// Notifications: every write to a published property (also of an equal value, and
// every per-key edit of a published map) marks that property changed. The marks are
// delivered once at the end of the event-loop turn: each changed property's signal,
// then changed(). An operation is therefore never seen half done, and a turn's many
// writes cost the views one repaint.
class OverlayState final : public QObject {
    Q_OBJECT

public:
    using ScriptedWindowID = std::int64_t;

    // The published properties, in declaration order.
    enum class Property {
        entries,
        hasLoadedTabs,
        hasLoadedApplications,
        searchQuery,
        isQuerySelected,
        selectedIndex,
        radialRingAngle,
        thumbnails,
        browserIconsByWindowID,
        siteHostsByWindowID,
        scrollOffset,
        visibleStart,
        availableContentWidth,
        availableContentHeight,
        reduceMotion,
        isVisible,
        layoutStyle,
        viewMode,
        tintsWindowsByIcon,
        increaseContrast,
        siteIconsByEntryID,
        incognitoWindowIDs,
        audioActivity,
        tabMediaAlerts,
        windowMediaAlerts,
        narrowedBrowserProcesses,
        isRevealed,
        presentationID,
        canCloseWindows,
        hoveredCloseButtonIndex,
        pinnedShortcuts,
        slotIcons,
        draggingSlot,
        hoveredSlot,
        isPersistent,
        windowCountsByApplication,
        displayLayout,
        displaysByWindowID,
        tabScope,
        isAwaitingTabScope,
        tabScopeFailure,
    };
    static constexpr int publishedPropertyCount = int(Property::tabScopeFailure) + 1;
    using Changes = std::bitset<publishedPropertyCount>;

    // Reads the pinned shortcuts from the defaults; `clock` dates the hub captions.
    // Both must outlive the model.
    OverlayState(const ConfigStore& defaults, const Clock& clock, QObject* parent = nullptr);
    ~OverlayState() override;

    // ---- Published state -----------------------------------------------------------
    const std::vector<WindowEntry>& entries() const { return entries_; }
    bool hasLoadedTabs() const { return hasLoadedTabs_; }
    bool hasLoadedApplications() const { return hasLoadedApplications_; }
    const QString& searchQuery() const { return searchQuery_; }
    bool isQuerySelected() const { return isQuerySelected_; }
    std::optional<int> selectedIndex() const { return selectedIndex_; }
    double radialRingAngle() const { return radialRingAngle_; }
    const QHash<WindowID, QImage>& thumbnails() const { return thumbnails_; }
    const QHash<WindowID, QImage>& browserIconsByWindowID() const { return browserIconsByWindowID_; }
    const QHash<WindowID, QString>& siteHostsByWindowID() const { return siteHostsByWindowID_; }
    double scrollOffset() const { return scrollOffset_; }
    int visibleStart() const { return visibleStart_; }
    double availableContentWidth() const { return availableContentWidth_; }
    double availableContentHeight() const { return availableContentHeight_; }
    bool reduceMotion() const { return reduceMotion_; }
    bool isVisible() const { return isVisible_; }
    OverlayLayoutStyle layoutStyle() const { return layoutStyle_; }
    OverlayViewMode viewMode() const { return viewMode_; }
    bool tintsWindowsByIcon() const { return tintsWindowsByIcon_; }
    bool increaseContrast() const { return increaseContrast_; }
    const QHash<QString, QImage>& siteIconsByEntryID() const { return siteIconsByEntryID_; }
    const QSet<WindowID>& incognitoWindowIDs() const { return incognitoWindowIDs_; }
    const AudioActivity& audioActivity() const { return audioActivity_; }
    const QHash<QString, TabMediaAlert>& tabMediaAlerts() const { return tabMediaAlerts_; }
    const QHash<WindowID, TabMediaAlert>& windowMediaAlerts() const { return windowMediaAlerts_; }
    const QSet<ProcessID>& narrowedBrowserProcesses() const { return narrowedBrowserProcesses_; }
    bool isRevealed() const { return isRevealed_; }
    int presentationID() const { return presentationID_; }
    bool canCloseWindows() const { return canCloseWindows_; }
    std::optional<int> hoveredCloseButtonIndex() const { return hoveredCloseButtonIndex_; }
    const std::vector<PinnedShortcut>& pinnedShortcuts() const { return pinnedShortcuts_; }
    const QHash<QUrl, QImage>& slotIcons() const { return slotIcons_; }
    std::optional<int> draggingSlot() const { return draggingSlot_; }
    std::optional<int> hoveredSlot() const { return hoveredSlot_; }
    bool isPersistent() const { return isPersistent_; }
    const QHash<QString, int>& windowCountsByApplication() const { return windowCountsByApplication_; }
    const DisplayLayout& displayLayout() const { return displayLayout_; }
    const QHash<WindowID, DisplayInfo>& displaysByWindowID() const { return displaysByWindowID_; }
    std::optional<ScriptedWindowID> tabScope() const { return tabScope_; }
    bool isAwaitingTabScope() const { return isAwaitingTabScope_; }
    const std::optional<QString>& tabScopeFailure() const { return tabScopeFailure_; }

    // ---- Unpublished state ---------------------------------------------------------
    const std::vector<WindowEntry>& allEntries() const { return allEntries_; }
    const std::vector<WindowEntry>& restingEntries() const { return restingEntries_; }
    const std::vector<WindowEntry>& tabEntries() const { return tabEntries_; }
    // Tabs read from one window's tab strip; listed only while the tab scope is theirs.
    const std::vector<WindowEntry>& stripTabEntries() const { return stripTabEntries_; }
    bool isStripTabScope() const;
    const std::vector<WindowEntry>& applicationEntries() const { return applicationEntries_; }
    const QHash<QString, IconTint>& resolvedTints() const { return resolvedTints_; }

    // ---- Properties the controller assigns directly --------------------------------
    void setIsVisible(bool value);
    void setPresentationID(int value);
    void setLayoutStyle(OverlayLayoutStyle value);
    void setViewMode(OverlayViewMode value);
    void setAvailableContentWidth(double value);
    void setAvailableContentHeight(double value);
    void setReduceMotion(bool value);
    // Turning tinting on or off re-spreads the tints of the shown presentation.
    void setTintsWindowsByIcon(bool value);
    void setIncreaseContrast(bool value);
    void setDisplayLayout(DisplayLayout value);
    // A window found to be private loses its site tint at once.
    void setIncognitoWindowIDs(QSet<WindowID> value);
    void setAudioActivity(AudioActivity value);
    void setTabMediaAlerts(QHash<QString, TabMediaAlert> value);
    void setWindowMediaAlerts(QHash<WindowID, TabMediaAlert> value);
    void setNarrowedBrowserProcesses(QSet<ProcessID> value);
    void setCanCloseWindows(bool value);
    void setHoveredCloseButtonIndex(std::optional<int> value);
    void setPinnedShortcuts(std::vector<PinnedShortcut> value);
    void setSlotIcons(QHash<QUrl, QImage> value);
    void setSlotIcon(const QUrl& url, QImage icon);
    void setDraggingSlot(std::optional<int> value);
    void setHoveredSlot(std::optional<int> value);
    void setIsPersistent(bool value);
    void setIsRevealed(bool value);
    void setThumbnail(WindowID windowID, QImage image);

    // ---- Loading, selection and windows --------------------------------------------
    // Starts a presentation: `entries` is the resting list, `searchable` every
    // searchable window (absent: the resting list). The index is taken as given; one
    // outside the cards is logged and selects nothing.
    void load(std::vector<WindowEntry> entries, std::optional<std::vector<WindowEntry>> searchable,
              std::optional<int> selectedIndex);
    // Clamps the request into the cards; an equal request changes nothing.
    void setSelection(std::optional<int> index);
    std::optional<WindowEntry> selectedEntry() const;
    OverlayLayout layout() const;
    OverlayCardMetrics cardMetrics() const { return OverlayCardMetrics::metrics(layoutStyle_, viewMode_); }
    // Marks the presentation revealed when the token is current and the overlay shown.
    bool reveal(int token);
    // Drops a closed window; false when no shown card carries the number.
    bool remove(WindowID windowID);
    void setFrame(const Rect& frame, WindowID windowID);
    // Stores the installed-application cards; true when the shown list changed.
    bool setApplications(std::vector<WindowEntry> applications);
    // `id` is the path of the application's bundle location.
    void removeApplication(const QString& id);
    void releaseThumbnails();
    double selectedScale() const;
    std::optional<DisplayInfo> display(const WindowEntry& entry) const;
    struct WindowPosition {
        int index = 0; // 1-based, in recency order
        int count = 0;
        friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
    };
    std::optional<WindowPosition> windowPosition(const WindowEntry& entry) const;
    HubSummary hubSummary(const WindowEntry& entry) const;
    std::vector<WindowEntry> allWindowEntries() const;

    // The ring angle after turning from `current` the short way round to `target`
    // (a half turn goes forward); never normalised.
    static double turnedRingAngle(double current, double target);

    // ---- Search and browser-tab scope (true when `entries` was republished) --------
    bool appendToSearch(const QString& text);
    // Removes the last grapheme cluster, or the whole query while it is selected.
    bool backspaceSearch();
    bool selectAllSearch();
    bool clearSearch();
    bool setTabs(std::vector<WindowEntry> tabs);
    // Enters the scope `identifier` listing `tabs` (read from that window's tab strip)
    // in place of the scripted tabs, which keep their list and loading state; leaving
    // the scope forgets the strip tabs.
    bool setStripTabs(std::vector<WindowEntry> tabs, ScriptedWindowID identifier);
    bool setTabScope(std::optional<ScriptedWindowID> identifier);
    void beginAwaitingTabScope();
    void finishTabScopeWithoutTabs(const QString& reason, std::optional<ScriptedWindowID> windowIdentifier);
    bool enrichTabAddresses(const std::vector<BrowserTab>& scriptedTabs, const WindowEntry* window);
    std::optional<ScriptedWindowID> windowIdentifierForTabScope(const WindowEntry& window) const;
    // The tab cards of one scripted window, joined by the group keys they carry.
    std::vector<WindowEntry> tabsInScope(ScriptedWindowID identifier) const;
    // The size of that list once the tabs have loaded; absent before.
    std::optional<int> tabCount(ScriptedWindowID identifier) const;

    bool showsSearch() const;
    std::vector<WindowEntry> localEntries() const;
    bool hasNoSearchMatches() const;
    bool isResolvingSearch() const;

    // ---- Icons, tints and badges ---------------------------------------------------
    // Results of asynchronous work, dropped when their presentation is no longer current.
    std::optional<QImage> setBrowserIcon(const QImage& icon, WindowID windowID, int presentationID, bool isComposed,
                                         std::optional<IconTint> siteTint);
    void setSiteHost(const QString& host, WindowID windowID, int presentationID);
    bool setTabIcon(const QImage& icon, std::optional<IconTint> tint, const QString& entryID, int presentationID);
    bool setWebResultIcon(const QImage& icon, std::optional<IconTint> tint, const QString& entryID, int presentationID);

    // A null image when there is nothing to draw.
    QImage displayIcon(const WindowEntry& entry) const;
    std::optional<IconTint> tint(const WindowEntry& entry) const;
    std::optional<QString> siteHost(const WindowEntry& entry) const;
    std::optional<int> badgeCount(const WindowEntry& entry) const;
    bool isPlayingAudio(const WindowEntry& entry) const;
    bool isUsingMicrophone(const WindowEntry& entry) const;
    std::optional<PinnedShortcut> pinnedShortcut(int slot) const;
    bool isPrivate(const WindowEntry& entry) const;

    // The owner key of a card: its bundle identifier, else its application name.
    static QString ownerKey(const WindowEntry& entry);

    // ---- Notifications -------------------------------------------------------------
    // The properties written since the last delivery.
    const Changes& pendingChanges() const { return pending_; }
    // Counts the writes of published properties (delivered or pending): while it
    // stays the same, nothing the views or the hit tests read has changed.
    quint64 revision() const { return revision_; }
    // Delivers the pending notifications now instead of at the end of the turn.
    void flushNotifications();

Q_SIGNALS:
    // After the per-property signals of a turn: one repaint for all of them.
    void changed();

    void entriesChanged();
    void hasLoadedTabsChanged();
    void hasLoadedApplicationsChanged();
    void searchQueryChanged();
    void isQuerySelectedChanged();
    void selectedIndexChanged();
    void radialRingAngleChanged();
    void thumbnailsChanged();
    void browserIconsByWindowIDChanged();
    void siteHostsByWindowIDChanged();
    void scrollOffsetChanged();
    void visibleStartChanged();
    void availableContentWidthChanged();
    void availableContentHeightChanged();
    void reduceMotionChanged();
    void isVisibleChanged();
    void layoutStyleChanged();
    void viewModeChanged();
    void tintsWindowsByIconChanged();
    void increaseContrastChanged();
    void siteIconsByEntryIDChanged();
    void incognitoWindowIDsChanged();
    void audioActivityChanged();
    void tabMediaAlertsChanged();
    void windowMediaAlertsChanged();
    void narrowedBrowserProcessesChanged();
    void isRevealedChanged();
    void presentationIDChanged();
    void canCloseWindowsChanged();
    void hoveredCloseButtonIndexChanged();
    void pinnedShortcutsChanged();
    void slotIconsChanged();
    void draggingSlotChanged();
    void hoveredSlotChanged();
    void isPersistentChanged();
    void windowCountsByApplicationChanged();
    void displayLayoutChanged();
    void displaysByWindowIDChanged();
    void tabScopeChanged();
    void isAwaitingTabScopeChanged();
    void tabScopeFailureChanged();

private:
    struct TintSource {
        QString owner;
        IconTint tint;
    };

    void note(Property property);
    template <class T, class V>
    void assign(T& field, V&& value, Property property)
    {
        note(property);
        field = std::forward<V>(value);
    }

    void reload(std::vector<WindowEntry> list, std::optional<int> selectedIndex);
    void syncRingAngle(bool snap);
    bool applySearch(const QString& query, bool forceReload);
    std::vector<WindowEntry> webSearchResults(const QString& query, const std::vector<WindowEntry>& matches) const;
    bool isHoldingEmptyTabSearch() const;
    void dropStripTabsUnlessScope(std::optional<ScriptedWindowID> identifier);
    // The searchable windows followed by the tabs, folded once per change of either.
    WindowSearch::SearchIndex& windowsAndTabs();
    WindowSearch::SearchIndex& applicationIndex();
    WindowSearch::SearchIndex& scopedTabs(ScriptedWindowID identifier);
    // The card lists the search ranks changed: their keys are folded again when next needed.
    void windowsOrTabsChanged();
    bool publishEmpty();

    bool isTintingOn() const { return tintsWindowsByIcon_ && !increaseContrast_; }
    void recomputeTints();
    // A site icon (and its tint) for a card already checked to be current.
    void storeSiteIcon(const QImage& icon, std::optional<IconTint> tint, const QString& entryID);
    std::optional<TintSource> tintSource(const WindowEntry& entry) const;
    std::optional<TabMediaAlert> windowAlert(const WindowEntry& entry) const;
    std::optional<TabMediaAlert> mediaAlert(const WindowEntry& entry) const;

    const Clock& clock_;

    std::vector<WindowEntry> entries_;
    std::vector<WindowEntry> allEntries_;
    std::vector<WindowEntry> restingEntries_;
    std::vector<WindowEntry> tabEntries_;
    std::vector<WindowEntry> stripTabEntries_;
    std::optional<ScriptedWindowID> stripTabScope_;
    bool hasLoadedTabs_ = false;
    std::vector<WindowEntry> applicationEntries_;
    bool hasLoadedApplications_ = false;
    QString searchQuery_;
    bool isQuerySelected_ = false;
    std::optional<int> selectedIndex_;
    double radialRingAngle_ = RadialLayout::startAngle;
    QHash<WindowID, QImage> thumbnails_;
    QHash<WindowID, QImage> browserIconsByWindowID_;
    QHash<WindowID, QString> siteHostsByWindowID_;
    mutable QHash<QString, QImage> badgedPrivateIcons_;
    double scrollOffset_ = 0;
    int visibleStart_ = 0;
    double availableContentWidth_ = 900;
    double availableContentHeight_ = 700;
    bool reduceMotion_ = false;
    bool isVisible_ = false;
    OverlayLayoutStyle layoutStyle_ = OverlayLayoutStyle::spiral;
    OverlayViewMode viewMode_ = OverlayViewMode::window;
    bool tintsWindowsByIcon_ = true;
    bool increaseContrast_ = false;
    mutable QHash<QString, std::optional<IconTint>> applicationTints_;
    QHash<WindowID, IconTint> siteTintsByWindowID_;
    QHash<QString, QImage> siteIconsByEntryID_;
    QHash<QString, IconTint> siteTintsByEntryID_;
    QHash<QString, IconTint> resolvedTints_;
    QSet<WindowID> incognitoWindowIDs_;
    AudioActivity audioActivity_ = AudioActivity::silent();
    QHash<QString, TabMediaAlert> tabMediaAlerts_;
    QHash<WindowID, TabMediaAlert> windowMediaAlerts_;
    QSet<ProcessID> narrowedBrowserProcesses_;
    bool isRevealed_ = true;
    int presentationID_ = 0;
    bool canCloseWindows_ = false;
    std::optional<int> hoveredCloseButtonIndex_;
    std::vector<PinnedShortcut> pinnedShortcuts_;
    QHash<QUrl, QImage> slotIcons_;
    std::optional<int> draggingSlot_;
    std::optional<int> hoveredSlot_;
    bool isPersistent_ = false;
    QHash<QString, int> windowCountsByApplication_;
    DisplayLayout displayLayout_ = DisplayLayout::empty();
    QHash<WindowID, DisplayInfo> displaysByWindowID_;
    std::optional<ScriptedWindowID> tabScope_;
    bool isAwaitingTabScope_ = false;
    std::optional<QString> tabScopeFailure_;

    std::optional<WindowSearch::SearchIndex> windowsAndTabs_;
    std::optional<WindowSearch::SearchIndex> applicationIndex_;
    std::optional<std::pair<ScriptedWindowID, WindowSearch::SearchIndex>> scopedTabs_;
    // Set when an input of the resolved tints changed since they were last spread.
    mutable bool tintsStale_ = true;
    Changes pending_;
    quint64 revision_ = 0;
    bool deliveryScheduled_ = false;
};

} // namespace ambrellis
