// The backdrop's blur for one presentation: the full-resolution Gaussian of the
// panel's area (what every material cost before) against the shared blur made once
// and upsampled over 25 wedge-sized pieces, over a 1400 x 1400 pt panel; and the
// small blurs of shadows, rims and scrims.

#include "platform/Backdrop.h"
#include "platform/simulated/SimulatedBackdrop.h"

#include <QPainter>

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

// range(0): scale; range(1): 0 the Gaussian of the panel's area, 1 the shared blur
// and 25 pieces of it.
void BM_BackdropBlur(benchmark::State& state)
{
    const double scale = double(state.range(0));
    SimulatedBackdrop desk({2560, 1600});
    const QImage picture = desk.picture(scale);
    const QRect panel(QPoint(400, 100) * int(scale), QSize(1400, 1400) * int(scale));
    const BackdropRequest request{VisualEffectMaterial::hudWindow, true, false};
    for (auto _ : state) {
        if (state.range(1) == 0) {
            benchmark::DoNotOptimize(backdropMaterial(picture, panel, request, scale).constBits());
            continue;
        }
        const BlurredBackdrop shared(picture, panel, backdropBlurSigma(scale));
        for (int i = 0; i < 25; ++i) {
            const QRect piece(panel.x() + (i % 5) * panel.width() / 5, panel.y() + (i / 5) * panel.height() / 5,
                              int(180 * scale), int(140 * scale));
            benchmark::DoNotOptimize(shared.material(piece, request).constBits());
        }
    }
    state.SetLabel(QStringLiteral("1400 x 1400 pt panel, scale %1, %2")
                       .arg(scale)
                       .arg(state.range(1) ? "shared blur + 25 wedge pieces" : "Gaussian of the whole area")
                       .toStdString());
}
BENCHMARK(BM_BackdropBlur)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// A silhouette the size of a wedge's shadow or rim layer: 200 x 120 pt with a
// rounded shape inside, blurred as shadows, rims and scrims blur it.
QImage silhouette(double scale, QImage::Format format)
{
    QImage img(int(200 * scale), int(120 * scale), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 120, 220, 230));
    p.drawRoundedRect(QRectF(30 * scale, 20 * scale, 140 * scale, 80 * scale), 12 * scale, 12 * scale);
    p.end();
    return format == QImage::Format_Alpha8 ? img.convertToFormat(QImage::Format_Alpha8) : img;
}

// range(0): scale; range(1): the deviation in tenths of a point.
void BM_AlphaBlur(benchmark::State& state)
{
    const double scale = double(state.range(0)), sigma = double(state.range(1)) / 10 * scale;
    const QImage source = silhouette(scale, QImage::Format_Alpha8);
    for (auto _ : state) {
        QImage a = source.copy();
        gaussianBlurAlpha(a, sigma);
        benchmark::DoNotOptimize(a.constBits());
    }
    state.SetLabel(
        QStringLiteral("200 x 120 pt coverage, scale %1, deviation %2 px").arg(scale).arg(sigma).toStdString());
}
BENCHMARK(BM_AlphaBlur)->ArgsProduct({{1, 2}, {4, 25, 50, 100}})->Unit(benchmark::kMicrosecond);

// The same for a colour layer (blurs of multicoloured content).
void BM_ColorBlur(benchmark::State& state)
{
    const double scale = double(state.range(0)), sigma = double(state.range(1)) / 10 * scale;
    const QImage source = silhouette(scale, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QImage a = source.copy();
        gaussianBlur(a, sigma);
        benchmark::DoNotOptimize(a.constBits());
    }
    state.SetLabel(
        QStringLiteral("200 x 120 pt colour layer, scale %1, deviation %2 px").arg(scale).arg(sigma).toStdString());
}
BENCHMARK(BM_ColorBlur)->ArgsProduct({{1, 2}, {4, 25, 50, 100}})->Unit(benchmark::kMicrosecond);

} // namespace
