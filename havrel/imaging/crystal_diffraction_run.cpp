/*
 * Runs the crystal Diff(MSS) multislice from a specimen into a diffraction record, and estimates
 * the memory that run and the crystal-image commands need. FillDiffractionRecord sets up the
 * record. BuildPhaseGratingDiff puts the (possibly cached) grating into the wave as the entrance
 * wave. RunMultisliceGpu applies the beam-tilt ramp and propagates, optionally keeping one wave
 * copy per slice through WaveCopySink. RunDiffMss chains these under one progress bar.
 * RunNDiffPattern runs an n-Diff member either from scratch or by continuing a previous member's
 * wave.
 */
#include "havrel/imaging/crystal_diffraction_run.h"

#include <algorithm>
#include <limits>

#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/multislice/crystal_grating.h"
#include "havrel/multislice/grid_memory.h"

void FillDiffractionRecord(const ClusterSpecimen& s, const CHavrelApp& app, int slot, DiffractionRecord& d)
{
    // The application defaults come first so that every field set below overrides them with the
    // specimen's values.
    d.TakeApplicationDefaults(app);
    d.slot = slot;
    d.isCluster = static_cast<uint32_t>(s.isCluster);
    d.sigma = s.sigma;
    d.cosGammaStar = s.cosGammaStar;
    d.sinGammaStar = s.sinGammaStar;
    d.axisX = DiffractionAxis{s.g1.h, s.g1.k, s.g1.l, s.g1.length, s.g1.length};
    d.axisY = DiffractionAxis{s.g2.h, s.g2.k, s.g2.l, s.g2.length, s.g2.length};
    d.imageGeom = ImageGeometry{};
    d.imageGeom.values[0] = s.zone.u;
    d.imageGeom.values[1] = s.zone.v;
    d.imageGeom.values[2] = s.zone.w;
    d.imageGeom.rotation() = s.zone.rotation;
    d.tem = s.tem;
    d.elements = s.species;
    d.sliceThickness = s.dz;
    d.thickness = app.thickness;
    d.nx = s.nx;
    d.ny = s.ny;
    // Highest index shown is half the grid minus one; nx = 256 gives maxH = 127.
    d.maxH = s.nx / 2 - 1;
    d.maxK = s.ny / 2 - 1;
    d.dispSize = app.diffWindowSize;
    d.name = s.name;
    d.name2 = s.zoneLabel;
}

void WarnIfVoltageChanged(const ClusterSpecimen& s, double appSigma, const char* message)
{
    // Exact comparison, so any difference in sigma shows the message once.
    if (s.sigma != appSigma)
        AfxMessageBox(message);
}

bool BuildPhaseGratingDiff(ClusterSpecimen& s, DiffractionRecord& d, RunControl* control)
{
    if (d.GridSize() != s.GridSize() || s.gratingRe.size() != s.GridSize() || s.gratingIm.size() != s.GridSize()) {
        LogLine("Phase grating: the diffraction record does not match the specimen's grid");
        return false;
    }
    if (!d.AllocWaveArrays())
        return false;
    // A grating left from an earlier run is copied straight into the wave with no rebuild.
    if (!s.rebuildGrating) {
        std::copy(s.gratingRe.begin(), s.gratingRe.end(), d.waveRe.begin());
        std::copy(s.gratingIm.begin(), s.gratingIm.end(), d.waveIm.begin());
        return true;
    }
    // The grating into the wave first; the specimen keeps its potential
    // until the grating is whole.
    if (!PhaseGratingOfPotential(s, d.sliceThickness, d.waveRe.data(), d.waveIm.data(), control))
        return false;
    // The cache is written and the flag cleared only after a successful build. A failed build
    // leaves rebuildGrating set, so the next call builds again.
    std::copy(d.waveRe.begin(), d.waveRe.end(), s.gratingRe.begin());
    std::copy(d.waveIm.begin(), d.waveIm.end(), s.gratingIm.begin());
    s.rebuildGrating = 0;
    return true;
}

namespace {

class WaveCopySink final : public SliceRecordSink {
public:
    explicit WaveCopySink(DiffractionRecord& d) : d_(d) {}
    float* RecordRe(int i) override { return d_.SliceCopyRe(i); }
    float* RecordIm(int i) override { return d_.SliceCopyIm(i); }
    // The loop reports how many copies it wrote; sliceIndex records that count.
    void RecordsDone(int count) override { d_.sliceIndex = count; }

private:
    DiffractionRecord& d_;
};

} // namespace

gpuError_t RunMultisliceGpu(ClusterSpecimen& s, DiffractionRecord& d, GpuDeviceTable& table, int fftMode,
                            RunControl* control, bool recordSlices)
{
    const int N = PropagationCount(d.thickness, d.sliceThickness, s.isCluster != 0);
    // The work: the N + 1 per-slice copies made (gigabytes for a thick
    // specimen: a check point and a unit after every part of them), then the
    // N propagations.
    const long long copies = recordSlices ? N + 1 : 0;
    // The copies and the propagations share one bar. Example: N = 10 with recording gives 11 copy
    // units at 0..11 and the loop at 11..21 of 21.
    RunPart copyPart(control, 0, copies, copies + N);
    RunPart loopPart(control, copies, N, copies + N);
    bool stoppedInCopies = false;
    bool recording = false;
    if (recordSlices)
        recording = d.AllocWaveCopies(N + 1, [&](long long made, long long total) {
            copyPart.SetPos(RunPosition(made, total));
            stoppedInCopies = !RunGoesOn(control);
            return !stoppedInCopies;
        });
    else
        d.DropWaveCopies();
    // Stopped while the copies were made: the loop stops at its first check
    // point, as one stopped there does, and the record keeps the one copy
    // of the entrance wave such a loop keeps.
    if (stoppedInCopies)
        recording = d.AllocWaveCopies(1);
    // A control that always says stop makes the loop end at its first check point.
    struct Stopped final : RunControl {
        bool KeepRunning() override { return false; }
    } stopped;
    RunControl* loopControl = nullptr;
    if (stoppedInCopies)
        loopControl = &stopped;
    else if (control)
        loopControl = &loopPart;
    // The ramp multiplies the entrance wave point by point as a complex product, before any slice
    // is propagated.
    if (s.beamTiltMrad != 0.0) {
        int ix = 0, iy = 0;
        BeamTiltSteps(s, d.tem.wavelength, ix, iy);
        const std::size_t n = s.GridSize();
        std::vector<float> rampRe, rampIm;
        // The copies made above are not released on this exit.
        if (!AllocateGrid(rampRe, n) || !AllocateGrid(rampIm, n)) {
            AfxMessageBox(kMemoryMessage);
            return gpuErrorMemoryAllocation;
        }
        BeamTiltPhaseRamp(s, rampRe.data(), rampIm.data(), ix, iy);
        for (std::size_t i = 0; i < n; ++i) {
            const float ar = rampRe[i], ai = rampIm[i], br = d.waveRe[i], bi = d.waveIm[i];
            d.waveRe[i] = ar * br - ai * bi;
            d.waveIm[i] = ar * bi + ai * br;
        }
    }
    WaveCopySink sink(d);
    int done = 0;
    const gpuError_t e =
        RunCrystalSliceLoopGpu(table, fftMode, CrystalLoopOf(s, N), d.waveRe.data(), d.waveIm.data(),
                               recording ? &sink : nullptr, loopControl, &done);
    if (e != gpuSuccess)
        return e;
    d.propagations = done;
    // Example: dz = 2 and a stop after done = 7 makes the thickness 14. The kept copies are the
    // entrance wave plus one per propagation done.
    if (done < N) {
        // Stopped: the pattern belongs to the slices the wave went through.
        d.thickness = done * d.sliceThickness;
        if (recording) {
            const std::size_t kept = static_cast<std::size_t>(done) + 1;
            d.sliceWaveRe.resize(kept);
            d.sliceWaveIm.resize(kept);
            d.sliceWaveCount = static_cast<int32_t>(kept);
        }
    }
    return e;
}

std::size_t DiffMssRunBytes(const ClusterSpecimen& s, const DiffractionRecord& d)
{
    const std::size_t n = std::max(s.GridSize(), d.GridSize());
    // Record: wave and intensity (3); propagator (2); ramp (2, with a beam
    // tilt); the loop's grating, propagator and wave pairs (6).
    const std::size_t grids = 3 + 2 + (s.beamTiltMrad != 0.0 ? 2 : 0) + 6;
    // Overflow returns the largest size_t, which no availability check can satisfy.
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(float) / grids)
        return std::numeric_limits<std::size_t>::max();
    return grids * n * sizeof(float);
}

namespace {

unsigned long long GridBytesOf(const CHavrelApp& app)
{
    // Negative grid sizes count as zero.
    return MemoryBytes(static_cast<unsigned long long>(std::max(app.nx, 0)) *
                           static_cast<unsigned long long>(std::max(app.ny, 0)),
                       sizeof(float));
}

unsigned long long WindowPictureBytes(const CHavrelApp& app)
{
    // A square picture of the largest side, at one byte per pixel.
    const long long side = std::max({app.diffWindowSize, app.imageWindowSize, app.nx, app.ny});
    return MemoryBytes(static_cast<unsigned long long>(side) * static_cast<unsigned long long>(side), 1);
}

} // namespace

unsigned long long FhklCommandBytes(const CHavrelApp& app)
{
    // Six float grids plus one window picture.
    return MemorySum({MemoryBytes(GridBytesOf(app), 6), WindowPictureBytes(app)});
}

unsigned long long CrystalImageRoadBytes(const CHavrelApp& app)
{
    // Map and sum 6, cluster window and transform 7, Diff(MSS) 13, image 4;
    // the map's, the potential's, the pattern's and the image's pictures;
    // the FFT's plans of the grid (the potential's transform and the slice
    // loop).
    return MemorySum({MemoryBytes(GridBytesOf(app), 6 + 7 + 13 + 4), MemoryBytes(WindowPictureBytes(app), 4),
                      FftPlanBytes(app.nx, app.ny, app), HostFftScratchBytes(app.nx, app.ny)});
}

unsigned long long CrystalImageRoadRecordBytes(const CHavrelApp& app)
{
    const int N = PropagationCount(app.thickness, app.sliceThickness, app.clusterFlag != 0);
    // Two float grids (re, im) per copy, for N + 1 copies including the entrance wave.
    return MemoryBytes(MemoryBytes(GridBytesOf(app), 2), static_cast<unsigned long long>(N) + 1);
}

bool DiffMssRunFits(const ClusterSpecimen& s, const DiffractionRecord& d)
{
    return GridMemoryAvailable(DiffMssRunBytes(s, d));
}

bool DiffMssWaveCopiesFit(const ClusterSpecimen& s, const DiffractionRecord& d)
{
    const int N = PropagationCount(d.thickness, d.sliceThickness, s.isCluster != 0);
    // The N + 1 copies must fit beside the run's own buffers.
    return d.WaveCopiesFit(N + 1, DiffMssRunBytes(s, d));
}

bool RunDiffMss(ClusterSpecimen& s, DiffractionRecord& d, GpuDeviceTable& table, int fftMode, RunControl* control,
                bool recordSlices)
{
    // The bar: the grating and the propagator a unit each, then the loop's
    // work (its per-slice copies and its propagations).
    const int N = PropagationCount(d.thickness, d.sliceThickness, s.isCluster != 0);
    const long long loop = (recordSlices ? N + 1 : 0) + N;
    // The grating and the propagator take one unit each. Example: N = 10 with recording gives a
    // loop of 21, so the slices cover 2..23 of 23.
    RunPart grating(control, 0, 1, loop + 2), propagator(control, 1, 1, loop + 2), slices(control, 2, loop, loop + 2);
    if (!BuildPhaseGratingDiff(s, d, control ? &grating : nullptr))
        return false;
    // The caption is made before the loop so that the record has one while it runs, and again
    // after the intensity.
    d.MakeCaption();
    if (!BuildTiltedPropagator(s, d.sliceThickness, control ? &propagator : nullptr))
        return false;
    const gpuError_t e = RunMultisliceGpu(s, d, table, fftMode, control ? &slices : nullptr, recordSlices);
    if (e != gpuSuccess) {
        // Only a GPU failure is reported here. The other false returns come from calls that handle
        // their own messages or logs.
        ReportGpuFailure(e);
        return false;
    }
    d.CalcIntensity();
    d.MakeCaption();
    return true;
}

bool RunNDiffPattern(ClusterSpecimen& s, const NDiffPattern& pattern, const DiffractionRecord* previous,
                     DiffractionRecord& d, GpuDeviceTable& table, RunControl* control)
{
    // The window thickness stands until the loop ends; then the pattern's full thickness replaces
    // it.
    d.thickness = pattern.windowThickness;
    if (!previous) {
        // The grating and the propagator ask at the control's check points
        // and leave its bar to the propagations.
        struct AsksOnly final : RunControl {
            explicit AsksOnly(RunControl* run) : run(run) {}
            bool KeepRunning() override { return RunGoesOn(run); }
            const std::atomic<int>* RunFlag() const override { return run ? run->RunFlag() : nullptr; }
            RunControl* run;
        } asks(control);
        RunControl* ask = control ? &asks : nullptr;
        if (!BuildPhaseGratingDiff(s, d, ask) || !BuildTiltedPropagator(s, d.sliceThickness, ask))
            return false;
        if (!RunCrystalSliceLoopCpu(table, CrystalLoopOf(s, pattern.propagations), d.waveRe.data(), d.waveIm.data(),
                                    nullptr, control))
            return false;
    } else {
        // The previous wave must match the grid exactly before it is copied.
        if (previous->waveRe.size() != d.GridSize() || previous->waveIm.size() != d.GridSize()) {
            LogLine("n-Diff(MSS): the previous pattern does not match the grid");
            return false;
        }
        if (!d.AllocWaveArrays())
            return false;
        std::copy(previous->waveRe.begin(), previous->waveRe.end(), d.waveRe.begin());
        std::copy(previous->waveIm.begin(), previous->waveIm.end(), d.waveIm.begin());
        // Only this member's propagations are added to the previous wave. totalPropagations counts
        // them all.
        if (!RunCrystalThicknessContinuation(table, CrystalLoopOf(s, pattern.propagations), d.waveRe.data(),
                                             d.waveIm.data(), control))
            return false;
    }
    d.propagations = pattern.totalPropagations;
    d.thickness = pattern.thickness;
    d.MakeCaption();
    d.CalcIntensity();
    return true;
}
