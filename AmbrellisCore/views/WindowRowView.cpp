/*
 * Turns a window entry and its state flags into two view trees: a fixed-height list row and a
 * large preview of the selection. Both builders read only their own fields and the palette in the
 * environment, so they share no state and can run in any order. The row gets its fill and spoken
 * label from separate methods, and its text colours from the selection flag. The preview lays its
 * marks over the image and puts a caption below, with wording that depends on whether the entry is
 * an application, a tab or a window. A row needs an entry, while the preview also works without
 * one.
 */
#include "views/WindowRowView.h"

#include "views/Badges.h"
#include "views/WindowCardView.h"

#include <cmath>

namespace ambrellis {

using namespace kit;

namespace {

// Long text is cut at its end instead of wrapping, so no title can outgrow the fixed heights of
// the row and the caption.
TextStyle lineStyle(double size, FontWeight weight, Color color)
{
    TextStyle s;
    s.font = Font::system(size, weight);
    s.color = color;
    s.lineLimit = 1;
    s.truncation = Truncation::tail;
    return s;
}

// A whole number of points for the size text; a side that is not a finite number
// above one point has no size to show.
std::optional<QString> wholePoints(double v)
{
    if (!std::isfinite(v) || v <= 1)
        return std::nullopt;
    // Drops the fraction instead of rounding, so 1279.9 gives "1279". The 'f' format with no
    // decimals keeps large values out of exponent notation.
    return QString::number(std::trunc(v), 'f', 0);
}

} // namespace

// MARK: Row

Color WindowRowView::background(const OverlayPalette& pal) const
{
    // The first match wins: selection hides hover, and either of them hides the tint. The tint is
    // used only by a row at rest, at full strength.
    if (isSelected)
        return pal.accentFill;
    if (isHovered)
        return pal.strongBorder.opacity(0.35);
    if (!tint)
        return Color::clear();
    return pal.blend(pal.cardFill, tint, 1);
}

QString WindowRowView::accessibilityLabel() const
{
    return CardAccessibility::label(entry, badgeCount, display, isIncognito, isPlayingAudio, isUsingMicrophone);
}

View WindowRowView::body(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const Color secondary = isSelected ? pal.onAccentSecondaryText : pal.secondaryText;
    std::vector<View> items;
    if (!displayIcon.isNull())
        items.push_back(image(displayIcon, true, ContentMode::stretch, false).frame(26, 26).id(QStringLiteral("icon")));
    else
        items.push_back(symbol(QStringLiteral("macwindow"), Font::system(16, FontWeight::light), secondary)
                            .frame(26, 26)
                            .id(QStringLiteral("icon")));
    items.push_back(
        vstack({text(entry.sourceLabel(), lineStyle(14, isSelected ? FontWeight::semibold : FontWeight::medium,
                                                    isSelected ? pal.onAccentText : pal.text))
                    .id(QStringLiteral("source")),
                text(entry.displayTitle(), lineStyle(11, FontWeight::regular, secondary)).id(QStringLiteral("title"))},
               0, Alignment::leading));
    // Takes up the slack, so the marks added after it end up at the right edge however short the
    // title is.
    items.push_back(spacer());
    if (entry.isTab())
        items.push_back(TabBadge{isSelected}.body(env));
    if (entry.isApplication())
        items.push_back(ApplicationBadge{isSelected}.body(env));
    items.push_back(
        AudioActivityBadge{isPlayingAudio, isUsingMicrophone, CardAccessibility::audioSubject(entry), false, isSelected}
            .body(env));
    if (entry.isMinimized)
        items.push_back(symbol(QStringLiteral("arrow.down.right.and.arrow.up.left"),
                               Font::system(9, FontWeight::semibold), secondary)
                            .id(QStringLiteral("minimized")));
    // Tests whether a count is present, not its value, so a count of 0 would still be drawn.
    // Equal-width digits keep the mark from shifting when the number changes.
    if (badgeCount) {
        TextStyle count = lineStyle(10, FontWeight::semibold, secondary);
        count.font.monospacedDigits = true;
        items.push_back(text(CardAccessibility::countText(*badgeCount), count).id(QStringLiteral("count")));
    }
    const Shape shape = Shape::roundedRectangle(8);
    const Color fillColour = background(pal);
    // Only the height is fixed; the width is left to the arrangement. The padding goes inside that
    // frame, so the background added next covers the full row.
    View row = hstack(std::move(items), 9).padding(EdgeInsets::horizontal(9)).frame(std::nullopt, height);
    // An untinted row at rest lets the list's own backdrop show through.
    if (fillColour.alpha > 0)
        row = row.background(fill(shape, fillColour).id(QStringLiteral("background")));
    unsigned traits = unsigned(AccessibilityTrait::button);
    if (isSelected)
        traits |= unsigned(AccessibilityTrait::selected);
    // Everything in the row lies inside its padding, well within the rounded
    // outline its background fills: the row needs no clip of its own.
    return row.accessibilityElement(accessibilityLabel(), traits);
}

// MARK: Preview

bool WindowPreviewView::hasThumbnail() const
{
    return !thumbnail.isNull() && thumbnail.width() > 0 && thumbnail.height() > 0;
}

QString WindowPreviewView::titleLine() const
{
    if (!entry)
        return {};
    // An application is titled by its name, so metaLine() leaves the name out for it and puts it
    // first for tabs and windows.
    return entry->isApplication() ? entry->applicationName : entry->displayTitle();
}

QString WindowPreviewView::metaLine() const
{
    if (!entry)
        return {};
    // Parts are collected first and joined at the end, so a missing one leaves no stray dot. An
    // incognito window of 1280.5 by 800 gives its application name, then "Incognito", then "1280 ×
    // 800".
    QStringList parts;
    if (entry->isApplication()) {
        parts << QStringLiteral("Application") << QStringLiteral("Return to open");
    } else if (entry->isTab()) {
        // The tab is dereferenced below without a check of its own, so isTab() must hold only for
        // an entry whose tab is set.
        parts << entry->applicationName << QStringLiteral("Tab");
        // No empty part while the tab's address has not arrived.
        const QString host = entry->tab->host();
        if (!host.isEmpty())
            parts << host;
    } else {
        parts << entry->applicationName;
        if (isIncognito)
            parts << QStringLiteral("Incognito");
        // A minimized window shows that word in place of its size, never both.
        if (entry->isMinimized) {
            parts << QStringLiteral("Minimized");
        } else {
            const auto w = wholePoints(entry->frame.width());
            const auto h = wholePoints(entry->frame.height());
            // Both sides must be usable. A frame 1 wide and 800 high shows no size at all instead
            // of half of one.
            if (w && h)
                parts << *w + QStringLiteral(" \u00D7 ") + *h;
        }
    }
    return parts.join(QStringLiteral("  \u00B7  "));
}

QString WindowPreviewView::accessibilityLabel() const
{
    if (!entry)
        return QStringLiteral("No window selected");
    if (entry->isApplication())
        return QStringLiteral("Open ") + entry->applicationName + QStringLiteral(", installed application");
    QString label =
        QStringLiteral("Preview of ") + entry->applicationName + QStringLiteral(", ") + entry->displayTitle();
    if (isIncognito)
        label += QStringLiteral(", incognito");
    for (const QString& phrase : AudioActivityBadge::accessibilityPhrases(isPlayingAudio, isUsingMicrophone,
                                                                          CardAccessibility::audioSubject(*entry)))
        label += QStringLiteral(", ") + phrase;
    if (display)
        label += QStringLiteral(", Screen ") + QString::number(display->number);
    return label;
}

View WindowPreviewView::image(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const Shape shape = Shape::roundedRectangle(10);
    View content;
    // The capture comes first, then the icon, then a generic symbol, so the frame is never blank.
    // The kit:: prefix is needed because this method's own name hides the free function image().
    if (hasThumbnail() && !showsIconInsteadOfThumbnail)
        content = kit::image(thumbnail, true, ContentMode::fit, false).id(QStringLiteral("thumbnail"));
    else if (!displayIcon.isNull())
        content =
            kit::image(displayIcon, true, ContentMode::fit, true).frame(iconSide(), iconSide()).id(QStringLiteral("icon"));
    else
        content = symbol(QStringLiteral("macwindow"), Font::system(40, FontWeight::light), pal.secondaryText)
                      .id(QStringLiteral("placeholder"));
    // The fill lies under the content and shows where a fitted capture leaves bars. The border is
    // laid on after the clip, so the clip cannot cut into it.
    return zstack({fill(shape, pal.thumbnailFill), content}).clipShape(shape).overlay(strokeBorder(shape, pal.border, 1));
}

View WindowPreviewView::liveBadge(const EnvironmentValues& env) const
{
    // A live mark needs an image to refer to, so the flag alone is not enough.
    if (!showsLiveBadge || !hasThumbnail())
        return empty();
    const Color live = env.overlayPalette.liveIndicator;
    TextStyle style = lineStyle(9, FontWeight::semibold, live);
    style.tracking = 0.6;
    return hstack({fill(Shape::circle(), live).frame(6, 6), text(QStringLiteral("LIVE"), style)}, 5)
        .padding(EdgeInsets::horizontal(8))
        .padding(EdgeInsets::vertical(3))
        .background(fill(Shape::capsule(), Color::black(0.5)))
        .id(QStringLiteral("live"));
}

View WindowPreviewView::caption(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    std::vector<View> items;
    // Without an icon nothing is put in its place, and the text starts at the left edge.
    if (!displayIcon.isNull())
        items.push_back(
            kit::image(displayIcon, true, ContentMode::fit, false).frame(32, 32).id(QStringLiteral("captionIcon")));
    items.push_back(
        vstack({text(titleLine(), lineStyle(15, FontWeight::semibold, pal.text)).id(QStringLiteral("titleLine")),
                text(metaLine(), lineStyle(12, FontWeight::regular, pal.secondaryText)).id(QStringLiteral("metaLine"))},
               1, Alignment::leading));
    items.push_back(spacer());
    return hstack(std::move(items), 10).frame(std::nullopt, 34);
}

View WindowPreviewView::body(const EnvironmentValues& env) const
{
    // Checks for an entry first because the preview may have none; the subject then falls back to
    // the application.
    const AudioActivityBadge::Subject subject =
        entry && entry->isTab() ? AudioActivityBadge::Subject::tab : AudioActivityBadge::Subject::application;
    const View marks = hstack(
        {liveBadge(env), AudioActivityBadge{isPlayingAudio, isUsingMicrophone, subject, true, false}.body(env)}, 6);
    std::vector<View> block{image(env)};
    // With no marks in the stack the padded corner layer is left out. Otherwise the marks sit 12
    // points in from the image's top right corner, set by the stack's alignment below.
    if (!marks.node().children.empty())
        block.push_back(marks.padding(12));
    return vstack({zstack(std::move(block), Alignment::topTrailing).id(QStringLiteral("imageBlock")), caption(env)}, 12)
        .accessibilityElement(accessibilityLabel());
}

} // namespace ambrellis
