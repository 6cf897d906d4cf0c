// A wheel of window wedges over a desktop, in the glass look and in the two solid
// looks, with one wedge selected and one hovered, and a sheet of one wedge in every
// state and look.

#include "Gallery.h"
#include "overlay/RadialLayout.h"
#include "views/WindowWedgeView.h"
#include "views/kit/Render.h"

#include <algorithm>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// Pixels per point. The desktop crop and renderImage must use the same factor, or the picture
// under the panel would not match the panel's size.
constexpr double kScale = 2;
// Where the panel's top left corner sits on the simulated desktop, in points. The crop in
// desktopUnder and the backdrop given to renderImage both start here, so the glass is drawn over
// the same part of the desktop that shows around it.
const Point kPanelOrigin{100, 60};

// Draws a stand-alone icon in code, so no icon theme is needed. The hue runs from 0 to 1, as
// fromHsvF expects; cards() passes at most 7/8.
QImage iconOf(double hue)
{
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this the corners outside the rounded square
    // would hold garbage.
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

// The cards of the wheel: windows of a few applications, a tab, an installed
// application and a web destination, some minimized, playing or recording.
struct Card {
    // The wedge view takes its icon, badge and activity as values apart from the window entry, so
    // a card keeps them side by side.
    WindowEntry entry;
    QImage icon;
    std::optional<int> badgeCount;
    bool playing = false;
    bool recording = false;
    // No value means that the wedge gets no hue, even when the card has an icon.
    std::optional<IconTint> tint;
};

// The position in the list decides what a card shows, and other code counts on it: writeStates
// takes card 13 as the tab, and writeWheel picks cards by seat offset. The loop must make at least
// 16 cards, because entries 13 to 15 are changed after it.
std::vector<Card> cards()
{
    std::vector<Card> out;
    const QStringList apps{"Files", "Terminal", "Firefox", "Mail", "Music", "Editor", "Calendar", "Photos"};
    for (int i = 0; i < 16; ++i) {
        Card c;
        const int app = i % apps.size();
        c.entry.windowID = WindowID(10 + i);
        c.entry.applicationName = apps[app];
        // Integer division numbers the windows of an application: i = 9 gives application 1 and 9
        // / 8 + 1 = 2, so "Terminal window 2".
        c.entry.title = QStringLiteral("%1 window %2").arg(apps[app]).arg(i / apps.size() + 1);
        c.entry.isMinimized = i == 6;
        c.badgeCount = i < 8 ? std::nullopt : std::optional<int>(2);
        // Card 4 plays without recording and card 9 does both, so the wheel shows the two cases
        // next to silent cards.
        c.playing = i == 4 || i == 9;
        c.recording = i == 9;
        // Both windows of an application share one hue, and the icon and the tint are made from
        // it. Terminal, at index 1, gets 1 / 8 = 0.125.
        const double hue = app / double(apps.size());
        if (i != 11) // one card has no icon
            c.icon = iconOf(hue);
        // Card 3 keeps its icon but has no tint, which shows the untinted wedge apart from the
        // case of the missing icon.
        c.tint = i == 3 ? std::nullopt : std::optional<IconTint>(IconTint{hue, 0.8});
        out.push_back(c);
    }
    BrowserTab tab;
    tab.title = QStringLiteral("Release notes");
    tab.url = QStringLiteral("https://www.example.org/notes");
    // The entry keeps the window ID and names the loop gave it; the tab is added on top of them.
    out[13].entry.tab = tab;
    out[14].entry.launchableApplication = LaunchableApplication{
        QStringLiteral("Maps"), QStringLiteral("org.gnome.Maps"), QUrl::fromLocalFile("/maps.desktop"), {}};
    // The loop named this card "Calendar", so the name is replaced to agree with the launchable
    // application.
    out[14].entry.applicationName = QStringLiteral("Maps");
    out[15].entry.webSearch = WebSearchTarget{QStringLiteral("wedge geometry"), {}};
    return out;
}

// The looks reach the view by different ways: increased contrast through the view's own flag and
// its missing tint, reduced transparency through the environment.
enum class Look { glass, contrast, reducedTransparency };

QString lookName(Look l)
{
    // There is no default case, so a compiler can warn when a new look has no name here. The text
    // goes into file names as well as row captions.
    switch (l) {
    case Look::glass: return QStringLiteral("glass");
    case Look::contrast: return QStringLiteral("increase-contrast");
    case Look::reducedTransparency: return QStringLiteral("reduced-transparency");
    }
    return {};
}

// Fills in what a wedge needs for its card, place and look. Selection, hover and reduced motion
// are left to the caller, which must set them before calling body().
WindowWedgeView wedgeOf(const Card& c, const RadialLayout::Seat& seat, const RadialLayout& radial, Look look,
                        const EnvironmentValues& env)
{
    WindowWedgeView v;
    v.entry = c.entry;
    v.displayIcon = c.icon;
    v.seat = seat;
    v.centre = radial.centre();
    v.panelSize = {radial.contentSquareSide(), radial.contentSquareSide()};
    v.badgeCount = c.badgeCount;
    v.metrics = OverlayCardMetrics::spiral().scaledForWheel(radial.scale());
    v.isPlayingAudio = c.playing;
    v.isUsingMicrophone = c.recording;
    // As the model hands them out: it drops every hue under increased contrast.
    v.tint = look == Look::contrast ? std::nullopt : c.tint;
    // The shadow shrinks with the wheel but not below 4 points: a scale of 1 gives 9, while a
    // scale of 0.4 would give 3.6 and is raised to 4.
    v.shadowRadius = std::max(9 * radial.scale(), 4.0);
    v.shadowOpacity = env.overlayPalette.wedgeShadowOpacity;
    v.increaseContrast = look == Look::contrast;
    return v;
}

EnvironmentValues environmentFor(ColorScheme scheme, Look look)
{
    EnvironmentValues env = EnvironmentValues::forScheme(scheme);
    // Increased contrast leaves the environment as it is for glass; wedgeOf handles that look.
    env.systemReduceTransparency = look == Look::reducedTransparency;
    return env;
}

// What lies under the panel, unblurred, so the glass shows against it.
View desktopUnder(const SimulatedBackdrop& desk, Size size)
{
    // The picture is drawn at kScale, so the crop is in pixels: the origin (100, 60) becomes (200,
    // 120).
    const QImage under = desk.picture(kScale).copy(QRect(int(kPanelOrigin.x * kScale), int(kPanelOrigin.y * kScale),
                                                         int(size.width * kScale), int(size.height * kScale)));
    // The frame brings the crop back from pixels to points, so it covers the panel exactly.
    return image(under, true, ContentMode::stretch).frame(size.width, size.height);
}

void writeWheel(gallery::Writer& w, ColorScheme scheme, const SimulatedBackdrop& desk, Look look, bool reduceMotion)
{
    // The 16 seats match the 16 entries of cards().
    const RadialLayout radial(RadialLayout::Winding::circular, 16, 0, 760, 760);
    const Size panel{radial.contentSquareSide(), radial.contentSquareSide()};
    const EnvironmentValues env = environmentFor(scheme, look);
    const std::vector<Card> all = cards();
    // These are seat offsets, compared with seat.offset below, and not positions in the list of
    // wedges.
    const int selected = 2, hovered = 5;
    std::vector<View> wedges;
    for (const RadialLayout::Seat& seat : radial.visibleSeats()) {
        // The remainder keeps the index inside the list if the layout has more seats than there
        // are cards: offset 17 would take card 1.
        WindowWedgeView v = wedgeOf(all[std::size_t(seat.offset) % all.size()], seat, radial, look, env);
        v.isSelected = seat.offset == selected;
        v.isHovered = seat.offset == hovered;
        v.reduceMotion = reduceMotion;
        // The raised z-index puts the selected wedge over its neighbours, although later seats
        // follow it in the list.
        wedges.push_back(v.body(env).zIndex(v.isSelected ? 1 : 0));
    }
    // The wedges are placed in the panel's own coordinates, so the stack and the overlay both
    // start at the top left corner; centring would shift them.
    const View page = desktopUnder(desk, panel).overlay(zstack(wedges, Alignment::topLeading), Alignment::topLeading);
    // Look, motion and scheme are all part of the name, as in "wedges-glass-reduce-motion-dark",
    // so that no call overwrites the image of another.
    const QString name = QStringLiteral("wedges-%1%2-%3")
                             .arg(lookName(look), reduceMotion ? QStringLiteral("-reduce-motion") : QString(),
                                  scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
    w.write(name, renderImage(page, panel, {&desk, kPanelOrigin, kScale}));
}

// One wedge (a tab playing audio) in every state and look, side by side.
void writeStates(gallery::Writer& w, ColorScheme scheme, const SimulatedBackdrop& desk)
{
    const RadialLayout radial(RadialLayout::Winding::circular, 16, 0, 760, 760);
    // The sheet needs a layout with at least two visible seats.
    const RadialLayout::Seat seat = radial.visibleSeats()[1];
    // Card 13 is the browser tab. It is silent in cards(), so playing is switched on in this copy.
    Card card = cards()[13];
    card.playing = true;
    struct State {
        const char* name;
        bool selected, hovered, reduceMotion;
    };
    const State states[] = {{"rest", false, false, false},
                            {"hovered", false, true, false},
                            {"selected", true, false, false},
                            {"selected, reduce motion", true, false, true}};
    // The wedge's own neighbourhood of the panel, so each cell shows just it.
    WindowWedgeView probe = wedgeOf(card, seat, radial, Look::glass, EnvironmentValues::forScheme(scheme));
    // The negative inset grows the frame by 18 points on each side, so 100 points of width become
    // 136 before rounding to whole points. The glass probe sets the crop for the other looks too,
    // which keeps the columns aligned.
    const Rect crop = probe.backdropFrame().insetBy(-18, -18).integral();
    const OverlayPalette& pal = OverlayPalette::forScheme(scheme);
    TextStyle caption;
    caption.font = Font::system(10, FontWeight::medium);
    caption.color = pal.text;
    std::vector<View> rows;
    for (Look look : {Look::glass, Look::contrast, Look::reducedTransparency}) {
        const EnvironmentValues env = environmentFor(scheme, look);
        std::vector<View> cells{text(lookName(look), caption).frame(130, crop.height(), Alignment::leading)};
        for (const State& s : states) {
            WindowWedgeView v = wedgeOf(card, seat, radial, look, env);
            v.isSelected = s.selected;
            v.isHovered = s.hovered;
            v.reduceMotion = s.reduceMotion;
            // Moving the wedge back by the crop's origin puts the crop's corner at (0, 0) of the
            // cell. A crop that starts at (300, 40) shifts the wedge by (-300, -40).
            const View wedge =
                v.body(env).offset(-crop.minX(), -crop.minY()).frame(crop.width(), crop.height(), Alignment::topLeading);
            // The wedge is still laid out for the whole panel, so it is clipped to keep its
            // drawing out of the next cell.
            cells.push_back(vstack({wedge.clipped(), text(QString::fromLatin1(s.name), caption)}, 4));
        }
        rows.push_back(hstack(cells, 12));
    }
    const View sheet = vstack(rows, 12, Alignment::leading).padding(16);
    // Follows the layout above by hand: a label of 130, four cells with a gap of 12 before each,
    // and 16 of padding on both sides. A crop 140 wide gives 130 + 4 * 152 + 32 = 770. The 20 in
    // the height makes room for the caption. Change these numbers together with the states, looks
    // or spacings.
    const Size size{130 + 4 * (crop.width() + 12) + 32, 3 * (crop.height() + 20 + 12) + 32};
    const Color ground = scheme == ColorScheme::dark ? Color::rgb8(22, 24, 28) : Color::rgb8(214, 212, 210);
    w.write(QStringLiteral("wedge-states-%1").arg(scheme == ColorScheme::dark ? "dark" : "light"),
            renderImage(sheet.frame(size.width, size.height, Alignment::topLeading), size,
                        {&desk, kPanelOrigin, kScale}, ground));
}

} // namespace

// The main loop calls this once per colour scheme, which gives five images each time: three looks,
// the glass wheel with reduced motion, and the sheet of states.
GALLERY_PAGES([](gallery::Writer& w, ColorScheme scheme, SimulatedBackdrop& desk) {
    for (Look look : {Look::glass, Look::contrast, Look::reducedTransparency})
        writeWheel(w, scheme, desk, look, false);
    writeWheel(w, scheme, desk, Look::glass, true);
    writeStates(w, scheme, desk);
});
