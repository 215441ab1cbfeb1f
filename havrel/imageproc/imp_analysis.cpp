/*
 * Computes the numbers behind the imported-image window: its picture turned into transform arrays,
 * the auto-, cross- and angle correlation maps, line-profile text, calibration lengths, a
 * resampled region and a turned picture. Pixels are read from 8-bit CDIBs through the stride-aware
 * helpers below and copied into unpadded width x height arrays in stored row order. The
 * correlations run the forward transform, remove the zero frequency, multiply the spectra and
 * transform again, then hand the map to the peak search. The sampling functions share one
 * SamplingState, which the dialog updates step by step before Sample_Image reads it.
 */
#include "havrel/imageproc/imp_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/imageproc/image_matching.h"

namespace {

// Index of (x, y) in an unpadded array of width w; the sums are done in size_t so large pictures
// do not overflow int.
inline std::size_t At(int x, int y, int w)
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
}

// One byte of the stored picture; rows are Stride() bytes apart, so padding is skipped by the row
// step.
inline uint8_t Pixel(const CDIB& image, int row, int column)
{
    return image.GetBits()[static_cast<std::size_t>(row) * static_cast<std::size_t>(image.Stride()) +
                           static_cast<std::size_t>(column)];
}

// The transform of a pair of host arrays the way the window's own arrays go.
bool Transform(GpuDeviceTable& table, int nx, int ny, std::vector<double>& re, std::vector<double>& im,
               int direction, bool fft, RunControl* control = nullptr)
{
    // The caller's vectors are swapped in and out rather than copied, and swapped back even when
    // the transform fails, so `re` and `im` always return holding whatever TransformFtData left.
    FtData tmp;
    tmp.nx = nx;
    tmp.ny = ny;
    tmp.re.swap(re);
    tmp.im.swap(im);
    const bool ok = TransformFtData(table, tmp, direction, fft, control);
    re.swap(tmp.re);
    im.swap(tmp.im);
    return ok;
}

// Sum of |F|^2 over all entries; `im` must be at least as long as `re`.
double EnergyDouble(const std::vector<double>& re, const std::vector<double>& im)
{
    double e = 0.0;
    for (std::size_t i = 0; i < re.size(); ++i)
        e += re[i] * re[i] + im[i] * im[i];
    return e;
}

// The normalised peak of a correlation map: |peak| / sqrt(ea eb), a
// coefficient of two mean-free pictures. Energies and the quotient are kept
// in double: single-precision sums over a whole picture drift by parts in
// 1e3 and let a picture matched with itself score above 1. What remains
// above 1 is rounding, and a coefficient cannot exceed it.
// The map's value of the largest magnitude: its shift becomes the peak's
// (the minimum's when larger in size than the maximum); returns the value.
double Take_Strongest_Peak(FtData& data)
{
    // Magnitudes decide, so a minimum of -5 beats a maximum of 3 and its position (the trough)
    // becomes the peak.
    if (std::fabs(data.displayMin) > std::fabs(data.displayMax)) {
        data.peakX = data.troughX;
        data.peakY = data.troughY;
        return data.displayMin;
    }
    return data.displayMax;
}

double CorrelationPeak(double peak, double ea, double eb)
{
    const double norm = std::sqrt(ea) * std::sqrt(eb);
    // The negated test also catches a NaN norm, which would fail `norm > 0.0`.
    if (!(norm > 0.0))
        return 0.0;
    const double m = std::fabs(peak) / norm;
    // Example: peak 40, ea 100, eb 16 gives 40 / (10 x 4) = 1.0; rounding that lands at 1.0000003
    // is cut to 1.
    return std::isfinite(m) ? std::min(m, 1.0) : 0.0;
}

} // namespace

// ---- The picture as numbers ----

std::vector<uint8_t> ImagePixels(const CDIB& image)
{
    // Negative sizes are treated as 0, giving an empty vector and no row copies.
    const int w = std::max(0, image.Width()), h = std::max(0, image.Height());
    std::vector<uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        if (w > 0)
            std::memcpy(out.data() + At(0, y, w), image.GetBits() + static_cast<std::size_t>(y) * image.Stride(),
                        static_cast<std::size_t>(w));
    return out;
}

std::vector<double> ImagePixelsAsDoubles(const CDIB& image)
{
    // Each byte becomes its grey level 0..255 as a double.
    const std::vector<uint8_t> p = ImagePixels(image);
    return std::vector<double>(p.begin(), p.end());
}

void Load_Ft_Arrays(const CDIB& image, FtData& data)
{
    Load_Ft_Arrays(image, data, nullptr);
}

bool Load_Ft_Arrays(const CDIB& image, FtData& data, RunControl* control)
{
    // Negative sizes are treated as 0, as in ImagePixels.
    const int w = std::max(0, image.Width()), h = std::max(0, image.Height());
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // The memory first (a failure throws with `data` as it was), then the
    // rows in bands: the arrays grow with them.
    // (The display array only where it is stored.)
    const bool store = data.storeDisplay;
    // Built in locals and moved into `data` only once every band is done, so a stopped run leaves
    // `data` untouched; reserving first makes an allocation failure throw before anything changes.
    std::vector<double> re, im, display;
    re.reserve(n);
    im.reserve(n);
    if (store)
        display.reserve(n);
    // Each band grows the arrays to the band's last row; resizing value-initialises, so `im` and
    // `display` stay zero while only `re` receives pixels.
    const bool whole = ForRowBands(h, static_cast<std::size_t>(w), control, [&](int first, int last) {
        const std::size_t end = static_cast<std::size_t>(last) * static_cast<std::size_t>(w);
        re.resize(end);
        im.resize(end);
        if (store)
            display.resize(end);
        for (int y = first; y < last; ++y) {
            const uint8_t* row = image.GetBits() + static_cast<std::size_t>(y) * image.Stride();
            double* out = re.data() + At(0, y, w);
            for (int x = 0; x < w; ++x)
                out[x] = row[x];
        }
    });
    // Stopped inside ForRowBands: the partial locals are discarded.
    if (!whole)
        return false;
    data.nx = w;
    data.ny = h;
    data.re = std::move(re);
    data.im = std::move(im);
    data.display = std::move(display);
    data.shown = FtShown::Array;
    return true;
}

bool Set_Image_Doubled(const CDIB& source, CDIB& target)
{
    const int w = source.Width(), h = source.Height();
    // Example: a 3 x 2 source needs a 6 x 4 target; Create failing leaves the result false.
    if (w < 1 || h < 1 || !target.Create(2 * w, 2 * h))
        return false;
    // Each target pixel repeats a source pixel: target (5, 3) reads source row 1, column 2.
    for (int y = 0; y < 2 * h; ++y) {
        uint8_t* row = target.GetBits() + static_cast<std::size_t>(y) * static_cast<std::size_t>(target.Stride());
        for (int x = 0; x < 2 * w; ++x)
            row[x] = Pixel(source, y / 2, x / 2);
    }
    return true;
}

// ---- Correlation maps ----

bool Auto_Correlation(GpuDeviceTable& table, FtData& data, bool fft, RunControl* control)
{
    // The bar is split into 18 steps: forward 0..8, product 8..9, inverse 9..17, shift 17..18.
    if (data.Size() == 0)
        return false;
    // The bar: each transform 8 parts, the product and the shifted map 1 each.
    RunPart forward(control, 0, 8, 18), product(control, 8, 1, 18), inverse(control, 9, 8, 18),
        shift(control, 17, 1, 18);
    // Without a control every step gets null and runs without check points.
    const auto part = [control](RunPart& p) { return control ? &p : nullptr; };
    if (!TransformFtData(table, data, 1, fft, part(forward)))
        return false;
    // Clearing the zero frequency removes the picture's mean before squaring.
    data.re[0] = 0.0;
    data.im[0] = 0.0;
    const std::size_t nx = static_cast<std::size_t>(data.nx);
    // Both operand pairs are the same arrays, so each band becomes F x conj(F) = |F|^2 in place;
    // the band starts at row `first` times the row width.
    if (!ForRowBands(data.ny, nx, part(product), [&](int first, int last) {
            const std::size_t at = static_cast<std::size_t>(first) * nx;
            double* re = data.re.data() + at;
            double* im = data.im.data() + at;
            Multiply_Conj(static_cast<std::size_t>(last - first) * nx, re, im, re, im, 1.0, 1.0);
        }))
        return false;
    // The second transform and the quadrant-swapped peak search may each stop the run.
    if (!TransformFtData(table, data, -1, fft, part(inverse)) || !Shift_Real_Find_Peak(data, part(shift)))
        return false;
    data.displayOffset = 0;
    data.displayGain = 1.0;
    return true;
}

bool Cross_Correlation(GpuDeviceTable& table, FtData& data, std::vector<double> partner,
                       const CrossCorrelationOptions& options, bool fft, double* fit, RunControl* control)
{
    // The partner must have exactly Nx x Ny values; empty data also fails.
    const std::size_t n = data.Size();
    if (n == 0 || partner.size() != n)
        return false;
    // The bar: each of the three transforms 8 parts, the product and the
    // shifted map 1 each.
    RunPart forward(control, 0, 8, 26), partnerForward(control, 8, 8, 26), product(control, 16, 1, 26),
        inverse(control, 17, 8, 26), shift(control, 25, 1, 26);
    const auto part = [control](RunPart& p) { return control ? &p : nullptr; };
    // The partner is taken by value, so its transform overwrites only this copy; its imaginary
    // part starts at zero.
    std::vector<double> pIm(n, 0.0);
    if (!TransformFtData(table, data, 1, fft, part(forward)) ||
        !Transform(table, data.nx, data.ny, partner, pIm, 1, fft, part(partnerForward)))
        return false;
    // Both zero frequencies are cleared before the energies, so E1 and E2 exclude the means.
    partner[0] = pIm[0] = 0.0;
    data.re[0] = data.im[0] = 0.0;
    // Energies use double sums over the whole spectrum, read before the product overwrites `data`.
    const double e1 = EnergyDouble(data.re, data.im), e2 = EnergyDouble(partner, pIm);
    const std::size_t nx = static_cast<std::size_t>(data.nx);
    // The weights scale the real and imaginary parts of each product; convolution omits the
    // conjugate.
    if (!ForRowBands(data.ny, nx, part(product), [&](int first, int last) {
            const std::size_t at = static_cast<std::size_t>(first) * nx, count = static_cast<std::size_t>(last - first) * nx;
            if (options.convolution)
                Multiply(count, data.re.data() + at, data.im.data() + at, partner.data() + at, pIm.data() + at,
                         options.realWeight, options.imagWeight);
            else
                Multiply_Conj(count, data.re.data() + at, data.im.data() + at, partner.data() + at, pIm.data() + at,
                              options.realWeight, options.imagWeight);
        }))
        return false;
    if (!TransformFtData(table, data, -1, fft, part(inverse)))
        return false;
    // Normalize_Correlation receives deviation and mean outputs which are not used further here.
    double deviation = 0.0, mean = 0.0;
    if (!Normalize_Correlation(data, deviation, mean, part(shift)))
        return false;
    data.displayOffset = 0;
    data.displayGain = 1.0;
    const double peak = Take_Strongest_Peak(data);
    if (fit) {
        // A flat picture (no energy once the mean is gone) or a real weight
        // of 0 measures nothing: 0 rather than a quotient by zero. The
        // coefficient is at most 1 in size; more is the transforms' rounding.
        const double denominator = std::sqrt(e1 * e2) * options.realWeight;
        // Example: peak 0.5, E1 = E2 = 100, n = 400, real weight 1 gives 0.5 / 100 x 400 = 2,
        // clamped to 1; a negative peak keeps its sign.
        const double value = denominator != 0.0 ? peak / denominator * static_cast<double>(n) : 0.0;
        *fit = std::isfinite(value) ? std::clamp(value, -1.0, 1.0) : 0.0;
    }
    return true;
}


void Mask_Outside_Disc_Double(double* values, int n, double fill)
{
    // Centre h and radius squared r2 = n^2/4 use integer division: for n = 4, h = 2 and r2 = 4.
    const int h = n / 2;
    const long long r2 = (static_cast<long long>(n) * n) / 4;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const long long d = static_cast<long long>(x - h) * (x - h) + static_cast<long long>(y - h) * (y - h);
            // With n = 4, pixel (0, 0) has d = 8 > 4 and is filled, while (0, 2) has d = 4 and
            // keeps its value: the circle's edge stays inside.
            if (d > r2)
                values[At(x, y, n)] = fill;
        }
}

bool Angle_Cross_Correlation(GpuDeviceTable& table, FtData& data, const std::vector<uint8_t>& partner,
                             const CrossCorrelationOptions& options, bool fft, AngleCorrelationResult& result,
                             RunControl* control)
{
    const int n = data.nx;
    const std::size_t nn = data.Size();
    // Only square pictures are handled, with the partner and real array both N x N.
    if (n < 1 || data.ny != n || partner.size() != nn || data.re.size() != nn)
        return false;
    // The picture, its outside disc at its mean, transformed once.
    double meanA = 0.0;
    // The mean is taken over all pixels before masking, and the masked border is set to it, so
    // after the zero frequency is cleared the border adds nothing.
    for (std::size_t i = 0; i < nn; ++i)
        meanA += data.re[i];
    meanA /= static_cast<double>(nn);
    // A copy keeps `data.re` intact; A is transformed once and reused for every angle.
    std::vector<double> aRe = data.re, aIm(nn, 0.0);
    Mask_Outside_Disc_Double(aRe.data(), n, meanA);
    if (!Fft_2D_Double(table, aRe.data(), aIm.data(), n, n, 1))
        return false;
    // Energy of A without its mean, used as ea in every normalised peak.
    aRe[0] = aIm[0] = 0.0;
    const double ea = EnergyDouble(aRe, aIm);

    // The partner is masked on a copy, using its own mean as the fill.
    std::vector<uint8_t> p = partner;
    double meanP = 0.0;
    for (uint8_t v : p)
        meanP += v;
    meanP /= static_cast<double>(nn);
    Mask_Outside_Disc(p.data(), n, meanP);

    // Device buffers for the masked partner (uploaded once) and its turned form (rewritten each
    // angle).
    DeviceArray<unsigned char> src(nn), dst(nn);
    if (!CheckGpuCall("Angle_Cross_Correlation", "gpuMalloc", src.error()) ||
        !CheckGpuCall("Angle_Cross_Correlation", "gpuMalloc", dst.error())) {
        ReportGpuFailure(src.error() != gpuSuccess ? src.error() : dst.error());
        return false;
    }
    // The masked partner is uploaded once; each angle turns it from `src` into `dst`.
    if (gpuError_t e = src.Upload(p.data(), nn); e != gpuSuccess) {
        ReportGpuFailure(e);
        return false;
    }

    std::vector<uint8_t> r(nn);
    std::vector<double> bRe(nn), bIm(nn);
    // B := the transform of a turned partner, its mean removed; its energy.
    // The turned bytes hold the fill as a whole grey level; outside the disc
    // B stands at the partner's exact mean, as A does at its own, so that a
    // picture matched with itself is the same array on both sides.
    auto loadB = [&]() -> bool {
        for (std::size_t i = 0; i < nn; ++i) {
            bRe[i] = r[i];
            bIm[i] = 0.0;
        }
        Mask_Outside_Disc_Double(bRe.data(), n, meanP);
        if (!Fft_2D_Double(table, bRe.data(), bIm.data(), n, n, 1))
            return false;
        bRe[0] = bIm[0] = 0.0;
        return true;
    };
    auto correlate = [&](int direction) -> bool {
        // A is copied in on each call because Multiply_Conj overwrites `data` with the product.
        data.re = aRe;
        data.im = aIm;
        Multiply_Conj(nn, data.re.data(), data.im.data(), bRe.data(), bIm.data(), options.realWeight,
                      options.imagWeight);
        if (!TransformFtData(table, data, direction, fft))
            return false;
        // The peak search sets displayMin and displayMax, which the caller reads as the map's
        // extremes.
        Shift_Real_Find_Peak(data);
        return true;
    };

    const double step = 1.0;
    const int count = static_cast<int>(360.0 / step);
    // `best` starts at 0, so if no angle scores above 0, angle 0 with a positive sign is reported.
    double best = 0.0, bestAngle = 0.0, bestSign = 1.0;
    for (int i = 0; i < count; ++i) {
        // Stopped by the user: no result.
        if (control) {
            control->SetPos(RunPosition(i, count));
            if (!control->KeepRunning())
                return false;
        }
        const double theta = step * i;
        // 0.017453292 converts degrees to radians; theta runs 0, 1, ..., 359.
        const float c = static_cast<float>(std::cos(theta * 0.017453292));
        const float s = static_cast<float>(std::sin(theta * 0.017453292));
        // The turned bytes are filled with meanP outside, matching the disc mask's fill.
        if (!Launch_Cuda_Rot_Img(src.get(), dst.get(), c, s, n, static_cast<float>(meanP))) {
            ReportGpuFailure(gpuErrorInvalidConfiguration);
            return false;
        }
        if (gpuError_t e = dst.Download(r.data(), nn); e != gpuSuccess) {
            ReportGpuFailure(e);
            return false;
        }
        if (!loadB())
            return false;
        const double eb = EnergyDouble(bRe, bIm);
        if (!correlate(0))
            return false;
        // Both extremes are normalised; the minimum wins when larger, which records an inverted
        // match.
        const double a = CorrelationPeak(data.displayMin, ea, eb);
        const double b = CorrelationPeak(data.displayMax, ea, eb);
        const double m = a > b ? a : b;
        // An inverted match counts by its size and keeps its sign.
        if (m > best) {
            best = m;
            bestAngle = theta;
            bestSign = a > b ? -1.0 : 1.0;
        }
    }
    // The winning angle's map, turned on the host.
    Rotate_For_Match(p.data(), r.data(), bestAngle, n, meanP);
    if (!loadB() || !correlate(-1))
        return false;
    data.displayOffset = 0;
    data.displayGain = 1.0;
    Take_Strongest_Peak(data);
    // Example: a best of 0.8 from the minimum gives -0.8.
    result.best = bestSign * best;
    result.bestAngle = bestAngle;
    if (control)
        control->SetPos(200);
    return true;
}

// ---- Line profiles ----

std::string Line_Profile_Text(const FtData& data, int row, int column)
{
    const int nx = data.nx, ny = data.ny;
    // Out-of-range row and column are clamped, so -5 reads row 0 and a row past the end reads the
    // last.
    row = std::clamp(row, 0, std::max(0, ny - 1));
    column = std::clamp(column, 0, std::max(0, nx - 1));
    const double range = data.displayMax - data.displayMin;
    // Maps displayMin to 0 and displayMax to 1: with min 10 and max 30, a value of 20 writes 0.5.
    auto norm = [&](double v) { return range != 0.0 && std::isfinite(range) ? (v - data.displayMin) / range : 0.0; };
    std::string s = "Pixel   Intensity\r\n\r\nX line\r\n";
    // With nothing shown or an empty map only the headers are written.
    if (!HasShownValues(data) || data.Size() == 0)
        return s + "\r\nY line\r\n";
    for (int x = 0; x < nx; ++x)
        s += StrPrintf("%d   ", x) + StrPrintf("%lf\r\n", norm(ShownValue(data, At(x, row, nx))));
    s += "\r\nY line\r\n";
    for (int y = 0; y < ny; ++y)
        s += StrPrintf("%d   ", y) + StrPrintf("%lf\r\n", norm(ShownValue(data, At(column, y, nx))));
    return s;
}

bool Write_Line_Profile(const std::string& path, const FtData& data, int row, int column)
{
    return WriteFileAtomically(path, Line_Profile_Text(data, row, column));
}

// ---- Calibration ----

double Calibration_Line_Length(int x1, int y1, int x2, int y2)
{
    // Squares are summed in long long before conversion to double.
    const long long dx = x2 - x1, dy = y2 - y1;
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

std::string Format_Line_Length(double length)
{
    if (!std::isfinite(length))
        return "0.000";
    const double a = std::fabs(length);
    // Count of integer digits, at least 1: 256 has 3, so 4 - 3 = 1 decimal gives "256.0"; 0.5
    // counts 1 and gives "0.500".
    int digits = a < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(a))) + 1;
    std::string s = StrPrintf("%.*f", std::max(0, 4 - digits), length);
    // Rounding can add a digit in front (999.96 -> 1000.0).
    const double rounded = std::fabs(std::strtod(s.c_str(), nullptr));
    // 999.96 has 3 digits and prints "1000.0"; its 4 digits exceed 3, so it is reprinted with 0
    // decimals as "1000".
    if (rounded >= 1.0 && static_cast<int>(std::floor(std::log10(rounded))) + 1 > digits)
        s = StrPrintf("%.*f", std::max(0, 4 - digits - 1), length);
    return s;
}

double Covered_Real_Length(double length, double pixelSize)
{
    // Example: length 181.019 and pixel size 0.5 give 9050.95, cut to 9050, so 90.50.
    return std::trunc(length * 100.0 * pixelSize) / 100.0;
}

// ---- Sampling ----

int SamplingState::RegionSide() const
{
    // Example: size 256 at mag 2 covers 128 source pixels; a non-positive mag leaves the side at
    // size.
    return mag > 0.0 ? static_cast<int>(size / mag) : size;
}

bool SelectSamplingSize(SamplingState& s)
{
    static constexpr int kSizes[4] = {128, 256, 512, 1024};
    if (s.selection < 0 || s.selection > 3) {
        s.size = 128;
        return false;
    }
    // Selections 0..3 map to 128, 256, 512 and 1024.
    s.size = kSizes[s.selection];
    return true;
}

void Fit_Sampling_Magnification(SamplingState& s)
{
    const int n = s.RegionSide();
    if (n > s.srcWidth || n > s.srcHeight) {
        const int side = std::min(s.srcWidth, s.srcHeight);
        if (side > 0)
            s.mag = static_cast<double>(s.size) / side;
    }
}

void Check_Sampling_Size(SamplingState& s)
{
    // Example: mag 1 on a 300 x 400 source gives m = 300, so a size of 512 drops to 256 and the
    // selection to 1.
    const int m = static_cast<int>(s.mag * std::min(s.srcWidth, s.srcHeight));
    if (m >= 128) {
        if (s.size == 256 && m < 256) {
            s.size = 128;
            s.selection = 0;
        } else if (s.size == 512 && m < 512) {
            s.size = 256;
            s.selection = 1;
        } else if (s.size == 1024 && m < 1024) {
            s.size = 512;
            s.selection = 2;
        }
    } else {
        // Below 128 the size is kept and mag is refitted so the region fits the source.
        Fit_Sampling_Magnification(s);
    }
    Set_Sampling_Scroll_Bars(s, true);
}

void Set_Sampling_Scroll_Bars(SamplingState& s, bool keepPosition)
{
    const int n = s.RegionSide();
    const int rx = s.srcWidth - n, ry = s.srcHeight - n;
    if (keepPosition && s.barRangeX != 0 && s.barRangeY != 0) {
        // The old position is scaled to the new range: left 50 on a bar of 100 becomes 100 on a
        // new range of 200; a negative position is centred.
        s.left = s.left >= 0 ? static_cast<int>(static_cast<long long>(s.left) * rx / s.barRangeX) : rx / 2;
        s.top = s.top >= 0 ? static_cast<int>(static_cast<long long>(s.top) * ry / s.barRangeY) : ry / 2;
    } else {
        s.left = rx / 2;
        s.top = ry / 2;
    }
    // The position is clamped into 0..range after scaling or centring.
    s.left = std::min(std::max(s.left, 0), rx);
    s.top = std::min(std::max(s.top, 0), ry);
    s.rangeX = rx;
    s.rangeY = ry;
    // A range below 1 hides the bar by storing 0.
    s.barRangeX = rx >= 1 ? rx : 0;
    s.barRangeY = ry >= 1 ? ry : 0;
}

bool Sample_Image(const CDIB& source, const SamplingState& s, CDIB& target)
{
    const int w = source.Width(), h = source.Height(), n = s.size;
    if (w < 1 || h < 1 || n < 1 || !(s.mag > 0.0) || !target.Create(n, n))
        return false;
    // Rows are stored bottom first, so the region's first stored row is rangeY - top.
    const int b = s.rangeY - s.top, x0 = s.left;
    auto clampRow = [&](long long r) { return static_cast<int>(std::clamp<long long>(r, 0, h - 1)); };
    auto clampCol = [&](long long c) { return static_cast<int>(std::clamp<long long>(c, 0, w - 1)); };
    for (int r = 0; r < n; ++r) {
        uint8_t* out = target.GetBits() + static_cast<std::size_t>(r) * static_cast<std::size_t>(target.Stride());
        // Nearest sampling, also used on the last row: output pixel c reads source column x0 +
        // trunc(c / mag).
        if (s.smooth == 0 || r == n - 1) {
            const int row = clampRow(b + static_cast<long long>(r / s.mag));
            for (int c = 0; c < n; ++c)
                out[c] = Pixel(source, row, clampCol(x0 + static_cast<long long>(c / s.mag)));
            continue;
        }
        const double fy = r / s.mag;
        int row0 = clampRow(b + static_cast<long long>(fy));
        // Fractional part of the source row: at mag 2, r = 3 gives fy = 1.5 and weight 0.5 towards
        // the next row.
        double wy = fy - std::trunc(fy);
        int row1 = row0 + 1;
        // At the source's last row or column the neighbour is the same pixel with weight 0.
        if (row1 > h - 1) {
            row1 = h - 1;
            wy = 0.0;
        }
        for (int c = 0; c < n; ++c) {
            const double fx = c / s.mag;
            const int col0 = clampCol(x0 + static_cast<long long>(fx));
            double wx = fx - std::trunc(fx);
            int col1 = col0 + 1;
            if (col1 > w - 1) {
                col1 = w - 1;
                wx = 0.0;
            }
            // Expanded bilinear weights: (1-wx)(1-wy), wx(1-wy), (1-wx)wy and wx wy; the sum is
            // cut to an integer and clamped to 0..255.
            const double v = (1.0 + wx * wy - wx - wy) * Pixel(source, row0, col0) +
                             (wx - wx * wy) * Pixel(source, row0, col1) + (wy - wx * wy) * Pixel(source, row1, col0) +
                             wx * wy * Pixel(source, row1, col1);
            out[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
        }
    }
    return true;
}

// ---- Rotation ----

bool Rotate_Image(const CDIB& source, uint8_t* target, double degrees, int width, int height, double fill,
                  RunControl* control)
{
    const double a = degrees * 3.1415926535 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    // The centre is taken with integer division, so a width of 5 turns about x = 2.
    const double cx = width / 2, cy = height / 2;
    const auto value = static_cast<uint8_t>(static_cast<int>(fill));
    // A source smaller than the target leaves every target pixel at the fill.
    const bool inside = source.Width() >= width && source.Height() >= height;
    // Rows in bands of about kRotateBandPixels pixels, a check point before each.
    const int band = static_cast<int>(std::clamp<long long>(kRotateBandPixels / std::max(width, 1), 1, 1 << 30));
    for (int y = 0; y < height; ++y) {
        if (y % band == 0) {
            if (control)
                control->SetPos(RunPosition(y, height));
            if (!RunGoesOn(control))
                return false;
        }
        for (int x = 0; x < width; ++x) {
            // Each target pixel is mapped back to a source pixel; dy counts upwards from the
            // centre.
            const double dx = x - cx, dy = cy - y;
            const long long sx = std::llround(dx * c + dy * s + cx);
            const long long sy = std::llround(cy - (-dx * s + dy * c));
            // Source positions outside width x height take the fill byte.
            target[At(x, y, width)] = (inside && sx >= 0 && sx < width && sy >= 0 && sy < height)
                                          ? Pixel(source, static_cast<int>(sy), static_cast<int>(sx))
                                          : value;
        }
    }
    if (control)
        control->SetPos(200);
    return true;
}

double Image_Mean(const CDIB& image)
{
    // An empty picture gives a mean of 0.
    const std::vector<uint8_t> p = ImagePixels(image);
    if (p.empty())
        return 0.0;
    double sum = 0.0;
    for (uint8_t v : p)
        sum += v;
    return sum / static_cast<double>(p.size());
}

