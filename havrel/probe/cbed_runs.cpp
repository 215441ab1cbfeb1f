#include "havrel/probe/cbed_runs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/multislice/cluster_potential.h"
#include "havrel/multislice/stem_specimen_potential.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/run_meter.h"
#include "havrel/probe/run_stop_note.h"
#include "havrel/probe/stem_probe_wave.h"
#include "havrel/probe/stem_runs.h"

namespace {

// Degrees per mrad (180 / pi / 1000).
constexpr double kDegPerMrad = 0.057295779513;

// What every run sets up before its passes (steps A to F).
struct Setup {
    std::vector<ClusterSpecies> species;
    ClusterGrid grid;
    int n = 0;
    int slices = 1;         // S
    double thickness = 0.0; // slices x dz
    double z0 = 0.0;
    int atomTotal = 0;
    std::vector<float> propRe, propIm;
    DeviceArray<float> waveRe, waveIm, propDevRe, propDevIm;
    GpuFftPlan plan{};
    SliceWave wave;
    // The run's progress, made once S is known: the per-slice patterns
    // allocated come first.
    std::optional<RunMeter> meter;
    bool stopped = false;  // the user stopped the run while its patterns were allocated
};

bool DeviceFailed(gpuError_t e)
{
    ReportGpuFailure(e == gpuSuccess ? gpuErrorUnknown : e);
    return false;
}

// The run's memory against what the device and the host have free, before
// anything is allocated: "GPU memory over flow!!" when it does not fit.
bool CbedFitsInMemory(const CbedRunSettings& s, const Setup& u, GpuDeviceTable& table)
{
    const CbedRunMemory need = Cbed_Run_Memory(u.n, u.slices, static_cast<int>(s.species.size()),
                                               s.options.poolIntensity != 0);
    StemRunMemory m;
    m.buildDevice = need.device;
    m.host = need.host;
    table.SelectCudaDevice();
    if (Stem_Run_Fits(m, table, false, gpuUsingCudaBackend() ? -1 : ReadMemoryForRuns()))
        return true;
    LogLine(StrPrintf("CBED: the run needs %.0f MB on its device and %.0f MB on the host",
                      static_cast<double>(need.device) / 1e6, static_cast<double>(need.host) / 1e6));
    AfxMessageBox(kGpuMemoryOverflow);
    return false;
}

// The run's set-up. `workOf(S)` is the run's work after the per-slice
// patterns are allocated, in units of a slice; allocating them is a unit
// per slice and table, with a check point each (a stop seen there makes
// Prepare return false with u.stopped set: no result, nothing told).
// The shares of the preparations in the run's work, in units of a slice
// passed, after what they take beside a pass (a slice built takes about three
// units): the per-slice patterns allocated (a quarter unit a table and
// slice), the host tables made (half a unit a slice) and the stored slices
// taken to the device (half a unit a slice). At least one unit each.
long long PatternUnits(long long slices, long long tables) { return std::max(1LL, tables * slices / 4); }
long long HostTableUnits(long long slices) { return std::max(1LL, slices / 2); }
long long UploadUnits(long long slices) { return std::max(1LL, slices / 2); }

bool Prepare(const CbedRunSettings& s, GpuDeviceTable& table, Setup& u, DiffractionRecord& d, CbedProgress* progress,
             const std::function<long long(long long)>& workOf)
{
    const int n = s.probe.m_n;
    if (!IsFftSizeSupported(n)) {
        AfxMessageBox(kFftSizeMessage);
        return false;
    }
    if (!(s.sliceDz > 0.0f) || !(s.box.a > 0.0) || !(s.box.b > 0.0) || !(s.probe.m_lambda > 0.0f)) {
        LogLine("CBED: slice thickness, cell or wavelength not above 0");
        return false;
    }
    u.n = n;
    // A, B: scan steps, entrance point (taken from the settings).
    const float stepX = s.pixelsX > 0 ? static_cast<float>(s.scanX / s.pixelsX) : 0.0f;
    const float stepY = s.pixelsY > 0 ? static_cast<float>(s.scanY / s.pixelsY) : 0.0f;
    // D: geometry.
    u.species = s.species;
    TiltClusterAtoms(u.species, s.box, s.tiltAmp * kDegPerMrad, s.tiltAzm);
    float zmin = 1e10f, zmax = -1e10f;
    SortAtomsByZ(u.species, s.box, s.viewPoint, zmin, zmax);
    u.atomTotal = ClusterAtomCount(u.species);
    const double dz = s.sliceDz;
    if (u.atomTotal > 0) {
        // The slices from the double-precision depths, under the walk's rule.
        const ClusterSlicePlan slicing =
            PlanClusterSlices(ClusterDepthRangeOf(u.species, s.box), dz, WalkDirectionForViewPoint(s.viewPoint));
        u.slices = std::max(slicing.nslices, 1);
        u.thickness = u.slices * dz;  // the propagated thickness, N dz
        u.z0 = slicing.firstBoundary;
    }
    if (u.slices > kMaxSlices) {
        AfxMessageBox(kTooManySlicesMessage);
        return false;
    }
    u.grid = ClusterGridForBox(s.box, n, n);
    // E: the result record.
    d.isCluster = 1;
    d.resultKind = 2;
    d.nx = d.ny = n;
    d.dispSize = 512;
    d.maxH = d.maxK = n / 2 - 1;
    d.axisX.step = u.grid.dkx;
    d.axisY.step = u.grid.dky;
    d.cosGammaStar = 0.0;
    d.sinGammaStar = 1.0;
    d.sigma = s.sigma;
    d.sliceThickness = dz;
    d.thickness = u.thickness;
    d.name = s.fileName;
    d.tem.accVoltage = s.probe.m_voltage;
    d.tem.wavelength = s.probe.m_lambda;
    d.tem.cs = s.probe.m_Cs;
    d.tem.defocus = s.probe.m_df;
    d.tem.condenserAperture = s.probe.m_alpha;
    d.tem.detectorInner = s.detInner;
    d.tem.detectorOuter = s.detOuter;
    d.scanStep = stepX;
    d.scanPixel = stepY;
    d.stemRun.detectorInner = s.detInner;
    d.stemRun.detectorOuter = s.detOuter;
    d.stemRun.sliceThickness = dz;
    d.stemRun.scanAreaX = s.scanX;
    d.stemRun.scanAreaY = s.scanY;
    d.stemRun.beamX = s.entranceX;
    d.stemRun.beamY = s.entranceY;
    d.stemRun.gridSize = n;
    d.stemRun.tiltAmp = s.tiltAmp;
    d.stemRun.tiltAz = s.tiltAzm;
    if (!CbedFitsInMemory(s, u, table))
        return false;
    if (!d.AllocWaveArrays())
        return false;
    const long long tables = s.options.poolIntensity ? 2 : 1;
    const long long units = PatternUnits(u.slices, tables), slots = tables * u.slices;
    u.meter.emplace(progress, units + workOf(u.slices));
    long long made = 0;
    const auto afterSlot = [&]() {
        u.meter->To(++made * units / slots);
        if (!u.stopped && progress && !progress->KeepRunning())
            u.stopped = true;
    };
    if (s.options.poolIntensity && !d.AllocAccumA(u.slices, afterSlot))
        return false;
    if (!d.AllocAccumB(u.slices, afterSlot))
        return false;
    if (u.stopped)
        return false;
    d.accumCount = u.slices;
    d.stemRun.bandLimitMrad = BuildClusterPropagator(u.propRe, u.propIm, n, n, u.grid.dkx, u.grid.dky, 0.0, dz,
                                                     s.probe.m_lambda, Stem_Aperture_Factor(s.reciprocalAp));
    // Device arrays of the run and the transforms.
    const std::size_t pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    if (!Init_Gpu_Fft_Plans(n, n, table))
        return false;
    table.SelectCudaDevice();
    const GpuFftPlan* plan = table.CurrentFftPlan();
    if (!plan)
        return DeviceFailed(gpuErrorInvalidDevice);
    u.plan = *plan;
    for (DeviceArray<float>* a : {&u.waveRe, &u.waveIm, &u.propDevRe, &u.propDevIm})
        if (gpuError_t e = a->Allocate(pixels); e != gpuSuccess)
            return DeviceFailed(e);
    if (gpuError_t e = u.propDevRe.Upload(u.propRe.data(), pixels); e != gpuSuccess)
        return DeviceFailed(e);
    if (gpuError_t e = u.propDevIm.Upload(u.propIm.data(), pixels); e != gpuSuccess)
        return DeviceFailed(e);
    u.wave.re = u.waveRe.get();
    u.wave.im = u.waveIm.get();
    u.wave.propRe = u.propDevRe.get();
    u.wave.propIm = u.propDevIm.get();
    u.wave.n = n;
    u.wave.plan = u.plan;
    return true;
}

// The incident probe for defocus offset df (A) in real space on the host,
// then on the device.
bool UploadProbe(const CbedRunSettings& s, GpuDeviceTable& table, Setup& u, float df, std::vector<float>& re,
                 std::vector<float>& im)
{
    ProbeParameters p = s.probe;
    p.m_df = s.probe.m_df + df;
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    const std::size_t pixels = static_cast<std::size_t>(u.n) * static_cast<std::size_t>(u.n);
    re.assign(pixels, 0.0f);
    im.assign(pixels, 0.0f);
    Build_Probe_Wave(p, re.data(), im.data(), static_cast<float>(u.grid.dkx), static_cast<float>(u.grid.dky),
                     static_cast<float>(s.entranceX), static_cast<float>(s.entranceY), 0);
    if (!Fft_2D_Float(table, re.data(), im.data(), u.n, u.n, 0))
        return false;
    if (gpuError_t e = u.waveRe.Upload(re.data(), pixels); e != gpuSuccess)
        return DeviceFailed(e);
    if (gpuError_t e = u.waveIm.Upload(im.data(), pixels); e != gpuSuccess)
        return DeviceFailed(e);
    return true;
}

StemSpecimenJob JobOf(const CbedRunSettings& s, Setup& u)
{
    StemSpecimenJob job;
    job.species = &u.species;
    job.tables = s.tables;
    job.box = s.box;
    job.grid = u.grid;
    job.cellArea = s.box.a * s.box.b;
    job.sigma = s.sigma;
    job.lambda = s.probe.m_lambda;
    job.voltage = s.probe.m_voltage;
    job.dz = s.sliceDz;
    job.viewPoint = s.viewPoint;
    job.scatteringFactors = s.scatteringFactors;
    job.nSlices = u.slices;
    job.startDepth = u.z0;
    job.atomTotal = u.atomTotal;
    job.detectorInner = s.detInner;
    job.detectorOuter = s.detOuter;
    return job;
}

void TakePotential(const StemBuildResult& r, double thickness, CbedRunResult& out)
{
    if (out.placedAfterSlice.empty())
        out.placedAfterSlice = r.placedAfterSlice;
    out.potRe = r.potRe;
    out.potIm = r.potIm;
    if (thickness > 0.0) {
        for (float& v : out.potRe)
            v = static_cast<float>(v / thickness);
        for (float& v : out.potIm)
            v = static_cast<float>(v / thickness);
    }
}

// A building run that stopped: the stored slices no longer match what the
// last values say (they may be partly rewritten or of the earlier
// specimen), so nothing may reuse them, and "Reuse Prpt" is to be cleared.
void ForgetStoredSlices(CbedRunState& state)
{
    state.Tables().Release();  // nothing of a failed run stays allocated
    state.storedSlices = 0;
    state.clearReusePrpt = 1;
}

// A pass of the wave through one slice, the unit of the run's work, takes
// about eight transforms of the grid (the wave's two transforms, the
// products and the slice's pattern recorded).
constexpr long long kCbedSliceTicks = 8 * kTicksPerTransform;

// The building propagation with the run's check points: before every
// scattering map, before the atoms of every species of a slice, after every
// slice and, in frozen phonons, before every configuration after the first.
// The bar moves over the build's `buildUnits` as the builder tells its
// steps done, and by a unit for every slice propagated. A stop seen in the
// first configuration makes the slice in hand its last one: the slice is
// finished, its pattern recorded as the exit's, and the build ends there. A
// later configuration goes on to its end (one cut short would weigh some
// slices more than others; its check points still keep the windows
// painted); the run stops before the next. A stop seen while the scattering
// maps are made ends the build with no slice.
class WatchedConfigurations final : public StemSliceSink {
public:
    WatchedConfigurations(StemSliceSink& inner, CbedProgress* progress, RunMeter* meter, long long slicesPerPass,
                           long long buildUnits)
        : inner_(inner), progress_(progress), meter_(meter), base_(meter ? meter->Done() : 0),
          buildUnits_(buildUnits), perPass_(slicesPerPass)
    {
    }
    bool BeginConfiguration(int c) override { return inner_.BeginConfiguration(c); }
    void Worked(long long done, long long total) override
    {
        built_ = std::clamp(done, 0LL, std::max(total, 1LL)) * buildUnits_ / std::max(total, 1LL);
        Move();
    }
    bool TakeSlice(const StemSliceData& slice) override
    {
        Ask();
        bool ok = false;
        if (stopSeen_ && slice.configuration == 0 && !slice.done) {
            stopping_ = true;
            StemSliceData last = slice;
            last.done = true;
            ok = inner_.TakeSlice(last);
        } else {
            ok = inner_.TakeSlice(slice);
        }
        propagated_ = slice.configuration * perPass_ + slice.slice + 1;
        Move();
        return ok;
    }
    bool NeedsHostPotential() const override { return inner_.NeedsHostPotential(); }
    bool StopBefore(int c) override
    {
        propagated_ = c * perPass_;
        Move();
        Ask();
        return stopSeen_;
    }
    bool StopAtSlice(int, int) override { return stopping_; }
    bool StopWhileBuilding(int, int slice) override
    {
        Ask();
        return stopSeen_ && slice < 0;
    }
    bool StopSeen() const { return stopSeen_; }

private:
    void Move()
    {
        if (meter_)
            meter_->To(base_ + built_ + propagated_);
    }
    void Ask()
    {
        if (!stopSeen_ && progress_ && !progress_->KeepRunning())
            stopSeen_ = true;
    }
    StemSliceSink& inner_;
    CbedProgress* progress_;
    RunMeter* meter_;
    long long base_;
    long long buildUnits_;
    long long perPass_;
    long long built_ = 0;       // of buildUnits_
    long long propagated_ = 0;  // slices passed
    bool stopSeen_ = false;
    bool stopping_ = false;
};

// Every pattern (table B) and, with `pooled`, every pooled intensity (table
// A) of the record times `factor`.
void ScaleRecord(DiffractionRecord& d, double factor, bool pooled)
{
    const float f = static_cast<float>(factor);
    for (int i = 0; i < d.accumCount; ++i) {
        for (float& v : d.accumB[static_cast<std::size_t>(i)])
            v *= f;
        if (pooled && static_cast<std::size_t>(i) < d.accumA.size())
            for (float& v : d.accumA[static_cast<std::size_t>(i)])
                v *= f;
    }
}

// A building pass: the builder hands every slice to the propagation, which
// keeps the transmission functions in the host tables. Stopped by the user
// at a slice (out.aborted), the pass keeps the pattern of the slices made
// and nothing may reuse the tables.
bool BuildPass(const CbedRunSettings& s, CbedRunState& state, GpuDeviceTable& table, Setup& u, CbedRunResult& out,
               double weight, CbedProgress* progress, RunMeter& meter, bool& stopSeen)
{
    // The tables of a thick specimen take long to fill: a check point and a
    // move of the bar after every slice's tables. A stop seen there ends the
    // run before its first slice (no result).
    const long long before = meter.Done(), units = HostTableUnits(u.slices);
    long long made = 0;
    bool stopWhileAllocating = false;
    const auto afterSlice = [&]() {
        meter.To(before + ++made * units / u.slices);
        if (!stopWhileAllocating && progress && !progress->KeepRunning())
            stopWhileAllocating = true;
    };
    if (!state.Tables().Alloc_Slice_Buffers(u.slices, u.n, afterSlice)) {
        ForgetStoredSlices(state);
        return false;
    }
    if (stopWhileAllocating) {
        out.aborted = 1;
        ForgetStoredSlices(state);
        return false;
    }
    const StemSpecimenJob job = JobOf(s, u);
    CbedSlicePropagation propagation(out.record, u.wave, s.options, s.sigma, &state.Tables());
    WatchedConfigurations sink(propagation, progress, &meter, u.slices, CbedBuildWork(s, u.slices, false));
    const StemBuildResult r = BuildComplexPotentialGpu(job, table, sink, weight);
    stopSeen = sink.StopSeen();
    if (r.status != StemPotentialStatus::Ok) {
        ForgetStoredSlices(state);
        return false;
    }
    if (r.interrupted || r.slicesBuilt < 1) {
        // Stopped before the first slice: nothing was made.
        out.aborted = 1;
        ForgetStoredSlices(state);
        return false;
    }
    if (r.stoppedInside) {
        const double made = r.slicesBuilt * s.sliceDz;
        TakePotential(r, made, out);
        out.slices = r.slicesBuilt;
        out.record.accumCount = r.slicesBuilt;
        out.record.thickness = made;
        out.aborted = 1;
        ForgetStoredSlices(state);
        return true;
    }
    TakePotential(r, u.thickness, out);
    out.slices = r.slicesBuilt;
    out.record.accumCount = r.slicesBuilt;
    state.storedSlices = r.slicesBuilt;
    state.lastThickness = static_cast<float>(u.thickness);
    state.passState = 0;
    return true;
}

// The stored transmission functions on the device.
struct StoredSlices {
    DeviceArray<float> re, im;
};
// The stored slices to the device: a check point and a unit of the run's
// work after every slice (a stop seen there ends the run after the pass
// that follows, as one seen in that pass does).
bool UploadStored(CbedRunState& state, const Setup& u, StoredSlices& t, CbedProgress* progress, RunMeter& meter,
                  bool& stopSeen)
{
    const std::size_t pixels = static_cast<std::size_t>(u.n) * static_cast<std::size_t>(u.n);
    const std::size_t count = static_cast<std::size_t>(state.storedSlices);
    if (gpuError_t e = t.re.Allocate(count * pixels); e != gpuSuccess)
        return DeviceFailed(e);
    if (gpuError_t e = t.im.Allocate(count * pixels); e != gpuSuccess)
        return DeviceFailed(e);
    const long long before = meter.Done(), units = UploadUnits(state.storedSlices);
    for (int k = 0; k < state.storedSlices; ++k) {
        const std::size_t off = static_cast<std::size_t>(k) * pixels;
        if (gpuError_t e = t.re.Upload(state.Tables().A(k), pixels, off); e != gpuSuccess)
            return DeviceFailed(e);
        if (gpuError_t e = t.im.Upload(state.Tables().B(k), pixels, off); e != gpuSuccess)
            return DeviceFailed(e);
        meter.To(before + (k + 1LL) * units / state.storedSlices);
        if (!stopSeen && progress && !progress->KeepRunning())
            stopSeen = true;
    }
    return true;
}

// A pass through the stored slices; a check point after every slice (a stop
// seen there ends the run after this pass, which goes on to its end).
bool ReusePass(const CbedRunSettings& s, const CbedRunState& state, Setup& u, const StoredSlices& t,
               CbedRunResult& out, double weight, CbedProgress* progress, RunMeter& meter, bool& stopSeen)
{
    const long long base = meter.Done();
    const std::function<void(int)> afterSlice = [&](int slice) {
        meter.To(base + slice + 1);
        if (!stopSeen && progress && !progress->KeepRunning())
            stopSeen = true;
    };
    if (!PropagateCbdSlices(out.record, u.wave, t.re.get(), t.im.get(), state.storedSlices, weight, 1, s.options,
                            afterSlice))
        return DeviceFailed(gpuGetLastError());
    meter.To(base + u.slices);
    out.record.thickness = state.lastThickness;
    out.record.accumCount = state.storedSlices;
    out.slices = state.storedSlices;
    return true;
}

// Step G: the exit wave's intensity and the pattern's statistics.
void Finish(CbedRunResult& out)
{
    DiffractionRecord& d = out.record;
    d.CalcIntensity();
    const int last = d.accumCount - 1;
    if (last >= 0 && !d.accumB[static_cast<std::size_t>(last)].empty()) {
        const std::vector<float>& b = d.accumB[static_cast<std::size_t>(last)];
        double sum = 0.0, mx = b[0], mn = b[0];
        for (float v : b) {
            sum += v;
            mx = std::max(mx, static_cast<double>(v));
            mn = std::min(mn, static_cast<double>(v));
        }
        d.patternMean = sum / static_cast<double>(b.size());
        d.patternMax = mx;
        d.patternMin = mn;
        d.accumIndex = last;
    }
    d.MakeCaption();
}

bool StoredTablesFit(CbedRunState& state, int n)
{
    return state.storedSlices > 0 && state.Tables().Slices() >= state.storedSlices &&
           state.Tables().GridSize() == n;
}

} // namespace

namespace {

// FNV-1a over the bytes of the species' names, occupancies, Debye-Waller
// factors and positions.
uint64_t AtomsDigest(const std::vector<ClusterSpecies>& species)
{
    uint64_t h = 14695981039346656037ull;
    auto add = [&h](const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    for (const ClusterSpecies& sp : species) {
        add(sp.record.name, strnlen(sp.record.name, sizeof(sp.record.name)));
        add(&sp.record.occupancy, sizeof(sp.record.occupancy));
        add(&sp.record.debyeB, sizeof(sp.record.debyeB));
        const std::size_t n = sp.positions.size();
        add(&n, sizeof(n));
        for (const Atmcoordi& p : sp.positions) {
            add(&p.x, sizeof(p.x));
            add(&p.y, sizeof(p.y));
            add(&p.z, sizeof(p.z));
        }
    }
    return h;
}

} // namespace

CbedSpecimenIdentity SpecimenIdentityOf(const CbedRunSettings& s)
{
    CbedSpecimenIdentity id;
    id.file = s.fileName;
    id.atomCount = ClusterAtomCount(s.species);
    id.atoms = AtomsDigest(s.species);
    id.a = s.box.a;
    id.b = s.box.b;
    id.c = s.box.c;
    return id;
}

int Parameters_Changed(const CbedRunSettings& s, CbedRunState& state)
{
    const CbedSpecimenIdentity id = SpecimenIdentityOf(s);
    const float amp = static_cast<float>(s.tiltAmp), azm = static_cast<float>(s.tiltAzm);
    const bool same = s.reusePrpt != 0 && s.sliceDz == state.lastDz && s.probe.m_n == state.lastN &&
                      amp == state.lastTiltAmp && (amp == 0.0f || azm == state.lastTiltAzm) &&
                      s.detInner == state.lastDetInner && s.detOuter == state.lastDetOuter &&
                      id == state.lastSpecimen && StoredTablesFit(state, s.probe.m_n);
    state.lastDz = s.sliceDz;
    state.lastN = s.probe.m_n;
    state.lastTiltAmp = amp;
    state.lastTiltAzm = azm;
    state.lastDetInner = s.detInner;
    state.lastDetOuter = s.detOuter;
    state.lastSpecimen = id;
    return same ? 0 : 1;
}

namespace {

// Closes the progress dialog on every way out of a run.
struct ProgressCloser {
    CbedProgress* progress;
    ~ProgressCloser()
    {
        if (progress)
            progress->Close();
    }
};

// The note of a stopped result into the record and its caption.
void MarkStopped(CbedRunResult& out, const std::string& note)
{
    out.record.stemRun.stopNote = note;
    out.record.caption = Caption_With_Stop_Note(out.record.caption, note);
}

} // namespace

int Run_Cluster_CBD(const CbedRunSettings& s, CbedRunState& state, GpuDeviceTable& table, CbedRunResult& out,
                    CbedProgress* progress)
{
    out = CbedRunResult{};
    state.clearReusePrpt = 0;
    state.passState = Parameters_Changed(s, state);
    ProgressCloser closer{progress};
    if (progress) {
        progress->Show(kCalcProgressText);
        progress->SetPos(0);
    }
    Setup u;
    std::vector<float> re, im;
    // The work: the host tables made and the slices built (building) or
    // the stored slices taken to the device (reusing), then the pass
    // through the S slices.
    const bool building = state.passState == 1;
    const auto work = [&s, building](long long S) {
        return (building ? HostTableUnits(S) + CbedBuildWork(s, static_cast<int>(S), false) : UploadUnits(S)) + S;
    };
    if (!Prepare(s, table, u, out.record, progress, work) || !UploadProbe(s, table, u, 0.0f, re, im)) {
        out.aborted = u.stopped ? 1 : 0;
        if (state.passState == 1)
            ForgetStoredSlices(state);
        return 0;
    }
    RunMeter& meter = *u.meter;
    bool stopSeen = false;
    if (state.passState == 1) {
        if (!BuildPass(s, state, table, u, out, 1.0, progress, meter, stopSeen))
            return 0;
    } else {
        StoredSlices t;
        if (!UploadStored(state, u, t, progress, meter, stopSeen) ||
            !ReusePass(s, state, u, t, out, 1.0, progress, meter, stopSeen))
            return 0;
        out.reused = 1;
    }
    out.passes = 1;
    out.weights = {1.0};
    if (!out.aborted)
        meter.Finish();
    Finish(out);
    if (out.aborted)
        MarkStopped(out, Stop_Note(1, 1, "", {}, out.record.thickness));
    return 1;
}

int Run_Cluster_CBD_Cc(const CbedRunSettings& s, CbedRunState& state, GpuDeviceTable& table, CbedRunResult& out,
                       CbedProgress* progress)
{
    out = CbedRunResult{};
    state.clearReusePrpt = 0;
    state.passState = Parameters_Changed(s, state);
    const bool reusing = state.passState == 0;
    // The progress dialog shows as soon as the run starts, building or not.
    ProgressCloser closer{progress};
    if (progress) {
        progress->Show(kCcCbdProgressText);
        progress->SetPos(0);
    }
    auto stop = [&]() {
        if (state.passState == 1)
            ForgetStoredSlices(state);
        return 0;
    };
    // The focal series: zero steps are taken as one (no division by zero).
    const std::vector<FocalPass> passes = Focal_Series_Passes(s.probe, s.choices);
    // The work: every pass takes the probe through the S slices; a building
    // run makes the host tables first, and the stored slices go to the
    // device once for the passes that reuse them.
    const long long count = static_cast<long long>(passes.size());
    const auto work = [&](long long S) {
        return count * S + (reusing ? 0 : HostTableUnits(S) + CbedBuildWork(s, static_cast<int>(S), false)) +
               (reusing || count > 1 ? UploadUnits(S) : 0);
    };
    Setup u;
    if (!Prepare(s, table, u, out.record, progress, work)) {
        out.aborted = u.stopped ? 1 : 0;
        return stop();
    }
    out.reused = reusing ? 1 : 0;
    RunMeter& meter = *u.meter;
    StoredSlices t;
    bool uploaded = false;
    bool stopSeen = false, cutInside = false;
    double weightHeld = 0.0;
    std::vector<float> re, im;
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const double w = passes[k].weight;
        if (!UploadProbe(s, table, u, passes[k].offset, re, im))
            return stop();
        if (state.passState == 1) {
            if (!BuildPass(s, state, table, u, out, w, progress, meter, stopSeen))
                return stop();
            cutInside = out.aborted != 0;
        } else {
            if (!uploaded) {
                if (!UploadStored(state, u, t, progress, meter, stopSeen))
                    return stop();
                uploaded = true;
            }
            if (!ReusePass(s, state, u, t, out, w, progress, meter, stopSeen))
                return stop();
        }
        out.weights.push_back(w);
        weightHeld += w;
        ++out.passes;
        // A stop seen during a pass ends the run after it.
        if (cutInside || (stopSeen && k + 1 < passes.size())) {
            out.aborted = 1;
            break;
        }
    }
    if (out.aborted && weightHeld > 0.0) {
        // The passes made, each at its weight in the whole series: renormalised
        // to the sum of their weights.
        ScaleRecord(out.record, 1.0 / weightHeld, true);
        for (double& w : out.weights)
            w /= weightHeld;
    }
    if (!out.aborted)
        meter.Finish();
    Finish(out);
    if (out.aborted)
        MarkStopped(out, Stop_Note(out.passes, static_cast<int>(passes.size()), "defocus passes", {},
                                   cutInside ? out.record.thickness : 0.0));
    return 1;
}


int Run_Cluster_CBD_FrozenPhonon(const CbedRunSettings& s, CbedRunState& state, GpuDeviceTable& table,
                                 CbedRunResult& out, CbedProgress* progress)
{
    out = CbedRunResult{};
    state.clearReusePrpt = 0;
    ProgressCloser closer{progress};
    if (progress) {
        progress->Show(kCalcProgressText);
        progress->SetPos(0);
    }
    Setup u;
    std::vector<float> re, im;
    const int nConf = std::clamp(s.configurations, 1, 100);
    // The work: every configuration builds its S slices and takes the
    // probe through them.
    const auto work = [&s, nConf](long long S) { return nConf * S + CbedBuildWork(s, static_cast<int>(S), true, nConf); };
    if (!Prepare(s, table, u, out.record, progress, work) || !UploadProbe(s, table, u, 0.0f, re, im)) {
        out.aborted = u.stopped ? 1 : 0;
        return 0;
    }
    const StemSpecimenJob job = JobOf(s, u);
    CbedSlicePropagation propagation(out.record, u.wave, s.options, s.sigma, nullptr, nConf, re.data(), im.data());
    RunMeter& meter = *u.meter;
    WatchedConfigurations sink(propagation, progress, &meter, u.slices, CbedBuildWork(s, u.slices, true, nConf));
    const StemBuildResult r = BuildFrozenPhononPotentialGpu(job, table, sink, 1.0, nConf);
    if (r.status != StemPotentialStatus::Ok)
        return 0;
    if (r.interrupted || r.slicesBuilt < 1 || r.configurations < 1) {
        // Stopped before the first slice: nothing was made.
        out.aborted = 1;
        return 0;
    }
    // Stopped inside the first configuration: the pattern of its slices made.
    const double thickness = r.stoppedInside ? r.slicesBuilt * s.sliceDz : u.thickness;
    TakePotential(r, thickness, out);
    out.slices = r.slicesBuilt;
    out.record.accumCount = r.slicesBuilt;
    out.record.thickness = thickness;
    state.lastThickness = static_cast<float>(thickness);
    // The configurations made, each handed over at 1/nConf: their average
    // weighs each by 1/made. The pooled intensity (configuration 0 at the
    // run's weight) stands for the run as it is.
    const int made = r.configurations;
    out.passes = made;
    out.aborted = made < nConf || r.stoppedInside ? 1 : 0;
    if (out.aborted)
        ScaleRecord(out.record, static_cast<double>(nConf) / made, false);
    out.weights.assign(static_cast<std::size_t>(made), 1.0 / made);
    out.record.stemRun.runKind = made;
    if (!out.aborted)
        meter.Finish();
    Finish(out);
    if (out.aborted)
        MarkStopped(out, Stop_Note(made, nConf, "configurations", {}, r.stoppedInside ? thickness : 0.0));
    return 1;
}

long long CbedBuildWork(const CbedRunSettings& s, int slices, bool frozenPhonon, int configurations)
{
    const long long ticks = StemBuildTicks(static_cast<int>(s.species.size()), slices, ClusterAtomCount(s.species),
                                           !frozenPhonon, configurations);
    return std::max(1LL, (ticks + kCbedSliceTicks - 1) / kCbedSliceTicks);
}

CbedRunMemory Cbed_Run_Memory(int n, int slices, int species, bool poolIntensity)
{
    const uint64_t N = static_cast<uint64_t>(std::max(n, 0)) * static_cast<uint64_t>(std::max(n, 0));
    const uint64_t S = static_cast<uint64_t>(std::max(slices, 0));
    const uint64_t E = static_cast<uint64_t>(std::max(species, 1));
    CbedRunMemory m;
    // Wave and propagator; the builder's element maps, spectra, thickness
    // sum and map work arrays (12 N); the stored slices of a reusing pass.
    m.device = sizeof(float) * (4 * N + 2 * E * N + 5 * N + 12 * N + 2 * S * N);
    // The host tables (A, B, C per slice), the per-slice patterns (B, and A
    // with the pooled intensity), the record's waves, the probe, the
    // propagator and the potentials.
    m.host = sizeof(float) * (3 * S * N + S * N + (poolIntensity ? S * N : 0) + 2 * N + 2 * N + 2 * N + 2 * N);
    return m;
}
