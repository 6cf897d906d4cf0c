// The radial hub: halo, ring, well and coupling in several motion samples, the
// solid look, and the hub and slot captions.

#include "Gallery.h"
#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "views/HubCaption.h"
#include "views/HubRing.h"
#include "views/HubWell.h"
#include "views/kit/Render.h"

#include <QColor>

#include <cmath>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// Pixels per point. The desktop crop and the final rendering both use it, so they have the same
// resolution.
constexpr double kScale = 2;
constexpr double kCell = 300;
constexpr double kHub = 172;
const Point kOrigin{100, 60}; // the panel on the simulated desktop

QString schemeName(ColorScheme s) { return s == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"); }

QImage appIcon(QColor colour)
{
    QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QRectF(40, 40, 48, 48));
    return img;
}

// The inputs for one drawing of the hub. The lists below fill it by position, so a new field in
// the middle would shift the values after it.
struct HubCell {
    QString label;
    std::optional<double> time; // none: reduced motion, the still sample
    std::optional<IconTint> tint;
    // In radians, with y growing downwards, so the default of minus a quarter turn points straight
    // up.
    double angle = -std::numbers::pi / 2;
    bool increaseContrast = false;
    QImage icon;
};

// A stand-in for the selected wedge, so the coupling has something to join.
View wedgeStub(Point centre, double angle, double innerRadius, const Color& colour)
{
    // The outline ignores the rectangle it is handed and uses the page's own coordinates. It
    // captures by value, because the shape may ask for the path after this function has returned.
    const Shape arc = Shape::path(QStringLiteral("wedge stub"), [=](const Rect&) {
        QPainterPath p;
        const double a0 = angle - 0.22, a1 = angle + 0.22, r0 = innerRadius, r1 = innerRadius + 34;
        // The outer arc runs back from a1 to a0, so the outline goes round the band and closes
        // along its side at a0. With both arcs in the same direction the sides would cross. The
        // band spans 0.44 radians and is 34 deep.
        addArc(p, centre, r0, a0, a1, true);
        addArc(p, centre, r1, a1, a0, false);
        p.closeSubpath();
        return p;
    });
    return fill(arc, colour);
}

// Stacks the hub from back to front: halo, wedge, ring, well, coupling. The parts are placed in
// page coordinates, hence the top leading alignment. The caller owns the disc and must keep it
// until the page has been rendered.
View hubLayers(const HubCell& cell, Rect hub, const HubDrawContext& ctx, FrostedDisc::DiscEffectView& disc,
               const OverlayPalette& pal)
{
    // As the model hands it out: it drops every hue under increased contrast.
    const Color ambience = pal.hubAmbience(cell.increaseContrast ? std::nullopt : cell.tint);
    // Tests whether a time is present, not whether it is zero: the sample at t = 0 still counts as
    // moving.
    const bool reduce = !cell.time;
    // The wedge starts at this radius and the coupling is given the same one, so that the two
    // meet: 172 / 2 + 24 = 110.
    const double inner = kHub / 2 + 24;
    return zstack(
        {
            HubRingHalo{hub, ambience, cell.angle, true, reduce, true}.body(ctx),
            wedgeStub(hub.mid(), cell.angle, inner, pal.selectedCardFill.opacity(0.9)),
            HubRing{hub, ambience, cell.angle, true, reduce, true}.body(ctx),
            HubWell{hub, ambience, cell.icon, true, reduce, cell.increaseContrast}.body(ctx, disc, kScale),
            HubCoupling{hub.mid(), ambience, cell.angle, inner, true, reduce, true}.body(ctx),
        },
        Alignment::topLeading);
}

// Cuts out the part of the desktop picture that lies behind the page. The origin and size are in
// points and the picture in pixels, so (100, 60) becomes (200, 120) and a page of 900 by 600 needs
// 1800 by 1200 pixels.
QImage desktopUnder(const SimulatedBackdrop& desk, Size size)
{
    return desk.picture(kScale).copy(
        QRect(int(kOrigin.x * kScale), int(kOrigin.y * kScale), int(size.width * kScale), int(size.height * kScale)));
}

TextStyle label(const OverlayPalette& pal)
{
    TextStyle t;
    t.font = Font::system(11, FontWeight::medium);
    t.color = pal.text;
    return t;
}

void writeMotion(gallery::Writer& w, ColorScheme scheme, SimulatedBackdrop& desk)
{
    const OverlayPalette& pal = OverlayPalette::forScheme(scheme);
    // The times are fixed rather than read from a clock, so repeated runs draw the same moments of
    // the motion.
    const std::vector<HubCell> cells = {
        {"still (reduce motion)", std::nullopt, IconTint{0.58, 0.9}, -std::numbers::pi / 2, false,
         appIcon(QColor(30, 140, 220))},
        {"t = 0 (energy 0.5)", 0.0, IconTint{0.58, 0.9}, -std::numbers::pi / 4, false, appIcon(QColor(30, 140, 220))},
        {"t = 0.95 (energy 1)", 0.95, IconTint{0.02, 0.9}, 0.3, false, appIcon(QColor(220, 60, 40))},
        {"t = 2.85 (energy 0)", 2.85, IconTint{0.3, 0.8}, 2.2, false, appIcon(QColor(60, 180, 80))},
        {"t = 5.4, no tint", 5.4, std::nullopt, std::numbers::pi, false, QImage()},
        {"increase contrast", 0.95, IconTint{0.8, 0.9}, -2.4, true, appIcon(QColor(160, 60, 200))},
    };
    const int columns = 3;
    // The two rows are written out, not worked out from the list: 3 columns hold six cells, and a
    // seventh would land at y = 600, below the page. Raise the row count when adding one.
    const Size size{columns * kCell, 2 * kCell};
    LayerCache cache;
    std::vector<View> layers{image(desktopUnder(desk, size), true, ContentMode::stretch).frame(size.width, size.height)};
    // Sized once, with a separate disc for each cell. The vector must not grow afterwards, as that
    // could move discs to which hubLayers() was given references.
    std::vector<FrostedDisc::DiscEffectView> discs(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const HubCell& cell = cells[i];
        // The column is the remainder and the row the whole quotient, taken before the conversion
        // to double: cell 4 lies at x = 300, y = 300.
        const double x = double(i % columns) * kCell, y = double(i / columns) * kCell;
        // Centred in the cell, then raised by 8 to leave more room for the label: 64 from the
        // left, 56 from the top.
        const Rect hub(x + (kCell - kHub) / 2, y + (kCell - kHub) / 2 - 8, kHub, kHub);
        HubDrawContext ctx{EnvironmentValues::forScheme(scheme), 0, nullptr};
        ctx.env.hubMotionTime = cell.time;
        layers.push_back(hubLayers(cell, hub, ctx, discs[i], pal));
        layers.push_back(text(cell.label, label(pal))
                             .padding(EdgeInsets{2, 8, 2, 8})
                             .background(fill(Shape::capsule(), pal.chipFill.opacity(0.85)))
                             .position(x + kCell / 2, y + kCell - 22));
    }
    const View page = zstack(layers, Alignment::topLeading).frame(size.width, size.height, Alignment::topLeading);
    // The origin and scale must be those used by desktopUnder(), or what the backdrop supplies
    // would not line up with the desktop drawn behind the hubs.
    w.write(QStringLiteral("hub-motion-%1").arg(schemeName(scheme)),
            renderImage(page, size, {&desk, kOrigin, kScale, &cache}));
}

// Process IDs follow from the window ID, so the two Terminal windows below share an application
// name and bundle identifier but have processes 102 and 105.
WindowEntry window(WindowID id, const QString& app, const QString& title)
{
    WindowEntry e;
    e.windowID = id;
    e.processID = ProcessID(100 + id);
    e.applicationName = app;
    e.bundleIdentifier = QStringLiteral("org.example.") + app;
    e.title = title;
    e.frame = {100, 100, 800, 600};
    return e;
}

void writeCaptions(gallery::Writer& w, ColorScheme scheme, SimulatedBackdrop& desk)
{
    const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
    // Refers into env, so env has to live as long as pal is used.
    const OverlayPalette& pal = env.overlayPalette;
    InMemoryConfigStore defaults;
    ManualClock clock;

    struct Caption {
        QString label;
        std::function<void(OverlayState&)> setUp;
        double scale = 1;
        int hidden = 0;
    };
    WindowEntry away =
        window(2, QStringLiteral("Terminal"), QStringLiteral("ssh build-host: tail -f /var/log/build.log"));
    away.isOnActiveSpace = false;
    // Measured back from the manual clock, which nothing here advances, so the window's age is the
    // same on each run.
    away.lastSeenOnActiveSpace = clock.now() - 7250;
    WindowEntry minimised = window(3, QStringLiteral("Browser"), QStringLiteral("Private browsing"));
    minimised.isMinimized = true;
    LaunchableApplication app;
    app.name = QStringLiteral("Calculator");
    app.bundleURL = QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/org.gnome.Calculator.desktop"));
    WindowEntry appCard;
    appCard.applicationName = app.name;
    appCard.title = app.name;
    appCard.launchableApplication = app;
    const WindowEntry markup =
        window(4, QStringLiteral("Editor"), QStringLiteral("<b>notes.html</b> &amp; <i>more</i>"));

    // Puts the state on screen with the given cards. The presentation ID goes up by one first, so
    // the cards are loaded under a new ID.
    auto present = [](OverlayState& s, std::vector<WindowEntry> cards) {
        s.setPresentationID(s.presentationID() + 1);
        s.setIsVisible(true);
        s.load(std::move(cards), std::nullopt, 0);
    };
    // The set-up functions hold references to the entries above, which therefore have to be
    // declared before this list. Where pins are used they are set before the slot is hovered, so
    // that slot 0 is the pin; the "+" case hovers slot 0 without pinning anything.
    const std::vector<Caption> captions = {
        {"window on another desktop",
         [&](OverlayState& s) {
             present(s, {away, window(5, QStringLiteral("Terminal"), QStringLiteral("second"))});
         }},
        {"crowded wheel (+3 more)", [&](OverlayState& s) { present(s, {away}); }, 1, 3},
        {"application card", [&](OverlayState& s) { present(s, {appCard}); }},
        {"minimised private window",
         [&](OverlayState& s) {
             present(s, {minimised});
             // Must match the ID given to the minimised window above.
             s.setIncognitoWindowIDs({3});
         }},
        {"title with markup, scale 0.5", [&](OverlayState& s) { present(s, {markup}); }, 0.5},
        {"\"+\" slot",
         [&](OverlayState& s) {
             present(s, {away});
             s.setHoveredSlot(0);
         }},
        {"pinned link",
         [&](OverlayState& s) {
             s.setPinnedShortcuts({PinnedShortcut::link(QUrl(QStringLiteral("https://news.example.org/front")))});
             present(s, {away});
             s.setHoveredSlot(0);
         }},
        {"pinned keys",
         [&](OverlayState& s) {
             s.setPinnedShortcuts({PinnedShortcut::keys(HotKeyShortcut::defaultShortcut())});
             present(s, {away});
             s.setHoveredSlot(0);
         }},
    };
    const int columns = 4;
    const Size size{columns * kCell, 2 * kCell};
    LayerCache cache;
    std::vector<View> layers{image(desktopUnder(desk, size), true, ContentMode::stretch).frame(size.width, size.height)};
    std::vector<FrostedDisc::DiscEffectView> discs(captions.size());
    for (std::size_t i = 0; i < captions.size(); ++i) {
        const Caption& c = captions[i];
        // A new state per caption keeps the hovered slot and cards of one from reaching the next.
        // It ends with this pass of the loop, before the page is rendered, so layers must take
        // what they need from it now.
        OverlayState state(defaults, clock);
        c.setUp(state);
        const double x = double(i % columns) * kCell, y = double(i / columns) * kCell;
        // Both candidates shrink with the scale. At 0.5 the first gives 86, and the minimum radius
        // takes over only if twice its scaled value is larger.
        const double side = std::max(kHub * c.scale, 2 * RadialLayout::minimumHubRadius * c.scale);
        const Rect hub(x + (kCell - side) / 2, y + (kCell - side) / 2 - 8, side, side);
        const HubCaptionGeometry geometry{hub, c.scale, c.hidden, int(state.pinnedShortcuts().size())};
        HubDrawContext ctx{env, 0, nullptr};
        // No time means the still sample. The tint comes from the selected entry, and without a
        // selection there is none; the empty image leaves the well free for the caption.
        const HubCell still{c.label,
                            std::nullopt,
                            state.selectedEntry() ? state.tint(*state.selectedEntry()) : std::nullopt,
                            -std::numbers::pi / 2,
                            false,
                            QImage()};
        layers.push_back(hubLayers(still, hub, ctx, discs[i], pal));
        // Added after the hub's layers so that the text lies on top of them.
        layers.push_back(hubCaption(state, geometry, env));
        layers.push_back(text(c.label, label(pal))
                             .padding(EdgeInsets{2, 8, 2, 8})
                             .background(fill(Shape::capsule(), pal.chipFill.opacity(0.85)))
                             .position(x + kCell / 2, y + kCell - 22));
    }
    const View page = zstack(layers, Alignment::topLeading).frame(size.width, size.height, Alignment::topLeading);
    w.write(QStringLiteral("hub-captions-%1").arg(schemeName(scheme)),
            renderImage(page, size, {&desk, kOrigin, kScale, &cache}));
}

} // namespace

// One registration draws both pages, so they share the scheme and the simulated desktop they are
// called with.
GALLERY_PAGES([](gallery::Writer& w, ColorScheme s, SimulatedBackdrop& desk) {
    writeMotion(w, s, desk);
    writeCaptions(w, s, desk);
});
