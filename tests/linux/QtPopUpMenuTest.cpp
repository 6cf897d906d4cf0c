/*
 * Pops up real Qt menus and checks both the actions built from the item descriptions and how
 * tracking ends. popUp blocks in a loop of its own, so whatever is to end it must be queued
 * beforehand: whileTracking posts a zero timer, or a repeating scheduler timer counts its ticks,
 * and the callback then triggers an action or calls cancelTracking. The result tells the endings
 * apart, true for a choice and false for a cancel. The callbacks capture the tests' locals by
 * reference, so they must have run or been cancelled before the test returns.
 */
#include "platform/linux/qt/QtPopUpMenus.h"

#include "platform/Scheduler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QTimer>
#include <QWidgetAction>

using namespace ambrellis;

namespace {

class Header final : public HostedContent {
public:
    void paint(QPainter& p, Size size, const HostedDrawContext&) override
    {
        p.fillRect(QRectF(0, 0, size.width, size.height), Qt::gray);
    }
    // The first test expects the hosted widget at exactly this size, so the two change together.
    Size fittingSize() const override { return {268, 151}; }
};

// Acts on the menu once its loop runs.
void whileTracking(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }

} // namespace

TEST(QtPopUpMenu, TextSeparatorAndWidgetItemsAndAChoice)
{
    // A count and not a flag, so that an action run twice for one choice would show.
    int chosen = 0;
    QtPopUpMenus menus;
    auto menu = std::dynamic_pointer_cast<QtPopUpMenu>(menus.makeMenu({
        PopUpMenuItem::hosted(std::make_shared<Header>()),
        PopUpMenuItem::separator(),
        PopUpMenuItem::text(
            QStringLiteral("Tom & Jerry"), [&] { ++chosen; }, QStringLiteral("link")),
        PopUpMenuItem::text(QStringLiteral("Other"), [] {}),
    }));
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    auto* widgetItem = qobject_cast<QWidgetAction*>(actions[0]);
    ASSERT_NE(widgetItem, nullptr);
    EXPECT_EQ(widgetItem->defaultWidget()->size(), QSize(268, 151));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Tom && Jerry")); // shown literally, no mnemonic
    EXPECT_FALSE(actions[2]->icon().isNull());

    whileTracking([&] {
        EXPECT_TRUE(menu->isTracking());
        // Triggering stands in for a click. It must also end the loop, or popUp below would never
        // return.
        actions[2]->trigger();
    });
    EXPECT_TRUE(menu->popUp(Point{100, 100}));
    EXPECT_EQ(chosen, 1);
    EXPECT_FALSE(menu->isTracking());
}

TEST(QtPopUpMenu, CancelledFromOutsideWhileTimersKeepFiring)
{
    MainThreadScheduler scheduler;
    QtPopUpMenus menus;
    auto menu = menus.makeMenu({PopUpMenuItem::text(QStringLiteral("Only"), [] { ADD_FAILURE() << "not chosen"; })});
    int ticks = 0;
    Scheduler::Token token = 0;
    // Ticks one and two show that timers fire inside the menu's loop; the third cancels. Testing
    // for equality keeps later ticks from cancelling again.
    token = scheduler.scheduleRepeating(0.001, [&] {
        if (++ticks == 3)
            menu->cancelTracking();
    });
    EXPECT_FALSE(menu->popUp(Point{10, 10}));
    // Stopped here because the callback refers to ticks and menu, which are destroyed before the
    // scheduler.
    scheduler.cancel(token);
    // Not exactly 3: another tick may come before the loop has ended and the timer is cancelled.
    EXPECT_GE(ticks, 3);
    EXPECT_FALSE(menu->isTracking());
    menu->cancelTracking(); // not tracking: nothing
}

TEST(QtPopUpMenu, AnActionMayDropTheLastReference)
{
    QtPopUpMenus menus;
    std::shared_ptr<PopUpMenu> holder;
    QAction* item = nullptr;
    holder = menus.makeMenu({PopUpMenuItem::text(QStringLiteral("Drop"), [&] { holder.reset(); })});
    // A plain pointer on purpose: a second shared_ptr would keep the menu alive and the test would
    // prove nothing. It must not be used once popUp has returned.
    PopUpMenu* raw = holder.get();
    item = static_cast<QtPopUpMenu*>(raw)->menu()->actions().constFirst();
    whileTracking([&] { item->trigger(); });
    // The menu stays alive until popUp returns, then goes with its last owner.
    EXPECT_TRUE(raw->popUp(Point{0, 0}));
    EXPECT_FALSE(holder);
}

TEST(QtPopUpMenu, WidgetItemBuiltWithTheMenuAtItsSizeHint)
{
    int built = 0;
    QtPopUpMenus menus;
    auto menu = std::dynamic_pointer_cast<QtPopUpMenu>(menus.makeMenu({
        PopUpMenuItem::widget([&]() -> QWidget* {
            ++built;
            auto* w = new QWidget();
            // A bare QWidget without a layout has no valid size hint, so this minimum is what
            // gives the item its 120 by 40.
            w->setMinimumSize(120, 40);
            return w;
        }),
        PopUpMenuItem::widget([]() -> QWidget* { return nullptr; }), // nothing to host: left out
        PopUpMenuItem::widget({}),
    }));
    ASSERT_TRUE(menu);
    // The factory has run during makeMenu, before any popUp, and just once.
    EXPECT_EQ(built, 1);
    const QList<QAction*> actions = menu->menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    auto* item = qobject_cast<QWidgetAction*>(actions[0]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->defaultWidget()->size(), QSize(120, 40));
}

TEST(QtPopUpMenu, ShownMenuLogsWhereEachRowIsOnScreen)
{
    test::LogCapture log;
    QtPopUpMenus menus;
    QPushButton* search = nullptr;
    auto menu = std::dynamic_pointer_cast<QtPopUpMenu>(menus.makeMenu({
        PopUpMenuItem::widget([&]() -> QWidget* {
            auto* header = new QWidget();
            auto* stack = new QVBoxLayout(header);
            // Pushes the button well below the header's middle, so a logged rectangle of the whole
            // header would not lead widgetAt to the button.
            stack->addSpacing(150);
            search = new QPushButton(QStringLiteral("magnifier"), header);
            // Differs from the button's text, which shows that the log names a row by its
            // accessible name.
            search->setAccessibleName(QStringLiteral("Search through 3 Tabs"));
            stack->addWidget(search);
            return header;
        }),
        PopUpMenuItem::text(QStringLiteral("Tom & Jerry"), [] {}),
    }));
    ASSERT_TRUE(menu);
    QString line;
    QMap<QString, QRect> rows;
    QWidget* atSearch = nullptr;
    QAction* atText = nullptr;
    whileTracking([&] {
        // After the menu's own call, posted when it showed.
        QTimer::singleShot(0, [&] {
            for (const QString& m : log.messages(QStringLiteral("overlay"), LogLevel::debug)) {
                if (m.startsWith(QStringLiteral("pop-up menu shown at ")))
                    line = m;
            }
            // A row such as "Other" -5,40 120x22 gives the name and QRect(-5, 40, 120, 22);
            // positions may be negative, sizes not.
            const QRegularExpression row(QStringLiteral(R"re("([^"]*)" (-?\d+),(-?\d+) (\d+)x(\d+))re"));
            for (auto it = row.globalMatch(line); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                rows.insert(m.captured(1), QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                                                 m.captured(5).toInt()));
            }
            // What lies at the middle of each logged rectangle while the menu shows.
            QMenu* shown = menu->menu();
            // widgetAt takes screen coordinates, while actionAt below wants the menu's own, hence
            // mapFromGlobal there.
            atSearch = QApplication::widgetAt(rows.value(QStringLiteral("Search through 3 Tabs")).center());
            atText = shown->actionAt(shown->mapFromGlobal(rows.value(QStringLiteral("Tom & Jerry")).center()));
            menu->cancelTracking();
        });
    });
    EXPECT_FALSE(menu->popUp(Point{200, 300}));
    ASSERT_FALSE(line.isEmpty());
    // QMap sorts its keys, so the order in the log does not matter. The header holding the button
    // must not appear as a row of its own.
    EXPECT_EQ(rows.keys(), (QStringList{QStringLiteral("Search through 3 Tabs"), QStringLiteral("Tom & Jerry")}))
        << line.toStdString();
    EXPECT_EQ(atSearch, search);
    EXPECT_EQ(atText, menu->menu()->actions().at(1));
}
