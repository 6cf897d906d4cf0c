/*
 * Builds the wheel's pinned tiles and the "+" button. A tile's seat and scale give its outline,
 * icon size and badge place; body() layers them, turns the result into a cached image and applies
 * the drag's fade on top. The cache key spells out what the image depends on, so a new input that
 * changes a tile's look must be added there as well. Springs come from the shared animator, and
 * without one the values jump to their targets.
 */
#include "views/ShortcutTileView.h"

#include "views/kit/LayerKey.h"
#include "views/kit/Text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ambrellis {

using namespace kit;

namespace {

// Adds an image's identity, not its pixels: QImage's cache key changes when the image is modified,
// and two images loaded separately differ even if they look alike. A null image gets a mark of its
// own.
void addImage(LayerKey& key, const QImage& img)
{
    if (img.isNull())
        key.sep('-');
    else
        key.integer(img.cacheKey());
}

} // namespace

double ShortcutTileView::animated(const QString& key, double target) const
{
    return animator ? animator->value(key, target, ShortcutMotion::spring()) : target;
}

// The corners shrink with the wheel but never below 4.
double ShortcutTileView::cornerRadius() const { return std::max(9 * scale, 4.0); }

WedgeShape ShortcutTileView::outline() const
{
    return WedgeShape{centre, seat.startAngle, seat.endAngle, seat.innerRadius, seat.outerRadius, cornerRadius()};
}

bool ShortcutTileView::showsCaption() const
{
    // A caption needs a content height of 48 at full scale, or 24 at half scale.
    return seat.contentFrame.height() >= 48 * scale && shortcut.kind() != PinnedShortcut::Kind::keys;
}

double ShortcutTileView::iconSide() const
{
    const Rect& f = seat.contentFrame;
    // This is the test of showsCaption() again: 16 scaled points are set aside for the caption
    // exactly when it is shown, so the two must change together.
    const double base = (f.height() >= 48 * scale && shortcut.kind() != PinnedShortcut::Kind::keys)
                            ? f.height() - 16 * scale
                            : std::min(f.width(), f.height());
    // A captioned tile with a content height of 60 at scale 1 gives (60 - 16) * 0.68 = 29.92. The
    // upper bound is itself raised to 14, because std::clamp needs its bounds in order and 40 *
    // scale drops below 14 for scales under 0.35.
    return std::clamp(base * 0.68, 14.0, std::max(40 * scale, 14.0));
}

double ShortcutTileView::badgeRadius() const
{
    // This radius only places the badge; its drawn size is badgeSide(). A tile 30 deep gives 8.4,
    // one 60 deep would give 16.8 and is capped at 10 at full scale.
    return std::min(std::max(0.28 * (seat.outerRadius - seat.innerRadius), 6.0), 10 * scale);
}

double ShortcutTileView::badgeSide() const { return std::max(15 * scale, 12.0); }

Point ShortcutTileView::badgeCentre() const
{
    const double r = badgeRadius();
    // The badge's centre is that of a circle of radius r touching both the outer arc and the end
    // edge. It lies at rho = outer - r and turns back from the end edge by asin(r / rho): outer
    // 200 and r 10 give rho 190 and about 3 degrees.
    const double rho = seat.outerRadius - r;
    // Written as a negation so that a NaN also ends here and never reaches the division.
    if (!(rho > 0))
        return centre;
    // The quotient is capped at 1 because asin is undefined above it, which a very small outer
    // radius would cause.
    const double angle = seat.endAngle - std::asin(std::min(r / rho, 1.0));
    return {centre.x + rho * std::cos(angle), centre.y + rho * std::sin(angle)};
}

QString pinnedShortcutName(const PinnedShortcut& shortcut)
{
    // The one readable form the slot menu and the log lines use as well.
    return shortcut.name();
}

CompactKeyName compactKeyName(const HotKeyShortcut& shortcut)
{
    // The desktop's own name, read apart: its modifier words lead, the key's label is
    // the rest (a key named "+" stays whole).
    static const struct {
        QLatin1StringView prefix;
        QString word;
        QString initial;
    } modifiers[] = {
        {QLatin1StringView("Ctrl+"), QStringLiteral("Ctrl"), QStringLiteral("C")},
        {QLatin1StringView("Alt+"), QStringLiteral("Alt"), QStringLiteral("A")},
        {QLatin1StringView("Shift+"), QStringLiteral("\u21E7"), QStringLiteral("\u21E7")},
        {QLatin1StringView("Super+"), QStringLiteral("Super"), QStringLiteral("S")},
    };
    static const std::pair<QLatin1StringView, QString> shortKeys[] = {
        {QLatin1StringView("Backspace"), QStringLiteral("Bksp")},
        {QLatin1StringView("Delete"), QStringLiteral("Del")},
        {QLatin1StringView("Escape"), QStringLiteral("Esc")},
        {QLatin1StringView("Insert"), QStringLiteral("Ins")},
        {QLatin1StringView("Page Up"), QStringLiteral("PgUp")},
        {QLatin1StringView("Page Down"), QStringLiteral("PgDn")},
        {QLatin1StringView("Return"), QStringLiteral("Enter")},
        {QLatin1StringView("Left"), QStringLiteral("\u2190")},
        {QLatin1StringView("Right"), QStringLiteral("\u2192")},
        {QLatin1StringView("Up"), QStringLiteral("\u2191")},
        {QLatin1StringView("Down"), QStringLiteral("\u2193")},
    };
    // "Ctrl+Shift+Escape" loses "Ctrl+" and then "Shift+", leaving "Escape", which the table
    // shortens to "Esc"; the initials are then C and the shift arrow.
    QString rest = shortcut.desktopName();
    QStringList words;
    QString initials;
    // Passes repeat until one finds no prefix, so the modifiers may come in another order than the
    // table's: "Shift+Ctrl+A" needs a second pass for "Ctrl+". Each match shortens the rest, so
    // the loop ends.
    for (bool found = true; found;) {
        found = false;
        for (const auto& m : modifiers) {
            // The rest must be longer than the prefix, so a name is never stripped to nothing:
            // "Ctrl+" alone stays as it is, and "Ctrl++" leaves "+".
            if (rest.size() > m.prefix.size() && rest.startsWith(m.prefix)) {
                words << m.word;
                initials += m.initial;
                rest = rest.mid(m.prefix.size());
                found = true;
            }
        }
    }
    // Only a whole label is replaced; a key that is not in the table keeps its name.
    for (const auto& [label, shortLabel] : shortKeys) {
        if (rest == label) {
            rest = shortLabel;
            break;
        }
    }
    return {words.join(QLatin1Char(' ')), rest, initials};
}

QString ShortcutTileView::captionText() const
{
    // Key combinations show their keys as the icon and have no caption.
    return shortcut.kind() == PinnedShortcut::Kind::keys ? QString() : pinnedShortcutName(shortcut);
}

QImage ShortcutTileView::applicationImage() const
{
    // body() calls this twice, once through icon() and once for the cache key, so the lookup
    // should give the same image both times. A missing lookup or icon ends as a null image.
    if (shortcut.kind() != PinnedShortcut::Kind::app || !applicationIcon)
        return {};
    return applicationIcon(shortcut.url()).value_or(QImage());
}

View ShortcutTileView::icon(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const double side = iconSide();
    switch (shortcut.kind()) {
    case PinnedShortcut::Kind::link:
        // The rounding and the margin follow the icon's side: a side of 40 gives a corner radius
        // of 8 and a margin of 4 all round.
        if (!favicon.isNull())
            return image(favicon, true, ContentMode::fit)
                .clipShape(Shape::roundedRectangle(side * 0.2, true))
                .padding(EdgeInsets::all(side * 0.1))
                .id(QStringLiteral("favicon"));
        return symbol(QStringLiteral("link"), Font::system(side * 0.7, FontWeight::regular), pal.hubSecondaryText)
            .id(QStringLiteral("linkSymbol"));
    case PinnedShortcut::Kind::app: {
        const QImage img = applicationImage();
        if (!img.isNull())
            return image(img, true, ContentMode::fill).id(QStringLiteral("appIcon"));
        // Not installed any more, or an icon we cannot draw yet.
        return symbol(QStringLiteral("app.dashed"), Font::system(side * 0.7, FontWeight::light), pal.hubSecondaryText)
            .id(QStringLiteral("appPlaceholder"));
    }
    case PinnedShortcut::Kind::keys: {
        // The whole name ("Ctrl+Shift+Esc") cannot be read at half a small square's
        // side: the key is, with its modifiers in small letters above it.
        const auto keys = shortcut.shortcut();
        // A shortcut without a combination gives empty texts, and so takes the branch without
        // modifiers below.
        const CompactKeyName name = keys ? compactKeyName(*keys) : CompactKeyName{};
        TextStyle style;
        style.font = Font::system(side * 0.5, FontWeight::medium);
        style.color = pal.text.opacity(0.9);
        style.lineLimit = 1;
        style.minimumScaleFactor = 0.5;
        style.alignment = TextAlignment::center;
        View key = text(name.key, style).id(QStringLiteral("keysText"));
        const double across = keysWidth();
        // Without modifiers the key stands alone in the icon's height; otherwise the stack below
        // may use nearly the whole content height.
        if (name.modifiers.isEmpty())
            return key.frame(across, side);
        TextStyle small = style;
        // The modifiers are about half the key's size but at least 7: a side of 30 gives 8.1
        // against 15, a side of 20 gives 7 against 10.
        small.font = Font::system(std::max(side * 0.27, 7.0), FontWeight::semibold);
        small.color = pal.secondaryText;
        small.minimumScaleFactor = 0.8;
        // The modifiers' words keep to the icon's square, clear of the pin badge in
        // the tile's outer corner; a crowded wheel's tiles have room for their
        // initials only.
        const bool wordsFit = measureWidth(name.modifiers, small.font) * small.minimumScaleFactor <= side;
        // With a side of 30, words measuring 36 shrink to 28.8 and fit, while 40 would still need
        // 32 and so gives way to the initials. Words are held to the icon's side, initials may use
        // the full width.
        return vstack({text(wordsFit ? name.modifiers : name.initials, small)
                           .frame(wordsFit ? side : across, std::nullopt)
                           .id(QStringLiteral("keysModifiers")),
                       std::move(key)},
                      0)
            .frame(across, std::max(side, seat.contentFrame.height() - 2))
            .id(QStringLiteral("keysName"));
    }
    }
    return empty();
}

double ShortcutTileView::keysWidth() const
{
    // A key combination's name is text: it may reach past the icon's square across
    // the content's whole width.
    return std::max(iconSide(), seat.contentFrame.width() - 2);
}

View ShortcutTileView::content(const EnvironmentValues& env, double raise) const
{
    const double side = iconSide();
    // At full raise the icon is a tenth larger; the caption keeps its size.
    std::vector<View> rows{icon(env).frame(side, side).scaleEffect(1 + 0.1 * raise).id(QStringLiteral("icon"))};
    if (showsCaption()) {
        TextStyle style;
        style.font = Font::system(std::max(10 * scale, 9.0), FontWeight::medium);
        style.color = env.overlayPalette.secondaryText;
        style.lineLimit = 1;
        style.truncation = Truncation::middle;
        style.minimumScaleFactor = 0.85;
        style.alignment = TextAlignment::center;
        rows.push_back(text(captionText(), style).id(QStringLiteral("caption")));
    }
    // The content frame is in panel coordinates, so this view must sit in a stack of the panel's
    // size that starts at its top left corner, as in body().
    const Rect& f = seat.contentFrame;
    return vstack(std::move(rows), 3 * scale).frame(f.width(), f.height()).position(f.midX(), f.midY());
}

View ShortcutTileView::pinBadge(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const double d = badgeSide();
    const Point c = badgeCentre();
    // Drawn from the bottom up: the disc hides the tile's edge beneath it, then come the border
    // and the pin.
    return zstack({fill(Shape::circle(), pal.cardFill), strokeBorder(Shape::circle(), pal.border, 1),
                   symbol(QStringLiteral("pin.fill"), Font::system(d * 0.5, FontWeight::semibold), pal.secondaryText)
                       .rotationEffect(badgeGlyphRotation)
                       .id(QStringLiteral("pinGlyph"))})
        .frame(d, d)
        .position(c.x, c.y)
        .id(QStringLiteral("pinBadge"));
}

View ShortcutTileView::body(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    thread_local IndexedNames raises(u"slot", u".raise"), drags(u"slot", u".drag"), ids(u"tile:", u"");
    // The springs are keyed by slot number, so they belong to the slot and not to the shortcut it
    // currently holds.
    const double raise = animated(raises(seat.offset), isRaised() ? 1 : 0);
    const double dragging = animated(drags(seat.offset), isDragging ? 1 : 0);
    const Shape w = outline().shape();

    const Color bodyFill = isHovered ? pal.cardFill : pal.thumbnailFill;
    // The shadow grows with the raise, from opacity 0.18 and radius 4 to 0.28 and 7, while the
    // fill colour switches at once on hover.
    const View wedgeBody = fill(w, bodyFill)
                               .frame(panelSize.width, panelSize.height)
                               .shadow(Shadow{Color::black(0.18 + 0.10 * raise), 4 + 3 * raise, 0, 2})
                               .id(QStringLiteral("tileBody"));
    Color lineColor = pal.border;
    double lineWidth = 1;
    // The drop target's line takes precedence over the hover line.
    if (isDropTarget) {
        lineColor = pal.hubRing.opacity(0.9);
        lineWidth = 1.5;
    } else if (isHovered) {
        lineColor = pal.strongBorder;
    }
    StrokeStyle line;
    line.lineWidth = lineWidth;
    const View wedgeOutline =
        stroke(w, lineColor, line).frame(panelSize.width, panelSize.height).id(QStringLiteral("tileOutline"));

    // Everything but the springs' progress is fixed for a slot, so a resting tile
    // is one copy a frame. It shows nothing of the windows or the backdrop: kept
    // across presentations, and drawn ahead by a warm-up.
    LayerKey key;
    // The separators keep neighbouring fields apart: without them 1 and 23 would read the same as
    // 12 and 3.
    key.text(u"tile|").integer(seat.offset).sep('|').number(centre.x).sep(',').number(centre.y).sep('|');
    key.number(seat.startAngle).sep(',').number(seat.endAngle).sep(',').number(seat.innerRadius).sep(',');
    key.number(seat.outerRadius).sep('|');
    const Rect& cf = seat.contentFrame;
    key.number(cf.minX()).sep(',').number(cf.minY()).sep(',').number(cf.width()).sep(',').number(cf.height()).sep('|');
    addImage(key, favicon);
    key.sep('/');
    addImage(key, applicationImage());
    // The two flags share one number: 1 for hovered, 2 for the drop target, 3 for both. The raise
    // is part of the key, so each new spring value has its own copy.
    key.sep('|').number(scale).sep(' ').number(raise).sep(' ').integer(int(isHovered) + 2 * int(isDropTarget));
    key.sep(' ').integer(int(env.colorScheme)).sep('|').number(panelSize.width).sep('|').number(panelSize.height);
    // Last: the shortcut's own text cannot shift the fields before it.
    key.sep('|').text(QString::fromUtf8(PinnedShortcut::encodeList({shortcut})));

    // The opacity comes after the cached image and the drag's progress is not in the key, so
    // fading a dragged tile reuses the same copy. The opacity runs from 1 at rest to
    // draggingOpacity at full drag.
    return zstack({wedgeBody, wedgeOutline, content(env, raise), pinBadge(env)}, Alignment::topLeading)
        .frame(panelSize.width, panelSize.height, Alignment::topLeading)
        .cachedImage(key.take())
        .opacity(1 - (1 - draggingOpacity) * dragging)
        .id(ids(seat.offset));
}

View ShortcutPlusView::body(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const double hover =
        animator ? animator->value(QStringLiteral("plus.hover"), isHovered ? 1 : 0, ShortcutMotion::spring())
                 : (isHovered ? 1 : 0);
    // The colours spring with the scale; the ring's dash turns solid at once.
    const auto toward = [&](double rest, double hovered) {
        // A spring can overshoot, so the mix is clamped to a valid opacity: toward(0.6, 1) at a
        // hover of 1.1 comes to 1.04 and is cut to 1. Halfway, toward(0.38, 0.85) gives 0.615.
        return std::clamp(rest * (1 - hover) + hovered * hover, 0.0, 1.0);
    };
    StrokeStyle ring;
    ring.lineWidth = 1;
    if (!isHovered)
        ring.dash = dash;
    // Half the line width in from the edge, so the whole stroke lies inside it.
    const View border = stroke(Shape::circle(), pal.hubRing.opacity(toward(0.38, 0.85)), ring)
                            .padding(EdgeInsets::all(ring.lineWidth / 2))
                            .id(QStringLiteral("plusRing"));
    // The scale follows the shadow, so both grow together, and the position comes last, so the
    // button is scaled in its own frame before it is placed in the panel.
    return zstack({fill(Shape::circle(), pal.hubRing.opacity(toward(0, 0.1))).id(QStringLiteral("plusFill")), border,
                   symbol(QStringLiteral("plus"), Font::system(frame.width() * 0.42, FontWeight::light),
                          pal.hubRing.opacity(toward(0.6, 1)))
                       .id(QStringLiteral("plusGlyph"))})
        .frame(frame.width(), frame.height())
        .shadow(Shadow{Color::black(0.35), 1, 0, 0})
        .scaleEffect(1 + (hoveredScale - 1) * hover)
        .position(frame.midX(), frame.midY())
        .id(QStringLiteral("plus"));
}

} // namespace ambrellis
