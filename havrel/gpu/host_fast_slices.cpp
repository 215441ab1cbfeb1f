#include "havrel/gpu/host_fast_slices.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>

#include "havrel/gpu/host_fast_internal.h"
#include "havrel/gpu/kernel_launch.h"

namespace {

using hostfast::AlignedFloats;
using hostfast::AxisScratch;
using hostfast::BlockIndex;
using hostfast::Frequency;
using hostfast::V16;
using hostfast::ThreadAxisScratch;
using hostfast::SinCosRun;

constexpr int kLanes = 16;        // grid points of one x block
constexpr int kRows = 4;          // rows summed at once (register block)
constexpr int kBandRows = 8;      // rows of one launch block of the sum
constexpr int kMaxGroups = 2048;   // y groups of one table batch
constexpr int kMaxMembers = 2048;  // atoms of one table batch (and of one group)


// The lanes of a V16 in reverse order (GCC and clang alike).
#define REVERSED_V16(v) __builtin_shufflevector((v), (v), 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)


// What the three launches of one batch read. Groups are the atoms of one
// species in one slice with one y phase; they are listed slice by slice,
// species by species.
struct PairTables {
    int n = 0, m = 0;
    int half = 0;  // base rows 0 .. m/2
    int species = 0;
    const float* xValues = nullptr;  // distinct x phases of the batch
    int xCount = 0;
    const float* yValues = nullptr;  // y phase of each group
    int groupCount = 0;
    const int* memberStart = nullptr;  // groupCount + 1 entries into members
    const int* members = nullptr;      // index into xValues per atom
    const int* range = nullptr;        // groups of (slice t, species e): [range[2k], range[2k+1]), k = t S + e
    const float* cornerSums = nullptr;  // per (t, e): sum of Re(exp(i(u + v))) at the Nyquist corner
    float* xt = nullptr;  // per distinct x: n cos, then n sin
    float* yt = nullptr;  // (y groupCount + g) 2: cos, sin, rows 0 .. m/2
    float* gx = nullptr;  // (xb groupCount + g) 2 kLanes: the group's summed x factors, cos then sin
    unsigned tableBlocks = 1;
    bool accumulate = false;  // add to re, im (a later batch)
    bool corner = false;      // write the Nyquist corner (the last batch)
};

// cos and sin of the distinct x phases over the n columns and of the groups'
// y phases over the base rows; the sine of the Nyquist factor is dropped.
void Host_SlicePair_Tables(PairTables t)
{
    const int items = t.xCount + t.groupCount;
    const long long b = BlockIndex();
    const int first = static_cast<int>(b * items / t.tableBlocks);
    const int end = static_cast<int>((b + 1) * items / t.tableBlocks);
    AxisScratch& a = ThreadAxisScratch();
    a.Fit(std::max(t.n, t.half));
    for (int i = first; i < end; ++i) {
        if (i < t.xCount) {
            const float X = t.xValues[i];
            for (int x = 0; x < t.n; ++x)
                a.arg[x] = static_cast<double>(static_cast<float>(Frequency(x, t.n)) * X);
            float* c = t.xt + static_cast<std::size_t>(i) * 2 * static_cast<std::size_t>(t.n);
            SinCosRun(a.arg, t.n, c, c + t.n);
            c[t.n + t.n / 2] = 0.0f;
        } else {
            const int g = i - t.xCount;
            const float Y = t.yValues[g];
            for (int y = 0; y < t.half; ++y)
                a.arg[y] = static_cast<double>(static_cast<float>(Frequency(y, t.m)) * Y);
            SinCosRun(a.arg, t.half, a.c, a.s);
            a.s[t.half - 1] = 0.0f;
            for (int y = 0; y < t.half; ++y) {
                float* e = t.yt + (static_cast<std::size_t>(y) * t.groupCount + g) * 2;
                e[0] = a.c[y];
                e[1] = a.s[y];
            }
        }
    }
}

// The x factors of each group summed over its atoms, for x block xb.
void Host_SlicePair_Groups(PairTables t)
{
    const int xb = static_cast<int>(BlockIndex());
    const std::size_t x0 = static_cast<std::size_t>(xb) * kLanes;
    const std::size_t row = 2 * static_cast<std::size_t>(t.n);
    for (int g = 0; g < t.groupCount; ++g) {
        V16 c{}, s{};
        for (int k = t.memberStart[g]; k < t.memberStart[g + 1]; ++k) {
            const float* e = t.xt + static_cast<std::size_t>(t.members[k]) * row + x0;
            V16 ec, es;
            std::memcpy(&ec, e, sizeof(V16));
            std::memcpy(&es, e + t.n, sizeof(V16));
            c += ec;
            s += es;
        }
        float* out = t.gx + (static_cast<std::size_t>(xb) * t.groupCount + g) * 2 * kLanes;
        std::memcpy(out, &c, sizeof(V16));
        std::memcpy(out + kLanes, &s, sizeof(V16));
    }
}

// Whole vectors through memcpy of a known size (no library call), passed by
// reference so that no vector crosses a call boundary.
[[gnu::always_inline]] inline void Load(V16& v, const float* p) { std::memcpy(&v, p, sizeof(V16)); }

[[gnu::always_inline]] inline void Put(float* p, const V16& v, bool accumulate)
{
    V16 w = v;
    if (accumulate) {
        V16 old;
        Load(old, p);
        w += old;
    }
    std::memcpy(p, &w, sizeof(V16));
}

// The base rows of one band: both slices' sums, packed, written at k and
// (mirrored, conjugated) at -k.
HOST_FAST_CLONES
void SlicePairBand(float* re, float* im, const float* maps, const PairTables& t, int band)
{
    const int y0 = band * kBandRows, y1 = std::min(t.half, y0 + kBandRows);
    const int n = t.n, m = t.m, G = t.groupCount;
    const std::size_t nm = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
    for (int xb = 0; xb < n / kLanes; ++xb) {
        const int x0 = xb * kLanes;
        const float* gxb = t.gx + static_cast<std::size_t>(xb) * G * 2 * kLanes;
        for (int y = y0; y < y1; y += kRows) {
            const int rows = std::min(kRows, y1 - y);
            const float* ys[kRows];
            for (int r = 0; r < kRows; ++r)
                ys[r] = t.yt + static_cast<std::size_t>(y + std::min(r, rows - 1)) * G * 2;
            V16 accRe[2][kRows] = {}, accIm[2][kRows] = {};
            for (int slice = 0; slice < 2; ++slice) {
                for (int e = 0; e < t.species; ++e) {
                    const int k = slice * t.species + e;
                    const int g0 = t.range[2 * k], g1 = t.range[2 * k + 1];
                    if (g0 >= g1)
                        continue;
                    V16 sr[kRows] = {}, si[kRows] = {};
                    for (int g = g0; g < g1; ++g) {
                        V16 c, s;
                        Load(c, gxb + static_cast<std::size_t>(g) * 2 * kLanes);
                        Load(s, gxb + static_cast<std::size_t>(g) * 2 * kLanes + kLanes);
#pragma GCC unroll 4
                        for (int r = 0; r < kRows; ++r) {
                            const float cy = ys[r][2 * g], sy = ys[r][2 * g + 1];
                            sr[r] += c * cy - s * sy;
                            si[r] += c * sy + s * cy;
                        }
                    }
                    const float* f = maps + static_cast<std::size_t>(e) * nm;
                    for (int r = 0; r < rows; ++r) {
                        V16 fr;
                        Load(fr, f + static_cast<std::size_t>(y + r) * n + x0);
                        accRe[slice][r] += fr * sr[r];
                        accIm[slice][r] += fr * si[r];
                    }
                }
            }
            for (int r = 0; r < rows; ++r) {
                const int row = y + r;
                const V16 ar = accRe[0][r], ai = accIm[0][r], br = accRe[1][r], bi = accIm[1][r];
                const std::size_t p = static_cast<std::size_t>(row) * n + x0;
                const V16 cr = ar - bi, ci = ai + br;
                Put(re + p, cr, t.accumulate);
                Put(im + p, ci, t.accumulate);
                if (row == 0 || row == m / 2)
                    continue;  // its own mirror: every column summed above
                // conj A + i conj B at -k: column (n - x) mod n of row m - row.
                const V16 sr = ar + bi, si = br - ai;
                const V16 mr = REVERSED_V16(sr), mi = REVERSED_V16(si);
                const std::size_t mrow = static_cast<std::size_t>(m - row) * n;
                if (xb > 0) {
                    const std::size_t q = mrow + static_cast<std::size_t>(n - x0 - (kLanes - 1));
                    Put(re + q, mr, t.accumulate);
                    Put(im + q, mi, t.accumulate);
                } else {
                    for (int j = 0; j < kLanes; ++j) {
                        const std::size_t q = mrow + (j == kLanes - 1 ? 0 : static_cast<std::size_t>(n - kLanes + 1 + j));
                        re[q] = t.accumulate ? re[q] + mr[j] : mr[j];
                        im[q] = t.accumulate ? im[q] + mi[j] : mi[j];
                    }
                }
            }
        }
    }
    if (t.corner && y0 <= m / 2 && m / 2 < y1) {
        // The Nyquist corner is its own mirror: the real part of its term.
        const std::size_t p = static_cast<std::size_t>(m / 2) * n + static_cast<std::size_t>(n / 2);
        float a = 0.0f, b = 0.0f;
        for (int e = 0; e < t.species; ++e) {
            const float f = maps[static_cast<std::size_t>(e) * nm + p];
            a += f * t.cornerSums[e];
            b += f * t.cornerSums[t.species + e];
        }
        re[p] = a;
        im[p] = b;
    }
}

void Host_SlicePair_Sum(float* re, float* im, const float* maps, PairTables t)
{
    SlicePairBand(re, im, maps, t, static_cast<int>(BlockIndex()));
}

constinit const GpuKernel<PairTables> kSlicePairTables =
    gpuBindKernel<GpuKernel<PairTables>, &Host_SlicePair_Tables>("Host_SlicePair_Tables", nullptr);
constinit const GpuKernel<PairTables> kSlicePairGroups =
    gpuBindKernel<GpuKernel<PairTables>, &Host_SlicePair_Groups>("Host_SlicePair_Groups", nullptr);
constinit const GpuKernel<float*, float*, const float*, PairTables> kSlicePairSum =
    gpuBindKernel<GpuKernel<float*, float*, const float*, PairTables>, &Host_SlicePair_Sum>("Host_SlicePair_Sum",
                                                                                          nullptr);

// Row m - y of the map from row y, mirrored in x; rows of one block.
struct MirrorLaunch {
    int n = 0, m = 0;
};

void Host_MirrorRows(float* out, MirrorLaunch l)
{
    const int first = 1 + static_cast<int>(BlockIndex()) * kBandRows;
    const int end = std::min(l.m / 2, first + kBandRows);
    const std::size_t n = static_cast<std::size_t>(l.n);
    for (int y = first; y < end; ++y) {
        const float* src = out + static_cast<std::size_t>(y) * n;
        float* dst = out + static_cast<std::size_t>(l.m - y) * n;
        dst[0] = src[0];
        for (std::size_t x = 1; x < n; ++x)
            dst[n - x] = src[x];
    }
}

constinit const GpuKernel<float*, MirrorLaunch> kMirrorRows =
    gpuBindKernel<GpuKernel<float*, MirrorLaunch>, &Host_MirrorRows>("Host_MirrorRows", nullptr);

// A group before batching: its slice and species, its y phase and its
// atoms' x phases.
struct GroupIn {
    int key = 0;  // t S + e
    float y = 0.0f;
    int first = 0, count = 0;  // into the x phase list
};

struct HostStore {
    std::vector<GroupIn> groups;
    std::vector<float> xs;        // x phases, group after group
    std::vector<float> xValues;   // distinct x phases of a batch
    std::vector<float> yValues;
    std::vector<int> memberStart, members, range, order;
    std::vector<float> cornerSums;
    AlignedFloats xt, yt, gx;
};

HostStore& ThreadStore()
{
    thread_local HostStore store;
    return store;
}

// Groups the atoms of `atoms` (species e of slice t) by their y phase, in
// the order of their first atom.
void AddGroups(HostStore& h, int key, const SliceAtomPhases& atoms)
{
    const int count = static_cast<int>(std::min(atoms.x.size(), atoms.y.size()));
    h.order.resize(static_cast<std::size_t>(count));
    std::iota(h.order.begin(), h.order.end(), 0);
    std::stable_sort(h.order.begin(), h.order.end(), [&](int a, int b) {
        return std::bit_cast<uint32_t>(atoms.y[static_cast<std::size_t>(a)]) <
               std::bit_cast<uint32_t>(atoms.y[static_cast<std::size_t>(b)]);
    });
    for (int i = 0; i < count;) {
        const uint32_t bits = std::bit_cast<uint32_t>(atoms.y[static_cast<std::size_t>(h.order[i])]);
        GroupIn g;
        g.key = key;
        g.y = atoms.y[static_cast<std::size_t>(h.order[i])];
        g.first = static_cast<int>(h.xs.size());
        // A long row is cut into groups of at most kMaxMembers atoms.
        for (; i < count && std::bit_cast<uint32_t>(atoms.y[static_cast<std::size_t>(h.order[i])]) == bits &&
               static_cast<int>(h.xs.size()) - g.first < kMaxMembers;
             ++i)
            h.xs.push_back(atoms.x[static_cast<std::size_t>(h.order[i])]);
        g.count = static_cast<int>(h.xs.size()) - g.first;
        h.groups.push_back(g);
    }
}

// Re(exp(i(u + v))) at the Nyquist corner, summed over the atoms, with the
// factors formed as the tables form them.
float CornerSum(const SliceAtomPhases& atoms, int n, int m)
{
    const float qx = static_cast<float>(Frequency(n / 2, n)), qy = static_cast<float>(Frequency(m / 2, m));
    const std::size_t count = std::min(atoms.x.size(), atoms.y.size());
    float sum = 0.0f;
    for (std::size_t a = 0; a < count; ++a) {
        const double arg[2] = {static_cast<double>(qx * atoms.x[a]), static_cast<double>(qy * atoms.y[a])};
        float c[2], s[2];
        SinCosRun(arg, 2, c, s);
        sum += c[0] * c[1] - s[0] * s[1];
    }
    return sum;
}

} // namespace

bool HostFastSlicePairFits(int n, int m)
{
    return n >= kLanes && m >= 2 && std::has_single_bit(static_cast<unsigned>(n)) &&
           std::has_single_bit(static_cast<unsigned>(m));
}

bool HostFastSlicePairSpectrum(const char* who, float* re, float* im, const float* maps, int species, int n, int m,
                               const std::vector<SliceAtomPhases>& first, const std::vector<SliceAtomPhases>& second)
{
    if (!HostFastSlicePairFits(n, m) || species < 0)
        return false;
    HostStore& h = ThreadStore();
    h.groups.clear();
    h.xs.clear();
    h.cornerSums.assign(2 * static_cast<std::size_t>(species), 0.0f);
    const std::vector<SliceAtomPhases>* slices[2] = {&first, &second};
    for (int t = 0; t < 2; ++t)
        for (int e = 0; e < species && e < static_cast<int>(slices[t]->size()); ++e) {
            const SliceAtomPhases& atoms = (*slices[t])[static_cast<std::size_t>(e)];
            AddGroups(h, t * species + e, atoms);
            h.cornerSums[static_cast<std::size_t>(t * species + e)] = CornerSum(atoms, n, m);
        }

    const int total = static_cast<int>(h.groups.size());
    const int half = m / 2 + 1;
    const unsigned bands = static_cast<unsigned>((half + kBandRows - 1) / kBandRows);
    // Batches of whole groups, at most kMaxGroups groups and kMaxMembers
    // atoms each (the tables stay within a few tens of MB); the first writes,
    // the later ones add, the last writes the corner. No atoms at all: one
    // batch that writes zeros.
    for (int g0 = 0, g1 = 0, batch = 0; batch == 0 || g0 < total; ++batch, g0 = g1) {
        int members = 0;
        for (g1 = g0; g1 < total && g1 - g0 < kMaxGroups; ++g1) {
            members += h.groups[static_cast<std::size_t>(g1)].count;
            if (members > kMaxMembers && g1 > g0)
                break;
        }
        PairTables t;
        t.n = n;
        t.m = m;
        t.half = half;
        t.species = species;
        t.accumulate = g0 > 0;
        t.corner = g1 >= total;
        // Distinct x phases of the batch and each atom's index among them.
        h.xValues.clear();
        for (int g = g0; g < g1; ++g)
            for (int k = 0; k < h.groups[static_cast<std::size_t>(g)].count; ++k)
                h.xValues.push_back(h.xs[static_cast<std::size_t>(h.groups[static_cast<std::size_t>(g)].first + k)]);
        const auto byBits = [](float a, float b) { return std::bit_cast<uint32_t>(a) < std::bit_cast<uint32_t>(b); };
        std::sort(h.xValues.begin(), h.xValues.end(), byBits);
        h.xValues.erase(std::unique(h.xValues.begin(), h.xValues.end(),
                                    [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }),
                        h.xValues.end());
        const int groups = g1 - g0;
        h.yValues.resize(static_cast<std::size_t>(groups));
        h.memberStart.assign(static_cast<std::size_t>(groups) + 1, 0);
        h.members.clear();
        h.range.assign(4 * static_cast<std::size_t>(species), 0);
        for (int k = 0; k < 2 * species; ++k) {
            h.range[2 * static_cast<std::size_t>(k)] = groups;
            h.range[2 * static_cast<std::size_t>(k) + 1] = groups;
        }
        for (int g = 0; g < groups; ++g) {
            const GroupIn& in = h.groups[static_cast<std::size_t>(g0 + g)];
            h.yValues[static_cast<std::size_t>(g)] = in.y;
            for (int k = 0; k < in.count; ++k) {
                const float x = h.xs[static_cast<std::size_t>(in.first + k)];
                const auto it = std::lower_bound(h.xValues.begin(), h.xValues.end(), x, byBits);
                h.members.push_back(static_cast<int>(it - h.xValues.begin()));
            }
            h.memberStart[static_cast<std::size_t>(g) + 1] = static_cast<int>(h.members.size());
            int& lo = h.range[2 * static_cast<std::size_t>(in.key)];
            int& hi = h.range[2 * static_cast<std::size_t>(in.key) + 1];
            if (lo == groups)
                lo = g;
            hi = g + 1;
        }
        t.xValues = h.xValues.data();
        t.xCount = static_cast<int>(h.xValues.size());
        t.yValues = h.yValues.data();
        t.groupCount = groups;
        t.memberStart = h.memberStart.data();
        t.members = h.members.data();
        t.range = h.range.data();
        t.cornerSums = h.cornerSums.data();
        t.xt = h.xt.Get(static_cast<std::size_t>(t.xCount) * 2 * static_cast<std::size_t>(n));
        t.yt = h.yt.Get(static_cast<std::size_t>(half) * static_cast<std::size_t>(groups) * 2);
        t.gx = h.gx.Get(static_cast<std::size_t>(groups) * 2 * static_cast<std::size_t>(n));
        const int items = t.xCount + groups;
        t.tableBlocks = static_cast<unsigned>(std::clamp(items / 4, 1, 256));
        if (groups > 0) {
            if (!LaunchKernel(who, kSlicePairTables, gpuDim3(t.tableBlocks), gpuDim3(1), 0, t) ||
                !LaunchKernel(who, kSlicePairGroups, gpuDim3(static_cast<unsigned>(n / kLanes)), gpuDim3(1), 0, t))
                return false;
        }
        if (!LaunchKernel(who, kSlicePairSum, gpuDim3(bands), gpuDim3(1), 0, re, im, maps, t))
            return false;
    }
    h.xt.Trim();
    h.yt.Trim();
    h.gx.Trim();
    return true;
}

bool HostFastMirrorRows(const char* who, float* out, int n, int m)
{
    if (!HostFastSlicePairFits(n, m))
        return false;
    const int rows = m / 2 - 1;  // 1 .. m/2 - 1
    if (rows < 1)
        return true;
    const unsigned blocks = static_cast<unsigned>((rows + kBandRows - 1) / kBandRows);
    return LaunchKernel(who, kMirrorRows, gpuDim3(blocks), gpuDim3(1), 0, out, MirrorLaunch{n, m});
}
