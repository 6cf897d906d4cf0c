/*
 * Checks the real Qt menus: how items become actions, and how tracking ends by a choice or by a
 * cancel. popUp() runs an event loop of its own and returns when the menu closes, so whatever
 * should happen meanwhile has to be arranged beforehand, with a timer. The tests reach into the
 * QMenu and trigger its actions directly, without any mouse input.
 */
#include "platform/linux/QtPopUpMenus.h"

#include "platform/Scheduler.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QWidgetAction>

using namespace ambrellis;

namespace {

class Header final : public HostedContent {
public:
    void paint(QPainter& p, Size size, const HostedDrawContext&) override { p.fillRect(QRectF(0, 0, size.width, size.height), Qt::gray); }
    // The menu gives the hosting widget this size, which the first test compares.
    Size fittingSize() const override { return {268, 151}; }
};

// Acts on the menu once its loop runs.
void whileTracking(std::function<void()> fn)
{
    // A timer of zero delay fires only when an event loop runs, which here is the one inside
    // popUp(). It must therefore be set before popUp() is called.
    QTimer::singleShot(0, std::move(fn));
}

} // namespace

TEST(QtPopUpMenu, TextSeparatorAndWidgetItemsAndAChoice)
{
    int chosen = 0;
    QtPopUpMenus menus;
    auto menu = std::dynamic_pointer_cast<QtPopUpMenu>(menus.makeMenu({
        PopUpMenuItem::hosted(std::make_shared<Header>()),
        PopUpMenuItem::separator(),
        PopUpMenuItem::text(QStringLiteral("Tom & Jerry"), [&] { ++chosen; }, QStringLiteral("link")),
        PopUpMenuItem::text(QStringLiteral("Other"), [] {}),
    }));
    ASSERT_TRUE(menu);
    // Actions follow the order of the items, so the indexes below match the list above.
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
        // Triggering the action must both run the item's callback and end the loop, or popUp()
        // would not return.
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
    // The ticks have to arrive while popUp() is blocking. If the menu's loop held timers back, the
    // third tick would never come and the menu would stay open.
    token = scheduler.scheduleRepeating(0.001, [&] {
        if (++ticks == 3)
            menu->cancelTracking();
    });
    EXPECT_FALSE(menu->popUp(Point{10, 10}));
    scheduler.cancel(token);
    EXPECT_GE(ticks, 3);
    EXPECT_FALSE(menu->isTracking());
    menu->cancelTracking(); // not tracking: nothing
}

TEST(QtPopUpMenu, AnActionMayDropTheLastReference)
{
    QtPopUpMenus menus;
    std::shared_ptr<PopUpMenu> holder;
    QAction* item = nullptr;
    // The callback clears the only outside reference while the menu is still running it, so
    // popUp() has to keep the menu alive by itself.
    holder = menus.makeMenu({PopUpMenuItem::text(QStringLiteral("Drop"), [&] { holder.reset(); })});
    // holder is empty by the time popUp() returns, so the call goes through this pointer, which
    // must not be used afterwards.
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
            w->setMinimumSize(120, 40);
            return w;
        }),
        PopUpMenuItem::widget([]() -> QWidget* { return nullptr; }), // nothing to host: left out
        PopUpMenuItem::widget({}),
    }));
    ASSERT_TRUE(menu);
    // The menu was never popped up, so the builder ran while the menu was being made, and only
    // once.
    EXPECT_EQ(built, 1);
    const QList<QAction*> actions = menu->menu()->actions();
    // Three items but one action: a builder that returns null and an empty builder add nothing.
    ASSERT_EQ(actions.size(), 1);
    auto* item = qobject_cast<QWidgetAction*>(actions[0]);
    ASSERT_NE(item, nullptr);
    // A plain QWidget without a layout has no size hint of its own, so its minimum size decides.
    EXPECT_EQ(item->defaultWidget()->size(), QSize(120, 40));
}
