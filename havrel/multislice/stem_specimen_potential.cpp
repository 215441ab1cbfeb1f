/*
 * Builds the slice potentials of a STEM specimen on one device and hands each finished slice to a
 * sink. The four public builders differ only in the Options they pass to Build. Absorptive runs
 * (plain or with amorphous embedding atoms) also build absorptive maps and sum an absorptive
 * potential. Frozen-phonon runs displace every atom by a random thermal offset and may repeat over
 * several configurations. For each slice, every species' atoms are added to a spectrum as phase
 * factors times that species' map; the spectrum is inverse-transformed and summed, and the sink
 * takes the result. StemBuildTicks predicts the total work that the progress reports count up to.
 */
#include "havrel/multislice/stem_specimen_potential.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "havrel/core/element_tables.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/multislice/absorptive_potential.h"
#include "havrel/multislice/embedding_layers.h"
#include "havrel/multislice/gpu_checks.h"

namespace {

// Turns fractional positions into phases, with pi taken as 3.141593.
constexpr float kTwoPiF = 2.0f * 3.141593f;
// 8 pi^2 with pi = 3.14159.
constexpr double kEightPiSquared = 78.95670182479999;
// Most embedding atoms of one slice that a build takes on.
constexpr float kMostEmbeddingAtoms = 1e7f;
// Atom-pixel visits between two check points of a slice build (some 0.1 s
// on the host backend): a 1024 x 1024 grid takes 32 atoms at a time.
constexpr std::size_t kAtomPixelsPerCheck = std::size_t{1} << 25;

// Reports failures under one fixed location name for every call in this file.
bool Check(const char* call, gpuError_t e, gpuError_t& error)
{
    return gpu_checks::Check("StemSpecimenPotential", call, e, error);
}

using gpu_checks::Launched;

// Complex and Amorphous are the absorptive kinds, and FrozenCbed and FrozenStem the frozen-phonon
// ones; only FrozenCbed repeats over nConf configurations.
enum class Kind { Complex, Amorphous, FrozenCbed, FrozenStem };

bool Absorptive(Kind k) { return k == Kind::Complex || k == Kind::Amorphous; }
bool Frozen(Kind k) { return k == Kind::FrozenCbed || k == Kind::FrozenStem; }

// nConf is read only for FrozenCbed; embedding is required for Amorphous.
struct Options {
    Kind kind = Kind::Complex;
    double weight = 1.0;
    int nConf = 1;
    const StemAmorphousEmbedding* embedding = nullptr;
};

// Adds the atoms whose phases are in `phases` (count x phases, then count
// y phases, on the host): uploaded into devPhases (grown when needed), then
// the map times the sum of their phase factors at every pixel; with
// `absMap` also the absorptive map into its own spectrum in the same pass.
bool AddAtoms(const std::vector<float>& phases, DeviceArray<float>& devPhases, float* re, float* im, const float* map,
              float* absRe, float* absIm, const float* absMap, int n, gpuError_t& error)
{
    const int count = static_cast<int>(phases.size() / 2);
    // An empty list launches nothing and succeeds.
    if (count < 1)
        return true;
    // The device buffer is kept between calls and reallocated only when it is too small for this
    // list.
    if (devPhases.size() < phases.size() && !Check("gpuMalloc", devPhases.Allocate(phases.size()), error))
        return false;
    if (!Check("gpuMemcpy", devPhases.Upload(phases.data(), phases.size()), error))
        return false;
    // One launch fills both the elastic and the absorptive spectra, so the phases are uploaded
    // only once.
    if (absMap)
        return Launched(
            Launch_Cuda_calc_sctrng_fctr_TEM_4_Pair(re, im, map, absRe, absIm, absMap, n, n, devPhases.get(), count),
            error);
    return Launched(Launch_Cuda_calc_sctrng_fctr_TEM_4(re, im, map, n, n, devPhases.get(), count), error);
}

// Phases of count atoms: x phases first, then y phases.
void PutPhases(std::vector<float>& phases, int count, int i, float ax, float ay)
{
    // With count 3, atom 1's x phase goes to index 1 and its y phase to index 4.
    phases[static_cast<std::size_t>(i)] = ax;
    phases[static_cast<std::size_t>(count + i)] = ay;
}

// A sink that could not take its slice (its launch failed, or a slice
// outside its stacks): the run has no valid result.
bool SinkFailed(gpuError_t& error)
{
    // Reads the runtime's pending error, which the callers clear just before each sink call, so
    // the error is the sink's own; when none is recorded the error is unknown. The function always
    // returns false.
    const gpuError_t last = gpuGetLastError();
    error = last != gpuSuccess ? last : gpuErrorUnknown;
    return false;
}

// Only BadInput shows the general failure box here; for Stopped, the caller has already shown its
// own message. The result keeps its defaults except for the status.
StemBuildResult Refuse(StemPotentialStatus status, const char* why)
{
    LogLine(StrPrintf("STEM specimen potential: %s", why));
    if (status == StemPotentialStatus::BadInput)
        AfxMessageBox(kGpuCalculationFailed);
    StemBuildResult r;
    r.status = status;
    return r;
}

// Every stage runs only while ok holds, and the first failure keeps its error. A stop request sets
// interrupted or stoppedInside and ends the loops with ok still true, so the sums built so far are
// still copied and the status is Ok.
StemBuildResult Build(const StemSpecimenJob& job, GpuDeviceTable& table, StemSliceSink& sink, const Options& o)
{
    const int n = job.grid.nx;
    // Refusals before anything is allocated.
    if (!job.species || !job.tables)
        return Refuse(StemPotentialStatus::BadInput, "no species or no element tables");
    if (job.grid.nx != job.grid.ny) {
        AfxMessageBox(kAbsorptiveSquareGridMessage);
        return Refuse(StemPotentialStatus::Stopped, "a grid that is not square");
    }
    if (!IsFftSizeSupported(n)) {
        AfxMessageBox(kFftSizeMessage);
        return Refuse(StemPotentialStatus::Stopped, "a grid size the FFT does not take");
    }
    // The negated comparisons also catch a NaN thickness or area.
    if (job.nSlices < 1 || !(job.dz > 0.0) || !(job.cellArea > 0.0) || job.atomTotal < 0 || o.nConf < 1 ||
        (o.kind == Kind::Amorphous && (!o.embedding || !o.embedding->elasticMap || !o.embedding->absorptiveMap)))
        return Refuse(StemPotentialStatus::BadInput, "slice count, thickness, area, configurations or maps out of range");

    std::vector<ClusterSpecies>& species = *job.species;
    const int speciesCount = static_cast<int>(species.size());
    StemBuildResult r;
    r.atomTotal = job.atomTotal;
    // The species' records from the tables; an unknown element has been
    // reported by the lookup and stops the build.
    if (!FillClusterSpeciesCoefficients(species, *job.tables, job.scatteringFactors))
        return Refuse(StemPotentialStatus::UnknownElement, "an element the tables do not know");
    for (const ClusterSpecies& s : species)
        r.elementZ.push_back(s.record.atomicNumber);

    int embeddingCount = 0;
    std::optional<EmbeddingRandom> random;
    if (o.kind == Kind::Amorphous) {
        const int z = job.tables->LookUpDoyleTurnerParams(o.embedding->element);
        if (z < 1)
            return Refuse(StemPotentialStatus::UnknownElement, "an amorphous element the tables do not know");
        // Checked here because AmorphousAtomsPerSlice would return 0 for too many atoms; here that
        // count is a refusal instead of a slice with no embedding atoms.
        const float count = EmbeddingAtomCount(job.box.a, job.box.b, job.dz, o.embedding->density, z);
        if (!(count < kMostEmbeddingAtoms))
            return Refuse(StemPotentialStatus::BadInput, "too many embedding atoms per slice");
        embeddingCount = AmorphousAtomsPerSlice(job.box.a, job.box.b, job.dz, o.embedding->density, z);
        // The seed that is used, whether given or drawn, is kept in the result.
        r.embeddingSeed = o.embedding->seed ? *o.embedding->seed : CHavrelApp::Xor128Random();
        r.embeddingAtomsPerSlice = embeddingCount;
        random.emplace(r.embeddingSeed);
    }

    const std::size_t pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    gpuError_t error = gpuSuccess;
    bool ok = true;
    // From here on, failures do not return at once: ok turns false and later steps are skipped,
    // but the device is still synchronized and the failure reported at the end.
    if (!Init_Gpu_Fft_Plans(n, n, table)) {
        error = gpuErrorMemoryAllocation;
        ok = false;
    }
    table.SelectCudaDevice();
    // The plan is taken only when the plans were made; a missing plan for the selected device
    // fails the run.
    const GpuFftPlan* currentPlan = ok ? table.CurrentFftPlan() : nullptr;
    if (ok && !currentPlan) {
        error = gpuErrorInvalidDevice;
        ok = false;
    }
    const bool absorptive = Absorptive(o.kind);
    DeviceArray<float> maps, absMaps, spectrum, absSpectrum, accumulator, devPhases;
    // At least one value, so the allocation is never of zero values.
    const std::size_t mapValues = std::max<std::size_t>(1, static_cast<std::size_t>(speciesCount) * pixels);
    ok = ok && Check("gpuMalloc", maps.Allocate(mapValues), error) &&
         Check("gpuMalloc", spectrum.Allocate(2 * pixels), error);
    if (ok && absorptive)
        ok = Check("gpuMalloc", absMaps.Allocate(mapValues), error) &&
             Check("gpuMalloc", absSpectrum.Allocate(2 * pixels), error) &&
             Check("gpuMalloc", accumulator.Allocate(pixels), error) &&
             Check("gpuMemset", gpuMemset(accumulator.get(), 0, pixels * sizeof(float)), error);

    // FrozenStem also runs a single configuration.
    const int configurations = o.kind == Kind::FrozenCbed ? o.nConf : 1;
    // The work, told to the sink as it is done.
    const long long ticks = StemBuildTicks(speciesCount, job.nSlices, job.atomTotal, absorptive, configurations,
                                           embeddingCount);
    const long long atomTicks = absorptive ? kAtomWithAbsorptionTicks : kAtomTicks;
    long long worked = 0;
    // worked is a running total; each call reports the total so far against the whole run's ticks.
    const auto work = [&](long long t) {
        worked += t;
        sink.Worked(worked, ticks);
    };
    work(0);

    // Maps: the absorptive ones of the detector range and the elastic ones
    // with their Debye-Waller damping; frozen phonons take undamped elastic
    // maps (the displacements stand for the vibration) and no absorption.
    if (ok && absorptive) {
        AbsorptiveMapJob mapJob;
        mapJob.grid = job.grid;
        mapJob.scatteringFactors = job.scatteringFactors;
        mapJob.sMin = DetectorScatteringS(job.detectorInner, job.lambda);
        mapJob.sMax = DetectorScatteringS(job.detectorOuter, job.lambda);
        mapJob.voltage = job.voltage;
        // The bar moves through every map's steps.
        long long mapStart = 0;
        mapJob.stepDone = [&](int step) {
            // At step k, this moves the total to mapStart plus k / kAbsorptiveMapSteps of
            // kAbsorptiveMapTicks; only the difference from worked is added.
            work(mapStart + kAbsorptiveMapTicks * step / kAbsorptiveMapSteps - worked);
        };
        for (int e = 0; ok && e < speciesCount && !r.interrupted; ++e) {
            if (sink.StopWhileBuilding(0, -1)) {
                r.interrupted = true;
                break;
            }
            mapStart = worked;
            ok = BuildAbsorptivePotentialGpu(absMaps.get() + static_cast<std::size_t>(e) * pixels,
                                             species[static_cast<std::size_t>(e)].record, mapJob, table, &error);
            // Tops the map up to its full share, whatever steps the build reported.
            work(mapStart + kAbsorptiveMapTicks - worked);
        }
    }
    for (int e = 0; ok && e < speciesCount && !r.interrupted; ++e) {
        if (sink.StopWhileBuilding(0, -1)) {
            r.interrupted = true;
            break;
        }
        // Species e's map is stored at offset e * pixels, where the slice loop reads it back.
        ok = ComputeScatteringFactorsGpu(maps.get() + static_cast<std::size_t>(e) * pixels,
                                         species[static_cast<std::size_t>(e)].record, e, job.grid,
                                         job.scatteringFactors, Frozen(o.kind) ? 0.0f : 1.0f, &error);
        work(kElasticMapTicks);
    }

    // The phases of the atoms of one species in one slice (grown as needed),
    // and of one run of them.
    std::vector<float> phases, runPhases;
    // The atoms added between two check points: each takes a pass over the
    // grid, so a run is kept to about kAtomPixelsPerCheck pixel visits.
    const int atomsPerCheck =
        static_cast<int>(std::clamp<std::size_t>(kAtomPixelsPerCheck / pixels, 1, 4096));

    // Filled only during the first configuration; slices that are never reached keep 0.
    r.placedAfterSlice.assign(static_cast<std::size_t>(job.nSlices), 0);
    r.potRe.assign(pixels, 0.0f);
    r.potIm.assign(pixels, 0.0f);
    // The potentials summed over the slices of the first configuration (and
    // a sum the later configurations add into, unread), on the device; a host
    // copy of every slice only for a sink that reads it.
    const bool hostCopy = sink.NeedsHostPotential();
    std::vector<float> host(hostCopy ? pixels : 0);
    DeviceArray<float> potentialSum, spareSum;
    ok = ok && Check("gpuMalloc", potentialSum.Allocate(pixels), error) &&
         Check("gpuMemset", gpuMemset(potentialSum.get(), 0, pixels * sizeof(float)), error);
    // Only a FrozenCbed run with several configurations has configurations past the first to sum.
    if (ok && o.kind == Kind::FrozenCbed && o.nConf > 1)
        ok = Check("gpuMalloc", spareSum.Allocate(pixels), error) &&
             Check("gpuMemset", gpuMemset(spareSum.get(), 0, pixels * sizeof(float)), error);
    const float scale = kStemPotentialFactor / static_cast<float>(job.cellArea);
    // Each configuration of a frozen CBED run carries its share: weight 1 over 4 configurations
    // gives 0.25 per slice.
    const double weight = o.kind == Kind::FrozenCbed ? o.weight / configurations : o.weight;
    ClusterSlicePlan plan;
    plan.direction = WalkDirectionForViewPoint(job.viewPoint);
    plan.firstBoundary = job.startDepth;
    plan.dz = job.dz;
    plan.nslices = job.nSlices;
    plan.atomCount = job.atomTotal;
    float* specRe = spectrum.get();
    // If spectrum was not allocated, both halves stay null; ok is then false, so the loops below
    // are not entered.
    float* specIm = specRe ? specRe + pixels : nullptr;
    float* absRe = absSpectrum.get();
    float* absIm = absRe ? absRe + pixels : nullptr;

    for (int c = 0; ok && !r.interrupted && c < configurations; ++c) {
        // Asked only between configurations; the first configuration always starts.
        if (c > 0 && sink.StopBefore(c))
            break;
        // Counts the configuration as begun, even if it later stops inside.
        r.configurations = c + 1;
        gpuGetLastError();  // what the sink leaves is its own
        if (!sink.BeginConfiguration(c)) {
            ok = SinkFailed(error);
            break;
        }
        // A fresh walk per configuration, so each configuration walks the slices from the start
        // with new cursors.
        ClusterSliceWalk walk(species, job.box.c, plan);
        for (int s = 0; ok && s < job.nSlices; ++s) {
            // Not asked before slice 0; a stop here sets stoppedInside, which also ends the
            // configuration loop.
            if (s > 0 && sink.StopAtSlice(c, s)) {
                r.stoppedInside = true;
                break;
            }
            // Each slice starts from an empty spectrum; the absorptive spectrum is cleared only in
            // absorptive runs.
            ok = Check("gpuMemset", gpuMemset(specRe, 0, 2 * pixels * sizeof(float)), error) &&
                 (!absorptive || Check("gpuMemset", gpuMemset(absRe, 0, 2 * pixels * sizeof(float)), error));
            for (int e = 0; ok && e < speciesCount; ++e) {
                const ClusterSpecies& sp = species[static_cast<std::size_t>(e)];
                const int first = walk.TakeSpecies(e);
                // After TakeSpecies, the walk's cursor for e marks the end of this slice's atoms
                // of e, so m is their count; a species with no atoms here costs no check point.
                const int m = walk.Cursor(e) - first;
                if (m < 1)
                    continue;
                if (sink.StopWhileBuilding(c, s)) {
                    r.interrupted = true;
                    break;
                }
                // The standard deviation comes from the Debye-Waller B factor; it is 0 outside
                // frozen-phonon runs, where no offset is drawn.
                const double u = Frozen(o.kind) ? ThermalDisplacementSigma(sp.record.debyeB) : 0.0;
                const float* map = maps.get() + static_cast<std::size_t>(e) * pixels;
                const float* absMap = absorptive ? absMaps.get() + static_cast<std::size_t>(e) * pixels : nullptr;
                phases.resize(2 * static_cast<std::size_t>(m));
                for (int i = 0; i < m; ++i) {
                    const Atmcoordi& p = sp.positions[static_cast<std::size_t>(first + i)];
                    float ax = kTwoPiF * p.x, ay = kTwoPiF * p.y;
                    if (Frozen(o.kind)) {
                        // Offsets in A times the reciprocal steps are fractions;
                        // the depth is not displaced.
                        float g1 = 0.0f, g2 = 0.0f;
                        DrawThermalDisplacement(u, &g1, &g2);
                        // Summed and scaled in double, and rounded to float only as the final
                        // phase.
                        const double x = static_cast<double>(p.x) + static_cast<double>(g1) * job.grid.dkx;
                        const double y = static_cast<double>(p.y) + static_cast<double>(g2) * job.grid.dky;
                        ax = static_cast<float>(x * static_cast<double>(kTwoPiF));
                        ay = static_cast<float>(y * static_cast<double>(kTwoPiF));
                    }
                    PutPhases(phases, m, i, ax, ay);
                }
                // Many atoms on a large grid go in runs, each after a check
                // point (the first run's is the one above).
                if (m <= atomsPerCheck) {
                    // Ticks are counted per atom, whether the atoms are added at once or in runs.
                    ok = AddAtoms(phases, devPhases, specRe, specIm, map, absRe, absIm, absMap, n, error);
                    work(m * atomTicks);
                    continue;
                }
                // With m 100 and 32 atoms per run, runs start at 0, 32, 64 and 96 and hold 32, 32,
                // 32 and 4 atoms.
                for (int from = 0; ok && from < m; from += atomsPerCheck) {
                    if (from > 0 && sink.StopWhileBuilding(c, s)) {
                        r.interrupted = true;
                        break;
                    }
                    const int count = std::min(atomsPerCheck, m - from);
                    // The run is repacked because the layout puts all x phases before all y
                    // phases, and the y offset depends on the atom count.
                    runPhases.resize(2 * static_cast<std::size_t>(count));
                    for (int i = 0; i < count; ++i)
                        PutPhases(runPhases, count, i, phases[static_cast<std::size_t>(from + i)],
                                  phases[static_cast<std::size_t>(m + from + i)]);
                    ok = AddAtoms(runPhases, devPhases, specRe, specIm, map, absRe, absIm, absMap, n, error);
                    work(count * atomTicks);
                }
                if (r.interrupted)
                    break;
            }
            if (r.interrupted)
                break;  // the slice in hand is dropped
            if (ok && embeddingCount > 0) {
                // Random atoms anywhere in the slice: nothing marks the cells of
                // the cluster's atoms, so they may overlap them.
                // In runs of atoms, so the phase lists stay small.
                const int kRun = atomsPerCheck;
                // Embedding atoms use the embedding's own maps instead of a species map, and they
                // share the phase buffers with the species.
                for (int first = 0; ok && !r.interrupted && first < embeddingCount; first += kRun) {
                    if (sink.StopWhileBuilding(c, s)) {
                        r.interrupted = true;
                        break;
                    }
                    const int count = std::min(kRun, embeddingCount - first);
                    phases.resize(2 * static_cast<std::size_t>(count));
                    for (int i = 0; i < count; ++i) {
                        // x and y take the place of the fractional positions p.x and p.y, drawn
                        // from the stream seeded above.
                        const float x = static_cast<float>(random->Next()) * 2.3283064e-10f;
                        const float y = static_cast<float>(random->Next()) * 2.3283064e-10f;
                        PutPhases(phases, count, i, kTwoPiF * x, kTwoPiF * y);
                    }
                    ok = AddAtoms(phases, devPhases, specRe, specIm, o.embedding->elasticMap, absRe, absIm,
                                  o.embedding->absorptiveMap, n, error);
                    work(count * atomTicks);
                }
            }
            if (r.interrupted)
                break;
            // currentPlan is set here, because the loop is entered only when ok held after the
            // plan lookup.
            const GpuFftPlan plan0 = *currentPlan;
            // The absorptive part is summed over all slices into the accumulator, which becomes
            // potIm at the end.
            if (ok && absorptive)
                ok = Launched(Gpu_Fft_2D_Inverse_Accumulate(absRe, absIm, accumulator.get(), n, scale, plan0), error);
            // The potential: scale times the real part, added into the sum of
            // the first configuration (the imaginary half is work space from
            // here on: the sinks write the transmission's into it).
            ok = ok && Launched(Gpu_Fft_2D_Inverse_Accumulate(specRe, specIm, c == 0 ? potentialSum.get()
                                                                                      : spareSum.get(),
                                                              n, scale, plan0),
                                error);
            // The host copy is the real half that was just transformed.
            if (ok && hostCopy)
                ok = Check("gpuMemcpy",
                           gpuMemcpy(host.data(), specRe, pixels * sizeof(float), gpuMemcpyDeviceToHost), error);
            if (!ok)
                break;
            // One transform, or two with absorption, as StemBuildTicks counts per slice.
            work((absorptive ? 2 : 1) * kTicksPerTransform);
            const int placed = walk.PlacedAtoms();
            // Once every atom is placed, the slice loop ends, so slicesBuilt may be less than
            // nSlices.
            const bool done = placed >= job.atomTotal;
            if (job.progress) {
                // The bar runs from 0 to 200 across all configurations: with atomTotal 1000, two
                // configurations, and configuration 1 at 500 placed, it reads (500 + 1000) * 200 /
                // 2000 = 150.
                const long long total = static_cast<long long>(std::max(job.atomTotal, 1)) * configurations;
                job.progress(static_cast<int>((static_cast<long long>(placed) +
                                               static_cast<long long>(c) * job.atomTotal) * 200 / total));
            }
            StemSliceData data;
            data.slice = s;
            data.configuration = c;
            data.done = done;
            data.weight = weight;
            data.potential = specRe;
            data.potentialIm = specIm;
            data.absorptive = absorptive ? absRe : nullptr;
            data.hostPotential = hostCopy ? host.data() : nullptr;
            // Clears the runtime's pending error, so a failure read after the sink call is the
            // sink's own.
            gpuGetLastError();
            if (!sink.TakeSlice(data)) {
                ok = SinkFailed(error);
                break;
            }
            if (c == 0)
                r.placedAfterSlice[static_cast<std::size_t>(s)] = placed;
            r.slicesBuilt = s + 1;
            if (done)
                break;
            walk.NextSlice();
        }
        if (r.stoppedInside || r.interrupted || !ok)
            break;
        // The configuration is made: its share of the work is done, the
        // slices its walk did not need included.
        work(std::max(0LL, StemBuildTicks(speciesCount, job.nSlices, job.atomTotal, absorptive, c + 1, embeddingCount) -
                               worked));
    }
    // Only absorptive runs have an accumulator; otherwise potIm stays zeros.
    if (ok && absorptive)
        ok = Check("gpuMemcpy",
                   gpuMemcpy(r.potIm.data(), accumulator.get(), pixels * sizeof(float), gpuMemcpyDeviceToHost), error);
    if (ok)
        ok = Check("gpuMemcpy",
                   gpuMemcpy(r.potRe.data(), potentialSum.get(), pixels * sizeof(float), gpuMemcpyDeviceToHost),
                   error);
    if (ok)
        ok = Check("gpuDeviceSynchronize", gpuDeviceSynchronize(), error);
    else
        gpuDeviceSynchronize();  // the buffers are freed only after the device is done with them
    if (!ok) {
        // A failure that kept no error is reported as unknown.
        ReportGpuFailure(error == gpuSuccess ? gpuErrorUnknown : error);
        r.status = StemPotentialStatus::GpuFailure;
        return r;
    }
    r.status = StemPotentialStatus::Ok;
    return r;
}

} // namespace

// ---- Sinks ----

StemStoredSlices::StemStoredSlices(float* transRe, float* transIm, float* absPot, int capacity, int n, double sigma)
    : transRe_(transRe), transIm_(transIm), absPot_(absPot), capacity_(capacity), n_(n),
      sigma_(static_cast<float>(sigma))
{
}

// The slice lands at slice * n * n in both stacks: slice 3 of a 256 x 256 grid starts at 196608.
bool StemStoredSlices::TakeSlice(const StemSliceData& d)
{
    if (d.slice < 0 || d.slice >= capacity_ || !transRe_ || !transIm_) {
        LogLine(StrPrintf("StemStoredSlices: slice %d outside the %d of the stacks", d.slice, capacity_));
        return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_);
    const std::size_t at = static_cast<std::size_t>(d.slice) * pixels;
    if (!Launch_Calc_PhaseGrating_Prepare_STEM(transRe_ + at, transIm_ + at, d.potential, sigma_, n_, n_))
        return false;
    // The absorptive potential is copied only when both the stack and the slice have one.
    if (absPot_ && d.absorptive)
        return CheckGpuCall("StemStoredSlices", "gpuMemcpy",
                            gpuMemcpy(absPot_ + at, d.absorptive, pixels * sizeof(float), gpuMemcpyDeviceToDevice));
    return true;
}

StemHostGratingTables::StemHostGratingTables(float* const* tableA, float* const* tableB, int capacity, int n,
                                             double sigma)
    : tableA_(tableA), tableB_(tableB), capacity_(capacity), n_(n), sigma_(static_cast<float>(sigma))
{
}

// Needs the host copy of the slice; a missing table or a missing copy fails the slice.
bool StemHostGratingTables::TakeSlice(const StemSliceData& d)
{
    if (d.slice < 0 || d.slice >= capacity_ || !tableA_ || !tableB_ || !tableA_[d.slice] || !tableB_[d.slice] ||
        !d.hostPotential) {
        LogLine(StrPrintf("StemHostGratingTables: no table for slice %d", d.slice));
        return false;
    }
    float* a = tableA_[d.slice];
    float* b = tableB_[d.slice];
    const std::size_t pixels = static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_);
    for (std::size_t p = 0; p < pixels; ++p) {
        // Per pixel, a = cos(sigma V) and b = -sin(sigma V): V = 0 gives 1 and 0.
        const float phi = sigma_ * d.hostPotential[p];
        a[p] = std::cos(phi);
        b[p] = -std::sin(phi);
    }
    return true;
}

// ---- Builders ----

StemBuildResult BuildComplexPotentialGpu(const StemSpecimenJob& job, GpuDeviceTable& table, StemSliceSink& sink,
                                         double weight)
{
    Options o;
    o.kind = Kind::Complex;
    o.weight = weight;
    return Build(job, table, sink, o);
}

StemBuildResult BuildPotentialWithAmorphousGpu(const StemSpecimenJob& job, GpuDeviceTable& table,
                                               StemSliceSink& sink, double weight,
                                               const StemAmorphousEmbedding& embedding)
{
    Options o;
    o.kind = Kind::Amorphous;
    o.weight = weight;
    o.embedding = &embedding;
    return Build(job, table, sink, o);
}

StemBuildResult BuildFrozenPhononPotentialGpu(const StemSpecimenJob& job, GpuDeviceTable& table,
                                              StemSliceSink& sink, double weight, int nConf)
{
    Options o;
    o.kind = Kind::FrozenCbed;
    o.weight = weight;
    o.nConf = nConf;
    return Build(job, table, sink, o);
}

StemBuildResult BuildTdsPotentialGpu(const StemSpecimenJob& job, GpuDeviceTable& table, StemSliceSink& sink)
{
    // A single configuration; the weight stays at its default of 1.
    Options o;
    o.kind = Kind::FrozenStem;
    return Build(job, table, sink, o);
}

// ---- The work of a build ----

long long StemBuildTicks(int species, int slices, long long atoms, bool absorptive, int configurations,
                         long long embeddingAtomsPerSlice)
{
    // Negative counts give no work, and configurations is at least 1.
    const long long e = std::max(species, 0), s = std::max(slices, 0), c = std::max(configurations, 1);
    const long long maps = e * (kElasticMapTicks + (absorptive ? kAbsorptiveMapTicks : 0));
    const long long atomTicks = absorptive ? kAtomWithAbsorptionTicks : kAtomTicks;
    const long long perSlice =
        (absorptive ? 2 : 1) * kTicksPerTransform + std::max(embeddingAtomsPerSlice, 0LL) * atomTicks;
    // The maps are counted once; each configuration pays for every slice's transforms and
    // embedding atoms plus every cluster atom. For 2 species, 10 slices, 100 atoms, no absorption,
    // one configuration and no embedding, the total is 2 * kElasticMapTicks + 10 *
    // kTicksPerTransform + 100 * kAtomTicks.
    return maps + c * (s * perSlice + std::max(atoms, 0LL) * atomTicks);
}

// ---- Pieces ----

int AmorphousAtomsPerSlice(double a, double b, double dz, float density, int z)
{
    // Returns zero for an unknown element, a density that is not positive (NaN included), a
    // negative or NaN count, or kMostEmbeddingAtoms or more; otherwise it returns the count
    // truncated, so 12.7 gives 12.
    if (z < 1 || !(density > 0.0f))
        return 0;
    const float count = EmbeddingAtomCount(a, b, dz, density, z);
    if (!(count >= 0.0f) || !(count < kMostEmbeddingAtoms))
        return 0;
    return static_cast<int>(count);
}

double ThermalDisplacementSigma(float debyeB)
{
    const double b = debyeB;
    // sigma = sqrt(B / 8 pi^2): B 0.5 gives sqrt(0.5 / 78.957) = 0.0796, and B of 0 or less gives
    // 0.
    return b > 0.0 ? std::sqrt(b / kEightPiSquared) : 0.0;
}

void DrawThermalDisplacement(double sigma, float* g1, float* g2)
{
    // A first value of 0 is drawn again (embedding_layers.h).
    SharedXor128Stream shared;
    // Both values of the pair are drawn with the same sigma, one for each in-plane axis.
    DrawGaussianPair(shared, static_cast<float>(sigma), *g1, *g2);
}
