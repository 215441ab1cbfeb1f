/*
 * Sums the current wave's intensity into per-slice accumulation tables, lists the grid pixels
 * inside an annular detector and copies that list to the GPU, gathers STEM image statistics and
 * resamples a STEM image onto the display grid. The three renderers share ResampleStem, which maps
 * each output pixel to a source pixel and passes the value to a writer lambda. Both it and
 * Stem_Image_Stats use d.stemRun.wholeRows only when it has one entry per image row; any other
 * length counts every row as whole.
 */
#include "havrel/imaging/stem_accumulation.h"

#include <algorithm>
#include <cmath>

#include "havrel/gpu/kernel_launch.h"

namespace {

// True only when the grid is non-empty, the slot is in range, its table entry holds exactly nx*ny
// values and the wave holds at least that many; both accumulators check this before touching
// anything.
bool SlotReady(const DiffractionRecord& d, const std::vector<std::vector<float>>& table, int slot)
{
    const std::size_t n = d.GridSize();
    return n > 0 && slot >= 0 && slot < kAccumulationSlots && table[static_cast<std::size_t>(slot)].size() == n &&
           d.waveRe.size() >= n && d.waveIm.size() >= n;
}

} // namespace

bool Accumulate_Intensity(DiffractionRecord& d, int slot, double w)
{
    if (!SlotReady(d, d.accumA, slot))
        return false;
    std::vector<float>& a = d.accumA[static_cast<std::size_t>(slot)];
    for (std::size_t p = 0; p < a.size(); ++p) {
        const float I = d.waveRe[p] * d.waveRe[p] + d.waveIm[p] * d.waveIm[p];
        a[p] = static_cast<float>(static_cast<double>(a[p]) + w * static_cast<double>(I));
    }
    return true;
}

bool Accumulate_Centred(DiffractionRecord& d, int slot, double w)
{
    if (!SlotReady(d, d.accumB, slot))
        return false;
    std::vector<float>& b = d.accumB[static_cast<std::size_t>(slot)];
    const int nx = d.nx, ny = d.ny;
    for (int r = 0; r < ny; ++r) {
        // Shifting by half the grid moves zero frequency to the centre: with ny = 8, storage row 0
        // lands in row 4 and row 5 in row 1; columns shift the same way by nx/2.
        const std::size_t row = static_cast<std::size_t>((r + ny / 2) % ny) * static_cast<std::size_t>(nx);
        for (int c = 0; c < nx; ++c) {
            const std::size_t p = static_cast<std::size_t>(r) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(c);
            const float I = d.waveRe[p] * d.waveRe[p] + d.waveIm[p] * d.waveIm[p];
            b[row + static_cast<std::size_t>((c + nx / 2) % nx)] += static_cast<float>(w * static_cast<double>(I));
        }
    }
    return true;
}

void Build_Detector_Pixel_List(DiffractionRecord& d, const DetectorAnnulus& det, double lambda)
{
    // Angle per pixel in mrad: the wavelength times the axis step, times 1000; ax and ay are
    // rounded to float before the loop.
    const float ax = static_cast<float>(lambda * d.axisX.step * 1000.0);
    const float ay = static_cast<float>(lambda * d.axisY.step * 1000.0);
    const float cx = static_cast<float>(det.shiftX), cy = static_cast<float>(det.shiftY);
    const float in2 = det.inner * det.inner, out2 = det.outer * det.outer;
    std::vector<int32_t> list;
    for (int row = 0; row < d.ny; ++row) {
        // Signed FFT index: with ny = 8, rows 0..3 give k = 0..3 and rows 4..7 give -4..-1, so
        // negative frequencies fall on the opposite side of the detector centre from positive
        // ones.
        const int k = row < d.ny / 2 ? row : row - d.ny;
        const float v = static_cast<float>(k) * ay - cy;
        for (int col = 0; col < d.nx; ++col) {
            const int h = col < d.nx / 2 ? col : col - d.nx;
            const float u = static_cast<float>(h) * ax - cx;
            const float r2 = u * u + v * v;
            if (in2 <= r2 && r2 <= out2)
                list.push_back(row * d.nx + col);
        }
    }
    d.detectorPixels = std::move(list);
    d.detectorPixelCount = static_cast<int32_t>(d.detectorPixels.size());
}

bool Upload_Detector_Mask(DiffractionRecord& d, const DetectorAnnulus& det, double lambda, DeviceArray<int>& device)
{
    Build_Detector_Pixel_List(d, det, lambda);
    // The old device list is released first, so after a call the device copy either matches the
    // new list or is empty.
    device.Release();
    if (d.detectorPixels.empty())
        return true;
    const std::size_t n = d.detectorPixels.size();
    gpuError_t e = device.Allocate(n);
    if (e == gpuSuccess)
        e = device.Upload(d.detectorPixels.data(), n);
    if (e == gpuSuccess)
        return true;
    device.Release();
    ReportGpuFailure(e);
    return false;
}

double Stem_Image_Stats(DiffractionRecord& d, const float* image, int w, int h, int kind, double displayMax)
{
    // The extremes start from the data (an empty image: all zero), not from
    // fixed bounds that the values may never cross.
    // The image of a stopped scan: only its whole lines count.
    const std::vector<uint8_t>& whole = d.stemRun.wholeRows;
    const bool someRows = !whole.empty() && static_cast<int>(whole.size()) == h;
    const bool any = image && w > 0 && h > 0;
    std::size_t count = 0;
    double mx = 0.0, mn = 0.0, sum = 0.0;
    for (int y = 0; any && y < h; ++y) {
        if (someRows && !whole[static_cast<std::size_t>(y)])
            continue;
        const float* row = image + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        if (count == 0)
            mx = mn = row[0];
        for (int x = 0; x < w; ++x) {
            const double v = row[x];
            mx = std::max(mx, v);
            mn = std::min(mn, v);
            sum += v;
        }
        count += static_cast<std::size_t>(w);
    }
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    int entry = -1;
    if (kind == 1)
        entry = 0;
    else if (kind == 4)
        entry = 1;
    else if (kind == 5)
        entry = 2;
    if (entry < 0)
        return mx;
    d.stemMax[entry] = mx;
    d.stemMin[entry] = mn;
    d.stemMean[entry] = mean;
    return displayMax > 0.0 ? displayMax : mx;
}

namespace {

// A modulo that is never negative for positive n: Wrap(-96, 64) gives -32 + 64 = 32.
int Wrap(int i, int n)
{
    const int m = i % n;
    return m < 0 ? m + n : m;
}

// Calls put(r, c, value) for every output pixel.
template <class Put>
bool ResampleStem(const DiffractionRecord& d, const float* image, double zoom, Put put)
{
    const int W = d.nx, H = d.ny, w = d.stemWidth, h = d.stemHeight;
    if (!image || W < 1 || H < 1 || w < 1 || h < 1 || !(zoom > 0.0) || !(d.scanPixel > 0.0) ||
        !(d.sinGammaStar > 0.0))
        return false;
    // Display pixels per source pixel: zoom 1 on a 512-wide grid gives v = 2, so cx = 0.5 and each
    // output column moves half a source column.
    const double v = zoom * W / 256.0;
    const double cx = 1.0 / v;
    const double ry = d.scanStep / (v * d.sinGammaStar * d.scanPixel);
    const double sh = ry != 0.0 ? (d.cosGammaStar / (v * d.sinGammaStar)) / ry : 0.0;
    // A stopped scan: its whole lines where the complete scan shows them,
    // once, and nothing else (no repeats of a part of the scan, no lines it
    // did not finish).
    const std::vector<uint8_t>& whole = d.stemRun.wholeRows;
    const bool stopped = !whole.empty() && static_cast<int>(whole.size()) == h;
    for (int r = 0; r < H; ++r) {
        // Example: H = 512, ry = 0.5, h = 64 and r = 0 give sr = -128, u = -96 and y = 32, so the
        // top output row reads source row 32 of the repeated image.
        const int sr = Round_Half_Away(ry * (r - H / 2));
        const int u = sr + h / 2;
        const int y = Wrap(u, h);
        // u == y holds only when the unreduced row already lies inside the image, so a stopped
        // scan is never repeated; t == x below does the same for columns.
        const bool rowShown = !stopped || (u == y && whole[static_cast<std::size_t>(y)]);
        const float* row = image + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int c = 0; c < W; ++c) {
            const int sc = Round_Half_Away(sh * u + cx * (c - W / 2));
            const int t = sc + w / 2;
            const int x = Wrap(t, w);
            put(r, c, rowShown && (!stopped || t == x) ? row[x] : 0.0f);
        }
    }
    return true;
}

} // namespace

bool Render_Stem_8bit(const DiffractionRecord& d, const float* image, double zoom, double scale, CDIB& dib)
{
    if (!image || d.nx < 1 || d.ny < 1 || !(zoom > 0.0) || !(d.scanPixel > 0.0))
        return false;
    // The dib is recreated only when its size differs from the grid; storage row r receives output
    // row r, unlike the float and 16-bit outputs, which flip rows.
    if ((dib.Width() != d.nx || dib.Height() != d.ny) && !dib.Create(d.nx, d.ny))
        return false;
    uint8_t* bits = dib.GetBits();
    const std::size_t stride = static_cast<std::size_t>(dib.Stride());
    return ResampleStem(d, image, zoom, [&](int r, int c, float value) {
        bits[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)] =
            static_cast<uint8_t>(std::clamp(Round_Half_Away(scale * value), 0, 255));
    });
}

bool Resample_Stem_Image(const DiffractionRecord& d, float* dest, const float* image, double zoom)
{
    if (!dest)
        return false;
    const std::size_t W = static_cast<std::size_t>(std::max(d.nx, 0));
    return ResampleStem(d, image, zoom, [&](int r, int c, float value) {
        // Output row r goes to destination row ny - 1 - r, so destination row 0 holds the last
        // output row.
        dest[static_cast<std::size_t>(d.ny - 1 - r) * W + static_cast<std::size_t>(c)] = value;
    });
}

bool Render_Stem_16bit(const DiffractionRecord& d, uint16_t* dest, const float* image, double zoom, double scale)
{
    if (!dest)
        return false;
    const std::size_t W = static_cast<std::size_t>(std::max(d.nx, 0));
    return ResampleStem(d, image, zoom, [&](int r, int c, float value) {
        dest[static_cast<std::size_t>(d.ny - 1 - r) * W + static_cast<std::size_t>(c)] =
            static_cast<uint16_t>(std::clamp(Round_Half_Away(scale * value), 0, 65535));
    });
}

void Clear_Stem_Image_1(DiffractionRecord& d) { std::fill(d.stemImage1.begin(), d.stemImage1.end(), 0.0f); }
void Clear_Stem_Image_2(DiffractionRecord& d) { std::fill(d.stemImage2.begin(), d.stemImage2.end(), 0.0f); }

bool Render_Centred_Pattern(const DiffractionRecord& d, int slot, int side, CDIB& dib)
{
    const std::size_t n = d.GridSize();
    if (side < 1 || n == 0 || slot < 0 || slot >= kAccumulationSlots ||
        d.accumB[static_cast<std::size_t>(slot)].size() != n)
        return false;
    const std::vector<float>& b = d.accumB[static_cast<std::size_t>(slot)];
    // The peak starts at 0, so a table without positive values gives peak 0 and an all-black
    // picture.
    float peak = 0.0f;
    for (float v : b)
        peak = std::max(peak, v);
    if (!dib.Create(side, side))
        return false;
    uint8_t* bits = dib.GetBits();
    for (int y = 0; y < side; ++y) {
        // Row 0 of the grid at the top of the picture (the rows are stored bottom first).
        const int r = static_cast<int>(static_cast<long long>(y) * d.ny / side);
        uint8_t* line = bits + static_cast<std::size_t>(side - 1 - y) * static_cast<std::size_t>(dib.Stride());
        for (int x = 0; x < side; ++x) {
            const int c = static_cast<int>(static_cast<long long>(x) * d.nx / side);
            const float v = b[static_cast<std::size_t>(r) * static_cast<std::size_t>(d.nx) + static_cast<std::size_t>(c)];
            // Quarter-power grey level: a value of peak/16 gives 255 * 0.5 = 127.5, stored as 128
            // after adding 0.5 and truncating.
            const double level = peak > 0.0f ? 255.0 * std::pow(std::max(0.0f, v) / peak, 0.25) : 0.0;
            line[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(level + 0.5), 0, 255));
        }
    }
    return true;
}
