#pragma once
// The three STEM image runs of the electron-beam simulator as headless
// drivers: the focused probe is scanned over the cluster and, for every scan
// point and every slice, the intensity on the annular detector (ADF) and the
// intensity taken by the absorptive (thermal-diffuse) potential are recorded
// in a new result record (a DiffractionRecord of kind 3: per-slice scan
// images, the last slice's images as STEM images 1 and 2).
//
// - Run_Cluster_STEM: one pass with weight 1; optional amorphous layers
//   above and below the specimen and embedding in amorphous ice.
// - Run_Cluster_STEM_Cc: the chromatic focal spread: 2(n + 1) passes at the
//   defocus offsets of Focal_Series_Passes (weights normalised by their
//   sum, as the CBED runs have them), through the same slices, with the
//   same amorphous layers and ice as the plain run (built once).
// - Run_Cluster_STEM_FrozenPhonon: m configurations of displaced atoms,
//   each with weight 1/m, no absorptive potential (no TDS images). The
//   displacements draw from CHavrelApp::Xor128Random, so the same generator
//   state gives the same image.
//
// Scan: point (ix, iy) sits at (x0 + ix stepX, y0 + iy stepY) (A, the scan
// origin being the entrance-beam position + a/2, b/2); scan images are stored
// point-major within a slice (s P + iy nx + ix). Per scan point the probe is
// built in reciprocal space (Build_Probe_Wave, flip 1), taken to real space
// with the unscaled forward FFT, passed through the upper layer, the
// specimen slices (PropagateStemProbe) and the lower layer.
//
// Devices: with the table's multi-GPU choice on and more than one usable
// device, the scan lines are split over the usable devices
// (SplitOverUsableDevices: equal blocks, the remainder on the last usable
// device), one std::thread per device, each with its own copies of the
// slices, the layers and the detector list (StemDeviceBuffers and the
// layer copies here); the starter joins them in ascending device order and
// adds their lines into the result. Otherwise the scan runs on the current
// device on the calling thread.
//
// Check points (`control.KeepRunning()`): before every atom of an amorphous
// layer, before the atoms of every species of a slice (and every run of
// embedding atoms) and after every slice of a building pass, after every
// specimen slice of every scan point of every pass on one device (a stop
// seen before a point's last slice leaves that point, and so its line,
// unfinished); in a multi-device scan every
// worker reads a flag before each of its lines that the starter clears when
// the control says stop (the starter asks it while it waits).
//
// Progress: the share of the run's work done, in units of a pass of the
// probe through one slice at one scan point: the layers and every building
// pass by what their maps, slices and atoms take against such a pass
// (StemLayerWork, StemBuildWork; the bar moves with every map, run of atoms
// and slice built), S per scan point of every pass; given as it moves,
// never back, 200 when the run has ended whole.
//
// Stopped by the user, a run keeps what it made whole and returns 1 with
// `aborted` set and the record's stopNote (and caption) saying what it holds:
// - the first pass cut short: its whole lines (stemRun.wholeRows; the other
//   lines hold 0 and the statistics leave them out); with several devices
//   the lines are split between them, and each worker's lines are whole;
// - a later pass cut short, or a configuration stopped while its slices were
//   built: dropped; the passes made before it are kept, renormalised to the
//   sum of their weights (the chromatic weights; 1/made per configuration);
//   `passes` and `weights` are those held.
// Stopped before a whole line of the first pass (or while the slices or
// layers of the first pass were built), a run returns 0 with `aborted` set:
// there is no result, and nothing is told.
//
// Early ends (a refusal, a failed allocation or launch): 0 is returned, the
// reason told once through the message sink; every device array of the run
// is released and the simulator's defocus, lowered for an upper layer, is
// restored on every path.
//
// User-interface thread; the current device of `table`.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/multislice/cluster_slicing.h"
#include "havrel/probe/probe_formation.h"
#include "havrel/probe/probe_parameters.h"
#include "havrel/probe/stem_dialog_fields.h"  // kNoScanPointsMessage
#include "havrel/probe/stem_launch.h"         // kNoUsableDevice

struct ElementLookup;

inline constexpr const char* kStemProgressText = "STEM image Calculation in process...";
inline constexpr const char* kCcStemProgressText = "CC STEM Calculation in process...";
inline constexpr const char* kFrozenPhononProgressText = "Frozen Phonon Calculation in process...";
inline constexpr const char* kMultiGpuStemProgressText = "Multi GPU STEM Calculation in process...";

// The amorphous layers and the ice embedding of the New Cluster panel.
struct StemLayerSettings {
    float upperThickness = 0.0f;  // A; a layer above the specimen when > 0
    float lowerThickness = 0.0f;  // A; a layer below when > 0
    int embedded = 0;             // " Embedded in the Ice"
    float pitch = 3.0f;           // "exclucive pitch" (A)
    float density = 1.0f;         // g/cm^3
    std::string element = "O";
    float debyeB = 0.5f;          // "B-factor"
    // The seed of the layer and embedding atoms; none: one is drawn.
    std::optional<uint32_t> seed;
    bool Any() const { return upperThickness > 0.0f || lowerThickness > 0.0f || embedded != 0; }
};

// What a run reads of the simulator, its panels and the application.
struct StemRunSettings {
    BeamPanelChoices choices;             // "(1+2gU)/(1+gU)"
    std::vector<ClusterSpecies> species;  // the cluster, untilted (copied by the run)
    ClusterBox box;
    std::string fileName;
    ElementLookup* tables = nullptr;
    double sigma = 0.0;
    int32_t viewPoint = 0;                // 0 top down, 1 bottom up
    int32_t scatteringFactors = 1;
    float sliceDz = 2.0f;                 // "Slice dz (A)"
    double tiltAmp = 0.0, tiltAzm = 0.0;  // "Amp (mrad)", "Azm (drg)"
    int pointsX = 0, pointsY = 0;         // points per line, lines
    float stepX = 0.0f, stepY = 0.0f;     // A
    float detInner = 0.0f, detOuter = 0.0f;  // mrad
    double detShiftX = 0.0, detShiftY = 0.0; // off-axis detector (mrad)
    double originX = 0.0, originY = 0.0;  // the scan origin (A)
    double scanX = 0.0, scanY = 0.0;      // scan area (for the record)
    double entranceX = 0.0, entranceY = 0.0;
    int reciprocalAp = 2;                 // 0 "  1", 1 " 1/2", 2 " 2/3"
    int configurations = 1;               // "Iteration  =" (1..100)
    StemLayerSettings layers;             // plain and chromatic runs (not frozen phonons)
};

// The abort and progress of a run.
using StemRunControl = RunControl;

struct StemRunResult {
    DiffractionRecord record;    // kind 3: sliceImages1 (ADF), sliceImages2 (TDS), stemImage1/2
    int passes = 0;              // passes the images hold (a stopped first pass counts)
    std::vector<double> weights; // weight of every pass held (renormalised when stopped)
    int slices = 0;              // slices of the specimen
    int layerTop = 0, layerBottom = 0;  // layer slices above and below
    int devicesUsed = 1;
    int aborted = 0;             // 1: the run was stopped; record.stemRun.stopNote says what it holds
    int pointsDone = 0;          // scan points of the last pass scanned (one device)
    std::vector<float> potRe, potIm;  // summed slice potentials / thickness
    // Depth-ordered atoms consumed up to and including each slice (summed
    // over the species), of the first building pass.
    std::vector<int> placedAfterSlice;
    uint32_t layerSeed = 0;
    double elapsedMs = 0.0;
    double buildMs = 0.0;        // of it: the slice potentials (and layers)
    double scanMs = 0.0;         // of it: the scans of the passes (probes and propagation)
};

// `probe` is the simulator's parameter block: an upper layer lowers its
// defocus for the run; it is as it was when the run returns.
int Run_Cluster_STEM(const StemRunSettings& s, ProbeParameters& probe, GpuDeviceTable& table, StemRunResult& out,
                     StemRunControl* control = nullptr);
int Run_Cluster_STEM_Cc(const StemRunSettings& s, ProbeParameters& probe, GpuDeviceTable& table,
                        StemRunResult& out, StemRunControl* control = nullptr);
int Run_Cluster_STEM_FrozenPhonon(const StemRunSettings& s, ProbeParameters& probe, GpuDeviceTable& table,
                                  StemRunResult& out, StemRunControl* control = nullptr);

// ---- Pieces, also for tests ----

// What a STEM run will hold, in bytes: on the building device (the run's
// arrays, the slice stacks, the per-slice tables, the amorphous layers and
// their maps, the builders' work arrays), on every further device of a
// multi-device scan (its buffers and copies of the stacks and layers), and
// on the host (the result record, the scan's probe arrays, the potentials).
struct StemRunShape {
    int n = 0;               // grid
    int slices = 0;          // S
    int points = 0;          // P
    int species = 0;         // elements of the specimen
    int layerSlices = 0;     // kTop + kBottom
    bool layerMaps = false;  // layers or ice: the two element maps
    bool frozen = false;     // no absorptive stack, no thermal-diffuse tables
    int devices = 1;         // devices that scan (1 without the multi-device choice)
};
struct StemRunMemory {
    uint64_t buildDevice = 0;
    uint64_t otherDevice = 0;  // each further device
    uint64_t buildScan = 0;    // what the building device adds when it scans beside the others (its slices shared)
    uint64_t host = 0;
};
StemRunMemory Stem_Run_Memory(const StemRunShape& shape);
// Whether the run fits: the building device's free memory holds
// buildDevice, each further usable device's holds otherDevice, and on the
// host backend (devices in host memory) the machine's available memory
// holds all of it with the host part. `available` is the host's available
// memory less what is kept free for the rest of the machine
// (ReadMemoryForRuns; bytes; negative: unknown, not checked).
bool Stem_Run_Fits(const StemRunMemory& need, GpuDeviceTable& table, bool multi, long long available);

// The work of a run, in units of a pass of the probe through one slice at
// one scan point (what the progress follows): the amorphous layers (their
// maps, slices and atoms: StemLayerWork), every building pass (StemBuildWork
// of S = `slices` slices: its maps, slices and atoms, by what they take
// against such a pass) and S units for every scan point of every pass. Each
// at least 1.
long long StemLayerWork(const StemRunSettings& s);
long long StemBuildWork(const StemRunSettings& s, int slices, bool frozenPhonon);

// Layer slices of a thickness t at slice thickness dz: trunc(t / dz) + 1,
// formed once in single precision (0 for t not above 0; PlanAmorphousLayer);
// the same count lowers the focus and is passed by the probe.
int Stem_Layer_Slices(float thickness, float dz);
// Atoms of a full layer slice (density rule + 2); the last slice takes its
// share (PlanAmorphousLayer).
int Stem_Layer_Atoms(double a, double b, float dz, float density, int z);
// The reciprocal-aperture factor: 1, 0.5, 0.6666667 (any other choice).
double Stem_Aperture_Factor(int choice);
