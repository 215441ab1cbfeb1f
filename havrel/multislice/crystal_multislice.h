#pragma once
// The crystal slice loop of the device layer, called by Diff(MSS) and
// n-Diff(MSS) and by tests without any window. Inputs: the phase grating t
// and the propagator P of a cluster specimen (crystal_grating.h), the number
// of propagations N and an optional sink for per-slice records. The wave
// enters in real space (t itself, or t times a beam-tilt ramp) and leaves in
// reciprocal space (FFT order, zero frequency at index 0).
//
// A thickness T with slice thickness dz gives N = trunc(T / dz)
// propagations and N + 1 transmissions: the wave after the last grating is
// transformed without a last propagation. The pattern therefore belongs to
// the effective thickness (N + 1) dz, which is what every printed thickness
// of a result shows beside T. (Stored results rely on this count, so it is
// kept.) A propagator is a phase per beam, so the intensities after N + 1
// transmissions equal those of N + 1 whole slices.

#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

// Receives the per-slice copies of the recorded loop: copy i is the
// reciprocal-space wave after i + 1 transmissions and i propagations.
class SliceRecordSink {
public:
    virtual ~SliceRecordSink() = default;
    // Host arrays of nx * ny floats for copy i; null skips it.
    virtual float* RecordRe(int i) = 0;
    virtual float* RecordIm(int i) = 0;
    // After the last copy: `count` copies were written (N + 1).
    virtual void RecordsDone(int count) { (void)count; }
};

struct CrystalSliceLoop {
    const float* gratingRe = nullptr;
    const float* gratingIm = nullptr;
    const float* propRe = nullptr;
    const float* propIm = nullptr;
    int nx = 0, ny = 0;
    int propagations = 0;  // N
};

class ClusterSpecimen;
// The loop over the grating and propagator of a crystal specimen (their
// host tables; the specimen outlives the loop).
CrystalSliceLoop CrystalLoopOf(const ClusterSpecimen& s, int propagations);

// N = trunc(T / dz), toward zero; 0 for a cluster-mode specimen, for T <
// dz, and for dz, T not positive or not finite. At most kMaxPropagations.
inline constexpr int kMaxPropagations = 100000000;
int PropagationCount(double thickness, double dz, bool clusterMode);
// (N + 1) dz: the thickness the pattern of N propagations belongs to.
double EffectiveThickness(int propagations, double dz);

// The loop on the current device of `table`: t, P and the wave on the device
// for the whole loop, per-slice copies downloaded into `sink` when given.
// `fftMode`: passed as ny to the square transforms (kFftColumnPath selects
// the column kernels). Every allocation, copy and launch is checked:
// gpuSuccess, or the first failure (the wave arrays are then unchanged and
// the sink's copies incomplete); the caller reports it.
//
// `control` is asked before every propagation and given the progress
// (propagations made of N; 200 when the loop is whole); when
// it stops the run after k propagations the loop ends as a loop of k would
// (the wave is the pattern of k propagations, k + 1 copies recorded) and
// returns gpuSuccess; `done` receives the propagations made.
gpuError_t RunCrystalSliceLoopGpu(GpuDeviceTable& table, int fftMode, const CrystalSliceLoop& loop, float* waveRe,
                                  float* waveIm, SliceRecordSink* sink = nullptr, RunControl* control = nullptr,
                                  int* done = nullptr);

// The device loop's two element-wise products take a host fast path on the
// host backend (blocks of the block pool multiply contiguous runs; the same
// arithmetic as the kernel). Tests switch it off to compare with the kernel.
bool HostComplexProductSelected();
void SetHostComplexProductEnabled(bool on);

// The same loop on host arrays with the host front end of the FFT
// (Fft_2D_Float). False when a transform failed (the front end has told the
// user); the wave then holds no valid result.
// A `control` that stops the run before the last propagation makes it
// return false (the wave is then not the pattern of the loop); it is given
// the propagations made of N before each one, 200 when the loop is whole
// (the same for the continuation below).
bool RunCrystalSliceLoopCpu(GpuDeviceTable& table, const CrystalSliceLoop& loop, float* waveRe, float* waveIm,
                            SliceRecordSink* sink = nullptr, RunControl* control = nullptr);

// Continues a reciprocal-space wave by loop.propagations slices: N times
// wave *= P, inverse FFT, wave *= t, forward FFT. False as above.
bool RunCrystalThicknessContinuation(GpuDeviceTable& table, const CrystalSliceLoop& loop, float* waveRe,
                                     float* waveIm, RunControl* control = nullptr);

// One pattern of an n-Diff(MSS) thickness series.
struct NDiffPattern {
    double thickness = 0.0;        // Ti = begin + i step (the window's thickness at the end)
    double windowThickness = 0.0;  // Ti - Tprev + r: what the pattern's run continues by
    int propagations = 0;          // propagations of this pattern's run
    int totalPropagations = 0;     // propagations behind the pattern: trunc(Ti / dz)
    double remainder = 0.0;        // the part of a slice carried to the next pattern
};
struct NDiffPlan {
    int dispSize = 0;  // "Disp. size" rounded down to a multiple of 4
    std::vector<NDiffPattern> patterns;
};
// "Disp. size" rounded down to a multiple of 4.
int NDiffDisplaySize(int size);
// The series Begin..End in `count` patterns (count = 1: one pattern at
// Begin, no division by count - 1). The steps behind pattern i are
// trunc(Ti / dz) whatever the rounding of the carried remainders.
NDiffPlan PlanNDiffSeries(double begin, double end, int count, double dz, int dispSize);
// The work of a series for its progress: one unit per propagation and one
// per pattern (its intensity and window). The first pattern of a thick
// series does most of it.
long long NDiffPatternWork(const NDiffPattern& pattern);
// The work of patterns 0 .. i - 1; NDiffWorkBefore(plan, count) is the
// whole series'.
long long NDiffWorkBefore(const NDiffPlan& plan, int i);
