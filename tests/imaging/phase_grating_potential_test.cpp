// Phase.Grtng's first step: the unscaled inverse transform of F(hkl) (the
// one the cluster window made from a structure-factor map takes) is the
// projected potential of one period, real, with its maxima on the atom
// columns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/multislice/cluster_specimen.h"
#include "recording_message_sink.h"
#include "tests/gpu/runtime/emulated_devices.h"

namespace {

struct SiliconMap : ::testing::Test {
    SiliconMap()
    {
        SetSiliconModel(app);
        app.scatteringFactors = 1;
        app.zoneAxis[0] = 1;
        app.zoneAxis[1] = 1;
        app.zoneAxis[2] = 0;
        app.nx = app.ny = 128;
        app.currentFile = "Si.txt";
        BuildGpuDeviceTable(app, 1);
    }
    ~SiliconMap() override { ReleaseGpuDeviceTable(app); }
    orvane_test::EmulatedDevices devices{1};
    CHavrelApp app;
};

} // namespace

TEST_F(SiliconMap, InverseTransformIsARealPotentialPeakedOnTheAtomColumns)
{
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    ClusterSpecimen src;
    ASSERT_TRUE(MakeSpecimenFromStructureFactors(map, app, src));
    ASSERT_TRUE(TakeStructureFactorPotential(src, app));
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    const int n = 128;
    ASSERT_EQ(src.nx, n);
    ASSERT_EQ(src.ny, n);
    ASSERT_EQ(src.gratingRe.size(), std::size_t{n * n});
    EXPECT_EQ(src.potentialShown, src.gratingRe);
    EXPECT_DOUBLE_EQ(src.potentialMax, *std::max_element(src.gratingRe.begin(), src.gratingRe.end()));
    // The slice thickness is the repeat distance along the zone axis,
    // |[110]| = a sqrt(2).
    EXPECT_DOUBLE_EQ(src.dz, map.repeatLength);
    EXPECT_NEAR(src.dz, 5.43 * std::sqrt(2.0), 1e-8);
    EXPECT_DOUBLE_EQ(src.cellVolume, map.cellVolume);

    // Real: the imaginary part stays below 1e-5 of the real part.
    double maxRe = 0.0, maxIm = 0.0;
    for (std::size_t i = 0; i < src.gratingRe.size(); ++i) {
        maxRe = std::max(maxRe, std::fabs(double(src.gratingRe[i])));
        maxIm = std::max(maxIm, std::fabs(double(src.gratingIm[i])));
    }
    EXPECT_GT(maxRe, 0.0);
    EXPECT_LT(maxIm, 1e-5 * maxRe) << maxIm << " / " << maxRe;

    // The mean over the cell is F(000) (the unscaled sum at g = 0).
    double sum = 0.0;
    for (float v : src.gratingRe)
        sum += v;
    EXPECT_NEAR(sum / (n * n), map.reF[0], 1e-3 * map.reF[0]);

    // The atom columns of the projected cell from the model's positions:
    // pixel (nx frac(g1.x), ny frac(g2.x)).
    std::set<std::pair<int, int>> columns;
    for (int e = 0; e < map.sites.Count(); ++e)
        for (int p = 0; p < map.sites[e].siteCount; ++p) {
            const Atmcoordi& r = map.sites[e].sites[p];
            const double u = map.g1.h * double(r.x) + map.g1.k * double(r.y) + map.g1.l * double(r.z);
            const double v = map.g2.h * double(r.x) + map.g2.k * double(r.y) + map.g2.l * double(r.z);
            auto pixel = [](double f, int size) {
                f -= std::floor(f);
                return static_cast<int>(std::lround(f * size)) % size;
            };
            columns.insert({pixel(u, n), pixel(v, n)});
        }
    // Silicon along [110]: four columns, the dumbbells (0, 0)-(0, 1/4) and
    // (1/2, 1/2)-(1/2, 3/4).
    EXPECT_EQ(columns, (std::set<std::pair<int, int>>{{0, 0}, {0, 32}, {64, 64}, {64, 96}}));

    auto at = [&](int x, int y) {
        x = (x % n + n) % n;
        y = (y % n + n) % n;
        return double(src.gratingRe[static_cast<std::size_t>(y) * n + x]);
    };
    // Each column is a local maximum of its 5 x 5 neighbourhood and as high
    // as every other column (symmetry-equivalent).
    double top = 0.0;
    for (const auto& c : columns) {
        const double v = at(c.first, c.second);
        top = std::max(top, v);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (dx != 0 || dy != 0) {
                    EXPECT_GT(v, at(c.first + dx, c.second + dy)) << c.first << "," << c.second;
                }
    }
    for (const auto& c : columns)
        EXPECT_NEAR(at(c.first, c.second), top, 1e-4 * top);
    EXPECT_NEAR(top, maxRe, 1e-6 * maxRe);
    // Every local maximum above half the peak is one of the columns.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double v = at(x, y);
            if (v < 0.5 * top)
                continue;
            bool isMax = true;
            for (int dy = -1; dy <= 1 && isMax; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx != 0 || dy != 0) && at(x + dx, y + dy) > v) {
                        isMax = false;
                        break;
                    }
            if (isMax) {
                EXPECT_EQ(columns.count({x, y}), 1u) << x << "," << y;
            }
        }
}

TEST_F(SiliconMap, AnIncompleteMapMakesNothing)
{
    StructureFactorMap map;
    map.nx = map.ny = 64;
    map.reF.assign(64 * 64, 1.0f);  // imaginary plane missing
    ClusterSpecimen src;
    EXPECT_FALSE(MakeSpecimenFromStructureFactors(map, app, src));
    EXPECT_TRUE(src.gratingRe.empty());

    // A grid the FFT refuses: its message, nothing taken.
    map.nx = map.ny = 24;
    map.reF.assign(24 * 24, 1.0f);
    map.imF.assign(24 * 24, 0.0f);
    ASSERT_TRUE(MakeSpecimenFromStructureFactors(map, app, src));
    EXPECT_FALSE(TakeStructureFactorPotential(src, app));
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{"FFT size must be a power of 2 from 16 to 2048."});
    EXPECT_DOUBLE_EQ(src.potentialMax, 0.0);
}
