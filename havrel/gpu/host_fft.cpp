#include "havrel/gpu/host_fft.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/host_fft_engine.h"
#include "havrel/gpu/host_fft_plan.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/runtime/gpu_kernel_host.h"

namespace {

using hostfft::PanelJob;
using hostfft::Store;

bool ProcessorHas(HostFftIsa isa)
{
#if defined(__x86_64__) && defined(__GNUC__)
    switch (isa) {
    case HostFftIsa::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case HostFftIsa::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case HostFftIsa::Generic:
        return true;
    }
    return false;
#else
    return isa == HostFftIsa::Generic;
#endif
}

hostfft::PanelFn EngineOf(HostFftIsa isa)
{
    switch (isa) {
    case HostFftIsa::Avx512: return hostfft::PanelFunctionAvx512();
    case HostFftIsa::Avx2: return hostfft::PanelFunctionAvx2();
    case HostFftIsa::Generic: return hostfft::PanelFunctionGeneric();
    }
    return nullptr;
}

bool Runnable(HostFftIsa isa) { return EngineOf(isa) && ProcessorHas(isa); }

struct Settings {
    std::atomic<bool> enabled{true};
    std::atomic<int> isa{static_cast<int>(HostFftIsa::Generic)};
    Settings()
    {
        isa = static_cast<int>(HostFftSupportedIsas().back());
        const char* env = std::getenv("ORVANE_HOST_FFT");
        if (!env)
            return;
        if (std::strcmp(env, "off") == 0 || std::strcmp(env, "0") == 0)
            enabled = false;
        for (HostFftIsa i : {HostFftIsa::Generic, HostFftIsa::Avx2, HostFftIsa::Avx512})
            if (std::strcmp(env, HostFftIsaName(i)) == 0 && Runnable(i))
                isa = static_cast<int>(i);
    }
};

Settings& TheSettings()
{
    static Settings settings;
    return settings;
}

// 64-byte aligned scratch of the calling pool thread, kept between panels.
float* Scratch(std::size_t floats)
{
    struct Store {
        float* p = nullptr;
        std::size_t size = 0;
        ~Store() { ::operator delete[](p, std::align_val_t(64)); }
    };
    thread_local Store s;
    if (s.size < floats) {
        ::operator delete[](s.p, std::align_val_t(64));
        s.p = nullptr;
        s.p = static_cast<float*>(::operator new[](floats * sizeof(float), std::align_val_t(64)));
        s.size = floats;
    }
    return s.p;
}

// What a pass launch carries besides the device arrays it names.
struct PanelLaunch {
    const PanelJob* job;
    hostfft::PanelFn engine;
    int panels;
    int blocks;
    // The panels to transform (panels of them), in order; null: all of the
    // job's panels.
    const int* list = nullptr;
};

// Each block transforms a run of panels. The three arrays are named for the
// launch's checks (they are the device arrays the pass works on); the job
// holds the arrays the pass reads and writes.
void Host_Fft_Panels(float*, float*, float*, PanelLaunch launch)
{
    const PanelJob& job = *launch.job;
    float* scratch = Scratch(hostfft::PanelScratchFloats(*job.plan, job.group));
    const long long b = gpuhost::CurrentBlock().blockIdx.x;
    const int first = static_cast<int>(b * launch.panels / launch.blocks);
    const int end = static_cast<int>((b + 1) * launch.panels / launch.blocks);
    for (int k = first; k < end; ++k)
        launch.engine(job, launch.list ? launch.list[k] : k, scratch);
}

// Blocks of a pass: one per panel (a run of panels where neighbouring
// panels share lines), except for a pass so small that waking the pool's
// threads costs more than it takes: one block, which runs on the calling
// thread alone.
int BlocksFor(const PanelJob& job, int panels)
{
    constexpr double kSmallPass = 1e6;
    const int n = job.rows ? job.nx : job.ny;
    const int lines = job.rows ? job.ny : job.nx;
    int log2n = 1;
    for (int m = 2; m < n; m *= 2)
        ++log2n;
    // About the butterflies of the pass (Bluestein does three transforms of twice the length).
    const double work = static_cast<double>(lines) * n * log2n * (job.plan->m > 0 ? 6 : 1);
    if (work < kSmallPass)
        return 1;
    // Rows that are not a whole number of 64-byte lines: a line of a row
    // holds columns of two neighbouring column panels, so panels written at
    // once by different threads would fight over the lines they share.
    // Each block then takes a run of kSharedPanels neighbouring panels
    // (eight: a 1000-wide image gives one run per thread on eight threads,
    // and fewer shared lines than runs of four).
    constexpr int kSharedPanels = 8;
    if (!job.rows && job.group == 0 && job.nx % hostfft::kLanes != 0)
        return (panels + kSharedPanels - 1) / kSharedPanels;
    return panels;
}

constinit const GpuKernel<float*, float*, float*, PanelLaunch> kHostFftPanels =
    gpuBindKernel<GpuKernel<float*, float*, float*, PanelLaunch>, &Host_Fft_Panels>("Host_Fft_Panels", nullptr);

// The panels of `job` whose lines [first, first + count) `keep` accepts, in
// order, into the calling thread's list (one list per kind of `keep`);
// returns their number.
template <class Keep>
int PanelsWhere(const PanelJob& job, Keep keep, const int*& list)
{
    thread_local std::vector<int> panels;
    panels.clear();
    const int count = hostfft::PanelCount(job);
    for (int panel = 0; panel < count; ++panel) {
        int first = 0, lines = 0;
        hostfft::PanelLines(job, panel, first, lines);
        if (keep(first, lines))
            panels.push_back(panel);
    }
    list = panels.data();
    return static_cast<int>(panels.size());
}

// The column panels of `job` that hold a flagged column (columns: nx flags).
int FlaggedColumnPanels(const PanelJob& job, const unsigned char* columns, const int*& list)
{
    return PanelsWhere(
        job,
        [columns](int first, int lines) {
            return std::any_of(columns + first, columns + first + lines, [](unsigned char c) { return c != 0; });
        },
        list);
}

// The row panels of `job` that hold a row of frequency |f| <= reach.
int BandRowPanels(const PanelJob& job, int reach, const int*& list)
{
    return PanelsWhere(
        job, [reach, ny = job.ny](int first, int lines) { return first <= reach || first + lines - 1 >= ny - reach; },
        list);
}

// A pass over all its panels, or (columns given, a column pass) over those
// that hold a flagged column, or (bandReach >= 0, a row pass) over those
// that hold a row of the band.
bool RunPass(const char* who, const PanelJob& job, float* devRe, float* devIm, float* devAcc,
             const unsigned char* columns = nullptr, int bandReach = -1)
{
    const int* list = nullptr;
    const int panels = columns && !job.rows       ? FlaggedColumnPanels(job, columns, list)
                       : bandReach >= 0 && job.rows ? BandRowPanels(job, bandReach, list)
                                                    : hostfft::PanelCount(job);
    if (panels == 0)
        return true;
    const PanelLaunch launch{&job, EngineOf(HostFftActiveIsa()), panels, BlocksFor(job, panels), list};
    return LaunchKernel(who, kHostFftPanels, gpuDim3(static_cast<unsigned>(launch.blocks)), gpuDim3(1), 0, devRe,
                        devIm, devAcc, launch);
}

// The row pass with an input product: the factor and the weights are named
// for the launch's checks besides the wave.
void Host_Fft_Panels_Product(float*, float*, const float*, const float*, const float*, PanelLaunch launch)
{
    Host_Fft_Panels(nullptr, nullptr, nullptr, launch);
}

constinit const GpuKernel<float*, float*, const float*, const float*, const float*, PanelLaunch>
    kHostFftPanelsProduct =
        gpuBindKernel<GpuKernel<float*, float*, const float*, const float*, const float*, PanelLaunch>,
                      &Host_Fft_Panels_Product>("Host_Fft_Panels_Product", nullptr);

// The panels' sums of a product pass, merged in panel order: sum[0] += their
// total, then (when given) total[0] += sum[0].
struct PanelSums {
    const double* partials = nullptr;
    int count = 0;
};

void Host_Fft_Merge_Sums(float* sum, float* total, PanelSums sums)
{
    double t = 0.0;
    for (int p = 0; p < sums.count; ++p)
        t += sums.partials[p];
    sum[0] += static_cast<float>(t);
    if (total)
        total[0] += sum[0];
}

constinit const GpuKernel<float*, float*, PanelSums> kHostFftMergeSums =
    gpuBindKernel<GpuKernel<float*, float*, PanelSums>, &Host_Fft_Merge_Sums>("Host_Fft_Merge_Sums", nullptr);

// The panel sums of the calling thread's product passes (launches on one
// thread run in order).
double* ThreadPanelSums(int count)
{
    thread_local std::vector<double> partials;
    if (partials.size() < static_cast<std::size_t>(count))
        partials.resize(static_cast<std::size_t>(count));
    return partials.data();
}

// A 2-D transform in place: the rows, then (unless rowsOnly) the columns.
struct Transform2D {
    float* re = nullptr;
    float* im = nullptr;
    float* acc = nullptr;
    int nx = 0;
    int ny = 0;
    bool forward = true;
    bool rowsOnly = false;
    float rowScale = 1.0f;
    float columnScale = 1.0f;
    Store columnStore = Store::Complex;
    float* devRe = nullptr;  // the device arrays, for the launch's checks
    float* devIm = nullptr;
    const Fft2DInputProduct* product = nullptr;  // the row pass's input product
    // >= 0: only the rows of frequency |f| <= bandReach hold the input (the
    // others are taken as zeros, whatever they hold).
    int bandReach = -1;
};

// The transform of a request's whole image, in place on its device arrays.
Transform2D WholeImage(const Fft2DRequest& r)
{
    Transform2D t;
    t.re = t.devRe = r.re;
    t.im = t.devIm = r.im;
    t.nx = r.nx;
    t.ny = r.ny;
    return t;
}

bool LengthSupported(int n) { return n >= 1 && n <= hostfft::kMaxLineLength; }

// Columns before the first 64-byte line of an image whose rows all start on
// one (0 when they start on one already): a column panel that straddles two
// lines reads and writes both.
int LineLead(const float* re, int nx)
{
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(re);
    if (nx % hostfft::kLanes != 0 || nx <= hostfft::kLanes || a % sizeof(float) != 0)
        return 0;
    const int misplaced = static_cast<int>(a / sizeof(float) % hostfft::kLanes);
    return misplaced == 0 ? 0 : hostfft::kLanes - misplaced;
}

std::atomic<int> g_columnGroup{-1};

// The column pass's grouping (PanelJob::group). Long columns (a panel's
// image lines no longer stay in the caches between its first stage and its
// last one, and the row stride, a power of two, maps them onto few cache
// sets) are copied in and out in groups of four panels: four whole 64-byte
// lines of each row at once. Shorter columns are transformed where they
// lie: there the copies cost more than they save.
int ColumnGroup(const PanelJob& job)
{
    const int chosen = g_columnGroup.load(std::memory_order_relaxed);
    if (chosen >= 0)
        return chosen;
    return job.ny >= 2048 && job.nx >= 4 * hostfft::kLanes ? 4 : 0;
}

// One pass of t: its rows (length nx) or its columns (length ny).
PanelJob Pass(const Transform2D& t, bool rows, float scale)
{
    PanelJob job;
    job.rows = rows;
    job.srcRe = job.dstRe = t.re;
    job.srcIm = job.dstIm = t.im;
    job.nx = t.nx;
    job.ny = t.ny;
    job.plan = &hostfft::LinePlanFor(rows ? t.nx : t.ny);
    job.forward = t.forward;
    job.scale = scale;
    return job;
}

bool Run(const char* who, const Transform2D& t)
{
    if (!LengthSupported(t.nx) || !LengthSupported(t.ny)) {
        LogLine(StrPrintf("%s: the host FFT takes no %d x %d transform", who, t.nx, t.ny));
        return false;
    }
    PanelJob rows = Pass(t, true, t.rowScale);
    rows.lead = LineLead(t.re, t.nx);
    if (const Fft2DInputProduct* p = t.product) {
        rows.mulRe = p->grating ? nullptr : p->re;
        rows.mulIm = p->grating ? nullptr : p->im;
        rows.gratingV = p->grating;
        rows.sigma = p->sigma;
        rows.inverseFirst = p->inverseRowsFirst;
        rows.weights = p->weights;
        rows.weightScale = p->scale;
        const int panels = hostfft::PanelCount(rows);
        double* sums = ThreadPanelSums(2 * panels);
        rows.partials = p->weights ? sums : nullptr;
        if (p->list && p->listCount > 0) {
            rows.list = p->list;
            rows.listCount = p->listCount;
            rows.listScale = p->listScale;
            rows.listPartials = sums + panels;
        }
        const PanelLaunch launch{&rows, EngineOf(HostFftActiveIsa()), panels, BlocksFor(rows, panels)};
        if (!LaunchKernel(who, kHostFftPanelsProduct, gpuDim3(static_cast<unsigned>(launch.blocks)), gpuDim3(1), 0,
                          t.devRe, t.devIm, p->grating ? p->grating : p->re, p->grating ? nullptr : p->im,
                          p->weights, launch))
            return false;
        if (rows.listPartials && !LaunchKernel(who, kHostFftMergeSums, gpuDim3(1), gpuDim3(1), 0, p->listSum,
                                               static_cast<float*>(nullptr), PanelSums{rows.listPartials, panels}))
            return false;
        if (p->weights && !LaunchKernel(who, kHostFftMergeSums, gpuDim3(1), gpuDim3(1), 0, p->sum, p->total,
                                        PanelSums{rows.partials, panels}))
            return false;
    } else if (!RunPass(who, rows, t.devRe, t.devIm, nullptr, nullptr, t.bandReach)) {
        return false;
    }
    if (t.rowsOnly)
        return true;
    PanelJob columns = Pass(t, false, t.columnScale);
    columns.acc = t.acc;
    columns.store = t.columnStore;
    columns.lead = rows.lead;
    columns.group = t.bandReach >= 0 ? 0 : ColumnGroup(columns);
    columns.bandReach = t.bandReach;
    return RunPass(who, columns, t.devRe, t.devIm, t.acc, t.product ? t.product->columns : nullptr);
}

float InverseArea(int nx, int ny) { return 1.0f / (static_cast<float>(nx) * static_cast<float>(ny)); }

} // namespace

bool HostFftSelected() { return TheSettings().enabled.load(std::memory_order_relaxed) && !gpuUsingCudaBackend(); }

unsigned long long HostFftScratchBytes(int nx, int ny)
{
    if (!HostFftSelected() || nx < 1 || ny < 1)
        return 0;
    // A line of a length that is no power of two may go through Bluestein,
    // whose convolution is at most four times as long.
    const auto rows = [](int n) {
        return static_cast<unsigned long long>((n & (n - 1)) == 0 ? n : 4 * n);
    };
    // The row pass holds one panel buffer a thread beside the others, the
    // column pass up to eight (its column group).
    const int group = std::max(1, g_columnGroup.load(std::memory_order_relaxed) < 0
                                      ? 4
                                      : g_columnGroup.load(std::memory_order_relaxed));
    const unsigned long long panel = static_cast<unsigned long long>(2 * hostfft::kLanes) * sizeof(float);
    const unsigned long long perThread =
        std::max(static_cast<unsigned long long>(hostfft::kPanelBuffers) * rows(nx),
                 static_cast<unsigned long long>(hostfft::kPanelBuffers - 1 + group) * rows(ny)) *
        panel;
    return perThread * static_cast<unsigned long long>(std::max(1, gpuhost::HostThreads()));
}

void SetHostFftEnabled(bool on) { TheSettings().enabled = on; }

bool HostFftEnabled() { return TheSettings().enabled; }

std::vector<HostFftIsa> HostFftSupportedIsas()
{
    std::vector<HostFftIsa> out;
    for (HostFftIsa i : {HostFftIsa::Generic, HostFftIsa::Avx2, HostFftIsa::Avx512})
        if (Runnable(i))
            out.push_back(i);
    return out;
}

bool SetHostFftIsa(HostFftIsa isa)
{
    if (!Runnable(isa))
        return false;
    TheSettings().isa = static_cast<int>(isa);
    return true;
}

HostFftIsa HostFftActiveIsa() { return static_cast<HostFftIsa>(TheSettings().isa.load(std::memory_order_relaxed)); }

const char* HostFftIsaName(HostFftIsa isa)
{
    switch (isa) {
    case HostFftIsa::Avx512: return "avx512";
    case HostFftIsa::Avx2: return "avx2";
    case HostFftIsa::Generic: return "generic";
    }
    return "generic";
}

void SetHostFftColumnGroup(int group) { g_columnGroup = group < 0 ? -1 : std::min(group, 8); }

bool RunFft2DHost(const char* who, const Fft2DRequest& r)
{
    Transform2D t = WholeImage(r);
    switch (r.kind) {
    case Fft2DKind::Forward:
    case Fft2DKind::ForwardNX:
        t.columnScale = InverseArea(r.nx, r.ny);
        break;
    case Fft2DKind::ForwardNN:
        break;
    case Fft2DKind::Inverse:
    case Fft2DKind::InverseNX:
        t.forward = false;
        break;
    case Fft2DKind::InverseAccumulate:
        t.forward = false;
        t.acc = r.acc;
        t.columnScale = r.scale;
        t.columnStore = Store::RealAccumulate;
        break;
    case Fft2DKind::RowsForward:
        t.rowsOnly = true;
        t.rowScale = 1.0f / static_cast<float>(r.nx);
        break;
    case Fft2DKind::RowsInverse:
        t.rowsOnly = true;
        t.forward = false;
        break;
    }
    return Run(who, t);
}

bool RunFft2DHostBand(const char* who, const Fft2DRequest& r, int reach)
{
    if (r.kind != Fft2DKind::Forward && r.kind != Fft2DKind::Inverse && r.kind != Fft2DKind::ForwardNN) {
        LogLine(StrPrintf("%s: no band transform of this kind", who));
        return false;
    }
    Transform2D t = WholeImage(r);
    t.forward = r.kind != Fft2DKind::Inverse;
    t.columnScale = r.kind == Fft2DKind::Forward ? InverseArea(r.nx, r.ny) : 1.0f;
    t.bandReach = reach >= 0 && 2 * reach + 1 < r.ny ? reach : -1;
    return Run(who, t);
}

bool RunFft2DHostWithProduct(const char* who, const Fft2DRequest& r, const Fft2DInputProduct& product)
{
    if (r.kind != Fft2DKind::Forward && r.kind != Fft2DKind::Inverse) {
        LogLine(StrPrintf("%s: no input product for this transform", who));
        return false;
    }
    Transform2D t = WholeImage(r);
    t.forward = r.kind == Fft2DKind::Forward;
    t.columnScale = t.forward ? InverseArea(r.nx, r.ny) : 1.0f;
    t.product = &product;
    return Run(who, t);
}

bool RunFft2DHostPropagation(const char* who, const Fft2DRequest& r, const Fft2DInputProduct& transmit,
                             const Fft2DInputProduct& propagate)
{
    if (r.kind != Fft2DKind::Forward || !propagate.re || !propagate.im ||
        (propagate.list && propagate.listCount > 0 && !propagate.listSum)) {
        LogLine(StrPrintf("%s: no propagation step for this transform", who));
        return false;
    }
    // The rows forward, with the transmission.
    Transform2D rows = WholeImage(r);
    rows.rowsOnly = true;
    rows.product = &transmit;
    if (!Run(who, rows))
        return false;
    // The columns there and back, with the detector sum and the propagator.
    Transform2D t = rows;
    t.product = nullptr;
    PanelJob columns = Pass(t, false, InverseArea(r.nx, r.ny));
    columns.lead = LineLead(r.re, r.nx);
    columns.roundMulRe = propagate.re;
    columns.roundMulIm = propagate.im;
    columns.roundColumns = propagate.columns;
    const int panels = hostfft::PanelCount(columns);
    const bool sum = propagate.list && propagate.listCount > 0;
    if (sum) {
        columns.columnList = propagate.list;
        columns.listCount = propagate.listCount;
        columns.listScale = propagate.listScale;
        columns.listPartials = ThreadPanelSums(panels);
    }
    const PanelLaunch launch{&columns, EngineOf(HostFftActiveIsa()), panels, BlocksFor(columns, panels)};
    if (!LaunchKernel(who, kHostFftPanelsProduct, gpuDim3(static_cast<unsigned>(launch.blocks)), gpuDim3(1), 0, r.re,
                      r.im, propagate.re, propagate.im, static_cast<const float*>(nullptr), launch))
        return false;
    if (sum && !LaunchKernel(who, kHostFftMergeSums, gpuDim3(1), gpuDim3(1), 0, propagate.listSum,
                             static_cast<float*>(nullptr), PanelSums{columns.listPartials, panels}))
        return false;
    // The rows back (or left to the next transform's row pass).
    if (propagate.rowsLeft)
        return true;
    Transform2D back = t;
    back.forward = false;
    return Run(who, back);
}

bool HostFft2DInPlace(const char* who, float* re, float* im, float* devRe, float* devIm, int nx, int ny, int flag)
{
    Transform2D t;
    t.re = re;
    t.im = im;
    t.devRe = devRe;
    t.devIm = devIm;
    t.nx = nx;
    t.ny = ny;
    t.forward = flag != 0;
    t.columnScale = t.forward ? InverseArea(nx, ny) : 1.0f;
    return Run(who, t);
}
