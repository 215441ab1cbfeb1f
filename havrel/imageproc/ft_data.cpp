#include "havrel/imageproc/ft_data.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "havrel/core/dib.h"
#include "havrel/core/host_dft.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/gpu_dft.h"

namespace {

// Display index of source element (x, y) under the quadrant swap.
inline std::size_t SwappedIndex(int x, int y, int nx, int ny)
{
    const int dx = (x + nx / 2) % nx, dy = (y + ny / 2) % ny;
    return static_cast<std::size_t>(dy) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(dx);
}

// Writes one grey byte per element, array row y into bitmap row y; the
// rows in bands with a check point before each (false when stopped).
template <class F>
bool Render(const FtData& data, CDIB& image, F grey, RunControl* control)
{
    if (data.nx < 1 || data.ny < 1 || data.display.size() < data.Size() || !image.Create(data.nx, data.ny))
        return false;
    uint8_t* bits = image.GetBits();
    return ForRowBands(data.ny, static_cast<std::size_t>(data.nx), control, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            uint8_t* row = bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Stride());
            const double* v = data.display.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(data.nx);
            for (int x = 0; x < data.nx; ++x)
                row[x] = static_cast<uint8_t>(grey(v[x]));
        }
    });
}

bool ShiftedRealScan(FtData& data, double* sum, RunControl* control)
{
    const int nx = data.nx, ny = data.ny;
    data.display.assign(data.Size(), 0.0);
    double mx = -1e30, mn = 1e30, total = 0.0;
    const int hx = nx / 2, hy = ny / 2;
    const int xs[2][2] = {{0, hx}, {hx, nx}};
    const int ys[2][2] = {{0, hy}, {hy, ny}};
    // The blocks in their order (the first strictly largest element is the
    // peak), each one's rows in bands: a quarter of the bar each.
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 2; ++bx) {
            const int y0 = ys[by][0], x0 = xs[bx][0], x1 = xs[bx][1];
            RunPart part(control, 2 * by + bx, 1, 4);
            const auto rows = [&](int first, int last) {
                for (int y = y0 + first; y < y0 + last; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const double v = data.re[static_cast<std::size_t>(y) * nx + x];
                        data.display[SwappedIndex(x, y, nx, ny)] = v;
                        total += v;
                        if (v > mx) {
                            mx = v;
                            data.peakX = x < hx ? x : x - nx;
                            data.peakY = y < hy ? y : y - ny;
                        }
                        if (v < mn) {
                            mn = v;
                            data.troughX = x < hx ? x : x - nx;
                            data.troughY = y < hy ? y : y - ny;
                        }
                    }
            };
            if (!ForRowBands(ys[by][1] - y0, static_cast<std::size_t>(x1 - x0), control ? &part : nullptr, rows))
                return false;
        }
    data.displayMax = mx;
    data.displayMin = mn;
    if (sum)
        *sum = total;
    return true;
}

} // namespace

bool ForRowBands(int rows, std::size_t rowLength, RunControl* control, const std::function<void(int, int)>& band)
{
    if (rows < 1)
        return true;
    if (!control) {
        band(0, rows);
        return true;
    }
    const std::size_t length = std::max<std::size_t>(rowLength, 1);
    const int step = static_cast<int>(std::clamp<std::size_t>(kFtBandElements / length, 1, static_cast<std::size_t>(rows)));
    for (int first = 0; first < rows; first += step) {
        if (!control->KeepRunning())
            return false;
        const int last = std::min(rows, first + step);
        band(first, last);
        control->SetPos(RunPosition(last, rows));
    }
    return true;
}

void FtData::Alloc(int width, int height)
{
    nx = std::max(0, width);
    ny = std::max(0, height);
    re.assign(Size(), 0.0);
    im.assign(Size(), 0.0);
    display.assign(Size(), 0.0);
}

bool IsFftSize(int nx, int ny)
{
    return nx == ny && IsFftSide(nx);
}

bool Check_FFT_Size(int nx, int ny)
{
    if (IsFftSize(nx, ny))
        return true;
    AfxMessageBox(IsFftSide(nx) && IsFftSide(ny) ? kFtUnequalSizeMessage : kFtSizeNotEffectiveMessage);
    return false;
}

void HostDft2D(double* re, double* im, int nx, int ny, int direction)
{
    HostDirectDft2D(re, im, nx, ny, direction != 0);
}

bool TransformTakesLong(int nx, int ny, bool fftSize)
{
    return !fftSize && (nx > kDftMaxSize || ny > kDftMaxSize);
}

bool TransformFtData(GpuDeviceTable& table, FtData& data, int direction, bool fftSize, RunControl* control)
{
    if (data.nx < 1 || data.ny < 1 || data.re.size() < data.Size() || data.im.size() < data.Size())
        return false;
    if (fftSize)
        return Fft_2D_Double(table, data.re.data(), data.im.data(), data.nx, data.ny, direction);
    return Dft_2D_Any_Size_Double(data.re.data(), data.im.data(), data.nx, data.ny, direction, control);
}

bool Calc_Power_Spectrum(FtData& data, RunControl* control)
{
    const int nx = data.nx, ny = data.ny;
    data.display.assign(data.Size(), 0.0);
    // The squares (most of the work) and the search of the range, each in
    // bands of rows.
    RunPart squares(control, 0, 3, 4), search(control, 3, 1, 4);
    if (!ForRowBands(ny, static_cast<std::size_t>(nx), control ? &squares : nullptr, [&](int first, int last) {
            for (int y = first; y < last; ++y)
                for (int x = 0; x < nx; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * nx + x;
                    data.display[SwappedIndex(x, y, nx, ny)] = data.re[i] * data.re[i] + data.im[i] * data.im[i];
                }
        }))
        return false;
    double mx = -1e20, mn = 1e20;
    // Display rows 3 .. ny/2 - 11, in the order of their elements.
    const int bandFirst = 3, bandRows = std::max(0, ny / 2 - 10 - bandFirst);
    if (!ForRowBands(bandRows, static_cast<std::size_t>(nx), control ? &search : nullptr, [&](int first, int last) {
            const std::size_t from = static_cast<std::size_t>(bandFirst + first) * nx;
            const std::size_t to = static_cast<std::size_t>(bandFirst + last) * nx;
            for (std::size_t i = from; i < to; ++i) {
                const double v = data.display[i];
                if (v < mn)
                    mn = v;
                else if (v > mx)
                    mx = v;
            }
        }))
        return false;
    // A spectrum of 26 rows or fewer has no band, and a band of equal values
    // (a few rows of a short spectrum) gives no range: the range then comes
    // from the whole spectrum, so that the spectrum still shows.
    if (!(mx > mn)) {
        mx = -1e20;
        mn = 1e20;
        for (double v : data.display) {
            mx = std::max(mx, v);
            mn = std::min(mn, v);
        }
    }
    data.displayMax = mx;
    data.displayMin = mn;
    return true;
}

bool Copy_Real_Part(FtData& data, RunControl* control)
{
    const std::size_t nx = static_cast<std::size_t>(std::max(0, data.nx));
    data.display.resize(data.Size());
    double mx = -1e30, mn = 1e30;
    if (!ForRowBands(data.ny, nx, control, [&](int first, int last) {
            const std::size_t from = static_cast<std::size_t>(first) * nx, to = static_cast<std::size_t>(last) * nx;
            for (std::size_t i = from; i < to; ++i) {
                const double v = data.re[i];
                data.display[i] = v;
                mx = std::max(mx, v);
                mn = std::min(mn, v);
            }
        }))
        return false;
    data.displayMax = mx;
    data.displayMin = mn;
    return true;
}

bool Shift_Real_Find_Peak(FtData& data, RunControl* control)
{
    return ShiftedRealScan(data, nullptr, control);
}

bool Normalize_Correlation(FtData& data, double& deviation, double& mean, RunControl* control)
{
    double sum = 0.0;
    if (!ShiftedRealScan(data, &sum, control))
        return false;
    mean = data.Size() ? sum / static_cast<double>(data.Size()) : 0.0;
    deviation = std::max(std::fabs(mean - data.displayMin), std::fabs(data.displayMax - mean));
    return true;
}

void Multiply(std::size_t n, double* aRe, double* aIm, const double* bRe, const double* bIm, double realScale,
              double imagScale)
{
    for (std::size_t i = 0; i < n; ++i) {
        const double r = aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const double m = aRe[i] * bIm[i] + aIm[i] * bRe[i];
        aRe[i] = r * realScale;
        aIm[i] = m * imagScale;
    }
}

void Multiply_Conj(std::size_t n, double* aRe, double* aIm, const double* bRe, const double* bIm, double realScale,
                   double imagScale)
{
    for (std::size_t i = 0; i < n; ++i) {
        const double r = aRe[i] * bRe[i] + aIm[i] * bIm[i];
        const double m = aIm[i] * bRe[i] - aRe[i] * bIm[i];
        aRe[i] = r * realScale;
        aIm[i] = m * imagScale;
    }
}

int LogGrey(double v, double maximum, double gain, int offset)
{
    const double g = gain * 255.0 / (std::log10(maximum) + 9.0);
    const double t = g * (std::log10(v) + 9.0);
    // A zero or negative value has no logarithm: it is the floor, black.
    if (!std::isfinite(t))
        return t > 0 ? 255 : 0;
    const double clampedT = std::clamp(t, -1e9, 1e9);
    const long long grey = static_cast<long long>(clampedT) - offset;
    return static_cast<int>(std::clamp<long long>(grey, 0, 255));
}

int LinearGrey(double v, double minimum, double maximum, double gain, int offset)
{
    const double k = gain * 255.0 / (maximum - minimum);
    const double t = k * (v - minimum) - offset;
    if (!std::isfinite(t))
        return 0;
    return static_cast<int>(std::clamp(static_cast<long long>(std::clamp(t, -1e9, 1e9)), 0LL, 255LL));
}

bool Display_Log_Spectrum(const FtData& data, CDIB& image, RunControl* control)
{
    return Render(
        data, image, [&](double v) { return LogGrey(v, data.displayMax, data.displayGain, data.displayOffset); },
        control);
}

bool Display_Linear(const FtData& data, CDIB& image, RunControl* control)
{
    return Render(
        data, image,
        [&](double v) { return LinearGrey(v, data.displayMin, data.displayMax, data.displayGain, data.displayOffset); },
        control);
}
