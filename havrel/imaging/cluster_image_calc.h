#pragma once
// Cluster Image Calc without windows: the cluster loaded as the
// application's model is copied into a new cluster window record, tilted,
// sorted and sliced; its slice potentials are built on one or several
// devices (with ice embedding when asked); a plane wave (or a beam-tilt
// ramp) passes the upper amorphous layer, every slice (grating, forward FFT,
// propagator, inverse FFT; the last slice is not propagated) and the lower
// layer; the exit wave and the projected-potential sum come back to the
// host, the result record gets its intensity and the first image is formed
// from it. The windows (dialog, progress dialog, cluster, diffraction and
// image windows) only collect the values and show the records.
//
// Also the New Cluster flow's image series: one member per call, the first
// making the records, each following one reusing them with a defocus that
// follows the bottom of the cluster.
//
// Every device buffer of a run is released on every exit; every failure is
// told to the user once and leaves no result presented as valid.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_slots.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/cluster_slicing.h"
#include "havrel/multislice/embedding_layers.h"

class CHavrelApp;

inline constexpr const char* kClusterCalcProgressText = "Calculation in process...";

// The values of the "Cluster MSS calculation" dialog.
struct ClusterImageCalcValues {
    double sliceThickness = 5.0;     // 0.1 .. 10000 (A)
    double tiltAmplitude = 0.0;      // -360 .. 360 (degree)
    double tiltDirection = 0.0;      // -360 .. 360 (degree)
    float beamTiltAmplitude = 0.0f;  // -50 .. 50 (mrad)
    float beamTiltDirection = 0.0f;  // -360 .. 360 (degree)
};

// The progress of a run (the shared progress dialog, positions 0..200: the
// slice potentials built make the first half, the slices propagated the
// second) and its abort, asked before every slice of the build and of the
// propagation: a stopped run makes no result (Stopped). Called on the
// calling thread only.
class ClusterRunProgress : public RunControl {
public:
    virtual void SetText(const std::string& text) { (void)text; }
    virtual void SetPosition(int position) { (void)position; }
    // Told before the slices are built: where the run's bar should stand
    // when the multislice ends and the pairs of a TCC image of the run begin
    // (ClusterRunImageStart).
    virtual void SetImageStart(int position) { (void)position; }
};

// A grid point of a slice (building its potential and propagating the wave
// through it) costs about as much as this many beam pairs of a TCC image.
inline constexpr long long kClusterSliceWorkPerPoint = 20;

// Where the bar of a cluster run (0..200) stands when its multislice ends
// and the pairs of its TCC image begin: the multislice (slices of
// gridPoints points) and the pairs of `beams` beams share the bar in
// proportion to their work, each keeping at least kClusterStageLeast
// positions, so that the bar moves at about one pace over the whole run,
// however the work is split between the two.
inline constexpr int kClusterStageLeast = 2;
int ClusterRunImageStart(long long gridPoints, int slices, long long beams);
// The same for the result record of a run (its grid, its aperture and its
// reciprocal steps, known before the pass) and a specimen of `depth` A cut
// into slices of `dz`; the beams are the grid points inside the aperture.
int ClusterRunImageStart(const DiffractionRecord& d, double depth, double dz);

// What a run reads besides the application.
struct ClusterRunContext {
    // The lowest free cluster-window slot of the main view (0..9), -1 when
    // all ten hold live windows.
    std::function<int()> freeSlot;
    // The New Cluster dialog's embedding values; null while the 3-D view or
    // that dialog has no window (no layer, no ice).
    const EmbeddingSettings* embedding = nullptr;
    // The main view's depth-order lists (site index, position index per atom,
    // deepest first); null while the 3-D view holds none.
    const std::vector<int>* depthSites = nullptr;
    const std::vector<int>* depthPositions = nullptr;
    ClusterRunProgress* progress = nullptr;
    // false: the run ends with the exit wave (no image is formed; benchmarks).
    bool formImage = true;
};

// What one pass of a cluster run holds, in bytes: on the device (host
// memory on the host backend) the species maps, the slices and the run's
// arrays; beside them the per-slice copies of the wave.
struct ClusterPassMemory {
    std::size_t device = 0;
    std::size_t copies = 0;
};
ClusterPassMemory ClusterPassMemoryOf(std::size_t points, int species, int slices, bool layers);

enum class ClusterImageStatus { Ok, NoFreeSlot, OutOfMemory, EmptyCluster, UnknownElement, GpuFailure, BadInput, Stopped };

// The records a run makes (the cluster window's, the result window's and
// its image windows').
struct ClusterImageRecords {
    int slot = -1;
    ClusterSpecimen specimen;         // tilted species copy; potentialShown = the projected-potential sum
    DiffractionRecord diffraction;    // exit wave (reciprocal space), intensity, per-slice copies
    DiffractionImagingState imaging;  // beams and image windows of the result
    CalcImageOutcome image;           // the image formed last

    // What the run did (for the windows, the series and the tests).
    ClusterDepthRange range;
    ClusterSlicePlan plan;
    int slicesPropagated = 0;   // slices transmitted (ns)
    int propagations = 0;       // propagator products applied (cluster slices only)
    std::vector<int> iceAtoms;  // ice atoms added per slice (empty without ice)
    int upperLayerSlices = 0, lowerLayerSlices = 0;
};

// The incident wave into d.waveRe/Im (intensity cleared): a plane wave of
// amplitude 1, or with a non-zero beam-tilt amplitude the ramp of whole
// reciprocal steps (ix, iy) = trunc((t cos, t sin) / (|g1|, |g2|)),
// t = amplitude 0.001 / lambda (single precision, pi' = 3.141593). A non-zero
// amplitude is stored in the specimen's beam tilt and the record's TEM copy
// even when the ramp is (0, 0).
void ClusterIncidentWave(ClusterSpecimen& specimen, DiffractionRecord& d, float amplitudeMrad, float directionDeg);

// The cluster window's propagator exp(+i pi lambda dz k^2) for |k| below
// min(nx |g1|, ny |g2|) / 2 * factor (0 elsewhere; the tilted form of the
// crystal road when the specimen has a crystal tilt). The band-limit angle
// nx |g1| / 2 * factor * lambda * 1000 (mrad) goes into d.stemRun.
void BuildClusterPropagator(ClusterSpecimen& specimen, double factor, DiffractionRecord& d);

// A later series member's image in the image window the series made
// (state.lastImageSlot): its beams again from d's wave, the defocus `df`,
// the phase plate of its panel, the image formed and rendered. Without that
// window, a new one as for the first member. `control` (may be null) is the
// run's: check points over the pairs of a TCC image; stopped there, the
// outcome's `stopped` is set and the window keeps its earlier image.
CalcImageOutcome ReformClusterImage(DiffractionRecord& d, DiffractionImagingState& state, const AppSettings& app,
                                    GpuDeviceTable& table, double df, RunControl* control = nullptr);

// The 22 steps of Cluster Image Calc (the dialog's values; the model is the
// application's). The slice thickness is stored as the application's, and
// after the run the application's cluster-orientation values are not
// touched here (the command does that). Ok: `out` holds the records of the
// new cluster window in out.slot with the image formed; otherwise `out`
// holds nothing valid and every message has been shown.
ClusterImageStatus CalcClusterImages(CHavrelApp& app, const ClusterImageCalcValues& values,
                                     const ClusterRunContext& ctx, ClusterImageRecords& out);

// Whether a cluster run can look up every element it needs: each site
// record of the application's cluster and, when `embedding` asks for layers
// or ice, their element. The lookup tells the user of the first one the
// tables do not know, as the run would; nothing else changes. A window asks
// this before the run shows its progress.
bool ClusterRunElementsKnown(CHavrelApp& app, const EmbeddingSettings* embedding);

// The New Cluster flow's series. State kept between members.
struct ClusterImageSeries {
    ClusterImageRecords records;
    double baseDefocus = 0.0;      // the application's imaging defocus at the first member
    double referenceHeight = 0.0;  // c/2 - zmin of the first member
    double imageDefocus = 0.0;     // the defocus the last image was formed with
    int members = 0;
};

struct ClusterSeriesOutcome {
    int slot = -1;              // -1: no window could be made (message shown) or the member failed
    bool windowsCreated = false;  // true for the first member only: the window layer makes the windows
    // GpuFailure as well when the member's image could not be formed (told
    // already); its windows and slot stay for the next member.
    ClusterImageStatus status = ClusterImageStatus::Ok;
};

// One member: slot -1 makes new records (a free slot, the model copied), a
// slot of an earlier member reuses `series.records` (the positions and the
// geometry refreshed from the application). No tilt, no beam tilt; the
// image is formed silently, with the defocus base + reference - (c/2 - zmin)
// for later members. `series.records.diffraction`'s index arrays grow when a
// later member has more atoms or slices than they hold.
ClusterSeriesOutcome CalcClusterImageSeries(CHavrelApp& app, double dz, int slot, ClusterImageSeries& series,
                                            const ClusterRunContext& ctx);
