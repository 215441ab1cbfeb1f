/*
 * Picks the diffracted beams that pass an objective aperture on an oblique grid of nx x ny points.
 * Select_Aperture_Beams shifts the aperture centre by whole grid steps, caps the radius and sets
 * the intensity threshold from ReferenceIntensity times the cut-off, then stores each kept beam's
 * indices, squared length and summed intensity.
 */
#include "havrel/imaging/beam_selection.h"

#include <algorithm>
#include <cmath>

// Empties the three arrays and zeroes the count; apertureIntensity keeps its value.
void ApertureBeams::Release()
{
    h = {};
    k = {};
    g2 = {};
    count = 0;
}

std::array<int, 2> ApertureCentreShift(const TemCondition& tem, double dx, double dy, double cosGammaStar,
                                       double sinGammaStar)
{
    const double a = tem.apertureShiftAmp, phi = tem.apertureShiftDir, l = tem.wavelength;
    // Degrees to radians; the y part uses the direction with its sign flipped.
    const double tx = a * std::cos(phi * 3.1415926 / 180.0);
    const double ty = a * std::sin(-phi * 3.1415926 / 180.0);
    // Truncated toward zero; a shift that is not a finite number (no
    // wavelength or grid step) is none, a huge one is held inside the int range.
    const auto index = [](double v) {
        if (std::isnan(v))
            return 0;
        return static_cast<int>(std::clamp(v, -1073741824.0, 1073741824.0));
    };
    if (a == 0.0)
        return {0, 0};
    // The y step subtracts cosGammaStar/sinGammaStar times tx, the share lying along the oblique x
    // axis.
    return {index(tx * 0.001 / (dx * sinGammaStar * l)),
            index(0.001 * (ty - cosGammaStar * tx / sinGammaStar) / (dy * l))};
}

double ApertureRadiusLimit(int nx, int ny, double dx, double dy, double sinGammaStar)
{
    // Keeps a four-point margin and divides by 2.5: nx=ny=64, dx=dy=0.1, sinGammaStar=1 gives
    // 60*0.1/2.5 = 2.4.
    return std::min((nx - 4) * sinGammaStar * dx / 2.5, (ny - 4) * sinGammaStar * dy / 2.5);
}

namespace {

double Intensity(const float* re, const float* im, std::size_t i)
{
    return static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i];
}

} // namespace

// Skips index 0 and returns the running maximum before its last rise: intensities (9, 2, 5, 3)
// give 2; count of 1 or less gives 0.
double ReferenceIntensity(const float* re, const float* im, int count)
{
    double m = 0.0, q = 0.0;
    for (int i = 1; i < count; ++i) {
        const double v = Intensity(re, im, static_cast<std::size_t>(i));
        if (v > m) {
            q = m;
            m = v;
        }
    }
    return q;
}

long long ApertureBeamCount(int nx, int ny, double dx, double dy, double cosGammaStar, double sinGammaStar,
                            double r)
{
    if (nx <= 0 || ny <= 0)
        return 0;
    r = std::min(r, ApertureRadiusLimit(nx, ny, dx, dy, sinGammaStar));
    const double r2 = r * r;
    long long count = 0;
    for (int j = 0; j < ny; ++j) {
        // For a power-of-two ny this folds the upper half to negative indices: ny=8, j=5 gives 5-8
        // = -3.
        const int k = j - 2 * (j & (ny / 2));
        const double ky = k * dy;
        for (int i = 0; i < nx; ++i) {
            const int h = i - 2 * (i & (nx / 2));
            const double hx = h * dx;
            // Squared oblique length about the unshifted centre, with no intensity test.
            if (r2 > ky * ky + hx * hx + 2.0 * ky * hx * cosGammaStar)
                ++count;
        }
    }
    return count;
}

double Select_Aperture_Beams(const DiffractionWaveInput& in, double r, double cutOffIntensity, ApertureBeams& beams)
{
    const int nx = in.nx, ny = in.ny;
    const double dx = in.dx, dy = in.dy, cg = in.cosGammaStar;
    const std::array<int, 2> shift = ApertureCentreShift(in.tem, dx, dy, cg, in.sinGammaStar);
    const double limit = ApertureRadiusLimit(nx, ny, dx, dy, in.sinGammaStar);
    if (r > limit)
        r = limit;
    const double r2 = r * r;
    const std::size_t total = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    // Sized for every grid point; only the first `count` entries are filled, and a missing wave
    // leaves count 0.
    beams.h.assign(total, 0);
    beams.k.assign(total, 0);
    beams.g2.assign(total, 0.0f);
    beams.count = 0;
    beams.apertureIntensity = 0.0;
    if (!in.waveRe || !in.waveIm || total == 0)
        return r;
    const double threshold = ReferenceIntensity(in.waveRe, in.waveIm, static_cast<int>(total)) * cutOffIntensity;
    for (int j = 0; j < ny; ++j) {
        const int k = j - 2 * (j & (ny / 2));
        const double ky = (k - shift[1]) * dy;
        for (int i = 0; i < nx; ++i) {
            const int h = i - 2 * (i & (nx / 2));
            const double hx = (h - shift[0]) * dx;
            const double d2 = ky * ky + hx * hx + 2.0 * ky * hx * cg;
            const double I = Intensity(in.waveRe, in.waveIm, static_cast<std::size_t>(j) * nx + i);
            if (!(r2 > d2 && I > threshold))
                continue;
            const std::size_t b = static_cast<std::size_t>(beams.count);
            beams.h[b] = h;
            beams.k[b] = k;
            // The squared length uses the unshifted h and k, unlike the aperture test.
            const double gy = dy * k, gx = dx * h;
            beams.g2[b] = static_cast<float>(gy * gy + gx * gx + 2.0 * gy * gx * cg);
            ++beams.count;
            beams.apertureIntensity += I;
        }
    }
    return r;
}
