/*
 * Turns a DiffractionRecord into drawable pieces: the beam spots with screen offsets, radii and
 * labels, the aperture and phase-plate circles, the pattern palette with its 8-bit picture
 * conversion, and CBED renderings at 8-bit, 16-bit and float depth. Spot work reads the record's
 * intensity grid through signed (h, k) indices, and negative indices are stored from the end of
 * each row or column through GridIndex and Offset. The CBED renderers first pick a source through
 * CbedSource, which rewrites patternMean, patternMax and patternMin on the record, so the scale
 * they compute next uses that fresh maximum. Every renderer clears its output before any early
 * return, so a failed render leaves a blank picture.
 */
#include "havrel/imaging/diffraction_pattern.h"

#include <algorithm>
#include <cmath>

#include "havrel/core/dib.h"
#include "havrel/core/text_format.h"

namespace {

constexpr double kPi = 3.1415926535;

// Negative indices count back from the end of the axis: with n = 8, -1 maps to 7 and -4 to 4,
// while 0..3 stay as they are.
int GridIndex(int signedIndex, int n) { return signedIndex >= 0 ? signedIndex : n + signedIndex; }

// Row-major offset in which k picks a row of nx entries and h picks the column: with nx = ny = 8,
// (h, k) = (-1, 2) gives 2*8 + 7 = 23.
std::size_t Offset(const DiffractionRecord& d, int h, int k)
{
    return static_cast<std::size_t>(GridIndex(k, d.ny)) * static_cast<std::size_t>(d.nx) +
           static_cast<std::size_t>(GridIndex(h, d.nx));
}

bool InGrid(const DiffractionRecord& d, int h, int k)
{
    // The signed range is -n/2 up to n - n/2 - 1, so n = 8 allows -4..3 and an odd n = 5 allows
    // -2..2; outside it, GridIndex would land on another beam's entry or out of range.
    return h >= -d.nx / 2 && h < d.nx - d.nx / 2 && k >= -d.ny / 2 && k < d.ny - d.ny / 2;
}

float Sample(const std::vector<float>& a, const DiffractionRecord& d, int h, int k)
{
    const std::size_t p = Offset(d, h, k);
    // Beams outside the grid, or past the end of a short array, read as 0 instead of indexing out
    // of range.
    return InGrid(d, h, k) && p < a.size() ? a[p] : 0.0f;
}

// Integer part of a double held within the int range.
int TruncToInt(double v)
{
    // NaN fails self-comparison and gives 0; other values are clamped to ±1e9 before the cast, so
    // infinities and huge values never overflow int.
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}

} // namespace

double ClampDiffMag(double mag)
{
    // The negated comparison sends NaN, which fails every comparison, to the lower bound along
    // with values below it.
    if (!(mag >= kDiffMagMin))
        return kDiffMagMin;
    return std::min(mag, kDiffMagMax);
}

double ClampMinIntensity(double minIntensity)
{
    if (!(minIntensity >= kMinIntensityMin))
        return kMinIntensityMin;
    return std::min(minIntensity, kMinIntensityMax);
}

int Round_Half_Away(double x)
{
    // Rounding the magnitude makes halves go away from zero: -2.5 gives trunc(3.0) = 3 and then
    // -3, while 2.4 gives 2.
    const double r = std::trunc(std::fabs(x) + 0.5);
    return TruncToInt(x < 0.0 ? -r : r);
}

double PatternRadiusFactor(double patternMax)
{
    // The +1 keeps the logarithm at 0 for a zero maximum. With patternMax = 1 the log is about 5
    // and the factor about 0.8, so the strongest beam lands near the top radius 4.
    const double l = std::log10(patternMax * 1e5 + 1.0);
    if (!(l > 0.0) || !std::isfinite(l))
        return 0.0;
    return 4.0 / l;
}

double PatternDrawingScale(double patternMax)
{
    // The limit is computed in float to match the single-precision threshold of DiffPatternSpots.
    // With kMinIntensityMin = 0.001 the limit is about 5e-7, so a maximum of 2e-7 is drawn with
    // factor 5e6.
    const double lowest = static_cast<double>(0.0005f * static_cast<float>(kMinIntensityMin));
    return patternMax > 0.0 && patternMax <= lowest ? 1.0 / patternMax : 1.0;
}

int PatternSpotRadius(double radiusFactor, double intensity)
{
    // Example: f = 0.8 and I = 0.01 give log10(1001) ≈ 3.0; times 0.8 that is 2.4, truncated to
    // radius 2. NaN or results below 1 become 1.
    const double r = std::trunc(radiusFactor * std::log10(intensity * 1e5 + 1.0));
    if (!(r >= 1.0))
        return 1;
    return r > 4.0 ? 4 : static_cast<int>(r);
}

std::string Label_Hkl(const DiffractionRecord& d, int h, int k)
{
    // Beam (h, k) is the integer combination h axisX + k axisY of the axes' Miller vectors: with
    // axisX = (1 0 0) and axisY = (0 1 0), (2, -1) prints "2 -1 0".
    return StrPrintf("%d %d %d", h * d.axisX.h + k * d.axisY.h, h * d.axisX.k + k * d.axisY.k,
                     h * d.axisX.l + k * d.axisY.l);
}

std::string Label_Amplitude(const DiffractionRecord& d, int h, int k)
{
    return StrPrintf("%.3lf", std::sqrt(static_cast<double>(Sample(d.intensity, d, h, k))));
}

std::string Label_Phase(const DiffractionRecord& d, int h, int k)
{
    const float re = Sample(d.waveRe, d, h, k), im = Sample(d.waveIm, d, h, k);
    double phase;
    // Re = 0 is handled separately so the text is exactly 0.500, -0.500 or 0.000. A float atan2
    // result divided by the double kPi would not round to exactly one half.
    if (re == 0.0f)
        phase = im > 0.0f ? kPi / 2.0 : (im < 0.0f ? -kPi / 2.0 : 0.0);
    else
        phase = static_cast<double>(std::atan2(im, re));
    return StrPrintf("%.3lf", phase / kPi);
}

std::string Label_DSpacing(const DiffractionRecord& d, int h, int k)
{
    // The transmitted beam has |g| = 0, and returning early avoids dividing by zero.
    if (h == 0 && k == 0)
        return "0.000";
    const double gx = d.axisX.step * h, gy = d.axisY.step * k;
    // |g|² for axes at gamma* is gx² + gy² + 2 gx gy cos gamma*. With both steps 0.5 and cos
    // gamma* = 0, beam (1, 0) gives d = 1 / 0.5 = 2.000.
    return StrPrintf("%.3lf", 1.0 / std::sqrt(gx * gx + gy * gy + 2.0 * gx * gy * d.cosGammaStar));
}

std::string DiffLabel(const DiffractionRecord& d, int mode, int h, int k)
{
    switch (mode) {
    case kDiffLabelHkl:
        return Label_Hkl(d, h, k);
    case kDiffLabelAmplitude:
        return Label_Amplitude(d, h, k);
    case kDiffLabelPhase:
        return Label_Phase(d, h, k);
    case kDiffLabelDSpacing:
        return Label_DSpacing(d, h, k);
    default:
        // kDiffLabelNone and any unknown mode give an empty label.
        return {};
    }
}

std::vector<DiffSpot> DiffPatternSpots(const DiffractionRecord& d, int labelMode)
{
    std::vector<DiffSpot> spots;
    // After this check every Offset below stays inside the intensity array, because maxH and maxK
    // are clamped to half the grid.
    if (d.nx < 2 || d.ny < 2 || d.intensity.size() < d.GridSize())
        return spots;
    const int S = d.dispSize, half = S / 2;
    // The beams drawn: at most nx/2 columns and ny/2 rows per quadrant.
    const int maxH = std::clamp(d.maxH, 0, d.nx / 2), maxK = std::clamp(d.maxK, 0, d.ny / 2);
    // The threshold is kept in single precision: minIntensity 1 gives 0.0005.
    const float threshold = 0.0005f * static_cast<float>(d.minIntensity);
    const double scale = PatternDrawingScale(d.patternMax);
    const double f = PatternRadiusFactor(d.patternMax * scale);
    const double rho = d.imageGeom.rotation() * kPi / 180.0;
    // gamma* is recovered from both its sine and cosine so its quadrant is kept.
    const double gs = std::atan2(d.sinGammaStar, d.cosGammaStar);
    const double M = d.diffMag, dx = d.axisX.step, dy = d.axisY.step;
    const double sinA = std::sin(gs - rho), cosA = std::cos(gs - rho), sinR = std::sin(rho), cosR = std::cos(rho);
    for (int j = 0; j < maxK; ++j)
        for (int i = 0; i < maxH; ++i) {
            // One beam per quadrant, with negative indices shifted by one. So i = j = 0 covers
            // (0,0), (-1,0), (-1,-1) and (0,-1), and no beam is visited twice.
            const int quad[4][2] = {{i, j}, {-i - 1, j}, {-i - 1, -j - 1}, {i, -j - 1}};
            for (const auto& q : quad) {
                const int h = q[0], k = q[1];
                const double I = static_cast<double>(d.intensity[Offset(d, h, k)]) * scale;
                // The negated test also skips a NaN intensity.
                if (!(I > static_cast<double>(threshold)))
                    continue;
                const double xd = std::trunc(M * (dx * h * sinA - sinR * dy * k));
                const double yd = std::trunc(M * (dy * k * cosR + dx * h * cosA));
                // A beam with h >= 0 must lie left of x = S/2, and one with h < 0 right of x =
                // -S/2; each beam is bounded only on its own side.
                if (h >= 0 ? !(xd < half) : !(xd > -half))
                    continue;
                if (k >= 0 ? !(yd < half) : !(yd > -half))
                    continue;
                DiffSpot s;
                s.h = h;
                s.k = k;
                s.x = static_cast<int>(xd);
                s.y = static_cast<int>(yd);
                s.radius = PatternSpotRadius(f, I);
                // Labels read the unscaled intensities of d, not I.
                s.label = DiffLabel(d, labelMode, h, k);
                spots.push_back(std::move(s));
            }
        }
    return spots;
}

DiffCircle ApertureCircle(const DiffractionRecord& d)
{
    const double M = d.diffMag, lambda = d.tem.wavelength;
    DiffCircle c;
    c.colourEntry = 0;
    // The radius is objAperture times M in display pixels. A non-positive wavelength leaves the
    // circle centred.
    c.radius = TruncToInt(d.tem.objAperture * M);
    if (!(lambda > 0.0))
        return c;
    const double a = d.tem.apertureShiftAmp, phi = d.tem.apertureShiftDir * 3.1415926 / 180.0;
    // The shift amplitude a becomes 0.001 a / lambda in reciprocal units, times M pixels, split
    // along the direction phi given in degrees.
    const double tx = M * 0.001 * a * std::cos(phi) / lambda;
    const double ty = M * 0.001 * a * std::sin(phi) / lambda;
    // sin gamma* = 0 would divide by zero, so the centre stays at 0.
    if (d.sinGammaStar == 0.0)
        return c;
    c.cx = TruncToInt(tx / d.sinGammaStar);
    // Converted to the oblique axes: cx = tx / sin gamma* and cy = ty - cos gamma* tx / sin
    // gamma*. With gamma* = 90 degrees this is simply (tx, ty).
    c.cy = TruncToInt(ty - d.cosGammaStar * tx / d.sinGammaStar);
    return c;
}

DiffCircle PhasePlateInnerCircle(const DiffractionRecord& d)
{
    DiffCircle c;
    c.colourEntry = 4;
    if (d.tem.wavelength > 0.0)
        c.radius = TruncToInt(0.001 * d.tem.phasePlateR / d.tem.wavelength * d.diffMag);
    return c;
}

DiffCircle PhasePlateOuterCircle(const DiffractionRecord& d)
{
    DiffCircle c;
    c.colourEntry = 9;
    if (d.tem.wavelength > 0.0)
        c.radius = TruncToInt(0.001 * (d.tem.phasePlateR + d.tem.phasePlateF) / d.tem.wavelength * d.diffMag);
    return c;
}

void SetDiffPatternPalette(RGBQUAD* palette)
{
    // palette must hold 256 entries; RGBQUAD fields run blue, green, red, reserved, and entries
    // 80..159 ramp green with the index.
    palette[0] = RGBQUAD{0, 0, 0, 0};
    for (int i = 1; i < 80; ++i)
        palette[i] = RGBQUAD{200, 200, 0, 0};
    for (int i = 80; i < 160; ++i)
        palette[i] = RGBQUAD{200, static_cast<uint8_t>(i), 0, 0};
    for (int i = 160; i < 255; ++i)
        palette[i] = RGBQUAD{0, 0, 200, 0};
    palette[255] = RGBQUAD{255, 255, 255, 0};
}

bool GrayPictureToDib(const uint8_t* bgrx, int size, int stride, void (*setPalette)(RGBQUAD*), CDIB& dib)
{
    // Each source row must hold size pixels of 4 bytes, so a stride below 4 size is refused.
    if (!bgrx || size < 1 || stride < 4 * size)
        return false;
    CDIB made;
    if (!made.Create(size, size))
        return false;
    setPalette(made.GetPalette());
    uint8_t* out = made.GetBits();
    for (int r = 0; r < size; ++r) {
        const uint8_t* src = bgrx + static_cast<std::size_t>(r) * static_cast<std::size_t>(stride);
        // Source row 0 is the top of the picture and goes to DIB row size - 1, since a bottom-up
        // DIB stores its lowest row first.
        uint8_t* dst = out + static_cast<std::size_t>(size - 1 - r) * static_cast<std::size_t>(made.Stride());
        for (int c = 0; c < size; ++c) {
            const uint8_t* px = src + 4 * c;
            // The sum is done in int, so 3 × 255 does not wrap before the division.
            dst[c] = static_cast<uint8_t>((px[0] + px[1] + px[2]) / 3);
        }
    }
    // Only a complete image replaces dib, so every failure leaves it unchanged.
    dib = std::move(made);
    return true;
}

bool PatternPictureToDib(const uint8_t* bgrx, int size, int stride, CDIB& dib)
{
    return GrayPictureToDib(bgrx, size, stride, &SetDiffPatternPalette, dib);
}

namespace {

void Stats(const std::vector<float>& a, double& mean, double& max, double& min)
{
    // The maximum starts at 0 and the minimum at 1e10. An all-negative array therefore reports
    // maximum 0, and an empty one reports 0 and 1e10.
    double sum = 0.0, top = 0.0, bottom = 1e10;
    for (float v : a) {
        sum += v;
        top = std::max(top, static_cast<double>(v));
        bottom = std::min(bottom, static_cast<double>(v));
    }
    mean = a.empty() ? 0.0 : sum / static_cast<double>(a.size());
    max = top;
    min = bottom;
}

const std::vector<float>* AccumBuffer(const DiffractionRecord& d)
{
    // Null when accumIndex lies outside table B or its buffer does not hold exactly one full grid.
    if (d.accumIndex < 0 || d.accumIndex >= static_cast<int>(d.accumB.size()))
        return nullptr;
    const std::vector<float>& b = d.accumB[static_cast<std::size_t>(d.accumIndex)];
    return b.size() == d.GridSize() && !b.empty() ? &b : nullptr;
}

// The renderers' source with its statistics refreshed; null when there is none.
// A CBED result holds its patterns in table B, one per recorded slice; a run
// of one slice has only the first.
const std::vector<float>* CbedSource(DiffractionRecord& d)
{
    if (AccumBuffer(d)) {
        // Statistics are refreshed from the buffer before it is returned, so patternMax then
        // describes that buffer.
        Accum_Stats(d);
        return AccumBuffer(d);
    }
    Pattern_Stats(d);
    return d.intensity.size() == d.GridSize() && !d.intensity.empty() ? &d.intensity : nullptr;
}

// Calls put(r, c, I) for every output pixel inside the pattern, r over nx
// rows and c over `columns` columns (the 16-bit and float outputs run rows
// over nx and columns over ny, the 8-bit one rows over ny, columns over nx).
template <typename Put>
bool ForEachCbedPixel(const DiffractionRecord& d, const std::vector<float>& src, int rows, int columns, double zoom,
                      Put put)
{
    const double dx = d.axisX.step, dy = d.axisY.step;
    if (!(zoom > 0.0) || !(dx > 0.0) || !(dy > 0.0) || !std::isfinite(zoom) || d.nx < 1 || d.ny < 1)
        return false;
    const int hx = d.nx / 2, hy = d.ny / 2;
    // Both factors use nx. With nx = 256, dx = 0.04 and zoom 1, fc = 10.24 / 10.24 = 1, so columns
    // map one to one; zoom 2 halves fc and enlarges the centre.
    const double fr = 10.24 / (d.nx * dy * zoom), fc = 10.24 / (d.nx * dx * zoom);
    for (int r = 0; r < rows; ++r) {
        const int sr = Round_Half_Away((r - hy) * fr);
        // Offsets outside -hy..hy-1 leave the pixel at its cleared value.
        if (sr < -hy || sr >= hy)
            continue;
        const int row = sr + hy;
        for (int c = 0; c < columns; ++c) {
            const int sc = Round_Half_Away((c - hx) * fc);
            if (sc < -hx || sc >= hx)
                continue;
            const int col = sc + hx;
            put(r, c, src[static_cast<std::size_t>(row) * static_cast<std::size_t>(d.nx) + static_cast<std::size_t>(col)]);
        }
    }
    return true;
}

// A positive display maximum overrides the record's patternMax.
double ScaleMax(const DiffractionRecord& d, double displayMax) { return displayMax > 0.0 ? displayMax : d.patternMax; }

} // namespace

void Pattern_Stats(DiffractionRecord& d) { Stats(d.intensity, d.patternMean, d.patternMax, d.patternMin); }

void Accum_Stats(DiffractionRecord& d)
{
    if (const std::vector<float>* b = AccumBuffer(d))
        Stats(*b, d.patternMean, d.patternMax, d.patternMin);
}

void Render_Intensity_8bit(const DiffractionRecord& d, double brightness, CDIB& dib)
{
    const int w = dib.Width(), h = dib.Height();
    // At most w × h values are copied in intensity order, wrapping every w values to the next dib
    // row.
    const std::size_t n = std::min(d.intensity.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const double scale = d.patternMax > 0.0 ? brightness * 255.0 / d.patternMax : 0.0;
    uint8_t* bits = dib.GetBits();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = std::min(255.0, std::max(0.0, std::trunc(d.intensity[i] * scale)));
        bits[(i / static_cast<std::size_t>(w)) * static_cast<std::size_t>(dib.Stride()) + i % static_cast<std::size_t>(w)] =
            static_cast<uint8_t>(v == v ? v : 0.0);
    }
}

void Render_Pattern_8bit(DiffractionRecord& d, CDIB& dib, double zoom, double brightness, bool sqrtMode,
                         double displayMax)
{
    uint8_t* bits = dib.GetBits();
    const int w = dib.Width(), h = dib.Height(), stride = dib.Stride();
    // The whole picture is cleared first, so every early return leaves it black.
    for (int r = 0; r < h; ++r)
        std::fill(bits + static_cast<std::size_t>(r) * stride, bits + static_cast<std::size_t>(r) * stride + w, 0);
    const std::vector<float>* src = CbedSource(d);
    const double imax = ScaleMax(d, displayMax);
    if (!src || !(imax > 0.0))
        return;
    // In sqrt mode the scale uses sqrt(Imax), so the brightest value maps to brightness × 255 in
    // both modes.
    const double scale = sqrtMode ? brightness * 255.0 / std::sqrt(imax) : brightness * 255.0 / imax;
    // Rows are limited to ny and columns to nx, so a dib larger than the grid keeps its extra
    // pixels black.
    ForEachCbedPixel(d, *src, std::min(h, d.ny), std::min(w, d.nx), zoom, [&](int r, int c, float I) {
        const double v = std::trunc(scale * (sqrtMode ? std::sqrt(std::max(0.0, double(I))) : double(I)));
        bits[static_cast<std::size_t>(r) * stride + c] = static_cast<uint8_t>(v >= 255.0 ? 255.0 : (v > 0.0 ? v : 0.0));
    });
}

void Render_Pattern_16bit(DiffractionRecord& d, std::vector<uint16_t>& out, double zoom, bool sqrtMode,
                          double displayMax, double brightness)
{
    const int rows = d.nx, columns = d.ny;
    // Sized to nx × ny and zero-filled before any early return.
    out.assign(static_cast<std::size_t>(std::max(0, rows)) * static_cast<std::size_t>(std::max(0, columns)), 0);
    const std::vector<float>* src = CbedSource(d);
    const double imax = ScaleMax(d, displayMax);
    if (!src || !(imax > 0.0))
        return;
    const double scale = sqrtMode ? brightness * 65535.0 / std::sqrt(imax) : brightness * 65535.0 / imax;
    ForEachCbedPixel(d, *src, rows, columns, zoom, [&](int r, int c, float I) {
        const double v = std::trunc(scale * (sqrtMode ? std::sqrt(std::max(0.0, double(I))) : double(I)));
        // Output row r is stored at row rows - 1 - r, turning the picture bottom-first.
        out[static_cast<std::size_t>(rows - 1 - r) * columns + c] =
            static_cast<uint16_t>(v >= 65535.0 ? 65535.0 : (v > 0.0 ? v : 0.0));
    });
}

void Render_Pattern_Float(DiffractionRecord& d, std::vector<float>& out, double zoom, bool sqrtMode)
{
    const int rows = d.nx, columns = d.ny;
    out.assign(static_cast<std::size_t>(std::max(0, rows)) * static_cast<std::size_t>(std::max(0, columns)), 0.0f);
    const std::vector<float>* src = CbedSource(d);
    if (!src)
        return;
    ForEachCbedPixel(d, *src, rows, columns, zoom, [&](int r, int c, float I) {
        // Negative values are raised to 0 before the square root.
        out[static_cast<std::size_t>(rows - 1 - r) * columns + c] = sqrtMode ? std::sqrt(std::max(0.0f, I)) : I;
    });
}
