/*
 * Maps an image window's intensity grid onto its square 8-bit display and builds what is drawn
 * over or beside it. FrameOf turns the geometry into angles and angstrom-per-grid-pixel steps.
 * DisplayGridIndices uses them to find the grid point behind each display pixel, and
 * RenderIntensity grey-levels those points through GreyLevel. BuildOverlayTables groups site
 * records into species rows, and OverlayCircles places them over every lattice tile that reaches
 * the display, using the matrix that the display mapping inverts. The rest formats numbers and
 * titles and turns a display image into a centred log power spectrum.
 */
#include "havrel/imaging/image_display.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "havrel/core/general_fft.h"
#include "havrel/core/host_dft.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/number_display.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/imaging_records.h"

namespace {

// v wrapped into 0..n-1.
int Wrap(long long v, int n)
{
    // C++ % keeps the sign of v, so a negative remainder is moved up by n: Wrap(-3, 8) gives -3,
    // then 5.
    long long w = v % n;
    if (w < 0)
        w += n;
    return static_cast<int>(w);
}

// theta and gs are in radians; dx and dy are angstrom per grid pixel, the cell side 1/(a* sin
// gamma*) divided by the grid count.
struct DisplayFrame {
    double theta, gs, dx, dy;
};

DisplayFrame FrameOf(const ImageDisplayGeometry& g)
{
    DisplayFrame f{};
    f.theta = g.rotationDeg * kOpticsPi / 180.0;
    f.gs = std::atan2(g.sinGammaStar, g.cosGammaStar);
    f.dx = 1.0 / (g.aStar * g.sinGammaStar) / g.nx;
    f.dy = 1.0 / (g.bStar * g.sinGammaStar) / g.ny;
    return f;
}

bool Usable(const ImageDisplayGeometry& g)
{
    // Every size and divisor the mappings use must be positive; callers given an unusable geometry
    // return empty or leave their output as it was.
    return g.nx > 0 && g.ny > 0 && g.dispSize > 0 && g.aStar > 0.0 && g.bStar > 0.0 && g.sinGammaStar > 0.0 &&
           g.mag > 0.0 && std::isfinite(g.mag);
}

} // namespace

uint8_t GreyLevel(double I, double maxIntensity, int logDisplay)
{
    // A zero, negative or non-finite maximum (NaN fails the > test) gives the neutral grey instead
    // of dividing by it.
    if (!(maxIntensity > 0.0) || !std::isfinite(maxIntensity))
        return kNeutralGrey;
    double v = 0.0;
    if (logDisplay) {
        if (!(I > -1.0))
            return 0;
        // ln(x + 1) taken as log1p: the same where x is of the size of 1,
        // and not 0 where it is far below 1 (1 + x rounds to 1 from about
        // 1e-16 down, and every pixel of a faint image turned black).
        v = 255.0 / std::log1p(maxIntensity) * std::log1p(I);
    } else {
        // Example: with a maximum of 10, I = 5 gives 127.5, which the cast below truncates to 127.
        v = 255.0 / maxIntensity * I;
    }
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<uint8_t>(v);
}

GridPoint DisplayToGrid(const ImageDisplayGeometry& g, int r, int c)
{
    const DisplayFrame f = FrameOf(g);
    // Display pixels per grid step; the 1/sin gamma* inside dx cancels, so px is mag / (a* nx).
    const double px = f.dx * g.mag * g.sinGammaStar, py = f.dy * g.mag * g.sinGammaStar;
    // A..D form the inverse of the grid-to-display matrix that OverlayCircles builds (its
    // determinant is dx dy mag^2 sin gamma*), with c - half as the horizontal offset and r - half
    // as the upward one.
    const double A = std::sin(f.gs - f.theta) / px, B = std::cos(f.gs - f.theta) / px;
    const double C = -std::sin(f.theta) / py, D = std::cos(f.theta) / py;
    const int half = g.dispSize / 2;
    const double y = std::floor(D * (r - half) + C * (c - half));
    const double x = std::floor(B * (r - half) + A * (c - half));
    // Shift and half grid are taken off after rounding, so with no shift the display centre shows
    // grid point nx/2 (Wrap(-4, 8) is 4).
    return {Wrap(static_cast<long long>(x) - g.shiftX - g.nx / 2, g.nx),
            Wrap(static_cast<long long>(y) - g.shiftY - g.ny / 2, g.ny)};
}

std::vector<uint32_t> DisplayGridIndices(const ImageDisplayGeometry& g)
{
    if (!Usable(g))
        return {};
    const DisplayFrame f = FrameOf(g);
    const double px = f.dx * g.mag * g.sinGammaStar, py = f.dy * g.mag * g.sinGammaStar;
    const double A = std::sin(f.gs - f.theta) / px, B = std::cos(f.gs - f.theta) / px;
    const double C = -std::sin(f.theta) / py, D = std::cos(f.theta) / py;
    const int half = g.dispSize / 2;
    const std::size_t S = static_cast<std::size_t>(g.dispSize);
    // Pixels skipped below keep kNoGridPoint, which RenderIntensity paints black.
    std::vector<uint32_t> index(S * S, kNoGridPoint);
    for (int r = 0; r < g.dispSize; ++r) {
        uint32_t* row = index.data() + static_cast<std::size_t>(r) * S;
        for (int c = 0; c < g.dispSize; ++c) {
            const double yv = std::floor(D * (r - half) + C * (c - half));
            const double xv = std::floor(B * (r - half) + A * (c - half));
            // Values beyond 1e15, infinite or NaN would overflow the long long conversion, so
            // those pixels stay unmapped.
            if (!(std::fabs(xv) < 1e15) || !(std::fabs(yv) < 1e15))
                continue;
            // Rounded down, not toward zero: truncation would show grid
            // line 0 twice as wide as the others (everything in -1..1), and
            // a shift of a whole period would then move the picture. The
            // whole-pixel shift is added after rounding so that it moves by
            // exactly that many grid pixels.
            const int y = Wrap(static_cast<long long>(yv) - g.shiftY - g.ny / 2, g.ny);
            const int x = Wrap(static_cast<long long>(xv) - g.shiftX - g.nx / 2, g.nx);
            row[c] = static_cast<uint32_t>(static_cast<std::size_t>(y) * static_cast<std::size_t>(g.nx) + x);
        }
    }
    return index;
}

void RenderIntensity(const ImageDisplayGeometry& g, const float* intensity, double maxIntensity, int logDisplay,
                     uint8_t* out, int stride)
{
    if (!Usable(g) || !intensity || !out)
        return;
    // Usable has passed, so this holds dispSize x dispSize entries.
    const std::vector<uint32_t> index = DisplayGridIndices(g);
    const std::size_t S = static_cast<std::size_t>(g.dispSize);
    for (std::size_t r = 0; r < S; ++r) {
        // stride may exceed dispSize for padded rows; only the first dispSize bytes of each row
        // are written.
        uint8_t* row = out + r * static_cast<std::size_t>(stride);
        for (std::size_t c = 0; c < S; ++c) {
            const uint32_t i = index[r * S + c];
            row[c] = i == kNoGridPoint ? 0 : GreyLevel(intensity[i], maxIntensity, logDisplay);
        }
    }
}

OverlayTables BuildOverlayTables(const SiteRecordCopy& sites)
{
    OverlayTables t;
    const int n = sites.Count();
    if (n == 0)
        return t;
    int zMax = sites[0].atomicNumber, zMin = sites[0].atomicNumber;
    std::vector<int> firstOfRow;
    t.recordSpecies.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int e = 0; e < n; ++e) {
        const int z = sites[e].atomicNumber;
        // A row starts only where the atomic number differs from the previous record, so one
        // element in two separate runs gets two rows.
        if (e == 0 || z != sites[e - 1].atomicNumber)
            firstOfRow.push_back(e);
        t.recordSpecies[static_cast<std::size_t>(e)] = static_cast<int>(firstOfRow.size()) - 1;
        // Negative site counts add nothing to positionCount.
        t.positionCount += std::max(0, sites[e].siteCount);
        zMax = std::max(zMax, z);
        zMin = std::min(zMin, z);
    }
    const int spread = zMax - zMin;
    // The radius base grows with the spread of atomic numbers: a spread of 30 gives 9.
    const int base = spread <= 25 ? 6 : spread <= 50 ? 9 : 11;
    t.speciesCount = static_cast<int>(firstOfRow.size());
    // Each per-row table has one spare entry beyond speciesCount.
    t.speciesRecord.assign(static_cast<std::size_t>(t.speciesCount) + 1, 0);
    t.speciesColour.assign(static_cast<std::size_t>(t.speciesCount) + 1, 0);
    t.speciesRadius.assign(static_cast<std::size_t>(t.speciesCount) + 1, 0);
    for (int row = 0; row < t.speciesCount; ++row) {
        const int e = firstOfRow[static_cast<std::size_t>(row)];
        t.speciesRecord[static_cast<std::size_t>(row)] = e;
        t.speciesColour[static_cast<std::size_t>(row)] = row % 20;
        // Example: base 9, Z 8 and zMax 38 give 72 / 38 = 1, which is raised to the minimum of 3;
        // the heaviest species gets the full base.
        const int radius = zMax > 0 ? base * sites[e].atomicNumber / zMax : 0;
        t.speciesRadius[static_cast<std::size_t>(row)] = std::max(3, radius);
    }
    return t;
}

std::vector<OverlayCircle> OverlayCircles(const ImageDisplayGeometry& g, const int axisX[3], const int axisY[3],
                                          const SiteRecordCopy& sites, const OverlayTables& t)
{
    std::vector<OverlayCircle> out;
    // recordSpecies is indexed by site record below, so it must cover every record.
    if (!Usable(g) || t.recordSpecies.size() < static_cast<std::size_t>(sites.Count()))
        return out;
    const DisplayFrame f = FrameOf(g);
    const double m = g.mag;
    // M maps grid coordinates (X, Y) to display offsets, x to the right and y upward.
    const double M11 = f.dx * m * std::cos(f.theta), M12 = -f.dy * m * std::cos(f.gs - f.theta);
    const double M21 = f.dx * m * std::sin(f.theta), M22 = f.dy * m * std::sin(f.gs - f.theta);
    const double det = M11 * M22 - M12 * M21;
    // A singular or non-finite matrix cannot be inverted to find the visible tiles.
    if (det == 0.0 || !std::isfinite(det))
        return out;
    auto inverse = [&](double u, double v, double& X, double& Y) {
        X = (M22 * u - M12 * v) / det;
        Y = (-M21 * u + M11 * v) / det;
    };
    // The lattice tiles that can reach the display: the grid coordinates of
    // its four corners, widened by the atoms' own spread (positions outside
    // the cell, the shift and the half-grid offset). Taking only three
    // corners, with the origin left out, missed a strip of the display.
    const double S = g.dispSize, h = g.dispSize / 2;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    const double corners[4][2] = {{0, 0}, {S, 0}, {0, S}, {S, S}};
    for (int i = 0; i < 4; ++i) {
        double X = 0, Y = 0;
        // Client rows run top-down, so the upward offset is h minus the corner's row.
        inverse(corners[i][0] - h, h - corners[i][1], X, Y);
        xMin = i == 0 ? X : std::min(xMin, X);
        xMax = i == 0 ? X : std::max(xMax, X);
        yMin = i == 0 ? Y : std::min(yMin, Y);
        yMax = i == 0 ? Y : std::max(yMax, Y);
    }
    // The atoms' fractional spread starts as the cell 0..1 and widens for coordinates outside it.
    double fMin = 0, fMax = 1, gMin = 0, gMax = 1;
    for (int e = 0; e < sites.Count(); ++e)
        for (int p = 0; p < sites[e].siteCount; ++p) {
            const Atmcoordi& a = sites[e].sites[p];
            const double fx = axisX[0] * a.x + axisX[1] * a.y + axisX[2] * a.z;
            const double fy = axisY[0] * a.x + axisY[1] * a.y + axisY[2] * a.z;
            fMin = std::min(fMin, fx), fMax = std::max(fMax, fx);
            gMin = std::min(gMin, fy), gMax = std::max(gMax, fy);
        }
    const double offX = static_cast<double>(g.shiftX + g.nx / 2) / g.nx;
    const double offY = static_cast<double>(g.shiftY + g.ny / 2) / g.ny;
    // Tile bounds are the corner grid bounds in cells, less the atom spread and the shift offset,
    // with one extra tile on each side.
    const int tx0 = static_cast<int>(std::floor(xMin / g.nx - fMax - offX)) - 1;
    const int tx1 = static_cast<int>(std::ceil(xMax / g.nx - fMin - offX)) + 1;
    const int ty0 = static_cast<int>(std::floor(yMin / g.ny - gMax - offY)) - 1;
    const int ty1 = static_cast<int>(std::ceil(yMax / g.ny - gMin - offY)) + 1;
    // A range above 4e6 tiles yields no circles rather than an enormous loop.
    if (static_cast<double>(tx1 - tx0) * (ty1 - ty0) > 4e6)
        return out;
    const int half = g.dispSize / 2;
    for (int e = 0; e < sites.Count(); ++e) {
        const Element& rec = sites[e];
        const int row = t.recordSpecies[static_cast<std::size_t>(e)];
        // A row outside speciesRadius falls back to radius 3.
        const int r = row < static_cast<int>(t.speciesRadius.size()) ? t.speciesRadius[static_cast<std::size_t>(row)] : 3;
        for (int p = 0; p < rec.siteCount; ++p) {
            const Atmcoordi& a = rec.sites[p];
            const float fx = static_cast<float>(axisX[0]) * a.x + static_cast<float>(axisX[1]) * a.y +
                             static_cast<float>(axisX[2]) * a.z;
            const float fy = static_cast<float>(axisY[0]) * a.x + static_cast<float>(axisY[1]) * a.y +
                             static_cast<float>(axisY[2]) * a.z;
            // The atom's grid position, offset by the shift and half grid exactly as the display
            // mapping is.
            const double X = static_cast<double>(fx) * g.nx + (g.shiftX + g.nx / 2);
            const double Y = static_cast<double>(fy) * g.ny + (g.shiftY + g.ny / 2);
            const int sx = static_cast<int>(M11 * X + M12 * Y + half);
            // The vertical offset is negated for top-down client rows.
            const int sy = static_cast<int>(-(M21 * X + M22 * Y) + half);
            for (int ty = ty0; ty <= ty1; ++ty)
                for (int tx = tx0; tx <= tx1; ++tx) {
                    // Each tile moves the atom by whole cells, nx and ny grid pixels.
                    const int ox = static_cast<int>(M11 * tx * g.nx + M12 * ty * g.ny);
                    const int oy = static_cast<int>(-(M21 * tx * g.nx + M22 * ty * g.ny));
                    OverlayCircle c{sx + ox + 1 - r, sy + oy + 1 - r, sx + ox + r + 1, sy + oy + r + 1, row};
                    // Circles that lie wholly outside the display are dropped.
                    if (c.right < 0 || c.bottom < 0 || c.left > g.dispSize || c.top > g.dispSize)
                        continue;
                    out.push_back(c);
                }
        }
    }
    return out;
}

namespace {

std::string Gcvt(double value, int digits, bool exponentForm)
{
    // Non-finite values fall back to %g.
    if (!std::isfinite(value))
        return StrPrintf("%g", value);
    // Zero has no decimal exponent, so it is printed directly in the point-kept style.
    if (value == 0.0)
        return "0.";
    // The decimal exponent after rounding to `digits` significant digits.
    const std::string e = StrPrintf("%.*e", digits - 1, value);
    // The exponent is read from the %e text so that rounding is included: 9.9999996 with 6 digits
    // prints 1.00000e+01, exponent 1, not 0.
    const int exponent = std::atoi(e.c_str() + e.find('e') + 1);
    // Trailing zeros of the fraction go but the point stays; a text without a point gets one
    // ("1234567.").
    auto trim = [](std::string s) {
        const std::size_t dot = s.find('.');
        if (dot == std::string::npos)
            return s + ".";
        std::size_t end = s.size();
        while (end > dot + 1 && s[end - 1] == '0')
            --end;
        return s.substr(0, end);
    };
    // Example with 6 digits: 0.05 has exponent -2 and gives "5.e-02"; 1234567 has exponent 6 and
    // gives "1.23457e+06".
    if (exponentForm && (exponent < -1 || exponent >= digits)) {
        const std::size_t ePos = e.find('e');
        return trim(e.substr(0, ePos)) + e.substr(ePos);
    }
    // The decimals make `digits` significant digits: 53.75 has exponent 1, so %.4f gives
    // "53.7500", trimmed to "53.75"; exponents of `digits` or more get no decimals.
    return trim(StrPrintf("%.*f", std::max(0, digits - 1 - exponent), value));
}

} // namespace

std::string FormatGcvt(double value, int digits) { return Gcvt(value, digits, true); }

std::string FormatThickness(double value, int digits) { return Gcvt(value, digits, false); }

std::string ThicknessText(double thickness) { return FormatThickness(thickness, 6); }

std::string ImageTitle(bool cluster, const std::string& name, const std::string& name2, double defocus,
                       double thickness, double sliceThickness, double voltage)
{
    // The defocus and the slice thickness as their fields show them, the
    // thickness as the Image Control panel and the pattern's caption do.
    if (cluster)
        return "Cluster: " + name + " df=" + ValueText(defocus) + " T= " + ThicknessText(thickness) +
               " Slice thickness = " + ValueText(sliceThickness) + " kv=" + FormatGcvt(voltage / 1000.0, 6);
    return name + name2 + " df=" + ValueText(defocus) + " T= " + ThicknessText(thickness) +
           " kv=" + FormatGcvt(voltage / 1000.0, 6);
}

ImageTransform ChooseImageTransform(int width, int height)
{
    // IsFftSide decides which sides the FFT accepts; only equal accepted sides take it.
    if (IsFftSide(width) && IsFftSide(height)) {
        if (width == height)
            return ImageTransform::Fft;
        // Unequal FFT-sized sides are reported, then take the general-size path.
        AfxMessageBox(kFtUnequalSidesMessage);
    }
    return ImageTransform::GeneralSize;
}

void GeneralDft2D(float* re, float* im, int nx, int ny, int flag)
{
    GeneralFft2D(re, im, nx, ny, flag);
}

bool TransformDisplayImage(const uint8_t* bits, int width, int height, int stride, std::vector<float>& re,
                           std::vector<float>& im, GpuDeviceTable& table)
{
    // Null bits, an empty image or a stride shorter than a row fail before the buffers are
    // touched.
    if (!bits || width < 1 || height < 1 || stride < width)
        return false;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    re.assign(n, 0.0f);
    im.assign(n, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            re[static_cast<std::size_t>(y) * width + x] = bits[static_cast<std::size_t>(y) * stride + x];
    // The grey bytes are the real part and the imaginary part is zero; flag 1 asks for the forward
    // transform.
    if (ChooseImageTransform(width, height) == ImageTransform::Fft)
        return Fft_2D_Float(table, re.data(), im.data(), width, height, 1);
    return Dft_2D_Any_Size(re.data(), im.data(), width, height, 1);
}

void LogPowerSpectrum(const std::vector<float>& re, const std::vector<float>& im, int width, int height,
                      std::vector<uint8_t>& out)
{
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    out.assign(n, 0);
    // out is zero-filled at full size even when the inputs are too short.
    if (re.size() < n || im.size() < n || n == 0)
        return;
    double pmax = 0.0;
    // The loop starts at 1, leaving element 0, the zero frequency, out of the maximum; its power
    // usually exceeds Pmax and clamps to 255.
    for (std::size_t i = 1; i < n; ++i)
        pmax = std::max(pmax, static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i]);
    // Normalising by ln(1 + 1e4) makes P = Pmax map to 255, while the 1e4 factor lifts weak
    // frequencies.
    const double norm = std::log(1.0 + 1e4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            const double p = static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i];
            double v = pmax > 0.0 ? 255.0 * std::log(1.0 + 1e4 * p / pmax) / norm : 0.0;
            v = std::clamp(v, 0.0, 255.0);
            // A roll by half the size moves frequency 0 to the centre: with width 8, x = 0 lands
            // in column 4.
            const int cx = (x + width / 2) % width, cy = (y + height / 2) % height;
            out[static_cast<std::size_t>(cy) * width + cx] = static_cast<uint8_t>(v);
        }
}
