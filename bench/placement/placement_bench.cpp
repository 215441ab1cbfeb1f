// Where a panel opens among many windows: the search over every place of a
// 4-pixel grid of the screen (KeepingSight), its rows shared among all
// cores against the same search on one thread. Run side by side; the
// ratio of the two is the figure. The screen is one a user reaches at 1920 x 1080
// after two Calc TEM Image runs, a cluster run, imported images, the 3-D
// view and the beam simulator.
#include <benchmark/benchmark.h>

#include <vector>

#include "havrel/core/ui/grid_search.h"
#include "havrel/core/ui/window_placement.h"

namespace {

constexpr int kSubCaption = 24;
constexpr int kPanelCaption = 20;

PlacementScene Crowded1920()
{
    const QRect area(0, 38, 1920, 1042);
    PlacementScene scene;
    scene.keepClear = {QRect(1700, 46, 214, 237), QRect(0, 0, 1920, 38)};
    auto add = [&](const QRect& f, bool sub) {
        const QRect caption(f.topLeft(), QSize(f.width(), sub ? kSubCaption : kPanelCaption));
        const QRect box = sub ? QRect(f.right() + 1 - 24, f.top() + 3, 18, 18)
                              : QRect(f.right() + 1 - kPanelCaption, f.top(), kPanelCaption, kPanelCaption);
        if (sub) {
            scene.parts.push_back(caption);
        } else {
            scene.others.push_back(f);
            scene.captions.push_back(caption);
            scene.newest = f;
        }
        scene.stacked.push_back({f, caption, box, QRect(), sub ? area : QRect(), false, sub ? f.adjusted(4, kSubCaption, -4, -4) : QRect(), false, false, {}});
    };
    for (const QPoint p : {QPoint(10, 48), QPoint(44, 82), QPoint(78, 116), QPoint(112, 150), QPoint(1168, 174),
                           QPoint(0, 110), QPoint(0, 134), QPoint(0, 158), QPoint(8, 182), QPoint(8, 206),
                           QPoint(16, 230), QPoint(8, 254), QPoint(8, 278), QPoint(16, 302)})
        add(QRect(p, QSize(520, 540)), true);
    add(QRect(0, 38, 483, 503), true);
    add(QRect(678, 835, 167, 187), true);
    for (const QRect& f : {QRect(636, 150, 531, 665), QRect(656, 170, 531, 665), QRect(1031, 305, 889, 775),
                           QRect(845, 38, 855, 869), QRect(0, 541, 678, 539)})
        add(f, false);
    return scene;
}

const QRect kScreen(0, 0, 1920, 1080);
// An Image Control laid out beside its image, over captions.
const QRect kChosen(0, 40, 531, 665);

// Argument: the threads (0: every core).
void BM_KeepingSight(benchmark::State& state)
{
    const PlacementScene scene = Crowded1920();
    GridSearchThreads() = static_cast<unsigned>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(KeepingSight(kChosen, QRect(), kScreen, scene, kPanelCaption));
    GridSearchThreads() = 0;
}

} // namespace

BENCHMARK(BM_KeepingSight)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
