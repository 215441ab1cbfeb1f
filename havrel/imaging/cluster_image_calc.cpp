#include "havrel/imaging/cluster_image_calc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/imaging/beam_selection.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/runtime/block_pool.h"
#include "havrel/multislice/cluster_potential.h"
#include "havrel/multislice/crystal_grating.h"
#include "havrel/multislice/gpu_checks.h"
#include "havrel/multislice/grid_memory.h"
#include "havrel/multislice/slot_registry.h"

namespace {

constexpr double kPi = 3.1415926535;

using gpu_checks::Check;
using gpu_checks::Launched;

void Progress(const ClusterRunContext& ctx, int position)
{
    if (ctx.progress)
        ctx.progress->SetPosition(position);
}

ClusterBox BoxOf(const CHavrelApp& app) { return ClusterBox{app.a, app.b, app.c}; }

// A run's work: building the slice potentials and making the per-slice
// copies of the wave is its first half (the copies from kCopiesStart), the
// propagation through them its second.
constexpr int kCopiesStart = 80;
constexpr int kBuildEnd = 100;

// The check points of the slice build: the run's, its positions the first
// half of the run's.
class SliceBuildProgress final : public RunControl {
public:
    explicit SliceBuildProgress(const ClusterRunContext& ctx) : ctx_(ctx) {}
    bool KeepRunning() override { return !ctx_.progress || ctx_.progress->KeepRunning(); }
    const std::atomic<int>* RunFlag() const override { return ctx_.progress ? ctx_.progress->RunFlag() : nullptr; }
    void SetPos(int pos) override
    {
        Progress(ctx_, RunPosition(pos, 200) * kCopiesStart / 200);
    }

private:
    const ClusterRunContext& ctx_;
};

// Site records (deep copies) of a species list.
SiteRecordCopy SiteRecordsOf(std::vector<ClusterSpecies>& species)
{
    std::vector<Element> records(species.size());
    for (std::size_t e = 0; e < species.size(); ++e) {
        records[e] = species[e].record;
        records[e].siteCount = static_cast<int32_t>(species[e].positions.size());
        records[e].sites = species[e].positions.data();
    }
    return SiteRecordCopy(records.data(), static_cast<int>(records.size()));
}

// The species of the window with their coefficients and atomic numbers from
// the tables; the atomic numbers also go into the result record's copy.
bool FillSpecies(CHavrelApp& app, ClusterImageRecords& r, std::vector<ClusterSpecies>& species)
{
    species = ClusterSpeciesFromElements(r.specimen.species.Records(), r.specimen.species.Count());
    if (!FillClusterSpeciesCoefficients(species, app, app.scatteringFactors))
        return false;
    // The records keep the untilted positions; only their coefficients change.
    const SiteRecordCopy filled = SiteRecordsOf(species);
    r.specimen.species = filled;
    r.diffraction.elements = filled;
    return true;
}

} // namespace

bool ClusterRunElementsKnown(CHavrelApp& app, const EmbeddingSettings* embedding)
{
    // The same lookups as the run's (FillSpecies, then the embedding
    // element), on copies of the site records.
    for (int i = 0; app.elements && i < app.elementCount; ++i) {
        Element site = app.elements[i];
        if (app.RefreshSiteRecord(site, app.scatteringFactors) < 1)
            return false;
    }
    return !embedding || !embedding->Any() || LookUpEmbeddingElement(*embedding, app, app.scatteringFactors).Known();
}

namespace {

// Makes the records of a new cluster window in `slot`.
ClusterImageStatus MakeWindowRecords(CHavrelApp& app, double dz, int slot, ClusterImageRecords& r)
{
    app.SetUpZoneAxisOrientation();
    if (app.defaultArraySize != 0)
        app.ChooseFftSize();
    ClusterImageRecords made;
    if (!MakeMainViewSpecimen(app, dz, made.specimen))
        return ClusterImageStatus::OutOfMemory;
    made.slot = slot;
    made.specimen.slot = slot;
    made.specimen.CopyClusterAtoms(app);
    made.specimen.potentialShown.assign(made.specimen.GridSize(), 0.0f);
    DiffractionRecord& d = made.diffraction;
    d.TakeApplicationDefaults(app);
    d.slot = -1;
    d.isCluster = static_cast<uint32_t>(made.specimen.isCluster);
    d.sigma = app.sigma;
    d.cosGammaStar = made.specimen.cosGammaStar;
    d.sinGammaStar = made.specimen.sinGammaStar;
    const ClusterSpecimen& s = made.specimen;
    d.axisX = DiffractionAxis{s.g1.h, s.g1.k, s.g1.l, s.g1.length, s.g1.length};
    d.axisY = DiffractionAxis{s.g2.h, s.g2.k, s.g2.l, s.g2.length, s.g2.length};
    d.elements = s.species;
    d.sliceThickness = s.dz;
    d.thickness = app.thickness;
    d.nx = s.nx;
    d.ny = s.ny;
    if (!d.AllocWaveArrays())
        return ClusterImageStatus::OutOfMemory;
    d.maxH = s.nx / 2 - 1;
    d.maxK = s.ny / 2 - 1;
    d.dispSize = app.diffWindowSize;
    d.name = s.name;
    d.name2 = s.zoneLabel;
    d.imageGeom = ImageGeometry{};
    d.imageGeom.values[0] = s.zone.u;
    d.imageGeom.values[1] = s.zone.v;
    d.imageGeom.values[2] = s.zone.w;
    d.tem = s.tem;
    // The propagator is built by the pass, once the slices are made.
    r = std::move(made);
    return ClusterImageStatus::Ok;
}

// What one pass (a run or a series member) is told.
struct PassOptions {
    double tiltAmplitude = 0.0, tiltDirection = 0.0;
    bool firstRecords = true;  // false: index arrays are grown, never shrunk
    bool recordSlices = true;  // false: no per-slice copies (told before the pass)
};

// Slices, potentials, layers and the slice loop into r; the incident wave
// is in r.diffraction.waveRe/Im. Every device buffer is gone on return.
// The layers and the ice of the run in the record, whose image windows list
// them in their side texts (none without the New Cluster dialog's values).
void RecordEmbedding(DiffractionRecord& d, const EmbeddingSettings* e)
{
    const EmbeddingSettings none;
    const EmbeddingSettings& s = e ? *e : none;
    d.clusterInfo[3] = s.lowerThickness;
    d.clusterInfo[4] = s.upperThickness;
    d.clusterInfo[5] = s.bFactor;
    d.clusterInfo[6] = s.density;
    d.amorphousElement = s.element;
    d.amorphousFill = s.ice != 0 ? 1u : 0u;
}

// Whether one pass over r fits, told before it shows its progress: the
// device memory of the pass (host memory on the host backend, where the
// margin kept for the rest of the machine counts) and, beside it, the
// per-slice copies. A pass whose device arrays do not fit is refused with
// "GPU memory over flow!!"; copies that do not fit beside it are told of
// and the pass goes on without them (`opt.recordSlices` false).
bool PassMemoryFits(const CHavrelApp& app, const ClusterImageRecords& r, const ClusterRunContext& ctx,
                    PassOptions& opt)
{
    const ClusterSpecimen& s = r.specimen;
    std::vector<ClusterSpecies> species = ClusterSpeciesFromElements(s.species.Records(), s.species.Count());
    const ClusterBox box = BoxOf(app);
    if (opt.tiltAmplitude != 0.0)
        TiltClusterAtoms(species, box, opt.tiltAmplitude, opt.tiltDirection);
    const ClusterSlicePlan plan =
        PlanClusterSlices(ClusterDepthRangeOf(species, box), s.dz, WalkDirectionForViewPoint(app.viewpoint));
    const bool layers = ctx.embedding && ctx.embedding->Any();
    const ClusterPassMemory need = ClusterPassMemoryOf(s.GridSize(), static_cast<int>(species.size()),
                                                       plan.nslices, layers);
    opt.recordSlices = true;
    bool deviceFits = true, copiesFit = true;
    if (gpuUsingCudaBackend()) {
        std::size_t freeBytes = 0, total = 0;
        deviceFits = gpuMemGetInfo(&freeBytes, &total) != gpuSuccess || need.device <= freeBytes;
        copiesFit = GridMemoryAvailable(need.copies);
    } else {
        deviceFits = GridMemoryAvailable(need.device);
        copiesFit = need.copies <= std::numeric_limits<std::size_t>::max() - need.device &&
                    GridMemoryAvailable(need.device + need.copies);
    }
    if (!deviceFits) {
        LogLine(StrPrintf("Cluster Image Calc: %d slices of %zu points need %.0f MB on the device; refused",
                          plan.nslices, s.GridSize(), static_cast<double>(need.device) / 1e6));
        AfxMessageBox(kGpuMemoryOverflowMessage);
        return false;
    }
    if (!copiesFit) {
        AfxMessageBox(kWaveCopyMessage);
        opt.recordSlices = false;
    }
    return true;
}

ClusterImageStatus RunPass(CHavrelApp& app, const PassOptions& opt, const ClusterRunContext& ctx,
                           ClusterImageRecords& r)
{
    ClusterSpecimen& s = r.specimen;
    DiffractionRecord& d = r.diffraction;
    std::vector<ClusterSpecies> species;
    if (!FillSpecies(app, r, species))
        return ClusterImageStatus::UnknownElement;  // the lookup has shown its message

    const ClusterBox box = BoxOf(app);
    const SliceWalkDirection dir = WalkDirectionForViewPoint(app.viewpoint);
    r.range = opt.tiltAmplitude != 0.0
                  ? TiltAndSortClusterAtoms(species, box, opt.tiltAmplitude, opt.tiltDirection, dir)
                  : SortClusterAtoms(species, box, dir);
    r.plan = PlanClusterSlices(r.range, s.dz, dir);
    // The window keeps the tilted, sorted copy; the result keeps the one made before.
    s.species = SiteRecordsOf(species);
    if (r.plan.nslices < 1 || r.range.atomCount < 1) {
        AfxMessageBox(kEmptyClusterMessage);
        return ClusterImageStatus::EmptyCluster;
    }

    // Embedding: the element is looked up once; an unknown one ends the run
    // after the lookup's message (its counts would be negative).
    const EmbeddingSettings* emb = ctx.embedding && ctx.embedding->Any() ? ctx.embedding : nullptr;
    RecordEmbedding(d, ctx.embedding);
    EmbeddingElement element;
    if (emb) {
        element = LookUpEmbeddingElement(*emb, app, app.scatteringFactors);
        if (!element.Known())
            return ClusterImageStatus::UnknownElement;
    }
    LayerContext layer;
    layer.box = box;
    layer.grid = ClusterGrid{s.nx, s.ny, s.g1.length, s.g2.length, s.cosGammaStar};
    layer.dz = s.dz;
    layer.sigma = s.sigma;
    layer.cellArea = s.cellArea;
    layer.scatteringFactors = app.scatteringFactors;
    std::unique_ptr<IceEmbedding> ice;
    if (emb && emb->Ice())
        ice = std::make_unique<IceEmbedding>(element, *emb, layer, CHavrelApp::Xor128Random());

    // The index arrays.
    const int nslices = r.plan.nslices;
    const bool lists = ctx.depthSites && ctx.depthPositions;
    if (lists) {
        const int atoms = r.range.atomCount;
        const bool fits = static_cast<int>(d.sliceIndexA.size()) > atoms &&
                          static_cast<int>(d.sliceIndexB.size()) > atoms &&
                          static_cast<int>(d.sliceIndexC.size()) > nslices;
        if (opt.firstRecords || !fits) {
            const int n = opt.firstRecords ? atoms : std::max(atoms, static_cast<int>(d.sliceIndexA.size()) - 1);
            const int m = opt.firstRecords ? nslices : std::max(nslices, static_cast<int>(d.sliceIndexC.size()) - 1);
            d.AllocIndexArrays(n, m);
        }
    }

    // Slice potentials.
    ClusterPotentialJob job;
    job.species = &species;
    job.box = box;
    job.grid = layer.grid;
    job.plan = r.plan;
    job.scatteringFactors = app.scatteringFactors;
    job.bFactor = 1.0f;
    job.embedding = ice.get();
    SliceBuildProgress buildProgress(ctx);
    job.control = &buildProgress;
    ClusterSliceBuffers buffers;
    const ClusterPotentialStatus ps = BuildClusterSlicePotentials(job, app, buffers);
    if (ps != ClusterPotentialStatus::Ok) {
        if (ice)
            ice->Release();
        if (ps == ClusterPotentialStatus::Stopped)
            return ClusterImageStatus::Stopped;
        return ps == ClusterPotentialStatus::EmptyCluster ? ClusterImageStatus::EmptyCluster
                                                          : ClusterImageStatus::GpuFailure;
    }
    if (ice) {
        r.iceAtoms = ice->AddedPerSlice();
        ice->Release();
    }
    // The per-slice copies of the wave, once the device has taken the
    // slices (a run its device refuses has not computed). The copies of a
    // thick cluster are gigabytes: a check point and a move of the bar after
    // every part of them. A stop seen there ends the run with nothing made.
    bool stoppedInCopies = false;
    bool record = false;
    if (opt.recordSlices)
        record = d.AllocWaveCopies(nslices, [&](long long made, long long total) {
            Progress(ctx, kCopiesStart + static_cast<int>(made * (kBuildEnd - kCopiesStart) / total));
            stoppedInCopies = ctx.progress && !ctx.progress->KeepRunning();
            return !stoppedInCopies;
        });
    else
        d.DropWaveCopies();
    if (stoppedInCopies)
        return ClusterImageStatus::Stopped;
    // The propagator of new records (cosines and sines over the whole grid;
    // a later series member keeps the first one's), then a check point.
    if (opt.firstRecords) {
        BuildClusterPropagator(s, 1.0, d);
        if (!RunGoesOn(ctx.progress))
            return ClusterImageStatus::Stopped;
    }
    Progress(ctx, kBuildEnd);

    // The wave and the propagator on the master device.
    gpuError_t error = gpuSuccess;
    const int nx = s.nx, ny = s.ny;
    const std::size_t n = s.GridSize();
    const GpuFftPlan plan = app.fftPlans[static_cast<std::size_t>(buffers.master.device)];
    const GpuFftPair fft = Gpu_Fft_2D_Pair(nx, ny);
    bool ok = Check(__func__, "gpuSetDevice", gpuSetDevice(buffers.master.device), error);
    bool stopped = false;
    {
        DeviceArray<float> waveRe, waveIm, propRe, propIm;
        ok = ok && Check(__func__, "gpuMalloc", waveRe.Allocate(n), error) &&
             Check(__func__, "gpuMalloc", waveIm.Allocate(n), error) &&
             Check(__func__, "gpuMalloc", propRe.Allocate(n), error) &&
             Check(__func__, "gpuMalloc", propIm.Allocate(n), error) &&
             Check(__func__, "gpuMemcpy", waveRe.Upload(d.waveRe.data(), n), error) &&
             Check(__func__, "gpuMemcpy", waveIm.Upload(d.waveIm.data(), n), error) &&
             Check(__func__, "gpuMemcpy", propRe.Upload(s.propRe.data(), n), error) &&
             Check(__func__, "gpuMemcpy", propIm.Upload(s.propIm.data(), n), error);
        SharedXor128Stream shared;
        if (ok && emb && emb->UpperLayer()) {
            ok = PropagateAmorphousLayer(emb->upperThickness, element, emb->density, layer, plan, waveRe.get(),
                                         waveIm.get(), propRe.get(), propIm.get(), shared, error) &&
                 Launched(fft.inverse(waveRe.get(), waveIm.get(), nx, ny, plan), error);
            r.upperLayerSlices = PlanAmorphousLayer(emb->upperThickness, s.dz, 1).slices;
        }
        const int ns = buffers.slicesComputed;
        const float scale = static_cast<float>(kProjectedPotentialFactor * s.sigma / s.cellArea);
        r.slicesPropagated = 0;
        r.propagations = 0;
        for (int i = 0; ok && i < ns; ++i) {
            if (ctx.progress && !ctx.progress->KeepRunning()) {
                stopped = true;
                break;
            }
            const bool last = i + 1 == ns;
            // The phase grating, then the forward transform: on the host
            // fast path the grating runs in the transform's first pass.
            if (nx == ny && Gpu_Fft_2D_ProductFused()) {
                Fft2DInputProduct grating;
                grating.grating = buffers.master.SliceRe(i);
                grating.sigma = scale;
                ok = Launched(Gpu_Fft_2D_Forward_Product(waveRe.get(), waveIm.get(), nx, ny, plan, grating), error);
            } else {
                ok = Launched(Launch_Calc_PhaseGrating(buffers.master.SliceRe(i), waveRe.get(), waveIm.get(), scale,
                                                       nx, ny),
                              error) &&
                     Launched(fft.forward(waveRe.get(), waveIm.get(), nx, ny, plan), error);
            }
            if (ok && record) {
                float* cr = d.SliceCopyRe(i);
                float* ci = d.SliceCopyIm(i);
                if (cr && ci)
                    ok = Check(__func__, "gpuMemcpy", waveRe.Download(cr, n), error) &&
                         Check(__func__, "gpuMemcpy", waveIm.Download(ci, n), error);
                d.sliceIndex = i + 1;
            }
            if (ok && !last) {
                // The propagator, then back to real space: on the host fast
                // path the product runs in the inverse transform's first pass.
                if (nx == ny && Gpu_Fft_2D_ProductFused())
                    ok = Launched(Gpu_Fft_2D_Inverse_Product(waveRe.get(), waveIm.get(), nx, ny, plan,
                                                             Fft2DInputProduct{propRe.get(), propIm.get()}),
                                  error);
                else
                    ok = Launched(Launch_Multiple_Ph_or_Pr_Rev(waveRe.get(), waveIm.get(), propRe.get(),
                                                               propIm.get(), nx, ny),
                                  error) &&
                         Launched(fft.inverse(waveRe.get(), waveIm.get(), nx, ny, plan), error);
                ++r.propagations;
            }
            r.slicesPropagated = i + 1;
            Progress(ctx, kBuildEnd + RunPosition(i + 1, ns) * (200 - kBuildEnd) / 200);
        }
        if (ok && !stopped && emb && emb->LowerLayer()) {
            ok = Launched(fft.inverse(waveRe.get(), waveIm.get(), nx, ny, plan), error) &&
                 PropagateAmorphousLayer(emb->lowerThickness, element, emb->density, layer, plan, waveRe.get(),
                                         waveIm.get(), propRe.get(), propIm.get(), shared, error);
            r.lowerLayerSlices = PlanAmorphousLayer(emb->lowerThickness, s.dz, 1).slices;
        }
        ok = ok && !stopped && Check(__func__, "gpuMemcpy", waveRe.Download(d.waveRe.data(), n), error) &&
             Check(__func__, "gpuMemcpy", waveIm.Download(d.waveIm.data(), n), error) &&
             Check(__func__, "gpuMemcpy",
                   gpuMemcpy(s.potentialShown.data(), buffers.master.sum, n * sizeof(float), gpuMemcpyDeviceToHost),
                   error);
    }
    buffers.master.Release();
    app.SelectCudaDevice();
    if (stopped)
        return ClusterImageStatus::Stopped;  // the user stopped it: no result, nothing to say
    if (!ok) {
        ReportGpuFailure(error == gpuSuccess ? gpuErrorUnknown : error);
        return ClusterImageStatus::GpuFailure;
    }
    s.UpdateArrayMax(s.potentialShown);

    // Per-slice atom counts and the atom lists in depth order.
    if (lists) {
        for (std::size_t i = 0; i < buffers.placedAfterSlice.size() && i < d.sliceIndexC.size(); ++i)
            d.sliceIndexC[i] = buffers.placedAfterSlice[i];
        const std::size_t atoms = static_cast<std::size_t>(r.range.atomCount);
        for (std::size_t i = 0; i < atoms; ++i) {
            if (i < ctx.depthPositions->size() && i < d.sliceIndexA.size())
                d.sliceIndexA[i] = (*ctx.depthPositions)[i];
            if (i < ctx.depthSites->size() && i < d.sliceIndexB.size())
                d.sliceIndexB[i] = (*ctx.depthSites)[i];
        }
    }
    d.CalcIntensity();
    d.MakeCaption();
    return ClusterImageStatus::Ok;
}

} // namespace

void ClusterIncidentWave(ClusterSpecimen& s, DiffractionRecord& d, float amplitude, float direction)
{
    const std::size_t n = s.GridSize();
    d.waveRe.assign(n, 1.0f);
    d.waveIm.assign(n, 0.0f);
    d.intensity.assign(n, 0.0f);
    if (amplitude == 0.0f)
        return;
    s.beamTiltMrad = amplitude;
    s.beamTiltAzDeg = direction;
    d.tem.spareB[0] = amplitude;
    d.tem.spareB[1] = direction;
    const float pi = 3.141593f;
    const double lambda = d.tem.wavelength;
    const float tx = static_cast<float>(amplitude * 0.001f * std::cos(direction * pi / 180.0f) / lambda);
    const float ty = static_cast<float>(amplitude * 0.001f * std::sin(direction * pi / 180.0f) / lambda);
    const int ix = s.g1.length > 0.0 ? static_cast<int>(tx / s.g1.length) : 0;
    const int iy = s.g2.length > 0.0 ? static_cast<int>(ty / s.g2.length) : 0;
    BeamTiltPhaseRamp(s, d.waveRe.data(), d.waveIm.data(), ix, iy);
}

namespace {

struct PropagatorRows {
    ClusterSpecimen* s;
    double kmax2;
};

// Row j of the untilted propagator: cos and sin of pi lambda dz k^2 inside
// the band limit.
void PropagatorRow(void* context, unsigned row)
{
    const PropagatorRows& r = *static_cast<const PropagatorRows*>(context);
    ClusterSpecimen& s = *r.s;
    const int j = static_cast<int>(row);
    const double g1 = s.g1.length, g2 = s.g2.length, cg = s.cosGammaStar, lambda = s.lambda;
    const double ky = FftSignedIndex(j, s.ny) * g2;
    for (int i = 0; i < s.nx; ++i) {
        const double kx = FftSignedIndex(i, s.nx) * g1;
        const double k2 = kx * kx + ky * ky + 2.0 * cg * kx * ky;
        if (!(k2 < r.kmax2))
            continue;
        const float phase = static_cast<float>(kPi * lambda * s.dz * k2);
        const std::size_t p = static_cast<std::size_t>(j) * static_cast<std::size_t>(s.nx) + i;
        s.propRe[p] = std::cos(phase);
        s.propIm[p] = std::sin(phase);
    }
}

} // namespace

void BuildClusterPropagator(ClusterSpecimen& s, double factor, DiffractionRecord& d)
{
    const double kxLim = s.nx * s.g1.length * 0.5 * factor;
    const double kyLim = s.ny * s.g2.length * 0.5 * factor;
    d.stemRun.bandLimitMrad = kxLim * d.tem.wavelength * 1000.0;
    if (s.crystalTiltDeg != 0.0) {
        BuildTiltedPropagator(s, s.dz);
        return;
    }
    const std::size_t n = s.GridSize();
    s.propRe.assign(n, 0.0f);
    s.propIm.assign(n, 0.0f);
    const double kmax = std::min(kxLim, kyLim);
    PropagatorRows rows{&s, kmax * kmax};
    // One row per block of the block pool (a million cos and sin for 1024^2).
    if (s.ny > 0)
        gpuhost::BlockPool::Instance().Run(static_cast<unsigned>(s.ny), &PropagatorRow, &rows);
}

int ClusterRunImageStart(long long gridPoints, int slices, long long beams)
{
    const double slicesWork = static_cast<double>(kClusterSliceWorkPerPoint) *
                              static_cast<double>(std::max(gridPoints, 0LL)) * static_cast<double>(std::max(slices, 1));
    const double b = static_cast<double>(std::max(beams, 0LL));
    const double pairs = b * (b - 1.0) / 2.0;
    const double share = slicesWork + pairs > 0.0 ? slicesWork / (slicesWork + pairs) : 1.0;
    const int position = static_cast<int>(std::lround(200.0 * share));
    return std::clamp(position, kClusterStageLeast, 200 - kClusterStageLeast);
}

int ClusterRunImageStart(const DiffractionRecord& d, double depth, double dz)
{
    const long long beams = ApertureBeamCount(d.nx, d.ny, d.axisX.step, d.axisY.step, d.cosGammaStar,
                                              d.sinGammaStar, d.tem.objAperture);
    const double n = dz > 0.0 && std::isfinite(depth / dz) ? std::ceil(depth / dz) : 1.0;
    const int slices = static_cast<int>(std::clamp(n, 1.0, 1.0e6));
    return ClusterRunImageStart(static_cast<long long>(d.nx) * d.ny, slices, beams);
}

ClusterImageStatus CalcClusterImages(CHavrelApp& app, const ClusterImageCalcValues& values,
                                     const ClusterRunContext& ctx, ClusterImageRecords& out)
{
    out = ClusterImageRecords{};
    if (!(values.sliceThickness > 0.0) || !std::isfinite(values.sliceThickness))
        return ClusterImageStatus::BadInput;
    app.sliceDz = values.sliceThickness;
    const int slot = ctx.freeSlot ? ctx.freeSlot() : 0;
    if (slot < 0 || slot >= kMainViewClusterSlots) {
        AfxMessageBox(kTooManyClusterWindowsMessage);
        return ClusterImageStatus::NoFreeSlot;
    }
    ClusterImageRecords r;
    ClusterImageStatus st = MakeWindowRecords(app, values.sliceThickness, slot, r);
    if (st != ClusterImageStatus::Ok)
        return st;
    ClusterIncidentWave(r.specimen, r.diffraction, values.beamTiltAmplitude, values.beamTiltDirection);
    PassOptions opt;
    opt.tiltAmplitude = values.tiltAmplitude;
    opt.tiltDirection = values.tiltDirection;
    // The memory the run needs is known before it computes or shows its progress.
    if (!PassMemoryFits(app, r, ctx, opt))
        return ClusterImageStatus::OutOfMemory;
    if (ctx.progress) {
        ctx.progress->SetText(kClusterCalcProgressText);
        ctx.progress->SetImageStart(ClusterRunImageStart(r.diffraction, app.c, values.sliceThickness));
    }
    st = RunPass(app, opt, ctx, r);
    if (st != ClusterImageStatus::Ok)
        return st;
    // The first image of the result window, its panel to be opened.
    if (ctx.formImage) {
        // A TCC image of many beams takes its time: its pairs have the run's
        // check points; the bar stays at the end the multislice reached.
        RunPart image(ctx.progress, 1, 0, 1);
        r.image = FormFirstImage(r.diffraction, r.imaging, app, ImagingAppInputs::FromSettings(app), app,
                                 ctx.progress ? &image : nullptr);
        r.diffraction.lastImageSlot = r.imaging.lastImageSlot;
        if (r.image.stopped)
            return ClusterImageStatus::Stopped;
        // The image could not be formed (its failure has been told): not a result.
        if (!r.image.imageValid)
            return ClusterImageStatus::GpuFailure;
    }
    out = std::move(r);
    return ClusterImageStatus::Ok;
}

ClusterPassMemory ClusterPassMemoryOf(std::size_t points, int species, int slices, bool layers)
{
    ClusterPassMemory m;
    const std::size_t S = static_cast<std::size_t>(std::max(slices, 0));
    const std::size_t E = static_cast<std::size_t>(std::max(species, 0));
    const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float);
    // Device: the species maps, the slices' real and imaginary parts, the
    // sum, a spare array, the wave and the propagator; the layers' and the
    // ice's work arrays.
    const std::size_t grids = E + 2 * S + 6 + (layers ? 6 : 0);
    if (points > 0 && (grids > limit / points || 2 * S > limit / points)) {
        m.device = m.copies = std::numeric_limits<std::size_t>::max() / 2;
        return m;
    }
    m.device = grids * points * sizeof(float);
    m.copies = 2 * S * points * sizeof(float);
    return m;
}

// ---- The New Cluster series ----

namespace {

} // namespace

// Step 14 of a later member: the image of the same image window again, with
// the member's beams and the defocus `df`.
CalcImageOutcome ReformClusterImage(DiffractionRecord& d, DiffractionImagingState& state, const AppSettings& settings,
                                    GpuDeviceTable& table, double df, RunControl* control)
{
    CalcImageOutcome out;
    const ImagingAppInputs app = ImagingAppInputs::FromSettings(settings);
    ImageWindowState* img = state.imageSlots.At(state.lastImageSlot);
    if (!img) {
        state.batch = 1;
        out = FormFirstImage(d, state, settings, app, table, control);
        state.batch = 0;
        return out;
    }
    // Stopped while its image is formed, the window keeps the earlier
    // member's image, values and beams.
    std::unique_ptr<ImageWindowState> earlier;
    if (control)
        earlier = std::make_unique<ImageWindowState>(*img);
    DiffractionWaveInput in = WaveInputOf(d);
    out.slot = state.lastImageSlot;
    std::copy(app.clusterTilt, app.clusterTilt + 3, img->clusterInfo);
    std::copy(in.amorphousLayers, in.amorphousLayers + 4, img->clusterInfo + 3);
    ImageOptics& o = img->optics;
    o.cosGammaStar = in.cosGammaStar;
    o.sinGammaStar = in.sinGammaStar;
    Set_Defocus(o, df);
    // The beams inside the aperture (or the grid's limit); the window keeps
    // the aperture as it was set.
    Select_Aperture_Beams(in, o.tem.objAperture, app.cutOffIntensity, state.beams);
    Copy_Beams_To_Image(in, state.beams, img->beams);
    const ImageControlValues& panel = img->panel;
    state.phasePlateActive = panel.ppOn;
    if (panel.ppOn)
        Apply_Phase_Plate(in, o, img->beams, panel.ppPhase, panel.ppRadius, panel.ppFringe, panel.ppFringeFactor);
    RunStopSeen run(control);
    const bool ok = Form_Image_Wave(*img, app.cpuImaging, table, &run);
    if (run.Stopped()) {
        *img = std::move(*earlier);
        out.stopped = true;
        return out;
    }
    Find_Max_Intensity(*img);
    RenderImageWindow(*img);
    out.imageValid = ok;
    return out;
}

ClusterSeriesOutcome CalcClusterImageSeries(CHavrelApp& app, double dz, int slot, ClusterImageSeries& series,
                                            const ClusterRunContext& ctx)
{
    ClusterSeriesOutcome out;
    ClusterImageRecords& r = series.records;
    const bool first = slot < 0;
    if (first) {
        const int k = ctx.freeSlot ? ctx.freeSlot() : 0;
        if (k < 0 || k >= kMainViewClusterSlots) {
            AfxMessageBox(kTooManyClusterWindowsMessage);
            out.status = ClusterImageStatus::NoFreeSlot;
            return out;
        }
        series = ClusterImageSeries{};
        out.status = MakeWindowRecords(app, dz, k, r);
        if (out.status != ClusterImageStatus::Ok)
            return out;
    } else {
        if (slot != r.slot) {
            LogLine("Cluster image series: the slot is not the series' own");
            out.status = ClusterImageStatus::BadInput;
            return out;
        }
        // The member's model and geometry; the records keep their slot, grid
        // and propagator (the grid does not change within a series).
        app.SetUpZoneAxisOrientation();
        ClusterSpecimen& s = r.specimen;
        s.CopyClusterAtoms(app);
        s.g1 = FhklReflection{app.g1[0], app.g1[1], app.g1[2], app.g1Length};
        s.g2 = FhklReflection{app.g2[0], app.g2[1], app.g2[2], app.g2Length};
        std::copy(std::begin(app.recipMetric), std::end(app.recipMetric), s.recipMetric);
        s.cosGammaStar = app.cosG1G2;
        s.sinGammaStar = app.sinG1G2;
        s.cellVolume = app.cellVolume;
        s.cellArea = app.a * app.b * std::sin(app.gamma);
        DiffractionRecord& d = r.diffraction;
        d.sigma = app.sigma;
        d.cosGammaStar = s.cosGammaStar;
        d.sinGammaStar = s.sinGammaStar;
        d.axisX = DiffractionAxis{s.g1.h, s.g1.k, s.g1.l, s.g1.length, s.g1.length};
        d.axisY = DiffractionAxis{s.g2.h, s.g2.k, s.g2.l, s.g2.length, s.g2.length};
        d.elements = s.species;
        d.sliceThickness = s.dz;
        d.thickness = app.thickness;
    }
    ClusterIncidentWave(r.specimen, r.diffraction, 0.0f, 0.0f);
    PassOptions opt;
    opt.firstRecords = first;
    if (!PassMemoryFits(app, r, ctx, opt)) {
        if (first)
            series = ClusterImageSeries{};
        out.status = ClusterImageStatus::OutOfMemory;
        return out;
    }
    if (ctx.progress)
        ctx.progress->SetImageStart(ClusterRunImageStart(r.diffraction, app.c, dz));
    out.status = RunPass(app, opt, ctx, r);
    if (out.status != ClusterImageStatus::Ok) {
        if (first)
            series = ClusterImageSeries{};
        return out;
    }
    // The defocus follows the bottom of the cluster.
    const double h = app.c / 2.0 - r.range.zmin;
    if (first) {
        series.baseDefocus = app.ctfAberrations.df;
        series.referenceHeight = h;
        if (ctx.formImage) {
            // Silent: the application's aberrations, no panel.
            r.imaging.batch = 1;
            r.image = FormFirstImage(r.diffraction, r.imaging, app, ImagingAppInputs::FromSettings(app), app,
                                     ctx.progress);
            r.imaging.batch = 0;
        }
        r.diffraction.lastImageSlot = r.imaging.lastImageSlot;
        ImageWindowState* img = r.imaging.imageSlots.At(r.imaging.lastImageSlot);
        series.imageDefocus = img ? img->optics.aberr.df : series.baseDefocus;
        out.windowsCreated = true;
    } else {
        series.imageDefocus = series.baseDefocus + series.referenceHeight - h;
        if (ctx.formImage)
            r.image = ReformClusterImage(r.diffraction, r.imaging, app, app, series.imageDefocus, ctx.progress);
    }
    // Stopped while its image was formed: the member is no result and the
    // image shown is the earlier member's (or none).
    if (ctx.formImage && r.image.stopped) {
        out.status = ClusterImageStatus::Stopped;
        out.slot = r.slot;
        return out;
    }
    // Electron-dose noise on the member's image when the flow asks for it.
    if (app.shotNoise && r.image.imageValid) {
        if (ImageWindowState* img = r.imaging.imageSlots.At(r.imaging.lastImageSlot))
            Apply_Dose_Noise(*img, app.shotNoiseDose);
    }
    ++series.members;
    out.slot = r.slot;
    // A member whose image could not be formed (told already) is no result.
    if (ctx.formImage && !r.image.imageValid)
        out.status = ClusterImageStatus::GpuFailure;
    return out;
}
