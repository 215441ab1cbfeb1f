// The host fast paths of the potential wrappers against the kernels they
// stand for: every case runs the kernel (the reference, also with the
// threads of each phase in shuffled order) and the fast path on the same
// input, in checked mode, and compares. Products, sums and shift-table sums
// must agree bit for bit; gratings within a unit in the last place of cos
// and sin; per-atom sums within the rounding of their float accumulation.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fast_slices.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/stem_probe_wrappers.h"
#include "tests/gpu/kernel_test_support.h"

using namespace orvane_test;

namespace {

class UseFastPath {
public:
    explicit UseFastPath(bool fast) : was_(HostFastEnabled()) { SetHostFastEnabled(fast); }
    ~UseFastPath() { SetHostFastEnabled(was_); }

private:
    bool was_;
};

std::vector<float> Random(std::size_t count, float lo, float hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(count);
    for (float& x : v)
        x = u(rng);
    return v;
}

// The arrays a case works on, as they are after it ran.
using Arrays = std::vector<std::vector<float>>;

// Runs `run` on fresh device copies of `inputs` (it gets their device
// pointers) and returns every array afterwards.
Arrays RunOn(const Arrays& inputs, const std::function<bool(std::vector<float*>&)>& run)
{
    std::vector<std::unique_ptr<DeviceBuffer<float>>> buffers;
    for (const auto& v : inputs)
        buffers.push_back(std::make_unique<DeviceBuffer<float>>(v));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b->get());
    EXPECT_TRUE(run(pointers));
    Arrays out;
    for (auto& b : buffers)
        out.push_back(b->Read());
    return out;
}

// The kernel's result (plain and with shuffled threads) and the fast path's.
struct Results {
    Arrays kernel, shuffled, fast;
};

Results BothPaths(const Arrays& inputs, const std::function<bool(std::vector<float*>&)>& run)
{
    Results r;
    {
        UseFastPath path(false);
        EXPECT_FALSE(HostFastSelected());
        r.kernel = RunOn(inputs, run);
        gpuhost::SetShuffledThreads(true, 7);
        r.shuffled = RunOn(inputs, run);
        gpuhost::SetShuffledThreads(false);
    }
    UseFastPath path(true);
    EXPECT_TRUE(HostFastSelected());
    r.fast = RunOn(inputs, run);
    return r;
}

// Largest |a - b| over all arrays; NaN where only one side is NaN.
double MaxDifference(const Arrays& a, const Arrays& b)
{
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        for (std::size_t i = 0; i < a[k].size(); ++i) {
            const double x = a[k][i], y = b[k][i];
            if (std::isnan(x) || std::isnan(y)) {
                if (std::isnan(x) != std::isnan(y))
                    return std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            worst = std::max(worst, std::fabs(x - y));
        }
    }
    return worst;
}

bool Identical(const Arrays& a, const Arrays& b)
{
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].size() != b[k].size() ||
            std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(float)) != 0)
            return false;
    return true;
}

class HostFast : public OneDeviceTest {};

// --- element-wise kernels: the same values bit for bit ---

struct ElementwiseCase {
    const char* name;
    int arrays;  // inputs, each `count` values
    std::function<bool(std::vector<float*>&, int nx, int ny)> run;
};

TEST_F(HostFast, ElementwiseKernelsGiveTheKernelsValuesBitForBit)
{
    // Several launch blocks of the fast path and a tail; a grid row not a
    // multiple of the block width.
    const int nx = 211, ny = 173, count = nx * ny;
    const std::vector<ElementwiseCase> cases = {
        {"Multiple_Ph_or_Pr", 4,
         [](std::vector<float*>& p, int x, int y) { return Launch_Multiple_Ph_or_Pr(p[0], p[1], p[2], p[3], x, y); }},
        {"Multiple_Ph_or_Pr_Rev", 4,
         [](std::vector<float*>& p, int x, int y) {
             return Launch_Multiple_Ph_or_Pr_Rev(p[0], p[1], p[2], p[3], x, y);
         }},
        {"SumPrpt", 2, [](std::vector<float*>& p, int x, int y) { return Launch_SumPrpt(p[0], p[1], x * y); }},
    };
    for (const ElementwiseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Arrays inputs;
        for (int k = 0; k < c.arrays; ++k)
            inputs.push_back(Random(static_cast<std::size_t>(count), -2.0f, 2.0f, 10u + static_cast<unsigned>(k)));
        const Results r = BothPaths(inputs, [&](std::vector<float*>& p) { return c.run(p, nx, ny); });
        EXPECT_TRUE(Identical(r.kernel, r.fast));
        EXPECT_TRUE(Identical(r.shuffled, r.fast));
        EXPECT_FALSE(Identical(inputs, r.fast)) << "nothing was computed";
    }
}

TEST_F(HostFast, SquareGridKernelsGiveTheKernelsValuesBitForBit)
{
    const int n = 136;  // rows of 136: one full block of 128 and a partial one
    const int count = n * n;
    const float w = 0.37f;
    // The shift table of a square grid: cos x, sin x, cos y, sin y (n each).
    std::vector<float> table(4 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double q = Frequency(i, n);
        table[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(q * 0.3));
        table[static_cast<std::size_t>(n + i)] = static_cast<float>(std::sin(q * 0.3));
        table[static_cast<std::size_t>(2 * n + i)] = static_cast<float>(std::cos(q * -1.1));
        table[static_cast<std::size_t>(3 * n + i)] = static_cast<float>(std::sin(q * -1.1));
    }
    const auto field = [&](unsigned seed) { return Random(static_cast<std::size_t>(count), -3.0f, 3.0f, seed); };
    struct Case {
        const char* name;
        Arrays inputs;
        std::function<bool(std::vector<float*>&)> run;
    };
    const std::vector<Case> cases = {
        {"Cuda_Sum_Cc_Beam", {field(1), field(2), field(3)},
         [&](std::vector<float*>& p) { return Launch_Cuda_Sum_Cc_Beam(p[0], p[1], p[2], w, n); }},
        {"STEM_L", {field(1), field(2), field(3), field(4), field(5), field(6), table},
         [&](std::vector<float*>& p) {
             return Launch_Cuda_calc_sctrng_fctr_STEM_L(p[0], p[1], p[2], p[3], p[4], p[5], n, n, p[6]);
         }},
        {"STEM_L_TDS", {field(1), field(2), field(3), table},
         [&](std::vector<float*>& p) {
             return Launch_Cuda_calc_sctrng_fctr_STEM_L_TDS(p[0], p[1], p[2], n, n, p[3]);
         }},
        {"STEM_TDS", {field(1), field(2), field(3), table},
         [&](std::vector<float*>& p) { return Launch_Cuda_calc_sctrng_fctr_STEM_TDS(p[0], p[1], p[2], n, n, p[3]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Results r = BothPaths(c.inputs, c.run);
        EXPECT_TRUE(Identical(r.kernel, r.fast));
        EXPECT_TRUE(Identical(r.shuffled, r.fast));
        EXPECT_FALSE(Identical(c.inputs, r.fast)) << "nothing was computed";
    }
}

TEST_F(HostFast, NonSquareShiftTableSumGivesTheKernelsValuesBitForBit)
{
    const int n = 40, m = 150;
    std::vector<float> table = Random(2 * static_cast<std::size_t>(n + m), -1.0f, 1.0f, 4);
    const Arrays inputs = {Random(static_cast<std::size_t>(n * m), -1.0f, 1.0f, 1),
                           Random(static_cast<std::size_t>(n * m), -1.0f, 1.0f, 2),
                           Random(static_cast<std::size_t>(n * m), 0.0f, 2.0f, 3), table};
    const Results r = BothPaths(inputs, [&](std::vector<float*>& p) {
        return Launch_Cuda_calc_sctrng_fctr_TEM_L(p[0], p[1], p[2], n, m, p[3]);
    });
    EXPECT_TRUE(Identical(r.kernel, r.fast));
    EXPECT_TRUE(Identical(r.shuffled, r.fast));
}

// --- phase gratings: cos and sin within a unit in the last place ---

TEST_F(HostFast, PhaseGratingsAgreeWithinAUnitInTheLastPlace)
{
    const int nx = 190, ny = 101, count = nx * ny;
    const float sigma = 0.0073f;
    // Potentials over a wide range, some beyond the vector form's reach
    // (sigma V > 1e6 rad) and some not finite.
    std::vector<float> V = Random(static_cast<std::size_t>(count), -50.0f, 4000.0f, 5);
    V[17] = 3e8f;
    V[18] = -5e9f;
    V[19] = std::numeric_limits<float>::infinity();
    V[20] = std::numeric_limits<float>::quiet_NaN();
    V[21] = 0.0f;
    V[22] = static_cast<float>(M_PI / 2 / 0.0073);
    const std::vector<float> re = Random(static_cast<std::size_t>(count), -1.0f, 1.0f, 6),
                             im = Random(static_cast<std::size_t>(count), -1.0f, 1.0f, 7);
    const std::vector<float> blank(static_cast<std::size_t>(count), 0.5f);
    struct Case {
        const char* name;
        Arrays inputs;
        std::function<bool(std::vector<float*>&)> run;
    };
    const std::vector<Case> cases = {
        {"Calc_PhaseGrating", {V, re, im},
         [&](std::vector<float*>& p) { return Launch_Calc_PhaseGrating(p[0], p[1], p[2], sigma, nx, ny); }},
        {"Calc_PhaseGrating_STEM", {V, blank, re, im},
         [&](std::vector<float*>& p) { return Launch_Calc_PhaseGrating_STEM(p[0], p[1], p[2], p[3], sigma, nx, ny); }},
        {"Calc_PhaseGrating_Prepare_STEM", {blank, blank, V},
         [&](std::vector<float*>& p) {
             return Launch_Calc_PhaseGrating_Prepare_STEM(p[0], p[1], p[2], sigma, nx, ny);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Results r = BothPaths(c.inputs, c.run);
        EXPECT_TRUE(Identical(r.kernel, r.shuffled));
        // Values of magnitude <= 2 (|wave| <= sqrt 2): a unit in the last place is <= 2.4e-7.
        EXPECT_LE(MaxDifference(r.kernel, r.fast), 5e-7);
        // The element at sigma V = pi/2 maps (re, im) to (im, -re).
        if (std::string(c.name) == "Calc_PhaseGrating") {
            EXPECT_NEAR(r.fast[1][22], im[22], 1e-6);
            EXPECT_NEAR(r.fast[2][22], -re[22], 1e-6);
            EXPECT_EQ(r.fast[1][21], re[21]);
            EXPECT_EQ(r.fast[2][21], im[21]);
        }
    }
}

// --- per-atom sums ---

TEST_F(HostFast, AtomSumsAgreeWithTheKernelWithinRounding)
{
    // Rows not a multiple of the fast path's blocks; more atoms than one
    // table takes (512).
    const int n = 72, m = 22;
    const std::size_t nm = static_cast<std::size_t>(n * m);
    const std::vector<float> f = Random(nm, 0.0f, 2.0f, 1), re = Random(nm, -1.0f, 1.0f, 2),
                             im = Random(nm, -1.0f, 1.0f, 3);
    for (int count : {0, 1, 5, 700}) {
        SCOPED_TRACE(count);
        // Phases as the callers make them: 2 pi times fractions.
        std::vector<float> phases = Random(2 * static_cast<std::size_t>(std::max(count, 1)), 0.0f, 6.2831853f,
                                           static_cast<unsigned>(10 + count));
        const Results r = BothPaths({re, im, f, phases}, [&](std::vector<float*>& p) {
            return Launch_Cuda_calc_sctrng_fctr_TEM_4(p[0], p[1], p[2], n, m, p[3], count);
        });
        // Each of the count terms is rounded in both sums, and the table's
        // cos and sin may differ from cosf and sinf by a unit in the last
        // place: a random walk of count steps of ~1e-8 |sum|, |sum| growing
        // like sqrt(count).
        const double tolerance = 1e-6 + 2e-8 * count * std::sqrt(1.0 + count);
        EXPECT_LE(MaxDifference(r.kernel, r.fast), tolerance);
        EXPECT_LE(MaxDifference(r.shuffled, r.fast), tolerance);
        if (count == 0)
            EXPECT_TRUE(Identical(r.fast, Arrays({re, im, f, phases})));
        else
            EXPECT_GT(MaxDifference(r.fast, Arrays({re, im, f, phases})), 0.1);
    }
    // One atom given by its phases.
    const Results one = BothPaths({re, im, f}, [&](std::vector<float*>& p) {
        return Launch_Cuda_calc_sctrng_fctr_TEM_3(p[0], p[1], p[2], n, m, 2.5f, -4.0f);
    });
    EXPECT_LE(MaxDifference(one.kernel, one.fast), 1e-6);
}

TEST_F(HostFast, PairedAtomSumsEqualTwoSingleSums)
{
    // The STEM specimen's elastic and absorptive spectra from one atom list:
    // the pair is two TEM_4 sums (kernel path) or one shared pass (fast
    // path); each spectrum must be what its own TEM_4 sum gives.
    const int n = 72, m = 22;
    const std::size_t nm = static_cast<std::size_t>(n * m);
    const std::vector<float> f = Random(nm, 0.0f, 2.0f, 21), g = Random(nm, -0.5f, 0.5f, 22),
                             re = Random(nm, -1.0f, 1.0f, 23), im = Random(nm, -1.0f, 1.0f, 24),
                             reB = Random(nm, -1.0f, 1.0f, 25), imB = Random(nm, -1.0f, 1.0f, 26);
    for (int count : {0, 3, 700}) {
        SCOPED_TRACE(count);
        const std::vector<float> phases = Random(2 * static_cast<std::size_t>(std::max(count, 1)), 0.0f,
                                                 6.2831853f, static_cast<unsigned>(30 + count));
        const Results pair = BothPaths({re, im, f, reB, imB, g, phases}, [&](std::vector<float*>& p) {
            return Launch_Cuda_calc_sctrng_fctr_TEM_4_Pair(p[0], p[1], p[2], p[3], p[4], p[5], n, m, p[6], count);
        });
        const Results single = BothPaths({re, im, f, reB, imB, g, phases}, [&](std::vector<float*>& p) {
            return Launch_Cuda_calc_sctrng_fctr_TEM_4(p[0], p[1], p[2], n, m, p[6], count) &&
                   Launch_Cuda_calc_sctrng_fctr_TEM_4(p[3], p[4], p[5], n, m, p[6], count);
        });
        // Each atom's term is formed by the same operations in both forms.
        EXPECT_TRUE(Identical(pair.fast, single.fast));
        EXPECT_TRUE(Identical(pair.kernel, single.kernel));
        EXPECT_TRUE(Identical(pair.kernel, pair.shuffled));
        const double tolerance = 1e-6 + 2e-8 * count * std::sqrt(1.0 + count);
        EXPECT_LE(MaxDifference(pair.kernel, pair.fast), tolerance);
        if (count > 0) {
            // Both spectra changed.
            EXPECT_GT(MaxDifference({pair.fast[0]}, {re}), 0.1);
            EXPECT_GT(MaxDifference({pair.fast[3]}, {reB}), 0.01);
        }
    }
}

TEST_F(HostFast, ScatteringMapsOfEvenGridsAreTheKernelsMaps)
{
    // Where the map is even in k the fast path computes the rows 0 .. m/2
    // with the kernel and mirrors them; elsewhere the kernel computes all.
    Element_cu rec{};
    rec.occupancy = 0.9f;
    rec.dwExponent = 0.55f;
    const float dtA[4] = {2.1f, 1.4f, 0.9f, 0.2f}, dtB[4] = {24.0f, 6.1f, 1.2f, 0.3f};
    const float wkA[6] = {0.9f, 0.8f, 0.4f, 0.3f, 0.2f, 0.1f}, wkB[6] = {30.0f, 9.0f, 3.0f, 1.0f, 0.4f, 0.2f};
    std::copy(dtA, dtA + 4, rec.dtA);
    std::copy(dtB, dtB + 4, rec.dtB);
    std::copy(wkA, wkA + 6, rec.wkA);
    std::copy(wkB, wkB + 6, rec.wkB);
    DeviceBuffer<Element_cu> dRec(std::vector<Element_cu>{rec});
    struct Case {
        const char* name;
        int n, m;
        float cross;  // 2 dkx dky cos gamma*
        bool exact;   // bit for bit everywhere
    };
    const std::vector<Case> cases = {
        {"square", 64, 64, 0.0f, true},
        {"wide", 128, 16, 0.0f, true},
        {"tall", 16, 64, 0.0f, true},
        {"rightAngleInDouble", 64, 32, 1.2e-19f, false},  // cos(pi/2) ~ 6e-17
        {"oblique", 64, 64, 0.004f, true},                // not even: the kernel alone
        {"notPowerOfTwo", 72, 40, 0.0f, true},            // the kernel alone
    };
    for (const Case& c : cases) {
        for (bool wk : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (wk ? " WK" : " DT"));
            AbPt_CalcFctr g{};
            g.dkx2 = 0.0041f;
            g.dky2 = 0.0029f;
            g.dkCross = c.cross;
            const std::size_t count = static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.m);
            const Results r = BothPaths({std::vector<float>(count, -7.0f)}, [&](std::vector<float*>& p) {
                return wk ? Launch_Cuda_Calc_SctringFctr_WandK(p[0], dRec.get(), g, c.n, c.m)
                          : Launch_Cuda_Calc_SctringFctr_DandT(p[0], dRec.get(), g, c.n, c.m);
            });
            EXPECT_TRUE(Identical(r.kernel, r.shuffled));
            const float f0 = r.kernel[0][0];
            ASSERT_GT(f0, 0.1f);
            if (c.exact)
                EXPECT_TRUE(Identical(r.kernel, r.fast));
            else
                EXPECT_LE(MaxDifference(r.kernel, r.fast), 1e-6 * f0);
            // Every value written (none left at the fill value).
            EXPECT_EQ(std::count(r.fast[0].begin(), r.fast[0].end(), -7.0f), 0);
        }
    }
}

// Site records as the crystal model keeps them.
Element Record(int sites, float occupancy, float debyeB, float scale)
{
    Element e{};
    SetElementName(e, "X");
    e.siteCount = sites;
    e.occupancy = occupancy;
    e.debyeB = debyeB;
    const float a[4] = {2.1293f, 2.5333f, 0.8349f, 0.3216f}, b[4] = {57.7748f, 16.4756f, 2.8796f, 0.386f};
    const float B[6] = {1.737f, 3.043f, 30.57f, 0.0507f, 0.9918f, 86.18f};
    for (int k = 0; k < 4; ++k) {
        e.dtA[k] = a[k] * scale;
        e.dtB[k] = b[k];
    }
    for (int i = 0; i < 6; ++i) {
        e.wkA[i] = (i < 3 ? 0.0745f : 0.0372f) * scale;
        e.wkB[i] = B[i];
    }
    return e;
}

TEST_F(HostFast, StructureFactorsAgreeWithTheKernelWithinRounding)
{
    // An oblique cell with four records, one without positions; 600 positions
    // in all, so the fast path's tables (512 positions) split a record.
    const std::vector<Element> records = {Record(450, 1.0f, 0.5f, 1.0f), Record(0, 1.0f, 0.0f, 3.0f),
                                          Record(140, 0.5f, 1.2f, 2.0f), Record(10, 0.8f, 0.0f, 0.5f)};
    std::vector<Atmcoordi> positions(600);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (Atmcoordi& a : positions)
        a = Atmcoordi{u(rng), u(rng), u(rng)};
    Pt_CalcFctr p{};
    p.elementCount = static_cast<int32_t>(records.size());
    const float g1[3] = {1, 1, 0}, g2[3] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
        p.g1[k] = g1[k];
        p.g2[k] = g2[k];
    }
    // The reciprocal metric of a cell of 5.1 x 6.3 x 7.2 A with gamma* = 80 degrees, times V^2.
    const double V = 5.1 * 6.3 * 7.2;
    const float G[6] = {static_cast<float>(V * V / (5.1 * 5.1)), static_cast<float>(V * V / (6.3 * 6.3)),
                        static_cast<float>(V * V / (7.2 * 7.2)),
                        static_cast<float>(V * V * std::cos(80.0 * M_PI / 180) / (5.1 * 6.3)), 0.0f, 0.0f};
    std::copy(G, G + 6, p.recipMetric);
    p.invVolumeSq = static_cast<float>(1.0 / (V * V));
    const int n = 36, m = 20;
    const std::size_t nm = static_cast<std::size_t>(n * m);
    for (bool wk : {false, true}) {
        SCOPED_TRACE(wk ? "WandK" : "DandT");
        DeviceBuffer<Element> dRecords(records);
        DeviceBuffer<Atmcoordi> dPositions(positions);
        DeviceBuffer<Pt_CalcFctr> dP(std::vector<Pt_CalcFctr>{p});
        const auto launch = wk ? &Launch_Cuda_Calc_Fhkl_WandK : &Launch_Cuda_Calc_Fhkl_DandT;
        const Results r = BothPaths({std::vector<float>(3 * nm, 0.0f)}, [&](std::vector<float*>& out) {
            return launch(out[0], dRecords.get(), dPositions.get(), dP.get(), n, m, nullptr);
        });
        // |F| <= sum of the factors (about 1700 at the origin); the phases
        // reach 2 pi (|h| + |k| + |l|) ~ 200 rad, whose float rounding is
        // ~1e-5 rad.
        double fMax = 0.0;
        for (std::size_t i = 0; i < nm; ++i)
            fMax = std::max(fMax, static_cast<double>(std::fabs(r.kernel[0][i])));
        EXPECT_GT(fMax, 100.0);
        const auto planes = [&](const Arrays& a, int plane) {
            return Arrays{std::vector<float>(a[0].begin() + plane * static_cast<std::ptrdiff_t>(nm),
                                             a[0].begin() + (plane + 1) * static_cast<std::ptrdiff_t>(nm))};
        };
        for (int plane = 0; plane < 2; ++plane) {
            EXPECT_LE(MaxDifference(planes(r.kernel, plane), planes(r.fast, plane)), 1e-3);
            EXPECT_LE(MaxDifference(planes(r.shuffled, plane), planes(r.fast, plane)), 1e-3);
        }
        // |F|^2 relative to |F|^2 at the origin.
        EXPECT_LE(MaxDifference(planes(r.kernel, 2), planes(r.fast, 2)), 1e-6 * fMax * fMax);
    }
}

// --- STEM detector sums: the kernels' sums within float rounding, the same on every run ---

struct DetectorSlots {
    float elastic = 0.0f;   // out[slot] of the elastic sum
    float acc = 0.0f;       // acc[slot] of the thermal-diffuse sum
    float image = 0.0f;     // image[base + slot]
    bool othersKept = true; // every other slot as it was
};

// Both detector sums of one wave: the elastic one over `list`, the
// thermal-diffuse one over the npix pixels with weights from weights[offset].
DetectorSlots DetectorSums(const std::vector<float>& re, const std::vector<float>& im,
                           const std::vector<float>& weights, const std::vector<int>& list, int offset, int npix)
{
    const int slot = 2, base = 4;
    DeviceBuffer<float> dRe(re), dIm(im), dW(weights), out(5, 0.5f), acc(5, 0.25f), image(12, 1.0f);
    DeviceBuffer<float> partials(static_cast<std::size_t>(StemIntensPartialCount(static_cast<int>(list.size()))),
                                 0.0f);
    DeviceBuffer<int> dList(list);
    EXPECT_TRUE(Launch_Calc_STEM_Intens(out.get(), partials.get(), dRe.get(), dIm.get(), 0.75f, dList.get(),
                                        static_cast<int>(list.size()), slot));
    EXPECT_TRUE(Launch_Calc_STEM_Intens_TDS(acc.get(), image.get(), dRe.get(), dIm.get(), dW.get(), 1.5f, offset,
                                            slot, base, npix));
    const std::vector<float> o = out.Read(), a = acc.Read(), img = image.Read();
    DetectorSlots r{o[slot], a[slot], img[base + slot], true};
    for (int i = 0; i < 5; ++i)
        if (i != slot && (o[i] != 0.5f || a[i] != 0.25f))
            r.othersKept = false;
    for (int i = 0; i < 12; ++i)
        if (i != base + slot && img[i] != 1.0f)
            r.othersKept = false;
    return r;
}

TEST_F(HostFast, StemDetectorSumsAgreeWithTheKernelsAndDoNotDependOnTheThreads)
{
    // Several runs of the fast path and a tail; a list longer than one run.
    const int npix = 3 * 16384 + 1234, offset = 777;
    const std::vector<float> re = Random(npix, -1.0f, 1.0f, 31), im = Random(npix, -1.0f, 1.0f, 32);
    const std::vector<float> weights = Random(npix + offset, 0.0f, 2.0f, 33);
    std::vector<int> list;
    std::mt19937 rng(34);
    std::uniform_int_distribution<int> pick(0, npix - 1);
    for (int t = 0; t < 40000; ++t)
        list.push_back(pick(rng));
    // Independent double-precision sums.
    double elastic = 0.0, tds = 0.0;
    for (const int k : list)
        elastic += 0.75 * (double(re[k]) * re[k] + double(im[k]) * im[k]);
    for (int t = 0; t < npix; ++t)
        tds += 1.5 * (double(re[t]) * re[t] + double(im[t]) * im[t]) * weights[offset + t];
    for (const int count : {0, 1, 9, static_cast<int>(list.size())}) {
        SCOPED_TRACE(count);
        const std::vector<int> part(list.begin(), list.begin() + count);
        double expected = 0.0;
        for (const int k : part)
            expected += 0.75 * (double(re[k]) * re[k] + double(im[k]) * im[k]);
        if (count == static_cast<int>(list.size())) {
            EXPECT_EQ(expected, elastic);
        }
        DetectorSlots kernel, fast;
        {
            UseFastPath path(false);
            kernel = DetectorSums(re, im, weights, part, offset, npix);
        }
        {
            UseFastPath path(true);
            fast = DetectorSums(re, im, weights, part, offset, npix);
            // The same sums bit for bit with one thread and with shuffled blocks.
            const int threads = gpuhost::HostThreads();
            gpuhost::SetHostThreads(1);
            const DetectorSlots one = DetectorSums(re, im, weights, part, offset, npix);
            gpuhost::SetHostThreads(threads);
            gpuhost::SetShuffledThreads(true, 3);
            const DetectorSlots shuffled = DetectorSums(re, im, weights, part, offset, npix);
            gpuhost::SetShuffledThreads(false);
            for (const DetectorSlots& again : {one, shuffled}) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(again.elastic), std::bit_cast<std::uint32_t>(fast.elastic));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(again.acc), std::bit_cast<std::uint32_t>(fast.acc));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(again.image), std::bit_cast<std::uint32_t>(fast.image));
            }
        }
        EXPECT_TRUE(kernel.othersKept);
        EXPECT_TRUE(fast.othersKept);
        EXPECT_NEAR(fast.elastic, 0.5 + expected, 1e-6 * (0.5 + expected));
        EXPECT_NEAR(kernel.elastic, 0.5 + expected, 1e-5 * (0.5 + expected));
        EXPECT_NEAR(fast.elastic, kernel.elastic, 1e-5 * (0.5 + expected));
        EXPECT_NEAR(fast.acc, 0.25 + tds, 1e-6 * (0.25 + tds));
        EXPECT_NEAR(fast.acc, kernel.acc, 1e-5 * (0.25 + tds));
        EXPECT_EQ(fast.image, 1.0f + fast.acc);
        EXPECT_EQ(kernel.image, 1.0f + kernel.acc);
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// The thermal-diffuse sum with the transmission in one pass: on the fast
// path the same values bit for bit as the two steps one after the other; on
// the kernel path the two kernels; the two paths within float rounding.
TEST_F(HostFast, TheThermalDiffuseSumWithTheTransmissionEqualsTheTwoSteps)
{
    const int npix = 2 * 16384 + 555, offset = 91, slot = 1, base = 3;
    const Arrays inputs = {Random(npix, -1.0f, 1.0f, 41),          Random(npix, -1.0f, 1.0f, 42),
                           Random(npix + offset, 0.0f, 2.0f, 43),  Random(npix, -1.0f, 1.0f, 44),
                           Random(npix, -1.0f, 1.0f, 45),          std::vector<float>(3, 0.25f),
                           std::vector<float>(8, 1.0f)};
    const auto fused = [&](std::vector<float*>& p) {
        return Launch_Calc_STEM_Intens_TDS_Transmit(p[5], p[6], p[0], p[1], p[2], 0.5f, offset, slot, base, npix,
                                                    p[3], p[4]);
    };
    const auto steps = [&](std::vector<float*>& p) {
        return Launch_Calc_STEM_Intens_TDS(p[5], p[6], p[0], p[1], p[2], 0.5f, offset, slot, base, npix) &&
               Launch_Multiple_Ph_or_Pr(p[3], p[4], p[0], p[1], npix, 1);
    };
    const Results one = BothPaths(inputs, fused), two = BothPaths(inputs, steps);
    EXPECT_TRUE(Identical(one.fast, two.fast));
    // (The kernel's blocks add into the sum in any order: the waves only.)
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(one.kernel[k], two.kernel[k]) << k;
    // The transmitted wave bit for bit, the sums within float rounding.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(one.fast[k], one.kernel[k]) << k;
    EXPECT_NEAR(one.fast[5][slot], one.kernel[5][slot], 1e-5 * std::fabs(one.kernel[5][slot]));
    EXPECT_NE(one.fast[5][slot], 0.25f);
    EXPECT_EQ(one.fast[6][base + slot], 1.0f + one.fast[5][slot]);
    const std::vector<float> kept = {0.25f, 0.25f};
    EXPECT_EQ((std::vector<float>{one.fast[5][0], one.fast[5][2]}), kept);
}

// The detector sum with the propagator in one pass: the propagated wave bit
// for bit as the two steps give it on either path, the sum within the
// rounding of its double additions; an unordered list takes the two steps.
TEST_F(HostFast, TheDetectorSumWithThePropagatorEqualsTheTwoSteps)
{
    const int npix = 3 * 16384 + 321, slot = 2;
    std::vector<int> ascending, shuffled;
    for (int k = 5; k < npix; k += 3)
        ascending.push_back(k);
    shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::vector<int>* list : {&ascending, &shuffled}) {
        SCOPED_TRACE(list == &ascending ? "ascending" : "shuffled");
        const int count = static_cast<int>(list->size());
        std::vector<float> listBits(list->size());
        std::memcpy(listBits.data(), list->data(), list->size() * sizeof(int));
        const Arrays inputs = {Random(npix, -1.0f, 1.0f, 51), Random(npix, -1.0f, 1.0f, 52),
                               Random(npix, -1.0f, 1.0f, 53), Random(npix, -1.0f, 1.0f, 54),
                               std::vector<float>(4, 0.25f),  std::vector<float>(npix, 0.0f),
                               listBits};
        const auto asInts = [](float* p) { return reinterpret_cast<const int*>(p); };
        const auto fused = [&](std::vector<float*>& p) {
            return Launch_Calc_STEM_Intens_Propagate(p[4], p[5], p[0], p[1], 0.75f, asInts(p[6]), count, slot, p[2],
                                                     p[3], npix);
        };
        const auto steps = [&](std::vector<float*>& p) {
            return Launch_Calc_STEM_Intens(p[4], p[5], p[0], p[1], 0.75f, asInts(p[6]), count, slot) &&
                   Launch_Multiple_Ph_or_Pr_Rev(p[0], p[1], p[2], p[3], npix, 1);
        };
        const Results one = BothPaths(inputs, fused), two = BothPaths(inputs, steps);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(one.fast[k], two.fast[k]) << k;
            EXPECT_EQ(one.kernel[k], two.kernel[k]) << k;
            EXPECT_EQ(one.fast[k], one.kernel[k]) << k;
        }
        double expected = 0.25;
        for (const int k : *list)
            expected += 0.75 * (double(inputs[0][k]) * inputs[0][k] + double(inputs[1][k]) * inputs[1][k]);
        EXPECT_NEAR(one.fast[4][slot], expected, 1e-6 * expected);
        EXPECT_NEAR(one.fast[4][slot], two.fast[4][slot], 1e-6 * expected);
        EXPECT_NEAR(one.kernel[4][slot], expected, 1e-5 * expected);
        EXPECT_EQ((std::vector<float>{one.fast[4][0], one.fast[4][1], one.fast[4][3]}),
                  (std::vector<float>(3, 0.25f)));
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// A detector pixel outside the wave is refused in checked mode on both paths.
TEST_F(HostFast, AStemDetectorPixelOutsideTheWaveIsRefused)
{
    const int npix = 64;
    for (const bool fastPath : {false, true}) {
        UseFastPath path(fastPath);
        DeviceBuffer<float> re(npix, 1.0f), im(npix, 1.0f), out(1, 0.0f), partials(1, 0.0f);
        DeviceBuffer<int> list(std::vector<int>{3, npix});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Launch_Calc_STEM_Intens(out.get(), partials.get(), re.get(), im.get(), 1.0f, list.get(), 2, 0));
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(gpuhost::TakeCheckReports().empty());
        EXPECT_EQ(out.Read()[0], 0.0f);
    }
}

// --- failures: refused like the kernels ---

TEST_F(HostFast, AFastPathLaunchIsCheckedAndRefusedLikeTheKernel)
{
    UseFastPath fast(true);
    const int n = 32;
    DeviceBuffer<float> a(static_cast<std::size_t>(n * n), 1.0f), b(static_cast<std::size_t>(n * n), 2.0f);
    std::vector<float> host(static_cast<std::size_t>(n * n), 3.0f);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Launch_Multiple_Ph_or_Pr(host.data(), a.get(), b.get(), a.get(), n, n));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Launch_Multiple_Ph_or_Pr: launch of Host_Product"), std::string::npos) << log;
    EXPECT_FALSE(gpuhost::TakeCheckReports().empty());
    EXPECT_EQ(b.Read(), std::vector<float>(static_cast<std::size_t>(n * n), 2.0f));
    // A grid taller than a device takes goes to the kernel, which refuses it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Launch_Cuda_calc_sctrng_fctr_TEM_3(a.get(), b.get(), a.get(), 1, 65536, 0.0f, 0.0f));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("launch of Cuda_calc_sctrng_fctr_TEM_3"), std::string::npos);
}

// Arrays of another device than the current one: refused as the kernel's
// launch is, in checked mode.
TEST(HostFastDevices, ArraysOfAnotherDeviceAreRefused)
{
    EmulatedDevices two(2);
    UseFastPath fast(true);
    const int n = 32;
    DeviceBuffer<float> x(static_cast<std::size_t>(n * n), 1.0f), y(static_cast<std::size_t>(n * n), 2.0f);
    ASSERT_EQ(gpuSetDevice(1), gpuSuccess);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Launch_SumPrpt(x.get(), y.get(), n * n));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("launch of Host_Accumulate"), std::string::npos);
    const std::vector<std::string> reports = gpuhost::TakeCheckReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports[0].find("not on device 1"), std::string::npos) << reports[0];
    ASSERT_EQ(gpuSetDevice(0), gpuSuccess);
    EXPECT_EQ(y.Read(), std::vector<float>(static_cast<std::size_t>(n * n), 2.0f));
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

} // namespace
