/*
 * Handlers here ignore input while the overlay is hidden. Wheel and arrows meet in stepSelection,
 * which moves the selection and resets the hover state. Edits to the query drop a queued
 * confirmation, tell triggerMonitor_ whether a search is active and call afterSearchChanged if
 * something changed. Return goes straight to commitSelection, while the request for the first web
 * result may be queued.
 */
#include "controller/SwitcherController.h"

#include "common/Log.h"
#include "common/Text.h"
#include "controller/TabSearch.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "overlay/SelectionMath.h"
#include "triggers/TriggerMonitor.h"

#include <QTextBoundaryFinder>

#include <cmath>

// The overlay's keys and wheel: moving the selection, editing the search, clearing or
// closing the overlay and confirming, with a confirmation held back while the local
// search sources are still loading.

namespace ambrellis {

namespace {

// Counts what a reader sees as characters: an e followed by a combining accent is 1 here but 2 in
// size(). Empty text gives 0.
qsizetype graphemeCount(const QString& text)
{
    qsizetype count = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    while (graphemes.toNextBoundary() != -1)
        ++count;
    return count;
}

// Empty text counts as blank too.
bool isBlank(const QString& text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

} // namespace

void SwitcherController::scrollReceived(double delta)
{
    if (!state_->isVisible() || state_->entries().empty())
        return;
    // NaN or an infinity is dropped before it reaches the accumulator, which is shared by
    // successive wheel events.
    if (!std::isfinite(delta))
        return;
    stepSelection(scrollAccumulator_.consume(delta));
}

void SwitcherController::arrowPressed(ArrowDirection direction)
{
    if (!state_->isVisible() || state_->entries().empty())
        return;
    stepSelection(state_->layout().selectionStep(direction));
}

void SwitcherController::stepSelection(int steps)
{
    if (steps == 0)
        return;
    const std::optional<int> current = state_->selectedIndex();
    // Callers have already made sure that the list is not empty.
    const std::optional<int> next = SelectionMath::advance(current, steps, int(state_->entries().size()));
    if (next == current)
        return;
    state_->setSelection(next);
    // With the remembered card cleared, the card under the pointer is selected once the pointer
    // moves far enough, even if it is the one hovered before.
    hoveredIndex_.reset();
    // A resting pointer must not take a keyed or scrolled selection back.
    hoverHoldPoint_ = platform_.inputTaps->pointerLocation();
    onSelectionChanged();
}

void SwitcherController::escapePressed()
{
    if (!state_->isVisible())
        return;
    // A false result means there was nothing to clear, so with a query typed the first Escape
    // clears it and the second closes the overlay.
    if (!state_->clearSearch()) {
        dismiss(std::nullopt, 0);
        return;
    }
    tabSearch_->setPendingTabSearchWindowID(std::nullopt);
    pendingSearchConfirmation_.reset();
    triggerMonitor_.setSearchActive(!state_->searchQuery().isEmpty());
    Log::overlay().debug(QStringLiteral("search cleared"));
    afterSearchChanged();
}

void SwitcherController::searchCharactersTyped(const QString& text)
{
    if (!state_->isVisible())
        return;
    // Typing cancels a queued confirmation even when the query ends up the same.
    pendingSearchConfirmation_.reset();
    const bool changed = state_->appendToSearch(text);
    const QString& query = state_->searchQuery();
    triggerMonitor_.setSearchActive(!query.isEmpty());
    if (isBlank(text)) {
        const bool endsWithWhitespace = !query.isEmpty() && query.back().isSpace();
        Log::overlay().info(QStringLiteral("whitespace typed into search; query is now %1                 "
                                           "characters and ends with whitespace: %2")
                                .arg(graphemeCount(query))
                                .arg(endsWithWhitespace ? QStringLiteral("true") : QStringLiteral("false")));
    }
    // Runs for an unchanged query too, unlike the refresh after it.
    loadBrowserTabsIfNeeded();
    if (changed)
        afterSearchChanged();
}

void SwitcherController::editSearch(SearchEdit edit)
{
    if (!state_->isVisible())
        return;
    pendingSearchConfirmation_.reset();
    // Unlike Escape, clearing an already empty query here leaves the overlay open.
    const bool changed = edit == SearchEdit::backspace ? state_->backspaceSearch() : state_->clearSearch();
    triggerMonitor_.setSearchActive(!state_->searchQuery().isEmpty());
    if (changed)
        afterSearchChanged();
}

void SwitcherController::searchBackspacePressed() { editSearch(SearchEdit::backspace); }

void SwitcherController::searchClearPressed() { editSearch(SearchEdit::clear); }

void SwitcherController::searchSelectAllPressed()
{
    if (!state_->isVisible())
        return;
    state_->selectAllSearch();
}

void SwitcherController::confirmPressed()
{
    if (!state_->isVisible())
        return;
    commitSelection(ConfirmationIntent::returnKey);
}

void SwitcherController::firstWebResultPressed()
{
    if (!state_->isVisible())
        return;
    // A query of nothing but spaces counts as empty and opens nothing.
    if (text::trimmed(state_->searchQuery()).isEmpty())
        return;
    if (!state_->isResolvingSearch()) {
        openFirstWebResult();
        return;
    }
    // The untrimmed query: the settled search must still be this very one.
    pendingSearchConfirmation_ =
        PendingSearchConfirmation{state_->presentationID(), state_->searchQuery(), ConfirmationIntent::firstWebResult};
    Log::overlay().debug(QStringLiteral("queued first-web-result until local search sources settle"));
}

} // namespace ambrellis
