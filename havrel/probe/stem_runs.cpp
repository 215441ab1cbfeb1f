#include "havrel/probe/stem_runs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include "havrel/core/element_tables.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/stem_probe_wrappers.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/multislice/absorptive_potential.h"
#include "havrel/multislice/cluster_potential.h"
#include "havrel/multislice/embedding_layers.h"
#include "havrel/multislice/stem_specimen_potential.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/run_meter.h"
#include "havrel/probe/run_stop_note.h"
#include "havrel/probe/slice_host_tables.h"
#include "havrel/probe/stem_device_buffers.h"
#include "havrel/probe/stem_probe_wave.h"
#include "havrel/probe/stem_slice_propagation.h"

namespace {

// Degrees per mrad (180 / pi / 1000).
constexpr double kDegPerMrad = 0.057295779513;
constexpr float kTwoPiF = 2.0f * 3.141593f;

enum class Kind { Plain, Chromatic, FrozenPhonon };

bool Failed(gpuError_t e)
{
    ReportGpuFailure(e == gpuSuccess ? gpuErrorUnknown : e);
    return false;
}

bool Ok(gpuError_t e, gpuError_t& error)
{
    if (e != gpuSuccess && error == gpuSuccess)
        error = e;
    return e == gpuSuccess;
}

bool Launched(bool ok, gpuError_t& error)
{
    if (!ok && error == gpuSuccess) {
        const gpuError_t last = gpuGetLastError();
        error = last != gpuSuccess ? last : gpuErrorLaunchFailure;
    }
    return ok;
}

// The device arrays of one amorphous layer: absorptive potential and
// transmission function of every layer slice (N each). Released with the
// device they were made on selected.
struct LayerArrays {
    int device = 0;
    int slices = 0;
    DeviceArray<float> absPot, re, im;
    ~LayerArrays() { Release(); }
    void Release()
    {
        if (!absPot.get() && !re.get() && !im.get())
            return;
        int current = 0;
        gpuGetDevice(&current);
        gpuSetDevice(device);
        absPot.Release();
        re.Release();
        im.Release();
        gpuSetDevice(current);
    }
    StemLayerSlices View() const { return {absPot.get(), re.get(), im.get()}; }
};

// The simulator's defocus, lowered for an upper layer, back as it was on
// every way out of the run.
class DefocusGuard {
public:
    explicit DefocusGuard(ProbeParameters& p) : p_(p), df_(p.m_df) {}
    ~DefocusGuard()
    {
        if (lowered_) {
            p_.m_df = df_;
            Reduce_Aberration_Coefficients(p_);
        }
    }
    void Lower(float by)
    {
        p_.m_df = df_ - by;
        Reduce_Aberration_Coefficients(p_);
        lowered_ = true;
    }

private:
    ProbeParameters& p_;
    float df_;
    bool lowered_ = false;
};

// One scan point's work on one device.
struct DeviceScan {
    int device = 0;
    SliceWave wave;
    StemProbeBuffers buffers;
    StemLayerSlices top, bottom;
    int nTop = 0, nBottom = 0;
};

// What every pass of a scan shares.
struct ScanJob {
    ProbeParameters probe;  // the pass's optics (defocus offset applied)
    float dkx = 0.0f, dky = 0.0f;
    int n = 0;
    int pointsX = 0, pointsY = 0;
    float x0 = 0.0f, y0 = 0.0f, stepX = 0.0f, stepY = 0.0f;
    double weight = 1.0;
    double sigma = 0.0;
    int frozen = 0;
    int slices = 0;
};

// The probe (n x n, host) onto the device: the rows of frequency up to
// `reach` (rows 0 .. reach and n - reach .. n - 1) copied; the rows between
// them (zero on the host) are left to Gpu_Fft_2D_Forward_NN_Band, which
// takes them as zeros.
bool UploadProbe(float* device, const float* host, int n, int reach, gpuError_t& error)
{
    const std::size_t row = static_cast<std::size_t>(n);
    if (reach < 0 || 2 * reach + 1 >= n)
        return Ok(gpuMemcpy(device, host, row * row * sizeof(float), gpuMemcpyHostToDevice), error);
    const std::size_t head = static_cast<std::size_t>(reach) + 1, tail = static_cast<std::size_t>(reach);
    const std::size_t middle = row - head - tail;
    return Ok(gpuMemcpy(device, host, head * row * sizeof(float), gpuMemcpyHostToDevice), error) &&
           (tail == 0 || Ok(gpuMemcpy(device + (head + middle) * row, host + (head + middle) * row,
                                      tail * row * sizeof(float), gpuMemcpyHostToDevice),
                            error));
}

// The lines first .. first + count - 1 on the calling thread's current
// device. `afterPoint` is asked after every point (empty: never), `keepLine`
// before every line (null: never); either false ends the scan (`stopped`).
// `counter` (may be null) counts the points scanned for the starter of a
// multi-device pass. False when the device failed (error set).
// `afterSlice` (empty: never) is asked after every specimen slice of a point
// but its last: false ends the scan with the point in hand unfinished.
bool ScanLines(const ScanJob& j, const DeviceScan& d, int first, int count, const std::function<bool()>& afterPoint,
               const std::atomic<int>* keepLine, std::atomic<long long>* counter, int& pointsDone, bool& stopped,
               gpuError_t& error, const std::function<bool()>& afterSlice = {})
{
    const std::size_t pixels = static_cast<std::size_t>(j.n) * static_cast<std::size_t>(j.n);
    std::vector<float> re(pixels), im(pixels);
    const int reach = StemProbeRowReach(j.probe, j.dky);
    StemScanPoint point;
    point.points = j.pointsX * j.pointsY;
    point.sigma = j.sigma;
    point.frozenPhonon = j.frozen;
    for (int iy = first; iy < first + count; ++iy) {
        if (keepLine && keepLine->load() == 0) {
            stopped = true;
            return true;
        }
        const float y = j.y0 + static_cast<float>(iy) * j.stepY;
        for (int ix = 0; ix < j.pointsX; ++ix) {
            const float x = j.x0 + static_cast<float>(ix) * j.stepX;
            // Only the rows of the aperture disc change from point to point;
            // the others stay zero on the host since the start, and the
            // transform takes them as zeros on the device.
            Build_Probe_Wave_Rows(j.probe, re.data(), im.data(), j.dkx, j.dky, x, y, 1, reach);
            point.p = iy * j.pointsX + ix;
            bool cut = false;
            const bool ok =
                UploadProbe(d.wave.re, re.data(), j.n, reach, error) &&
                UploadProbe(d.wave.im, im.data(), j.n, reach, error) &&
                Launched(Gpu_Fft_2D_Forward_NN_Band(d.wave.re, d.wave.im, j.n, d.wave.plan, reach), error) &&
                (d.nTop < 1 || Launched(PropagateStemProbeRecorded(d.wave, d.buffers, d.top, point, j.weight, d.nTop,
                                                                   j.slices, 0),
                                        error)) &&
                Launched(PropagateStemProbeOnDevice(d.wave, d.buffers, point, j.weight, j.slices, afterSlice, &cut),
                         error) &&
                (cut || d.nBottom < 1 || Launched(PropagateStemProbeRecorded(d.wave, d.buffers, d.bottom, point, j.weight,
                                                                      d.nBottom, j.slices, 1),
                                           error));
            if (!ok)
                return false;
            if (cut) {
                stopped = true;
                return true;
            }
            ++pointsDone;
            if (counter)
                counter->fetch_add(1);
            if (afterPoint && !afterPoint()) {
                stopped = true;
                return true;
            }
        }
    }
    return true;
}

// One per-device worker of a multi-device pass.
struct StemThreadArgs {
    const ScanJob* job = nullptr;
    DeviceScan scan;
    int first = 0, count = 0;
    const std::atomic<int>* runFlag = nullptr;
    std::atomic<long long>* counter = nullptr;
    // Out.
    int pointsDone = 0;
    bool stopped = false;
    bool ok = false;
    gpuError_t error = gpuSuccess;
    std::atomic<bool> finished{false};
};

void StemScanGpuThread(StemThreadArgs* a)
{
    if (gpuSetDevice(a->scan.device) != gpuSuccess) {
        a->error = gpuErrorInvalidDevice;
        a->finished = true;
        return;
    }
    a->ok = ScanLines(*a->job, a->scan, a->first, a->count, {}, a->runFlag, a->counter, a->pointsDone, a->stopped,
                      a->error);
    // The lines are complete before the starter reads them.
    const gpuError_t sync = gpuDeviceSynchronize();
    if (a->ok && sync != gpuSuccess) {
        a->ok = false;
        a->error = sync;
    }
    a->finished = true;
}

// Builds the upper or lower layer: nL slices of random atoms of one element
// (the layer atom count per slice, the last slice its share), each slice's
// absorptive potential and transmission function.
bool BuildLayer(int nL, float thickness, float dz, LayerArrays& L, const float* mapA, const float* mapB,
                const ClusterBox& box, int z, float density, double sigma, int n, const GpuFftPlan& plan,
                EmbeddingRandom& random, RunControl* control, RunMeterTicks& work, bool& stopped, gpuError_t& error)
{
    const std::size_t pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    gpuGetDevice(&L.device);
    L.slices = nL;
    DeviceArray<float> scratch, acc, phases;
    if (!Ok(L.absPot.Allocate(static_cast<std::size_t>(nL) * pixels), error) ||
        !Ok(L.re.Allocate(static_cast<std::size_t>(nL) * pixels), error) ||
        !Ok(L.im.Allocate(static_cast<std::size_t>(nL) * pixels), error) || !Ok(scratch.Allocate(pixels), error) ||
        !Ok(acc.Allocate(pixels), error) || !Ok(phases.Allocate(4 * static_cast<std::size_t>(n)), error) ||
        !Ok(gpuMemset(acc.get(), 0, pixels * sizeof(float)), error))
        return false;
    const int perSlice = Stem_Layer_Atoms(box.a, box.b, dz, density, z);
    const int last = PlanAmorphousLayer(thickness, dz, perSlice).lastAtoms;
    const float area = static_cast<float>(box.a * box.b);
    const float sigmaP = static_cast<float>(47.87774 * sigma / (box.a * box.b));
    const float absScale = kStemPotentialFactor / area;
    const float unit = 1.0f / 4294967295.0f;
    float* t = phases.get();
    for (int s = 0; s < nL; ++s) {
        const std::size_t off = static_cast<std::size_t>(s) * pixels;
        float* re = L.re.get() + off;
        float* im = L.im.get() + off;
        float* ab = L.absPot.get() + off;
        if (!Ok(gpuMemset(re, 0, pixels * sizeof(float)), error) || !Ok(gpuMemset(im, 0, pixels * sizeof(float)), error) ||
            !Ok(gpuMemset(ab, 0, pixels * sizeof(float)), error) ||
            !Ok(gpuMemset(scratch.get(), 0, pixels * sizeof(float)), error))
            return false;
        const int atoms = s == nL - 1 ? last : perSlice;
        for (int i = 0; i < atoms; ++i) {
            // A check point before every atom (each is a pass over the grid);
            // a stopped layer is never used.
            if (!RunGoesOn(control)) {
                stopped = true;
                return true;
            }
            const float x = static_cast<float>(random.Next()) * unit;
            const float y = static_cast<float>(random.Next()) * unit;
            if (!Launched(Launch_Calc_Cos_Sin(t, t + n, t + 2 * n, t + 3 * n, kTwoPiF * x, kTwoPiF * y, n, n), error) ||
                !Launched(Launch_Cuda_calc_sctrng_fctr_STEM_L(re, im, mapA, mapB, ab, scratch.get(), n, n, t), error))
                return false;
            work.Add(kAtomWithAbsorptionTicks);
        }
        if (!Launched(Gpu_Fft_2D_Inverse_Accumulate(ab, scratch.get(), acc.get(), n, absScale, plan), error) ||
            !Launched(Gpu_Fft_2D_Inverse(re, im, n, 0, plan), error) ||
            !Launched(Launch_Calc_PhaseGrating_Prepare_STEM(re, im, re, sigmaP, n, n), error))
            return false;
        work.Add(2 * kTicksPerTransform);
    }
    return Ok(gpuDeviceSynchronize(), error);
}

// A copy of a layer on another device.
bool CopyLayer(const LayerArrays& from, int device, int pixelsPerSlice, LayerArrays& to, gpuError_t& error)
{
    to.device = device;
    to.slices = from.slices;
    const std::size_t count = static_cast<std::size_t>(from.slices) * static_cast<std::size_t>(pixelsPerSlice);
    gpuSetDevice(device);
    for (auto [src, dst] : {std::pair{&from.absPot, &to.absPot}, std::pair{&from.re, &to.re}, std::pair{&from.im, &to.im}}) {
        if (!Ok(dst->Allocate(count), error) ||
            !Ok(gpuMemcpyPeer(dst->get(), device, src->get(), from.device, count * sizeof(float)), error))
            return false;
    }
    return true;
}

// Everything a run owns; every device array is released when it goes.
struct Run {
    int n = 0;
    ClusterGrid grid;
    std::vector<ClusterSpecies> species;
    int capacity = 1;   // S of the geometry
    int slices = 0;     // built
    double thickness = 0.0;
    double z0 = 0.0;
    int atomTotal = 0;
    int points = 0;
    GpuFftPlan plan{};
    int device = 0;
    DeviceArray<float> waveRe, waveIm, propRe, propIm, scratch, absPot, transRe, transIm, tdsSum, tdsSlices, adfSlices;
    DeviceArray<int> detector;
    // StemReciprocalColumnsRead of the propagator and the detector (the
    // devices' copies are the same).
    std::vector<unsigned char> columnsRead;
    // StemDetectorByColumn of the detector list, when the propagation steps
    // take it.
    std::vector<int> detectorByColumn;
    bool propagationStep = false;
    DeviceArray<float> layerMapA, layerMapB;
    LayerArrays top, bottom;
    int nTop = 0, nBottom = 0;
    // Several devices: their buffers and layer copies.
    StemDeviceBuffers perDevice;
    std::vector<std::unique_ptr<LayerArrays>> deviceTop, deviceBottom;
    ~Run()
    {
        deviceTop.clear();
        deviceBottom.clear();
        perDevice.Free_STEM_Device_Buffers();
        gpuSetDevice(device);
    }
};

StemSpecimenJob JobOf(const StemRunSettings& s, const ProbeParameters& probe, Run& r)
{
    StemSpecimenJob job;
    job.species = &r.species;
    job.tables = s.tables;
    job.box = s.box;
    job.grid = r.grid;
    job.cellArea = s.box.a * s.box.b;
    job.sigma = s.sigma;
    job.lambda = probe.m_lambda;
    job.voltage = probe.m_voltage;
    job.dz = s.sliceDz;
    job.viewPoint = s.viewPoint;
    job.scatteringFactors = s.scatteringFactors;
    job.nSlices = r.capacity;
    job.startDepth = r.z0;
    job.atomTotal = r.atomTotal;
    job.detectorInner = s.detInner;
    job.detectorOuter = s.detOuter;
    return job;
}

// The result record before the scan.
bool PrepareRecord(const StemRunSettings& s, const ProbeParameters& probe, Run& r, DiffractionRecord& d)
{
    d.isCluster = 1;
    d.resultKind = 3;
    d.nx = d.ny = r.n;
    d.dispSize = 512;
    d.maxH = d.maxK = r.n / 2 - 1;
    d.axisX.step = r.grid.dkx;
    d.axisY.step = r.grid.dky;
    d.cosGammaStar = 0.0;
    d.sinGammaStar = 1.0;
    d.sigma = s.sigma;
    d.sliceThickness = s.sliceDz;
    d.thickness = r.thickness;
    d.name = s.fileName;
    d.tem.accVoltage = probe.m_voltage;
    d.tem.wavelength = probe.m_lambda;
    d.tem.cs = probe.m_Cs;
    d.tem.defocus = probe.m_df;
    d.tem.condenserAperture = probe.m_alpha;
    d.tem.detectorInner = s.detInner;
    d.tem.detectorOuter = s.detOuter;
    d.scanStep = s.stepX;
    d.scanPixel = s.stepY;
    d.stemRun.detectorInner = s.detInner;
    d.stemRun.detectorOuter = s.detOuter;
    d.stemRun.detectorShiftX = s.detShiftX;
    d.stemRun.detectorShiftY = s.detShiftY;
    d.stemRun.sliceThickness = s.sliceDz;
    d.stemRun.scanAreaX = s.scanX;
    d.stemRun.scanAreaY = s.scanY;
    d.stemRun.beamX = s.entranceX;
    d.stemRun.beamY = s.entranceY;
    d.stemRun.gridSize = r.n;
    d.stemRun.tiltAmp = s.tiltAmp;
    d.stemRun.tiltAz = s.tiltAzm;
    return d.AllocWaveArrays() && d.AllocSliceImages(s.pointsX, s.pointsY, r.capacity) &&
           d.SetStemImage1Size(s.pointsX, s.pointsY) && d.SetStemImage2Size(s.pointsX, s.pointsY);
}

// The run's memory against what the devices and the host have free, before
// anything is allocated: "GPU memory over flow!!" when it does not fit.
bool FitsInMemory(const StemRunSettings& s, const Run& r, GpuDeviceTable& table, Kind kind, bool multi)
{
    StemRunShape shape;
    shape.n = r.n;
    shape.slices = r.capacity;
    shape.points = r.points;
    shape.species = static_cast<int>(s.species.size());
    shape.frozen = kind == Kind::FrozenPhonon;
    const bool layers = !shape.frozen && s.layers.Any();
    if (layers) {
        shape.layerMaps = true;
        shape.layerSlices = Stem_Layer_Slices(s.layers.upperThickness, s.sliceDz) +
                            Stem_Layer_Slices(s.layers.lowerThickness, s.sliceDz);
    }
    shape.devices = multi ? static_cast<int>(table.UsableDevices().size()) : 1;
    const StemRunMemory need = Stem_Run_Memory(shape);
    table.SelectCudaDevice();
    if (Stem_Run_Fits(need, table, multi, gpuUsingCudaBackend() ? -1 : ReadMemoryForRuns()))
        return true;
    LogLine(StrPrintf("STEM: the run needs %.0f MB on its device, %.0f MB on each further device and %.0f MB "
                      "on the host",
                      static_cast<double>(need.buildDevice) / 1e6, static_cast<double>(need.otherDevice) / 1e6,
                      static_cast<double>(need.host) / 1e6));
    AfxMessageBox(kGpuMemoryOverflow);
    return false;
}

// Geometry, the record, the run's arrays on the current device, the
// propagator and the detector list.
bool Prepare(const StemRunSettings& s, const ProbeParameters& probe, GpuDeviceTable& table, Run& r,
             DiffractionRecord& d, Kind kind, bool multi)
{
    r.n = probe.m_n;
    if (!IsFftSizeSupported(r.n)) {
        AfxMessageBox(kFftSizeMessage);
        return false;
    }
    if (!s.tables || !(s.sliceDz > 0.0f) || !(s.box.a > 0.0) || !(s.box.b > 0.0) || !(probe.m_lambda > 0.0f)) {
        LogLine("STEM: element tables, slice thickness, cell or wavelength missing");
        AfxMessageBox(kGpuCalculationFailed);
        return false;
    }
    r.species = s.species;
    TiltClusterAtoms(r.species, s.box, s.tiltAmp * kDegPerMrad, s.tiltAzm);
    float zmin = 1e10f, zmax = -1e10f;
    SortAtomsByZ(r.species, s.box, s.viewPoint, zmin, zmax);
    r.atomTotal = ClusterAtomCount(r.species);
    if (r.atomTotal < 1) {
        AfxMessageBox(kEmptyClusterMessage);
        return false;
    }
    const double dz = s.sliceDz;
    // The slices from the double-precision depths, under the walk's rule.
    const ClusterSlicePlan slicing =
        PlanClusterSlices(ClusterDepthRangeOf(r.species, s.box), dz, WalkDirectionForViewPoint(s.viewPoint));
    r.capacity = std::max(slicing.nslices, 1);
    // The thickness the probe crosses: every slice is dz thick, so N slices
    // span N dz (the atoms' own depth range is one slice less).
    r.thickness = r.capacity * dz;
    r.z0 = slicing.firstBoundary;
    if (r.capacity > kMaxSlices) {
        AfxMessageBox(kTooManySlicesMessage);
        return false;
    }
    r.grid = ClusterGridForBox(s.box, r.n, r.n);
    r.points = s.pointsX * s.pointsY;
    if (!FitsInMemory(s, r, table, kind, multi))
        return false;
    if (!PrepareRecord(s, probe, r, d))
        return false;
    std::vector<float> propRe, propIm;
    d.stemRun.bandLimitMrad = BuildClusterPropagator(propRe, propIm, r.n, r.n, r.grid.dkx, r.grid.dky, 0.0, dz,
                                                     probe.m_lambda, Stem_Aperture_Factor(s.reciprocalAp));
    gpuError_t e = gpuSuccess;
    if (!Init_Gpu_Fft_Plans(r.n, r.n, table, &e))
        return Failed(e);
    table.SelectCudaDevice();
    gpuGetDevice(&r.device);
    const GpuFftPlan* plan = table.CurrentFftPlan();
    if (!plan)
        return Failed(gpuErrorInvalidDevice);
    r.plan = *plan;
    const std::size_t pixels = static_cast<std::size_t>(r.n) * static_cast<std::size_t>(r.n);
    const std::size_t stack = static_cast<std::size_t>(r.capacity) * pixels;
    const std::size_t table2 = static_cast<std::size_t>(r.capacity) * static_cast<std::size_t>(r.points);
    // The stacks are written slice by slice before the scan reads them, and
    // only the slices built are read: they are not cleared. A frozen-phonon
    // run has no absorptive stack and no thermal-diffuse tables.
    const bool frozen = kind == Kind::FrozenPhonon;
    for (auto [a, count, clear] :
         {std::tuple{&r.waveRe, pixels, true}, std::tuple{&r.waveIm, pixels, true},
          std::tuple{&r.propRe, pixels, false}, std::tuple{&r.propIm, pixels, false},
          std::tuple{&r.scratch, pixels, true}, std::tuple{&r.absPot, frozen ? std::size_t{0} : stack, false},
          std::tuple{&r.transRe, stack, false}, std::tuple{&r.transIm, stack, false},
          std::tuple{&r.tdsSum, frozen ? std::size_t{0} : static_cast<std::size_t>(r.points), true},
          std::tuple{&r.tdsSlices, frozen ? std::size_t{0} : table2, true}, std::tuple{&r.adfSlices, table2, true}}) {
        if (count == 0)
            continue;
        if (!Ok(a->Allocate(count), e) || (clear && !Ok(gpuMemset(a->get(), 0, count * sizeof(float)), e)))
            return Failed(e);
    }
    if (!Ok(r.propRe.Upload(propRe.data(), pixels), e) || !Ok(r.propIm.Upload(propIm.data(), pixels), e))
        return Failed(e);
    DetectorAnnulus det;
    det.inner = s.detInner;
    det.outer = s.detOuter;
    det.shiftX = s.detShiftX;
    det.shiftY = s.detShiftY;
    if (!Upload_Detector_Mask(d, det, probe.m_lambda, r.detector))
        return false;
    SliceWave wave;
    wave.n = r.n;
    wave.propRe = r.propRe.get();
    wave.propIm = r.propIm.get();
    StemReciprocalColumnsRead(wave, r.detector.get(), static_cast<int>(r.detector.size()), r.columnsRead);
    r.propagationStep = StemDetectorByColumn(r.detector.get(), static_cast<int>(r.detector.size()), r.n,
                                             r.detectorByColumn);
    return true;
}

// The element maps and the two layers (plain and chromatic runs): the maps also serve the
// ice embedding. The defocus is lowered by the upper layer's depth.
// A pass of the probe through one slice at one scan point, the unit of the
// run's work, takes about two and a half transforms of the grid (the
// wave's two transforms, the products and the detector sums).
constexpr long long kScanSliceTicks = 5 * kTicksPerTransform / 2;

// Ticks of work as units of the run's (at least one).
long long UnitsOfTicks(long long ticks) { return std::max(1LL, (ticks + kScanSliceTicks - 1) / kScanSliceTicks); }

// The work of the amorphous layers, in ticks: the element's two maps, and
// every layer slice's atoms and transforms.
long long LayerTicks(const StemRunSettings& s)
{
    const StemLayerSettings& L = s.layers;
    const int z = ElementLookup::AtomicNumberFromSymbol(L.element);
    const int perSlice = z < 1 ? 0 : Stem_Layer_Atoms(s.box.a, s.box.b, s.sliceDz, L.density, z);
    long long ticks = kElasticMapTicks + kAbsorptiveMapTicks;
    for (const float t : {L.upperThickness, L.lowerThickness}) {
        const int slices = Stem_Layer_Slices(t, s.sliceDz);
        if (slices < 1)
            continue;
        const long long atoms =
            static_cast<long long>(slices - 1) * perSlice + PlanAmorphousLayer(t, s.sliceDz, perSlice).lastAtoms;
        ticks += slices * 2 * kTicksPerTransform + atoms * kAtomWithAbsorptionTicks;
    }
    return ticks;
}

bool PrepareLayers(const StemRunSettings& s, ProbeParameters& probe, GpuDeviceTable& table, Run& r,
                   DefocusGuard& defocus, EmbeddingRandom& random, RunControl* control, RunMeter& meter,
                   long long layerUnits, bool& stopped)
{
    RunMeterTicks work(meter, layerUnits, LayerTicks(s));
    const StemLayerSettings& L = s.layers;
    const std::size_t pixels = static_cast<std::size_t>(r.n) * static_cast<std::size_t>(r.n);
    gpuError_t e = gpuSuccess;
    const int z = s.tables->LookUpDoyleTurnerParams(L.element);
    if (z < 1)
        return false;  // the lookup told it
    if (!Ok(r.layerMapA.Allocate(pixels), e) || !Ok(r.layerMapB.Allocate(pixels), e))
        return Failed(e);
    if (!BuildElementScatteringMapGpu(L.element.c_str(), r.layerMapA.get(), L.debyeB, r.grid, s.scatteringFactors,
                                      *s.tables, &e))
        return e == gpuSuccess ? false : Failed(e);
    work.Add(kElasticMapTicks);
    AbsorptiveMapJob job;
    job.grid = r.grid;
    job.scatteringFactors = s.scatteringFactors;
    job.sMin = DetectorScatteringS(s.detInner, probe.m_lambda);
    job.sMax = DetectorScatteringS(s.detOuter, probe.m_lambda);
    job.voltage = probe.m_voltage;
    const long long mapStart = work.Done();
    job.stepDone = [&](int step) { work.To(mapStart + kAbsorptiveMapTicks * step / kAbsorptiveMapSteps); };
    if (!BuildElementAbsorptiveMapGpu(L.element.c_str(), r.layerMapB.get(), L.debyeB, job, *s.tables, table, &e))
        return e == gpuSuccess ? false : Failed(e);
    work.To(mapStart + kAbsorptiveMapTicks);
    table.SelectCudaDevice();
    r.nTop = Stem_Layer_Slices(L.upperThickness, s.sliceDz);
    r.nBottom = Stem_Layer_Slices(L.lowerThickness, s.sliceDz);
    if (r.nTop > 0) {
        defocus.Lower(static_cast<float>(r.nTop) * s.sliceDz);
        if (!BuildLayer(r.nTop, L.upperThickness, s.sliceDz, r.top, r.layerMapA.get(), r.layerMapB.get(), s.box, z,
                        L.density, s.sigma, r.n, r.plan, random, control, work, stopped, e))
            return Failed(e);
        if (stopped)
            return true;
    }
    if (r.nBottom > 0 &&
        !BuildLayer(r.nBottom, L.lowerThickness, s.sliceDz, r.bottom, r.layerMapA.get(), r.layerMapB.get(), s.box, z,
                    L.density, s.sigma, r.n, r.plan, random, control, work, stopped, e))
        return Failed(e);
    work.Finish();
    return true;
}

// The check points of a slice build: before every scattering map, before
// the atoms of every species of a slice and after every slice. The bar
// moves over the build's `units` of the run's work as the builder tells its
// steps done. A stop ends the build at once; the stacks may then hold a part
// of the slices and none of them is scanned.
class WatchedStemBuild final : public StemSliceSink {
public:
    WatchedStemBuild(StemSliceSink& inner, RunControl* control, RunMeter& meter, long long units)
        : inner_(inner), control_(control), meter_(meter), base_(meter.Done()), units_(units)
    {
    }
    void Worked(long long done, long long total) override
    {
        RunMeterTicks(meter_, base_, units_, total).To(done);
    }
    bool TakeSlice(const StemSliceData& slice) override
    {
        if (!inner_.TakeSlice(slice))
            return false;
        Ask();
        return true;
    }
    bool NeedsHostPotential() const override { return inner_.NeedsHostPotential(); }
    bool StopAtSlice(int, int) override { return stopped_; }
    bool StopWhileBuilding(int, int) override
    {
        Ask();
        return stopped_;
    }
    bool Stopped() const { return stopped_; }

private:
    void Ask()
    {
        if (!stopped_ && control_ && !control_->KeepRunning())
            stopped_ = true;
    }
    StemSliceSink& inner_;
    RunControl* control_;
    RunMeter& meter_;
    long long base_;
    long long units_;
    bool stopped_ = false;
};

// The slices of a building pass into the run's stacks. `stopped`: the user
// stopped the build (true is returned; the stacks are not to be scanned).
bool BuildSlices(const StemRunSettings& s, const ProbeParameters& probe, GpuDeviceTable& table, Run& r, Kind kind,
                 const StemAmorphousEmbedding* embedding, StemRunResult& out, RunControl* control, RunMeter& meter,
                 long long units, bool& stopped)
{
    const StemSpecimenJob job = JobOf(s, probe, r);
    const bool frozen = kind == Kind::FrozenPhonon;
    StemStoredSlices stacks(r.transRe.get(), r.transIm.get(), frozen ? nullptr : r.absPot.get(), r.capacity, r.n,
                            s.sigma);
    WatchedStemBuild sink(stacks, control, meter, units);
    StemBuildResult b;
    if (frozen)
        b = BuildTdsPotentialGpu(job, table, sink);
    else if (embedding)
        b = BuildPotentialWithAmorphousGpu(job, table, sink, 1.0, *embedding);
    else
        b = BuildComplexPotentialGpu(job, table, sink, 1.0);
    stopped = sink.Stopped();
    table.SelectCudaDevice();
    if (b.status != StemPotentialStatus::Ok)
        return false;  // told by the builder
    if (stopped)
        return true;
    r.slices = b.slicesBuilt;
    if (out.placedAfterSlice.empty())
        out.placedAfterSlice = b.placedAfterSlice;
    if (out.potRe.empty()) {
        out.potRe = b.potRe;
        out.potIm = b.potIm;
        if (r.thickness > 0.0) {
            for (float& v : out.potRe)
                v = static_cast<float>(v / r.thickness);
            for (float& v : out.potIm)
                v = static_cast<float>(v / r.thickness);
        }
    }
    return true;
}

// The buffers of every usable device for the slices just built, and the
// layer copies.
bool SpreadOverDevices(GpuDeviceTable& table, Run& r, int frozen)
{
    StemDeviceSources src;
    src.sourceDevice = r.device;
    src.n = r.n;
    src.nSlices = r.slices;
    src.propRe = r.propRe.get();
    src.propIm = r.propIm.get();
    src.transRe = r.transRe.get();
    src.transIm = r.transIm.get();
    src.absPot = frozen ? nullptr : r.absPot.get();
    src.detectorPixels = r.detector.get();
    src.detectorPixelCount = static_cast<int>(r.detector.size());
    src.shareOnSource = true;  // the run's own arrays outlive the per-device buffers (~Run)
    if (r.perDevice.TableSize() == 0)
        r.perDevice.Create_Gpu_Buffer_Tables(table.deviceCount);
    if (!r.perDevice.Alloc_STEM_Device_Buffers(table, src, r.points, frozen))
        return false;  // told
    const int pixels = r.n * r.n;
    if (r.deviceTop.empty() && (r.nTop > 0 || r.nBottom > 0)) {
        gpuError_t e = gpuSuccess;
        for (int d : table.UsableDevices()) {
            auto t = std::make_unique<LayerArrays>();
            auto b = std::make_unique<LayerArrays>();
            if ((r.nTop > 0 && !CopyLayer(r.top, d, pixels, *t, e)) ||
                (r.nBottom > 0 && !CopyLayer(r.bottom, d, pixels, *b, e))) {
                gpuSetDevice(r.device);
                return Failed(e);
            }
            r.deviceTop.resize(static_cast<std::size_t>(table.deviceCount) + 1);
            r.deviceBottom.resize(static_cast<std::size_t>(table.deviceCount) + 1);
            r.deviceTop[static_cast<std::size_t>(d)] = std::move(t);
            r.deviceBottom[static_cast<std::size_t>(d)] = std::move(b);
        }
        gpuSetDevice(r.device);
    }
    return true;
}

// The detector list checked once for the scan's points (the list is in
// place before the scan starts).
int DetectorAscending(const DeviceScan& d)
{
    return StemDetectorListAscending(d.buffers.detectorPixels, d.buffers.detectorPixelCount, d.wave.n * d.wave.n) ? 1
                                                                                                                : 0;
}

DeviceScan ScanOnDevice(const Run& r, int device, bool own)
{
    DeviceScan d;
    d.device = device;
    d.wave.n = r.n;
    d.nTop = r.nTop;
    d.nBottom = r.nBottom;
    if (own) {
        d.wave.re = r.waveRe.get();
        d.wave.im = r.waveIm.get();
        d.wave.propRe = r.propRe.get();
        d.wave.propIm = r.propIm.get();
        d.wave.plan = r.plan;
        d.buffers.tdsSum = r.tdsSum.get();
        d.buffers.tdsSlices = r.tdsSlices.get();
        d.buffers.adfSlices = r.adfSlices.get();
        d.buffers.absPot = r.absPot.get();
        d.buffers.transRe = r.transRe.get();
        d.buffers.transIm = r.transIm.get();
        d.buffers.scratch = r.scratch.get();
        d.buffers.detectorPixels = r.detector.get();
        d.buffers.detectorPixelCount = static_cast<int>(r.detector.size());
        d.top = r.top.View();
        d.bottom = r.bottom.View();
        d.buffers.detectorAscending = DetectorAscending(d);
        d.buffers.columnsRead = r.columnsRead.empty() ? nullptr : r.columnsRead.data();
        d.buffers.detectorByColumn = r.detectorByColumn.data();
        d.buffers.propagationStep = r.propagationStep;
        return d;
    }
    const StemDeviceBuffers& b = r.perDevice;
    const std::size_t k = static_cast<std::size_t>(device);
    d.wave.re = b.m_gpuWaveRe[k];
    d.wave.im = b.m_gpuWaveIm[k];
    d.wave.propRe = b.m_gpuPropRe[k];
    d.wave.propIm = b.m_gpuPropIm[k];
    d.buffers.tdsSum = b.m_gpuTdsSum[k];
    d.buffers.tdsSlices = b.m_gpuTdsSlices[k];
    d.buffers.adfSlices = b.m_gpuAdfSlices[k];
    d.buffers.absPot = b.m_gpuAbsPot[k];
    d.buffers.transRe = b.m_gpuTransRe[k];
    d.buffers.transIm = b.m_gpuTransIm[k];
    d.buffers.scratch = b.m_gpuScratch[k];
    d.buffers.detectorPixels = b.m_gpuDetectorPixels[k];
    d.buffers.detectorPixelCount = b.detectorPixelCount;
    if (k < r.deviceTop.size() && r.deviceTop[k])
        d.top = r.deviceTop[k]->View();
    if (k < r.deviceBottom.size() && r.deviceBottom[k])
        d.bottom = r.deviceBottom[k]->View();
    d.buffers.detectorAscending = DetectorAscending(d);
    d.buffers.columnsRead = r.columnsRead.empty() ? nullptr : r.columnsRead.data();
    d.buffers.detectorByColumn = r.detectorByColumn.data();
    d.buffers.propagationStep = r.propagationStep;
    return d;
}

// One pass over several devices: clear their tables, start one worker per
// usable device, wait in ascending order (asking the control meanwhile and
// moving the progress by `unitsPerPoint` for every point scanned), add each
// device's lines into the result. A stop seen while waiting clears the flag
// the workers read before each line, so every line a worker scanned is
// whole. A pass that did not scan all its lines is added only when
// `keepPartial` (the run's first pass); `rowsWhole` then marks its lines.
bool MultiDevicePass(GpuDeviceTable& table, Run& r, const ScanJob& job, StemRunControl* control, RunMeter& meter,
                     long long unitsPerPoint, bool keepPartial, DiffractionRecord& d, bool& passWhole,
                     bool& stopRequested, std::vector<uint8_t>& rowsWhole)
{
    const std::vector<GpuWorkShare> shares = SplitOverUsableDevices(table, job.pointsY);
    const std::size_t P = static_cast<std::size_t>(r.points);
    const std::size_t SP = static_cast<std::size_t>(r.slices) * P;
    gpuError_t e = gpuSuccess;
    std::atomic<int> lineFlag{1};
    std::atomic<long long> counter{0};
    std::vector<std::unique_ptr<StemThreadArgs>> args;
    for (const GpuWorkShare& sh : shares) {
        gpuSetDevice(sh.device);
        auto a = std::make_unique<StemThreadArgs>();
        a->job = &job;
        a->scan = ScanOnDevice(r, sh.device, false);
        const GpuFftPlan* plan = sh.device < static_cast<int>(table.fftPlans.size())
                                     ? &table.fftPlans[static_cast<std::size_t>(sh.device)]
                                     : nullptr;
        if (!plan) {
            gpuSetDevice(r.device);
            return Failed(gpuErrorInvalidDevice);
        }
        a->scan.wave.plan = *plan;
        a->first = sh.first;
        a->count = sh.count;
        a->runFlag = &lineFlag;
        a->counter = &counter;
        if (!Ok(gpuMemset(a->scan.buffers.adfSlices, 0, SP * sizeof(float)), e) ||
            (!job.frozen && (!Ok(gpuMemset(a->scan.buffers.tdsSlices, 0, SP * sizeof(float)), e) ||
                             !Ok(gpuMemset(a->scan.buffers.tdsSum, 0, P * sizeof(float)), e)))) {
            gpuSetDevice(r.device);
            return Failed(e);
        }
        args.push_back(std::move(a));
    }
    gpuSetDevice(r.device);
    if (control)
        control->Show(kMultiGpuStemProgressText);
    // A stop before the pass starts: no worker scans a line.
    const std::atomic<int>* userFlag = control ? control->RunFlag() : nullptr;
    if (stopRequested || (userFlag && userFlag->load() == 0))
        lineFlag = 0;
    const long long base = meter.Done();
    std::vector<std::thread> threads;
    threads.reserve(args.size());
    for (auto& a : args)
        threads.emplace_back(StemScanGpuThread, a.get());
    bool ok = true;
    std::vector<float> part(SP);
    for (std::size_t i = 0; i < args.size(); ++i) {
        StemThreadArgs& a = *args[i];
        while (!a.finished.load()) {
            meter.To(base + counter.load() * unitsPerPoint);
            if (control && (!control->KeepRunning() || (userFlag && userFlag->load() == 0))) {
                lineFlag = 0;
                stopRequested = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        threads[i].join();
        meter.To(base + counter.load() * unitsPerPoint);
    }
    passWhole = true;
    for (auto& a : args) {
        if (!a->ok) {
            ok = false;
            e = a->error;
        }
        if (a->pointsDone < a->count * job.pointsX)
            passWhole = false;
    }
    if (!ok)
        return Failed(e);
    if (!passWhole && !keepPartial)
        return true;  // a later pass cut short is not added
    if (!passWhole) {
        rowsWhole.assign(static_cast<std::size_t>(job.pointsY), 0);
        for (auto& a : args)
            for (int row = 0; row < a->pointsDone / std::max(job.pointsX, 1); ++row)
                rowsWhole[static_cast<std::size_t>(a->first + row)] = 1;
    }
    for (auto& ap : args) {
        StemThreadArgs& a = *ap;
        // This device's lines of every slice (rows of other lines are zero).
        gpuSetDevice(a.scan.device);
        for (int which = 0; ok && which < (job.frozen ? 1 : 2); ++which) {
            const float* src = which == 0 ? a.scan.buffers.adfSlices : a.scan.buffers.tdsSlices;
            if (!Ok(gpuMemcpy(part.data(), src, SP * sizeof(float), gpuMemcpyDeviceToHost), e)) {
                ok = false;
                break;
            }
            auto& images = which == 0 ? d.sliceImages1 : d.sliceImages2;
            const std::size_t from = static_cast<std::size_t>(a.first) * static_cast<std::size_t>(job.pointsX);
            const std::size_t to = from + static_cast<std::size_t>(a.count) * static_cast<std::size_t>(job.pointsX);
            for (int s = 0; s < r.slices; ++s) {
                std::vector<float>& img = images[static_cast<std::size_t>(s)];
                const float* plane = part.data() + static_cast<std::size_t>(s) * P;
                for (std::size_t p = from; p < to; ++p)
                    img[p] += plane[p];
            }
        }
        gpuSetDevice(r.device);
    }
    gpuSetDevice(r.device);
    return ok ? true : Failed(e);
}

// The last slice's images, their statistics, the slice count.
void Finish(Run& r, StemRunResult& out)
{
    DiffractionRecord& d = out.record;
    const int S = std::max(r.slices, 1);
    d.sliceImages1.resize(static_cast<std::size_t>(S));
    d.sliceImages2.resize(static_cast<std::size_t>(S));
    d.sliceImageCount = S;
    d.sliceImageIndex = S - 1;
    d.accumCount = S;
    d.stemImage1 = d.sliceImages1.back();
    d.stemImage2 = d.sliceImages2.back();
    const int w = d.stemWidth, h = d.stemHeight;
    Stem_Image_Stats(d, d.stemImage1.data(), w, h, 1, 0.0);
    Stem_Image_Stats(d, d.stemImage2.data(), w, h, 4, 0.0);
    std::vector<float> sum(d.stemImage1.size());
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] = d.stemImage1[i] + d.stemImage2[i];
    Stem_Image_Stats(d, sum.data(), w, h, 5, 0.0);
    d.MakeCaption();
    out.slices = r.slices;
    out.layerTop = r.nTop;
    out.layerBottom = r.nBottom;
}

int RunStem(Kind kind, const StemRunSettings& s, ProbeParameters& probe, GpuDeviceTable& table, StemRunResult& out,
            StemRunControl* control)
{
    out = StemRunResult{};
    const auto t0 = std::chrono::steady_clock::now();
    // Refusals before anything is divided or allocated.
    if (s.pointsX < 1 || s.pointsY < 1) {
        AfxMessageBox(kNoScanPointsMessage);
        return 0;
    }
    if (table.UsableDevices().empty()) {
        AfxMessageBox(kNoUsableDevice);
        return 0;
    }
    const bool multi = table.multiGpu != 0 && table.UsableDevices().size() > 1;
    DefocusGuard defocus(probe);
    Run r;
    struct Closer {
        StemRunControl* c;
        ~Closer()
        {
            if (c)
                c->Close();
        }
    } closer{control};
    if (control) {
        control->Show(kind == Kind::Plain ? kStemProgressText
                                          : kind == Kind::Chromatic ? kCcStemProgressText : kFrozenPhononProgressText);
        control->SetPos(0);
    }
    if (!Prepare(s, probe, table, r, out.record, kind, multi))
        return 0;

    // The passes: offset of the defocus and weight.
    std::vector<FocalPass> passes;
    if (kind == Kind::Chromatic) {
        passes = Focal_Series_Passes(probe, s.choices);
    } else if (kind == Kind::FrozenPhonon) {
        const int m = std::clamp(s.configurations, 1, 100);
        passes.assign(static_cast<std::size_t>(m), FocalPass{0.0f, 1.0f / static_cast<float>(m)});
    } else {
        passes = {FocalPass{0.0f, 1.0f}};
    }
    // Amorphous layers and ice embedding: the plain and the chromatic run
    // (whose passes share the layers and the first pass's slices); the
    // frozen-phonon configurations have none.
    const bool layers = kind != Kind::FrozenPhonon && s.layers.Any();
    const bool embedded = layers && s.layers.embedded != 0;
    // The work of the run in units of a pass of the probe through one slice
    // at one scan point: the amorphous layers, every building pass (its
    // maps, slices and atoms, by what they take against such a pass), and S
    // slices for every scan point of every pass.
    const long long S = r.capacity;
    const long long layerUnits = layers ? StemLayerWork(s) : 0;
    const long long build = StemBuildWork(s, r.capacity, kind == Kind::FrozenPhonon);
    const long long buildingPasses = kind == Kind::FrozenPhonon ? static_cast<long long>(passes.size()) : 1;
    RunMeter meter(control,
                   layerUnits + buildingPasses * build + static_cast<long long>(passes.size()) * r.points * S);

    uint32_t seed = 0;
    if (layers)
        seed = s.layers.seed ? *s.layers.seed : std::random_device{}();
    out.layerSeed = seed;
    EmbeddingRandom random(seed);
    bool layersStopped = false;
    if (layers && !PrepareLayers(s, probe, table, r, defocus, random, control, meter, layerUnits, layersStopped))
        return 0;
    if (layersStopped) {
        out.aborted = 1;
        LogLine("STEM: stopped while the amorphous layers were built; no result");
        return 0;
    }
    StemAmorphousEmbedding embedding;
    if (embedded) {
        embedding.elasticMap = r.layerMapA.get();
        embedding.absorptiveMap = r.layerMapB.get();
        embedding.element = s.layers.element;
        embedding.density = s.layers.density;
        embedding.cellSize = s.layers.pitch;
        embedding.seed = seed ^ 0x9E3779B9u;
    }

    const int frozen = kind == Kind::FrozenPhonon ? 1 : 0;
    ScanJob job;
    job.dkx = static_cast<float>(r.grid.dkx);
    job.dky = static_cast<float>(r.grid.dky);
    job.n = r.n;
    job.pointsX = s.pointsX;
    job.pointsY = s.pointsY;
    job.x0 = static_cast<float>(s.originX);
    job.y0 = static_cast<float>(s.originY);
    job.stepX = s.stepX;
    job.stepY = s.stepY;
    job.sigma = s.sigma;
    job.frozen = frozen;
    out.devicesUsed = multi ? static_cast<int>(table.UsableDevices().size()) : 1;
    const std::size_t P = static_cast<std::size_t>(r.points);
    gpuError_t e = gpuSuccess;
    // What the result holds: the passes scanned whole (and, when the first
    // pass was cut short, its whole lines), with the sum of their weights.
    int passesHeld = 0;
    double weightHeld = 0.0;
    std::vector<uint8_t> rowsWhole;  // empty: every line of the passes held is whole
    bool stopped = false;            // the user stopped the run
    bool laterPassCut = false;       // a pass after the first stopped halfway (one device: the record holds the passes before it)
    const auto downloadTables = [&]() {
        std::vector<float> plane(P);
        for (int which = 0; which < (frozen ? 1 : 2); ++which) {
            DeviceArray<float>& src = which == 0 ? r.adfSlices : r.tdsSlices;
            auto& images = which == 0 ? out.record.sliceImages1 : out.record.sliceImages2;
            for (int sl = 0; sl < r.slices; ++sl)
                if (!Ok(src.Download(images[static_cast<std::size_t>(sl)].data(), P, static_cast<std::size_t>(sl) * P),
                        e))
                    return false;
        }
        return true;
    };
    for (std::size_t k = 0; k < passes.size() && !stopped; ++k) {
        const bool building = k == 0 || frozen;
        if (building) {
            const auto b0 = std::chrono::steady_clock::now();
            bool buildStopped = false;
            if (!BuildSlices(s, probe, table, r, kind, embedded ? &embedding : nullptr, out, control, meter, build,
                             buildStopped))
                return 0;
            out.buildMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - b0).count();
            if (buildStopped) {
                // Stopped inside the build: the slices in the stacks are not
                // all this pass's, and nothing of the pass is scanned.
                stopped = true;
                break;
            }
            meter.To(layerUnits + static_cast<long long>(k) * (frozen ? build : 0) + build +
                     static_cast<long long>(k) * r.points * S);
            if (multi && !SpreadOverDevices(table, r, frozen))
                return 0;
        }
        job.probe = probe;
        job.probe.m_df = probe.m_df + passes[k].offset;
        Reduce_Aberration_Coefficients(job.probe);
        Update_Aberration_Flags(job.probe);
        job.weight = passes[k].weight;
        job.slices = r.slices;
        const auto scan0 = std::chrono::steady_clock::now();
        struct ScanClock {
            std::chrono::steady_clock::time_point t0;
            double& ms;
            ~ScanClock()
            {
                ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            }
        } scanClock{scan0, out.scanMs};
        bool passWhole = true;
        if (multi) {
            if (!MultiDevicePass(table, r, job, control, meter, S, k == 0, out.record, passWhole, stopped, rowsWhole))
                return 0;
        } else {
            if (!frozen && !Ok(gpuMemset(r.tdsSum.get(), 0, P * sizeof(float)), e))
                return Failed(e);
            int done = 0;
            bool cut = false;
            // A check point after every slice of every scan point of every
            // pass (a point through a thick specimen is a slow stretch); a
            // stop seen inside a point leaves it unfinished, and its line is
            // not whole.
            long long unitsOfPoint = 0;
            const std::function<bool()> afterSlice = [&]() {
                meter.Add(1);
                ++unitsOfPoint;
                if (RunGoesOn(control))
                    return true;
                stopped = true;
                return false;
            };
            const std::function<bool()> afterPoint = [&]() {
                meter.Add(S - unitsOfPoint);
                unitsOfPoint = 0;
                if (RunGoesOn(control))
                    return true;
                stopped = true;
                return false;
            };
            if (!ScanLines(job, ScanOnDevice(r, r.device, true), 0, s.pointsY, afterPoint, nullptr, nullptr, done, cut,
                           e, afterSlice))
                return Failed(e);
            out.pointsDone = done;
            passWhole = done == r.points;
            if (!passWhole && k == 0) {
                // The first pass cut short: its whole lines are the result.
                rowsWhole.assign(static_cast<std::size_t>(s.pointsY), 0);
                for (int row = 0; row < done / s.pointsX; ++row)
                    rowsWhole[static_cast<std::size_t>(row)] = 1;
            }
        }
        if (passWhole || k == 0) {
            ++passesHeld;
            weightHeld += passes[k].weight;
            out.weights.push_back(passes[k].weight);
        }
        if (!passWhole) {
            laterPassCut = k > 0;
            break;
        }
        // One device sums the passes in place: a later pass stopped halfway
        // is dropped by keeping the passes before it on the host.
        if (!multi && control && !stopped && k + 1 < passes.size() && !downloadTables())
            return Failed(e);
    }
    out.passes = passesHeld;
    // Stopped: unless the stop came with every pass scanned whole.
    stopped = stopped && (passesHeld < static_cast<int>(passes.size()) || !rowsWhole.empty());
    out.aborted = stopped ? 1 : 0;
    if (passesHeld == 0) {
        out.aborted = 1;
        // Stopped before anything was scanned: there is no result.
        LogLine("STEM: stopped before the first pass was scanned; no result");
        return 0;
    }
    // One device: the tables summed on the device, unless the record holds
    // the passes before one that was cut short.
    if (!multi && !laterPassCut && !downloadTables())
        return Failed(e);
    if (!rowsWhole.empty()) {
        // The lines not whole hold nothing.
        for (auto* images : {&out.record.sliceImages1, &out.record.sliceImages2})
            for (std::vector<float>& img : *images)
                for (int row = 0; row < s.pointsY; ++row)
                    if (!rowsWhole[static_cast<std::size_t>(row)] && img.size() >= P)
                        std::fill(img.begin() + static_cast<std::ptrdiff_t>(row) * s.pointsX,
                                  img.begin() + static_cast<std::ptrdiff_t>(row + 1) * s.pointsX, 0.0f);
    }
    if (stopped && weightHeld > 0.0 && passes.size() > 1) {
        // The passes held, each at its weight in the whole run: their sum is
        // renormalised to the weights of the passes made.
        const float scale = static_cast<float>(1.0 / weightHeld);
        for (auto* images : {&out.record.sliceImages1, &out.record.sliceImages2})
            for (std::vector<float>& img : *images)
                for (float& v : img)
                    v *= scale;
        for (double& w : out.weights)
            w /= weightHeld;
    }
    if (!rowsWhole.empty() && std::find(rowsWhole.begin(), rowsWhole.end(), 1) == rowsWhole.end()) {
        // Stopped inside the first line: no line is whole.
        LogLine("STEM: stopped inside the first line; no result");
        return 0;
    }
    if (!stopped)
        meter.Finish();
    out.record.stemRun.wholeRows = rowsWhole;
    Finish(r, out);
    if (stopped) {
        const char* unit = kind == Kind::Chromatic ? "defocus passes" : "configurations";
        out.record.stemRun.stopNote =
            Stop_Note(passesHeld, static_cast<int>(passes.size()), unit, rowsWhole, 0.0);
        out.record.caption = Caption_With_Stop_Note(out.record.caption, out.record.stemRun.stopNote);
    }
    out.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return 1;
}

} // namespace

StemRunMemory Stem_Run_Memory(const StemRunShape& k)
{
    const uint64_t N = static_cast<uint64_t>(std::max(k.n, 0)) * static_cast<uint64_t>(std::max(k.n, 0));
    const uint64_t S = static_cast<uint64_t>(std::max(k.slices, 0));
    const uint64_t P = static_cast<uint64_t>(std::max(k.points, 0));
    const uint64_t L = static_cast<uint64_t>(std::max(k.layerSlices, 0));
    const uint64_t E = static_cast<uint64_t>(std::max(k.species, 1));
    const uint64_t D = static_cast<uint64_t>(std::max(k.devices, 1));
    const uint64_t stacks = (k.frozen ? 2 : 3) * S * N;
    const uint64_t tables = k.frozen ? S * P : 2 * S * P + P;
    // Wave, propagator and reduction scratch, the detector list (at most N).
    const uint64_t scan = 5 * N + N;
    // The builder: the element maps (elastic, absorptive), the spectra, the
    // thickness sum and the absorptive map builder's work arrays (12 N).
    const uint64_t build = E * N * (k.frozen ? 1 : 2) + (k.frozen ? 2 : 5) * N + 12 * N;
    const uint64_t layers = 3 * L * N + (k.layerMaps ? 2 * N : 0) + (L > 0 ? 2 * N : 0);
    StemRunMemory m;
    m.buildDevice = sizeof(float) * (scan + stacks + tables + build + layers);
    m.otherDevice = D > 1 ? sizeof(float) * (scan + stacks + tables + 3 * L * N) : 0;
    m.buildScan = D > 1 ? sizeof(float) * (scan + tables + 3 * L * N) : 0;
    // The record's waves and per-slice images, the potentials, the host
    // propagator and build slice, a probe per scanning device, the summing
    // part of a multi-device pass.
    m.host = sizeof(float) * (2 * N + 2 * S * P + 2 * P + 4 * N + 3 * N + 2 * N * D + (D > 1 ? S * P : 0));
    return m;
}

bool Stem_Run_Fits(const StemRunMemory& need, GpuDeviceTable& table, bool multi, long long available)
{
    int current = 0;
    gpuGetDevice(&current);
    const auto freeOn = [](int device, uint64_t& bytes) {
        std::size_t f = 0, total = 0;
        if (gpuSetDevice(device) != gpuSuccess || gpuMemGetInfo(&f, &total) != gpuSuccess)
            return false;
        bytes = f;
        return true;
    };
    bool fits = true;
    uint64_t total = need.host;
    uint64_t f = 0;
    // The building device also scans on a multi-device run, on its own slices.
    const uint64_t own = need.buildDevice + (multi ? need.buildScan : 0);
    if (freeOn(current, f) && f < own)
        fits = false;
    total += own;
    if (multi) {
        for (int d : table.UsableDevices()) {
            if (d == current)
                continue;
            if (freeOn(d, f) && f < need.otherDevice)
                fits = false;
            total += need.otherDevice;
        }
    }
    gpuSetDevice(current);
    if (available >= 0 && static_cast<uint64_t>(available) < total)
        fits = false;
    return fits;
}

int Stem_Layer_Slices(float thickness, float dz)
{
    return PlanAmorphousLayer(thickness, dz, 0).slices;
}

int Stem_Layer_Atoms(double a, double b, float dz, float density, int z)
{
    const int n = AmorphousAtomsPerSlice(a, b, dz, density, z);
    return n > 0 || z >= 1 ? n + 2 : 0;
}

double Stem_Aperture_Factor(int choice)
{
    if (choice == 0)
        return 1.0;
    if (choice == 1)
        return 0.5;
    return 0.6666667;
}

long long StemLayerWork(const StemRunSettings& s) { return UnitsOfTicks(LayerTicks(s)); }

long long StemBuildWork(const StemRunSettings& s, int slices, bool frozenPhonon)
{
    // The random atoms of an ice embedding in every slice (plain and
    // chromatic runs).
    int embeddingAtoms = 0;
    if (!frozenPhonon && s.layers.Any() && s.layers.embedded != 0) {
        const int z = ElementLookup::AtomicNumberFromSymbol(s.layers.element);
        embeddingAtoms = AmorphousAtomsPerSlice(s.box.a, s.box.b, s.sliceDz, s.layers.density, z);
    }
    return UnitsOfTicks(StemBuildTicks(static_cast<int>(s.species.size()), slices, ClusterAtomCount(s.species),
                                       !frozenPhonon, 1, embeddingAtoms));
}

int Run_Cluster_STEM(const StemRunSettings& s, ProbeParameters& probe, GpuDeviceTable& table, StemRunResult& out,
                     StemRunControl* control)
{
    return RunStem(Kind::Plain, s, probe, table, out, control);
}

int Run_Cluster_STEM_Cc(const StemRunSettings& s, ProbeParameters& probe, GpuDeviceTable& table,
                        StemRunResult& out, StemRunControl* control)
{
    return RunStem(Kind::Chromatic, s, probe, table, out, control);
}

int Run_Cluster_STEM_FrozenPhonon(const StemRunSettings& s, ProbeParameters& probe, GpuDeviceTable& table,
                                  StemRunResult& out, StemRunControl* control)
{
    return RunStem(Kind::FrozenPhonon, s, probe, table, out, control);
}
