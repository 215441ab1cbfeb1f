// Writes data/"Amorphous for Ronchi.bmp": the amorphous specimen that the
// Ronchigram is traced through.
//
// Built and run by hand from the repository root, output committed:
//
//   g++ -std=c++17 -O2 -o /tmp/make_amorphous_ronchi tools/make_amorphous_ronchi.cpp
//   /tmp/make_amorphous_ronchi "data/Amorphous for Ronchi.bmp"
//
// The picture is the projected potential of a random amorphous carbon film:
// 1024 x 1024 pixels of 0.075 A (a 76.8 A square field, periodic at its
// edges so that the Ronchigram's wrapping shows no seam), 30 A thick, at the
// density of evaporated carbon, 2.0 g/cm^3 (17 750 atoms). The atoms sit at
// uniformly random positions drawn from an xorshift128 generator with a fixed
// seed, so every run writes the same bytes. Each atom contributes the
// projected potential of the Doyle-Turner (1968) carbon factor,
//   v(r) = 47.878 sum_i a_i (4 pi / b_i) exp(-4 pi^2 r^2 / b_i)  (V A),
// taken out to 3 A. The sum is mapped to grey levels linearly between its
// 0.5 % and 99.5 % quantiles (clipped outside), high potential bright, and
// written as an 8-bit BMP with a grey palette, bottom row first.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 1024;
constexpr double kPixel = 0.075;      // A
constexpr double kThickness = 30.0;   // A
constexpr double kDensity = 2.0;      // g/cm^3
constexpr double kCarbonMass = 12.011;
constexpr double kAvogadro = 6.02214e23;
constexpr double kCutoff = 3.0;       // A
constexpr double kPi = 3.14159265358979;

// Doyle-Turner carbon: a1..a4 (A), b1..b4 (A^2).
constexpr double kA[4] = {2.3100, 1.0200, 1.5886, 0.8650};
constexpr double kB[4] = {20.8439, 10.2075, 0.5687, 51.6512};

struct Xorshift128 {
    uint32_t x = 123456789, y = 362436069, z = 521288629, w = 88675123;
    uint32_t Next()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = (w ^ (w >> 19)) ^ (t ^ (t >> 8));
        return w;
    }
    // [0, 1)
    double Uniform() { return Next() / 4294967296.0; }
};

double ProjectedPotential(double r2)
{
    double v = 0.0;
    for (int i = 0; i < 4; ++i)
        v += kA[i] * (4.0 * kPi / kB[i]) * std::exp(-4.0 * kPi * kPi * r2 / kB[i]);
    return 47.878 * v;
}

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.bmp>\n", argv[0]);
        return 2;
    }
    const double side = kSize * kPixel;
    const int atoms =
        static_cast<int>(std::lround(kDensity / kCarbonMass * kAvogadro * 1e-24 * side * side * kThickness));
    const int reach = static_cast<int>(std::ceil(kCutoff / kPixel));

    std::vector<double> field(static_cast<size_t>(kSize) * kSize, 0.0);
    Xorshift128 rng;
    for (int n = 0; n < atoms; ++n) {
        const double ax = rng.Uniform() * kSize;  // pixels
        const double ay = rng.Uniform() * kSize;
        rng.Uniform();  // depth: drawn for the record, the projection ignores it
        const int cx = static_cast<int>(ax), cy = static_cast<int>(ay);
        for (int dy = -reach; dy <= reach; ++dy) {
            const double ry = (cy + dy + 0.5 - ay) * kPixel;
            const int y = ((cy + dy) % kSize + kSize) % kSize;
            for (int dx = -reach; dx <= reach; ++dx) {
                const double rx = (cx + dx + 0.5 - ax) * kPixel;
                const double r2 = rx * rx + ry * ry;
                if (r2 > kCutoff * kCutoff)
                    continue;
                const int x = ((cx + dx) % kSize + kSize) % kSize;
                field[static_cast<size_t>(y) * kSize + x] += ProjectedPotential(r2);
            }
        }
    }

    std::vector<double> sorted = field;
    std::sort(sorted.begin(), sorted.end());
    const double lo = sorted[sorted.size() * 5 / 1000];
    const double hi = sorted[sorted.size() * 995 / 1000];

    std::vector<uint8_t> bmp;
    const uint32_t offset = 14 + 40 + 256 * 4;
    const uint32_t imageBytes = static_cast<uint32_t>(kSize) * kSize;  // rows of 1024: no padding
    Put16(bmp, 0x4D42);
    Put32(bmp, offset + imageBytes);
    Put32(bmp, 0);
    Put32(bmp, offset);
    Put32(bmp, 40);
    Put32(bmp, kSize);
    Put32(bmp, kSize);
    Put16(bmp, 1);
    Put16(bmp, 8);
    Put32(bmp, 0);
    Put32(bmp, imageBytes);
    Put32(bmp, 0);
    Put32(bmp, 0);
    Put32(bmp, 256);
    Put32(bmp, 0);
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c)
            bmp.push_back(static_cast<uint8_t>(i));
        bmp.push_back(0);
    }
    // Row 0 of the field is the top of the picture; the file starts with the bottom row.
    for (int row = kSize - 1; row >= 0; --row)
        for (int x = 0; x < kSize; ++x) {
            const double g = (field[static_cast<size_t>(row) * kSize + x] - lo) / (hi - lo) * 255.0;
            bmp.push_back(static_cast<uint8_t>(std::clamp(std::lround(g), 0L, 255L)));
        }

    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bmp.data(), 1, bmp.size(), f) != bmp.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%d atoms, potential %.2f .. %.2f V A mapped to 0 .. 255\n", atoms, lo, hi);
    return 0;
}
