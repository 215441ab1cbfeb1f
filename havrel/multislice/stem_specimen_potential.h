#pragma once
// The specimen potentials of the STEM and CBED runs: the cluster of a
// beam-simulator cluster window, tilted and depth-sorted by the run, is cut
// into slices of thickness dz and every slice's projected potential is built
// on the current GPU from the atoms' scattering-factor maps. What happens to
// each slice is the caller's (a StemSliceSink):
// - a STEM run stores every slice's transmission function and absorptive
//   potential in device stacks for the scan (StemStoredSlices);
// - a CBED run propagates its wave through each slice as soon as it exists
//   (the propagation step is its own sink);
// - the STEM frozen-phonon run keeps the transmission functions of one
//   configuration in host tables (StemHostGratingTables).
//
// Four builders:
// - BuildComplexPotentialGpu: atoms as sorted; elastic maps with the
//   Debye-Waller damping plus the absorptive maps of the detector range;
// - BuildPotentialWithAmorphousGpu: the same plus random atoms of one
//   amorphous element in every slice (embedding);
// - BuildFrozenPhononPotentialGpu: nConf configurations of displaced atoms,
//   elastic maps without damping, no absorptive potential (CBED);
// - BuildTdsPotentialGpu: one configuration of displaced atoms (STEM).
//
// Slicing: the cluster road's own rule (cluster_slicing.h). The walk starts
// at `startDepth` (top down: the lower boundary zmax - dz of slice 0; bottom
// up: the upper boundary zmin + dz) and moves by dz per slice, every
// boundary formed from the first; an atom within the boundary tolerance of
// a boundary goes to the slice beyond it (visited later), and the last of
// the nSlices slices takes every atom still left, so both view points keep
// every atom.
// The walk ends after the slice in which the placed count reaches
// atomTotal; the number of slices built (that slice + 1, or nSlices) is the
// stored slice count and no later slice of the stacks or tables is written.
//
// Conventions: an atom at box fractions (x, y) is added as its map times
// exp(+i (kx 2 pi x + ky 2 pi y)) (2 pi = 2 x 3.141593 in single precision);
// the inverse FFT places it on grid point (x nx, y ny). The elastic slice
// potential is the real part times 47.87767 / cellArea (V A); the slice
// transmits exp(-i sigma V). The absorptive slice potential is the real part
// of the inverse transform of the absorptive spectrum, times the same scale.
//
// Thin-specimen approximation: the elastic wave is not depleted by the
// absorption that the absorptive potential stands for (the scan weights the
// probe intensity with it to obtain the thermal-diffuse signal).
//
// What the cluster window and the simulator must supply (StemSpecimenJob):
// the window's species (tilted, sorted by SortAtomsByZ for the view point,
// records refreshed here), the box a, b, c, the square grid (nx = ny = the
// simulator's N, dkx = |g1|, dky = |g2|, cos gamma*), the cell area, sigma,
// lambda, the voltage, dz, the view point, the stored slice count S, the
// start depth and atom total of the run, the scattering-factor setting and
// the STEM dialog's detector radii. The builders return a StemBuildResult
// whose fields the caller copies into its windows: the species' atomic
// numbers (the result window's element list), the number of slices built
// (its accumulation count and the simulator's slice count), the atom total,
// the placed count after every slice (the main view's per-slice list), the
// summed real and absorptive potentials (m_potRe, m_potIm) and, for an
// embedding, the seed of its random atoms (for the run's report).
//
// Also the run's, before a builder: copying the simulator's incident wave
// into the result window (STEM), clearing the result window's intensity and
// the simulator's per-slice potential table; after it, dividing the sums by
// the thickness.
//
// Threads: the user-interface thread, the current device of `table`.
// Frozen-phonon displacements draw from the shared CHavrelApp::Xor128Random
// (two numbers per atom).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/multislice/cluster_potential.h"
#include "havrel/multislice/cluster_slicing.h"

struct ElementLookup;

// The message when a builder's device work fails is the GPU failure message
// (kernel_launch.h).

struct StemSpecimenJob {
    std::vector<ClusterSpecies>* species = nullptr;  // sorted in walk order; the records are refreshed
    ElementLookup* tables = nullptr;                 // the element tables
    ClusterBox box;                                  // a, b, c (A)
    ClusterGrid grid;                                // nx == ny
    double cellArea = 0.0;                           // m_cellArea (A^2)
    double sigma = 0.0;                              // m_sigma (rad / (V A))
    double lambda = 0.0;                             // m_lambda (A)
    double voltage = 200000.0;                       // m_voltage (V)
    double dz = 0.0;                                 // m_dz (A)
    int32_t viewPoint = 0;                           // 0 top down, 1 bottom up (any other value: top down)
    int32_t scatteringFactors = 1;                   // 1 Doyle-Turner, else Weickenmeier-Kohl
    int nSlices = 0;                                 // S: the slices the stacks and tables hold
    double startDepth = 0.0;                         // boundary of slice 0 (A)
    int atomTotal = 0;                               // positions of the tilted cluster
    double detectorInner = 0.0;                      // mrad
    double detectorOuter = 0.0;                      // mrad
    // Progress 0..200 after every slice (optional).
    std::function<void(int)> progress;
};

// One slice as a builder hands it over. The sink may overwrite the two
// device halves (the CBED step turns them into the transmission function);
// the builder does not read them again.
struct StemSliceData {
    int slice = 0;
    int configuration = 0;   // frozen phonons: the configuration; else 0
    bool done = false;       // the last slice of this walk
    double weight = 1.0;     // the pass weight (frozen-phonon CBED: weight / nConf)
    float* potential = nullptr;          // device, N: the slice's elastic potential V (V A)
    float* potentialIm = nullptr;        // device, N: work space (the CBED step writes -sin sigma V into it)
    const float* absorptive = nullptr;   // device, N: absorptive potential; null in frozen-phonon builds
    const float* hostPotential = nullptr;  // host, N: V
};

class StemSliceSink {
public:
    virtual ~StemSliceSink() = default;
    // Before the walk of every configuration (frozen-phonon CBED: the
    // propagation restores the incident wave here). False fails the build
    // (GpuFailure, the GPU failure message shown once).
    virtual bool BeginConfiguration(int /*configuration*/) { return true; }
    // One slice; false fails the build like BeginConfiguration (the sink
    // has logged why).
    virtual bool TakeSlice(const StemSliceData& slice) = 0;
    // Whether the sink reads StemSliceData::hostPotential (else it is null).
    virtual bool NeedsHostPotential() const { return false; }
    // Asked before every configuration after the first: true ends the build
    // there, with the configurations made (status Ok; the user stopped it).
    virtual bool StopBefore(int /*configuration*/) { return false; }
    // Asked before every slice after the first of a configuration: true ends
    // the build there (status Ok, stoppedInside set). The slices handed over
    // so far stay the sink's; the configuration counts as made.
    virtual bool StopAtSlice(int /*configuration*/, int /*slice*/) { return false; }
    // The build's progress: `done` of the `total` ticks of its work
    // (StemBuildTicks), given once before the first step and after every
    // step: a scattering map, a run of atoms, a slice's transforms.
    virtual void Worked(long long /*done*/, long long /*total*/) {}
    // The check point inside a slice's build: asked before every species'
    // scattering maps (slice -1, before the walk) and before the atoms of
    // every species of a slice, and of every further run of them on a large
    // grid (some 2^25 atom-pixel visits a run: 32 atoms at 1024 x 1024), and
    // before every run of embedding atoms. True ends
    // the build at once (status Ok, interrupted set): the slice in hand is
    // dropped, never handed over; the slices handed over stay the sink's.
    virtual bool StopWhileBuilding(int /*configuration*/, int /*slice*/) { return false; }
};

// The STEM run's device stacks (the simulator's d_transRe, d_transIm and
// d_absPot; S x N floats each, slice s at s N, on the current device): the
// transmission (cos sigma V, -sin sigma V) and the absorptive potential of
// every slice built. The stacks are the caller's; absPot may be null.
class StemStoredSlices final : public StemSliceSink {
public:
    StemStoredSlices(float* transRe, float* transIm, float* absPot, int capacity, int n, double sigma);
    bool TakeSlice(const StemSliceData& slice) override;

private:
    float* transRe_;
    float* transIm_;
    float* absPot_;
    int capacity_;
    int n_;
    float sigma_;
};

// The STEM frozen-phonon run's host tables (the simulator's per-slice tables
// A and B, N floats per slice): the slice's transmission cos(sigma V) and
// -sin(sigma V) computed on the host. A slice without its table stops the
// build.
class StemHostGratingTables final : public StemSliceSink {
public:
    StemHostGratingTables(float* const* tableA, float* const* tableB, int capacity, int n, double sigma);
    bool TakeSlice(const StemSliceData& slice) override;
    bool NeedsHostPotential() const override { return true; }

private:
    float* const* tableA_;
    float* const* tableB_;
    int capacity_;
    int n_;
    float sigma_;
};

// Random atoms of one amorphous element in every slice.
struct StemAmorphousEmbedding {
    const float* elasticMap = nullptr;     // device, N: the element's elastic map
    const float* absorptiveMap = nullptr;  // device, N: its absorptive map
    std::string element;                   // symbol
    float density = 0.0f;                  // g/cm^3
    // Edge of the occupancy grid (A), accepted for the callers: no cell is
    // ever marked with the cluster's atoms, so the embedding atoms are never
    // skipped and may overlap the cluster (kept as the program has it).
    float cellSize = 0.0f;
    // The seed of the atoms' generator; none: one is drawn from
    // CHavrelApp::Xor128Random. The seed used comes back in the result.
    std::optional<uint32_t> seed;
};

// Stopped: a grid the builders do not take (not square, or a size the FFT
// refuses), told with its message; nothing was built.
enum class StemPotentialStatus { Ok, UnknownElement, BadInput, GpuFailure, Stopped };

struct StemBuildResult {
    StemPotentialStatus status = StemPotentialStatus::BadInput;
    int slicesBuilt = 0;
    int configurations = 0;             // configurations made (fewer when the sink stopped the build)
    bool stoppedInside = false;         // the sink stopped the build inside a configuration (StopAtSlice)
    bool interrupted = false;           // StopWhileBuilding ended the build; the slice in hand was dropped
    int atomTotal = 0;
    std::vector<int> elementZ;          // atomic number of every species
    std::vector<int> placedAfterSlice;  // S entries; slices not built stay 0
    std::vector<float> potRe;           // N: sum of the slices' V (configuration 0)
    std::vector<float> potIm;           // N: sum of the absorptive potentials (zero in frozen-phonon builds)
    // Embedding: the seed of its random atoms and their number per slice.
    uint32_t embeddingSeed = 0;
    int embeddingAtomsPerSlice = 0;
};

StemBuildResult BuildComplexPotentialGpu(const StemSpecimenJob& job, GpuDeviceTable& table, StemSliceSink& sink,
                                         double weight);
StemBuildResult BuildPotentialWithAmorphousGpu(const StemSpecimenJob& job, GpuDeviceTable& table,
                                               StemSliceSink& sink, double weight,
                                               const StemAmorphousEmbedding& embedding);
// nConf configurations (1..100); each hands its slices with weight / nConf,
// so the configurations average.
StemBuildResult BuildFrozenPhononPotentialGpu(const StemSpecimenJob& job, GpuDeviceTable& table,
                                              StemSliceSink& sink, double weight, int nConf);
// One configuration (weight 1).
StemBuildResult BuildTdsPotentialGpu(const StemSpecimenJob& job, GpuDeviceTable& table, StemSliceSink& sink);

// ---- The work of a build ----
// What the steps of a build take, in ticks: kTicksPerTransform ticks are
// one transform of the grid (a complex 2-D FFT). The weights are what the
// steps take on the host backend at 1024 x 1024 against a transform: an
// absorptive map (six transforms and the sums over the detector range)
// some 25 transforms, an elastic map (the scattering factors at every
// pixel) some 8, a slice one inverse transform of its potential (and one of
// its absorptive potential), an atom its phase factors over the grid times
// its map (0.04 of a transform; 0.06 with its absorptive map too). The
// runs share their bars out by these against what their own passes of a
// wave through a slice take.
inline constexpr long long kTicksPerTransform = 50;
inline constexpr long long kAbsorptiveMapTicks = 25 * kTicksPerTransform;
inline constexpr long long kElasticMapTicks = 8 * kTicksPerTransform;
inline constexpr long long kAtomTicks = 2;
inline constexpr long long kAtomWithAbsorptionTicks = 3;

// The ticks of a build of `slices` slices holding `atoms` atoms of
// `species` species, `configurations` times (the maps once), with the
// absorptive maps and potentials or without (frozen phonons), and
// `embeddingAtomsPerSlice` random atoms in every slice.
long long StemBuildTicks(int species, int slices, long long atoms, bool absorptive, int configurations = 1,
                         long long embeddingAtomsPerSlice = 0);

// ---- Pieces, also for tests ----

// Amorphous atoms per slice: the integer part of 6.022e23 (a b dz 1e-24
// density) / (2 Z) in the program's single-precision steps; 0 for Z < 1 or
// a density not above 0.
int AmorphousAtomsPerSlice(double a, double b, double dz, float density, int z);

// Standard deviation of the thermal displacement (A): sqrt(B / (8 pi^2)).
double ThermalDisplacementSigma(float debyeB);
// Two draws of CHavrelApp::Xor128Random into a Gaussian pair (a first draw
// of 0 is drawn again: DrawGaussianPair).
void DrawThermalDisplacement(double sigma, float* g1, float* g2);

// The seeded xorshift-128 generator of the embedding atoms.
class EmbeddingRandom {
public:
    explicit EmbeddingRandom(uint32_t seed) : x_(123456789u), y_(seed), z_(521288629u), w_(88675123u ^ seed) {}
    uint32_t Next()
    {
        const uint32_t t = x_ ^ (x_ << 11);
        x_ = y_;
        y_ = z_;
        z_ = w_;
        w_ = w_ ^ (w_ >> 19) ^ (t ^ (t >> 8));
        return w_;
    }

private:
    uint32_t x_, y_, z_, w_;
};
