#pragma once
// TEM_CT projections of two rods of radius 40 and 15 pixels along the
// rotation axis, the larger one off the axis: chord lengths of discs, one
// 512^2 picture per degree, the rods' shadows on rows [firstRow, endRow).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <string>

#include "havrel/core/dib.h"

namespace orvane_test {

inline void WriteRodProjections(const std::filesystem::path& folder, int firstRow = 0, int endRow = 512)
{
    std::filesystem::create_directories(folder / "TEM_CT");
    for (int n = 0; n < 360; ++n) {
        const double th = n * 3.14159265358979323846 / 180.0;
        CDIB image;
        image.Create(512, 512);
        for (int c = 0; c < 512; ++c) {
            double v = 0.0;
            const struct {
                double x, y, r, density;
            } rods[] = {{-60.0, 40.0, 40.0, 1.2}, {90.0, -70.0, 15.0, 2.5}};
            for (const auto& rod : rods) {
                const double t = c - 256.0 - (rod.x * std::cos(th) + rod.y * std::sin(th));
                if (std::fabs(t) < rod.r)
                    v += rod.density * 2.0 * std::sqrt(rod.r * rod.r - t * t);
            }
            for (int r = firstRow; r < endRow; ++r)
                image.GetBits()[static_cast<std::size_t>(r) * image.Stride() + static_cast<std::size_t>(c)] =
                    static_cast<uint8_t>(std::min(255.0, v));
        }
        image.Write(folder / "TEM_CT" / ("Image_Lg_0.00_Lt_" + std::to_string(n) + ".00.bmp"));
    }
}

} // namespace orvane_test
