// The overlay's root over the desktop picture: the empty states and the search band.

#include "Gallery.h"
#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "views/OverlayView.h"
#include "views/kit/Render.h"

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

QString schemeName(ColorScheme s) { return s == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// Draws one page of the root. The state starts with an empty list of windows, and prepare() then
// changes it, so the layout has to be read after that call.
void writeRoot(gallery::Writer& w, ColorScheme scheme, SimulatedBackdrop& desk, const QString& name,
               const std::function<void(OverlayState&)>& prepare)
{
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState state(defaults, clock);
    state.setAvailableContentWidth(1440);
    state.setAvailableContentHeight(875);
    state.setLayoutStyle(OverlayLayoutStyle::spiral);
    state.load({}, std::nullopt, std::nullopt);
    prepare(state);
    const OverlayView view{state, std::nullopt};
    const OverlayLayout layout = state.layout();
    // An active search needs 52 more in height for its band; without it the band would not fit in
    // the picture.
    const Size size{layout.contentPanelSize().width, layout.contentPanelSize().height + (layout.isSearching() ? 52 : 0)};
    // Centre the panel on the desktop picture so the backdrop has something to blur.
    const Point origin{(1600 - size.width) / 2, (1000 - size.height) / 2};
    // One pixel per point is enough here: the picture is stretched to the page, which is itself
    // rendered at scale 2.
    const QImage under = desk.picture(1).copy(QRect(int(origin.x), int(origin.y), int(size.width), int(size.height)));
    const View page = image(under, true, ContentMode::stretch).overlay(view.body(EnvironmentValues::forScheme(scheme)));
    w.write(QStringLiteral("root-%1-%2").arg(name, schemeName(scheme)), renderImage(page, size, {&desk, origin, 2}));
}

} // namespace

GALLERY_PAGES([](gallery::Writer& w, ColorScheme scheme, SimulatedBackdrop& desk) {
    writeRoot(w, scheme, desk, QStringLiteral("empty"), [](OverlayState&) {});
    writeRoot(w, scheme, desk, QStringLiteral("search-miss"),
              [](OverlayState& s) { s.appendToSearch(QStringLiteral("quarterly report")); });
    // The text must be there before it can be selected, so the append comes first.
    writeRoot(w, scheme, desk, QStringLiteral("search-selected"), [](OverlayState& s) {
        s.appendToSearch(QStringLiteral("a long query that runs past the capsule's room and keeps its tail"));
        s.selectAllSearch();
    });
    // The wait is begun and never finished, so the page stays in its loading state.
    writeRoot(w, scheme, desk, QStringLiteral("tab-scope-loading"), [](OverlayState& s) { s.beginAwaitingTabScope(); });
    // Goes straight to the failure with a message long enough to need wrapping.
    writeRoot(w, scheme, desk, QStringLiteral("tab-scope-failure"), [](OverlayState& s) {
        s.finishTabScopeWithoutTabs(QStringLiteral("Couldn\u2019t find tabs in this window. The browser did not answer "
                                                   "in time, so try again in a moment."),
                                    std::nullopt);
    });
});
