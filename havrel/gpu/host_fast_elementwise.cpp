// The element-wise host fast paths (host_fast.h). Built without contraction
// into fused multiply-adds: each value is formed by the same operations as in
// the kernels, so products, sums and shift-table sums equal the kernels'
// bit for bit; the gratings differ only where cos or sin does by one unit
// in the last place.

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
using hostfast::SinCosRun;

constexpr int kChunk = 16384;  // values per launch block

// The number of launch blocks for count values, rounded up; zero or a negative count gives no
// blocks. For example, 40000 values need (40000 + 16383) / 16384 = 3 blocks.
unsigned Chunks(int count) { return count <= 0 ? 0u : static_cast<unsigned>((count + kChunk - 1) / kChunk); }

// The block's run [first, first + len) of count values.
inline void ChunkRange(int count, int& first, int& len)
{
    // The calling block must be below Chunks(count), so len is positive. Only the last block is
    // shorter: for count 40000, block 2 gets first 32768 and len 7232.
    first = static_cast<int>(BlockIndex()) * kChunk;
    len = std::min(kChunk, count - first);
}

// The meaning of a depends on the kernel. It is sigma for the grating and the weight w for the
// intensity sum. The product and the accumulate kernels pass 0 and never read it.
struct Span {
    int count = 0;
    float a = 0.0f;  // sigma or w
};

HOST_FAST_CLONES
void ProductRun(const float* ar, const float* ai, float* br, float* bi, int len)
{
    // Multiplies b by a in place, as complex numbers. Both parts of each element are read before
    // either is written, so the new br does not leak into the new bi.
    for (int i = 0; i < len; ++i) {
        const float xr = ar[i], xi = ai[i];
        const float yr = br[i], yi = bi[i];
        br[i] = yr * xr - yi * xi;
        bi[i] = yi * xr + yr * xi;
    }
}

void Host_Product(const float* ar, const float* ai, float* br, float* bi, Span span)
{
    int first = 0, len = 0;
    ChunkRange(span.count, first, len);
    ProductRun(ar + first, ai + first, br + first, bi + first, len);
}

HOST_FAST_CLONES
void AccumulateRun(const float* src, float* acc, int len)
{
    for (int i = 0; i < len; ++i)
        acc[i] += src[i];
}

void Host_Accumulate(const float* src, float* acc, Span span)
{
    int first = 0, len = 0;
    ChunkRange(span.count, first, len);
    AccumulateRun(src + first, acc + first, len);
}

HOST_FAST_CLONES
void IntensityRun(float* acc, const float* re, const float* im, float w, int len)
{
    // Adds w times |z|^2 into acc. r*r + m*m is rounded in float, and std::fma then adds its
    // product with w to acc in a single rounding.
    for (int i = 0; i < len; ++i) {
        const float r = re[i], m = im[i];
        acc[i] = std::fma(r * r + m * m, w, acc[i]);
    }
}

void Host_IntensitySum(float* acc, const float* re, const float* im, Span span)
{
    int first = 0, len = 0;
    ChunkRange(span.count, first, len);
    IntensityRun(acc + first, re + first, im + first, span.a, len);
}

// cos and sin of sigma V over a run, then what the kind stores.
HOST_FAST_CLONES
void GratingRun(GratingKind kind, float* V, float* tRe, float* tIm, float* re, float* im, float sigma, int len)
{
    // The run is taken in pieces of 512, so the argument and result buffers fit on the stack
    // whatever the run length.
    constexpr int kPiece = 512;
    alignas(64) double arg[kPiece];
    alignas(64) float c[kPiece], s[kPiece];
    for (int p = 0; p < len; p += kPiece) {
        const int k = std::min(kPiece, len - p);
        // sigma * V is rounded as a float product first and only then widened to double. The
        // argument therefore equals the float value the kernels form.
        for (int i = 0; i < k; ++i)
            arg[i] = static_cast<double>(sigma * V[p + i]);
        SinCosRun(arg, k, c, s);
        switch (kind) {
        // Apply and Store both multiply the wave by c - i s: re' = c r + s m and im' = c m - s r.
        case GratingKind::Apply:
        case GratingKind::Store:
            for (int i = 0; i < k; ++i) {
                const float r = re[p + i], m = im[p + i];
                re[p + i] = c[i] * r + s[i] * m;
                im[p + i] = c[i] * m - s[i] * r;
            }
            // Store then overwrites V itself with the cosine, and tIm with the negated sine; tRe
            // is not touched. This is possible only because the piece's arguments were already
            // read from V.
            if (kind == GratingKind::Store) {
                for (int i = 0; i < k; ++i) {
                    V[p + i] = c[i];
                    tIm[p + i] = -s[i];
                }
            }
            break;
        // Prepare fills the transmission function (c, -s) into tRe and tIm and leaves the wave as
        // it is.
        case GratingKind::Prepare:
            for (int i = 0; i < k; ++i) {
                tRe[p + i] = c[i];
                tIm[p + i] = -s[i];
            }
            break;
        }
    }
}

struct GratingLaunch {
    GratingKind kind = GratingKind::Apply;
    Span span;
};

void Host_Grating(float* V, float* tRe, float* tIm, float* re, float* im, GratingLaunch launch)
{
    int first = 0, len = 0;
    ChunkRange(launch.span.count, first, len);
    // Non-null arrays are moved to the block's run and null ones stay null. Each kind can then
    // pass nullptr for the arrays it never reads.
    const auto at = [&](float* p) { return p ? p + first : nullptr; };
    GratingRun(launch.kind, at(V), at(tRe), at(tIm), at(re), at(im), launch.span.a, len);
}

// The shift-table sums: rows of the block's band.
struct ShiftLaunch {
    // The field has n columns and m rows. table holds the column cosines at [0, n) and the column
    // sines at [n, 2n). cosY and sinY are the offsets of the per-row cosines and sines. pair adds
    // a second field with the same phases.
    int n = 0, m = 0;
    int cosY = 0, sinY = 0;
    bool pair = false;
};

HOST_FAST_CLONES
void ShiftRow(float* re, float* im, const float* f, const float* cx, const float* sx, float cy, float sy, int n)
{
    for (int x = 0; x < n; ++x) {
        // The column and row factors are combined by the angle-sum identities into cos and sin of
        // the total phase. f times that phase factor is then added into re and im.
        const float c = cx[x] * cy - sx[x] * sy;
        const float s = cx[x] * sy + sx[x] * cy;
        re[x] += f[x] * c;
        im[x] += f[x] * s;
    }
}

void Host_ShiftSum(float* re_a, float* im_a, const float* f_a, const float* f_b, float* re_b, float* im_b,
                   const float* table, ShiftLaunch launch)
{
    // Each block covers kBandRows = 16 rows, with the last band clipped to m. For m = 40, block 2
    // takes rows 32 to 39.
    const int y0 = static_cast<int>(BlockIndex()) * kBandRows, y1 = std::min(launch.m, y0 + kBandRows);
    const std::size_t n = static_cast<std::size_t>(launch.n);
    for (int y = y0; y < y1; ++y) {
        const float cy = table[launch.cosY + y], sy = table[launch.sinY + y];
        // The row offset is formed in size_t so that y * n cannot overflow int.
        const std::size_t row = static_cast<std::size_t>(y) * n;
        ShiftRow(re_a + row, im_a + row, f_a + row, table, table + n, cy, sy, launch.n);
        // The second field reuses this row's cy and sy, and the same column tables.
        if (launch.pair)
            ShiftRow(re_b + row, im_b + row, f_b + row, table, table + n, cy, sy, launch.n);
    }
}

// --- STEM detector sums ---

constexpr int kSumLanes = 8;  // interleaved partial sums of a run

// The sums of the runs of one detector launch, merged by a second launch.
struct DetectorSums {
    // Each launch block writes exactly one entry, at its own block index.
    double* partials = nullptr;  // one per run
    int count = 0;               // values (pixels or list entries)
    float scale = 0.0f;
};

inline double MergeLanes(const double* lane)
{
    // The eight lanes are always added in one fixed tree order. A run's sum therefore depends only
    // on its values.
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// sum of (fmaf(re, re, im im) w) scale over a run, as the kernel forms each value.
HOST_FAST_CLONES
double TdsRun(const float* re, const float* im, const float* w, float scale, int len)
{
    // Value i goes to lane i mod 8. The tail loop restarts j at 0 after a multiple of 8, so the
    // tail keeps that mapping. An empty run returns 0.
    double lane[kSumLanes] = {};
    int i = 0;
    for (; i + kSumLanes <= len; i += kSumLanes)
        for (int j = 0; j < kSumLanes; ++j) {
            const float r = re[i + j], m = im[i + j];
            // Each term is formed in float as the kernel forms it, then widened to double before
            // it is accumulated.
            lane[j] += static_cast<double>((std::fma(r, r, m * m) * w[i + j]) * scale);
        }
    for (int j = 0; i < len; ++i, ++j) {
        const float r = re[i], m = im[i];
        lane[j] += static_cast<double>((std::fma(r, r, m * m) * w[i]) * scale);
    }
    return MergeLanes(lane);
}

void Host_StemTds(const float* re, const float* im, const float* w, DetectorSums sums)
{
    int first = 0, len = 0;
    ChunkRange(sums.count, first, len);
    sums.partials[BlockIndex()] = TdsRun(re + first, im + first, w + first, sums.scale, len);
}

// The thermal-diffuse sum of a run of the wave, then the run times the
// transmission function (one pass over the run while it is in cache).
void Host_StemTdsTransmit(float* re, float* im, const float* w, const float* tRe, const float* tIm, DetectorSums sums)
{
    int first = 0, len = 0;
    ChunkRange(sums.count, first, len);
    // The sum must be taken before the wave is replaced by the transmission function times the
    // wave.
    sums.partials[BlockIndex()] = TdsRun(re + first, im + first, w + first, sums.scale, len);
    ProductRun(tRe + first, tIm + first, re + first, im + first, len);
}

// The same over the pixels of a list.
HOST_FAST_CLONES
double ListRun(const float* re, const float* im, const int* list, float scale, int len)
{
    // list holds indices into the whole re and im arrays, so those pointers are passed without an
    // offset.
    double lane[kSumLanes] = {};
    int i = 0;
    for (; i + kSumLanes <= len; i += kSumLanes)
        for (int j = 0; j < kSumLanes; ++j) {
            const int k = list[i + j];
            lane[j] += static_cast<double>(std::fma(re[k], re[k], im[k] * im[k]) * scale);
        }
    for (int j = 0; i < len; ++i, ++j) {
        const int k = list[i];
        lane[j] += static_cast<double>(std::fma(re[k], re[k], im[k] * im[k]) * scale);
    }
    return MergeLanes(lane);
}

void Host_StemIntens(const float* re, const float* im, const int* list, DetectorSums sums)
{
    int first = 0, len = 0;
    ChunkRange(sums.count, first, len);
    // In this kernel the blocks split the list entries, not the pixels: block b sums entries
    // [16384 b, 16384 b + len).
    sums.partials[BlockIndex()] = ListRun(re, im, list + first, sums.scale, len);
}

// The detector sum and the propagator in one pass: a block sums the listed
// pixels that lie in its run of the wave (the list ascending), then
// multiplies the run by the propagator.
struct ListPropagate {
    DetectorSums sums;  // count: the wave's values
    int listCount = 0;
};

void Host_StemIntensPropagate(float* re, float* im, const int* list, const float* pRe, const float* pIm,
                              ListPropagate launch)
{
    int first = 0, len = 0;
    ChunkRange(launch.sums.count, first, len);
    const int* end = list + launch.listCount;
    // On an ascending list, two lower_bound calls pick the entries that fall in [first, first +
    // len). For example, with list {3, 20000, 40000}, block 1 (pixels 16384 to 32767) gets only
    // 20000. Each block sums its own pixels before multiplying them, and no block touches
    // another's run.
    const int* lo = std::lower_bound(list, end, first);
    const int* hi = std::lower_bound(lo, end, first + len);
    launch.sums.partials[BlockIndex()] = ListRun(re, im, lo, launch.sums.scale, static_cast<int>(hi - lo));
    // The whole run is multiplied by the propagator, listed or not.
    ProductRun(pRe + first, pIm + first, re + first, im + first, len);
}

// out[0] += the runs' sum (in run order); then, when given, image[0] += out[0].
void Host_StemMerge(float* out, float* image, DetectorSums sums)
{
    double total = 0.0;
    // A single block adds the partials in block order. Chunks(sums.count) equals the number of
    // blocks the summing launch used, because both launches take the same count.
    for (unsigned b = 0; b < Chunks(sums.count); ++b)
        total += sums.partials[b];
    out[0] += static_cast<float>(total);
    // image, when given, receives the updated out[0], not just this launch's total.
    if (image)
        image[0] += out[0];
}

// The run sums of the calling thread's launches (launches on one thread run in order).
double* ThreadPartials(int count)
{
    // The buffer grows but never shrinks. The pointer serves both launches of a call, and the
    // merge reads what the sum wrote, because launches on one thread run in order.
    thread_local std::vector<double> partials;
    partials.resize(std::max<std::size_t>(partials.size(), Chunks(count)));
    return partials.data();
}

// Each binding ties the host function to its kernel name and to its argument types.
constinit const GpuKernel<const float*, const float*, const float*, DetectorSums> kStemTds =
    gpuBindKernel<GpuKernel<const float*, const float*, const float*, DetectorSums>, &Host_StemTds>("Host_StemTds",
                                                                                                   nullptr);
constinit const GpuKernel<float*, float*, const float*, const float*, const float*, DetectorSums> kStemTdsTransmit =
    gpuBindKernel<GpuKernel<float*, float*, const float*, const float*, const float*, DetectorSums>,
                  &Host_StemTdsTransmit>("Host_StemTdsTransmit", nullptr);
constinit const GpuKernel<const float*, const float*, const int*, DetectorSums> kStemIntens =
    gpuBindKernel<GpuKernel<const float*, const float*, const int*, DetectorSums>, &Host_StemIntens>(
        "Host_StemIntens", nullptr);
constinit const GpuKernel<float*, float*, const int*, const float*, const float*, ListPropagate>
    kStemIntensPropagate =
        gpuBindKernel<GpuKernel<float*, float*, const int*, const float*, const float*, ListPropagate>,
                      &Host_StemIntensPropagate>("Host_StemIntensPropagate", nullptr);
constinit const GpuKernel<float*, float*, DetectorSums> kStemMerge =
    gpuBindKernel<GpuKernel<float*, float*, DetectorSums>, &Host_StemMerge>("Host_StemMerge", nullptr);

constinit const GpuKernel<const float*, const float*, float*, float*, Span> kProduct =
    gpuBindKernel<GpuKernel<const float*, const float*, float*, float*, Span>, &Host_Product>("Host_Product", nullptr);
constinit const GpuKernel<const float*, float*, Span> kAccumulate =
    gpuBindKernel<GpuKernel<const float*, float*, Span>, &Host_Accumulate>("Host_Accumulate", nullptr);
constinit const GpuKernel<float*, const float*, const float*, Span> kIntensitySum =
    gpuBindKernel<GpuKernel<float*, const float*, const float*, Span>, &Host_IntensitySum>("Host_IntensitySum",
                                                                                          nullptr);
constinit const GpuKernel<float*, float*, float*, float*, float*, GratingLaunch> kGrating =
    gpuBindKernel<GpuKernel<float*, float*, float*, float*, float*, GratingLaunch>, &Host_Grating>("Host_Grating",
                                                                                                  nullptr);
constinit const GpuKernel<float*, float*, const float*, const float*, float*, float*, const float*, ShiftLaunch>
    kShiftSum = gpuBindKernel<
        GpuKernel<float*, float*, const float*, const float*, float*, float*, const float*, ShiftLaunch>,
        &Host_ShiftSum>("Host_ShiftSum", nullptr);

} // namespace

bool HostFastShiftSum(const char* who, float* re_a, float* im_a, const float* f_a, const float* f_b, float* re_b,
                      float* im_b, int n, int m, const float* table, int cosY, int sinY)
{
    // The second field is summed exactly when f_b is given.
    ShiftLaunch launch{n, m, cosY, sinY, f_b != nullptr};
    // One block per band of 16 rows; Bands(m) rounds up.
    return LaunchKernel(who, kShiftSum, gpuDim3(Bands(m)), gpuDim3(1), 0, re_a, im_a, f_a, f_b, re_b, im_b, table,
                        launch);
}

bool HostFastProduct(const char* who, const float* a_re, const float* a_im, float* b_re, float* b_im, int count)
{
    // A count of zero or less gives a grid of no blocks.
    return LaunchKernel(who, kProduct, gpuDim3(Chunks(count)), gpuDim3(1), 0, a_re, a_im, b_re, b_im,
                        Span{count, 0.0f});
}

bool HostFastPhaseGrating(const char* who, GratingKind kind, float* V, float* tRe, float* tIm, float* re, float* im,
                          float sigma, int count)
{
    return LaunchKernel(who, kGrating, gpuDim3(Chunks(count)), gpuDim3(1), 0, V, tRe, tIm, re, im,
                        GratingLaunch{kind, Span{count, sigma}});
}

bool HostFastAccumulate(const char* who, const float* src, float* acc, int count)
{
    return LaunchKernel(who, kAccumulate, gpuDim3(Chunks(count)), gpuDim3(1), 0, src, acc, Span{count, 0.0f});
}

bool HostFastIntensitySum(const char* who, float* acc, const float* re, const float* im, float w, int count)
{
    return LaunchKernel(who, kIntensitySum, gpuDim3(Chunks(count)), gpuDim3(1), 0, acc, re, im, Span{count, w});
}

bool HostFastStemIntens(const char* who, float* out, const float* re, const float* im, float scale, const int* list,
                        int count, int slot)
{
    // With an empty list there is nothing to sum, and out is left as it is.
    if (count <= 0)
        return true;
    const DetectorSums sums{ThreadPartials(count), count, scale};
    // The merge runs only if the summing launch succeeded.
    return LaunchKernel(who, kStemIntens, gpuDim3(Chunks(count)), gpuDim3(1), 0, re, im, list, sums) &&
           LaunchKernel(who, kStemMerge, gpuDim3(1), gpuDim3(1), 0, out + slot, static_cast<float*>(nullptr), sums);
}

bool HostFastStemIntensPropagate(const char* who, float* out, float* re, float* im, float scale, const int* list,
                                 int count, int slot, const float* pRe, const float* pIm, int npix)
{
    // Without wave pixels there is nothing to propagate, so only the detector sum is taken.
    if (npix <= 0)
        return HostFastStemIntens(who, out, re, im, scale, list, count, slot);
    // The runs find their pixels in an ascending list inside the wave; any
    // other list takes the two passes.
    bool ascending = count <= 0 || (list[0] >= 0 && list[count - 1] < npix);
    // The check needs strictly ascending entries, so a list such as {5, 5} takes the two passes.
    // Strict order with the first entry at least 0 and the last below npix keeps every entry
    // inside the wave.
    for (int i = 1; ascending && i < count; ++i)
        ascending = list[i - 1] < list[i];
    if (!ascending)
        return HostFastStemIntens(who, out, re, im, scale, list, count, slot) &&
               HostFastProduct(who, pRe, pIm, re, im, npix);
    // The blocks follow the wave's npix pixels, not the list, and a negative list count is clamped
    // to 0.
    const ListPropagate launch{DetectorSums{ThreadPartials(npix), npix, scale}, std::max(count, 0)};
    if (!LaunchKernel(who, kStemIntensPropagate, gpuDim3(Chunks(npix)), gpuDim3(1), 0, re, im, list, pRe, pIm,
                      launch))
        return false;
    // With no list entries the propagation still happens, but out is not merged into.
    return count <= 0 || LaunchKernel(who, kStemMerge, gpuDim3(1), gpuDim3(1), 0, out + slot,
                                      static_cast<float*>(nullptr), launch.sums);
}

bool HostFastStemIntensTds(const char* who, float* acc, float* image, const float* re, const float* im,
                           const float* weights, float scale, int slot, int base, int npix)
{
    // With no pixels the summing launch is skipped, but the merge still runs with zero partials.
    // out then gains 0, and the image slot still receives acc[slot].
    const int count = std::max(npix, 0);
    const DetectorSums sums{ThreadPartials(count), count, scale};
    if (count > 0 && !LaunchKernel(who, kStemTds, gpuDim3(Chunks(count)), gpuDim3(1), 0, re, im, weights, sums))
        return false;
    // The image entry is image[base + slot].
    return LaunchKernel(who, kStemMerge, gpuDim3(1), gpuDim3(1), 0, acc + slot, image + base + slot, sums);
}

bool HostFastStemIntensTdsTransmit(const char* who, float* acc, float* image, float* re, float* im,
                                   const float* weights, float scale, int slot, int base, int npix, const float* tRe,
                                   const float* tIm)
{
    const int count = std::max(npix, 0);
    const DetectorSums sums{ThreadPartials(count), count, scale};
    if (count > 0 &&
        !LaunchKernel(who, kStemTdsTransmit, gpuDim3(Chunks(count)), gpuDim3(1), 0, re, im, weights, tRe, tIm, sums))
        return false;
    // As in the plain sum, the merge runs even when no pixels were summed.
    return LaunchKernel(who, kStemMerge, gpuDim3(1), gpuDim3(1), 0, acc + slot, image + base + slot, sums);
}
