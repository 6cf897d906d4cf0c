/*
 * Measures the header of a card's menu in two situations: built from nothing and drawn, and
 * redrawn after the hovered button changes. Both use the same browser card and draw into an image
 * at twice the view's size. The first makes a new view and image in each iteration; the second
 * keeps both, so that its figure holds the hover change and the redraw alone.
 */
#include "views/CardMenuHeaderView.h"

#include <QImage>

#include <benchmark/benchmark.h>

using namespace ambrellis;
using Kind = CardMenuItem::Kind;

namespace {

CardMenuHeaderView::Content browserCard()
{
    CardMenuHeaderView::Content c;
    c.details.title = QStringLiteral("A long page title that needs two lines to be shown in the header");
    c.details.applicationName = QStringLiteral("Web Browser");
    c.details.source = QStringLiteral("example.com");
    c.details.identifyingSource = QStringLiteral("example.com");
    c.details.rows = {{QStringLiteral("Tabs"), QStringLiteral("12")},
                      {QStringLiteral("Window"), QStringLiteral("1 of 2")}};
    c.thumbnail = QImage(968, 604, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is filled to give the same picture on every run.
    c.thumbnail->fill(Qt::gray);
    c.windowControls = {CardMenuItem::of(Kind::minimizeWindow), CardMenuItem::of(Kind::closeWindow)};
    c.contents = {CardMenuItem::searchWindowTabs(12)};
    // The condition picks the list to append to: the first four tiles go to moveResize, and once
    // it holds four the rest go to fillArrange.
    for (WindowTile t : WindowTiles::allCases)
        (c.moveResize.size() < 4 ? c.moveResize : c.fillArrange).push_back(CardMenuItem::tileWindow(t));
    c.placement = {CardMenuItem::of(Kind::enterFullScreen)};
    return c;
}

// Opening the menu: the header is built and drawn once.
void BM_CardMenuHeaderBuildAndDraw(benchmark::State& state)
{
    const auto content = browserCard();
    CardMenuHoverModel hover;
    for (auto _ : state) {
        CardMenuHeaderView view(content, &hover, nullptr);
        // Twice the pixels with a device pixel ratio of 2 keeps the image's logical size equal to
        // the view's.
        QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        view.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_CardMenuHeaderBuildAndDraw)->Unit(benchmark::kMillisecond);

// Moving the pointer to another button: the model publishes and the buttons redraw.
void BM_CardMenuHoverMove(benchmark::State& state)
{
    const auto content = browserCard();
    // Declared before the view, which is given its address, so that it is destroyed after it.
    CardMenuHoverModel hover;
    CardMenuHeaderView view(content, &hover, nullptr);
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    bool left = false;
    for (auto _ : state) {
        // Alternates the two halves, beginning with the left one, so that no iteration sets the
        // button that is already hovered.
        left = !left;
        hover.setHovered(CardMenuItem::tileWindow(left ? WindowTile::leftHalf : WindowTile::rightHalf), true);
        view.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_CardMenuHoverMove)->Unit(benchmark::kMillisecond);

} // namespace
