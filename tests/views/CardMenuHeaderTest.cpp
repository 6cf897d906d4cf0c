/*
 * Builds real card menu widgets and checks them through Qt's child search, by type or object name.
 * Small helpers make the menu items and sum up which parts a header contains, so a test can vary
 * one input and compare the whole shape. Hover and paused state live in a CardMenuHoverModel that
 * widgets receive by pointer, so it is declared before them and outlives them. Order among
 * children matters, because rows and transport buttons are compared by position. The last test
 * runs the header inside a live Qt menu and follows a click back to the callback.
 */
#include "platform/linux/qt/QtPopUpMenus.h"
#include "views/CardMenuGlyphs.h"
#include "views/CardMenuHeaderView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

using namespace ambrellis;
using Kind = CardMenuItem::Kind;

namespace {

DisplayInfo display(int number, QString name)
{
    DisplayInfo d;
    d.number = number;
    d.name = std::move(name);
    return d;
}

// Source starts equal to the application name, the plain case in which it adds nothing to the
// accessibility label. Tests that need a site overwrite source or identifyingSource afterwards.
CardDetails details(QString title = QStringLiteral("Notes"), QString app = QStringLiteral("Editor"))
{
    CardDetails d;
    d.title = std::move(title);
    d.applicationName = app;
    d.source = app;
    return d;
}

std::vector<CardMenuItem> controls()
{
    return {CardMenuItem::of(Kind::minimizeWindow), CardMenuItem::of(Kind::closeWindow)};
}

// halfFill() answers these four tiles with a rectangle. The four in arrange() get nullopt from it,
// and all of those but fill are drawn with divider lines.
std::vector<CardMenuItem> halves()
{
    return {CardMenuItem::tileWindow(WindowTile::leftHalf), CardMenuItem::tileWindow(WindowTile::rightHalf),
            CardMenuItem::tileWindow(WindowTile::topHalf), CardMenuItem::tileWindow(WindowTile::bottomHalf)};
}

std::vector<CardMenuItem> arrange()
{
    return {CardMenuItem::tileWindow(WindowTile::fill), CardMenuItem::tileWindow(WindowTile::leftTwoThirds),
            CardMenuItem::tileWindow(WindowTile::rightTwoThirds), CardMenuItem::tileWindow(WindowTile::topLeft)};
}

// The pause item is second, and PlayAndPauseSwap relies on that when it takes the button at index
// 1.
std::vector<CardMenuItem> transport()
{
    return {CardMenuItem::of(Kind::previousTrack), CardMenuItem::of(Kind::pausePlayback),
            CardMenuItem::of(Kind::nextTrack)};
}

// Records whether a part exists in the widget tree, not whether it is visible: most headers here
// are not shown on screen, so isVisible() would be false for them whatever they contain.
struct Shown {
    bool caption, facts, transport, divider;
    int glyphs, rows;
    QStringList rowTitles;
};

Shown shown(const CardMenuHeaderView& v)
{
    Shown s{};
    s.caption = v.findChild<QWidget*>(QStringLiteral("caption")) != nullptr;
    s.facts = v.findChild<QWidget*>(QStringLiteral("facts")) != nullptr;
    s.transport = v.findChild<QWidget*>(QStringLiteral("transport")) != nullptr;
    s.divider = v.findChild<QWidget*>(QStringLiteral("divider")) != nullptr;
    s.glyphs = int(v.findChildren<CardMenuGlyphButton*>().size());
    // The titles keep the order in which the child search finds the rows, and the row count is
    // taken from the same list, so the two cannot disagree.
    for (auto* row : v.findChildren<CardMenuPlacementRow*>())
        s.rowTitles << row->accessibleName();
    s.rows = int(s.rowTitles.size());
    return s;
}

} // namespace

// When the pointer moves between neighbours, the new button's enter can come before the old one's
// exit. The model holds a single key, so an exit clears it when it names the hovered item and is
// ignored otherwise.
TEST(CardMenuHoverModel, LateExitKeepsTheNewerHoverAndOwnExitClears)
{
    CardMenuHoverModel hover;
    const CardMenuItem a = CardMenuItem::of(Kind::minimizeWindow), b = CardMenuItem::of(Kind::closeWindow);
    int changes = 0;
    QObject::connect(&hover, &CardMenuHoverModel::changed, [&] { ++changes; });
    EXPECT_FALSE(hover.isHovered(a));
    hover.setHovered(a, true);
    hover.setHovered(b, true);
    hover.setHovered(a, false); // a's exit arrives late
    EXPECT_TRUE(hover.isHovered(b));
    EXPECT_FALSE(hover.isHovered(a));
    hover.setHovered(b, false);
    EXPECT_FALSE(hover.hoveredKey().has_value());
    // Entering a, entering b and leaving b emit once each. The late exit of a alters nothing and
    // so emits nothing, which leaves three.
    EXPECT_EQ(changes, 3);

    // Keyed by title: two displays of one name light together.
    hover.setHovered(CardMenuItem::moveToDisplay(display(2, QStringLiteral("DELL"))), true);
    EXPECT_TRUE(hover.isHovered(CardMenuItem::moveToDisplay(display(3, QStringLiteral("DELL")))));
    EXPECT_FALSE(hover.isPlaybackPaused());
}

// The expected colours are derived from the same palette that is set on the button, so the test
// pins which role is used in which state and not the exact shades.
TEST(CardMenuGlyphButton, ColoursAtRestAndHovered)
{
    CardMenuHoverModel hover;
    QPalette pal;
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::Highlight, QColor(0, 122, 255));
    const SemanticColors c = SemanticColors::from(pal);
    struct Case {
        CardMenuItem item;
        kit::Color rest, hot;
    };
    // Close is red both as the glyph at rest and as the background when hovered, while the other
    // two go from the label colour to the accent colour. On hover the glyph itself turns white in
    // all three cases.
    const Case cases[] = {
        {CardMenuItem::of(Kind::closeWindow), c.red, c.red},
        {CardMenuItem::of(Kind::minimizeWindow), c.label, c.accent},
        {CardMenuItem::tileWindow(WindowTile::leftHalf), c.label, c.accent},
    };
    for (const Case& k : cases) {
        // The button takes its hover state from the model, so setHovered() does the pointer's work
        // and no mouse events are needed.
        CardMenuGlyphButton button(k.item, false, &hover, {});
        button.setPalette(pal);
        SCOPED_TRACE(k.item.title().toStdString());
        EXPECT_EQ(button.glyphColor(), k.rest);
        EXPECT_EQ(button.backgroundColor(), kit::Color::clear());
        hover.setHovered(k.item, true);
        EXPECT_EQ(button.glyphColor(), kit::Color::white(1));
        EXPECT_EQ(button.backgroundColor(), k.hot);
        // Leaves the shared model empty, so that the next case starts from rest.
        hover.setHovered(k.item, false);
    }
    CardMenuGlyphButton narrow(CardMenuItem::of(Kind::closeWindow), false, &hover, {});
    EXPECT_EQ(narrow.sizeHint().width(), 26);
    EXPECT_EQ(narrow.accessibleName(), QStringLiteral("Close window"));
    EXPECT_EQ(narrow.toolTip(), QStringLiteral("Close window"));
}

// Tests the two sources of the drawing side by side: the filled rectangle, which half tiles have,
// and the divider lines, which some of the other tiles have. No tile in the table has both, and
// fill has neither.
TEST(WindowTileGlyph, FillsAndDividersForEveryTile)
{
    const Rect frame(0, 0, 28, 18);
    // Equal in value but separate in role: lw is the line width handed to halfFill(), while in is
    // the distance the divider ends keep from the frame, which path() applies without being told a
    // width.
    const double lw = 1.35, in = 1.35;
    struct Line {
        double x1, y1, x2, y2;
    };
    struct Case {
        WindowTile tile;
        std::optional<Rect> fill;
        std::vector<Line> lines;
    };
    const Line vertical{14, in, 14, 18 - in};
    // The frame's middle is x = 14, y = 9. Outer edges are inset by the line width and the shared
    // middle edge is not: the left half starts at 1.35 and is 14 - 1.35 = 12.65 wide, ending at
    // 14, and the right half runs from 14 to 26.65. Both are 18 - 2.7 = 15.3 high.
    const std::vector<Case> cases = {
        {WindowTile::leftHalf, Rect(lw, lw, 14 - lw, 18 - 2 * lw), {}},
        {WindowTile::rightHalf, Rect(14, lw, 14 - lw, 18 - 2 * lw), {}},
        {WindowTile::topHalf, Rect(lw, lw, 28 - 2 * lw, 9 - lw), {}},
        {WindowTile::bottomHalf, Rect(lw, 9, 28 - 2 * lw, 9 - lw), {}},
        {WindowTile::fill, std::nullopt, {}},
        {WindowTile::leftTwoThirds, std::nullopt, {vertical}},
        {WindowTile::rightTwoThirds, std::nullopt, {vertical, {14, 9, 28 - in, 9}}},
        {WindowTile::topLeft, std::nullopt, {vertical, {in, 9, 28 - in, 9}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(WindowTiles::rawValue(k.tile).toStdString());
        const auto fill = WindowTileGlyph::halfFill(k.tile, frame, lw);
        // An assertion and not an expectation, because the block below dereferences k.fill as soon
        // as the computed fill has a value.
        ASSERT_EQ(fill.has_value(), k.fill.has_value());
        if (fill) {
            EXPECT_NEAR(fill->x(), k.fill->x(), 1e-9);
            EXPECT_NEAR(fill->y(), k.fill->y(), 1e-9);
            EXPECT_NEAR(fill->width(), k.fill->width(), 1e-9);
            EXPECT_NEAR(fill->height(), k.fill->height(), 1e-9);
        }
        const QPainterPath p = WindowTileDividers::path(k.tile, frame);
        // Each line is one move followed by one line element, so topLeft with its two lines gives
        // four. The count must hold before elementAt() indexes the path.
        ASSERT_EQ(p.elementCount(), int(k.lines.size() * 2));
        for (std::size_t i = 0; i < k.lines.size(); ++i) {
            const auto a = p.elementAt(int(2 * i)), b = p.elementAt(int(2 * i + 1));
            EXPECT_TRUE(a.isMoveTo());
            EXPECT_TRUE(b.isLineTo());
            // QPointF compares approximately, so rounding in values such as 18 - 1.35 does not
            // fail these checks.
            EXPECT_EQ(QPointF(a), QPointF(k.lines[i].x1, k.lines[i].y1));
            EXPECT_EQ(QPointF(b), QPointF(k.lines[i].x2, k.lines[i].y2));
        }
    }
}

// Each block fills in the parts of Content that one kind of card offers and leaves the rest at
// their defaults. An empty list must leave out its widgets altogether, dividers included, rather
// than produce empty ones.
TEST(CardMenuHeaderView, ChildrenForEachKindOfCard)
{
    CardMenuHoverModel hover;
    CardDetails withFacts = details();
    withFacts.rows = {{QStringLiteral("Window"), QStringLiteral("1 of 2")}};
    // Details are put in last, so the designated initialisers at the call sites name just the
    // lists under test. The third argument is the callback for a chosen item, unused here, and as
    // no parent is passed the unique_ptr owns the view.
    const auto make = [&](CardDetails d, CardMenuHeaderView::Content c) {
        c.details = std::move(d);
        return std::make_unique<CardMenuHeaderView>(std::move(c), &hover, nullptr);
    };
    { // minimised: the controls only
        auto v = make(details(), {.windowControls = controls()});
        const Shown s = shown(*v);
        EXPECT_EQ(s.glyphs, 2);
        EXPECT_FALSE(s.divider);
        EXPECT_EQ(s.rows, 0);
        EXPECT_FALSE(s.transport);
    }
    { // full screen with two other displays
        auto v = make(withFacts, {.windowControls = controls(),
                                  .placement = {CardMenuItem::of(Kind::exitFullScreen),
                                                CardMenuItem::moveToDisplay(display(2, QStringLiteral("Left"))),
                                                CardMenuItem::moveToDisplay(display(3, QStringLiteral("Right")))}});
        const Shown s = shown(*v);
        // Compared as a list, so the rows must also appear in the order of the placement items.
        EXPECT_EQ(s.rowTitles, QStringList({QStringLiteral("Exit Full Screen"), QStringLiteral("Move to Left"),
                                            QStringLiteral("Move to Right")}));
        EXPECT_EQ(v->findChildren<QWidget*>(QStringLiteral("divider")).size(),
                  4); // one above the sections, one per row
        EXPECT_TRUE(s.facts);
        // Placement rows stand without a heading; titles belong to the two tile sections.
        EXPECT_EQ(v->findChildren<QLabel*>(QStringLiteral("sectionTitle")).size(), 0);
    }
    { // a browser window: the tab row, and the tile sections
        auto v = make(details(), {.windowControls = controls(),
                                  .contents = {CardMenuItem::searchWindowTabs(5)},
                                  .moveResize = halves(),
                                  .fillArrange = arrange()});
        const Shown s = shown(*v);
        EXPECT_EQ(s.rowTitles, QStringList{QStringLiteral("Search through 5 Tabs")});
        // Two window controls plus four tiles in each of the two sections. The tab search is a row
        // and does not count as a glyph.
        EXPECT_EQ(s.glyphs, 10);
        QStringList titles;
        for (auto* l : v->findChildren<QLabel*>(QStringLiteral("sectionTitle")))
            titles << l->text();
        EXPECT_EQ(titles, QStringList({QStringLiteral("Move & Resize"), QStringLiteral("Fill & Arrange")}));
    }
    { // a playing application: the transport
        auto v = make(details(), {.windowControls = controls(), .media = transport()});
        EXPECT_EQ(v->findChildren<CardMenuTransportButton*>().size(), 3);
        EXPECT_TRUE(shown(*v).transport);
    }
    { // nothing to offer: identity bar and preview only
        // The title equals the application name, so showsTitle() is false and there is no caption
        // either. With another title the caption would be expected.
        auto v = make(details(QStringLiteral("Editor")), {});
        const Shown s = shown(*v);
        EXPECT_FALSE(s.caption || s.facts || s.transport || s.divider);
        EXPECT_EQ(s.glyphs + s.rows, 0);
        EXPECT_NE(v->findChild<QWidget*>(QStringLiteral("identity")), nullptr);
        EXPECT_NE(v->findChild<CardMenuPreview*>(), nullptr);
        // The fixed width is the preview's 242 plus 13 of padding on either side: 13 + 242 + 13 =
        // 268. It holds even with nothing to offer.
        EXPECT_EQ(v->width(), 268);
    }
}

TEST(CardMenuHeaderView, ShowsTitleAndAccessibilityLabel)
{
    struct Case {
        QString title, app;
        bool shows;
    };
    // The title is trimmed before it is judged. Pure whitespace counts as blank, and " Editor\n"
    // trims to the application name, which the identity bar shows already.
    for (const Case& k : {Case{QStringLiteral("Notes"), QStringLiteral("Editor"), true},
                          Case{QStringLiteral(" \n "), QStringLiteral("Editor"), false},
                          Case{QStringLiteral(" Editor\n"), QStringLiteral("Editor"), false}})
        EXPECT_EQ(CardMenuHeaderView::showsTitle(details(k.title, k.app)), k.shows) << k.title.toStdString();

    CardDetails d = details(QStringLiteral("Inbox"), QStringLiteral("Mail"));
    d.rows = {{QStringLiteral("Window"), QStringLiteral("2 of 3")},
              {QStringLiteral("Audio"), QStringLiteral("Playing")}};
    EXPECT_EQ(CardMenuHeaderView::accessibilityLabel(d), QStringLiteral("Mail, Inbox, Window: 2 of 3, Audio: Playing"));
    // Up to here source equals the application name and is left out of the label. Once it differs
    // it is spoken after the title and before the facts.
    d.source = QStringLiteral("example.com");
    EXPECT_EQ(CardMenuHeaderView::accessibilityLabel(d),
              QStringLiteral("Mail, Inbox, example.com, Window: 2 of 3, Audio: Playing"));

    // Blank title with a site: the caption holds only the source.
    CardMenuHoverModel hover;
    CardDetails site = details(QStringLiteral(""), QStringLiteral("Browser"));
    // Source still equals the application name, so the text in the caption's source label has to
    // come from identifyingSource.
    site.identifyingSource = QStringLiteral("example.com");
    CardMenuHeaderView v({.details = site}, &hover, nullptr);
    EXPECT_NE(v.findChild<QWidget*>(QStringLiteral("caption")), nullptr);
    // The label is not created at all, as opposed to being created and hidden.
    EXPECT_EQ(v.findChild<QLabel*>(QStringLiteral("title")), nullptr);
    EXPECT_EQ(v.findChild<QLabel*>(QStringLiteral("source"))->text(), QStringLiteral("example.com"));
    EXPECT_EQ(v.accessibleName(), CardMenuHeaderView::accessibilityLabel(site));
    // The spoken label sits on the identity bar as well as on the header, so both must carry the
    // same text.
    EXPECT_EQ(v.findChild<QWidget*>(QStringLiteral("identity"))->accessibleName(), v.accessibleName());
}

// Titles, application names and display names come from other programs and may look like HTML or
// contain an ampersand. Each place that shows them needs its own treatment to keep them literal.
TEST(CardMenuHeaderView, OutsideTextIsShownLiterally)
{
    CardMenuHoverModel hover;
    const QString markup = QStringLiteral("<b>Bold</b> &amp; <img src=x>");
    CardMenuHeaderView v({.details = details(markup, QStringLiteral("<i>App</i>")),
                          .placement = {CardMenuItem::moveToDisplay(display(2, QStringLiteral("Tom & Jerry")))}},
                         &hover, nullptr);
    auto* title = v.findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    // text() returns the raw string in any format, so the format has to be checked too: QLabel's
    // default, AutoText, would render this title as rich text.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), markup);
    auto* name = v.findChild<QLabel*>(QStringLiteral("applicationName"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    auto* row = v.findChild<CardMenuPlacementRow*>();
    ASSERT_NE(row, nullptr);
    // An accessible name is plain text, so the ampersand stays as it is here and is escaped just
    // for the tooltip.
    EXPECT_EQ(row->accessibleName(), QStringLiteral("Move to Tom & Jerry"));
    EXPECT_EQ(row->toolTip(), QStringLiteral("Move to Tom &amp; Jerry")); // tooltips read markup
    EXPECT_TRUE(row->text().isEmpty());                                   // no mnemonic text at all
    // Long text never widens the header.
    CardMenuHeaderView longer({.details = details(QString(400, QLatin1Char('W')), QString(200, QLatin1Char('M')))},
                              &hover, nullptr);
    // Both the actual width and the hint are checked, since a menu that hosts the header sizes it
    // by the hint.
    EXPECT_EQ(longer.width(), 268);
    EXPECT_EQ(longer.sizeHint().width(), 268);
}

// The media list contains the pause item throughout. The button picks its label and symbol from
// the model's paused flag, so the swap happens on the existing widget without rebuilding the
// header.
TEST(CardMenuHeaderView, PlayAndPauseSwap)
{
    CardMenuHoverModel hover;
    CardMenuHeaderView v({.details = details(), .media = transport()}, &hover, nullptr);
    const auto buttons = v.findChildren<CardMenuTransportButton*>();
    // Guards the indexing below; the buttons come in the order of transport().
    ASSERT_EQ(buttons.size(), 3);
    CardMenuTransportButton* middle = buttons[1];
    EXPECT_EQ(middle->label(), QStringLiteral("Pause"));
    EXPECT_EQ(middle->symbolName(), QStringLiteral("pause.fill"));
    hover.setPlaybackPaused(true);
    EXPECT_EQ(middle->accessibleName(), QStringLiteral("Play"));
    EXPECT_EQ(middle->symbolName(), QStringLiteral("play.fill"));
    hover.setPlaybackPaused(false);
    EXPECT_EQ(middle->accessibleName(), QStringLiteral("Pause"));
    EXPECT_EQ(buttons[0]->label(), QStringLiteral("Previous track"));
    EXPECT_EQ(middle->size(), QSize(52, 36));
}

TEST(CardMenuHeaderView, PreviewFallsBackInTheSameArea)
{
    CardMenuHoverModel hover;
    // Exactly four times the preview area of 242 by 151, so the thumbnail has the same aspect
    // ratio as its place.
    QImage thumb(968, 604, QImage::Format_ARGB32_Premultiplied);
    thumb.fill(Qt::blue);
    QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::red);
    struct Case {
        std::optional<QImage> thumbnail, icon;
        CardMenuPreview::Shows shows;
        // The expected size of the picture. Left empty it is not checked, which the thumbnail case
        // uses because it is fitted and has no fixed size.
        QSizeF picture;
    };
    for (const Case& k : {Case{thumb, icon, CardMenuPreview::Shows::thumbnail, {}},
                          Case{std::nullopt, icon, CardMenuPreview::Shows::icon, {52, 52}},
                          Case{std::nullopt, std::nullopt, CardMenuPreview::Shows::symbol, {28, 28}}}) {
        CardMenuHeaderView v({.details = details(), .thumbnail = k.thumbnail, .icon = k.icon}, &hover, nullptr);
        auto* preview = v.findChild<CardMenuPreview*>();
        ASSERT_NE(preview, nullptr);
        // The area stays the same whichever picture is available, so the header's height does not
        // depend on a thumbnail.
        EXPECT_EQ(preview->size(), QSize(242, int(CardMenuHeaderView::previewHeight)));
        EXPECT_EQ(preview->shows(), k.shows);
        const QRectF r = preview->pictureRect();
        EXPECT_TRUE(QRectF(0, 0, 242, 151).contains(r));
        EXPECT_NEAR(r.center().x(), 121, 0.5);
        if (!k.picture.isEmpty()) {
            EXPECT_EQ(r.size(), k.picture);
        }
    }
    // A wide capture is fitted whole, keeping its aspect ratio.
    QImage wide(2000, 400, QImage::Format_ARGB32_Premultiplied);
    // The width decides the scale: 242 / 2000 = 0.121, so the height becomes 400 * 0.121 = 48.4.
    // Centred in 151, that leaves 51.3 free above and below.
    wide.fill(Qt::green);
    CardMenuHeaderView v({.details = details(), .thumbnail = wide}, &hover, nullptr);
    const QRectF r = v.findChild<CardMenuPreview*>()->pictureRect();
    EXPECT_NEAR(r.width(), 242, 1e-6);
    EXPECT_NEAR(r.height(), 242 * 400.0 / 2000, 1e-6);
    EXPECT_NEAR(r.center().y(), 151 / 2.0, 1e-6);
}

// Covers the full path from a menu item's widget factory through QWidgetAction to a real click.
// The model and the list of choices are captured by reference, so they are declared before the
// menu and outlive it.
TEST(CardMenuHeaderView, HostedInTheQtPopUpMenu)
{
    CardMenuHoverModel hover;
    std::vector<QString> chosen;
    QtPopUpMenus menus;
    auto menu = std::dynamic_pointer_cast<QtPopUpMenu>(menus.makeMenu({PopUpMenuItem::widget([&]() -> QWidget* {
        // A plain new is right here: the widget becomes the action's default widget, and
        // QWidgetAction takes ownership of that.
        return new CardMenuHeaderView({.details = details(), .windowControls = controls(), .moveResize = halves()},
                                      &hover, [&](const CardMenuItem& item) { chosen.push_back(item.title()); });
    })}));
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    auto* item = qobject_cast<QWidgetAction*>(actions[0]);
    ASSERT_NE(item, nullptr);
    auto* header = qobject_cast<CardMenuHeaderView*>(item->defaultWidget());
    ASSERT_NE(header, nullptr);
    // The header has its final size before the menu opens.
    EXPECT_EQ(header->size(), header->sizeHint());
    EXPECT_EQ(header->width(), 268);

    // Must be queued before popUp(), which runs its own event loop until tracking ends. The timer
    // fires inside that loop, while the menu is open.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(menu->isTracking());
        CardMenuGlyphButton* close = nullptr;
        // Looks the button up by its action, so the test does not depend on where close stands
        // among the six glyphs.
        for (auto* b : header->findChildren<CardMenuGlyphButton*>())
            if (b->action().kind() == Kind::closeWindow)
                close = b;
        ASSERT_NE(close, nullptr);
        EXPECT_TRUE(close->isVisible());
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        // Ends tracking, so that popUp() can return and the check after it can run.
        menu->cancelTracking();
    });
    menu->popUp(Point{100, 100});
    // Comparing the whole list also shows that one click reports one choice.
    EXPECT_EQ(chosen, std::vector<QString>{QStringLiteral("Close window")});
}
