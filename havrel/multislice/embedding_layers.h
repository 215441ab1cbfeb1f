#pragma once
// Amorphous layers above and below a cluster and vitreous ice around it.
//
// An amorphous layer is a stack of slices of randomly placed atoms of one
// element (x and y only), as many per slice as the density asks for; the
// wave is transmitted and propagated through it like through the cluster.
// Ice embedding adds such atoms to every slice of the cluster itself, except
// in the cells of a grid (edge: the exclusive pitch) that hold cluster atoms
// of that slice.
//
// Atom counts (single precision, as the dialog's values are floats): the
// volume of one slice V = a b dz, mass M = V 1e-24 density (grams, double
// rounded to float), molar mass taken as 2 Z; N = trunc(6.022e23 M / (2 Z))
// atoms, plus 2 for an amorphous layer. A layer of thickness T takes
// nL = trunc(T / dz) + 1 slices; the last one trunc(N (T - (nL - 1) dz) / dz)
// atoms, the others N.
//
// Random fractions: a 32-bit value r becomes float(r) / 4294967295 in single
// precision (which is 2^-32 there), so a fraction lies in [0, 1] and can
// reach 1.0. Kernel positions are 2 pi' u with 2 pi' = 6.283186.
//
// Random sources: the layers draw from the application's shared generator
// (CHavrelApp::Xor128Random, serialised) on the user-interface thread. The
// ice atoms of slice s are drawn from a stream of their own, seeded from a
// run seed (one draw of the shared generator) and s, so that a run split
// over several devices gives the same slices as a run on one device, and a
// fixed generator state reproduces a run.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/multislice/cluster_potential.h"

struct ElementLookup;

// The New Cluster dialog's embedding values, with the dialog's limits.
struct EmbeddingSettings {
    float lowerThickness = 0.0f;  // angstrom, 0 .. 1e6
    float upperThickness = 0.0f;  // angstrom, 0 .. 1e6
    int32_t ice = 0;              // " Embedded in the Ice "
    float pitch = 3.0f;           // exclusive pitch (angstrom), 0.1 .. 1e10
    float density = 0.95f;        // g/cm^3, 0.1 .. 20
    std::string element = "O";    // at most 3 characters
    float bFactor = 2.0f;         // angstrom^2, 0 .. 1e7

    bool UpperLayer() const { return upperThickness > 0.0f; }
    bool LowerLayer() const { return lowerThickness > 0.0f; }
    bool Ice() const { return ice != 0; }
    bool Any() const { return UpperLayer() || LowerLayer() || Ice(); }
};

// ---- Random numbers ----

class RandomStream {
public:
    virtual ~RandomStream() = default;
    virtual uint32_t Next() = 0;
};

// The application's shared generator.
class SharedXor128Stream : public RandomStream {
public:
    uint32_t Next() override;
};

// An xorshift-128 generator of its own.
class Xor128Stream : public RandomStream {
public:
    // The state from (seed, stream): never all zero; streams of one seed differ.
    Xor128Stream(uint32_t seed, uint32_t stream);
    uint32_t Next() override;

private:
    uint32_t x_, y_, z_, w_;
};

// float(r) * (1 / 4294967295) in single precision: [0, 1], 1.0 reachable.
float RandomFraction(uint32_t r);
// 2 pi' in single precision (2 * 3.141593).
inline constexpr float kTwoPiSingle = 2.0f * 3.141593f;

// Gaussian pair (frozen phonons): u1 = r1 / 4294967296, u2 = r2 / 4294967296
// (single precision), rho = sigma sqrt(-2 ln u1), g1 = rho cos(6.283 u2),
// g2 = rho sin(6.283 u2). False, outputs untouched, when u1 is 0 (the
// logarithm would be infinite): the caller draws again.
bool GaussianPair(float r1, float r2, float sigma, float& g1, float& g2);
// Draws (r1, r2) from `rng` until GaussianPair takes them.
void DrawGaussianPair(RandomStream& rng, float sigma, float& g1, float& g2);

// ---- Counts ----

// The untruncated count 6.022e23 M / (2 z) with M = a b dz 1e-24 density:
// the volume formed in single precision, the mass in double rounded to
// single, the rest in single precision. z must be at least 1.
float EmbeddingAtomCount(double a, double b, double dz, float density, int z);
// Atoms per slice for atomic number z in an a x b box of slice thickness dz
// (angstrom); `amorphous` adds 2. -1 when z < 1 (no such element) or the
// count does not fit an int.
int EmbeddingAtomsPerSlice(int z, double a, double b, double dz, float density, bool amorphous);

struct AmorphousLayerPlan {
    int slices = 0;      // nL
    int atoms = 0;       // N of every slice but the last
    int lastAtoms = 0;   // N_last
};
// nL = trunc(T / dz) + 1, N_last = trunc(N (T - (nL - 1) dz) / dz). Zero
// slices for T not above 0, dz not above 0 or a count that does not fit.
AmorphousLayerPlan PlanAmorphousLayer(float thickness, double dz, int atomsPerSlice);

// `count` random positions, x then y per atom, as kernel phases: the count
// x values 2 pi' u_x followed by the count y values.
void DrawLayerPhases(RandomStream& rng, int count, std::vector<float>& phases);

// Draws `count` ice candidates (x then y each) and keeps, in order, those
// whose cell of `occupied` is not marked (ClusterOccupancyGrid::CellIndex:
// stride gx + 1, a cell outside the grid is cell 0). Phases as above, for
// the kept atoms; returns how many were kept.
int SelectIceCandidates(RandomStream& rng, int count, const ClusterOccupancyGrid& occupied, const ClusterBox& box,
                        std::vector<float>& phases);

// ---- The embedding element ----

// The element of the layers, looked up once: its kernel record (occupancy 1,
// the settings' B) and Z. Unknown: Z = -1 after the lookup's message.
struct EmbeddingElement {
    Element record{};
    int z = -1;
    bool Known() const { return z >= 1; }
};
EmbeddingElement LookUpEmbeddingElement(const EmbeddingSettings& settings, ElementLookup& tables,
                                        int32_t scatteringFactors);

// What the layer operations need of the cluster window.
struct LayerContext {
    ClusterBox box;        // the application's a, b (c unused)
    ClusterGrid grid;      // nx, ny, |g1|, |g2|, cos gamma*
    double dz = 0.0;       // the window's slice thickness
    double sigma = 0.0;    // interaction constant of the window
    double cellArea = 0.0; // a b sin gamma
    int32_t scatteringFactors = 1;
};

// Propagates the wave (device arrays on the current device, real space on
// entry) through an amorphous layer of `thickness`; it leaves in reciprocal
// space. Each layer slice: its atoms drawn from `rng`, their spectrum, the
// inverse FFT (the slice's potential), the grating with 47.87774 sigma / A,
// the forward FFT, and unless it is the last layer slice the propagator and
// the inverse FFT. The slices are built one at a time (the draws come in the
// same order as when all are built first). False with `error` set when a
// device call failed; nothing is left allocated.
bool PropagateAmorphousLayer(float thickness, const EmbeddingElement& element, float density,
                             const LayerContext& ctx, const GpuFftPlan& plan, float* waveRe, float* waveIm, const float* propRe,
                             const float* propIm, RandomStream& rng, gpuError_t& error);

// Ice filling of the cluster slices: the ClusterSliceEmbedding the slice
// potentials call (on the user-interface thread or on one worker per
// device). The element map is built once per device, on first use; Release
// frees every map (each with its device selected).
class IceEmbedding : public ClusterSliceEmbedding {
public:
    IceEmbedding(const EmbeddingElement& element, const EmbeddingSettings& settings, const LayerContext& ctx,
                 uint32_t runSeed);
    ~IceEmbedding() override;
    IceEmbedding(const IceEmbedding&) = delete;
    IceEmbedding& operator=(const IceEmbedding&) = delete;

    double CellSize() const override { return pitch_; }
    bool AddToSlice(float* re, float* im, const ClusterOccupancyGrid& occupied, int slice) override;
    void Release();

    int AtomsPerSlice() const { return atoms_; }
    // Atoms added to each slice so far (index = slice; for tests).
    std::vector<int> AddedPerSlice() const;

private:
    const float* MapForCurrentDevice(int device, gpuError_t& error);

    EmbeddingElement element_;
    LayerContext ctx_;
    double pitch_;
    int atoms_;
    uint32_t seed_;
    mutable std::mutex mutex_;
    std::vector<std::pair<int, float*>> maps_;  // device, map
    std::vector<int> added_;
};
