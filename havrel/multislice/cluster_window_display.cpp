/*
 * Turns a cluster specimen record into what its window shows and writes: the window title and
 * dialog texts (both through FormatGeneralDigits), a grey picture of the shown projected
 * potential, pictures of the real and absorptive potentials, the text file of an exported picture,
 * and the squared modulus of a wave. Both picture renderers map each display pixel back to a grid
 * cell and wrap that cell into [0, n), so the grid tiles the whole picture. Both also address rows
 * through PixelAt, which stores them bottom row first. RenderPatternToDib writes its six potential
 * statistics into the record even when it then declines to draw.
 */
#include "havrel/multislice/cluster_window_display.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

namespace {

constexpr double kPi = 3.1415926535;

// Brings v into [0, n) by whole periods.
int Wrap(long long v, int n)
{
    // C++ % keeps the sign of the dividend, so v = -3 with n = 8 first gives -3, and adding n then
    // gives 5; n must be above 0.
    v %= n;
    return static_cast<int>(v < 0 ? v + n : v);
}

// sign(x) trunc(|x| + 0.5), kept inside the range of an int.
long long RoundHalfAway(double x)
{
    // Rounds half away from zero: -2.5 gives trunc(3.0) = 3 and so -3, while 2.4 gives 2; the 4e18
    // cap keeps the cast inside long long.
    const double r = std::trunc(std::fabs(x) + 0.5);
    const double limited = std::min(r, 4.0e18);
    return static_cast<long long>(x < 0.0 ? -limited : limited);
}

// The grid cell of a picture coordinate: rounded down, so that the picture
// repeats exactly with the grid whatever the shift (rounding toward zero
// would give the cell at the zero crossing two pixels).
long long FloorLimited(double x)
{
    // NaN and infinities fail the test and map to cell 0; otherwise floor(-0.5) gives -1, not 0.
    if (!(std::fabs(x) < 4.0e18))
        return 0;
    return static_cast<long long>(std::floor(x));
}

long long TruncLimited(double x)
{
    // Same guard as FloorLimited, but the cast truncates toward zero, so -0.7 gives 0; its caller
    // clamps negatives to 0 anyway.
    if (!(std::fabs(x) < 4.0e18))
        return 0;
    return static_cast<long long>(x);
}

// Pixel (row r from the top, column q) of a picture whose rows are stored
// bottom row first.
uint8_t* PixelAt(CDIB& dib, int r, int q)
{
    // One byte per pixel; row r from the top is stored row Height-1-r, so in a picture 4 rows
    // high, row 0 is the fourth stored row.
    return dib.GetBits() + static_cast<std::size_t>(dib.Height() - 1 - r) * dib.Stride() + q;
}

void Fill(CDIB& dib, uint8_t level)
{
    // Fills Height * Stride bytes, so the row padding is set as well.
    std::fill(dib.GetBits(), dib.GetBits() + static_cast<std::size_t>(dib.Height()) * dib.Stride(), level);
}

} // namespace

std::string FormatGeneralDigits(double value, int digits)
{
    // %g writes 200 as "200", so a point is appended; forms containing e/E or n/N (exponents, nan,
    // inf) are left as they are.
    std::string s = StrPrintf("%.*g", digits, value);
    if (s.find_first_of(".eEnN") == std::string::npos)
        s += '.';
    return s;
}

std::string PhaseGratingTitle(const std::string& name, const std::string& zoneLabel, double voltage)
{
    // The voltage is in volts: 200000 gives " kv=200.".
    return "Phase Grtng: " + name + zoneLabel + " kv=" + FormatGeneralDigits(voltage / 1000.0, 6);
}

std::array<std::string, kMisTiltTextCount> MisTiltTexts(const ClusterSpecimen& s)
{
    // atan2 of the sine and cosine keeps gamma* in its quadrant above 90 degrees.
    const double gammaStar = std::atan2(s.sinGammaStar, s.cosGammaStar) * 180.0 / kPi;
    auto g = [](double v) { return FormatGeneralDigits(v, 4); };
    // A zero reciprocal length shows "0." instead of dividing by zero.
    auto inverse = [&](double len) { return g(len != 0.0 ? 1.0 / len : 0.0); };
    const double l = s.lambda;
    return {"0.0",
            g(gammaStar),
            std::to_string(s.g1.h),
            std::to_string(s.g1.k),
            std::to_string(s.g1.l),
            std::to_string(s.g2.h),
            std::to_string(s.g2.k),
            std::to_string(s.g2.l),
            inverse(s.g1.length),
            g(180.0 * l * s.g1.length / kPi),
            g(1000.0 * l * s.g1.length),
            inverse(s.g2.length),
            g(180.0 * l * s.g2.length / kPi),
            g(1000.0 * l * s.g2.length)};
}

bool RenderProjectedPotential(const ClusterSpecimen& s, CDIB& dib)
{
    const int S = s.dispSize;
    // The picture is created before the record is checked, so an undrawable record still leaves a
    // white square of the right size.
    if (S < 1 || !dib.Create(S, S))
        return false;
    Fill(dib, 255);
    // The !(x != 0.0) and !(x > 0.0) forms also reject NaN.
    if (s.GridSize() == 0 || s.potentialShown.size() != s.GridSize() || !(s.sinGammaStar != 0.0) ||
        !(s.dispMag > 0.0) || !(s.g1.length > 0.0) || !(s.g2.length > 0.0))
        return false;
    const double rho = s.zone.rotation * kPi / 180.0;
    const double gs = std::atan2(s.sinGammaStar, s.cosGammaStar);
    // Real-space grid pixel sizes in angstrom: the cell edge 1/(|g| sin gamma*) divided by the
    // point count.
    const double px = 1.0 / (s.g1.length * s.sinGammaStar) / s.nx;
    const double py = 1.0 / (s.g2.length * s.sinGammaStar) / s.ny;
    // a, b, c, e map a display offset (dq columns, dr rows) to oblique grid coordinates rotated by
    // the zone rotation rho, in grid pixels per display pixel.
    const double ax = px * s.dispMag * s.sinGammaStar, ay = py * s.dispMag * s.sinGammaStar;
    const double a = std::sin(gs - rho) / ax, b = std::cos(gs - rho) / ax;
    const double c = -std::sin(rho) / ay, e = std::cos(rho) / ay;
    // A zero or negative maximum gives scale 0, and the picture stays white.
    const double scale = s.potentialMax > 0.0 ? 255.0 / s.potentialMax : 0.0;
    for (int r = 0; r < S; ++r) {
        const int dr = r - S / 2;
        uint8_t* row = PixelAt(dib, r, 0);
        for (int q = 0; q < S; ++q) {
            const int dq = q - S / 2;
            // The picture centre maps to cell -shift - n/2, which is then wrapped; with no shift
            // and ny = 256, that is -128, which wraps to 128, the grid's centre.
            const int j = Wrap(FloorLimited(e * dr + c * dq - s.shiftY - s.ny / 2), s.ny);
            const int i = Wrap(FloorLimited(b * dr + a * dq - s.shiftX - s.nx / 2), s.nx);
            // Takes the absolute value, so negative potential darkens like positive potential.
            const double v = std::fabs(static_cast<double>(s.potentialShown[static_cast<std::size_t>(j) * s.nx + i]));
            const double level = std::min(255.0, scale * v);
            row[q] = static_cast<uint8_t>(255 - static_cast<int>(level));
        }
    }
    return true;
}

bool RenderPatternToDib(ClusterSpecimen& s, const PotentialPatternView& view, CDIB& reDib, CDIB& imDib)
{
    const std::size_t n = s.GridSize();
    // Only missing grids raise the message box; later refusals return silently.
    if (n == 0 || s.potRe.size() != n || s.potIm.size() != n) {
        AfxMessageBox("No pointer asgined. ");
        return false;
    }
    // Maxima start at 0 and minima at 1e10, so an all-negative real part reports reMax 0; n > 0
    // keeps the means finite.
    double reMax = 0.0, imMax = 0.0, reMin = 1e10, imMin = 1e10, reSum = 0.0, imSum = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
        const double vr = s.potRe[p], vi = s.potIm[p];
        reMax = std::max(reMax, vr);
        imMax = std::max(imMax, vi);
        reMin = std::min(reMin, vr);
        imMin = std::min(imMin, vi);
        reSum += vr;
        imSum += vi;
    }
    s.potReMax = reMax;
    s.potReMin = reMin;
    s.potImMax = imMax;
    s.potImMin = imMin;
    s.potReMean = reSum / static_cast<double>(n);
    s.potImMean = imSum / static_cast<double>(n);

    // The picture size comes from imDib; reDib is recreated only when its size differs.
    const int W = imDib.Width(), H = imDib.Height();
    if (W < 1 || H < 1 || !(view.mag > 0.0) || !(view.scanStep > 0.0) || !(s.g1.length > 0.0) ||
        !(s.g2.length > 0.0) || !(s.sinGammaStar != 0.0))
        return false;
    if (reDib.Width() != W || reDib.Height() != H) {
        if (!reDib.Create(W, H))
            return false;
    }
    const int nx = s.nx, ny = s.ny;
    const double px = 1.0 / s.g1.length / nx, py = 1.0 / s.g2.length / ny;
    // kq and kr turn display columns and rows into grid steps; with mag 1, scanStep 1 and nx 256,
    // f is 1.
    const double f = nx * view.mag / (256.0 * view.scanStep);
    const double kq = 1.0 / (px * f);
    const double kr = 1.0 / (py * f * s.sinGammaStar);
    // Column offset per grid row from the oblique angle; it is 0 for a rectangular grid (cos
    // gamma* 0).
    const double shear = (s.cosGammaStar / (px * f * s.sinGammaStar)) / kr;
    const double xc = view.entranceX + view.scanX / 2.0, yc = view.entranceY + view.scanY / 2.0;
    // Grid cell of the scan-area centre, from its position in angstrom times points per cell.
    const long long i0 = RoundHalfAway(xc * s.g1.length * nx), j0 = RoundHalfAway(yc * s.g2.length * ny);
    // An empty real potential draws black rather than dividing by zero.
    const double sRe = reMax > 0.0 ? view.bright * 255.0 / reMax : 0.0;
    // The imaginary part is stretched over its range unless that range is
    // none: below 1e-8 where its values reach 1, below 1e-8 of their size
    // where they are smaller (a range of 1e-10 on values of 1e-9 is the
    // whole picture, not nothing).
    const double imSize = std::min(1.0, std::max(std::fabs(imMax), std::fabs(imMin)));
    const double imRange = imMax - imMin;
    const double sIm = imRange > 0.0 && imRange >= 1e-8 * imSize ? view.bright * 255.0 / imRange : 0.0;
    auto byte = [](double v) {
        const long long t = TruncLimited(v);
        return static_cast<uint8_t>(std::clamp<long long>(t, 0, 255));
    };
    for (int r = 0; r < H; ++r) {
        // wraps counts whole periods, so the shear uses the unwrapped row: with jj = -1 and ny =
        // 256, wraps is -1, j is 255, and base is shear * (255 - 256).
        long long jj = RoundHalfAway(kr * (r - H / 2)) + ny / 2 + j0;
        long long wraps = 0;
        if (jj >= ny || jj < 0) {
            wraps = jj >= 0 ? jj / ny : -((-jj + ny - 1) / ny);
            jj -= wraps * ny;
        }
        const int j = static_cast<int>(jj);
        const double base = shear * (static_cast<double>(j) + static_cast<double>(wraps) * ny);
        uint8_t* rowRe = PixelAt(reDib, r, 0);
        uint8_t* rowIm = PixelAt(imDib, r, 0);
        for (int q = 0; q < W; ++q) {
            // Columns wrap on their own, after the row's shear has been added.
            const int i = Wrap(RoundHalfAway(base + kq * (q - W / 2)) + nx / 2 + i0, nx);
            const std::size_t p = static_cast<std::size_t>(j) * nx + i;
            rowRe[q] = byte(sRe * s.potRe[p]);
            // The absorptive part is offset by its minimum, so the smallest value writes 0.
            rowIm[q] = byte(sIm * (s.potIm[p] - imMin));
        }
    }
    return true;
}

std::filesystem::path PotentialTextPath(const std::filesystem::path& picture)
{
    return SideFilePathOf(picture.string());
}

std::vector<std::string> PotentialTextLines(const ClusterSpecimen& s)
{
    std::vector<std::string> lines;
    lines.push_back(s.name);
    lines.push_back("Projected potential along of the one unit");
    // A zero dispMag writes 0.0000 instead of dividing by zero.
    lines.push_back("Pixel size(A) = " + StrPrintf("%.4lf", s.dispMag != 0.0 ? 1.0 / s.dispMag : 0.0));
    if (s.potentialShownVolts > 0.0)
        lines.push_back("Max. Intens. = " + StrPrintf("%.4lf (volt)", s.potentialMax * s.potentialShownVolts));
    else
        lines.push_back("Max. Intens. = " + StrPrintf("%.4lf (sum of scattering factors)", s.potentialMax));
    return lines;
}

std::string PotentialText(const ClusterSpecimen& s)
{
    std::string bytes;
    for (const std::string& line : PotentialTextLines(s))
        bytes += line + "\r\n";
    return bytes;
}

bool WritePotentialText(const std::filesystem::path& path, const ClusterSpecimen& s)
{
    return WriteFileAtomically(path, PotentialText(s));
}

IntensityStats ComputeIntensitySums(const float* re, const float* im, int nx, int ny, float* out, bool centred)
{
    IntensityStats st;
    // Bad arguments return the starting stats (0, 0, 1e10) and write nothing to out.
    if (nx < 1 || ny < 1 || !re || !im || !out)
        return st;
    double sum = 0.0;
    for (int j = 0; j < ny; ++j) {
        // With centred set, row j goes to (j + ny/2) mod ny: with ny = 8, row 0 goes to 4 and row
        // 5 goes to 1.
        const int jo = centred ? (j + ny / 2) % ny : j;
        for (int i = 0; i < nx; ++i) {
            const std::size_t p = static_cast<std::size_t>(j) * nx + i;
            const float v = re[p] * re[p] + im[p] * im[p];
            const int io = centred ? (i + nx / 2) % nx : i;
            out[static_cast<std::size_t>(jo) * nx + io] = v;
            sum += v;
            st.max = std::max(st.max, static_cast<double>(v));
            st.min = std::min(st.min, static_cast<double>(v));
        }
    }
    // The product nx * ny is taken in double, so a large grid cannot overflow int.
    st.mean = sum / (static_cast<double>(nx) * ny);
    return st;
}
