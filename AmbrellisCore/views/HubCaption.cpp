/*
 * Builds the caption in the middle of the radial layout's hub. HubCaptionChoice::choose picks what
 * to describe, captionOf turns the choice into a view, and hubCaption cross-fades between the
 * previous choice and the current one. The animator remembers a choice only as the string from
 * identity(), so fromIdentity() has to rebuild the leaving caption from the current state. Without
 * an animator everything appears at once in its final form.
 */
#include "views/HubCaption.h"

#include "views/Badges.h"
#include "views/ShortcutTileView.h"

#include <QCoreApplication>

#include <algorithm>

namespace ambrellis {

using namespace kit;

// Gives no geometry when the layout has no radial part, and the caption is then empty. During a
// search the hub frame is moved down by the height of the search bar.
std::optional<HubCaptionGeometry> HubCaptionGeometry::of(const OverlayLayout& layout)
{
    const auto& radial = layout.radialLayout();
    if (!radial)
        return std::nullopt;
    const double shift = layout.isSearching() ? OverlayLayout::searchBarHeight : 0;
    return HubCaptionGeometry{radial->hubFrame().offsetBy(0, shift), radial->scale(), layout.hiddenCount(),
                              int(layout.shortcutSlots().size())};
}

// The sizes follow the scale but stop at a minimum. At scale 1 they are 15, 11, 10 and 15; at
// scale 0.5 they would be 7.5, 5.5, 5 and 7.5 and become 10, 9, 9 and 14.
double HubCaptionGeometry::titleSize() const { return std::max(15 * scale, 10.0); }
double HubCaptionGeometry::sourceSize() const { return std::max(11 * scale, 9.0); }
double HubCaptionGeometry::statusSize() const { return std::max(10 * scale, 9.0); }
double HubCaptionGeometry::incognitoBadgeSize() const { return std::max(15 * scale, 14.0); }

// A hovered slot wins over the selected entry. A slot index that is out of range falls through to
// the selection instead of blanking the caption.
HubCaptionChoice HubCaptionChoice::choose(const OverlayState& state, const HubCaptionGeometry& geometry)
{
    if (const auto slot = state.hoveredSlot()) {
        // The index just past the pinned shortcuts also counts: with three pins at 0 to 2, slot 3
        // is accepted whatever shortcutSlotCount says.
        const bool plus = *slot == int(state.pinnedShortcuts().size());
        if (plus || (*slot >= 0 && *slot < geometry.shortcutSlotCount))
            return {Kind::slot, state.pinnedShortcut(*slot), std::nullopt};
    }
    if (auto entry = state.selectedEntry())
        return {Kind::summary, std::nullopt, std::move(entry)};
    return {};
}

namespace {

TextStyle rowStyle(double size, FontWeight weight, Color color, int lines, double floor)
{
    TextStyle t;
    t.font = Font::system(size, weight);
    t.color = color;
    t.lineLimit = lines;
    // Expresses the smallest font size as a ratio: size 15 with floor 10 may shrink to 0.67 of
    // itself. The cap at 1 keeps a floor above the size from asking for enlargement.
    t.minimumScaleFactor = std::min(floor / size, 1.0);
    t.truncation = Truncation::tail;
    t.alignment = TextAlignment::center;
    return t;
}

// A text that cross-fades from its previous string when it changes with `animation`.
View fadingText(const QString& key, const QString& string, const TextStyle& style, Animator* animator,
                const std::optional<Animation>& animation)
{
    if (!animator)
        return text(string, style).id(key);
    const auto fade = animator->crossFade(key, string, animation);
    // A finished fade, or one between equal strings, needs a single text. Otherwise both are
    // stacked with opacities that add up to 1: at progress 0.25 the old one has 0.75 and the new
    // one 0.25. The id is the same on each path.
    if (fade.progress >= 1 || fade.previous == fade.current)
        return text(string, style).id(key);
    return zstack({text(fade.previous, style).opacity(1 - fade.progress),
                   text(fade.current, style).opacity(fade.progress)})
        .id(key);
}

View placed(View rows, const HubCaptionGeometry& g)
{
    // The padding is applied first and so lies inside the 72 % column: a hub 200 wide gives the
    // rows 144, side insets included.
    return rows.padding(EdgeInsets::horizontal(g.sideInset()))
        .frame(0.72 * g.hub.width(), std::nullopt)
        .frame(g.hub.width(), g.hub.height());
}

View summaryCaption(const OverlayState& state, const WindowEntry& entry, const HubCaptionGeometry& g,
                    const EnvironmentValues& env, Animator* animator)
{
    const OverlayPalette& pal = env.overlayPalette;
    const HubSummary summary = state.hubSummary(entry);
    const std::optional<QString> more =
        g.hiddenCount >= 1 ? std::optional(QStringLiteral("+%1 more").arg(g.hiddenCount)) : std::nullopt;
    // The argument is true only when there is no "+N more" text and the scale is above 0.8;
    // exactly 0.8 gives false.
    const std::optional<QString> status = summary.statusLine(!more && g.scale > 0.8);

    // Texts cross-fade when the selection moves to another card.
    std::optional<Animation> animation;
    // The texts get an animation only while the entry's id is itself fading. A title that changes
    // on the same card is therefore passed none, and with reduced motion no text ever is.
    if (animator && !state.reduceMotion()) {
        const auto card =
            animator->crossFade(QStringLiteral("hub.caption.card"), entry.id(), Animation::easeInOut(0.12));
        if (card.progress < 1 && card.previous != card.current)
            animation = Animation::easeInOut(0.12);
    }

    const double S = g.sourceSize(), T = g.titleSize(), U = g.statusSize();
    std::vector<View> rows;
    if (const auto source = summary.sourceLine())
        rows.push_back(fadingText(QStringLiteral("hubCaption.source"), *source,
                                  rowStyle(S, FontWeight::medium, pal.hubSecondaryText, 1, 9), animator, animation));
    rows.push_back(fadingText(QStringLiteral("hubCaption.title"), entry.displayTitle(),
                              rowStyle(T, FontWeight::semibold, pal.text, 3, 10), animator, animation));

    const bool incognito = entry.isWindow() && state.incognitoWindowIDs().contains(entry.windowID);
    // The row is made only when it has at least one item, so an empty one never adds row spacing
    // below the title.
    if (entry.isApplication() || entry.isMinimized || incognito || status || more) {
        const TextStyle small = rowStyle(U, FontWeight::medium, pal.hubSecondaryText, 1, 9);
        std::vector<View> items;
        if (entry.isApplication())
            items.push_back(ApplicationBadge{false}.body(env).id(QStringLiteral("hubCaption.applicationBadge")));
        if (incognito)
            items.push_back(IncognitoBadge{false, g.incognitoBadgeSize()}.body(env).id(
                QStringLiteral("hubCaption.incognitoBadge")));
        if (entry.isMinimized)
            items.push_back(symbol(QStringLiteral("arrow.down.right.and.arrow.up.left"),
                                   Font::system(8, FontWeight::semibold), pal.hubSecondaryText)
                                .id(QStringLiteral("hubCaption.minimized")));
        if (status)
            items.push_back(fadingText(QStringLiteral("hubCaption.statusText"), *status, small, animator, animation));
        if (more)
            items.push_back(fadingText(QStringLiteral("hubCaption.more"), *more, small, animator, animation));
        rows.push_back(hstack(std::move(items), 4).id(QStringLiteral("hubCaption.status")));
    }

    // Without an animator the caption is simply shown or hidden. With one, the opacity comes from
    // its reveal, which gets no animation under reduced motion.
    double reveal = state.isRevealed() ? 1 : 0;
    if (animator)
        reveal = animator->reveal(QStringLiteral("hub.caption.reveal"), state.isRevealed(),
                                  state.reduceMotion() ? std::nullopt
                                                       : std::optional(Animation::easeOut(0.22).delayed(0.08)));
    return placed(vstack(std::move(rows), g.rowSpacing()), g)
        .opacity(reveal)
        .position(g.hub.midX(), g.hub.midY())
        .id(QStringLiteral("hubCaption"));
}

} // namespace

QString slotCaptionName(const std::optional<PinnedShortcut>& shortcut)
{
    return shortcut ? pinnedShortcutName(*shortcut) : QStringLiteral("Pin a link, app or shortcut");
}

View slotCaption(const std::optional<PinnedShortcut>& shortcut, const HubCaptionGeometry& g,
                 const EnvironmentValues& env)
{
    const OverlayPalette& pal = env.overlayPalette;
    // Stays as it is when no shortcut is given, which is the case for an unfilled slot.
    QString kind = QStringLiteral("Empty slot");
    if (shortcut) {
        switch (shortcut->kind()) {
        case PinnedShortcut::Kind::link: kind = QStringLiteral("Pinned link"); break;
        case PinnedShortcut::Kind::app: kind = QStringLiteral("Pinned app"); break;
        case PinnedShortcut::Kind::keys: kind = QStringLiteral("Keyboard shortcut"); break;
        }
    }
    const QString hint = shortcut ? QCoreApplication::translate("HubCaption", "Click to open · drag to reorder")
                                  : QCoreApplication::translate("HubCaption", "Click to choose");
    // The floor equals the size, so the scale factor is 1: this line never shrinks and is cut at
    // the tail instead.
    TextStyle kindStyle = rowStyle(g.sourceSize(), FontWeight::medium, pal.hubSecondaryText, 1, g.sourceSize());
    std::vector<View> rows{
        text(kind, kindStyle).id(QStringLiteral("slotCaption.kind")),
        text(slotCaptionName(shortcut), rowStyle(g.titleSize(), FontWeight::semibold, pal.text, 3, 10))
            .id(QStringLiteral("slotCaption.name")),
        text(hint, rowStyle(g.statusSize(), FontWeight::medium, pal.hubSecondaryText, 1, 9))
            .id(QStringLiteral("slotCaption.hint")),
    };
    return placed(vstack(std::move(rows), g.rowSpacing()), g)
        .position(g.hub.midX(), g.hub.midY())
        .id(QStringLiteral("slotCaption"));
}

namespace {

View captionOf(const HubCaptionChoice& choice, const OverlayState& state, const HubCaptionGeometry& geometry,
               const EnvironmentValues& env, Animator* animator)
{
    switch (choice.kind) {
    case HubCaptionChoice::Kind::slot: return slotCaption(choice.shortcut, geometry, env);
    // The entry can be dereferenced because choose() and fromIdentity() set Kind::summary only
    // together with one.
    case HubCaptionChoice::Kind::summary: return summaryCaption(state, *choice.entry, geometry, env, animator);
    case HubCaptionChoice::Kind::none: break;
    }
    return empty();
}

} // namespace

// Each slot has its own string, so moving from slot 2 to slot 3 swaps "slot:2" for "slot:3". The
// summary has one string for all entries: a new selection does not swap the whole caption, and
// summaryCaption fades its texts instead.
QString HubCaptionChoice::identity(const std::optional<int>& hoveredSlot) const
{
    switch (kind) {
    case Kind::slot: return QStringLiteral("slot:%1").arg(hoveredSlot.value_or(-1));
    case Kind::summary: return QStringLiteral("summary");
    case Kind::none: break;
    }
    return QStringLiteral("none");
}

// Reverses identity(), so the two must agree on the strings; mid(5) skips "slot:" and "slot:3"
// yields 3. The content comes from the present state: a leaving summary shows the entry selected
// now, and becomes none if the selection is gone.
HubCaptionChoice HubCaptionChoice::fromIdentity(const QString& identity, const OverlayState& state)
{
    if (identity.startsWith(QLatin1String("slot:")))
        return {Kind::slot, state.pinnedShortcut(identity.mid(5).toInt()), std::nullopt};
    if (identity == QLatin1String("summary")) {
        if (auto entry = state.selectedEntry())
            return {Kind::summary, std::nullopt, std::move(entry)};
    }
    return {};
}

View hubCaption(const OverlayState& state, const HubCaptionGeometry& geometry, const EnvironmentValues& env,
                Animator* animator)
{
    const HubCaptionChoice choice = HubCaptionChoice::choose(state, geometry);
    View shown = captionOf(choice, state, geometry, env, animator);
    if (!animator)
        return shown;
    // Hovering a slot, leaving it or moving to another swaps the captions over 0.12 s:
    // the one left fades out as the new one fades in.
    const auto swap =
        animator->crossFade(QStringLiteral("hub.caption.swap"), choice.identity(state.hoveredSlot()),
                            state.reduceMotion() ? std::nullopt : std::optional(Animation::easeInOut(0.12)));
    // Once the fade is over, or the identity has not changed, the current caption is returned
    // alone, without the extra stack.
    if (swap.progress >= 1 || swap.previous == swap.current)
        return shown;
    const View leaving = captionOf(HubCaptionChoice::fromIdentity(swap.previous, state), state, geometry, env, animator);
    std::vector<View> both;
    // Either side can be empty. Going from no caption to a slot adds only the incoming layer, and
    // leaving a slot with nothing selected adds only the outgoing one.
    if (!leaving.isEmpty())
        both.push_back(leaving.opacity(1 - swap.progress).id(QStringLiteral("hubCaption.leaving")));
    if (!shown.isEmpty())
        both.push_back(shown.opacity(swap.progress));
    if (both.empty())
        return empty();
    return zstack(std::move(both), Alignment::topLeading).id(QStringLiteral("hubCaption.swap"));
}

// Takes the geometry from the state's own layout and returns an empty view when that layout is not
// radial.
View hubCaption(const OverlayState& state, const EnvironmentValues& env, Animator* animator)
{
    const auto geometry = HubCaptionGeometry::of(state.layout());
    return geometry ? hubCaption(state, *geometry, env, animator) : empty();
}

} // namespace ambrellis
