#include "havrel/imageproc/ft_data.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "havrel/core/dib.h"
#include "havrel/core/host_dft.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/runtime/block_pool.h"

namespace {

// Display index of source element (x, y) under the quadrant swap.
inline std::size_t SwappedIndex(int x, int y, int nx, int ny)
{
    const int dx = (x + nx / 2) % nx, dy = (y + ny / 2) % ny;
    return static_cast<std::size_t>(dy) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(dx);
}

// The source element shown at display (X, Y): the inverse of SwappedIndex.
inline int UnswappedCoordinate(int X, int n) { return X + (n - n / 2) < n ? X + (n - n / 2) : X - n / 2; }

// Calls f(X, value) for the columns [x0, x1) of display row Y, the values
// taken from where `data.shown` says.
template <class F>
inline void ForShownRow(const FtData& data, int Y, int x0, int x1, F&& f)
{
    const std::size_t nx = static_cast<std::size_t>(data.nx);
    switch (data.shown) {
    case FtShown::Array: {
        const double* v = data.display.data() + static_cast<std::size_t>(Y) * nx;
        for (int X = x0; X < x1; ++X)
            f(X, v[X]);
        return;
    }
    case FtShown::RealPart: {
        const double* v = data.re.data() + static_cast<std::size_t>(Y) * nx;
        for (int X = x0; X < x1; ++X)
            f(X, v[X]);
        return;
    }
    case FtShown::PowerSpectrum: {
        const std::size_t row = static_cast<std::size_t>(UnswappedCoordinate(Y, data.ny)) * nx;
        const double* re = data.re.data() + row;
        const double* im = data.im.data() + row;
        for (int X = x0; X < x1; ++X) {
            const int x = UnswappedCoordinate(X, data.nx);
            f(X, re[x] * re[x] + im[x] * im[x]);
        }
        return;
    }
    case FtShown::ShiftedRealPart: {
        const double* re = data.re.data() + static_cast<std::size_t>(UnswappedCoordinate(Y, data.ny)) * nx;
        for (int X = x0; X < x1; ++X)
            f(X, re[UnswappedCoordinate(X, data.nx)]);
        return;
    }
    }
}

// The factor of each mapping taken once per picture, and the grey value of
// one element with it: the arithmetic of LogGrey and LinearGrey, step by step.
// The log scale: its factor and the floor's exponent.
struct LogScale {
    double g = 0.0, floor = kLogFloorExponent;
};

LogScale LogFactor(double maximum, double gain)
{
    LogScale s;
    s.floor = LogFloorExponent(maximum);
    // No positive maximum: the scale of a maximum of 1.
    const double top = maximum > 0.0 && std::isfinite(maximum) ? std::log10(maximum) : 0.0;
    s.g = gain * 255.0 / (top - s.floor);
    return s;
}

int LogGreyWith(double v, const LogScale& s, int offset)
{
    const double t = s.g * (std::log10(v) - s.floor);
    // A zero or negative value has no logarithm: it is the floor, black.
    if (!std::isfinite(t))
        return t > 0 ? 255 : 0;
    const double clampedT = std::clamp(t, -1e9, 1e9);
    const long long grey = static_cast<long long>(clampedT) - offset;
    return static_cast<int>(std::clamp<long long>(grey, 0, 255));
}

double LinearFactor(double minimum, double maximum, double gain) { return gain * 255.0 / (maximum - minimum); }

int LinearGreyWith(double v, double k, double minimum, int offset)
{
    const double t = k * (v - minimum) - offset;
    if (!std::isfinite(t))
        return 0;
    return static_cast<int>(std::clamp(static_cast<long long>(std::clamp(t, -1e9, 1e9)), 0LL, 255LL));
}

// The whole picture, re-created Nx x Ny, in bands of rows with a check point
// before each (false when stopped).
bool Render(const FtData& data, CDIB& image, const GreyMapping& mapping, RunControl* control)
{
    if (data.nx < 1 || data.ny < 1 || !HasShownValues(data))
        return false;
    // The picture's buffer made in bands too (a quarter of the bar): a new
    // buffer of a large picture is felt.
    RunPart making(control, 0, 1, 4), drawing(control, 1, 3, 4);
    const int bandRows = static_cast<int>(
        std::clamp<std::size_t>(kFtBandElements / static_cast<std::size_t>(data.nx), 1, static_cast<std::size_t>(data.ny)));
    if (!image.Create(data.nx, data.ny, control ? bandRows : data.ny, [&](int made) {
            if (!control)
                return true;
            making.SetPos(RunPosition(made, data.ny));
            return control->KeepRunning();
        }))
        return false;
    return ForRowBands(data.ny, static_cast<std::size_t>(data.nx), control ? &drawing : nullptr,
                       [&](int first, int last) { Render_Part(data, mapping, image, 0, data.nx, first, last); });
}

// The display array sized for every element of the window's values, or
// none where the window works them out as it shows them (`unstored`);
// whether it is stored.
bool PrepareDisplay(FtData& data, FtShown unstored)
{
    const bool store = data.storeDisplay;
    if (store)
        data.display.resize(data.Size());
    else
        std::vector<double>().swap(data.display);
    data.shown = store ? FtShown::Array : unstored;
    return store;
}

bool ShiftedRealScan(FtData& data, double* sum, RunControl* control)
{
    const int nx = data.nx, ny = data.ny;
    // Every element is written below (the four blocks cover the array);
    // nothing is, when the window works its values out as it shows them.
    const bool store = PrepareDisplay(data, FtShown::ShiftedRealPart);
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
                        if (store)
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
    if (storeDisplay)
        display.assign(Size(), 0.0);
    else
        std::vector<double>().swap(display);
}

double ShownValue(const FtData& data, std::size_t i)
{
    const std::size_t nx = static_cast<std::size_t>(std::max(1, data.nx));
    const int X = static_cast<int>(i % nx), Y = static_cast<int>(i / nx);
    double out = 0.0;
    ForShownRow(data, Y, X, X + 1, [&](int, double v) { out = v; });
    return out;
}

bool HasShownValues(const FtData& data)
{
    const std::size_t n = data.Size();
    switch (data.shown) {
    case FtShown::Array:
        return data.display.size() >= n;
    case FtShown::RealPart:
    case FtShown::ShiftedRealPart:
        return data.re.size() >= n;
    case FtShown::PowerSpectrum:
        return data.re.size() >= n && data.im.size() >= n;
    }
    return false;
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

bool ArrayStepsTakeLong(int nx, int ny)
{
    return nx > 0 && ny > 0 && static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) > kFtLongArrayElements;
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
    const bool store = data.storeDisplay;
    // The squares (most of the work, a band's rows over the cores: each
    // source row goes to a display row of its own) and the search of the
    // range, each in bands of rows. A window that works its values out as it
    // shows them stores no squares: its search takes them as it goes.
    // A band without a range (see below) is searched again over the whole
    // spectrum, the last eighth of the bar.
    RunPart squares(control, 0, 6, 8), search(control, 6, 1, 8), whole(control, 7, 1, 8);
    if (store) {
        // Every element is written below: the array needs no zeros first.
        data.display.resize(data.Size());
        if (!ForRowBands(ny, static_cast<std::size_t>(nx), control ? &squares : nullptr, [&](int first, int last) {
                ForRowsOnCores(first, last, static_cast<std::size_t>(nx), [&](int a, int b) {
                    for (int y = a; y < b; ++y)
                        for (int x = 0; x < nx; ++x) {
                            const std::size_t i = static_cast<std::size_t>(y) * nx + x;
                            data.display[SwappedIndex(x, y, nx, ny)] =
                                data.re[i] * data.re[i] + data.im[i] * data.im[i];
                        }
                });
            }))
            return false;
        data.shown = FtShown::Array;
    } else {
        std::vector<double>().swap(data.display);
        data.shown = FtShown::PowerSpectrum;
        if (control)
            squares.SetPos(200);
    }
    double mx = -1e20, mn = 1e20;
    // Display rows 3 .. ny/2 - 11, in the order of their elements.
    const int bandFirst = 3, bandRows = std::max(0, ny / 2 - 10 - bandFirst);
    if (!ForRowBands(bandRows, static_cast<std::size_t>(nx), control ? &search : nullptr, [&](int first, int last) {
            for (int Y = bandFirst + first; Y < bandFirst + last; ++Y)
                ForShownRow(data, Y, 0, nx, [&](int, double v) {
                    if (v < mn)
                        mn = v;
                    else if (v > mx)
                        mx = v;
                });
        }))
        return false;
    // A spectrum of 26 rows or fewer has no band, and a band of equal values
    // (a few rows of a short spectrum) gives no range: the range then comes
    // from the whole spectrum, so that the spectrum still shows.
    if (!(mx > mn)) {
        mx = -1e20;
        mn = 1e20;
        if (!ForRowBands(ny, static_cast<std::size_t>(nx), control ? &whole : nullptr, [&](int first, int last) {
                for (int Y = first; Y < last; ++Y)
                    ForShownRow(data, Y, 0, nx, [&](int, double v) {
                        mx = std::max(mx, v);
                        mn = std::min(mn, v);
                    });
            }))
            return false;
    } else if (control) {
        whole.SetPos(200);
    }
    data.displayMax = mx;
    data.displayMin = mn;
    return true;
}

bool Copy_Real_Part(FtData& data, RunControl* control)
{
    const std::size_t nx = static_cast<std::size_t>(std::max(0, data.nx));
    const bool store = PrepareDisplay(data, FtShown::RealPart);
    double mx = -1e30, mn = 1e30;
    if (!ForRowBands(data.ny, nx, control, [&](int first, int last) {
            const std::size_t from = static_cast<std::size_t>(first) * nx, to = static_cast<std::size_t>(last) * nx;
            for (std::size_t i = from; i < to; ++i) {
                const double v = data.re[i];
                if (store)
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

double LogFloorExponent(double maximum)
{
    if (!(maximum > 0.0) || !std::isfinite(maximum))
        return kLogFloorExponent;
    const double top = std::log10(maximum);
    return std::clamp(kLogFloorExponent, top - kLogSpanMax, top - kLogSpanMin);
}

int LogGrey(double v, double maximum, double gain, int offset)
{
    return LogGreyWith(v, LogFactor(maximum, gain), offset);
}

int LinearGrey(double v, double minimum, double maximum, double gain, int offset)
{
    return LinearGreyWith(v, LinearFactor(minimum, maximum, gain), minimum, offset);
}

GreyMapping LogMapping(const FtData& data)
{
    return GreyMapping{false, data.displayMin, data.displayMax, data.displayGain, data.displayOffset};
}

GreyMapping LinearMapping(const FtData& data)
{
    return GreyMapping{true, data.displayMin, data.displayMax, data.displayGain, data.displayOffset};
}

void Render_Part(const FtData& data, const GreyMapping& mapping, CDIB& image, int x0, int x1, int y0, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, data.nx);
    y1 = std::min(y1, data.ny);
    if (x0 >= x1 || y0 >= y1 || !HasShownValues(data) || image.Width() != data.nx || image.Height() != data.ny)
        return;
    uint8_t* bits = image.GetBits();
    const std::size_t stride = static_cast<std::size_t>(image.Stride());
    const int offset = mapping.offset;
    if (mapping.linear) {
        const double k = LinearFactor(mapping.minimum, mapping.maximum, mapping.gain), minimum = mapping.minimum;
        ForRowsOnCores(y0, y1, static_cast<std::size_t>(x1 - x0), [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                uint8_t* row = bits + static_cast<std::size_t>(y) * stride;
                ForShownRow(data, y, x0, x1, [&](int x, double v) {
                    row[x] = static_cast<uint8_t>(LinearGreyWith(v, k, minimum, offset));
                });
            }
        });
        return;
    }
    const LogScale g = LogFactor(mapping.maximum, mapping.gain);
    ForRowsOnCores(y0, y1, static_cast<std::size_t>(x1 - x0), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            uint8_t* row = bits + static_cast<std::size_t>(y) * stride;
            ForShownRow(data, y, x0, x1,
                        [&](int x, double v) { row[x] = static_cast<uint8_t>(LogGreyWith(v, g, offset)); });
        }
    });
}

void ForRowsOnCores(int begin, int end, std::size_t rowLength, const std::function<void(int, int)>& rows,
                    std::size_t minElements)
{
    if (end <= begin)
        return;
    const std::size_t length = std::max<std::size_t>(rowLength, 1);
    const int count = end - begin;
    const int per = static_cast<int>(
        std::clamp<std::size_t>((std::max<std::size_t>(minElements, 1) + length - 1) / length, 1,
                                static_cast<std::size_t>(count)));
    const unsigned blocks = static_cast<unsigned>((count + per - 1) / per);
    if (blocks <= 1) {
        rows(begin, end);
        return;
    }
    struct Job {
        const std::function<void(int, int)>* rows;
        int begin, end, per;
    } job{&rows, begin, end, per};
    gpuhost::BlockPool::Instance().Run(
        blocks,
        [](void* context, unsigned block) {
            const Job& j = *static_cast<const Job*>(context);
            const int first = j.begin + static_cast<int>(block) * j.per;
            (*j.rows)(first, std::min(j.end, first + j.per));
        },
        &job);
}

bool Display_Log_Spectrum(const FtData& data, CDIB& image, RunControl* control)
{
    return Render(data, image, LogMapping(data), control);
}

bool Display_Linear(const FtData& data, CDIB& image, RunControl* control)
{
    return Render(data, image, LinearMapping(data), control);
}
