#include "havrel/core/general_fft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "havrel/core/general_fft_engine.h"
#include "havrel/core/unit_root.h"

namespace {

using genfft::Engine;
using genfft::PassJob;
using genfft::Plan;
using genfft::Stage;

constexpr int kMaxRadix = 31;
// Elements of work per thread below which a 2-D transform uses fewer threads.
constexpr std::size_t kElementsPerThread = 1 << 15;
// Lines a thread transforms together (16 doubles: two 64-byte cache lines of
// a row in the column pass).
constexpr int kChunkLines = 16;

// The radices of n in stage order (powers of two in radix-8 stages and at
// most one radix-4 or radix-2 stage); empty when n has a prime factor above
// kMaxRadix.
std::vector<int> Radices(int n)
{
    std::vector<int> out;
    int twos = 0;
    while (n % 2 == 0) {
        n /= 2;
        ++twos;
    }
    for (; twos >= 3; twos -= 3)
        out.push_back(8);
    if (twos > 0)
        out.push_back(twos == 2 ? 4 : 2);
    for (int p = 3; n > 1 && p <= kMaxRadix; p += 2)
        while (n % p == 0) {
            n /= p;
            out.push_back(p);
        }
    if (n > 1)
        out.clear();
    return out;
}

// The work of a mixed-radix transform of length m per element, in units of
// one radix-2 pass (every stage reads and writes the buffers once and does
// more arithmetic for a larger radix); a negative value when m has a prime
// factor above 5.
double StageCost(int m)
{
    int rest = m;
    for (int p : {2, 3, 5})
        while (rest % p == 0)
            rest /= p;
    if (rest != 1)
        return -1.0;
    double cost = 0.0;
    for (int radix : Radices(m))
        cost += radix == 2 || radix == 4 ? 1.0 : radix == 8 ? 1.1 : radix == 3 ? 1.3 : 1.5;
    return cost;
}

// The convolution length of Bluestein's transform of length n: the length
// from 2n - 1 to 3n with factors 2, 3 and 5 whose stages cost least.
int BluesteinLength(int n)
{
    int best = 0;
    double bestCost = 0.0;
    for (int m = 2 * n - 1; m <= 3 * n; ++m) {
        const double c = StageCost(m);
        if (c < 0.0)
            continue;
        const double total = c * m;
        if (best == 0 || total < bestCost) {
            best = m;
            bestCost = total;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Engines.

std::vector<Engine> SupportedEngines()
{
    std::vector<Engine> out{genfft::EngineGeneric()};
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    __builtin_cpu_init();
    const Engine avx2 = genfft::EngineAvx2();
    if (avx2.name && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        out.push_back(avx2);
#endif
    return out;
}

const std::vector<Engine>& Engines()
{
    static const std::vector<Engine> engines = SupportedEngines();
    return engines;
}

std::atomic<int> g_engine{-1};  // index into Engines(); -1 the best

const Engine& ActiveEngine()
{
    const std::vector<Engine>& all = Engines();
    const int i = g_engine.load();
    return i >= 0 && i < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(i)] : all.back();
}

// ---------------------------------------------------------------------------
// Plans, built on first use of a length and kept for the process.

std::unique_ptr<Plan> Build(int n);

const Plan& PlanFor(int n)
{
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    static auto* plans = new std::map<int, std::unique_ptr<Plan>>;  // never destroyed: workers may run at exit
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    auto it = plans->find(n);
    if (it != plans->end())
        return *it->second;
    std::unique_ptr<Plan> p = Build(n);
    const Plan& ref = *p;
    (*plans)[n] = std::move(p);
    return ref;
}

void BuildStages(Plan& p, const std::vector<int>& radices)
{
    int span = 1;
    for (int radix : radices) {
        Stage st;
        st.radix = radix;
        st.span = span;
        st.twiddles.reserve(2 * static_cast<std::size_t>(span) * static_cast<std::size_t>(radix - 1));
        for (int k = 0; k < span; ++k)
            for (int r = 1; r < radix; ++r) {
                const std::complex<double> w =
                    UnitRoot(static_cast<long long>(r) * k, static_cast<long long>(span) * radix);
                st.twiddles.push_back(w.real());
                st.twiddles.push_back(w.imag());
            }
        if (radix > 5 && radix != 8)
            for (int j = 0; j < radix; ++j) {
                const std::complex<double> w = UnitRoot(j, radix);
                st.roots.push_back(w.real());
                st.roots.push_back(w.imag());
            }
        p.stages.push_back(std::move(st));
        span *= radix;
    }
    p.Publish();
}

void BuildBluestein(Plan& p)
{
    const int n = p.n;
    const int m = BluesteinLength(n);
    p.m = m;
    p.sub = &PlanFor(m);
    p.chirp.resize(2 * static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) {
        const std::complex<double> c = UnitRoot(static_cast<long long>(t) * t % (2LL * n), 2LL * n);
        p.chirp[2 * static_cast<std::size_t>(t)] = c.real();
        p.chirp[2 * static_cast<std::size_t>(t) + 1] = c.imag();
    }
    // The filter of a direction: the spectrum of conj(c) of that direction,
    // wrapped to both ends of the m points.
    const Engine& engine = ActiveEngine();
    const int cap = p.sub->Capacity();
    std::vector<double> workspace(genfft::WorkspaceDoubles(cap, engine.lanes));
    for (bool forward : {true, false}) {
        std::vector<double> re(static_cast<std::size_t>(m)), im(static_cast<std::size_t>(m));
        for (int j = 0; j < n; ++j) {
            const double cr = p.chirp[2 * static_cast<std::size_t>(j)];
            const double ci = (forward ? -1.0 : 1.0) * p.chirp[2 * static_cast<std::size_t>(j) + 1];
            re[static_cast<std::size_t>(j)] = cr;
            im[static_cast<std::size_t>(j)] = ci;
            if (j > 0) {
                re[static_cast<std::size_t>(m - j)] = cr;
                im[static_cast<std::size_t>(m - j)] = ci;
            }
        }
        engine.line(*p.sub, re.data(), im.data(), 1, true, cap, workspace.data());
        std::vector<double>& f = forward ? p.filterForward : p.filterInverse;
        f.resize(2 * static_cast<std::size_t>(m));
        for (int t = 0; t < m; ++t) {
            f[2 * static_cast<std::size_t>(t)] = re[static_cast<std::size_t>(t)] / m;
            f[2 * static_cast<std::size_t>(t) + 1] = im[static_cast<std::size_t>(t)] / m;
        }
    }
    p.Publish();
}

std::unique_ptr<Plan> Build(int n)
{
    auto p = std::make_unique<Plan>();
    p->n = n;
    const std::vector<int> radices = Radices(n);
    if (n == 1 || !radices.empty())
        BuildStages(*p, radices);
    else
        BuildBluestein(*p);
    return p;
}

// ---------------------------------------------------------------------------
// The 2-D driver.

std::atomic<int> g_threads{0};

int DefaultThreads()
{
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(std::min(hw, 256u));
}

// The check points of a watched 2-D transform: the calling thread asks the
// run's control after each panel of lines it has done and, once no chunk is
// left for it, after each panel a helper finishes until all are done; the
// bar moves to the share of the panels done (the rows pass first half, the
// columns pass second). A stop ends both passes at the panels begun.
struct PassWatch {
    RunControl* control = nullptr;
    int pass = 0;  // 0 rows, 1 columns
    std::atomic<bool> stopped{false};
};

// One pass of the 2-D transform: every row (rows = true) or every column,
// in panels of the engine's lanes shared out among the workspaces' threads.
void Pass(const Engine& engine, PassJob job, std::vector<std::vector<double>>& spaces, PassWatch& watch)
{
    const int lines = job.rows ? job.ny : job.nx;
    const int panels = (lines + engine.lanes - 1) / engine.lanes;
    // A thread takes kChunkLines neighbouring lines at a time: in the column
    // pass no two threads then write the same cache lines of a row.
    const int perChunk = std::max(1, kChunkLines / engine.lanes);
    const int chunks = (panels + perChunk - 1) / perChunk;
    std::atomic<int> next{0};
    // Panels done, or given up after a stop; the helpers tell the watching
    // caller of each.
    std::atomic<int> done{0};
    std::mutex mutex;
    std::condition_variable progressed;
    RunControl* control = watch.control;
    const auto checkPoint = [&] {
        control->SetPos(RunPosition(static_cast<long long>(watch.pass) * panels + done.load(), 2LL * panels));
        if (!control->KeepRunning())
            watch.stopped = true;
    };
    auto work = [&](std::vector<double>& ws, bool caller) {
        for (int chunk = next.fetch_add(1); chunk < chunks; chunk = next.fetch_add(1)) {
            const int first = chunk * perChunk, end = std::min(panels, (chunk + 1) * perChunk);
            for (int panel = first; panel < end; ++panel) {
                if (!watch.stopped.load(std::memory_order_relaxed))
                    engine.panel(job, panel, ws.data());
                done.fetch_add(1);
                if (caller && control) {
                    if (!watch.stopped.load(std::memory_order_relaxed))
                        checkPoint();
                } else if (control) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    progressed.notify_one();
                }
            }
        }
    };
    const int helpers = std::min(static_cast<int>(spaces.size()), chunks) - 1;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int i = 1; i <= helpers; ++i) {
        try {
            threads.emplace_back(work, std::ref(spaces[static_cast<std::size_t>(i)]), false);
        } catch (const std::system_error&) {
            break;  // no more threads: the ones running and this one share the panels
        }
    }
    work(spaces[0], true);
    // The helpers' last panels: a check point after each that ends.
    if (control) {
        int seen = done.load();
        while (seen < panels) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                progressed.wait(lock, [&] { return done.load() != seen; });
            }
            seen = done.load();
            if (!watch.stopped)
                checkPoint();
        }
    }
    for (std::thread& t : threads)
        t.join();
}

template <class T>
bool Transform2D(T* re, T* im, int nx, int ny, int direction, RunControl* control = nullptr)
{
    if (!re || !im || nx < 1 || ny < 1)
        return true;
    const Engine& engine = ActiveEngine();
    PassJob job;
    job.re = re;
    job.im = im;
    job.isFloat = sizeof(T) == sizeof(float);
    job.nx = nx;
    job.ny = ny;
    job.forward = direction != 0;
    const Plan& px = PlanFor(nx);
    const Plan& py = PlanFor(ny);
    job.cap = std::max(px.Capacity(), py.Capacity());
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    const int byWork = static_cast<int>(std::min<std::size_t>(count / kElementsPerThread + 1, 1024));
    const int threads = std::max(1, std::min(GeneralFftThreads(), byWork));
    // All memory before any work, so that a failure leaves the arrays as they were.
    std::vector<std::vector<double>> spaces(static_cast<std::size_t>(threads));
    for (std::vector<double>& ws : spaces)
        ws.resize(genfft::WorkspaceDoubles(job.cap, engine.lanes));
    PassWatch watch;
    watch.control = control;
    if (!RunGoesOn(control))
        return false;
    job.rows = true;
    job.plan = &px;
    job.scale = 1.0;
    Pass(engine, job, spaces, watch);
    if (watch.stopped)
        return false;
    job.rows = false;
    job.plan = &py;
    job.scale = job.forward ? 1.0 / static_cast<double>(count) : 1.0;
    watch.pass = 1;
    Pass(engine, job, spaces, watch);
    if (watch.stopped)
        return false;
    if (control)
        control->SetPos(200);
    return true;
}

} // namespace

void GeneralFft2D(double* re, double* im, int nx, int ny, int direction)
{
    Transform2D(re, im, nx, ny, direction);
}

bool GeneralFft2D(double* re, double* im, int nx, int ny, int direction, RunControl* control)
{
    return Transform2D(re, im, nx, ny, direction, control);
}

void GeneralFft2D(float* re, float* im, int nx, int ny, int direction)
{
    Transform2D(re, im, nx, ny, direction);
}

void GeneralFft1D(double* re, double* im, int n, std::size_t step, bool forward)
{
    if (!re || !im || n < 1)
        return;
    const Engine& engine = ActiveEngine();
    const Plan& p = PlanFor(n);
    std::vector<double> workspace(genfft::WorkspaceDoubles(p.Capacity(), engine.lanes));
    engine.line(p, re, im, step, forward, p.Capacity(), workspace.data());
}

unsigned long long GeneralFft2DWorkBytes(int nx, int ny)
{
    if (nx < 1 || ny < 1)
        return 0;
    // A length's capacity: itself, or Bluestein's convolution length (whose
    // own plan is built too).
    const auto capacity = [](int n) { return n == 1 || !Radices(n).empty() ? n : std::max(n, BluesteinLength(n)); };
    const auto tables = [&](int n) {
        // Twiddles and roots of the stages (a few values per element), and
        // for Bluestein the chirp, the two filters and the plan of the
        // convolution length.
        const unsigned long long c = static_cast<unsigned long long>(capacity(n));
        return 8ULL * sizeof(double) * (c + static_cast<unsigned long long>(n));
    };
    const int cap = std::max(capacity(nx), capacity(ny));
    int lanes = 1;
    for (const Engine& e : Engines())
        lanes = std::max(lanes, e.lanes);
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    const int byWork = static_cast<int>(std::min<std::size_t>(count / kElementsPerThread + 1, 1024));
    const int threads = std::max(1, std::min(GeneralFftThreads(), byWork));
    return static_cast<unsigned long long>(threads) * genfft::WorkspaceDoubles(cap, lanes) * sizeof(double) +
           tables(nx) + tables(ny);
}

void SetGeneralFftThreads(int threads)
{
    g_threads.store(std::max(0, threads));
}

int GeneralFftThreads()
{
    const int t = g_threads.load();
    return t > 0 ? t : DefaultThreads();
}

std::vector<std::string> GeneralFftEngines()
{
    std::vector<std::string> names;
    for (const Engine& e : Engines())
        names.emplace_back(e.name);
    return names;
}

bool SetGeneralFftEngine(const std::string& name)
{
    if (name.empty()) {
        g_engine.store(-1);
        return true;
    }
    const std::vector<Engine>& all = Engines();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (name == all[i].name) {
            g_engine.store(static_cast<int>(i));
            return true;
        }
    return false;
}

std::string GeneralFftEngine()
{
    return ActiveEngine().name;
}
