/*
 * Turns a structure-factor map into drawable spots for the Fhkl picture. FhklMapSpots walks the
 * low-index reflections in four quadrants and scales their intensities with FhklDrawingScale. It
 * sizes each disc logarithmically through FhklRadiusFactor and FhklSpotRadius, places the spot
 * from the two base vectors and the angle between them, and labels it through FhklLabel in one of
 * four modes. Signed indices reach the FFT-ordered grid through FhklGridIndex, which wraps
 * negative indices to the top end of the grid. The remaining functions handle wheel zoom, the
 * palette, and conversion of the rendered picture to a DIB.
 */
#include "havrel/imaging/fhkl_map.h"

#include <algorithm>
#include <cmath>

#include "havrel/core/dib.h"
#include "havrel/core/text_format.h"
#include "havrel/imaging/diffraction_pattern.h"

namespace {

// This value of pi is used to express phases in units of pi.
constexpr double kPi = 3.1415926535;

// Row kp and column hp of the row-major grid. For example, with nx = ny = 256, hp = -1 and kp = 2,
// the column is 255, the row is 2, and the offset is 2 * 256 + 255 = 767.
std::size_t GridOffset(const StructureFactorMap& map, int hp, int kp)
{
    return static_cast<std::size_t>(FhklGridIndex(kp, map.ny)) * static_cast<std::size_t>(map.nx) +
           static_cast<std::size_t>(FhklGridIndex(hp, map.nx));
}

} // namespace

double FhklRadiusFactor(double maxIntensity)
{
    const double l = std::log10(maxIntensity);
    // log10 of 0 is -inf, of a negative or NaN maximum NaN: no scale then.
    if (!(l > 0.0) || !std::isfinite(l))
        return 0.0;
    // This factor makes the brightest spot 4 pixels in radius. For example, a maximum of 1e4 gives
    // l = 4, a factor of 1, and FhklSpotRadius returns trunc(1 * 4) = 4.
    return 4.0 / l;
}

int FhklSpotRadius(double radiusFactor, double intensity)
{
    // For example, with a factor of 1, an intensity of 100 gets radius 2, while an intensity of 5
    // truncates to 0 and so takes the minimum of 1.
    const double r = std::trunc(radiusFactor * std::log10(intensity));
    // Below 1 (0, negative for values under 1, NaN): the smallest disc.
    if (!(r >= 1.0))
        return 1;
    // The cap keeps the conversion to int in range when the factor or the intensity is huge.
    return r > 1e6 ? 1000000 : static_cast<int>(r);
}

double FhklDrawingScale(double maxIntensity)
{
    // A map whose maximum is positive but no more than kMinIntensityMin is scaled up so that its
    // maximum becomes kFhklDrawnMaximum. Any other maximum is drawn unscaled.
    return maxIntensity > 0.0 && maxIntensity <= kMinIntensityMin ? kFhklDrawnMaximum / maxIntensity : 1.0;
}

int FhklGridIndex(int signedIndex, int n) { return signedIndex >= 0 ? signedIndex : n + signedIndex; }

std::string FhklLabelHkl(const StructureFactorMap& map, int hp, int kp)
{
    // The hkl of grid point (hp, kp) is the combination hp g1 + kp g2. For example, g1 = (1 0 0),
    // g2 = (0 1 1), hp = 2 and kp = -1 give "2 -1 -1".
    const int h = hp * map.g1.h + kp * map.g2.h;
    const int k = hp * map.g1.k + kp * map.g2.k;
    const int l = hp * map.g1.l + kp * map.g2.l;
    return StrPrintf("%d %d %d", h, k, l);
}

std::string FhklLabelAmplitude(const StructureFactorMap& map, int hp, int kp)
{
    const float f = std::sqrt(map.intensity[GridOffset(map, hp, kp)]);
    return StrPrintf("%.4g", kPotentialScale * static_cast<double>(f) / map.cellVolume);
}

std::string FhklLabelPhase(const StructureFactorMap& map, int hp, int kp)
{
    const std::size_t p = GridOffset(map, hp, kp);
    const float re = map.reF[p], im = map.imF[p];
    double phase;
    // atan2 is bypassed for a zero real part, so a purely imaginary value gives exactly ±0.5 and 0
    // + 0i gives 0. Otherwise the phase lies in -1..1; for example, re = -1 and im = 0 print
    // 1.000.
    if (re == 0.0f)
        phase = im > 0.0f ? 0.5 : (im < 0.0f ? -0.5 : 0.0);
    else
        phase = static_cast<double>(std::atan2(im, re)) / kPi;
    return StrPrintf("%.3lf", phase);
}

std::string FhklLabelDSpacing(const StructureFactorMap& map, int hp, int kp)
{
    // The origin has no spacing, so it prints 0.000 instead of dividing by zero.
    if (hp == 0 && kp == 0)
        return StrPrintf("%.3lf", 0.0);
    const double a = hp * map.g1.length;
    const double b = kp * map.g2.length;
    // d = 1 / |hp g1 + kp g2|, found by the law of cosines. For example, lengths 0.5 and 0.5 with
    // cos = 0 and hp = kp = 1 give 1 / sqrt(0.5) = 1.414.
    return StrPrintf("%.3lf", 1.0 / std::sqrt(a * a + b * b + 2.0 * a * b * map.cosG1G2));
}

std::string FhklLabel(const StructureFactorMap& map, int mode, int hp, int kp)
{
    switch (mode) {
    case kLabelHkl:
        return FhklLabelHkl(map, hp, kp);
    case kLabelAmplitude:
        return FhklLabelAmplitude(map, hp, kp);
    case kLabelPhase:
        return FhklLabelPhase(map, hp, kp);
    case kLabelDSpacing:
        return FhklLabelDSpacing(map, hp, kp);
    default:
        // An unknown mode gives an empty label.
        return {};
    }
}

FhklIndexRange FhklDrawingRange(const StructureFactorMap& map)
{
    // This is the same bound that FhklMapSpots visits. For example, a 256 grid gives maxH = 63 and
    // a range of -63..62.
    const int maxH = map.nx / 4 - 1, maxK = map.ny / 4 - 1;
    return FhklIndexRange{-maxH, maxH - 1, -maxK, maxK - 1};
}

std::vector<FhklSpot> FhklMapSpots(const StructureFactorMap& map, const FhklMapView& view)
{
    std::vector<FhklSpot> spots;
    const std::size_t cells = static_cast<std::size_t>(std::max(map.nx, 0)) * static_cast<std::size_t>(std::max(map.ny, 0));
    // A grid under 4 on a side would have maxH of 0 or less. Arrays shorter than the grid are
    // refused, so every GridOffset used below stays inside them.
    if (map.nx < 4 || map.ny < 4 || map.intensity.size() < cells || map.reF.size() < cells || map.imF.size() < cells)
        return spots;
    const int maxH = map.nx / 4 - 1, maxK = map.ny / 4 - 1;
    const double scale = FhklDrawingScale(map.maxIntensity);
    // The factor comes from the scaled maximum, so spot radii are measured on the same scale as v.
    const double kR = FhklRadiusFactor(map.maxIntensity * scale);
    const int half = view.size / 2;
    for (int j = 0; j < maxK; ++j)
        for (int i = 0; i < maxH; ++i) {
            // Starting i and j at 0 gives the non-negative indices, while -i-1 and -j-1 give the
            // negative ones. As a result, each pair in -maxH..maxH-1 by -maxK..maxK-1 is visited
            // exactly once; with maxH = 2, hp takes the values 0, 1, -1 and -2.
            const int quad[4][2] = {{i, j}, {-i - 1, j}, {-i - 1, -j - 1}, {i, -j - 1}};
            for (const auto& q : quad) {
                const int hp = q[0], kp = q[1];
                const double v = map.intensity[GridOffset(map, hp, kp)] * scale;
                // The negated test also skips NaN intensities.
                if (!(v > view.minIntensity))
                    continue;
                // g2 lies along y and g1 at the angle between the two vectors. Positions are in
                // pixels from the centre, truncated toward zero.
                const double xd = std::trunc(view.mag * map.g1.length * hp * map.sinG1G2);
                const double yd = std::trunc(view.mag * (map.g2.length * kp + map.g1.length * hp * map.cosG1G2));
                // Only inside the half of the picture on the reflection's own side.
                if (hp >= 0 ? !(xd < half) : !(xd > -half))
                    continue;
                if (kp >= 0 ? !(yd < half) : !(yd > -half))
                    continue;
                FhklSpot s;
                s.hp = hp;
                s.kp = kp;
                s.x = static_cast<int>(xd);
                s.y = static_cast<int>(yd);
                s.radius = FhklSpotRadius(kR, v);
                s.label = FhklLabel(map, view.labelMode, hp, kp);
                spots.push_back(std::move(s));
            }
        }
    return spots;
}

double FhklWheelZoom(double mag, int wheelDelta)
{
    if (wheelDelta == 0)
        return mag;
    // Every wheel event moves the zoom by one fixed step, whatever the delta's size, and the
    // result is then clamped to kFhklMinMag..kFhklMaxMag.
    mag += wheelDelta < 0 ? -kFhklWheelStep : kFhklWheelStep;
    return std::clamp(mag, kFhklMinMag, kFhklMaxMag);
}

void SetFhklMapPalette(RGBQUAD* palette)
{
    // The palette must hold 256 entries. RGBQUAD is ordered blue, green, red, so entries 1..79 are
    // a green ramp, 80..159 are red, 160..254 are blue and 255 is white.
    palette[0] = RGBQUAD{0, 0, 0, 0};
    for (int i = 1; i < 80; ++i)
        palette[i] = RGBQUAD{0, static_cast<uint8_t>(i), 0, 0};
    for (int i = 80; i < 160; ++i)
        palette[i] = RGBQUAD{0, 0, 200, 0};
    for (int i = 160; i < 255; ++i)
        palette[i] = RGBQUAD{200, 0, 0, 0};
    palette[255] = RGBQUAD{255, 255, 255, 0};
}

bool FhklPictureToDib(const uint8_t* bgrx, int size, int stride, CDIB& dib)
{
    return GrayPictureToDib(bgrx, size, stride, &SetFhklMapPalette, dib);
}
