/*
 * Builds one window card and the text that describes it to assistive technology. body() picks an
 * artwork area by the content layout, puts the info row before or after it, then adds fill, border
 * and, when selected, a glow. Everything is worked out afresh from the card's fields and the
 * palette in the environment; nothing is stored between calls. contentKey() lists the inputs of
 * the drawing in one string, so an input that newly affects the picture has to be added there as
 * well.
 */
#include "views/WindowCardView.h"

#include <algorithm>

namespace ambrellis {

using namespace kit;

// MARK: Shared label

AudioActivityBadge::Subject CardAccessibility::audioSubject(const WindowEntry& entry)
{
    // Whatever is not a tab counts as an application here, including web search entries.
    return entry.isTab() ? AudioActivityBadge::Subject::tab : AudioActivityBadge::Subject::application;
}

// Plain digits without grouping: 1200 gives "1200". The spoken label, the tooltip and the chip
// share it, so they show the same number.
QString CardAccessibility::countText(int count) { return QString::number(qlonglong(count)); }

// The order is the reading order: the application and title first, then the kind of entry, then
// its states, and the window count last. Optional facts add a part only when they apply, so
// label() joins no blanks for them. A tab's host sits inside its part, as in "tab, example.com".
QStringList CardAccessibility::labelParts(const WindowEntry& entry, std::optional<int> badgeCount,
                                          const std::optional<DisplayInfo>& display, bool isIncognito,
                                          bool isPlayingAudio, bool isUsingMicrophone)
{
    QStringList parts{entry.applicationName, entry.displayTitle()};
    if (entry.isTab()) {
        // A tab read before its address arrives has no host yet: no dangling comma.
        const QString host = entry.tab->host();
        parts << (host.isEmpty() ? QStringLiteral("tab") : QStringLiteral("tab, ") + host);
    }
    if (entry.isApplication())
        parts << QStringLiteral("installed application");
    if (entry.isWebSearch())
        parts << QStringLiteral("opens in your browser");
    if (isIncognito)
        parts << QStringLiteral("incognito");
    parts << AudioActivityBadge::accessibilityPhrases(isPlayingAudio, isUsingMicrophone, audioSubject(entry));
    if (display)
        parts << QStringLiteral("Screen ") + QString::number(display->number);
    if (entry.isMinimized)
        parts << QStringLiteral("minimized");
    if (badgeCount)
        parts << countText(*badgeCount) + QStringLiteral(" windows");
    return parts;
}

QString CardAccessibility::label(const WindowEntry& entry, std::optional<int> badgeCount,
                                 const std::optional<DisplayInfo>& display, bool isIncognito, bool isPlayingAudio,
                                 bool isUsingMicrophone)
{
    return labelParts(entry, badgeCount, display, isIncognito, isPlayingAudio, isUsingMicrophone)
        .join(QStringLiteral(", "));
}

// MARK: Card

namespace {

// The fill, the border and the glow's clip are built from this one shape, so their edges coincide.
Shape cardShape(const OverlayCardMetrics& m) { return Shape::roundedRectangle(m.cornerRadius); }

// How far a continuous corner reaches along each edge, in radii.
constexpr double kCornerReach = 1.53;

// The card's whole outline placed on its artwork area (at the card's top or
// bottom). Drawn within the area's rectangle, the area's fill and a capture in it
// follow the card's corners as clipping the whole card would cut them, without the
// card going through a clip layer.
Shape artworkOutline(const OverlayCardMetrics& m, bool atTop)
{
    const double radius = m.cornerRadius, height = m.size.height;
    return Shape::path(QStringLiteral("cardCorners"), [=](const Rect& r) {
        // The outline has the card's full height, not the area's. For a card 200 high with artwork
        // 140 high at the bottom, the area spans 60 to 200 and the outline starts at 200 - 200 =
        // 0: its lower corners fall on the area's, and its upper ones lie outside. At the top it
        // starts at the area's own top edge instead.
        return continuousRoundedRect(Rect(r.minX(), atTop ? r.minY() : r.maxY() - height, r.width(), height), radius);
    });
}

// One line with the tail cut off, so long titles do not wrap in an info row whose height is fixed
// by body().
TextStyle lineStyle(double size, FontWeight weight, Color color)
{
    TextStyle s;
    s.font = Font::system(size, weight);
    s.color = color;
    s.lineLimit = 1;
    s.truncation = Truncation::tail;
    return s;
}

} // namespace

// Positive sides are also what thumbnailArea() relies on when it divides by them.
bool WindowCardView::hasThumbnail() const
{
    return !thumbnail.isNull() && thumbnail.width() > 0 && thumbnail.height() > 0;
}

// An artwork height of 100 gives 56; from about 115 upwards the side stays at 64.
double WindowCardView::placeholderSide() const { return std::min(0.56 * metrics.artworkHeight, 64.0); }

Color WindowCardView::fillColor(const OverlayPalette& pal) const
{
    // The tint is blended over both the selected and the resting fill, so a tinted card keeps its
    // tint when selected.
    return pal.blend(isSelected ? pal.selectedCardFill : pal.cardFill, tint, 1);
}

Color WindowCardView::borderColor(const OverlayPalette& pal) const
{
    // Selection is tested first, so hovering a selected card does not change its border.
    if (isSelected)
        return pal.accent;
    return isHovered ? pal.strongBorder : pal.border;
}

double WindowCardView::borderWidth() const
{
    // Hover changes only the border's colour, never its width.
    if (!isSelected)
        return 1;
    return reduceMotion ? 3 : 2;
}

QString WindowCardView::accessibilityLabel() const
{
    return CardAccessibility::label(entry, badgeCount, display, isIncognito, isPlayingAudio, isUsingMicrophone);
}

// An installed application is titled by its name whatever the metrics say; for other entries the
// metrics choose between the source label and the title.
QString WindowCardView::primaryLine() const
{
    if (entry.isApplication())
        return entry.applicationName;
    return metrics.usesApplicationNameAsPrimary ? entry.sourceLabel() : entry.displayTitle();
}

std::optional<QString> WindowCardView::secondaryLine() const
{
    // No value means no line at all, which differs from an empty text: infoArea() then stacks the
    // primary line alone.
    if (!metrics.showsSubtitle)
        return std::nullopt;
    return entry.isApplication() ? entry.displayTitle() : entry.sourceLabel();
}

View WindowCardView::placeholderIcon(const EnvironmentValues& env) const
{
    const double s = placeholderSide();
    if (!displayIcon.isNull())
        return image(displayIcon, true, ContentMode::fit, false).frame(s, s).id(QStringLiteral("placeholder"));
    // The symbol is sized by its font, not by a frame: a side of 56 gives about 37.5 points.
    return symbol(QStringLiteral("macwindow"), Font::system(0.67 * s, FontWeight::light),
                  env.overlayPalette.secondaryText)
        .id(QStringLiteral("placeholder"));
}

View WindowCardView::minimizedBadge() const
{
    // The order of the modifiers matters: the inner padding of 4 comes before the background and
    // so widens the capsule, while the 6 after it is clear margin to the area's edges.
    const View mark = symbol(QStringLiteral("arrow.down.right.and.arrow.up.left"),
                             Font::system(10, FontWeight::semibold), Color::white(1))
                          .padding(4)
                          .background(fill(Shape::capsule(), Color::black(0.55)))
                          .padding(6)
                          .id(QStringLiteral("minimized"));
    // The spacers push the mark to the bottom trailing corner; audioBadge() uses the top one, so
    // the two can show together.
    return vstack({spacer(), hstack({spacer(), mark}, 0)}, 0);
}

View WindowCardView::audioBadge(const EnvironmentValues& env) const
{
    const View badge =
        AudioActivityBadge{isPlayingAudio, isUsingMicrophone, CardAccessibility::audioSubject(entry), true, false}.body(
            env);
    // Returns before the spacers are added, so a silent entry gets an empty view rather than a
    // stack with nothing in it.
    if (badge.isEmpty())
        return empty();
    return vstack({hstack({spacer(), badge.padding(6).id(QStringLiteral("audio"))}, 0), spacer()}, 0);
}

View WindowCardView::thumbnailArea(const EnvironmentValues& env) const
{
    const bool atTop = metrics.contentLayout == OverlayCardMetrics::ContentLayout::artworkThenMetadata;
    const Shape outline = artworkOutline(metrics, atTop);
    // Later layers are drawn over earlier ones: fill, capture or placeholder, then the badges. The
    // fill is clipped because its outline is as tall as the card and would otherwise spill out of
    // the artwork area into the info row.
    std::vector<View> layers{
        fill(outline, env.overlayPalette.thumbnailFill).clipped().id(QStringLiteral("artworkFill"))};
    if (hasThumbnail()) {
        View capture = image(thumbnail, true, ContentMode::fit, false);
        // A capture fitted into the area reaches the card's rounded corners only when
        // it is about as wide as the area; only then is it cut to the outline.
        const double w = metrics.size.width, h = metrics.artworkHeight;
        // The smaller ratio makes the capture fit, so one of the two gaps is 0. In an area of 240
        // by 150, a capture of 1600 by 1000 has k = 0.15 and no gaps. One of 1000 by 1000 has side
        // gaps of 45; with a corner radius of 12 the reach is 18.36, so it misses the corners and
        // goes unclipped.
        const double k = std::min(w / thumbnail.width(), h / thumbnail.height());
        const double sideGap = (w - thumbnail.width() * k) / 2, edgeGap = (h - thumbnail.height() * k) / 2;
        const double reach = kCornerReach * metrics.cornerRadius;
        // A corner is touched only if both gaps are within reach. The capture gets the area's
        // frame before the clip, because the outline is computed from the rectangle it is applied
        // to.
        if (sideGap < reach && edgeGap < reach)
            capture = capture.frame(w, h).clipShape(outline);
        layers.push_back(capture.id(QStringLiteral("thumbnail")));
    } else
        layers.push_back(placeholderIcon(env));
    if (entry.isMinimized)
        layers.push_back(minimizedBadge());
    layers.push_back(audioBadge(env));
    return zstack(std::move(layers));
}

// Artwork for the layout that puts the info row first: it shows the application's icon even when a
// capture exists, and has no fill of its own. Icon and fallback symbol both get the same square,
// so a missing icon does not shift anything.
View WindowCardView::iconArtworkArea(const EnvironmentValues& env) const
{
    const double a = metrics.artworkIconSize;
    std::vector<View> layers;
    if (!displayIcon.isNull())
        layers.push_back(image(displayIcon, true, ContentMode::fit, true).frame(a, a).id(QStringLiteral("artworkIcon")));
    else
        layers.push_back(symbol(QStringLiteral("app.dashed"), Font::system(0.62 * a, FontWeight::light),
                                env.overlayPalette.secondaryText)
                             .frame(a, a)
                             .id(QStringLiteral("artworkIcon")));
    if (entry.isMinimized)
        layers.push_back(minimizedBadge());
    layers.push_back(audioBadge(env));
    return zstack(std::move(layers));
}

QString WindowCardView::countTooltip() const
{
    if (!badgeCount)
        return {};
    return CardAccessibility::countText(*badgeCount) + QStringLiteral(" windows in ") + entry.applicationName;
}

View WindowCardView::countChip(const EnvironmentValues& env) const
{
    if (!badgeCount)
        return empty();
    const OverlayPalette& pal = env.overlayPalette;
    TextStyle style = lineStyle(9, FontWeight::semibold, isSelected ? pal.text : pal.secondaryText);
    // Digits of equal width keep the chip's width the same for counts with the same number of
    // digits.
    style.font.monospacedDigits = true;
    return text(CardAccessibility::countText(*badgeCount), style)
        .padding(EdgeInsets::horizontal(5))
        .padding(EdgeInsets::vertical(1))
        .overlay(strokeBorder(Shape::roundedRectangle(6), pal.strongBorder, 1))
        .help(countTooltip())
        .id(QStringLiteral("countChip"));
}

View WindowCardView::infoArea(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    std::vector<View> items;
    // A size of 0 in the metrics turns the small icon off; without it the text lines start at the
    // row's leading edge.
    if (metrics.iconSize > 0 && !displayIcon.isNull())
        items.push_back(image(displayIcon, true, ContentMode::stretch, false)
                            .frame(metrics.iconSize, metrics.iconSize)
                            .id(QStringLiteral("smallIcon")));
    std::vector<View> lines{text(primaryLine(), lineStyle(metrics.titleFontSize, FontWeight::medium, pal.text))
                                .id(QStringLiteral("primary"))};
    if (const auto secondary = secondaryLine())
        lines.push_back(text(*secondary, lineStyle(metrics.subtitleFontSize, FontWeight::regular, pal.secondaryText))
                            .id(QStringLiteral("secondary")));
    items.push_back(vstack(std::move(lines), 1, Alignment::leading));
    // Takes up the spare width, so the badges and the count chip after it sit at the trailing end.
    items.push_back(spacer());
    if (entry.isTab())
        items.push_back(TabBadge{false}.body(env));
    if (entry.isApplication())
        items.push_back(ApplicationBadge{false}.body(env));
    items.push_back(countChip(env));
    return hstack(std::move(items), 7);
}

QString WindowCardView::contentKey(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const QString tintText = tint ? QStringLiteral("%1/%2").arg(tint->hue).arg(tint->vividness) : QStringLiteral("-");
    // The fields are joined with a control character so that neighbouring texts do not run
    // together: "ab" and "c" differ from "a" and "bc". A missing second line is written as a null
    // character to tell it from an empty one, and the application name is listed because the
    // chip's tooltip uses it. The last metrics number packs two flags: 2 for the name as primary,
    // 1 for the subtitle, 3 for both.
    return QStringList{
        QStringLiteral("card"),
        primaryLine(),
        secondaryLine().value_or(QStringLiteral("\u0000")),
        entry.applicationName,
        QString::number(int(entry.isTab())) + QString::number(int(entry.isApplication()))
            + QString::number(int(entry.isMinimized)) + QString::number(int(isSelected))
            + QString::number(int(isHovered)) + QString::number(int(reduceMotion))
            + QString::number(int(isPlayingAudio)) + QString::number(int(isUsingMicrophone)),
        QString::number(displayIcon.cacheKey()),
        hasThumbnail() ? QString::number(thumbnail.cacheKey()) : QStringLiteral("-"),
        badgeCount ? QString::number(*badgeCount) : QStringLiteral("-"),
        tintText,
        QStringLiteral("%1x%2,%3,%4,%5,%6,%7,%8,%9,%10")
            .arg(metrics.size.width)
            .arg(metrics.size.height)
            .arg(metrics.artworkHeight)
            .arg(metrics.cornerRadius)
            .arg(metrics.iconSize)
            .arg(metrics.titleFontSize)
            .arg(metrics.subtitleFontSize)
            .arg(int(metrics.contentLayout))
            .arg(metrics.artworkIconSize)
            .arg(int(metrics.usesApplicationNameAsPrimary) * 2 + int(metrics.showsSubtitle)),
        QString::number(qHashBits(&pal, sizeof(OverlayPalette))),
    }
        .join(QChar(0x1F));
}

View WindowCardView::body(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const Shape shape = cardShape(metrics);
    // The info row gets what the artwork leaves, 50 for a card of 200 with artwork of 150. Artwork
    // taller than the card gives 0 instead of a negative height.
    const double infoHeight = std::max(0.0, metrics.size.height - metrics.artworkHeight);
    const bool artworkFirst = metrics.contentLayout == OverlayCardMetrics::ContentLayout::artworkThenMetadata;
    const View artwork = (artworkFirst ? thumbnailArea(env) : iconArtworkArea(env))
                             .frame(metrics.size.width, metrics.artworkHeight)
                             .id(QStringLiteral("artwork"));
    // The padding goes inside the frame, so only the height is fixed here and the row keeps 9
    // points clear at each side.
    const View info =
        infoArea(env).padding(EdgeInsets::horizontal(9)).frame(std::nullopt, infoHeight).id(QStringLiteral("info"));
    // Everything is drawn within the card's rounded rectangle: the fill and the
    // border are that outline, the artwork's fill and capture follow it at the
    // corners, the rest is padded inside, and the glow is cut to it. So no clip
    // layer is needed for the card as a whole.
    View card = vstack(artworkFirst ? std::vector<View>{artwork, info} : std::vector<View>{info, artwork}, 0)
                    .frame(metrics.size.width, metrics.size.height)
                    .background(fill(shape, fillColor(pal)).id(QStringLiteral("fill")))
                    .overlay(strokeBorder(shape, borderColor(pal), borderWidth()).id(QStringLiteral("border")));
    // The soft inner glow of the selection; at rest it would draw nothing.
    if (isSelected)
        card = card.overlay(
            strokeBorder(shape, pal.accent.opacity(0.24), 5).blur(2).clipShape(shape).id(QStringLiteral("glow")));
    // Traits are bit flags: a card is announced as a button, and the selected bit is added to that
    // rather than replacing it.
    unsigned traits = unsigned(AccessibilityTrait::button);
    if (isSelected)
        traits |= unsigned(AccessibilityTrait::selected);
    return card.accessibilityElement(accessibilityLabel(), traits);
}

} // namespace ambrellis
