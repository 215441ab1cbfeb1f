#pragma once
// The image window the export tests start from: an n x n grid of 1 A steps
// with square axes on an N x N display at magnification 1; the wave's real
// part counts 1 + x + 10 y along the grid, its imaginary part is 0. Not
// rendered yet.

#include <cstddef>

#include "havrel/imaging/image_formation.h"

namespace orvane_test {

inline ImageWindowState GridWindow(int n, int N)
{
    ImageWindowState w;
    w.nx = w.ny = n;
    w.dispSize = N;
    w.optics.aStar = w.optics.bStar = 1.0 / n;
    w.optics.cosGammaStar = 0.0;
    w.optics.sinGammaStar = 1.0;
    w.mag = 1.0;
    w.AllocateWave();
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            w.waveRe[static_cast<std::size_t>(y * n + x)] = static_cast<float>(1 + x + 10 * y);
    w.beams.zeroBeamIntensity = 1.0f;
    return w;
}

} // namespace orvane_test
