/*
 * Builds the projected-potential slices of an atom cluster on the GPU. BuildClusterSlicePotentials
 * checks the job and brings up the FFT plans. It then allocates one ClusterDeviceSlices block on
 * the master device and fills one scattering-factor map per species. Next it walks the slices with
 * ClusterSliceWalk: each slice's atoms add their phase factors with their species' map into the
 * slice spectrum, which is inverse-transformed and added into a running total. The walk is split
 * over several devices, run as packed pairs on the host-fast backend, or run one slice at a time;
 * a stop or a failure releases the block and clears the outputs.
 */
#include "havrel/multislice/cluster_potential.h"

#include <algorithm>
#include <cmath>

#include "havrel/core/element_tables.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fast_slices.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/multislice/gpu_checks.h"
#include "havrel/multislice/slice_potential_workers.h"

namespace {

constexpr double kPi = 3.1415926535;

using gpu_checks::Check;
using gpu_checks::Launched;

} // namespace

double ClusterPotentialScale(const ClusterBox& box)
{
    // Scale per unit cell area a b; a degenerate box gives 0 instead of a division by zero.
    const double area = box.a * box.b;
    return area > 0.0 ? kProjectedPotentialFactor / area : 0.0;
}

ClusterGrid ClusterGridForBox(const ClusterBox& box, int nx, int ny)
{
    // Reciprocal steps are 1/a and 1/b with gamma* a right angle, e.g. a = 40 A gives dkx = 0.025
    // 1/A; a non-positive side gives step 0.
    ClusterGrid g;
    g.nx = nx;
    g.ny = ny;
    g.dkx = box.a > 0.0 ? 1.0 / box.a : 0.0;
    g.dky = box.b > 0.0 ? 1.0 / box.b : 0.0;
    g.cosGammaStar = 0.0;
    return g;
}

Element_cu MakeElementCu(const Element& record, float bFactor)
{
    Element_cu e{};
    e.occupancy = record.occupancy;
    // Only the Debye-Waller exponent is scaled, e.g. B = 0.5 A^2 with bFactor 0.25 gives 0.125;
    // the coefficient sets are copied as they are.
    e.dwExponent = record.debyeB * bFactor;
    for (int k = 0; k < 4; ++k) {
        e.dtA[k] = record.dtA[k];
        e.dtB[k] = record.dtB[k];
    }
    for (int i = 0; i < 6; ++i) {
        e.wkA[i] = record.wkA[i];
        e.wkB[i] = record.wkB[i];
    }
    return e;
}

AbPt_CalcFctr MakeScatteringGridRecord(const ClusterGrid& grid, int speciesIndex)
{
    AbPt_CalcFctr g{};
    g.elementIndex = speciesIndex;
    g.sMin = 0.0f;
    g.sMax = 0.0f;
    // The three float terms of the reciprocal metric: the squared steps and the cross term 2 dkx
    // dky cos gamma*, from which s^2 of an index pair follows. Elastic maps keep the detector
    // range at zero.
    g.dkx2 = static_cast<float>(grid.dkx * grid.dkx);
    g.dky2 = static_cast<float>(grid.dky * grid.dky);
    g.dkCross = static_cast<float>(2.0 * grid.dkx * grid.dky * grid.cosGammaStar);
    return g;
}

bool ComputeScatteringFactorsGpu(float* dest, const Element& record, int speciesIndex, const ClusterGrid& grid,
                                 int32_t scatteringFactors, float bFactor, gpuError_t* error)
{
    // The code of the first failure stays in e, and e is copied to `error` on success as well.
    gpuError_t e = gpuSuccess;
    const Element_cu rec = MakeElementCu(record, bFactor);
    DeviceArray<Element_cu> d;
    // The record is uploaded as a one-element device array, because the kernels read it through a
    // device pointer.
    bool ok = Check(__func__, "gpuMalloc", d.Allocate(1), e) && Check(__func__, "gpuMemcpy", d.Upload(&rec, 1), e);
    if (ok) {
        const AbPt_CalcFctr g = MakeScatteringGridRecord(grid, speciesIndex);
        ok = Launched(scatteringFactors == 1 ? Launch_Cuda_Calc_SctringFctr_DandT(dest, d.get(), g, grid.nx, grid.ny)
                                             : Launch_Cuda_Calc_SctringFctr_WandK(dest, d.get(), g, grid.nx, grid.ny),
                      e);
    }
    // The record is freed only after the map is written.
    if (ok)
        ok = Check(__func__, "gpuDeviceSynchronize", gpuDeviceSynchronize(), e);
    if (error)
        *error = e;
    return ok;
}

bool BuildElementScatteringMapGpu(const char* symbol, float* dest, float debyeB, const ClusterGrid& grid,
                                  int32_t scatteringFactors, ElementLookup& tables, gpuError_t* error)
{
    if (error)
        *error = gpuSuccess;
    Element record{};
    SetElementName(record, symbol ? symbol : "");
    record.occupancy = 1.0f;
    record.debyeB = debyeB;
    // A lookup result below 1 returns false before any device work, with `error` still gpuSuccess.
    if (tables.RefreshSiteRecord(record, scatteringFactors) < 1)
        return false;
    return ComputeScatteringFactorsGpu(dest, record, 0, grid, scatteringFactors, 1.0f, error);
}

double DoyleTurnerFactorSpeciesB(const Element& record, double s, double& dw)
{
    // f = occupancy * sum a_k exp(-b_k s^2), with the Debye-Waller factor exp(-B s^2) handed back
    // apart in dw; at s = 0, f = occupancy * sum a_k and dw = 1.
    const double s2 = s * s;
    double f = 0.0;
    for (int k = 0; k < 4; ++k)
        f += static_cast<double>(record.dtA[k]) * std::exp(-static_cast<double>(record.dtB[k]) * s2);
    dw = std::exp(-static_cast<double>(record.debyeB) * s2);
    return static_cast<double>(record.occupancy) * f;
}

double WeickenmeierKohlFactorSpeciesB(const Element& record, double s, double& dw)
{
    // The six-term form divides by s^2, so |s| below 1e-5 is replaced by 1e-5; s = 0 then gives
    // the finite limit sum a_i b_i instead of 0/0.
    const double t = std::fabs(s) < 1e-5 ? 1e-5 : s;
    const double s2 = t * t;
    double f = 0.0;
    for (int i = 0; i < 6; ++i)
        f += static_cast<double>(record.wkA[i]) * (1.0 - std::exp(-static_cast<double>(record.wkB[i]) * s2));
    dw = std::exp(-static_cast<double>(record.debyeB) * s2);
    return static_cast<double>(record.occupancy) / s2 * f;
}

// ---- Occupancy grid ----

bool ClusterOccupancyGrid::Prepare(const ClusterBox& box, double cellSize)
{
    // Reset first, so a refused grid leaves no marks and Marked returns false everywhere.
    marks.clear();
    gx = gy = 0;
    cell = cellSize;
    // The negated comparison also turns down NaN.
    if (!(cellSize > 0.0) || !std::isfinite(cellSize))
        return false;
    const double x = box.a / cellSize, y = box.b / cellSize;
    // A grid of more than 1e8 cells is refused rather than allocated.
    if (!(x >= 0.0) || !(y >= 0.0) || (x + 1.0) * (y + 1.0) > 1e8)
        return false;
    // Whole cells along a and b; the grid has gx + 1 columns so an atom at x = a still falls
    // inside, e.g. a = 40, cell 3 gives gx = 13 and 14 columns.
    gx = static_cast<int>(x);
    gy = static_cast<int>(y);
    marks.assign(static_cast<std::size_t>(gx + 1) * static_cast<std::size_t>(gy + 1), 0);
    return true;
}

void ClusterOccupancyGrid::Clear() { std::fill(marks.begin(), marks.end(), uint8_t{0}); }

int ClusterOccupancyGrid::CellIndex(const Atmcoordi& p, const ClusterBox& box) const
{
    if (marks.empty())
        return 0;
    // Truncation as the cells are counted; outside the grid: cell 0.
    const double row = static_cast<double>(p.y) * box.b / cell, col = static_cast<double>(p.x) * box.a / cell;
    if (!(row >= 0.0) || !(col >= 0.0) || row >= gy + 1.0 || col >= gx + 1.0)
        return 0;
    const std::size_t i = static_cast<std::size_t>(static_cast<int>(row)) * static_cast<std::size_t>(gx + 1) +
                          static_cast<std::size_t>(static_cast<int>(col));
    // The last bound check keeps any index from reaching past marks.
    return i < marks.size() ? static_cast<int>(i) : 0;
}

void ClusterOccupancyGrid::Mark(const Atmcoordi& p, const ClusterBox& box)
{
    if (!marks.empty())
        marks[static_cast<std::size_t>(CellIndex(p, box))] = 1;
}

bool ClusterOccupancyGrid::Marked(int row, int column) const
{
    // Bounds include gy and gx, because the grid spans rows 0..gy and columns 0..gx.
    if (row < 0 || column < 0 || row > gy || column > gx || marks.empty())
        return false;
    return marks[static_cast<std::size_t>(row) * static_cast<std::size_t>(gx + 1) + static_cast<std::size_t>(column)] !=
           0;
}

// ---- Device arrays of one device ----

gpuError_t ClusterDeviceSlices::Allocate(int dev, int speciesCount, int sliceCount, int width, int height,
                                         bool imaginaryParts)
{
    // Release first frees an old block on its own device before this one switches devices.
    Release();
    gpuError_t e = gpuSetDevice(dev);
    if (e != gpuSuccess)
        return e;
    device = dev;
    species = speciesCount;
    nslices = sliceCount;
    nx = width;
    ny = height;
    const std::size_t n = Pixels();
    // At least one float is requested per array, so zero species, slices or pixels still give
    // valid pointers.
    const std::size_t mapCount = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(speciesCount, 0)) * n);
    const std::size_t sliceValues = static_cast<std::size_t>(std::max(sliceCount, 0)) * n;
    const std::size_t bytes = sliceValues * sizeof(float);
    // Short-circuit chain: the first failed allocation or clear stops the rest, and Release frees
    // whatever was allocated. The imaginary slices are made only when imaginaryParts is set. The
    // slices and the total start at zero, which is what an atom-free slice of the pair walk is
    // left holding.
    if ((e = gpuMalloc(&maps, mapCount * sizeof(float))) != gpuSuccess ||
        (e = gpuMalloc(&re, std::max<std::size_t>(bytes, sizeof(float)))) != gpuSuccess ||
        (imaginaryParts && (e = gpuMalloc(&im, std::max<std::size_t>(bytes, sizeof(float)))) != gpuSuccess) ||
        (e = gpuMalloc(&sum, std::max<std::size_t>(n, 1) * sizeof(float))) != gpuSuccess ||
        (e = gpuMemset(re, 0, bytes)) != gpuSuccess || (imaginaryParts && (e = gpuMemset(im, 0, bytes)) != gpuSuccess) ||
        (e = gpuMemset(sum, 0, n * sizeof(float))) != gpuSuccess) {
        CheckGpuCall("ClusterDeviceSlices::Allocate", "gpuMalloc / gpuMemset", e);
        Release();
        return e;
    }
    return gpuSuccess;
}

void ClusterDeviceSlices::Release()
{
    // Frees on the device that owns the block, then goes back to the caller's device if that could
    // be read.
    if (maps || re || im || sum) {
        int current = 0;
        const bool known = gpuGetDevice(&current) == gpuSuccess;
        gpuSetDevice(device);
        gpuFree(maps);
        gpuFree(re);
        gpuFree(im);
        gpuFree(sum);
        if (known)
            gpuSetDevice(current);
    }
    // Fields are reset so that Release can run again and Allocate can reuse the object.
    maps = re = im = sum = nullptr;
    device = -1;
    species = nslices = nx = ny = 0;
}

// ---- Maps and slices ----

bool BuildSpeciesMaps(const ClusterPotentialJob& job, ClusterDeviceSlices& slices, gpuError_t& error,
                      bool* stopped)
{
    // Map e goes to the e-th map block with the job's bFactor. A failed map returns false at once;
    // a stop request between maps returns true with *stopped set, so the caller can tell a stop
    // from a failure.
    const std::vector<ClusterSpecies>& species = *job.species;
    for (int e = 0; e < static_cast<int>(species.size()); ++e) {
        if (!ComputeScatteringFactorsGpu(slices.Map(e), species[static_cast<std::size_t>(e)].record, e, job.grid,
                                         job.scatteringFactors, job.bFactor, &error))
            return false;
        // A check point after every map (a map of a large grid is a slow
        // step before the first slice).
        if (stopped && job.control && !job.control->KeepRunning()) {
            *stopped = true;
            return true;
        }
    }
    return true;
}

bool BuildOneSlice(const ClusterPotentialJob& job, ClusterSliceWalk& walk, ClusterDeviceSlices& slices,
                   const GpuFftPlan& plan, ClusterOccupancyGrid* occupancy, gpuError_t& error)
{
    const std::vector<ClusterSpecies>& species = *job.species;
    // Per species: the atoms the walk gives to this slice have their 2 pi x and 2 pi y phases
    // uploaded and are applied with the species' map into re and im. The optional embedding then
    // adds its part, the inverse transform gives the real-space slice in re, and Launch_SumPrpt
    // adds it to the total.
    const int s = walk.Slice();
    float* re = slices.SliceRe(s);
    float* im = slices.SliceIm(s);
    const int nx = job.grid.nx, ny = job.grid.ny;
    const bool embed = job.embedding && occupancy;
    // The occupancy grid is per slice, so the marks of the previous slice are wiped.
    if (embed)
        occupancy->Clear();
    const double twoPi = 2.0 * kPi;
    std::vector<float> phases;
    DeviceArray<float> devPhases;
    for (int e = 0; e < static_cast<int>(species.size()); ++e) {
        const int first = walk.TakeSpecies(e);
        // first and Cursor(e) bound this species' atoms of the slice; m of them.
        const int m = walk.Cursor(e) - first;
        if (m < 1)
            continue;
        const std::vector<Atmcoordi>& pos = species[static_cast<std::size_t>(e)].positions;
        // Layout [x0 .. x(m-1), y0 .. y(m-1)], which is the order the kernel reads.
        phases.resize(2 * static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i) {
            const Atmcoordi& p = pos[static_cast<std::size_t>(first + i)];
            // A fractional coordinate times 2 pi, e.g. x = 0.25 gives pi/2.
            phases[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<double>(p.x) * twoPi);
            phases[static_cast<std::size_t>(m + i)] = static_cast<float>(static_cast<double>(p.y) * twoPi);
            if (embed)
                occupancy->Mark(p, job.box);
        }
        // devPhases only grows; a species with more atoms than any before it reallocates the
        // array.
        if (devPhases.size() < phases.size() &&
            !Check(__func__, "gpuMalloc", devPhases.Allocate(phases.size()), error))
            return false;
        if (!Check(__func__, "gpuMemcpy", devPhases.Upload(phases.data(), phases.size()), error))
            return false;
        // The kernel reads the m x phases, then the m y phases.
        // The next species' upload into the same block is ordered after
        // this launch on the device's default stream.
        if (!Launched(Launch_Cuda_calc_sctrng_fctr_TEM_4(re, im, slices.Map(e), nx, ny, devPhases.get(), m), error))
            return false;
    }
    // AddToSlice gives only a bool, so its failure is reported as a launch failure.
    if (embed && !job.embedding->AddToSlice(re, im, *occupancy, s)) {
        error = gpuErrorLaunchFailure;
        return false;
    }
    const GpuFftPair fft = Gpu_Fft_2D_Pair(nx, ny);
    if (!Launched(fft.inverse(re, im, nx, ny, plan), error))
        return false;
    if (!Launched(Launch_SumPrpt(re, slices.sum, nx * ny), error))
        return false;
    return true;
}

namespace {

// Whether the slices of `job` are built in packed pairs on this backend. The
// maps must be even in k: the cross term of s^2 (2 dkx dky cos gamma*) is
// odd on the Nyquist lines. A right angle computed in double leaves
// cos gamma* ~ 1e-17, far below float rounding.
bool BuildsSlicePairs(const ClusterPotentialJob& job)
{
    // The pair path allocates no imaginary slices, and the embedding writes im, so an embedding
    // job never takes it.
    return HostFastSelected() && !job.embedding && std::fabs(job.grid.cosGammaStar) < 1e-9 &&
           HostFastSlicePairFits(job.grid.nx, job.grid.ny);
}

// The x and y phases (2 pi x, 2 pi y) of every species' atoms of the slice
// the walk stands on; the walk takes them.
void TakeSlicePhases(const ClusterPotentialJob& job, ClusterSliceWalk& walk, std::vector<SliceAtomPhases>& out)
{
    // Unlike BuildOneSlice, the phases stay on the host, x and y in separate vectors; every entry
    // is cleared, so a species without atoms in the slice has empty vectors.
    const std::vector<ClusterSpecies>& species = *job.species;
    const double twoPi = 2.0 * kPi;
    out.resize(species.size());
    for (int e = 0; e < static_cast<int>(species.size()); ++e) {
        SliceAtomPhases& p = out[static_cast<std::size_t>(e)];
        p.Clear();
        const int first = walk.TakeSpecies(e);
        const std::vector<Atmcoordi>& pos = species[static_cast<std::size_t>(e)].positions;
        for (int i = first; i < walk.Cursor(e); ++i) {
            const Atmcoordi& a = pos[static_cast<std::size_t>(i)];
            p.x.push_back(static_cast<float>(static_cast<double>(a.x) * twoPi));
            p.y.push_back(static_cast<float>(static_cast<double>(a.y) * twoPi));
        }
    }
}

std::size_t AtomsOf(const std::vector<SliceAtomPhases>& slice)
{
    // Atoms of one slice over all species; 0 means the slice's potential is zero.
    std::size_t count = 0;
    for (const SliceAtomPhases& p : slice)
        count += p.x.size();
    return count;
}

// The walk of BuildOnOneDevice, two slices at a time: slice s into the real
// part of the pack, slice s + 1 into the imaginary part, which is the real
// part of slice s + 1. A slice without atoms is left as allocated (cleared:
// its potential is exactly zero) and its partner built alone, with a scratch
// array as the imaginary part.
// The check point before slice `s` of the walk: the progress, then whether
// the run goes on (false sets `stopped`).
bool SliceCheckPoint(const ClusterPotentialJob& job, int s, bool& stopped)
{
    // Without a control the run always goes on and no progress is shown.
    if (!job.control)
        return true;
    job.control->SetPos(RunPosition(s, job.plan.nslices));
    stopped = !job.control->KeepRunning();
    return !stopped;
}

bool BuildPairsOnOneDevice(const ClusterPotentialJob& job, GpuDeviceTable& table, ClusterSliceBuffers& out,
                           gpuError_t& error, bool& stopped)
{
    ClusterDeviceSlices& slices = out.master;
    // Only the master device's plan is used; this path never splits the slices.
    const GpuFftPlan plan = table.fftPlans[static_cast<std::size_t>(slices.device)];
    const int nx = job.grid.nx, ny = job.grid.ny, nslices = job.plan.nslices;
    const int species = static_cast<int>(job.species->size());
    const GpuFftPair fft = Gpu_Fft_2D_Pair(nx, ny);
    std::vector<SliceAtomPhases> first, second;
    // Stands for the absent partner when a slice is built alone.
    const std::vector<SliceAtomPhases> none;
    DeviceArray<float> spare;
    ClusterSliceWalk walk(*job.species, job.box.c, job.plan);
    for (int s = 0; s < nslices; s += 2) {
        if (!SliceCheckPoint(job, s, stopped))
            return false;
        TakeSlicePhases(job, walk, first);
        // Recorded for each slice of a pair, as the walk stands after it.
        out.placedAfterSlice[static_cast<std::size_t>(s)] = walk.PlacedAtoms();
        // The walk ends with the slice that places the last atom.
        const bool pair = s + 1 < nslices && walk.PlacedAtoms() < job.plan.atomCount;
        second.clear();
        if (pair) {
            walk.NextSlice();
            TakeSlicePhases(job, walk, second);
            out.placedAfterSlice[static_cast<std::size_t>(s) + 1] = walk.PlacedAtoms();
        }
        float* a = slices.SliceRe(s);
        float* b = pair ? slices.SliceRe(s + 1) : nullptr;
        // An atom-free slice gets no pointer, and its cleared memory stays as its zero potential.
        if (AtomsOf(first) == 0)
            a = nullptr;
        if (b && AtomsOf(second) == 0)
            b = nullptr;
        if (a || b) {
            // With both slices, slice s is re and slice s + 1 is im; a lone slice goes into re
            // with the spare array as im, so the imaginary output of the transform never lands in
            // a real slice.
            float* re = a ? a : b;
            float* im = a && b ? b : nullptr;
            if (!im) {
                // The spare is allocated once, on first need.
                if (!spare.get() && !Check(__func__, "gpuMalloc", spare.Allocate(slices.Pixels()), error))
                    return false;
                im = spare.get();
            }
            if (!HostFastSlicePairSpectrum(__func__, re, im, slices.maps, species, nx, ny, a ? first : second,
                                           a && b ? second : none)) {
                error = gpuErrorLaunchFailure;
                return false;
            }
            // The imaginary result joins the total only when it is a real slice, not the spare.
            if (!Launched(fft.inverse(re, im, nx, ny, plan), error) ||
                !Launched(Launch_SumPrpt(re, slices.sum, nx * ny), error) ||
                (a && b && !Launched(Launch_SumPrpt(im, slices.sum, nx * ny), error)))
                return false;
        }
        // Counts the slices passed, atom-free partners included.
        out.slicesComputed = pair ? s + 2 : s + 1;
        if (walk.PlacedAtoms() >= job.plan.atomCount)
            break;
        walk.NextSlice();
    }
    // Waits for the queued transforms and sums, so a device fault surfaces here as an error.
    return Check(__func__, "gpuDeviceSynchronize", gpuDeviceSynchronize(), error);
}

bool BuildOnOneDevice(const ClusterPotentialJob& job, GpuDeviceTable& table, ClusterSliceBuffers& out,
                      gpuError_t& error, bool& stopped)
{
    ClusterDeviceSlices& slices = out.master;
    const GpuFftPlan plan = table.fftPlans[static_cast<std::size_t>(slices.device)];
    ClusterOccupancyGrid occupancy;
    ClusterOccupancyGrid* grid = nullptr;
    // A Prepare that refuses leaves marks empty, so Mark and CellIndex do nothing for this run.
    if (job.embedding) {
        occupancy.Prepare(job.box, job.embedding->CellSize());
        grid = &occupancy;
    }
    ClusterSliceWalk walk(*job.species, job.box.c, job.plan);
    for (int s = 0; s < job.plan.nslices; ++s) {
        if (!SliceCheckPoint(job, s, stopped))
            return false;
        if (!BuildOneSlice(job, walk, slices, plan, grid, error))
            return false;
        // Both are set before the end test, so the slice that places the last atom is counted.
        out.slicesComputed = s + 1;
        out.placedAfterSlice[static_cast<std::size_t>(s)] = walk.PlacedAtoms();
        // The walk ends with the slice that places the last atom.
        if (walk.PlacedAtoms() >= job.plan.atomCount)
            break;
        walk.NextSlice();
    }
    return Check(__func__, "gpuDeviceSynchronize", gpuDeviceSynchronize(), error);
}

} // namespace

ClusterPotentialStatus BuildClusterSlicePotentials(const ClusterPotentialJob& job, GpuDeviceTable& table,
                                                   ClusterSliceBuffers& out)
{
    // Outputs are cleared first, so no return leaves results of an earlier run.
    out.master.Release();
    out.slicesComputed = 0;
    out.placedAfterSlice.clear();

    // Refusals before anything is allocated.
    if (!job.species || ClusterAtomCount(*job.species) < 1 || job.plan.atomCount < 1) {
        AfxMessageBox(kEmptyClusterMessage);
        return ClusterPotentialStatus::EmptyCluster;
    }
    if (!IsFftSizeSupported(job.grid.nx) || !IsFftSizeSupported(job.grid.ny)) {
        AfxMessageBox(kFftSizeMessage);
        return ClusterPotentialStatus::BadInput;
    }
    // The atom counts must agree, because every walk stops when PlacedAtoms reaches
    // plan.atomCount.
    if (job.plan.nslices < 1 || !(job.plan.dz > 0.0) || job.plan.atomCount != ClusterAtomCount(*job.species)) {
        LogLine("BuildClusterSlicePotentials: the slice plan does not fit the cluster");
        AfxMessageBox(kGpuCalculationFailed);
        return ClusterPotentialStatus::BadInput;
    }

    gpuError_t error = gpuSuccess;
    bool ok = true;
    bool stopped = false;
    // A plan failure is recorded, not returned, so cleanup and reporting run on the common path.
    if (!Init_Gpu_Fft_Plans(job.grid.nx, job.grid.ny, table)) {
        error = gpuErrorMemoryAllocation;
        ok = false;
    }
    table.SelectCudaDevice();
    int master = 0;
    // The master is whichever device SelectCudaDevice made current.
    if (ok)
        ok = Check(__func__, "gpuGetDevice", gpuGetDevice(&master), error);
    const int speciesCount = static_cast<int>(job.species->size());
    const int n = job.plan.nslices;
    // Shares exist only on a multi-GPU table and after a clean start; otherwise the list is empty
    // and a single device builds everything.
    const std::vector<GpuWorkShare> shares =
        ok && table.multiGpu ? SplitOverUsableDevices(table, n) : std::vector<GpuWorkShare>{};
    // Packed pairs are considered only for the single-device path.
    const bool pairs = shares.empty() && BuildsSlicePairs(job);
    if (ok)
        ok = Check(__func__, "ClusterDeviceSlices::Allocate",
                   out.master.Allocate(master, speciesCount, n, job.grid.nx, job.grid.ny, !pairs), error);
    // A check point once the device has taken the slices' memory (the
    // transform plans and the memory are slow steps on a large grid; a
    // device that refuses them ends the run before any check point).
    if (ok && job.control && !job.control->KeepRunning())
        stopped = true;
    // Sized to every slice before building, so the walks and workers can index it by slice.
    out.placedAfterSlice.assign(static_cast<std::size_t>(n), 0);
    if (ok && !stopped)
        ok = BuildSpeciesMaps(job, out.master, error, &stopped);
    if (ok && !stopped) {
        if (!shares.empty()) {
            // The workers fill every slice, so success counts all n.
            ok = RunSlicePotentialWorkers(job, table, shares, out.master, out.placedAfterSlice, error);
            if (ok)
                out.slicesComputed = n;
        } else {
            ok = pairs ? BuildPairsOnOneDevice(job, table, out, error, stopped)
                       : BuildOnOneDevice(job, table, out, error, stopped);
        }
    }
    // Selected again, since the workers or builders may have left another device current.
    table.SelectCudaDevice();
    if (stopped) {
        // Stopped by the user: nothing to keep, nothing to say.
        out.master.Release();
        out.slicesComputed = 0;
        out.placedAfterSlice.clear();
        return ClusterPotentialStatus::Stopped;
    }
    if (!ok) {
        out.master.Release();
        out.slicesComputed = 0;
        out.placedAfterSlice.clear();
        // A failure without a recorded code is reported as gpuErrorUnknown.
        ReportGpuFailure(error == gpuSuccess ? gpuErrorUnknown : error);
        return ClusterPotentialStatus::GpuFailure;
    }
    if (job.control)
        job.control->SetPos(200);
    return ClusterPotentialStatus::Ok;
}

bool DownloadClusterSlicePotentials(const ClusterSliceBuffers& buffers, ClusterSlicePotentialsHost& out)
{
    const ClusterDeviceSlices& m = buffers.master;
    // Reset first, so a missing block returns false with an empty result.
    out = ClusterSlicePotentialsHost{};
    if (!m.re || !m.sum)
        return false;
    int current = 0;
    const bool known = gpuGetDevice(&current) == gpuSuccess;
    // Copies run on the block's own device, and the caller's device is restored afterwards.
    gpuSetDevice(m.device);
    const std::size_t n = m.Pixels();
    out.nx = m.nx;
    out.ny = m.ny;
    out.nslices = m.nslices;
    // All nslices slices are copied from re, whether computed or not; a failed copy returns false
    // with out already sized.
    out.slices.resize(static_cast<std::size_t>(m.nslices) * n);
    out.total.resize(n);
    const bool ok = gpuMemcpy(out.slices.data(), m.re, out.slices.size() * sizeof(float), gpuMemcpyDeviceToHost) ==
                        gpuSuccess &&
                    gpuMemcpy(out.total.data(), m.sum, n * sizeof(float), gpuMemcpyDeviceToHost) == gpuSuccess;
    if (known)
        gpuSetDevice(current);
    return ok;
}
