#pragma once

#include "common/MultiScaleImage.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ambrellis {

// One row of the status item's menu. Menus are plain values, so that they can be
// compared and inspected without a tray.
struct StatusMenuItem {
    enum class Kind { item, separator };

    Kind kind = Kind::item;
    QString title; // literal text; a platform escapes its own markers
    bool enabled = true;
    QString keyEquivalent; // with the command modifier; empty: none
    QString action;        // what choosing the row asks for; empty: nothing
    QString toolTip;       // shown on hover; empty: none
    int tag = 0;
    bool checkable = false; // shows an on or off state
    bool checked = false;
    std::optional<MultiScaleImage> image;
    std::vector<StatusMenuItem> submenu;

    static StatusMenuItem separator()
    {
        StatusMenuItem s;
        s.kind = Kind::separator;
        s.enabled = false;
        return s;
    }
    bool isSeparator() const { return kind == Kind::separator; }
    friend bool operator==(const StatusMenuItem&, const StatusMenuItem&) = default;
};

struct StatusMenu {
    bool autoenablesItems = false;
    std::vector<StatusMenuItem> items;

    friend bool operator==(const StatusMenu&, const StatusMenu&) = default;
    // The first top-level row with that title; none when absent.
    const StatusMenuItem* item(const QString& title) const
    {
        for (const auto& i : items)
            if (i.title == title)
                return &i;
        return nullptr;
    }
};

enum class StatusImagePosition { imageOnly, noImage };

// The application's one item in the desktop's status area (the system tray): a
// button that shows an image, or a text when there is none, with a tooltip and an
// accessibility label, and a menu. Main thread only.
class StatusItem {
public:
    using ActionHandler = std::function<void(const QString& action, int tag)>;

    virtual ~StatusItem() = default;

    // Whether the desktop offers a status area at all.
    virtual bool isTrayAvailable() const = 0;
    // Whether there is a button to dress; without one the setters do nothing.
    virtual bool hasButton() const = 0;
    // Available and shown.
    virtual bool isVisible() const = 0;
    // The button's width in points; 0 when the desktop does not tell.
    virtual double width() const = 0;

    virtual void setImage(const std::optional<MultiScaleImage>& image) = 0;
    virtual std::optional<MultiScaleImage> image() const = 0;
    virtual void setImagePosition(StatusImagePosition position) = 0;
    // Shown in place of an image when there is none.
    virtual void setTitle(const QString& title) = 0;
    virtual QString title() const = 0;
    virtual void setToolTip(const QString& tooltip) = 0;
    virtual void setAccessibilityLabel(const QString& label) = 0;

    virtual void setMenu(const StatusMenu& menu) = 0;
    // Called with a chosen row's action and tag.
    virtual void setActionHandler(ActionHandler handler) = 0;
    virtual bool isMenuOpen() const = 0;
    // willOpen runs just before the menu shows (it may still install a fresher one);
    // didClose after it closed.
    virtual void setMenuObserver(std::function<void()> willOpen, std::function<void()> didClose) = 0;
    // A desktop notification from the item, where the desktop shows them (through the
    // desktop's notification service or the tray's balloon); false when it could not
    // be shown.
    enum class NotificationKind { information, warning };
    virtual bool showNotification(const QString& title, const QString& message, NotificationKind kind)
    {
        (void)title;
        (void)message;
        (void)kind;
        return false;
    }
};

} // namespace ambrellis
