#pragma once
// Scattering-factor maps and the projected potentials of cluster slices.
//
// Every species gets one scattering-factor map over the reciprocal grid of
// the cluster window (occupancy f(s) exp(-B s^2) at s = |k|/2, FFT order);
// every atom of a slice adds its species' map times exp(+i k.X) of its
// position (the atom-sum kernel), and the window's inverse 2-D FFT turns the
// sum into the slice's real-space potential. The slices are also summed into
// the total shown by the cluster window.
//
// Units: the slice arrays hold sum_k f(k) exp(...) over the grid, f in
// angstrom. Times ClusterPotentialScale(box) = 47.87774 / (a b) they are the
// projected potential in V*A (the factor the cluster image calculation uses
// for its phase gratings); a display or export that shows the raw arrays
// labels them as sums.
//
// What the cluster window's record must supply: the species list sorted in
// walk order with its coefficients filled (cluster_slicing.h), the box, the
// grid (nx, ny and the reciprocal steps |g1|, |g2| with cos gamma*; for the
// rectangular box 1/a, 1/b and 0, ClusterGridForBox), the slice plan and the
// scattering-factor setting. It receives the device buffers below (slice
// potentials and their total on the master device) and may download them.
//
// Threads: BuildClusterSlicePotentials runs on the user-interface thread.
// With the device table's multi-GPU choice on it starts one worker per
// usable device (slice_potential_workers.h), waits for them in ascending
// device order and gathers their slices; workers show nothing.

#include <cstdint>
#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/multislice/cluster_slicing.h"

// Projected-potential factor of the cluster road (V * A^2).
inline constexpr double kProjectedPotentialFactor = 47.87774;
// The message of a cluster without any atom position; nothing is allocated.
inline constexpr const char* kEmptyClusterMessage = "No atom in the cluster!!";

// 47.87774 / (a b): the raw slice sums times this are V*A.
double ClusterPotentialScale(const ClusterBox& box);

// The reciprocal grid of a cluster window.
struct ClusterGrid {
    int nx = 0;
    int ny = 0;
    double dkx = 0.0;           // |g1| (1/A): reciprocal pixel along x
    double dky = 0.0;           // |g2| (1/A)
    double cosGammaStar = 0.0;  // cosine of the angle between g1 and g2
};
// The grid of a rectangular box: 1/a, 1/b, cos gamma* = 0.
ClusterGrid ClusterGridForBox(const ClusterBox& box, int nx, int ny);

// ---- Scattering-factor maps ----

// The kernel record of a species: occupancy, B times `bFactor`, the
// Doyle-Turner and Weickenmeier-Kohl coefficients.
Element_cu MakeElementCu(const Element& record, float bFactor);
// The grid record of the map kernels (dkx^2, dky^2, 2 dkx dky cos gamma*).
AbPt_CalcFctr MakeScatteringGridRecord(const ClusterGrid& grid, int speciesIndex);

// Builds the map of one species (nx * ny floats) into `dest`, a device array
// of the calling thread's current device: Doyle-Turner when
// `scatteringFactors` is 1, Weickenmeier-Kohl otherwise. False (with
// `error` set) when the record's allocation, copy or the launch fails.
bool ComputeScatteringFactorsGpu(float* dest, const Element& record, int speciesIndex, const ClusterGrid& grid,
                                 int32_t scatteringFactors, float bFactor, gpuError_t* error = nullptr);

// The elastic map of one named element (the amorphous layers of the cluster
// STEM runs): occupancy 1, Debye-Waller `debyeB`, the coefficients looked
// up in `tables` (by `scatteringFactors`). An unknown symbol shows the
// lookup's "Undefined atomic element!!" and returns false before anything
// is built; false with `error` set when the device fails. (The absorptive
// map of the same element is built by the absorptive-potential code.)
bool BuildElementScatteringMapGpu(const char* symbol, float* dest, float debyeB, const ClusterGrid& grid,
                                  int32_t scatteringFactors, ElementLookup& tables, gpuError_t* error = nullptr);

// CPU factors of a species record at s (1/A). `dw` receives exp(-B s^2).
// Doyle-Turner: occupancy sum a_k exp(-b_k s^2). Weickenmeier-Kohl:
// occupancy sum A_i (1 - exp(-B_i s^2)) / s^2 with s replaced by 1e-5 when
// |s| < 1e-5 (also in dw).
double DoyleTurnerFactorSpeciesB(const Element& record, double s, double& dw);
double WeickenmeierKohlFactorSpeciesB(const Element& record, double s, double& dw);

// ---- Occupancy grid of embedding layers ----

// Cells of the box (edge `cell`, angstrom) that hold cluster atoms of the
// current slice, so that embedding (ice) atoms avoid them.
struct ClusterOccupancyGrid {
    double cell = 0.0;
    int gx = 0;  // integer part of a / cell
    int gy = 0;  // integer part of b / cell
    std::vector<uint8_t> marks;  // (gx + 1) * (gy + 1) cells, row-major, stride gx + 1

    // False (grid empty) when the cell is not above 0 or the grid would be huge.
    bool Prepare(const ClusterBox& box, double cellSize);
    void Clear();
    // Index of the cell of a position: row = int(y b / cell), column =
    // int(x a / cell); a cell outside the grid is cell 0.
    int CellIndex(const Atmcoordi& p, const ClusterBox& box) const;
    void Mark(const Atmcoordi& p, const ClusterBox& box);
    bool Marked(int row, int column) const;
};

// Adds embedding atoms (amorphous ice) to each slice. Called on worker
// threads (one per device) with that thread's device current: it shows no
// message and touches no window; draws from the shared generator go through
// CHavrelApp::Xor128Random, which lets one thread at a time advance it.
class ClusterSliceEmbedding {
public:
    virtual ~ClusterSliceEmbedding() = default;
    // Edge of the occupancy cells (angstrom).
    virtual double CellSize() const = 0;
    // Adds the embedding atoms of `slice` to its spectrum (re, im: device
    // arrays of nx * ny) outside the marked cells. False on a failure.
    virtual bool AddToSlice(float* re, float* im, const ClusterOccupancyGrid& occupied, int slice) = 0;
};

// ---- Slice potentials ----

struct ClusterPotentialJob {
    // Sorted in the plan's walk order, coefficients filled.
    const std::vector<ClusterSpecies>* species = nullptr;
    ClusterBox box;
    ClusterGrid grid;
    ClusterSlicePlan plan;
    int32_t scatteringFactors = 1;  // 1 Doyle-Turner, else Weickenmeier-Kohl
    float bFactor = 1.0f;           // factor on every species' B
    ClusterSliceEmbedding* embedding = nullptr;  // optional
    // Optional: asked before every slice (every pair of slices) of the
    // one-device walk and given the slices built of the plan's; false ends
    // the build (Stopped, nothing kept). Not asked by the workers of the
    // multi-GPU split.
    RunControl* control = nullptr;
};

// The device arrays of one device: the species maps, the slice spectra
// (real and imaginary parts, nslices * nx * ny each; after the inverse FFT
// the real parts hold the slice potentials) and the sum of the real parts.
// Released with their device selected.
class ClusterDeviceSlices {
public:
    ClusterDeviceSlices() = default;
    ~ClusterDeviceSlices() { Release(); }
    ClusterDeviceSlices(const ClusterDeviceSlices&) = delete;
    ClusterDeviceSlices& operator=(const ClusterDeviceSlices&) = delete;

    // Allocates on `device` (selected for the call; the caller's selection
    // is not restored) and clears the spectra and the sum. Without
    // `imaginaryParts` (the slices are built in packed pairs) only the real
    // parts are made. (Clearing all slices in one call also spreads the
    // first touch of the fresh memory over the block pool's threads.)
    gpuError_t Allocate(int device, int species, int nslices, int nx, int ny, bool imaginaryParts = true);
    void Release();

    int device = -1;
    int species = 0;
    int nslices = 0;
    int nx = 0;
    int ny = 0;
    float* maps = nullptr;
    float* re = nullptr;
    float* im = nullptr;
    float* sum = nullptr;

    std::size_t Pixels() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }
    float* Map(int e) const { return maps + static_cast<std::size_t>(e) * Pixels(); }
    float* SliceRe(int s) const { return re + static_cast<std::size_t>(s) * Pixels(); }
    float* SliceIm(int s) const { return im ? im + static_cast<std::size_t>(s) * Pixels() : nullptr; }
};

// The result of a run on the master device (the table's current device).
struct ClusterSliceBuffers {
    ClusterDeviceSlices master;
    int slicesComputed = 0;
    // Atoms placed in slices 0..s, at entry s (entries of slices never
    // reached stay 0).
    std::vector<int> placedAfterSlice;
};

enum class ClusterPotentialStatus { Ok, EmptyCluster, BadInput, GpuFailure, Stopped };

// Builds the slice potentials of `job` into `out` (what `out` held is
// released first). A cluster without positions is refused with
// kEmptyClusterMessage before anything is allocated; a grid the FFT does not
// take with its size message; a GPU failure is told with ReportGpuFailure
// and nothing is returned as valid. Each message is shown once, on the
// calling (user-interface) thread.
//
// One device (the table's multi-GPU choice off, or one usable device): the
// slices are built on the current device in order; the walk stops after the
// slice in which the last atom is placed. On the host backend, for grids of
// powers of two with cos gamma* = 0 and no embedding, they are built two at a
// time (host_fast_slices.h): each pair's spectra packed into one array and
// turned into both potentials by one inverse FFT; only the real parts are
// kept (the imaginary parts of the kernels' path are not made). Several usable devices with the
// multi-GPU choice on: the slices are split over them
// (SplitOverUsableDevices) and all nslices slices are built.
ClusterPotentialStatus BuildClusterSlicePotentials(const ClusterPotentialJob& job, GpuDeviceTable& table,
                                                   ClusterSliceBuffers& out);

// ---- Pieces shared by the one-device path and the workers ----

// Builds the species maps of `job` into `slices.maps` on the current device.
// With `stopped`, job.control is asked after every map: a stop sets it and
// ends the maps (true is returned).
bool BuildSpeciesMaps(const ClusterPotentialJob& job, ClusterDeviceSlices& slices, gpuError_t& error,
                      bool* stopped = nullptr);

// Builds the slice the walk stands on (walk.Slice()) into that slice of
// `slices` on the current device: the atoms of every species by the walk, the embedding
// atoms, the inverse FFT with `plan`, and the real part added into
// `slices.sum`. `occupancy` is used when the job embeds atoms.
bool BuildOneSlice(const ClusterPotentialJob& job, ClusterSliceWalk& walk, ClusterDeviceSlices& slices,
                   const GpuFftPlan& plan, ClusterOccupancyGrid* occupancy, gpuError_t& error);

// Host copies of a result.
struct ClusterSlicePotentialsHost {
    int nx = 0;
    int ny = 0;
    int nslices = 0;
    std::vector<float> slices;  // nslices * nx * ny: real-space slice sums
    std::vector<float> total;   // nx * ny: their sum
};
bool DownloadClusterSlicePotentials(const ClusterSliceBuffers& buffers, ClusterSlicePotentialsHost& out);
