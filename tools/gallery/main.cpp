// Renders the overlay palette, the effect backgrounds, every badge and the close
// button, dark and light, to PNG files in the directory given on the command line.

#include "Gallery.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/Badges.h"
#include "views/EffectBackgrounds.h"
#include "views/OverlayPalette.h"
#include "views/kit/Render.h"

#include <QDir>
#include <QApplication>
#include <QTextStream>

#include <cstdlib>
#include <functional>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::gallery::Writer;

namespace {

// Pixels per point for the sheets; single badges are written at twice this.
constexpr double kScale = 2;

QString schemeName(ColorScheme s) { return s == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// The limit of one line keeps a long name from wrapping and making its cell taller than the sheet
// sizes allow for.
TextStyle caption(const OverlayPalette& pal, double size = 10)
{
    TextStyle t;
    t.font = Font::system(size, FontWeight::medium);
    t.color = pal.text;
    t.lineLimit = 1;
    return t;
}

// Clamps each channel to 0 to 1 before rounding, so values out of range still give two digits. A
// channel of 0.5 becomes 127.5, rounds to 128 and prints as "80". Alpha follows as a plain number,
// as in "#808080 @0.5".
QString hex(const Color& c)
{
    auto b = [](double v) {
        return QStringLiteral("%1").arg(int(std::lround(std::clamp(v, 0.0, 1.0) * 255)), 2, 16, QLatin1Char('0'));
    };
    return QStringLiteral("#%1%2%3 @%4").arg(b(c.red), b(c.green), b(c.blue)).arg(c.alpha, 0, 'g', 3);
}

// The panel-like ground everything is shown on.
Color ground(ColorScheme s) { return s == ColorScheme::dark ? Color::rgb8(22, 24, 28) : Color::rgb8(214, 212, 210); }

// Shows one colour over two grey squares, with its name and value below. The squares show through
// a translucent colour and vanish behind an opaque one, which makes alpha visible.
View swatch(const QString& name, const Color& c, const OverlayPalette& pal)
{
    TextStyle small = caption(pal, 9);
    small.color = pal.secondaryText;
    // The squares are centred by the stack and then moved 15 points in opposite directions, so
    // they meet corner to corner in the middle of the swatch.
    return vstack({zstack({fill(Shape::rectangle(), Color::white(0.5)).frame(30, 30).offset(-15, -15),
                           fill(Shape::rectangle(), Color::white(0.2)).frame(30, 30).offset(15, 15),
                           fill(Shape::roundedRectangle(8), c)})
                       .frame(120, 60)
                       .clipShape(Shape::roundedRectangle(8))
                       .overlay(strokeBorder(Shape::roundedRectangle(8), pal.border, 1)),
                   text(name, caption(pal)), text(hex(c), small)},
                  3, Alignment::leading)
        .frame(120, 96, Alignment::topLeading);
}

// Lays items out row by row. The column count must be positive, since it is the step of the loop:
// zero would never advance.
View grid(const std::vector<View>& items, int columns, double spacing)
{
    std::vector<View> rows;
    for (std::size_t i = 0; i < items.size(); i += std::size_t(columns)) {
        // The end of the slice is capped at the end of the list, so the last row may be short: 17
        // items in 6 columns give rows of 6, 6 and 5.
        std::vector<View> row(items.begin() + long(i),
                              items.begin() + long(std::min(items.size(), i + std::size_t(columns))));
        // The spacer takes up spare width and holds the items to the left. It also adds one more
        // gap to the row, which the sheet widths in writePalette and writeBadges have to include.
        row.push_back(spacer());
        rows.push_back(hstack(row, spacing, Alignment::top));
    }
    return vstack(rows, spacing, Alignment::leading);
}

// Writes one sheet with a swatch for each listed colour and, below, the results of the tint
// functions across the hues.
void writePalette(Writer& w, ColorScheme scheme)
{
    const OverlayPalette& pal = OverlayPalette::forScheme(scheme);
    // The list is kept by hand, so a colour added to the palette appears on the sheet once it has
    // an entry here.
    const std::vector<std::pair<QString, Color>> fields = {
        {"cardFill", pal.cardFill},
        {"selectedCardFill", pal.selectedCardFill},
        {"thumbnailFill", pal.thumbnailFill},
        {"border", pal.border},
        {"strongBorder", pal.strongBorder},
        {"text", pal.text},
        {"secondaryText", pal.secondaryText},
        {"hubSecondaryText", pal.hubSecondaryText},
        {"chipFill", pal.chipFill},
        {"accent", pal.accent},
        {"accentFill", pal.accentFill},
        {"onAccentText", pal.onAccentText},
        {"onAccentSecondaryText", pal.onAccentSecondaryText},
        {"liveIndicator", pal.liveIndicator},
        {"microphoneIndicator", pal.microphoneIndicator},
        {"hubWellFill", pal.hubWellFill},
        {"hubRing", pal.hubRing},
    };
    std::vector<View> items;
    for (const auto& [name, c] : fields)
        items.push_back(swatch(name, c, pal));

    // Tint arithmetic across the colour circle at full vividness.
    std::vector<View> rows;
    // The functions capture the palette and scheme by reference, which holds because they are
    // called before this function returns. The two blend rows differ in base colour and in
    // strength: 1 for the card, the palette's own factor for the selected one.
    const std::vector<std::pair<QString, std::function<Color(IconTint)>>> ramps = {
        {"blend(cardFill)", [&](IconTint t) { return pal.blend(pal.cardFill, t, 1); }},
        {"blend(selected, radial)",
         [&](IconTint t) { return pal.blend(pal.selectedCardFill, t, pal.radialSelectedStrengthScale); }},
        {"hubAmbience", [&](IconTint t) { return pal.hubAmbience(t); }},
        {"glassRim", [&](IconTint t) { return pal.glassRim(t, false, scheme); }},
        {"glassTint", [&](IconTint t) { return pal.glassTint(t, false, scheme); }},
        {"glassTint selected", [&](IconTint t) { return pal.glassTint(t, true, scheme); }},
    };
    for (const auto& [name, fn] : ramps) {
        std::vector<View> cells{text(name, caption(pal)).frame(150, 24, Alignment::leading)};
        // Twelve steps run from hue 0 to 11 / 12. Stopping before 1 avoids showing the first hue
        // twice, as the circle closes there.
        for (int i = 0; i < 12; ++i)
            cells.push_back(fill(Shape::roundedRectangle(4), fn(IconTint{i / 12.0, 1})).frame(36, 24));
        rows.push_back(hstack(cells, 4));
    }
    const View page = vstack({grid(items, 6, 12), vstack(rows, 6, Alignment::leading)}, 20, Alignment::leading)
                          .padding(20)
                          .frame(std::nullopt, std::nullopt, Alignment::topLeading);
    // Worked out by hand from the layout. The width has six swatches, five gaps, the padding of
    // 40, the extra gap before the spacer and 40 to spare. The height allows 108 for each of three
    // swatch rows (96 and a gap of 12) and 30 for each of six ramps. A 19th colour would start a
    // fourth row and need a larger size.
    const Size size{6 * 120 + 5 * 12 + 40 + 12 + 40, 3 * 108 + 6 * 30 + 60 + 40};
    w.write(QStringLiteral("palette-%1").arg(schemeName(scheme)),
            renderImage(page, size, {nullptr, {}, kScale}, ground(scheme)));
}

// Shows the list background and the frosted discs over the simulated desktop. The backdrop and the
// unblurred picture share one origin, so the blur can be compared with what lies around it.
void writeEffects(Writer& w, ColorScheme scheme, const SimulatedBackdrop& desk)
{
    const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
    const OverlayPalette& pal = env.overlayPalette;
    // The panel sits at (100, 60) on the simulated desktop; the picture under it
    // is drawn unblurred so the blur shows against it.
    const Point origin{100, 60};
    const Size size{880, 280};
    // The picture is in pixels, so the rectangle in points is doubled: origin (200, 120), size
    // 1760 by 560.
    const QImage under = desk.picture(kScale).copy(
        QRect(int(origin.x * kScale), int(origin.y * kScale), int(size.width * kScale), int(size.height * kScale)));
    const View list = VisualEffectBackground{VisualEffectMaterial::hudWindow, 16}
                          .body(env)
                          .overlay(strokeBorder(Shape::roundedRectangle(16), pal.border, 1))
                          .frame(300, 200);
    std::vector<View> discs;
    // Goes from no solid part to fully solid. The label prints three significant digits, so the
    // third disc reads "solid 0.818".
    for (double f : {0.0, 0.5, 0.8181818181818181, 1.0}) {
        FrostedDisc disc{VisualEffectMaterial::hudWindow, f};
        // The body is drawn from a view made for this disc, so one has to be created for every
        // fraction.
        FrostedDisc::DiscEffectView view = disc.makeView();
        discs.push_back(vstack(
            {disc.body(view, {100, 100}, env, kScale), text(QStringLiteral("solid %1").arg(f, 0, 'g', 3), caption(pal))
                                                           .padding(EdgeInsets{2, 6, 2, 6})
                                                           .background(fill(Shape::capsule(), pal.chipFill))},
            6));
    }
    const View page = hstack({list, hstack(discs, 12)}, 24).padding(20);
    // The page is laid over the desktop picture first and the whole is rendered against the
    // backdrop, so the effects have both their surroundings and their source.
    const QImage img =
        renderImage(image(under, true, ContentMode::stretch).overlay(page), size, {&desk, origin, kScale});
    w.write(QStringLiteral("effect-backgrounds-%1").arg(schemeName(scheme)), img);
}

// Writes each badge as a file of its own and then collects the same tiles on one sheet.
void writeBadges(Writer& w, ColorScheme scheme)
{
    const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
    const OverlayPalette& pal = env.overlayPalette;
    struct Item {
        // Becomes part of the file name, so it has to be unique within the list.
        QString name;
        View view;
        // The two flags choose the fill behind the badge, so that it is seen on the ground it was
        // drawn for.
        bool onAccent;
        bool overArtwork;
    };
    using Subject = AudioActivityBadge::Subject;
    std::vector<Item> items = {
        {"application", ApplicationBadge{false}.body(env), false, false},
        {"application-on-accent", ApplicationBadge{true}.body(env), true, false},
        {"tab", TabBadge{false}.body(env), false, false},
        {"tab-on-accent", TabBadge{true}.body(env), true, false},
        {"incognito-10", IncognitoBadge{false, 10}.body(env), false, false},
        {"incognito-20", IncognitoBadge{false, 20}.body(env), false, false},
        {"incognito-20-on-accent", IncognitoBadge{true, 20}.body(env), true, false},
        {"close", CloseButtonView{false}.body(env), false, false},
        {"close-active", CloseButtonView{true}.body(env), false, false},
    };
    // Adds the audio badge on three grounds (plain, accent, artwork) with three activities each.
    // These nine and the nine above make 18 items.
    for (bool over : {false, true})
        for (bool accent : {false, true}) {
            // A tile has a single ground, so the accent and artwork variants are not combined.
            if (over && accent)
                continue;
            // Bit 0 means playing and bit 1 recording: 1 gives "playing", 2 "recording" and 3
            // "both". Counting starts at 1 because 0 would be a badge with no activity.
            for (int flags = 1; flags < 4; ++flags) {
                const bool playing = flags & 1, recording = flags & 2;
                QString name = QStringLiteral("audio-%1%2%3")
                                   .arg(playing && recording ? "both"
                                        : playing            ? "playing"
                                                             : "recording")
                                   .arg(over ? "-over-artwork" : "")
                                   .arg(accent ? "-on-accent" : "");
                items.push_back(
                    {name, AudioActivityBadge{playing, recording, Subject::tab, over, accent}.body(env), accent, over});
            }
        }
    std::vector<View> cells;
    for (const Item& it : items) {
        const Color back = it.onAccent ? pal.accentFill : it.overArtwork ? pal.thumbnailFill : pal.cardFill;
        const View tile = zstack({fill(Shape::roundedRectangle(8), back), it.view}).frame(96, 44);
        // Badges are small, so a single one is rendered at four pixels per point, twice the scale
        // of the sheet.
        w.write(QStringLiteral("badge-%1-%2").arg(it.name, schemeName(scheme)),
                renderImage(tile, {96, 44}, {nullptr, {}, kScale * 2}, ground(scheme)));
        TextStyle cap = caption(pal, 8);
        cap.color = pal.secondaryText;
        // The fixed cell of 120 by 64 holds the tile of 44, a gap of 4 and the caption, and the
        // sheet size below relies on it.
        cells.push_back(vstack({tile, text(it.name, cap).frame(120, std::nullopt)}, 4).frame(120, 64));
    }
    const View sheet = grid(cells, 6, 8).padding(16).frame(std::nullopt, std::nullopt, Alignment::topLeading);
    // The width has six cells, five gaps, the padding and the extra gap before the spacer: 720 +
    // 40 + 32 + 8 = 800. The height has room for four rows of 72, which is a cell and its gap, so
    // up to 24 items fit.
    w.write(QStringLiteral("badges-%1").arg(schemeName(scheme)),
            renderImage(sheet, {6 * 120 + 5 * 8 + 32 + 8, 4 * 72 + 32}, {nullptr, {}, kScale}, ground(scheme)));
}

} // namespace

// Returns 0 when the images are written, 1 when the directory cannot be made or a write has
// failed, and 2 for wrong arguments.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform while this object is built, so the variable has to be set before it.
    // The last argument of setenv, 0, keeps a value the user has already set, and otherwise no
    // display is needed.
    QApplication app(argc, argv); // widget pages render through QWidget::grab
    const QStringList args = app.arguments();
    // The first argument is the program itself. One that starts with a dash is refused, so
    // "--help" prints the usage and does not create a directory of that name.
    if (args.size() > 2 || (args.size() == 2 && args[1].startsWith(QLatin1Char('-')))) {
        QTextStream(stderr) << "usage: ambrellis_gallery [output directory, default ./gallery-out]\n";
        return 2;
    }
    const QString out = args.size() == 2 ? args[1] : QStringLiteral("gallery-out");
    // mkpath also creates missing parents and succeeds when the directory already exists, so a
    // second run can use the same one.
    if (!QDir().mkpath(out)) {
        QTextStream(stderr) << "could not create " << out << "\n";
        return 1;
    }
    // One writer serves all pages, so its count and its failure flag cover the whole run.
    Writer w{QDir(out)};
    SimulatedBackdrop desk;
    for (ColorScheme s : {ColorScheme::dark, ColorScheme::light}) {
        writePalette(w, s);
        writeEffects(w, s, desk);
        writeBadges(w, s);
        // The pages registered with GALLERY_PAGES in the other sources run here, once for each
        // scheme, after the built-in sheets.
        for (const auto& page : gallery::pages())
            page(w, s, desk);
    }
    QTextStream(stderr) << "wrote " << w.written << " images to " << QDir(out).absolutePath() << "\n";
    // A failed write does not end the loop above; it is reported through the exit code after the
    // remaining images have been tried.
    return w.failed ? 1 : 0;
}
