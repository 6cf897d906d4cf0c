#include "platform/linux/qt/QtPopUpMenus.h"

#include "common/Log.h"
#include "common/SymbolImages.h"
#include "platform/linux/qt/QtContentWindow.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QTimer>
#include <QWidgetAction>

#include <cmath>

namespace ambrellis {

namespace {

// Paints hosted content inside the menu and hands it the pointer.
class HostedItemWidget final : public QWidget {
public:
    explicit HostedItemWidget(std::shared_ptr<HostedContent> content) : content_(std::move(content))
    {
        setMouseTracking(true);
        setAttribute(Qt::WA_TranslucentBackground);
        const Size fit = content_->fittingSize();
        setFixedSize(int(std::ceil(std::max(fit.width, 1.0))), int(std::ceil(std::max(fit.height, 1.0))));
        QPointer<QWidget> self(this);
        content_->setNeedsDisplayHandler([self] {
            if (self)
                self->update();
        });
    }
    ~HostedItemWidget() override { content_->setNeedsDisplayHandler({}); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QPoint g = mapToGlobal(QPoint(0, 0));
        content_->paint(p, Size{double(width()), double(height())},
                        HostedDrawContext{Point{double(g.x()), double(g.y())}, devicePixelRatioF()});
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && content_->pointerPressed(Point{e->position().x(), e->position().y()}))
            e->accept();
        else
            QWidget::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        content_->pointerMoved(Point{e->position().x(), e->position().y()});
    }
    void leaveEvent(QEvent*) override { content_->pointerMoved(std::nullopt); }

private:
    std::shared_ptr<HostedContent> content_;
};

// Qt reads "&" as a mnemonic marker; titles are shown as they are.
QString escapedTitle(const QString& title)
{
    QString s = title;
    return s.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The shown menu and each row a pointer can choose (text items, and the buttons inside
// widget items) with its label and its rectangle in Qt's global coordinates (top-left
// origin: the X screen's pixels at scale 1), as laid out once the menu is on screen.
// Pop-up menus are not on the accessibility bus, so this tells a driving test where a
// row is.
QString rowsOnScreen(const QMenu& menu)
{
    QStringList rows;
    const auto add = [&rows](QString label, const QWidget& in, const QRect& local) {
        rows << QStringLiteral("\"%1\" %2")
                    .arg(label.replace(QStringLiteral("&&"), QStringLiteral("&")),
                         rectText(QRect(in.mapToGlobal(local.topLeft()), local.size())));
    };
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const auto* hosted = qobject_cast<QWidgetAction*>(action);
        if (!hosted) {
            add(action->text(), menu, menu.actionGeometry(action));
            continue;
        }
        if (!hosted->defaultWidget())
            continue;
        for (const QAbstractButton* button : hosted->defaultWidget()->findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(&menu))
                add(button->accessibleName().isEmpty() ? button->text() : button->accessibleName(), *button,
                    button->rect());
        }
    }
    return QStringLiteral("pop-up menu shown at %1; rows: %2")
        .arg(rectText(menu.geometry()), rows.join(QStringLiteral("; ")));
}

} // namespace

QtPopUpMenu::QtPopUpMenu(std::vector<PopUpMenuItem> items) : menu_(new QMenu()), items_(std::move(items))
{
    for (const PopUpMenuItem& item : items_) {
        switch (item.kind) {
        case PopUpMenuItem::Kind::separator: menu_->addSeparator(); break;
        case PopUpMenuItem::Kind::action: {
            QAction* a = menu_->addAction(escapedTitle(item.title));
            a->setEnabled(item.isEnabled);
            if (!item.symbolName.isEmpty()) {
                if (const auto symbol = SymbolImages::image(item.symbolName, 14, item.title, menu_->devicePixelRatioF()))
                    a->setIcon(QIcon(QPixmap::fromImage(symbol->image)));
            }
            const std::function<void()> action = item.action;
            QObject::connect(a, &QAction::triggered, menu_, [this, action] {
                chosen_ = true;
                if (menu_)
                    menu_->close();
                if (action)
                    action();
            });
            break;
        }
        case PopUpMenuItem::Kind::content: {
            if (!item.content)
                break;
            auto* wa = new QWidgetAction(menu_);
            wa->setDefaultWidget(new HostedItemWidget(item.content));
            menu_->addAction(wa);
            break;
        }
        case PopUpMenuItem::Kind::widget: {
            QWidget* w = item.makeWidget ? item.makeWidget() : nullptr;
            if (!w)
                break;
            w->setFixedSize(w->sizeHint().expandedTo(w->minimumSize()).expandedTo(QSize(1, 1)));
            auto* wa = new QWidgetAction(menu_);
            wa->setDefaultWidget(w);
            menu_->addAction(wa);
            break;
        }
        }
    }
}

QtPopUpMenu::~QtPopUpMenu() { delete menu_.data(); }

bool QtPopUpMenu::popUp(Point atScreenPoint)
{
    if (!menu_ || tracking_)
        return false;
    // An action may drop the last reference to this menu while it tracks.
    const auto keepAlive = weak_from_this().lock();
    tracking_ = true;
    chosen_ = false;
    const QRect at = QtScreenCoordinates::toQt(Rect(atScreenPoint.x, atScreenPoint.y, 0, 0));
    // Runs inside exec()'s loop, once the menu is shown and laid out.
    if (Log::overlay().isEnabled(LogLevel::debug)) {
        QTimer::singleShot(0, menu_.data(), [menu = menu_] {
            if (menu && menu->isVisible())
                Log::overlay().debug(rowsOnScreen(*menu));
        });
    }
    // exec() spins its own loop until the menu closes; the chosen action has run by then.
    menu_->exec(at.topLeft());
    tracking_ = false;
    return chosen_;
}

void QtPopUpMenu::cancelTracking()
{
    if (tracking_ && menu_)
        menu_->close();
}

std::shared_ptr<PopUpMenu> QtPopUpMenus::makeMenu(std::vector<PopUpMenuItem> items)
{
    return std::make_shared<QtPopUpMenu>(std::move(items));
}

} // namespace ambrellis
