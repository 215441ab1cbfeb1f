// Amorphous and ice layers: atom counts against the density written out
// here, the layer slice plan, the ice grid, the Gaussian pair's moments and
// the reproducibility of the random layers.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/multislice/embedding_layers.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/recording_message_sink.h"

using namespace orvane_test;

namespace {

// A stream that replays fixed values, then repeats the last.
class Replay : public RandomStream {
public:
    explicit Replay(std::vector<uint32_t> v) : v_(std::move(v)) {}
    uint32_t Next() override { return v_[std::min(i_++, v_.size() - 1)]; }

private:
    std::vector<uint32_t> v_;
    std::size_t i_ = 0;
};

TEST(EmbeddingCounts, OxygenAtUnitDensityInAHundredAngstromBox)
{
    ElementLookup tables;
    const int z = tables.LookUpDoyleTurnerParams("O");
    ASSERT_EQ(z, 8);
    // Independent: 6.022e23 * (100 * 100 * 5 A^3 * 1e-24 cm^3/A^3 * 1 g/cm^3) / 16 g/mol = 1881.9.
    const double expected = std::floor(6.022e23 * (100.0 * 100.0 * 5.0 * 1e-24) / 16.0);
    EXPECT_EQ(expected, 1881.0);
    EXPECT_EQ(EmbeddingAtomsPerSlice(z, 100.0, 100.0, 5.0, 1.0f, true), 1883);
    EXPECT_EQ(EmbeddingAtomsPerSlice(z, 100.0, 100.0, 5.0, 1.0f, false), 1881);
    // No such element: no count.
    EXPECT_EQ(EmbeddingAtomsPerSlice(-1, 100.0, 100.0, 5.0, 1.0f, true), -1);
}

TEST(EmbeddingCounts, LayerSlicePlan)
{
    const int n = 1883;
    struct Case {
        float thickness;
        int slices;
        int last;
    };
    const Case cases[] = {
        {12.0f, 3, (2 * n) / 5},  // two full slices and 2/5 of one
        {10.0f, 3, 0},            // an exact multiple: the last slice is empty
        {3.0f, 1, (3 * n) / 5},   // thinner than one slice
        {0.0f, 0, 0},             // no layer
    };
    for (const Case& c : cases) {
        const AmorphousLayerPlan p = PlanAmorphousLayer(c.thickness, 5.0, n);
        EXPECT_EQ(p.slices, c.slices) << c.thickness;
        EXPECT_EQ(p.lastAtoms, c.last) << c.thickness;
        if (c.slices > 0) {
            EXPECT_EQ(p.atoms, n);
        }
    }
}

TEST(EmbeddingRandom, FractionsReachOneAndStayInTheGrid)
{
    EXPECT_EQ(RandomFraction(0), 0.0f);
    EXPECT_EQ(RandomFraction(0xFFFFFFFFu), 1.0f);
    ClusterBox box{100.0, 60.0, 50.0};
    ClusterOccupancyGrid grid;
    ASSERT_TRUE(grid.Prepare(box, 3.0));  // gx = 33, gy = 20
    ASSERT_EQ(grid.gx, 33);
    ASSERT_EQ(grid.gy, 20);
    // A candidate at (1, 1) lies in the last cell, row gy and column gx of a
    // grid of gx + 1 columns; with a stride of gx it would read another cell.
    grid.marks[static_cast<std::size_t>(grid.gy) * (grid.gx + 1) + grid.gx] = 1;
    Replay ones({0xFFFFFFFFu});
    std::vector<float> phases;
    EXPECT_EQ(SelectIceCandidates(ones, 5, grid, box, phases), 0);
    grid.Clear();
    Replay again({0xFFFFFFFFu});
    EXPECT_EQ(SelectIceCandidates(again, 5, grid, box, phases), 5);
    ASSERT_EQ(phases.size(), 10u);
    EXPECT_FLOAT_EQ(phases[0], kTwoPiSingle);
}

TEST(EmbeddingRandom, FullGridGetsNoIceAndEmptyGridKeepsAll)
{
    ClusterBox box{100.0, 100.0, 50.0};
    ClusterOccupancyGrid grid;
    ASSERT_TRUE(grid.Prepare(box, 4.0));
    std::vector<float> phases;
    Xor128Stream a(7, 0);
    EXPECT_EQ(SelectIceCandidates(a, 1881, grid, box, phases), 1881);
    std::fill(grid.marks.begin(), grid.marks.end(), uint8_t{1});
    Xor128Stream b(7, 0);
    EXPECT_EQ(SelectIceCandidates(b, 1881, grid, box, phases), 0);
    EXPECT_TRUE(phases.empty());
    // Half the rows marked: about half the candidates are kept.
    grid.Clear();
    for (int r = 0; r <= grid.gy / 2; ++r)
        for (int c = 0; c <= grid.gx; ++c)
            grid.marks[static_cast<std::size_t>(r) * (grid.gx + 1) + c] = 1;
    Xor128Stream d(7, 0);
    const int kept = SelectIceCandidates(d, 10000, grid, box, phases);
    // Rows 0..12 of 4 A cover y < 52 A of 100 A.
    EXPECT_NEAR(kept, 4800, 200);
}

TEST(EmbeddingRandom, GaussianPairMoments)
{
    Xor128Stream rng(12345, 3);
    const int n = 200000;
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < n / 2; ++i) {
        float g1 = 0.0f, g2 = 0.0f;
        DrawGaussianPair(rng, 1.0f, g1, g2);
        sum += g1 + g2;
        sum2 += double(g1) * g1 + double(g2) * g2;
    }
    const double mean = sum / n, var = sum2 / n - mean * mean;
    EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(double(n)));
    // The variance of a sample variance of a normal: 2 / n.
    EXPECT_NEAR(var, 1.0, 5.0 * std::sqrt(2.0 / n) + 2e-3);
}

TEST(EmbeddingRandom, GaussianPairRefusesZeroAndDrawsAgain)
{
    float g1 = 7.0f, g2 = 7.0f;
    EXPECT_FALSE(GaussianPair(0.0f, 1000.0f, 1.0f, g1, g2));
    EXPECT_EQ(g1, 7.0f);
    // A first value of 0 is drawn again: the pair uses the next two values.
    Replay rng({0u, 5u, 0x80000000u, 0u});
    DrawGaussianPair(rng, 2.0f, g1, g2);
    EXPECT_TRUE(std::isfinite(g1));
    // u1 = 1/2, u2 = 0: rho = 2 sqrt(2 ln 2), g1 = rho, g2 = 0.
    EXPECT_NEAR(g1, 2.0 * std::sqrt(2.0 * std::log(2.0)), 1e-5);
    EXPECT_NEAR(g2, 0.0, 1e-6);
}

TEST(EmbeddingRandom, SeededStreamsRepeatAndDiffer)
{
    Xor128Stream a(99, 4), b(99, 4), c(99, 5), d(100, 4);
    int sameC = 0, sameD = 0;
    for (int i = 0; i < 100; ++i) {
        const uint32_t va = a.Next();
        EXPECT_EQ(va, b.Next());
        sameC += va == c.Next();
        sameD += va == d.Next();
    }
    EXPECT_LT(sameC, 3);
    EXPECT_LT(sameD, 3);
}

TEST(EmbeddingElementLookup, UnknownElementIsReportedOnce)
{
    ElementLookup tables;
    EmbeddingSettings s;
    s.element = "Qq";
    const EmbeddingElement e = LookUpEmbeddingElement(s, tables, 1);
    EXPECT_FALSE(e.Known());
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Undefined atomic element!!"});
    s.element = "O";
    const EmbeddingElement o = LookUpEmbeddingElement(s, tables, 1);
    EXPECT_EQ(o.z, 8);
    EXPECT_EQ(o.record.occupancy, 1.0f);
    EXPECT_EQ(o.record.debyeB, s.bFactor);
    EXPECT_GT(o.record.dtA[0], 0.0f);
}

// One layer on an emulated device.
struct LayerRun {
    std::vector<float> re, im;
    bool ok = false;
};

LayerRun RunLayer(float thickness, GpuDeviceTable& table)
{
    const int n = 128;
    LayerContext ctx;
    ctx.box = ClusterBox{40.0, 40.0, 40.0};
    ctx.grid = ClusterGridForBox(ctx.box, n, n);
    ctx.dz = 5.0;
    ctx.sigma = 0.00065;
    ctx.cellArea = 1600.0;
    ctx.scatteringFactors = 1;
    ElementLookup tables;
    EmbeddingSettings s;
    s.element = "O";
    s.density = 1.0f;
    const EmbeddingElement e = LookUpEmbeddingElement(s, tables, 1);
    EXPECT_TRUE(Init_Gpu_Fft_Plans(n, n, table));
    const std::size_t p = static_cast<std::size_t>(n) * n;
    std::vector<float> one(p, 1.0f), zero(p, 0.0f);
    DeviceArray<float> wr(p), wi(p), pr(p), pi(p);
    wr.Upload(one.data(), p);
    wi.Upload(zero.data(), p);
    // A propagator of 1 everywhere keeps every beam.
    pr.Upload(one.data(), p);
    pi.Upload(zero.data(), p);
    SharedXor128Stream rng;
    gpuError_t err = gpuSuccess;
    LayerRun r;
    r.ok = PropagateAmorphousLayer(thickness, e, s.density, ctx, table.fftPlans[0], wr.get(), wi.get(), pr.get(),
                                   pi.get(), rng, err);
    r.re.resize(p);
    r.im.resize(p);
    wr.Download(r.re.data(), p);
    wi.Download(r.im.data(), p);
    return r;
}

TEST(AmorphousLayer, ReproducibleConservesIntensityAndScatters)
{
    EmulatedDevices devices(1);
    GpuDeviceTable table;
    BuildGpuDeviceTable(table, 1);
    const auto before = gpuhost::GetCounters();
    ResetXor128RandomForTests();
    const LayerRun a = RunLayer(12.0f, table);
    ResetXor128RandomForTests();
    const LayerRun b = RunLayer(12.0f, table);
    const LayerRun c = RunLayer(12.0f, table);  // later draws: another layer
    ASSERT_TRUE(a.ok && b.ok && c.ok);
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
    EXPECT_NE(a.re, c.re);
    // Phase gratings and a propagator of modulus 1: the forward transform
    // (scaled 1/N) leaves sum |psi_k|^2 = 1 for a unit plane wave.
    double total = 0.0, scattered = 0.0;
    for (std::size_t i = 0; i < a.re.size(); ++i) {
        const double v = double(a.re[i]) * a.re[i] + double(a.im[i]) * a.im[i];
        total += v;
        if (i > 0)
            scattered += v;
    }
    EXPECT_NEAR(total, 1.0, 1e-4);
    EXPECT_GT(scattered, 1e-4);
    const auto after = gpuhost::GetCounters();
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    ReleaseGpuDeviceTable(table);
}

} // namespace
