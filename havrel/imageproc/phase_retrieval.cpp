/*
 * Implements the steps of the oversampling phase-retrieval demo on three FtData arrays of one
 * size. Make_Support and Place_Window fill the support and the starting estimate. Each iteration
 * then runs Apply_Support to write the constrained estimate into the modulus array, and Process_FT
 * to transform it forward: on the first call it records the measured modulus and replaces the
 * phases, on later calls it imposes that modulus. Copy_FT_Arrays carries the result back, and
 * Inverse_And_Sum transforms it back and draws it. The measured modulus lives in the modulus
 * array's display array, so Apply_Fourier_Modulus leaves the array untouched until a first
 * Process_FT has filled it.
 */
#include "havrel/imageproc/phase_retrieval.h"

#include <algorithm>
#include <cmath>

#include "havrel/core/dib.h"

namespace {

// Row-major element index, computed in size_t so that a large nx * ny does not overflow int.
std::size_t Index(int x, int y, int nx)
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(x);
}

// Every public step starts with this check, so an array without dimensions, or with re/im shorter
// than nx * ny, makes the step do nothing instead of indexing out of range.
bool Sized(const FtData& d)
{
    return d.nx > 0 && d.ny > 0 && d.re.size() >= d.Size() && d.im.size() >= d.Size();
}

// Coordinates outside the bitmap are ignored; one byte per pixel, rows addressed through the
// stride.
void SetPixel(CDIB& image, int x, int y, uint8_t v)
{
    if (x >= 0 && y >= 0 && x < image.Width() && y < image.Height())
        image.GetBits()[static_cast<std::ptrdiff_t>(y) * image.Stride() + x] = v;
}

// Zeroes Stride * Height bytes, row padding included.
void Clear(CDIB& image)
{
    std::fill(image.GetBits(), image.GetBits() + static_cast<std::ptrdiff_t>(image.Stride()) * image.Height(),
              uint8_t{0});
}

// Signed frequency of index i of an axis of n.
int Signed(int i, int n)
{
    // For n = 8, indices 0..3 give frequencies 0..3 and indices 4..7 give -4..-1.
    return i < n / 2 ? i : i - n;
}

// Visits each pair k, -k once (the zero frequency and the Nyquist row and
// column left out): f(index of k, index of -k, kx, ky).
template <class F>
void ForEachPair(int nx, int ny, F f)
{
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) {
            const int kx = Signed(x, nx), ky = Signed(y, ny);
            // For an even n the middle index has no distinct partner: (8 - 4) % 8 = 4. Its whole
            // row or column is therefore skipped, together with k = 0.
            if ((kx == 0 && ky == 0) || (nx % 2 == 0 && x == nx / 2) || (ny % 2 == 0 && y == ny / 2))
                continue;
            // The partner of (x, y) is (-x mod nx, -y mod ny); for nx = 8, x = 3 pairs with x = 5.
            const int mx = (nx - x) % nx, my = (ny - y) % ny;
            const std::size_t a = Index(x, y, nx), b = Index(mx, my, nx);
            // Only the smaller index of a pair calls f, so each pair is handled once.
            if (a < b)
                f(a, b, kx, ky);
        }
    }
}

} // namespace

void Make_Support(FtData& support, CDIB& supportImage, int w, int h, int X, int Y, double outer, int widthX,
                  int widthY)
{
    if (!Sized(support))
        return;
    std::fill(support.re.begin(), support.re.end(), outer);
    Clear(supportImage);
    // With w = 64, widthX = 32 and X = 0, x0 = 48, so columns 48..79 become 1.0; any part outside
    // the array is clipped. The support's imaginary array is not touched.
    const int x0 = w - widthX / 2 + X, y0 = h - widthY / 2 + Y;
    for (int r = 0; r < widthY; ++r) {
        const int y = y0 + r;
        if (y < 0 || y >= support.ny)
            continue;
        for (int c = 0; c < widthX; ++c) {
            const int x = x0 + c;
            if (x < 0 || x >= support.nx)
                continue;
            support.re[Index(x, y, support.nx)] = 1.0;
            SetPixel(supportImage, x, y, 128);
        }
    }
}

void Place_Window(FtData& estimate, CDIB& estimateImage, const CDIB& picture, int X, int Y, int widthX, int widthY)
{
    if (!Sized(estimate))
        return;
    std::fill(estimate.re.begin(), estimate.re.end(), 0.0);
    std::fill(estimate.im.begin(), estimate.im.end(), 0.0);
    Clear(estimateImage);
    // The window is centred on the estimate's own middle, so the picture's size does not move it.
    const int w = estimate.nx / 2, h = estimate.ny / 2;
    const int x0 = w - widthX / 2 + X, y0 = h - widthY / 2 + Y;
    // Only rows and columns that the picture really has are read; a window larger than the picture
    // leaves the rest at the 0 set above.
    const int rows = std::min(widthY, picture.Height()), cols = std::min(widthX, picture.Width());
    for (int r = 0; r < rows; ++r) {
        const int y = y0 + r;
        if (y < 0 || y >= estimate.ny)
            continue;
        const uint8_t* line = picture.GetBits() + static_cast<std::ptrdiff_t>(r) * picture.Stride();
        for (int c = 0; c < cols; ++c) {
            const int x = x0 + c;
            if (x < 0 || x >= estimate.nx)
                continue;
            estimate.re[Index(x, y, estimate.nx)] = line[c];
            SetPixel(estimateImage, x, y, line[c]);
        }
    }
}

void Apply_Support(FtData& modulus, FtData& estimate, const FtData& support, int w, int h, int X, int Y,
                   double inner, double image)
{
    // The modulus array and the estimate must match in size, and the support must cover the
    // estimate.
    if (!Sized(modulus) || !Sized(estimate) || support.re.size() < estimate.Size() ||
        modulus.Size() != estimate.Size())
        return;
    std::fill(modulus.re.begin(), modulus.re.end(), 0.0);
    std::fill(modulus.im.begin(), modulus.im.end(), 0.0);
    // Here w and h are the picture size: with w = 64 in a 128-wide array, columns 32 + X .. 95 + X
    // are damped. The estimate itself is changed in place. With inner = 0 its negative values
    // become 0.
    const int x0 = w / 2 + X, y0 = h / 2 + Y;
    for (int y = std::max(y0, 0); y < std::min(y0 + h, estimate.ny); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x0 + w, estimate.nx); ++x) {
            const std::size_t i = Index(x, y, estimate.nx);
            if (estimate.re[i] < 0.0)
                estimate.re[i] *= inner;
            if (estimate.im[i] < 0.0)
                estimate.im[i] *= inner * image;
        }
    }
    // Outside the support rectangle each element is scaled by the outer constant, so an outer
    // value of 0 clears it.
    for (std::size_t i = 0; i < estimate.Size(); ++i) {
        modulus.re[i] = estimate.re[i] * support.re[i];
        modulus.im[i] = estimate.im[i] * support.re[i];
    }
}

bool OvsTransform(GpuDeviceTable& table, FtData& data, int direction)
{
    // The fast path is used only when IsFftSize accepts the dimensions. This file passes 1 for the
    // forward transform and 0 for the inverse.
    return TransformFtData(table, data, direction, IsFftSize(data.nx, data.ny));
}

double MeasuredModulus(const FtData& modulus, int x, int y)
{
    const int nx = modulus.nx, ny = modulus.ny;
    // Undoes the quadrant swap made when M was stored: for nx = 8, element x = 0 is read from
    // display index 4.
    return modulus.display[Index((x + nx / 2) % nx, (y + ny / 2) % ny, nx)];
}

void Randomize_Phase(FtData& data, OvsRandom& random, bool realSymmetry)
{
    constexpr double kTurn = 6.283184;
    // Each pair keeps the modulus of its first element. Random values 0..32767 are scaled to
    // phases from 0 to kTurn. With realSymmetry the partner gets the conjugate, so the inverse
    // transform is real. Otherwise the partner gets an independent phase at the same modulus.
    ForEachPair(data.nx, data.ny, [&](std::size_t a, std::size_t b, int, int) {
        const double m = std::hypot(data.re[a], data.im[a]);
        const double p1 = kTurn * random.Next() / 32767.0;
        data.re[a] = m * std::cos(p1);
        data.im[a] = m * std::sin(p1);
        if (realSymmetry) {
            data.re[b] = data.re[a];
            data.im[b] = -data.im[a];
        } else {
            const double p2 = kTurn * random.Next() / 32767.0;
            data.re[b] = m * std::cos(p2);
            data.im[b] = m * std::sin(p2);
        }
    });
}

void Apply_Phase_Filter(FtData& data, double a, double b, double c)
{
    // Element i is multiplied by damp * (cos chi + i sin chi), with chi growing with k² and k⁴;
    // for kx = 3, ky = 4, k2 = 25. The partner is then overwritten with the conjugate, so its own
    // former value is discarded.
    ForEachPair(data.nx, data.ny, [&](std::size_t i, std::size_t j, int kx, int ky) {
        const double k2 = static_cast<double>(kx) * kx + static_cast<double>(ky) * ky;
        const double chi = 0.5 * a * 1e-4 * k2 + 0.25 * b * 1e-8 * k2 * k2;
        const double damp = std::exp(-(0.05 * c) * (0.05 * c) * k2);
        const double re = data.re[i], im = data.im[i];
        const double cr = std::cos(chi), ci = std::sin(chi);
        data.re[i] = damp * (re * cr - im * ci);
        data.im[i] = damp * (re * ci + im * cr);
        data.re[j] = data.re[i];
        data.im[j] = -data.im[i];
    });
}

bool Process_FT(GpuDeviceTable& table, FtData& modulus, CDIB& modulusImage, bool first, double a, double b,
                double c, int mode, OvsRandom& random)
{
    // A failed forward transform returns false before anything is recorded.
    if (!Sized(modulus) || !OvsTransform(table, modulus, 1))
        return false;
    if (!first) {
        Apply_Fourier_Modulus(modulus);
        return true;
    }
    const int nx = modulus.nx, ny = modulus.ny;
    // The moduli are stored with quadrants swapped, zero frequency at (nx/2, ny/2), which is the
    // layout MeasuredModulus reads.
    modulus.display.assign(modulus.Size(), 0.0);
    // These starting extremes are replaced by the first finite modulus.
    double mx = -1e20, mn = 1e20;
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) {
            const std::size_t i = Index(x, y, nx);
            const double m = std::hypot(modulus.re[i], modulus.im[i]);
            modulus.display[Index((x + nx / 2) % nx, (y + ny / 2) % ny, nx)] = m;
            mx = std::max(mx, m);
            mn = std::min(mn, m);
        }
    }
    modulus.displayMax = mx;
    modulus.displayMin = mn;
    // The phases are replaced only after M has been stored from the unchanged moduli.
    if (mode == kOvsBlur)
        Apply_Phase_Filter(modulus, a, b, c);
    else
        Randomize_Phase(modulus, random, mode == kOvsRealSymmetry);
    Display_Log_Spectrum(modulus, modulusImage);
    return true;
}

void Apply_Fourier_Modulus(FtData& modulus)
{
    if (!Sized(modulus) || modulus.display.size() < modulus.Size())
        return;
    const int nx = modulus.nx, ny = modulus.ny;
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) {
            const std::size_t i = Index(x, y, nx);
            const double M = MeasuredModulus(modulus, x, y);
            // The phase is kept and only the magnitude changes: re = 3, im = 4 gives f = 5, and
            // with M = 10 the element becomes 6 + 8i.
            const double f = std::hypot(modulus.re[i], modulus.im[i]);
            if (f > 0.0 && std::isfinite(f)) {
                modulus.re[i] *= M / f;
                modulus.im[i] *= M / f;
            } else {
                modulus.re[i] = M;  // no phase to keep: phase 0
                modulus.im[i] = 0.0;
            }
        }
    }
}

void Copy_FT_Arrays(FtData& modulus, FtData& estimate, bool imaginaryPeak, bool realPeak)
{
    if (!Sized(modulus))
        return;
    // Element 0 is the zero frequency in the unswapped layout. It is cleared in the modulus array
    // itself as well as in the copy.
    if (imaginaryPeak)
        modulus.im[0] = 0.0;
    if (realPeak)
        modulus.re[0] = 0.0;
    // The estimate's arrays are resized to nx * ny by the copy.
    estimate.re.assign(modulus.re.begin(), modulus.re.begin() + static_cast<std::ptrdiff_t>(modulus.Size()));
    estimate.im.assign(modulus.im.begin(), modulus.im.begin() + static_cast<std::ptrdiff_t>(modulus.Size()));
}

double Inverse_And_Sum(GpuDeviceTable& table, FtData& estimate, CDIB& estimateImage, double& realMean, bool* ok)
{
    // Cleared first, so a failed transform reports 0 for both means.
    realMean = 0.0;
    const bool done = Sized(estimate) && OvsTransform(table, estimate, 0);
    if (ok)
        *ok = done;
    if (!done)
        return 0.0;
    Copy_Real_Part(estimate);
    const int nx = estimate.nx, ny = estimate.ny;
    // The display image is recreated only when its size differs from the array.
    if (estimateImage.Width() != nx || estimateImage.Height() != ny)
        estimateImage.Create(nx, ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            SetPixel(estimateImage, x, y,
                     static_cast<uint8_t>(LinearGrey(estimate.display[Index(x, y, nx)], estimate.displayMin,
                                                     estimate.displayMax, 1.0, 0)));
    double sr = 0.0, si = 0.0;
    for (std::size_t i = 0; i < estimate.Size(); ++i) {
        sr += estimate.re[i];
        si += estimate.im[i];
    }
    const double n = static_cast<double>(estimate.Size());
    // Both means are taken over all nx * ny elements, not only the picture area.
    realMean = sr / n;
    return si / n;
}

int RunOvsIterations(int count, int stages, RunControl* control, const std::function<bool(int stage)>& stage)
{
    // Progress is counted in stages: with count = 3 and stages = 4, total = 12, and finishing
    // stage 2 of iteration 1 reports 1 * 4 + 3 = 7.
    const long long total = static_cast<long long>(count) * stages;
    int made = 0;
    for (int i = 0; i < count; ++i) {
        if (control)
            control->SetPos(RunPosition(static_cast<long long>(i) * stages, total));
        // Checked before each iteration, so a stop never cuts an iteration in the middle on this
        // side.
        if (!RunGoesOn(control))
            break;
        bool whole = true;
        for (int s = 0; s < stages && whole; ++s) {
            whole = stage(s);
            if (whole && control)
                control->SetPos(RunPosition(static_cast<long long>(i) * stages + s + 1, total));
        }
        // An iteration whose stage failed is not counted in the returned number.
        if (!whole)
            break;
        ++made;
    }
    return made;
}
