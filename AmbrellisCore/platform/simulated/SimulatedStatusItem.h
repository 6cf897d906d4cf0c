/*
 * Plays the platform's tray icon for tests: setters store what the program sets, getters hand it
 * back, and public flags decide what the platform appears to offer. Visibility and width are
 * worked out from those flags on each call, so a test may flip them at any moment. Opening,
 * closing and choosing run the registered observers and handler directly on the calling thread,
 * before the call returns. Nothing here locks, so one thread at a time must use it.
 */
#pragma once

#include "platform/StatusItem.h"

#include <utility>
#include <vector>

namespace ambrellis {

// A status item tests dress and read back; it opens, closes and chooses rows of its
// menu when told to.
class SimulatedStatusItem final : public StatusItem {
public:
    bool trayAvailable = true;
    bool button = true;
    double buttonWidth = 22;

    bool isTrayAvailable() const override { return trayAvailable; }
    bool hasButton() const override { return button; }
    // Both the tray and the button are needed: with button false, width() answers 0 even though
    // buttonWidth is still 22.
    bool isVisible() const override { return trayAvailable && button; }
    double width() const override { return isVisible() ? buttonWidth : 0; }

    void setImage(const std::optional<MultiScaleImage>& image) override { image_ = image; }
    std::optional<MultiScaleImage> image() const override { return image_; }
    void setImagePosition(StatusImagePosition position) override { imagePosition_ = position; }
    StatusImagePosition imagePosition() const { return imagePosition_; }
    void setTitle(const QString& title) override { title_ = title; }
    QString title() const override { return title_; }
    void setToolTip(const QString& tooltip) override { toolTip_ = tooltip; }
    QString toolTip() const { return toolTip_; }
    void setAccessibilityLabel(const QString& label) override { accessibilityLabel_ = label; }
    QString accessibilityLabel() const { return accessibilityLabel_; }

    void setMenu(const StatusMenu& menu) override
    {
        // An install is counted even when the new menu equals the old one, so a test can catch
        // needless reinstalls.
        menu_ = menu;
        ++menuInstalls_;
    }
    const StatusMenu& menu() const { return menu_; }
    // How many times a menu was installed.
    int menuInstalls() const { return menuInstalls_; }
    void setActionHandler(ActionHandler handler) override { handler_ = std::move(handler); }
    bool isMenuOpen() const override { return open_; }
    void setMenuObserver(std::function<void()> willOpen, std::function<void()> didClose) override
    {
        willOpen_ = std::move(willOpen);
        didClose_ = std::move(didClose);
    }

    bool notifies = true;
    bool showNotification(const QString& title, const QString& message, NotificationKind kind) override
    {
        (void)kind;
        // A refused notification is not recorded, so notifications() holds only those that
        // answered true.
        if (!notifies || !trayAvailable)
            return false;
        notifications_.push_back({title, message});
        return true;
    }
    // The notifications shown, as (title, message).
    const std::vector<std::pair<QString, QString>>& notifications() const { return notifications_; }

    void openMenu()
    {
        // The observer runs while isMenuOpen() is still false, so it can install a fresh menu
        // before the menu counts as open.
        if (willOpen_)
            willOpen_();
        open_ = true;
    }
    void closeMenu()
    {
        // Cleared before the observer runs, so didClose already sees a closed menu.
        open_ = false;
        if (didClose_)
            didClose_();
    }
    // Chooses a row as the user would: only an enabled one with an action does anything.
    // The menu closes first, as a platform's does.
    bool choose(const StatusMenuItem& row)
    {
        // Closing comes before the row is checked, so choosing a disabled row still closes an open
        // menu, and didClose runs ahead of the action handler.
        if (open_)
            closeMenu();
        if (!row.enabled || row.action.isEmpty() || !handler_)
            return false;
        handler_(row.action, row.tag);
        return true;
    }

private:
    std::optional<MultiScaleImage> image_;
    StatusImagePosition imagePosition_ = StatusImagePosition::imageOnly;
    QString title_;
    QString toolTip_;
    QString accessibilityLabel_;
    StatusMenu menu_;
    int menuInstalls_ = 0;
    ActionHandler handler_;
    bool open_ = false;
    std::vector<std::pair<QString, QString>> notifications_;
    std::function<void()> willOpen_;
    std::function<void()> didClose_;
};

} // namespace ambrellis
