// The host fast path of the CT back-projection kernels (host_fast.h). Built
// without contraction into fused multiply-adds (CMakeLists.txt): every voxel
// is formed by the operations of ct_kernels.cuh in the same order, so the
// slice equals the kernels' bit for bit. Each launch block takes a band of
// slice rows; where its voxels fall on the detector is worked out in a
// vectorisable pass, and the row filter of a detector pixel, which does not
// depend on the voxel, is formed once per band for the rows the band reads.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fast_internal.h"
#include "havrel/gpu/kernel_launch.h"

namespace {

using hostfast::Bands;
using hostfast::BlockIndex;
using hostfast::kBandRows;

struct CtLaunch {
    int S = 0, rowOffset = 0, centre = 0;
    float c1 = 0, c2 = 0, c3 = 0, R = 0, dx = 0, dy = 0, cosT = 0, sinT = 0, z = 0;
    int columnOffset = 0, rowStride = 0, rows = 0;
};

inline float Tap(const unsigned char* line, long long column, int width)
{
    const long long c = column < 0 ? 0 : (column >= width ? width - 1 : column);
    return static_cast<float>(line[c]);
}

// Where the voxels first .. first + count - 1 of row j project (the
// kernel's arithmetic; a loop without branches, so that it vectorises):
// column (int)(m t) and row (int)(m z), or hit 0 when the ray misses the
// detector plane.
HOST_FAST_CLONES
void CtProjectRun(const CtLaunch& L, int j, int first, int count, int* __restrict column, int* __restrict row,
                  int* __restrict hit)
{
    const int half = L.S / 2;
    const float dx = L.dx, cosT = L.cosT, sinT = L.sinT, R = L.R, z = L.z;
    const float y = static_cast<float>(j - half) * L.dy;
    const float scale = R / dx;
    for (int k = 0; k < count; ++k) {
        const float x = static_cast<float>(first + k - half) * dx;
        const float t = x * cosT - y * sinT;
        const float s = x * sinT + y * cosT;
        const float m = scale / (s + R);
        const float mt = m * t, mz = m * z;
        const int ok = static_cast<int>(std::fabs(mt) < 1e9f) & static_cast<int>(std::fabs(mz) < 1e9f);
        column[k] = static_cast<int>(ok ? mt : 0.0f);
        row[k] = static_cast<int>(ok ? mz : 0.0f);
        hit[k] = ok;
    }
}

// The seven-tap filter at column c of a projection row, as the kernel forms
// it (taps beyond the row's ends read its end pixels).
inline float Filtered(const unsigned char* line, long long c, int width, const CtLaunch& L)
{
    float value;
    if (c >= 5 && c + 5 < width) {
        const unsigned char* p = line + c;
        value = static_cast<float>(p[0]);
        value -= L.c1 * static_cast<float>(p[-1]);
        value -= L.c2 * static_cast<float>(p[-3]);
        value -= L.c3 * static_cast<float>(p[-5]);
        value -= L.c1 * static_cast<float>(p[1]);
        value -= L.c2 * static_cast<float>(p[3]);
        value -= L.c3 * static_cast<float>(p[5]);
    } else {
        value = Tap(line, c, width);
        value -= L.c1 * Tap(line, c - 1, width);
        value -= L.c2 * Tap(line, c - 3, width);
        value -= L.c3 * Tap(line, c - 5, width);
        value -= L.c1 * Tap(line, c + 1, width);
        value -= L.c2 * Tap(line, c + 3, width);
        value -= L.c3 * Tap(line, c + 5, width);
    }
    return value;
}

// The filtered projection rows that one band of the slice reads: a row is
// filtered whole the first time a voxel of the band reads it (the filter
// value depends on the detector pixel only, so a voxel takes the same float
// either way), as long as that costs no more filter evaluations than the
// band has voxels; beyond that budget the voxels filter their own taps.
class FilteredRows {
public:
    FilteredRows(const CtLaunch& L, const unsigned char* proj, int voxels)
        : L_(L), proj_(proj), width_(L.rowStride), budget_(static_cast<long long>(voxels))
    {
        thread_local std::vector<float> values;
        thread_local std::vector<unsigned char> done;
        const std::size_t rows = static_cast<std::size_t>(std::max(L.rows, 0));
        done.assign(rows, 0);
        values.resize(std::max(values.size(), rows * static_cast<std::size_t>(std::max(width_, 0))));
        values_ = values.data();
        done_ = done.data();
    }
    // The filter at (v, c), 0 <= v < rows, 0 <= c < width.
    float At(long long v, long long c)
    {
        if (!done_[v] && !Fill(v))
            return Filtered(proj_ + v * width_, c, width_, L_);
        return values_[v * width_ + c];
    }

private:
    // Filters row v whole when the budget allows.
    bool Fill(long long v)
    {
        if (spent_ + width_ > budget_)
            return false;
        const unsigned char* line = proj_ + v * width_;
        float* row = values_ + v * width_;
        for (int x = 0; x < width_; ++x)
            row[x] = Filtered(line, x, width_, L_);
        done_[v] = 1;
        spent_ += width_;
        return true;
    }

    const CtLaunch& L_;
    const unsigned char* proj_;
    const int width_;
    long long budget_, spent_ = 0;
    float* values_ = nullptr;
    unsigned char* done_ = nullptr;
};

// Row j of the slice: the voxels of the kernels' threads (i, j), i < S.
void CtRow(float* out, int j, const CtLaunch& L, FilteredRows& filtered)
{
    constexpr int kPiece = 256;
    alignas(64) int column[kPiece], row[kPiece], hit[kPiece];
    const int width = L.rowStride;
    for (int first = 0; first < L.S; first += kPiece) {
        const int count = std::min(kPiece, L.S - first);
        CtProjectRun(L, j, first, count, column, row, hit);
        for (int k = 0; k < count; ++k) {
            if (!hit[k])
                continue;
            const long long v = static_cast<long long>(row[k]) + L.rowOffset;
            const long long c = static_cast<long long>(L.columnOffset) + column[k] + L.centre;
            if (v < 0 || v >= L.rows || c < 0 || c >= width)
                continue;
            out[first + k] += filtered.At(v, c);
        }
    }
}

// The rows of the block's band.
void Host_CtBackProject(float* slice, const unsigned char* proj, CtLaunch launch)
{
    const int j0 = static_cast<int>(BlockIndex()) * kBandRows, j1 = std::min(launch.S, j0 + kBandRows);
    FilteredRows filtered(launch, proj, (j1 - j0) * launch.S);
    for (int j = j0; j < j1; ++j)
        CtRow(slice + static_cast<std::ptrdiff_t>(j) * launch.S, j, launch, filtered);
}

constinit const GpuKernel<float*, const unsigned char*, CtLaunch> kCtBackProject =
    gpuBindKernel<GpuKernel<float*, const unsigned char*, CtLaunch>, &Host_CtBackProject>("Host_CtBackProject",
                                                                                          nullptr);

} // namespace

bool HostFastCtBackProject(const char* who, int S, int rowOffset, int centreColumn, float* slice,
                           const unsigned char* proj, float c1, float c2, float c3, float R, float dx, float dy,
                           float cos_t, float sin_t, float z, int column_offset, int row_stride, int rows)
{
    const CtLaunch launch{S, rowOffset, centreColumn, c1, c2, c3, R, dx, dy, cos_t, sin_t, z, column_offset,
                          row_stride, rows};
    return LaunchKernel(who, kCtBackProject, gpuDim3(Bands(S)), gpuDim3(1), 0, slice, proj, launch);
}
