#pragma once

#include "common/Geometry.h"
#include "platform/HostedContent.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace ambrellis {

// One row of a pop-up menu: a text item with an action and an optional named symbol,
// a separator, one item hosting content of ours (a menu header) at its fitting size,
// or one item holding a widget of ours (an interactive header) at its size hint.
struct PopUpMenuItem {
    enum class Kind { action, separator, content, widget };

    Kind kind = Kind::action;
    QString title;
    QString symbolName; // a SymbolImages name; empty for none
    bool isEnabled = true;
    std::function<void()> action; // run on the main thread when chosen
    std::shared_ptr<HostedContent> content;
    // Creates the widget when the menu is built; the menu owns what it returns.
    std::function<QWidget*()> makeWidget;

    static PopUpMenuItem text(QString title, std::function<void()> action, QString symbolName = {})
    {
        PopUpMenuItem item;
        item.title = std::move(title);
        item.action = std::move(action);
        item.symbolName = std::move(symbolName);
        return item;
    }
    static PopUpMenuItem separator()
    {
        PopUpMenuItem item;
        item.kind = Kind::separator;
        return item;
    }
    static PopUpMenuItem hosted(std::shared_ptr<HostedContent> content)
    {
        PopUpMenuItem item;
        item.kind = Kind::content;
        item.content = std::move(content);
        return item;
    }
    static PopUpMenuItem widget(std::function<QWidget*()> make)
    {
        PopUpMenuItem item;
        item.kind = Kind::widget;
        item.makeWidget = std::move(make);
        return item;
    }
};

// A menu that tracks synchronously: popUp returns only when the menu closes. While
// it tracks, the main loop goes on (scheduled calls, repeating timers and trigger
// input keep arriving), so anything may cancel it. Main thread only.
class PopUpMenu {
public:
    virtual ~PopUpMenu() = default;

    // Shows the menu with its top left at the screen point (bottom-left screen
    // coordinates) and tracks it; true when an item was chosen. A chosen item's
    // action runs before popUp returns.
    virtual bool popUp(Point atScreenPoint) = 0;
    // Ends the tracking without a choice; nothing when the menu is not tracking.
    virtual void cancelTracking() = 0;
    virtual bool isTracking() const = 0;
};

class PopUpMenus {
public:
    virtual ~PopUpMenus() = default;
    virtual std::shared_ptr<PopUpMenu> makeMenu(std::vector<PopUpMenuItem> items) = 0;
};

} // namespace ambrellis
