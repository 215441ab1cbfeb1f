#pragma once
// Test pictures for image matching: pairs of Gaussian blobs, one bright and
// one dark of the same size, inside the inscribed disc on a grey (128)
// background. The pairs cancel, so the mean is the background and the disc
// mask with the mean leaves no edge.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace orvane_test {

// An n x n picture of `pairs` blob pairs drawn from `seed`, blob widths
// (sigma, pixels) in [wMin, wMax). `reach` > 0 adds each blob only within
// reach x its width of its centre (faster on large pictures).
inline std::vector<uint8_t> BlobPicture(int n, unsigned seed, int pairs, double wMin, double wMax, double reach = 0)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> pos(0.25 * n, 0.75 * n), amp(40.0, 100.0), width(wMin, wMax);
    std::vector<double> f(static_cast<std::size_t>(n) * n, 128.0);
    double a = 0, w = 0;
    for (int b = 0; b < 2 * pairs; ++b) {
        if (b % 2 == 0) {
            a = amp(gen);
            w = width(gen);
        } else {
            a = -a;
        }
        const double cx = pos(gen), cy = pos(gen);
        int x0 = 0, x1 = n, y0 = 0, y1 = n;
        if (reach > 0) {
            const int r = static_cast<int>(reach * w);
            x0 = std::max(0, static_cast<int>(cx) - r);
            x1 = std::min(n, static_cast<int>(cx) + r);
            y0 = std::max(0, static_cast<int>(cy) - r);
            y1 = std::min(n, static_cast<int>(cy) + r);
        }
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                f[static_cast<std::size_t>(y) * n + x] +=
                    a * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * w * w));
    }
    std::vector<uint8_t> out(f.size());
    for (std::size_t i = 0; i < f.size(); ++i)
        out[i] = static_cast<uint8_t>(std::lround(std::clamp(f[i], 0.0, 255.0)));
    return out;
}

} // namespace orvane_test
