#pragma once
// The three CBED runs of the electron-beam simulator as headless drivers:
// the convergent probe, focused on one entrance point, passes the cluster
// slice by slice and the convergent-beam pattern is recorded in a new
// result record (a DiffractionRecord of kind 2, which a diffraction window
// shows).
//
// - Run_Cluster_CBD: one coherent pass. A building run keeps every slice's
//   transmission function in the simulator's per-slice host tables; a later
//   plain or chromatic run reuses them when Parameters_Changed reports no
//   change ("Reuse Prpt" checked and the same slice thickness, grid, tilt,
//   detector radii and specimen).
// - Run_Cluster_CBD_Cc: the chromatic focal spread: 2(n + 1) passes at the
//   defocus offsets of Focal_Series_Passes (weights normalised by their
//   sum, so the pattern holds the probe current for every n; n = 0 is taken
//   as 1), all through the same transmission functions.
// - Run_Cluster_CBD_FrozenPhonon: nConf configurations of displaced atoms,
//   each adding its pattern with weight 1/nConf; always builds.
//
// Units: the pattern (table B, centred) sums to the probe current in pA
// minus what the propagator's band limit removes; the pooled real-space
// intensity (table A) sums to N^2 times that (the unscaled inverse FFT).
//
// Each returns 1 with the result in `out` when the pattern is ready, 0 when
// it stopped early (the reason told through the message sink; a failure of
// the device is reported once and no result is presented).
//
// Check points (the control's KeepRunning; every run takes one, null: it
// cannot be stopped): before the atoms of every species of a slice and after
// every slice of every pass or configuration (also while the stored slices
// are passed), before every configuration after the first. The progress
// position is the share of the run's work done, given as it moves, in units
// of a pass of the wave through one slice: the per-slice patterns and host
// tables made or the stored slices taken to the device, the building of the
// slices by what its steps take against such a pass (CbedBuildWork), and S
// slices passed for every pass or configuration; it is 200 when the run has
// ended whole. The progress dialog shows as the run starts.
//
// Stopped by the user, a run returns 1 with what it has made whole, `aborted`
// set and the record's stopNote (and caption) saying what it holds:
// - inside the only pass, or the first pass or configuration: the slice in
//   hand is finished and is the last; the pattern is that of the thickness
//   reached, as a whole run to that thickness has it;
// - a chromatic run after the pass in hand: the passes made, renormalised to
//   the sum of their weights (`weights` the renormalised ones);
// - a frozen-phonon run after the configuration in hand: the average of the
//   configurations made (each 1/made).
// Stopped before its first slice, a run returns 0 (no result, no message).
// User-interface thread, current device of `table`.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/multislice/cluster_slicing.h"
#include "havrel/probe/probe_formation.h"
#include "havrel/probe/probe_parameters.h"
#include "havrel/probe/slice_host_tables.h"
#include "havrel/probe/stem_slice_propagation.h"

struct ElementLookup;

inline constexpr const char* kCcCbdProgressText = "CC CBD Calculation in process...";

// What identifies the specimen the stored transmission functions belong to:
// its file, atom count and box, and a digest of the atoms themselves (every
// species' name, occupancy, Debye-Waller factor and positions), so that an
// edit of the model that keeps the count is seen too.
struct CbedSpecimenIdentity {
    std::string file;
    int atomCount = -1;
    double a = 0.0, b = 0.0, c = 0.0;
    uint64_t atoms = 0;
    bool operator==(const CbedSpecimenIdentity& o) const
    {
        return file == o.file && atomCount == o.atomCount && a == o.a && b == o.b && c == o.c && atoms == o.atoms;
    }
};

// What a run reads of the simulator, its panels and the application.
struct CbedRunSettings {
    ProbeParameters probe;       // m_n, m_alpha, m_lambda, m_voltage, aberrations, m_ccSteps ...
    BeamPanelChoices choices;    // "(1+2gU)/(1+gU)"
    std::vector<ClusterSpecies> species;  // the cluster, untilted (copied by the run)
    ClusterBox box;
    std::string fileName;        // the structure file (name and identity)
    ElementLookup* tables = nullptr;
    double sigma = 0.0;          // the application's interaction constant
    int32_t viewPoint = 0;       // slicing direction: 0 top down, 1 bottom up
    int32_t scatteringFactors = 1;
    float sliceDz = 2.0f;        // "Slice dz (A)"
    double tiltAmp = 0.0;        // "Amp (mrad)"
    double tiltAzm = 0.0;        // "Azm (drg)"
    float detInner = 0.0f, detOuter = 0.0f;  // mrad
    double entranceX = 0.0, entranceY = 0.0; // the scan origin (A; beam position + a/2, b/2)
    double scanX = 0.0, scanY = 0.0;         // scan area (A)
    int pixelsX = 0, pixelsY = 0;
    int reciprocalAp = 2;        // 0 "  1", 1 " 1/2", 2 " 2/3"
    int reusePrpt = 0;           // "Reuse Prpt"
    CbedRecordOptions options;
    int configurations = 1;      // "Iteration  =" (frozen phonons, 1..100)
};

// The simulator's state that outlives a run: the per-slice host tables and
// what the last build was made with.
struct CbedRunState {
    // The host tables: the simulator's own (m_sliceBufs) when it sets
    // `external`, else tables of this state.
    SliceHostTables* external = nullptr;
    SliceHostTables& Tables()
    {
        if (external)
            return *external;
        if (!own)
            own = std::make_unique<SliceHostTables>();
        return *own;
    }
    std::unique_ptr<SliceHostTables> own;
    int passState = 1;           // 1 build, 0 reuse
    int storedSlices = 0;        // slices the host tables hold for reuse
    float lastThickness = 0.0f;
    float lastDz = -1.0f;
    float lastTiltAmp = 0.0f, lastTiltAzm = 0.0f;
    float lastDetInner = -1.0f, lastDetOuter = -1.0f;
    int lastN = 0;
    CbedSpecimenIdentity lastSpecimen;
    // Set by a run when "Reuse Prpt" must be cleared in the panel (a building
    // run that failed), so the next run builds again.
    int clearReusePrpt = 0;
};

// The progress and abort of the chromatic and frozen-phonon runs.
using CbedProgress = RunControl;

struct CbedRunResult {
    DiffractionRecord record;    // kind 2: table B (and A) of the run
    int reused = 0;              // 1: the stored transmission functions were used
    int passes = 0;              // propagations of the probe
    std::vector<double> weights; // weight of every pass
    std::vector<float> potRe;    // summed slice potential / thickness (built runs)
    std::vector<float> potIm;    // summed absorptive potential / thickness (empty for frozen phonons)
    int slices = 0;              // slices propagated
    int aborted = 0;             // 1: stopped by the user; the pattern holds the passes made (stopNote)
    // Depth-ordered atoms consumed up to and including each slice (built
    // runs; empty when stored slices were reused).
    std::vector<int> placedAfterSlice;
};

// 1 when the potentials must be built, 0 when the stored ones may be reused;
// stores the compared values (slice thickness, grid, tilt, detector radii,
// specimen identity) as the last ones. The azimuth counts only for a
// nonzero tilt amplitude.
int Parameters_Changed(const CbedRunSettings& s, CbedRunState& state);

// The specimen identity of the settings (file, atom count, box, atoms).
CbedSpecimenIdentity SpecimenIdentityOf(const CbedRunSettings& s);

int Run_Cluster_CBD(const CbedRunSettings& s, CbedRunState& state, GpuDeviceTable& table, CbedRunResult& out,
                    CbedProgress* progress = nullptr);
int Run_Cluster_CBD_Cc(const CbedRunSettings& s, CbedRunState& state, GpuDeviceTable& table, CbedRunResult& out,
                       CbedProgress* progress = nullptr);
int Run_Cluster_CBD_FrozenPhonon(const CbedRunSettings& s, CbedRunState& state, GpuDeviceTable& table,
                                 CbedRunResult& out, CbedProgress* progress = nullptr);

// The building of S = `slices` slices (its maps, slices and atoms, every
// configuration of a frozen-phonon run: `configurations`) in units of the
// run's work, a pass of the wave through one slice; at least 1. The passes
// through the slices built are counted apart.
long long CbedBuildWork(const CbedRunSettings& s, int slices, bool frozenPhonon, int configurations = 1);

// What a CBED run will hold, in bytes: on its device (wave, propagator, the
// builder's work arrays, the stored slices of a reusing pass) and on the
// host (the per-slice host tables, the per-slice patterns, the waves).
struct CbedRunMemory {
    uint64_t device = 0;
    uint64_t host = 0;
};
CbedRunMemory Cbed_Run_Memory(int n, int slices, int species, bool poolIntensity);
