/*
 * Builds the random embedding of a cluster: seeded xorshift streams give 32-bit draws, which
 * become fractions and kernel phases, and atom counts follow from the box, slice thickness,
 * density and Z. PropagateAmorphousLayer sends the wave through a stack of random-atom slices with
 * the same grating and propagator steps as the cluster. IceEmbedding instead adds atoms to each
 * cluster slice and skips cells marked as occupied. It draws each slice from a stream seeded by
 * the run seed and the slice index, builds one element map per device on first use under its
 * mutex, records the kept count of each slice and frees the maps in Release. Device failures come
 * back through Check and Launched with the error code set.
 */
#include "havrel/multislice/embedding_layers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "havrel/core/element_tables.h"
#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/multislice/gpu_checks.h"

namespace {

using gpu_checks::Check;
using gpu_checks::Launched;

// One mixing step of the seeding (splitmix32-like).
uint32_t Mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

} // namespace

// ---- Random numbers ----

uint32_t SharedXor128Stream::Next() { return CHavrelApp::Xor128Random(); }

// Each state word mixes seed and stream in a different way, so streams of one seed start from
// different states. The XOR with fixed words keeps seed 0 from zeroing x_, because Mix(0) is 0.
Xor128Stream::Xor128Stream(uint32_t seed, uint32_t stream)
    : x_(123456789U ^ Mix(seed)),
      y_(362436069U ^ Mix(stream * 0x9E3779B9U + 1U)),
      z_(521288629U ^ Mix(seed + stream)),
      w_(88675123U ^ Mix(seed ^ (stream << 7) ^ 0x5bd1e995U))
{
    // An all-zero xorshift state stays zero forever, so setting w_ alone is enough to make it
    // nonzero.
    if ((x_ | y_ | z_ | w_) == 0)
        w_ = 88675123U;
    // Eight discarded steps lie between the seeding and the first value returned.
    for (int i = 0; i < 8; ++i)
        Next();
}

uint32_t Xor128Stream::Next()
{
    // xorshift-128 step: the words shift down one place, and the new w_ combines the old x_ and
    // the old w_, which is also the value returned.
    const uint32_t t = x_ ^ (x_ << 11);
    x_ = y_;
    y_ = z_;
    z_ = w_;
    w_ = w_ ^ (w_ >> 19) ^ (t ^ (t >> 8));
    return w_;
}

float RandomFraction(uint32_t r)
{
    // float(r) rounds large r up, so r = 0xFFFFFFFF becomes 4294967296, and times the scale (2^-32
    // in single precision) that gives exactly 1.0.
    const float scale = 1.0f / 4294967295.0f;
    return static_cast<float>(r) * scale;
}

bool GaussianPair(float r1, float r2, float sigma, float& g1, float& g2)
{
    const float u1 = r1 / 4294967296.0f;
    const float u2 = r2 / 4294967296.0f;
    // Only r1 = 0 gives u1 = 0; the negated test would also reject NaN.
    if (!(u1 > 0.0f))
        return false;
    // Box-Muller radius: at u1 = 1 it is 0, so both outputs are 0.
    const float rho = sigma * std::sqrt(-2.0f * std::log(u1));
    // The angle is formed in double with the literal 6.283, not kTwoPiSingle; the results are
    // rounded back to float.
    g1 = static_cast<float>(static_cast<double>(rho) * std::cos(6.283 * static_cast<double>(u2)));
    g2 = static_cast<float>(static_cast<double>(rho) * std::sin(6.283 * static_cast<double>(u2)));
    return true;
}

void DrawGaussianPair(RandomStream& rng, float sigma, float& g1, float& g2)
{
    // Each attempt uses two draws, so a rejected pair shifts every later value of the stream by
    // two.
    for (;;) {
        const float r1 = static_cast<float>(rng.Next());
        const float r2 = static_cast<float>(rng.Next());
        if (GaussianPair(r1, r2, sigma, g1, g2))
            return;
    }
}

// ---- Counts ----

float EmbeddingAtomCount(double a, double b, double dz, float density, int z)
{
    // Worked example: a = b = 10, dz = 2, density 1, z = 8 gives V = 200, M = 2e-22 g and 6.022e23
    // * 2e-22 / 16 = 7.53 atoms.
    const float volume = static_cast<float>(a) * static_cast<float>(b) * static_cast<float>(dz);
    const float mass = static_cast<float>(static_cast<double>(volume) * 1e-24 * static_cast<double>(density));
    return 6.022e23f * mass / (2.0f * static_cast<float>(z));
}

int EmbeddingAtomsPerSlice(int z, double a, double b, double dz, float density, bool amorphous)
{
    // -1 lets callers tell an unknown element from a count of 0.
    if (z < 1)
        return -1;
    const float n = EmbeddingAtomCount(a, b, dz, density, z);
    // The negated test also rejects NaN; the 2e9 cap keeps the cast plus 2 below the int maximum.
    if (!(n >= 0.0f) || n > 2.0e9f)
        return -1;
    // Truncation: 7.53 becomes 7, or 9 for an amorphous layer.
    return static_cast<int>(n) + (amorphous ? 2 : 0);
}

AmorphousLayerPlan PlanAmorphousLayer(float thickness, double dz, int atomsPerSlice)
{
    AmorphousLayerPlan p;
    if (!(thickness > 0.0f) || !(dz > 0.0) || atomsPerSlice < 0)
        return p;
    const float t = thickness, d = static_cast<float>(dz);
    const float q = t / d;
    // The cap keeps trunc(q) + 1 within int; it also rejects NaN and infinity.
    if (!(q < 1e7f))
        return p;
    // Example: T = 10, dz = 3, N = 9 gives q = 3.33, 4 slices, rest 1 and 3 atoms in the last
    // slice. For T = 9, rest is 0 and the fourth slice holds no atoms but is still applied.
    p.slices = static_cast<int>(q) + 1;
    p.atoms = atomsPerSlice;
    const float rest = t - static_cast<float>(p.slices - 1) * d;
    const float last = static_cast<float>(atomsPerSlice) * rest / d;
    // If float rounding makes rest slightly negative, the clamp gives 0 atoms instead of a
    // negative count.
    p.lastAtoms = last > 0.0f ? static_cast<int>(last) : 0;
    return p;
}

void DrawLayerPhases(RandomStream& rng, int count, std::vector<float>& phases)
{
    // A negative count is treated as 0 and leaves phases empty.
    const std::size_t m = static_cast<std::size_t>(std::max(count, 0));
    phases.resize(2 * m);
    // Draws alternate x, y per atom, but x values fill the first half and y values the second.
    for (std::size_t i = 0; i < m; ++i) {
        const float ux = RandomFraction(rng.Next());
        const float uy = RandomFraction(rng.Next());
        phases[i] = kTwoPiSingle * ux;
        phases[m + i] = kTwoPiSingle * uy;
    }
}

int SelectIceCandidates(RandomStream& rng, int count, const ClusterOccupancyGrid& occupied, const ClusterBox& box,
                        std::vector<float>& phases)
{
    // The kept count is only known after the loop, so x and y are gathered apart and then joined
    // into the same x-then-y layout.
    std::vector<float> xs, ys;
    xs.reserve(static_cast<std::size_t>(std::max(count, 0)));
    ys.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        Atmcoordi p{};
        p.x = RandomFraction(rng.Next());
        p.y = RandomFraction(rng.Next());
        // An empty grid keeps every candidate. A rejected candidate has still used its two draws,
        // so later candidates keep their draw positions.
        if (!occupied.marks.empty() && occupied.marks[static_cast<std::size_t>(occupied.CellIndex(p, box))] != 0)
            continue;
        xs.push_back(kTwoPiSingle * p.x);
        ys.push_back(kTwoPiSingle * p.y);
    }
    phases.clear();
    phases.insert(phases.end(), xs.begin(), xs.end());
    phases.insert(phases.end(), ys.begin(), ys.end());
    return static_cast<int>(xs.size());
}

// ---- The element ----

EmbeddingElement LookUpEmbeddingElement(const EmbeddingSettings& settings, ElementLookup& tables,
                                        int32_t scatteringFactors)
{
    EmbeddingElement e;
    SetElementName(e.record, settings.element);
    e.record.occupancy = 1.0f;
    e.record.debyeB = settings.bFactor;
    // The Doyle-Turner table gives Z (and reports an unknown symbol once).
    const int z = tables.LookUpDoyleTurnerParams(settings.element);
    // An unknown symbol leaves the record with name, occupancy and B but not refreshed; z = -1
    // makes Known() false.
    if (z < 1) {
        e.z = -1;
        return e;
    }
    // The record is completed from the tables, then the looked-up Z is stored both in the record
    // and in e.z.
    tables.RefreshSiteRecord(e.record, scatteringFactors);
    e.record.atomicNumber = z;
    e.z = z;
    return e;
}

// ---- Layer propagation ----

bool PropagateAmorphousLayer(float thickness, const EmbeddingElement& element, float density,
                             const LayerContext& ctx, const GpuFftPlan& plan, float* waveRe, float* waveIm,
                             const float* propRe, const float* propIm, RandomStream& rng, gpuError_t& error)
{
    // Returns false without touching `error`.
    if (!element.Known())
        return false;
    // `true` adds the two extra atoms per slice. A count that does not fit gives -1 here, and the
    // plan then has zero slices.
    const int perSlice = EmbeddingAtomsPerSlice(element.z, ctx.box.a, ctx.box.b, ctx.dz, density, true);
    const AmorphousLayerPlan layer = PlanAmorphousLayer(thickness, ctx.dz, perSlice);
    // Zero slices leave the wave untouched and count as success.
    if (layer.slices < 1)
        return true;
    const int nx = ctx.grid.nx, ny = ctx.grid.ny;
    const std::size_t pixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    DeviceArray<float> map, re, im, phases;
    // The phase buffer is sized for a full slice (lastAtoms does not exceed atoms) and holds at
    // least one pair, so it is never zero-sized.
    if (!Check(__func__, "gpuMalloc", map.Allocate(pixels), error) ||
        !Check(__func__, "gpuMalloc", re.Allocate(pixels), error) ||
        !Check(__func__, "gpuMalloc", im.Allocate(pixels), error) ||
        !Check(__func__, "gpuMalloc", phases.Allocate(2 * static_cast<std::size_t>(std::max(layer.atoms, 1))), error))
        return false;
    // The element map is computed once and reused by every layer slice.
    if (!ComputeScatteringFactorsGpu(map.get(), element.record, 0, ctx.grid, ctx.scatteringFactors, 1.0f, &error))
        return false;
    const float scale = static_cast<float>(kProjectedPotentialFactor * ctx.sigma / ctx.cellArea);
    const GpuFftPair fft = Gpu_Fft_2D_Pair(nx, ny);
    std::vector<float> host;
    for (int s = 0; s < layer.slices; ++s) {
        const bool last = s + 1 == layer.slices;
        const int m = last ? layer.lastAtoms : layer.atoms;
        DrawLayerPhases(rng, m, host);
        // The spectrum is cleared for every slice, so a slice with no atoms has zero potential.
        if (!Check(__func__, "gpuMemset", gpuMemset(re.get(), 0, pixels * sizeof(float)), error) ||
            !Check(__func__, "gpuMemset", gpuMemset(im.get(), 0, pixels * sizeof(float)), error))
            return false;
        if (m > 0) {
            if (!Check(__func__, "gpuMemcpy", phases.Upload(host.data(), host.size()), error) ||
                !Launched(Launch_Cuda_calc_sctrng_fctr_TEM_4(re.get(), im.get(), map.get(), nx, ny, phases.get(), m),
                          error))
                return false;
        }
        // The potential goes to real space, the grating multiplies the real-space wave, and the
        // forward FFT takes the wave to reciprocal space.
        if (!Launched(fft.inverse(re.get(), im.get(), nx, ny, plan), error) ||
            !Launched(Launch_Calc_PhaseGrating(re.get(), waveRe, waveIm, scale, nx, ny), error) ||
            !Launched(fft.forward(waveRe, waveIm, nx, ny, plan), error))
            return false;
        // Between slices the propagator acts in reciprocal space, and the inverse FFT returns the
        // wave to real space for the next grating. After the last slice both steps are skipped, so
        // the wave leaves in reciprocal space.
        if (!last && (!Launched(Launch_Multiple_Ph_or_Pr_Rev(waveRe, waveIm, propRe, propIm, nx, ny), error) ||
                      !Launched(fft.inverse(waveRe, waveIm, nx, ny, plan), error)))
            return false;
    }
    // Waits for every launch and reports any late failure before the local arrays go out of scope.
    return Check(__func__, "gpuDeviceSynchronize", gpuDeviceSynchronize(), error);
}

// ---- Ice ----

IceEmbedding::IceEmbedding(const EmbeddingElement& element, const EmbeddingSettings& settings,
                           const LayerContext& ctx, uint32_t runSeed)
    : element_(element),
      ctx_(ctx),
      pitch_(static_cast<double>(settings.pitch)),
      atoms_(EmbeddingAtomsPerSlice(element.z, ctx.box.a, ctx.box.b, ctx.dz, settings.density, false)),
      seed_(runSeed)
{
}

IceEmbedding::~IceEmbedding() { Release(); }

void IceEmbedding::Release()
{
    // The lock keeps maps_ from changing under a concurrent MapForCurrentDevice.
    std::lock_guard<std::mutex> lock(mutex_);
    if (maps_.empty())
        return;
    int current = 0;
    // The caller's device is restored only if it could be read; otherwise the device of the last
    // freed map stays selected.
    const bool known = gpuGetDevice(&current) == gpuSuccess;
    for (auto& [device, map] : maps_) {
        gpuSetDevice(device);
        gpuFree(map);
    }
    maps_.clear();
    if (known)
        gpuSetDevice(current);
}

std::vector<int> IceEmbedding::AddedPerSlice() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return added_;
}

const float* IceEmbedding::MapForCurrentDevice(int device, gpuError_t& error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [d, map] : maps_)
            if (d == device)
                return map;
    }
    // Built outside the lock: only this device's worker asks for its map.
    float* map = nullptr;
    const std::size_t pixels = static_cast<std::size_t>(ctx_.grid.nx) * static_cast<std::size_t>(ctx_.grid.ny);
    if (!Check(__func__, "gpuMalloc", gpuMalloc(&map, pixels * sizeof(float)), error))
        return nullptr;
    if (!ComputeScatteringFactorsGpu(map, element_.record, 0, ctx_.grid, ctx_.scatteringFactors, 1.0f, &error)) {
        gpuFree(map);
        return nullptr;
    }
    // The lock is taken again only to append the new map.
    std::lock_guard<std::mutex> lock(mutex_);
    maps_.emplace_back(device, map);
    return map;
}

bool IceEmbedding::AddToSlice(float* re, float* im, const ClusterOccupancyGrid& occupied, int slice)
{
    // atoms_ = -1 (unknown element or overflow) gives false. Zero atoms or a negative slice give
    // true and add nothing.
    if (atoms_ < 1 || slice < 0)
        return atoms_ >= 0;
    gpuError_t error = gpuSuccess;
    int device = 0;
    if (!Check(__func__, "gpuGetDevice", gpuGetDevice(&device), error))
        return false;
    const float* map = MapForCurrentDevice(device, error);
    if (!map)
        return false;
    // The candidates depend only on seed_ and slice, so a slice gives the same draws on whichever
    // device or thread runs it.
    Xor128Stream rng(seed_, static_cast<uint32_t>(slice));
    std::vector<float> phases;
    const int kept = SelectIceCandidates(rng, atoms_, occupied, ctx_.box, phases);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // added_ grows to reach this slice, so slices not yet visited read 0; a repeated slice
        // overwrites its entry.
        if (added_.size() <= static_cast<std::size_t>(slice))
            added_.resize(static_cast<std::size_t>(slice) + 1, 0);
        added_[static_cast<std::size_t>(slice)] = kept;
    }
    // With no kept atoms there is no upload or launch.
    if (kept < 1)
        return true;
    DeviceArray<float> block;
    if (!Check(__func__, "gpuMalloc", block.Allocate(phases.size()), error) ||
        !Check(__func__, "gpuMemcpy", block.Upload(phases.data(), phases.size()), error) ||
        !Launched(Launch_Cuda_calc_sctrng_fctr_TEM_4(re, im, map, ctx_.grid.nx, ctx_.grid.ny, block.get(), kept), error))
        return false;
    // The block is freed only after the kernel has read it.
    return Check(__func__, "gpuDeviceSynchronize", gpuDeviceSynchronize(), error);
}
