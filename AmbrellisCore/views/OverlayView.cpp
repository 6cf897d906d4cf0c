/*
 * Turns the overlay's state into one view tree and changes nothing in that state. body sets the
 * palette, then layers the backdrop, either the empty state or the cards, and the search field;
 * the cards come from OverlayArrangements for the flat styles and RadialArrangement for the
 * wheels. The empty states work from a small set of facts taken from the state, so their choice of
 * message can be followed without it. The height of the search band is worked out the same way in
 * body and arrangement, and the two have to agree.
 */
#include "views/OverlayView.h"

#include "views/EffectBackgrounds.h"
#include "views/OverlayArrangements.h"
#include "views/kit/Text.h"

#include <QTextBoundaryFinder>

namespace ambrellis {

using namespace kit;

namespace {

// Both draws the query and measures it in visibleSearchQuery; with two different fonts the
// shortened text would no longer fit its space.
const Font searchFont = Font::system(20, FontWeight::semibold);

TextStyle style(double size, FontWeight weight, Color color, bool centred = false)
{
    TextStyle t;
    t.font = Font::system(size, weight);
    t.color = color;
    // The one flag sets limit and alignment together: leading text is held to a single line,
    // centred text gets a limit of 0.
    t.lineLimit = centred ? 0 : 1;
    t.alignment = centred ? TextAlignment::center : TextAlignment::leading;
    return t;
}

View stateIcon(const QString& name, const OverlayPalette& pal)
{
    return symbol(name, Font::system(26, FontWeight::light), pal.secondaryText);
}

View message(const QString& s, const OverlayPalette& pal, bool centred = false)
{
    return text(s, style(12, FontWeight::medium, pal.text, centred));
}

View detail(const QString& s, const OverlayPalette& pal, bool centred = false)
{
    return text(s, style(10, FontWeight::regular, pal.secondaryText, centred));
}

const QString ellipsis = QStringLiteral("\u2026");

} // namespace

bool OverlayView::showsBackdrop() const
{
    // With entries present, the list alone sits on a shared backdrop. The search capsule's shadow
    // and the wheel also depend on this answer.
    return state.entries().empty() || state.layoutStyle() == OverlayLayoutStyle::list;
}

View OverlayView::body(const EnvironmentValues& baseEnv) const
{
    // Works on a copy, so a palette set by the caller is replaced by the one for its colour scheme
    // while its other values pass through.
    EnvironmentValues env = baseEnv;
    env.overlayPalette = OverlayPalette::forScheme(env.colorScheme);

    const OverlayLayout layout = state.layout();
    const Size content = layout.contentPanelSize();
    // The band adds to the panel's height rather than taking space from the content: content 400
    // high makes a frame of 452 while searching. It follows the layout's isSearching, whereas the
    // field itself follows showsSearch.
    const double band = layout.isSearching() ? searchBandHeight : 0;

    std::vector<View> layers;
    if (showsBackdrop())
        layers.push_back(backdrop(env));
    if (state.entries().empty()) {
        // The column's own margins come first and the band's height is added on top of them, so
        // the message stays below the search field.
        layers.push_back(vstack({emptyState(EmptyStateFacts::of(state), env)}, 6)
                             .id(QStringLiteral("emptyColumn"))
                             .padding(EdgeInsets{22, 28, 22, 28})
                             .id(QStringLiteral("emptyColumn.padded"))
                             .padding(EdgeInsets{band, 0, 0, 0}));
    } else {
        // The identity follows the presentation id, so cards shown under a new id are not taken
        // for a continuation of the earlier ones.
        layers.push_back(arrangement(env).id(QString::number(state.presentationID())));
    }
    if (state.showsSearch())
        layers.push_back(searchField(env));

    return zstack(std::move(layers))
        .frame(content.width, content.height + band)
        .accessibilityContainer(accessibilityLabel);
}

View OverlayView::backdrop(const EnvironmentValues& env) const
{
    // The radius 16 is used by the material, the clip and the border alike; changing one alone
    // would leave the edge and the fill out of line.
    const Shape rounded = Shape::roundedRectangle(16, true);
    const VisualEffectBackground material{VisualEffectMaterial::hudWindow, 16};
    return material.body(env).clipShape(rounded).overlay(strokeBorder(rounded, env.overlayPalette.border, 1));
}

View OverlayView::arrangement(const EnvironmentValues& env) const
{
    const OverlayLayout layout = state.layout();
    const Size content = layout.contentPanelSize();
    const double band = layout.isSearching() ? searchBandHeight : 0;
    // Every arrangement places its children at absolute panel coordinates, so the
    // frame only provides the coordinate space.
    View styled;
    switch (state.layoutStyle()) {
    // The flat arrangements take the animator directly; the radial one gets its animator through
    // the wheel resources instead.
    case OverlayLayoutStyle::strip: styled = OverlayArrangements(state, hoveredIndex, env, animator).strip(); break;
    case OverlayLayoutStyle::grid: styled = OverlayArrangements(state, hoveredIndex, env, animator).grid(); break;
    case OverlayLayoutStyle::list: styled = OverlayArrangements(state, hoveredIndex, env, animator).list(); break;
    case OverlayLayoutStyle::circular:
    case OverlayLayoutStyle::spiral:
        styled = RadialArrangement(state, hoveredIndex, env, wheel, showsBackdrop()).radial();
        break;
    }
    return zstack({styled}, Alignment::topLeading).frame(content.width, content.height + band);
}

std::vector<std::pair<QString, View>> OverlayView::hubMotionLayers(const EnvironmentValues& baseEnv) const
{
    const OverlayLayoutStyle style = state.layoutStyle();
    // Returns nothing in the same cases in which body draws no wheel, so no layer is offered that
    // has no counterpart in the tree.
    if (state.entries().empty() || (style != OverlayLayoutStyle::circular && style != OverlayLayoutStyle::spiral))
        return {};
    EnvironmentValues env = baseEnv;
    env.overlayPalette = OverlayPalette::forScheme(env.colorScheme);
    // Built from the same palette and arguments as the wheel in arrangement, which is what lets
    // these layers stand in for those of body(env).
    return RadialArrangement(state, hoveredIndex, env, wheel, showsBackdrop()).hubMotionLayers();
}

View OverlayView::searchField(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const bool selected = state.isQuerySelected();

    TextStyle queryStyle;
    queryStyle.font = searchFont;
    queryStyle.color = pal.text;
    queryStyle.lineLimit = 1;
    const QString shown = visibleSearchQuery();
    View query = shown.isEmpty() ? empty() : text(shown, queryStyle);
    if (!query.isEmpty()) {
        // A selected query gets a highlight and 3 of side padding. Unselected, the background
        // remains at opacity 0, so the tree keeps its shape when the selection changes.
        query = query.padding(EdgeInsets::horizontal(selected ? 3 : 0))
                    .background(fill(Shape::roundedRectangle(3, true), pal.accent.opacity(selected ? 0.32 : 0)));
    }
    // Hidden by opacity rather than removed, so the caret still takes up its width of 2 while the
    // query is selected.
    const View caret = fill(Shape::rectangle(), pal.accent).frame(2, 22).opacity(selected ? 0 : 1);

    // The capsule casts a shadow only when no backdrop lies behind it. The fixed height matches
    // the band that body reserves, and the spacer below keeps the row at the top.
    const View row = hstack({symbol(QStringLiteral("magnifyingglass"), Font::system(15, FontWeight::semibold), pal.text),
                             hstack({query, caret}, 0)},
                            8)
                         .padding(EdgeInsets{9, 18, 9, 18})
                         .background(fill(Shape::capsule(), pal.chipFill))
                         .overlay(strokeBorder(Shape::capsule(), pal.border, 1))
                         .shadow(Shadow{Color::black(showsBackdrop() ? 0 : 0.25), 6, 0, 2})
                         .id(QStringLiteral("searchCapsule"))
                         .frame(std::nullopt, searchBandHeight);

    return vstack({row, spacer(0)}, 0).allowsHitTesting(false);
}

QString OverlayView::visibleSearchQuery() const
{
    return visibleSearchQuery(state.searchQuery(), state.layout().contentPanelSize().width,
                              [](const QString& s) { return measureWidth(s, searchFont); });
}

QString OverlayView::visibleSearchQuery(const QString& query, double panelWidth,
                                        const std::function<double(const QString&)>& width)
{
    // A panel 400 wide leaves 311 for text. If nothing is left, at 89 or less, the query is
    // returned uncut; the negated test treats a NaN width the same way.
    const double budget = panelWidth - 61 - 28;
    if (!(budget > 0) || width(query) <= budget)
        return query;
    // Drop whole grapheme clusters from the front so the end, where typing happens,
    // stays in view and no emoji or combining sequence is cut in half.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, query);
    // With every character and the ellipsis 10 wide and a budget of 40, "abcdef" is tried as 70,
    // 60 and 50 wide before "…def" fits at 40. Each try measures the text again.
    qsizetype start = 0;
    while (start < query.size()) {
        const QString candidate = ellipsis + query.mid(start);
        if (width(candidate) <= budget)
            return candidate;
        graphemes.setPosition(int(start));
        const qsizetype next = graphemes.toNextBoundary();
        // The finder answers -1 when there is no further boundary; stopping here prevents an
        // endless loop.
        if (next <= start)
            break;
        start = next;
    }
    // Not even the last cluster fitted behind the ellipsis, so the ellipsis stands alone, whether
    // or not it fits itself.
    return ellipsis;
}

// The values fill the fields by position, and several are bools, so a changed order would compile
// and show the wrong message.
OverlayView::EmptyStateFacts OverlayView::EmptyStateFacts::of(const OverlayState& state)
{
    // A strip scope has its tabs whatever the scripted fetch is doing.
    return {state.tabScope().has_value(), state.isAwaitingTabScope(),
            state.tabScopeFailure(),      state.hasLoadedTabs() || state.isStripTabScope(),
            state.searchQuery(),          state.isResolvingSearch()};
}

View OverlayView::emptyState(const EmptyStateFacts& facts, const EnvironmentValues& env)
{
    // Tab scope goes before search text, and waiting for a scope or failing to get one counts as
    // being in it. A query typed there thus gets the message about tabs, not the one about
    // windows.
    if (facts.hasTabScope || facts.isAwaitingTabScope || facts.tabScopeFailure)
        return tabScopeEmptyView(facts, env);
    if (!facts.searchQuery.isEmpty())
        return searchMissView(facts, env);
    const OverlayPalette& pal = env.overlayPalette;
    return vstack({stateIcon(QStringLiteral("macwindow.badge.plus"), pal),
                   message(QStringLiteral("No switchable windows are open"), pal)},
                  6);
}

View OverlayView::tabScopeEmptyView(const EmptyStateFacts& facts, const EnvironmentValues& env)
{
    const OverlayPalette& pal = env.overlayPalette;
    View line;
    // The order is the priority: a failure hides everything else, and loading hides a search miss.
    // With tabs loaded and the query "abc" the search line shows; the same facts while awaiting a
    // scope show "Looking for tabs…".
    if (facts.tabScopeFailure)
        line = message(*facts.tabScopeFailure, pal, true);
    else if (!facts.hasLoadedTabs || facts.isAwaitingTabScope)
        line = message(QStringLiteral("Looking for tabs\u2026"), pal);
    else if (!facts.searchQuery.isEmpty())
        line = message(QStringLiteral("No tabs in this window match that search"), pal, true);
    else
        line = message(QStringLiteral("No tabs in this window"), pal);
    return vstack(
        {stateIcon(QStringLiteral("magnifyingglass"), pal), line, detail(QStringLiteral("Esc to go back"), pal)}, 6);
}

View OverlayView::searchMissView(const EmptyStateFacts& facts, const EnvironmentValues& env)
{
    const OverlayPalette& pal = env.overlayPalette;
    // While matches are still being looked up, an empty result is not final, so the text does not
    // yet say that nothing matches.
    if (facts.isResolvingSearch) {
        return vstack({stateIcon(QStringLiteral("magnifyingglass"), pal),
                       message(QStringLiteral("Looking for matches\u2026"), pal),
                       detail(QStringLiteral("Checking browser tabs and installed applications"), pal, true),
                       detail(QStringLiteral("Esc to clear"), pal)},
                      6);
    }
    return vstack({stateIcon(QStringLiteral("magnifyingglass"), pal),
                   message(QStringLiteral("No windows or applications match"), pal),
                   detail(QStringLiteral("Esc to clear"), pal)},
                  6);
}

} // namespace ambrellis
