#pragma once

#include "platform/StatusItem.h"
#include "platform/Scheduler.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace ambrellis {

class NoticeQueue;

// The status item as a Qt system-tray icon. Most Linux trays tell nothing of the
// icon's geometry, so the width is 0 unless the tray reports one. The tray has no
// accessibility label of its own; the label is kept and the tooltip is what screen
// readers get. Template images take the palette's text colour; without an image the
// title's first letter (and a "!" when the title ends with one) is drawn instead.
class QtTrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT

public:
    // With a scheduler, notices wait for the icon's place and for one another
    // (NoticeQueue); without one each is shown at once.
    explicit QtTrayStatusItem(std::shared_ptr<Scheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~QtTrayStatusItem() override;

    bool isTrayAvailable() const override;
    bool hasButton() const override { return true; }
    bool isVisible() const override;
    double width() const override;

    void setImage(const std::optional<MultiScaleImage>& image) override;
    std::optional<MultiScaleImage> image() const override { return image_; }
    void setImagePosition(StatusImagePosition position) override;
    void setTitle(const QString& title) override;
    QString title() const override { return title_; }
    void setToolTip(const QString& tooltip) override;
    void setAccessibilityLabel(const QString& label) override { accessibilityLabel_ = label; }

    void setMenu(const StatusMenu& menu) override;
    void setActionHandler(ActionHandler handler) override { handler_ = std::move(handler); }
    bool isMenuOpen() const override { return menuOpen_; }
    void setMenuObserver(std::function<void()> willOpen, std::function<void()> didClose) override;
    bool showNotification(const QString& title, const QString& message, NotificationKind kind) override;

    // Whether the tray has given the icon a place on screen (it has embedded it).
    bool isIconPlaced() const;

    // The tray's menu (for tests).
    QMenu* qtMenu() const { return menu_.get(); }
    // How many times the icon was drawn and handed to the tray (for tests).
    int iconsDrawn() const { return iconsDrawn_; }

    // Fills a Qt menu from the model; chosen rows call `handler` from the event loop,
    // after the menu has closed. Titles are shown literally ("&" is no mnemonic).
    static void populate(QMenu& menu, const StatusMenu& model, const ActionHandler& handler);
    // The title as Qt's menus show it literally.
    static QString literalTitle(const QString& title);

private:
    void updateIcon();
    // What the icon would be drawn from now.
    QByteArray iconSource() const;
    void putUp(const QString& title, const QString& message, NotificationKind kind);

    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    std::optional<MultiScaleImage> image_;
    StatusImagePosition imagePosition_ = StatusImagePosition::imageOnly;
    QString title_;
    QString accessibilityLabel_;
    ActionHandler handler_;
    bool menuOpen_ = false;
    std::function<void()> willOpen_;
    std::function<void()> didClose_;
    std::shared_ptr<Scheduler> scheduler_;
    std::unique_ptr<NoticeQueue> notices_;
    QByteArray drawnIconSource_;
    int iconsDrawn_ = 0;
};

} // namespace ambrellis
