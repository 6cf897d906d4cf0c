// The whole radial wheel as the overlay draws it: circular and spiral, with 8, 20
// and 40 cards and 0, 3 and 10 pins, over a desktop; and a sheet of pinned tiles
// and "+" slots in every state.

#include "Gallery.h"
#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "triggers/KeyNaming.h"
#include "views/RadialArrangement.h"
#include "views/kit/Render.h"

#include <QPainter>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// Pixels per point in the written images, also handed to the wheel as its display scale.
constexpr double kScale = 2;

QString schemeName(ColorScheme s) { return s == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"); }

QImage iconOf(double hue)
{
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsvF(float(hue), 0.75f, 0.95f));
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 13, 13);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(QRectF(20, 20, 24, 24));
    return img;
}

// Builds any number of windows by going round eight applications. Cards 0 and 8 are both "Files"
// with process 100, but have window IDs 10 and 18, so IDs stay unique while processes are shared
// as on a real desktop.
std::vector<WindowEntry> cards(int count)
{
    const QStringList apps{"Files", "Terminal", "Firefox", "Mail", "Music", "Editor", "Calendar", "Photos"};
    std::vector<WindowEntry> out;
    for (int i = 0; i < count; ++i) {
        WindowEntry e;
        const int app = i % apps.size();
        e.windowID = WindowID(10 + i);
        e.processID = ProcessID(100 + app);
        e.applicationName = apps[app];
        e.title = QStringLiteral("%1 window %2").arg(apps[app]).arg(i / apps.size() + 1);
        // The hue follows the application and not the window, so windows of one application carry
        // the same icon.
        e.applicationIcon = iconOf(app / double(apps.size()));
        out.push_back(e);
    }
    return out;
}

// Goes round three kinds of pin: link, application, key combination. Three pins show one of each,
// and ten give four links, three applications and three combinations. The index is part of the
// link and application addresses, which keeps them distinct.
std::vector<PinnedShortcut> pins(int n)
{
    std::vector<PinnedShortcut> out;
    for (int i = 0; i < n; ++i) {
        switch (i % 3) {
        case 0: out.push_back(PinnedShortcut::link(QUrl(QStringLiteral("https://www.site%1.example/").arg(i)))); break;
        case 1:
            // Pin 4 names the desktop file that lookup() refuses. It takes at least five pins to
            // see this case, so the ten-pin wheels and the tile sheet have it and the three-pin
            // wheels do not.
            out.push_back(PinnedShortcut::app(QUrl::fromLocalFile(
                i == 4 ? QStringLiteral("/usr/share/applications/gone.desktop")
                       : QStringLiteral("/usr/share/applications/org.example.App%1.desktop").arg(i))));
            break;
        default: {
            // Combinations desktops bind, the longest first: the tiles must read them all.
            namespace M = CarbonModifier;
            static const std::pair<quint32, quint32> combinations[] = {
                {15, M::control | M::option | M::shift}, // Ctrl+Alt+Shift+R
                {121, M::command | M::shift},            // Shift+Super+Page Down
                {53, M::control | M::shift},             // Ctrl+Shift+Escape
                {117, M::control | M::option},           // Ctrl+Alt+Delete
            };
            // Key pins are every third one, so i / 3 counts them: pins 2, 5 and 8 take
            // combinations 0, 1 and 2. The remainder starts over when there are more key pins than
            // combinations.
            const auto [code, modifiers] = combinations[std::size_t(i / 3) % std::size(combinations)];
            // The label is made from the same code and modifiers that the pin stores, so the two
            // cannot disagree.
            out.push_back(PinnedShortcut::keys({code, modifiers, KeyNaming::description(code, modifiers)}));
        }
        }
    }
    return out;
}

// Stands in for the desktop's icon search. It fails for "gone.desktop", the file that pins() gives
// to pin 4, and answers with one green icon for other applications.
ApplicationIconLookup lookup()
{
    return [](const QUrl& url) -> std::optional<QImage> {
        if (url.fileName() == QStringLiteral("gone.desktop"))
            return std::nullopt;
        return iconOf(0.33);
    };
}

// Drives a real OverlayState through its setters and then draws the arrangement built from it. The
// store, clock and state are new on each call, so no pins or hover carry over from one image to
// the next.
void writeWheel(gallery::Writer& w, ColorScheme scheme, SimulatedBackdrop& desk, OverlayLayoutStyle style, int count,
                int pinCount)
{
    // The store and the clock are declared before the state that is built on them, so they are
    // destroyed after it.
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState state(defaults, clock);
    state.setAvailableContentWidth(1440);
    state.setAvailableContentHeight(875);
    state.setLayoutStyle(style);
    state.setPinnedShortcuts(pins(pinCount));
    state.setPresentationID(1);
    state.setIsVisible(true);
    state.load(cards(count), std::nullopt, 2);
    state.setCanCloseWindows(true);
    // Indexing the first pin needs at least one. That pin is a link, and its icon is set here by
    // address; the later links get none, so ten pins show links with and without an icon.
    if (pinCount > 0)
        state.setSlotIcon(state.pinnedShortcuts()[0].url(), iconOf(0.6));
    // Slot 1 holds the application pin. With no pins the hover is left unset.
    if (pinCount >= 3)
        state.setHoveredSlot(1);

    // The arrangement gets a pointer to this, so it has to be declared first and live as long as
    // the wheel.
    WheelResources resources;
    resources.displayScale = kScale;
    resources.applicationIcon = lookup();
    const RadialArrangement wheel(state, 4, EnvironmentValues::forScheme(scheme), &resources, false);
    const Size size = wheel.panelSize();
    // Centres the panel on a desktop of 1600 by 1000 points. A panel 1200 wide and 1040 high gets
    // x = 200, and its y of -20 is raised to 0 so that it starts at the top edge.
    const Point origin{(1600 - size.width) / 2, std::max((1000 - size.height) / 2, 0.0)};
    // The picture is drawn at one pixel per point, so the crop can use points directly, without
    // the scale factor.
    const QImage under = desk.picture(1).copy(QRect(int(origin.x), int(origin.y), int(size.width), int(size.height)));
    const View page = image(under, true, ContentMode::stretch).overlay(wheel.radial());
    // Every parameter that differs between calls is in the name, for example
    // "wheel-spiral-20cards-3pins-dark"; leaving one out would make images overwrite each other.
    const QString name =
        QStringLiteral("wheel-%1-%2cards-%3pins-%4")
            .arg(style == OverlayLayoutStyle::spiral ? QStringLiteral("spiral") : QStringLiteral("circular"))
            .arg(count)
            .arg(pinCount)
            .arg(schemeName(scheme));
    // The backdrop starts at the same origin as the crop, so blurred and unblurred desktop line
    // up.
    w.write(name, renderImage(page, size, {&desk, origin, kScale}));
}

// Draws the tiles without a wheel or an OverlayState: seats are made by hand and the states are
// passed to the views as flags.
void writeTiles(gallery::Writer& w, ColorScheme scheme)
{
    const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
    // Six pins give two of each kind, among them the application whose icon is not found.
    const std::vector<PinnedShortcut> kinds = pins(6);
    struct Look {
        bool hovered, dragging, dropTarget;
    };
    // One row for each entry: at rest, hovered, being dragged, and as the drop target.
    const Look looks[] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}};
    constexpr double cell = 150;
    std::vector<View> rows;
    for (const Look& look : looks) {
        std::vector<View> tiles;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            // A hand-made seat that points almost straight up: the middle of -1.9 and -1.25 is
            // -1.575, close to a quarter turn, and y grows downwards.
            RadialLayout::Seat seat;
            seat.offset = int(k);
            seat.startAngle = -1.9;
            seat.endAngle = -1.25;
            seat.innerRadius = 60;
            seat.outerRadius = 120;
            // The wheel's centre lies 10 points below the cell, at (75, 160), so a ring from 60 to
            // 120 points covers y from 100 up to 40 and fits inside the cell.
            const Point c{cell / 2, cell + 10};
            // The content frame centred between the radii on the wedge's middle angle.
            const double mid = (seat.startAngle + seat.endAngle) / 2;
            // 90 is halfway between the radii 60 and 120, which puts the middle at about (74.6,
            // 70). The content frame of 52 by 56 is centred there by taking off half its size.
            // Changing the radii means changing the 90 as well.
            const Point m{c.x + 90 * std::cos(mid), c.y + 90 * std::sin(mid)};
            seat.contentFrame = Rect(m.x - 26, m.y - 28, 52, 56);
            // The values are given by position, so their order has to follow the members of
            // ShortcutTileView. As in the wheel, the first link has an icon of its own.
            ShortcutTileView t{kinds[k],
                               k == 0 ? iconOf(0.6) : QImage(),
                               seat,
                               c,
                               {cell, cell},
                               1,
                               look.hovered,
                               look.dragging,
                               look.dropTarget,
                               lookup()};
            tiles.push_back(t.body(env).frame(cell, cell));
        }
        // The slot takes hover as its one state, so the rows for dragging and dropping repeat it
        // at rest. Its square runs from 59 to 91 in a cell of 150.
        const ShortcutPlusView plus{Rect(cell / 2 - 16, cell / 2 - 16, 32, 32), look.hovered};
        // The slot's rectangle is measured from the cell's corner, hence the top left alignment.
        tiles.push_back(zstack({plus.body(env)}, Alignment::topLeading).frame(cell, cell, Alignment::topLeading));
        rows.push_back(hstack(std::move(tiles), 0));
    }
    const OverlayPalette& pal = env.overlayPalette;
    const View sheet = vstack(std::move(rows), 0)
                           .padding(EdgeInsets::all(10))
                           .background(fill(Shape::rectangle(), pal.hubRing.opacity(0)));
    // Seven columns are six pins and the "+" slot, and four rows are the looks; the 20 is the
    // padding of 10 on both sides. This gives 1070 by 620 points.
    const Size size{7 * cell + 20, 4 * cell + 20};
    const Color bg = scheme == ColorScheme::dark ? Color{0.12, 0.12, 0.14, 1} : Color{0.92, 0.92, 0.94, 1};
    w.write(QStringLiteral("wheel-tiles-%1").arg(schemeName(scheme)),
            renderImage(sheet, size, {nullptr, {}, kScale}, bg));
}

} // namespace

// Makes 18 wheels and one tile sheet for a scheme: two styles, three card counts and three pin
// counts.
GALLERY_PAGES([](gallery::Writer& w, ColorScheme scheme, SimulatedBackdrop& desk) {
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::circular, OverlayLayoutStyle::spiral})
        for (int count : {8, 20, 40})
            for (int pinCount : {0, 3, 10}) // the circle shows no slots whatever is pinned
                writeWheel(w, scheme, desk, style, count, pinCount);
    writeTiles(w, scheme);
});
