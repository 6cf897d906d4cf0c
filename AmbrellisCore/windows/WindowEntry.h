#pragma once

#include "common/Geometry.h"
#include "common/SymbolImages.h"
#include "platform/AXElementRef.h"
#include "platform/ApplicationIcon.h"
#include "platform/ScriptedBrowser.h"
#include "windows/WebSearch.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace ambrellis {

using WindowID = std::uint32_t; // window-server number; 0 names no window
using ProcessID = std::int32_t;

struct BrowserTab {
    using Browser = ScriptedBrowser;

    static const std::vector<Browser>& allBrowsers() { return ScriptedBrowsers::all(); }
    static QString rawValue(Browser b) { return ScriptedBrowsers::rawValue(b); }
    static std::optional<Browser> browserFromRawValue(const QString& raw)
    {
        return ScriptedBrowsers::fromRawValue(raw);
    }
    static QString displayName(Browser b) { return ScriptedBrowsers::displayName(b); }
    static QString bundleIdentifier(Browser b) { return ScriptedBrowsers::bundleIdentifier(b); }
    static bool reportsWindowMode(Browser b) { return ScriptedBrowsers::reportsWindowMode(b); }
    static std::optional<Browser> browserForBundleIdentifier(const QString& bundleIdentifier)
    {
        return ScriptedBrowsers::forBundleIdentifier(bundleIdentifier);
    }

    Browser browser = Browser::chrome;
    std::int64_t windowIdentifier = 0;
    std::int64_t tabIndex = 0; // 1-based
    QString title;
    QString url;
    std::optional<QString> groupKey;
    bool usesNativeWindowIdentifier = false;
    std::optional<std::int64_t> scriptedWindowIdentifier;
    std::optional<std::int64_t> scriptedTabIndex;
    bool allowsFaviconRequest = false;

    friend bool operator==(const BrowserTab&, const BrowserTab&) = default;

    // "<bundle identifier>:<window identifier>:<tab index>".
    QString identity() const;
    QString host() const { return host(url); }
    // The URL's host without a leading "www."; the input itself when it has no host.
    static QString host(const QString& url);
    // The same rule over an already parsed address (absent when it did not parse).
    static QString host(const QString& url, const std::optional<QUrl>& parsed);
    // The same tab addressed through scripting, when it was matched to a scripted tab.
    std::optional<BrowserTab> scriptedActivation() const;
};

struct LaunchableApplication {
    QString name;
    std::optional<QString> bundleIdentifier;
    QUrl bundleURL;       // file URL
    ApplicationIcon icon; // null when none; decoded when first drawn; not compared

    QString id() const { return bundleURL.toLocalFile(); }

    friend bool operator==(const LaunchableApplication& a, const LaunchableApplication& b)
    {
        return a.name == b.name && a.bundleIdentifier == b.bundleIdentifier && a.bundleURL == b.bundleURL;
    }
};

struct WebSearchTarget {
    QString query;
    WebSearch::Destination destination;

    friend bool operator==(const WebSearchTarget&, const WebSearchTarget&) = default;

    // "address", "search", "firstResult" or "prompt:<provider>".
    QString kind() const;
    QString sourceLabel() const;
    // The destination's symbol, described by the source label; absent without one.
    std::optional<SymbolImage> icon() const;
};

// One card of the switcher.
struct WindowEntry {
    WindowID windowID = 0;
    ProcessID processID = 0;
    QString applicationName;
    QImage applicationIcon; // null when none (an application card draws its launchable's icon)
    std::optional<QString> bundleIdentifier;
    QString title; // as read, untrimmed
    Rect frame;    // global, origin at the top left of the main display
    bool isMinimized = false;
    std::int64_t zOrder = 0; // 0 frontmost
    AXElementRef axElement;
    bool isOnActiveSpace = true;
    std::optional<double> lastSeenOnActiveSpace;
    std::optional<BrowserTab> tab;
    std::optional<LaunchableApplication> launchableApplication;
    std::optional<WebSearchTarget> webSearch;

    // Exactly one holds; web beats application beats tab beats window.
    bool isWebSearch() const { return webSearch.has_value(); }
    bool isApplication() const { return !webSearch && launchableApplication.has_value(); }
    bool isTab() const { return !webSearch && !launchableApplication && tab.has_value(); }
    bool isWindow() const { return !webSearch && !launchableApplication && !tab; }

    QString id() const;
    QString displayTitle() const;
    QString sourceLabel() const;

    // Compares what a card shows and stands for, not where it came from: process,
    // name, icon, bundle identifier, element and Space fields take no part.
    friend bool operator==(const WindowEntry& a, const WindowEntry& b)
    {
        return a.windowID == b.windowID && a.title == b.title && a.isMinimized == b.isMinimized && a.frame == b.frame
               && a.zOrder == b.zOrder && a.tab == b.tab && a.launchableApplication == b.launchableApplication
               && a.webSearch == b.webSearch;
    }
};

} // namespace ambrellis
