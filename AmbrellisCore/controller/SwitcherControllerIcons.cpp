/*
 * Requests site icons for the overlay's cards and stores them in the overlay state as they arrive.
 * Tab cards get the site icon layered with the application's, while web searches with a prompt
 * destination get it plain. Both methods skip cards that already have an icon, and both pass the
 * card id and the presentation id of the request along with the result, so a late answer stays
 * tied to the presentation that asked for it.
 */
#include "browsers/BrowserFaviconService.h"
#include "browsers/ComposedIcons.h"
#include "controller/BrowserRequests.h"
#include "controller/BrowserWindows.h"
#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"

namespace ambrellis {

namespace {

// Bounds the icon requests one change of the list can start.
constexpr std::size_t maximumTabIconCandidates = 48;
constexpr double composedIconScale = 2;

} // namespace

void SwitcherController::refreshTabIcons()
{
    if (!state_->isVisible())
        return;
    const int presentationID = state_->presentationID();
    std::vector<WindowEntry> candidates;
    for (const WindowEntry& entry : state_->entries()) {
        // Cards that already have an icon use up no places, so a later call reaches further down a
        // long list.
        if (entry.isTab() && !state_->siteIconsByEntryID().contains(entry.id()))
            candidates.push_back(entry);
        // Tested after each push, so the loop stops at exactly 48. Private tabs count as well: 48
        // candidates with 5 private ones start 43 requests.
        if (candidates.size() == maximumTabIconCandidates)
            break;
    }
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    for (const WindowEntry& card : candidates) {
        // Tabs of private windows are never requested, and nobody takes their place.
        if (!card.tab->allowsFaviconRequest)
            continue;
        browserWindows_->requestStarted();
        deliverOnMainThread<std::optional<QImage>>(
            browserFavicons().favicon(card.tab->url, false), platform_.mainThread,
            [weak, applicationIcon = card.applicationIcon, entryID = card.id(),
             presentationID](std::optional<QImage> image) {
                auto self = weak.lock();
                if (!self)
                    return;
                // Comes before the image is checked, so a fetch without a result also balances its
                // requestStarted.
                self->browserWindows_->requestAnswered();
                if (!image || image->isNull())
                    return;
                QImage site = *image;
                // Makes one pixel one unit: a 32-pixel image marked with ratio 2 would otherwise
                // measure 16.
                site.setDevicePixelRatio(1);
                const QImage icon = applicationIcon.isNull()
                                        ? site
                                        : BrowserWindowIcon::layered(site, applicationIcon).image(composedIconScale);
                // The tint is sampled from the site icon alone, so the application icon layered
                // with it has no effect on the color.
                self->state_->setTabIcon(icon, IconTint::sampled(site), entryID, presentationID);
            });
    }
}

void SwitcherController::refreshPromptIcons()
{
    if (!state_->isVisible())
        return;
    const int presentationID = state_->presentationID();
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    for (const WindowEntry& entry : state_->entries()) {
        // Unlike the tab icons, these requests have no limit besides the length of the list.
        if (!entry.isWebSearch() || entry.webSearch->destination.kind != WebSearch::Destination::Kind::prompt)
            continue;
        const QString entryID = entry.id();
        if (state_->siteIconsByEntryID().contains(entryID))
            continue;
        const QString homePage = WebSearch::endpoints().homePage(entry.webSearch->destination.provider);
        browserWindows_->requestStarted();
        deliverOnMainThread<std::optional<QImage>>(browserFavicons().favicon(homePage, false), platform_.mainThread,
                                                   [weak, entryID, presentationID](std::optional<QImage> image) {
                                                       auto self = weak.lock();
                                                       if (!self)
                                                           return;
                                                       self->browserWindows_->requestAnswered();
                                                       if (!image || image->isNull())
                                                           return;
                                                       QImage site = *image;
                                                       site.setDevicePixelRatio(1);
                                                       self->state_->setWebResultIcon(site, IconTint::sampled(site),
                                                                                      entryID, presentationID);
                                                   });
    }
}

} // namespace ambrellis
