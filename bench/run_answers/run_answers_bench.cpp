// How long the program goes without answering while a run computes: every
// kind of long run through its driver, with a control that records the
// longest time between two check points (where the windows get their
// events) and between two moves of the progress bar. The time before the
// first and after the last count as gaps too: a user waits through them.
//
//   run_answers_bench [--benchmark_filter=...]
//
// After the runs a table gives one row per kind: the grid, the longest
// check-point gap, the longest bar gap and the run's total time (seconds),
// with the check points and bar moves counted, the check points before the
// longest check-point gap and the position (0..200) the bar stood at
// through its longest gap. The goal is 0.25 s or less
// in both gap columns on 8 idle cores.
//
// Inputs (kept short: few slices, points, configurations):
//   crystal   Si [110], 1024^2, 200 kV; Diff(MSS) at 600 A (its per-slice
//             copies take about 1.2 GB), n-Diff(MSS) 100 .. 200 A in 3
//   cluster   the SrTiO3 anchor (bench/cluster/srtio3_anchor.h), 1024^2,
//             300 kV, slices of 1.9525 A; Cluster Image Calc 40 cells deep
//             (80 slices, copies of 1.3 GB) with the image formed as
//             |Wave|^2 and as TCC (the profile's aperture), then on the
//             10-cell anchor in a box 1.25 times as wide (vacuum around
//             it) the TCC image again with aperture 2, every beam inside it
//             (Image Control's apply)
//   STEM      the anchor 40 cells deep (80 slices), 2 x 2 points; Cc with 4
//             passes, frozen phonons 2
//             configurations
//   CBD       the anchor 30 cells deep (60 slices): plain (builds), Cc
//             reusing the stored slices of the plain run (4 passes), Cc
//             building, frozen phonons 2 configurations
//   supercell Si, 60 x 60 units of 5.43 A, 40 A deep, tilted 10 degrees
//   matching  a 512^2 image against 6 library images, 1-D and 2-D
//   CT        the TEM preset, 360 projections of 512^2, 4 slices
//   oversampling  a 512^2 picture (1024^2 arrays), 20 iterations

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/cluster/srtio3_anchor.h"
#include "bench/support/anchor_app.h"
#include "bench/support/anchor_stem_run.h"
#include "havrel/core/crystal_model.h"
#include "havrel/core/dib.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/run_control.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imageproc/ct_reconstruction.h"
#include "havrel/imageproc/ft_data.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/phase_retrieval.h"
#include "havrel/imaging/cluster_image_calc.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/image_control.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/crystal_multislice.h"
#include "havrel/probe/cbed_runs.h"
#include "havrel/probe/stem_runs.h"
#include "havrel/viewer3d/supercell_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The gaps of one run.
struct Gaps {
    Clock::time_point start, lastCheck, lastMove;
    double checkGap = 0.0, barGap = 0.0, total = 0.0;
    long long checks = 0, moves = 0;
    long long checkGapAfter = 0;  // the check points before the longest check-point gap
    int barGapFrom = 0;           // the position the bar stood at through its longest gap
    int position = 0;
    void Start()
    {
        start = lastCheck = lastMove = Clock::now();
        position = 0;
    }
    void Check()
    {
        const Clock::time_point t = Clock::now();
        if (Seconds(lastCheck, t) > checkGap) {
            checkGap = Seconds(lastCheck, t);
            checkGapAfter = checks;
        }
        lastCheck = t;
        ++checks;
    }
    void Bar(int pos)
    {
        if (pos == position)
            return;
        const Clock::time_point t = Clock::now();
        if (Seconds(lastMove, t) > barGap) {
            barGap = Seconds(lastMove, t);
            barGapFrom = position;
        }
        lastMove = t;
        position = pos;
        ++moves;
    }
    void End()
    {
        const Clock::time_point t = Clock::now();
        if (Seconds(lastCheck, t) > checkGap) {
            checkGap = Seconds(lastCheck, t);
            checkGapAfter = checks;
        }
        if (Seconds(lastMove, t) > barGap) {
            barGap = Seconds(lastMove, t);
            barGapFrom = position;
        }
        total = Seconds(start, t);
    }
};

// A control of kind Base that never stops the run and records its gaps.
template <class Base>
class Recording : public Base {
public:
    explicit Recording(Gaps& g) : g_(g) {}
    bool KeepRunning() override
    {
        g_.Check();
        return true;
    }
    void SetPos(int pos) override { g_.Bar(pos); }

protected:
    Gaps& g_;
};

// The controls whose bar is SetPosition.
template <class Base>
class RecordingPosition : public Recording<Base> {
public:
    using Recording<Base>::Recording;
    void SetPosition(int pos) override { this->g_.Bar(pos); }
};

struct Row {
    std::string kind, grid, note;
    Gaps gaps;
    bool ok = true;
};

std::vector<Row>& Rows()
{
    static std::vector<Row> rows;
    return rows;
}

// Runs `run` once with a fresh record of gaps and keeps the row.
void Measure(benchmark::State& state, const std::string& kind, const std::string& grid,
             const std::function<bool(Gaps&)>& run, const std::string& note = {})
{
    Row row{kind, grid, note, {}, true};
    for (auto _ : state) {
        row.gaps = Gaps{};
        row.gaps.Start();
        row.ok = run(row.gaps);
        row.gaps.End();
        if (!row.ok)
            state.SkipWithError("the run failed");
    }
    state.counters["check_gap_s"] = row.gaps.checkGap;
    state.counters["bar_gap_s"] = row.gaps.barGap;
    Rows().push_back(row);
}

// One emulated device on every core.
struct HostDevice {
    HostDevice(GpuDeviceTable& t) : table(t)
    {
        gpuhost::SetDeviceCount(1);
        gpuhost::SetHostThreads(0);
        BuildGpuDeviceTable(table, 1);
        table.SelectCudaDevice();
    }
    ~HostDevice() { ReleaseGpuDeviceTable(table); }
    GpuDeviceTable& table;
};

// ---- crystal road -----------------------------------------------------

struct Crystal {
    CHavrelApp app;
    HostDevice device{app};
    StructureFactorMap map;
    ClusterSpecimen specimen;
    bool ok = false;
    explicit Crystal(double thickness)
    {
        SetHavrelApp(&app);
        SetSiliconModel(app);
        app.zoneAxis[0] = 1, app.zoneAxis[1] = 1, app.zoneAxis[2] = 0;
        app.nx = app.ny = 1024;
        app.tem.accVoltage = 200000.0;
        app.CalcElectronWavelength();
        app.thickness = thickness;
        ok = ComputeStructureFactors(app, map) == gpuSuccess && MakeSpecimenFromStructureFactors(map, app, specimen) &&
             TakeStructureFactorPotential(specimen, app);
    }
    ~Crystal() { SetHavrelApp(nullptr); }
};

void BM_DiffMss(benchmark::State& state)
{
    Crystal c(600.0);
    Measure(state, "Diff(MSS)", "1024^2", [&](Gaps& g) {
        Recording<RunControl> control(g);
        DiffractionRecord d;
        FillDiffractionRecord(c.specimen, c.app, 0, d);
        return c.ok && RunDiffMss(c.specimen, d, c.app, c.app.fftMethod, &control);
    });
}

// The command's series: each pattern's loop a part of the series' bar.
void BM_NDiff(benchmark::State& state)
{
    Crystal c(100.0);
    Measure(state, "n-Diff(MSS)", "1024^2", [&](Gaps& g) {
        if (!c.ok)
            return false;
        Recording<RunControl> control(g);
        const NDiffPlan plan = PlanNDiffSeries(100.0, 200.0, 3, c.specimen.dz, 128);
        const int count = static_cast<int>(plan.patterns.size());
        const long long work = NDiffWorkBefore(plan, count);
        std::vector<DiffractionRecord> made(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            DiffractionRecord& d = made[static_cast<std::size_t>(i)];
            FillDiffractionRecord(c.specimen, c.app, i, d);
            const NDiffPattern& pattern = plan.patterns[static_cast<std::size_t>(i)];
            const long long before = NDiffWorkBefore(plan, i);
            RunPart part(&control, before, pattern.propagations, work);
            control.SetPos(RunPosition(before, work));
            if (!control.KeepRunning() ||
                !RunNDiffPattern(c.specimen, pattern, i > 0 ? &made[static_cast<std::size_t>(i - 1)] : nullptr, d,
                                 c.app, &part))
                return false;
            control.SetPos(RunPosition(before + NDiffPatternWork(pattern), work));
        }
        return true;
    });
}

// ---- Cluster Image Calc ------------------------------------------------

struct ClusterApp {
    CHavrelApp app;
    HostDevice device{app};
    orvane_bench::AnchorSpecimen anchor;
    // `margin` > 1: the cluster sits in a box that much wider and longer
    // (vacuum around it, so its pattern is not only Bragg beams).
    ClusterApp(int imagingMode, int cellsZ, double margin = 1.0)
        : anchor(orvane_bench::MakeSrTiO3Anchor(8, 8, cellsZ))
    {
        if (margin > 1.0) {
            for (ClusterSpecies& sp : anchor.species)
                for (Atmcoordi& p : sp.positions) {
                    p.x = static_cast<float>(p.x / margin);
                    p.y = static_cast<float>(p.y / margin);
                }
            anchor.box.a *= margin;
            anchor.box.b *= margin;
        }
        SetHavrelApp(&app);
        double ux = 0.0, uy = 0.0;
        app.LoadProfileSettings(ux, uy);
        orvane_bench::InstallAnchor(app, anchor);
        app.imagingMode = imagingMode;
    }
    ~ClusterApp() { SetHavrelApp(nullptr); }
    bool Run(Gaps& g, ClusterImageRecords& r)
    {
        RecordingPosition<ClusterRunProgress> progress(g);
        ClusterImageCalcValues v;
        v.sliceThickness = anchor.dz;
        ClusterRunContext ctx;
        ctx.freeSlot = [] { return 0; };
        ctx.progress = &progress;
        return CalcClusterImages(app, v, ctx, r) == ClusterImageStatus::Ok && r.image.imageValid;
    }
};

void BM_ClusterImageCalc(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    ClusterApp c(mode, 40);
    Measure(state, mode == 0 ? "Cluster Image Calc, TCC" : "Cluster Image Calc, |Wave|^2", "1024^2", [&](Gaps& g) {
        ClusterImageRecords r;
        return c.Run(g, r);
    });
}

// Image Control's apply with aperture 2 on the TCC image, watched as the
// panel watches it.
void BM_TccRecompute(benchmark::State& state)
{
    ClusterApp c(0, 10, 1.25);
    ClusterImageRecords r;
    Gaps first;
    first.Start();
    const bool made = c.Run(first, r);
    ImageWindowState* img = made ? r.imaging.imageSlots.At(r.image.slot) : nullptr;
    int beams = 0;
    Measure(
        state, "TCC recompute, aperture 2", "1024^2",
        [&](Gaps& g) {
            if (!img)
                return false;
            Recording<RunControl> control(g);
            ImageControlFields f;
            SeedImageControl(f, *img);
            f.m_aperture = 2.0f;
            ImageApplyTargets t;
            t.diffraction = &r.diffraction;
            t.imaging = &r.imaging;
            t.app = &c.app;
            t.cutOffIntensity = 0.0;  // every beam inside the aperture, as a cluster in vacuum has them
            t.cpuImaging = 0;
            t.table = &c.app;
            t.control = &control;
            const bool ok = Apply_Image_Control(f, *img, t).imageValid;
            beams = img->beams.count;
            return ok;
        },
        "");
    Rows().back().note += (Rows().back().note.empty() ? "" : ", ") + std::to_string(beams) + " beams";
}

// ---- STEM and CBD -------------------------------------------------------

struct ProbeRun {
    GpuDeviceTable table;
    HostDevice device{table};
    ElementLookup tables;
    orvane_bench::AnchorSpecimen anchor;
    explicit ProbeRun(int cellsZ) : anchor(orvane_bench::MakeSrTiO3Anchor(8, 8, cellsZ)) {}
};

void BM_Stem(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    static const char* const names[] = {"STEM plain", "STEM Cc", "STEM F.Phonon"};
    ProbeRun p(40);
    Measure(
        state, names[kind], "1024^2",
        [&](Gaps& g) {
            StemRunSettings s = orvane_bench::AnchorStemSettings(p.anchor, p.tables, 2);
            s.configurations = 2;
            ProbeParameters probe = orvane_bench::AnchorProbe(p.anchor.nx);
            probe.m_Cc = 1.2e7f;
            probe.m_dE = 0.8f;
            probe.m_ccSteps = 1;
            Recording<RunControl> control(g);
            StemRunResult out;
            const int done = kind == 0   ? Run_Cluster_STEM(s, probe, p.table, out, &control)
                             : kind == 1 ? Run_Cluster_STEM_Cc(s, probe, p.table, out, &control)
                                         : Run_Cluster_STEM_FrozenPhonon(s, probe, p.table, out, &control);
            return done == 1 && out.aborted == 0;
        },
        kind == 0 ? "first run of the process: FFT tables made" : "");
}

CbedRunSettings CbedOf(const orvane_bench::AnchorSpecimen& a, ElementLookup& tables)
{
    const StemRunSettings st = orvane_bench::AnchorStemSettings(a, tables, 1);
    CbedRunSettings c;
    c.probe = orvane_bench::AnchorProbe(a.nx);
    c.probe.m_Cc = 1.2e7f;
    c.probe.m_dE = 0.8f;
    c.probe.m_ccSteps = 1;
    c.species = st.species;
    c.box = st.box;
    c.fileName = st.fileName;
    c.tables = &tables;
    c.sigma = st.sigma;
    c.scatteringFactors = st.scatteringFactors;
    c.sliceDz = st.sliceDz;
    c.detInner = st.detInner;
    c.detOuter = st.detOuter;
    c.reciprocalAp = 0;
    c.entranceX = a.box.a / 2;
    c.entranceY = a.box.b / 2;
    c.configurations = 2;
    return c;
}

void BM_Cbed(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    static const char* const names[] = {"CBD plain (builds)", "CBD Cc (Reuse Prpt)", "CBD Cc (builds)",
                                        "CBD F.Phonon"};
    ProbeRun p(30);
    CbedRunState st;
    CbedRunSettings s = CbedOf(p.anchor, p.tables);
    bool ready = true;
    if (kind == 1) {
        // The plain run before it stores the slices.
        CbedRunResult first;
        ready = Run_Cluster_CBD(s, st, p.table, first) == 1;
        s.reusePrpt = 1;
    }
    Measure(state, names[kind], "1024^2", [&](Gaps& g) {
        Recording<RunControl> control(g);
        CbedRunResult out;
        const int done = kind == 0   ? Run_Cluster_CBD(s, st, p.table, out, &control)
                         : kind == 3 ? Run_Cluster_CBD_FrozenPhonon(s, st, p.table, out, &control)
                                     : Run_Cluster_CBD_Cc(s, st, p.table, out, &control);
        return ready && done == 1 && out.aborted == 0 && (kind != 1 || out.reused == 1);
    });
}

// ---- the others -----------------------------------------------------------

void BM_Supercell(benchmark::State& state)
{
    CrystalModel m;
    SetSiliconModel(m);
    SupercellView v;
    v.cell = {5.43, 5.43, 5.43, 1.57079632675, 1.57079632675, 1.57079632675};
    v.tilt = 10.0;
    v.azimuth = 20.0;
    Measure(state, "supercell save", "-", [&](Gaps& g) {
        Recording<RunControl> control(g);
        std::string why;
        return SupercellFileText(m, m.elementCount, v, 5.43, 5.43, 60, 60, 40.0, &why, &control).has_value();
    });
}

namespace fs = std::filesystem;

// A 512^2 picture of soft blobs (seed k).
CDIB Blobs(int n, int k)
{
    CDIB d;
    d.Create(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double v = 127.5 + 60.0 * std::sin(0.05 * (k + 1) * x) * std::cos(0.043 * (k + 2) * y) +
                             60.0 * std::cos(0.011 * (x + 2 * y + 7 * k));
            d.GetBits()[static_cast<std::size_t>(y) * d.Stride() + static_cast<std::size_t>(x)] =
                static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
        }
    return d;
}

fs::path Scratch(const char* name)
{
    const fs::path p = fs::temp_directory_path() / (std::string("run_answers_") + name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

void BM_Matching(benchmark::State& state)
{
    const bool twoD = state.range(0) != 0;
    GpuDeviceTable table;
    HostDevice device(table);
    const fs::path lib = Scratch("library");
    for (int k = 0; k < 6; ++k)
        Blobs(kMatchSide, k).Write(lib / ("lib" + std::to_string(k) + ".BMP"));
    const CDIB image = Blobs(kMatchSide, 2);
    const std::string folder = lib.string() + "/";
    Measure(state, twoD ? "matching 2-D" : "matching 1-D", "512^2", [&](Gaps& g) {
        RecordingPosition<MatchProgress> progress(g);
        const MatchRun r = twoD ? Run_Img_Match_2D(image, folder, true, table, &progress)
                                : Run_Img_Match_1D(image, folder, table, &progress);
        return r.status == MatchStatus::Ok;
    });
    fs::remove_all(lib);
}

void BM_Ct(benchmark::State& state)
{
    GpuDeviceTable table;
    HostDevice device(table);
    const fs::path data = Scratch("ct");
    fs::create_directories(data / "TEM_CT");
    CtReconstruction ct;
    ct.m_dataFolder = data;
    ct.SetTemPreset();
    for (int k = 0; k < kCtProjectionCount; ++k)
        Blobs(ct.m_nx, k % 7).Write(CtProjectionPath(data, kCtDataTem, k));
    ct.m_bottom = 200;
    ct.m_top = 204;
    Measure(state, "CT, 4 slices", "512^2", [&](Gaps& g) {
        RecordingPosition<CtProgress> progress(g);
        return ct.Reconstruct_Volume(table, &progress);
    });
    fs::remove_all(data);
}

void BM_Oversampling(benchmark::State& state)
{
    CHavrelApp app;
    HostDevice device(app);
    const int w = 512, h = 512;
    const CDIB picture = Blobs(w, 3);
    FtData mod, est, sup;
    CDIB modImage, estImage, supImage;
    for (FtData* f : {&mod, &est, &sup})
        f->Alloc(2 * w, 2 * h);
    modImage.Create(2 * w, 2 * h);
    estImage.Create(2 * w, 2 * h);
    supImage.Create(2 * w, 2 * h);
    Make_Support(sup, supImage, w, h, 0, 0, 0.0, w, h);
    Place_Window(est, estImage, picture, 0, 0, w, h);
    OvsRandom random(1);
    int count = 0;
    Measure(state, "oversampling, 20 iterations", "1024^2", [&](Gaps& g) {
        Recording<RunControl> control(g);
        double realMean = 0.0;
        const int made = RunOvsIterations(20, kOvsStages, &control, [&](int stage) {
            const bool first = count == 0;
            switch (stage) {
            case 0:
                Apply_Support(mod, est, sup, w, h, 0, 0, 0.0, 0.0);
                return true;
            case 1:
                return Process_FT(app, mod, modImage, first, 0.0, 0.0, 0.0, kOvsRandom, random);
            case 2: {
                Copy_FT_Arrays(mod, est, false, false);
                bool ok = false;
                Inverse_And_Sum(app, est, estImage, realMean, &ok);
                return ok;
            }
            default:
                ++count;
                return true;
            }
        });
        return made == 20;
    });
}

void Register()
{
    auto add = [](const char* name, void (*f)(benchmark::State&)) {
        return benchmark::RegisterBenchmark(name, f)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    };
    // STEM first: its first run makes the FFT tables of the process.
    add("StemRun", BM_Stem)->Arg(0)->Arg(1)->Arg(2);
    add("DiffMss", BM_DiffMss);
    add("NDiff", BM_NDiff);
    add("ClusterImageCalc", BM_ClusterImageCalc)->Arg(1)->Arg(0);
    add("TccRecompute", BM_TccRecompute);
    add("CbedRun", BM_Cbed)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
    add("SupercellSave", BM_Supercell);
    add("Matching", BM_Matching)->Arg(0)->Arg(1);
    add("Ct", BM_Ct);
    add("Oversampling", BM_Oversampling);
}

void PrintTable()
{
    std::printf("\n%-30s %-7s %10s %10s %9s %8s %8s %9s %7s  %s\n", "kind", "grid", "check gap", "bar gap",
                "total", "checks", "moves", "gap after", "bar at", "");
    for (const Row& r : Rows()) {
        const bool over = r.gaps.checkGap > 0.25 || r.gaps.barGap > 0.25;
        std::string note = r.ok ? r.note : "FAILED " + r.note;
        if (over)
            note = "over 0.25 s" + (note.empty() ? std::string() : "; " + note);
        std::printf("%-30s %-7s %10.3f %10.3f %9.2f %8lld %8lld %9lld %7d  %s\n", r.kind.c_str(), r.grid.c_str(),
                    r.gaps.checkGap, r.gaps.barGap, r.gaps.total, r.gaps.checks, r.gaps.moves, r.gaps.checkGapAfter,
                    r.gaps.barGapFrom, note.c_str());
    }
    std::printf("(seconds; %d hardware threads)\n", static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    benchmark::Shutdown();
    return 0;
}
