/*
 * Keeps a system-tray icon, its menu and its notices in step with what the setters are given. The
 * setters for image, position and title store their value and call updateIcon(), which redraws
 * when the key from iconSource() has changed. A chosen menu row travels from Qt's triggered signal
 * through a queued call to handler_. A notice goes from showNotification() to putUp(), by way of
 * the queue if a scheduler was given.
 */
#include "platform/linux/qt/QtTrayStatusItem.h"

#include "common/Log.h"
#include "platform/NoticeQueue.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QSystemTrayIcon>

namespace ambrellis {

namespace {

// SourceIn keeps the alpha of the picture and replaces its colour, so a half-transparent edge
// stays half transparent in the new colour. The conversion comes first because the painting needs
// an alpha channel.
QImage tinted(QImage image, const QColor& colour)
{
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
    return image;
}

QColor inkColour() { return QGuiApplication::palette().color(QPalette::WindowText); }

// "Mail" gives "M" and "Mail!" gives "M!"; an empty title gives an empty text and so a blank icon.
QString textIconText(const QString& title)
{
    return title.isEmpty() ? QString()
                           : title.left(1) + (title.endsWith(QLatin1Char('!')) ? QStringLiteral("!") : QString());
}

QIcon textIcon(const QString& title)
{
    QIcon icon;
    const QString text = textIconText(title);
    // Pictures of 22, 44 and 66 pixels let Qt choose one that suits the screen's scale.
    for (int scale = 1; scale <= 3; ++scale) {
        const int px = 22 * scale;
        QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont font = QGuiApplication::font();
        // Two characters need a smaller font to fit the square: at 44 pixels "M!" is set at 24 and
        // "M" at 30.
        font.setPixelSize(int(px * (text.size() > 1 ? 0.55 : 0.7)));
        font.setBold(true);
        p.setFont(font);
        p.setPen(inkColour());
        p.drawText(img.rect(), Qt::AlignCenter, text);
        p.end();
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

} // namespace

QtTrayStatusItem::QtTrayStatusItem(std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()), scheduler_(std::move(scheduler))
{
    tray_ = new QSystemTrayIcon(this);
    // The tray icon does not take ownership of the menu; menu_ does the freeing.
    tray_->setContextMenu(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        // The callback runs while isMenuOpen() still answers false.
        if (willOpen_)
            willOpen_();
        menuOpen_ = true;
    });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        menuOpen_ = false;
        // Qt triggers the chosen action after hiding the menu, so a deferred menu may
        // replace the actions only once the event loop runs again; the chosen row's
        // handler, queued after this, then sees the fresh menu.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // If the menu was opened again before this queued call ran, the callback is left
                // to the next closing.
                if (didClose_ && !menuOpen_)
                    didClose_();
            },
            Qt::QueuedConnection);
    });
    // Many trays open the context menu only on the secondary button; a primary
    // click opens it too, as a status item's does.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A click while the menu is up must not pop it up a second time.
        if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible())
            menu_->popup(QCursor::pos());
    });
    if (scheduler_) {
        notices_ = std::make_unique<NoticeQueue>(
            *scheduler_, [this] { return isIconPlaced(); },
            [this](const NoticeQueue::Notice& n) { putUp(n.title, n.message, n.kind); });
        // Connected inside this branch because the slot uses notices_, which is null without a
        // scheduler.
        connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] { notices_->shownNoticeEnded(); });
    }
    // The key is never empty while drawnIconSource_ still is, so this first call is sure to draw,
    // and the icon is set before show().
    updateIcon();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray_->show();
}

QtTrayStatusItem::~QtTrayStatusItem()
{
    // The queue's callbacks use this object and tray_, so it goes first.
    notices_.reset();
    // tray_ is a child object and outlives the members, menu_ among them; it must let go of the
    // menu before that is freed.
    tray_->setContextMenu(nullptr);
}

bool QtTrayStatusItem::isIconPlaced() const
{
    // Before the tray embeds it, the icon's window sits unplaced at the origin.
    const QRect g = tray_->geometry();
    // An icon really at (0, 0) would count as unplaced too; one at (1200, 0) is placed.
    return isVisible() && g.isValid() && !g.isEmpty() && g.topLeft() != QPoint(0, 0);
}

// True means the notice was accepted: with a queue it may appear later, or be dropped if the tray
// has gone by then.
bool QtTrayStatusItem::showNotification(const QString& title, const QString& message, NotificationKind kind)
{
    // Qt shows it through the desktop's notification service or the tray's balloon.
    if (!isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    if (notices_)
        notices_->enqueue({title, message, kind});
    else
        putUp(title, message, kind);
    return true;
}

void QtTrayStatusItem::putUp(const QString& title, const QString& message, NotificationKind kind)
{
    // Asked again here because a queued notice may come up long after showNotification() checked.
    if (!isVisible())
        return;
    const QRect icon = tray_->geometry();
    Log::app().info(QStringLiteral("notice \u201c%1\u201d shown by the tray icon at %2,%3 (%4)")
                        .arg(title)
                        .arg(icon.x())
                        .arg(icon.y())
                        .arg(isIconPlaced() ? QStringLiteral("placed") : QStringLiteral("not placed by the tray")));
    // kShownFor is in seconds, Qt takes milliseconds.
    tray_->showMessage(title, message,
                       kind == NotificationKind::warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                       int(NoticeQueue::kShownFor * 1000));
}

bool QtTrayStatusItem::isTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtTrayStatusItem::isVisible() const { return isTrayAvailable() && tray_->isVisible(); }

double QtTrayStatusItem::width() const { return isVisible() ? std::max(0, tray_->geometry().width()) : 0; }

void QtTrayStatusItem::setImage(const std::optional<MultiScaleImage>& image)
{
    image_ = image;
    updateIcon();
}

void QtTrayStatusItem::setImagePosition(StatusImagePosition position)
{
    imagePosition_ = position;
    updateIcon();
}

void QtTrayStatusItem::setTitle(const QString& title)
{
    title_ = title;
    updateIcon();
}

void QtTrayStatusItem::setToolTip(const QString& tooltip) { tray_->setToolTip(tooltip); }

// Names all that the drawing depends on: the pictures, or the text and font, plus the ink colour
// where it is used. A cacheKey changes when its picture is altered, so pixels need not be
// compared. Anything new that affects the drawing must be added here, or updateIcon() will take
// the old icon for current.
QByteArray QtTrayStatusItem::iconSource() const
{
    QByteArray key;
    const bool drawsImage = image_ && image_->isValid() && imagePosition_ == StatusImagePosition::imageOnly;
    if (drawsImage) {
        key = image_->isTemplate ? "template" : "image";
        for (const auto& r : image_->representations)
            key += ' ' + QByteArray::number(r.pixels.cacheKey());
    } else {
        key = "text " + textIconText(title_).toUtf8() + ' ' + QGuiApplication::font().key().toUtf8();
    }
    // An image that is not a template keeps its own colours, so a palette change need not redraw
    // it.
    if (!drawsImage || image_->isTemplate)
        key += ' ' + QByteArray::number(inkColour().rgba());
    return key;
}

void QtTrayStatusItem::updateIcon()
{
    // The menu bar sets the image, its place and the title in turn at every update,
    // most of them to what they were: each drawing is three pictures painted and
    // handed to the tray, so only a change draws.
    QByteArray source = iconSource();
    if (source == drawnIconSource_)
        return;
    drawnIconSource_ = std::move(source);
    ++iconsDrawn_;
    // Must stay the same test as drawsImage in iconSource(), or the key would describe another
    // picture than the one drawn.
    if (image_ && image_->isValid() && imagePosition_ == StatusImagePosition::imageOnly) {
        if (!image_->isTemplate) {
            tray_->setIcon(image_->icon());
            return;
        }
        QIcon icon;
        for (const auto& r : image_->representations)
            icon.addPixmap(QPixmap::fromImage(tinted(r.pixels, inkColour())));
        tray_->setIcon(icon);
        return;
    }
    tray_->setIcon(textIcon(title_));
}

void QtTrayStatusItem::setMenu(const StatusMenu& menu)
{
    // Choices arrive through the event loop and may come after this object is gone. handler_ is
    // looked up at that moment, so a handler set after the menu still gets them.
    QPointer<QtTrayStatusItem> self(this);
    populate(*menu_, menu, [self](const QString& action, int tag) {
        if (self && self->handler_)
            self->handler_(action, tag);
    });
}

void QtTrayStatusItem::setMenuObserver(std::function<void()> willOpen, std::function<void()> didClose)
{
    willOpen_ = std::move(willOpen);
    didClose_ = std::move(didClose);
}

// "Cut & Paste" becomes "Cut && Paste", which Qt draws with one "&".
QString QtTrayStatusItem::literalTitle(const QString& title)
{
    QString escaped = title;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

// Rebuilds the menu from nothing and calls itself for submenus, passing the same handler down, so
// rows at every depth report alike.
void QtTrayStatusItem::populate(QMenu& menu, const StatusMenu& model, const ActionHandler& handler)
{
    menu.clear();
    for (const StatusMenuItem& item : model.items) {
        if (item.isSeparator()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (!item.submenu.empty()) {
            QMenu* sub = menu.addMenu(literalTitle(item.title)); // owned by `menu`
            populate(*sub, StatusMenu{false, item.submenu}, handler);
            action = sub->menuAction();
        } else {
            action = menu.addAction(literalTitle(item.title));
        }
        action->setEnabled(item.enabled);
        if (!item.toolTip.isEmpty()) {
            action->setToolTip(item.toolTip);
            // QMenu hides its actions' tooltips unless told otherwise.
            menu.setToolTipsVisible(true);
        }
        // Qt ignores setChecked on an action that is not checkable, so a checked row is made
        // checkable as well.
        action->setCheckable(item.checkable || item.checked);
        action->setChecked(item.checked);
        // A key of "q" becomes "Ctrl+Q".
        if (!item.keyEquivalent.isEmpty())
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + item.keyEquivalent.toUpper()));
        if (item.image && item.image->isValid())
            action->setIcon(item.image->icon());
        // A row with a submenu just opens it, and one without an action name does nothing when
        // chosen.
        if (!item.action.isEmpty() && item.submenu.empty()) {
            // Copied because the model may be gone by the time the row is chosen.
            const QString name = item.action;
            const int tag = item.tag;
            QObject::connect(action, &QAction::triggered, &menu, [handler, name, tag] {
                // Queued: the handler may rebuild the menu this action belongs to.
                QMetaObject::invokeMethod(
                    qApp, [handler, name, tag] { handler(name, tag); }, Qt::QueuedConnection);
            });
        }
    }
}

} // namespace ambrellis
