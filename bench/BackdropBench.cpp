// The backdrop's blur for one presentation: the full-resolution Gaussian of the
// panel's area (what every material cost before) against the shared blur made once
// and upsampled over 25 wedge-sized pieces, over a 1400 x 1400 pt panel.

#include "platform/Backdrop.h"
#include "platform/simulated/SimulatedBackdrop.h"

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
