/*
 * Builds the small marks on cards as view trees, working from the flags in each struct and the
 * palette in the environment. The application and tab badges share one outlined builder, while the
 * audio, incognito and close marks compose their own shapes. Each view that gets drawn is hidden
 * from accessibility, and the badges, unlike the close button, also attach a tooltip. The wording
 * comes from static functions that need no badge instance, so a card's label can be put together
 * without building a view.
 */
#include "views/Badges.h"

#include <algorithm>
#include <cmath>

namespace ambrellis {

using namespace kit;

namespace {

// Padding is applied before the background, so the ring encloses the padded content instead of
// hugging the symbol and text.
View kindBadge(bool isOnAccent, const QString& symbolName, const QString& label, const QString& tip,
               const EnvironmentValues& env)
{
    const OverlayPalette& pal = env.overlayPalette;
    const Color fg = isOnAccent ? pal.onAccentSecondaryText : pal.secondaryText;
    TextStyle style;
    style.font = Font::system(9, FontWeight::semibold);
    style.color = fg;
    // On an accent card the ring takes the text colour at half strength, which keeps it fainter
    // than the label it surrounds.
    const Color ring = isOnAccent ? pal.onAccentSecondaryText.opacity(0.5) : pal.border;
    return hstack({symbol(symbolName, Font::system(8, FontWeight::medium), fg), text(label, style)}, 2)
        .padding(EdgeInsets{0, 4, 0, 4})
        .padding(EdgeInsets{1, 0, 1, 0})
        .background(strokeBorder(Shape::roundedRectangle(5), ring, 1))
        .accessibilityHidden()
        .help(tip);
}

} // namespace

QString ApplicationBadge::tooltip() { return QStringLiteral("An installed application; selecting it opens the app"); }

View ApplicationBadge::body(const EnvironmentValues& env) const
{
    return kindBadge(isOnAccent, QStringLiteral("arrow.up.forward.app"), QStringLiteral("App"), tooltip(), env);
}

QString TabBadge::tooltip() { return QStringLiteral("An open browser tab"); }

View TabBadge::body(const EnvironmentValues& env) const
{
    return kindBadge(isOnAccent, QStringLiteral("square.on.square"), QStringLiteral("Tab"), tooltip(), env);
}

QString AudioActivityBadge::word(Subject subject)
{
    return subject == Subject::tab ? QStringLiteral("tab") : QStringLiteral("app");
}

QString AudioActivityBadge::tooltip(bool isPlaying, bool isRecording, Subject subject)
{
    const QString w = word(subject);
    // The combined case has to be tested first: either single test below would also match it and
    // leave the other activity out.
    if (isPlaying && isRecording)
        return QStringLiteral("This ") + w + QStringLiteral(" is playing audio and using the microphone");
    if (isPlaying)
        return QStringLiteral("This ") + w + QStringLiteral(" is playing audio");
    if (isRecording)
        return QStringLiteral("This ") + w + QStringLiteral(" is using the microphone");
    return {};
}

QStringList AudioActivityBadge::accessibilityPhrases(bool isPlaying, bool isRecording, Subject subject)
{
    QStringList out;
    const QString w = word(subject);
    // Two independent tests, not a chain: with both flags set a tab yields "tab using microphone"
    // and then "tab playing audio", and with neither the list is empty.
    if (isRecording)
        out << w + QStringLiteral(" using microphone");
    if (isPlaying)
        out << w + QStringLiteral(" playing audio");
    return out;
}

View AudioActivityBadge::body(const EnvironmentValues& env) const
{
    // Returning here also keeps the artwork capsule from being drawn around an empty row.
    if (!isPlaying && !isRecording)
        return empty();
    const OverlayPalette& pal = env.overlayPalette;
    const Font font = Font::system(isOverArtwork ? 10 : 9, FontWeight::semibold);
    std::vector<View> glyphs;
    if (isRecording) {
        // Over artwork the microphone keeps its fixed orange whatever the palette.
        const Color mic = isOverArtwork ? Color::rgb8(255, 159, 10) : pal.microphoneIndicator;
        glyphs.push_back(symbol(QStringLiteral("mic.fill"), font, mic));
    }
    if (isPlaying) {
        // Artwork takes precedence over accent: with both flags set the speaker is white, because
        // the dark capsule, not the card, is then behind it.
        const Color speaker = isOverArtwork ? Color::white(1) : isOnAccent ? pal.onAccentText : pal.text;
        glyphs.push_back(symbol(QStringLiteral("speaker.wave.2.fill"), font, speaker));
    }
    View v = hstack(std::move(glyphs), 3);
    // The padding comes first so that the capsule reaches 4 points beyond the glyphs.
    if (isOverArtwork)
        v = v.padding(4).background(fill(Shape::capsule(), Color::black(0.55)));
    return v.accessibilityHidden().help(tooltip(isPlaying, isRecording, subject));
}

namespace {
// A side that is negative or not a number draws an empty badge, not a broken frame.
double usableSide(double size) { return std::isfinite(size) && size > 0 ? size : 0; }
} // namespace

// The default side of 14 gives 0.98, which is raised to 1; a side of 20 gives 1.4. An unusable
// side counts as 0 and so also yields 1.
double IncognitoBadge::ringWidth() const { return std::max(0.07 * usableSide(size), 1.0); }

QString IncognitoBadge::tooltip() { return QStringLiteral("Incognito window"); }

View IncognitoBadge::body(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const Color ring = isOnAccent ? pal.onAccentSecondaryText : pal.secondaryText;
    // One checked side feeds both the font and the frame, so the glyph keeps its proportion: 8.12
    // points in a badge of 14.
    const double side = usableSide(size);
    return symbol(QStringLiteral("eyeglasses"), Font::system(0.58 * side, FontWeight::bold), Color::white(1))
        .frame(side, side)
        .background(fill(Shape::circle(), Color::white(0.12)))
        .overlay(strokeBorder(Shape::circle(), ring, ringWidth()))
        .accessibilityHidden()
        .help(tooltip());
}

// Hover changes only the ring and cross colours. The frame stays at the constant side in both
// states, so the area to hit-test does not shift under the pointer.
View CloseButtonView::body(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    return zstack({
                      fill(Shape::circle(), pal.chipFill),
                      strokeBorder(Shape::circle(), isActive ? pal.strongBorder : pal.border, 1),
                      symbol(QStringLiteral("xmark"), Font::system(8, FontWeight::bold),
                             isActive ? pal.text : pal.secondaryText),
                  })
        .frame(side, side)
        .shadow({Color::black(0.25), 2, 0, 1})
        .accessibilityHidden();
}

} // namespace ambrellis
