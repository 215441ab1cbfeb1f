// The window tests' search for a place that keeps every caption and close
// box in sight (tests/support/wm_free_place.h), done for each window placed
// in a step whose covering must be judged: it must take well under a second.
// The hardest case: a screen of 1920 x 1080 with 40 windows (36 result
// windows in cascades, three panels, a window in front over the whole
// area), a small window to place, so that every position of the grid is
// tried and fails only at the last test (its own caption under the window
// in front).
//
//   wm_place_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <vector>

#include "wm_free_place.h"

namespace {

namespace wm = orvane::test::wm;

wm::PlainWindow Window(const QRect& frame, const QRect& area, bool sub)
{
    wm::PlainWindow w;
    w.frame = frame;
    w.caption = QRect(frame.topLeft(), QSize(frame.width(), 24));
    w.closeBox = QRect(frame.right() - 23, frame.top() + 3, 18, 18);
    w.area = area;
    w.subWindow = sub;
    return w;
}

void BM_NoPlaceOnAFullScreen(benchmark::State& state)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect area(0, 38, 1920, 1042);
    std::vector<wm::PlainWindow> windows;
    for (int i = 0; i < 36; ++i)
        windows.push_back(Window(QRect(10 + 34 * (i % 4) + 440 * (i / 12), 48 + 34 * (i % 12), 520, 540), area, true));
    windows.push_back(Window(QRect(1100, 60, 159, 179), area, true));  // the one placed
    const std::size_t placed = windows.size() - 1;
    for (int i = 0; i < 3; ++i)
        windows.push_back(Window(QRect(636 + 300 * i, 150 + 20 * i, 531, 665), screen, false));
    windows.push_back(Window(QRect(0, 30, 1920, 1050), screen, false));
    const std::vector<QRect> keepOff = {QRect(1700, 60, 200, 30), QRect(1700, 100, 200, 30)};
    for (auto _ : state) {
        const auto at = wm::FreePlace(windows, placed, keepOff);
        benchmark::DoNotOptimize(at);
    }
}
BENCHMARK(BM_NoPlaceOnAFullScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
