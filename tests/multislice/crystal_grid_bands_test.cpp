// The crystal road's grating and propagator made in bands of rows inside a
// run: a check point before every band, the bar over the rows, the values
// of a build in one piece, and a stop that asks nothing more.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "slice_test_support.h"
#include "stop_after.h"

using namespace slice_test;

namespace {

constexpr double kLambda200 = 0.0250793;
constexpr double kSigma200 = 7.2884e-4;

// A control that goes on, or stops at check point `stopAt` (from 0), and
// notes the rows handed out between two check points.
class RowsBetweenChecks : public RunControl {
public:
    explicit RowsBetweenChecks(int stopAt = 1 << 30) : stopAt_(stopAt) {}
    bool KeepRunning() override { return asked++ < stopAt_; }
    void SetPos(int pos) override { positions.push_back(pos); }
    int asked = 0;
    std::vector<int> positions;

private:
    int stopAt_;
};

ClusterSpecimen WithPotential(int nx, int ny)
{
    ClusterSpecimen s = Specimen(nx, ny, 0.05, 0.04, 0.2, kLambda200, kSigma200, 3.84);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            s.gratingRe[static_cast<std::size_t>(y) * nx + x] =
                static_cast<float>(30.0 * std::cos(0.37 * x + 0.11 * y) + 12.0 * std::sin(0.05 * x * y));
    return s;
}

} // namespace

// The bands cover every row once, in order, none of more than a band's
// values (or one row), with a check point before each; the bar follows the
// rows to the end; a stop at check point k hands out k bands.
TEST(CrystalGridBands, EveryBandHasACheckPointAndAStopEndsThere)
{
    struct Case {
        int rows;
        std::size_t rowLength;
    };
    const Case cases[] = {{1, 7}, {64, 64}, {2048, 2048}, {1000, 300}, {3, kGridBandValues * 2}, {0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.rowLength));
        RowsBetweenChecks control;
        std::vector<std::pair<int, int>> bands;
        ASSERT_TRUE(ForGridBands(c.rows, c.rowLength, &control, [&](int a, int b) { bands.emplace_back(a, b); }));
        EXPECT_EQ(control.asked, static_cast<int>(bands.size()));
        int next = 0;
        for (const auto& [a, b] : bands) {
            EXPECT_EQ(a, next);
            EXPECT_GT(b, a);
            EXPECT_TRUE(static_cast<std::size_t>(b - a) * c.rowLength <= kGridBandValues || b - a == 1);
            next = b;
        }
        EXPECT_EQ(next, c.rows);
        if (c.rows == 0)
            continue;
        EXPECT_EQ(control.positions.back(), 200);
        EXPECT_TRUE(std::is_sorted(control.positions.begin(), control.positions.end()));
        if (bands.size() < 2)
            continue;
        for (const int k : {0, 1, static_cast<int>(bands.size()) - 1}) {
            RowsBetweenChecks user(k);
            int handed = 0;
            EXPECT_FALSE(ForGridBands(c.rows, c.rowLength, &user, [&](int, int) { ++handed; }));
            EXPECT_EQ(handed, k);
            EXPECT_EQ(user.asked, k + 1);
        }
    }
}

// Made in bands with check points, the grating and the propagator (with and
// without mistilt) are those of a build in one piece, bit for bit; the
// grating of the potential leaves the potential as it was.
TEST(CrystalGridBands, TheWatchedGratingAndPropagatorAreThoseOfOneBuild)
{
    const int n = 1024;  // four bands a grid
    ClusterSpecimen whole = WithPotential(n, n);
    const std::vector<float> potential = whole.gratingRe;
    std::vector<float> re(whole.GridSize()), im(whole.GridSize());
    RowsBetweenChecks control;
    ASSERT_TRUE(PhaseGratingOfPotential(whole, whole.dz, re.data(), im.data(), &control));
    EXPECT_GE(control.asked, 4);
    EXPECT_EQ(whole.gratingRe, potential);
    EXPECT_EQ(whole.rebuildGrating, 1);
    BuildPhaseGrating(whole, whole.dz);
    EXPECT_EQ(re, whole.gratingRe);
    EXPECT_EQ(im, whole.gratingIm);

    for (const double tilt : {0.0, 0.3}) {
        SCOPED_TRACE(tilt);
        ClusterSpecimen a = WithPotential(n, n), b = WithPotential(n, n);
        a.crystalTiltDeg = b.crystalTiltDeg = tilt;
        a.crystalTiltAzDeg = b.crystalTiltAzDeg = 25.0;
        // b's propagator holds values of an earlier build first: every
        // pixel is written again.
        std::fill(b.propRe.begin(), b.propRe.end(), 0.5f);
        std::fill(b.propIm.begin(), b.propIm.end(), -0.5f);
        ASSERT_TRUE(BuildTiltedPropagator(a, a.dz));
        RowsBetweenChecks watched;
        ASSERT_TRUE(BuildTiltedPropagator(b, b.dz, &watched));
        EXPECT_GE(watched.asked, 4);
        EXPECT_EQ(watched.positions.back(), 200);
        EXPECT_EQ(a.propRe, b.propRe);
        EXPECT_EQ(a.propIm, b.propIm);
        // Stopped after its first band: false, nothing more asked.
        RowsBetweenChecks user(1);
        EXPECT_FALSE(BuildTiltedPropagator(b, b.dz, &user));
        EXPECT_EQ(user.asked, 2);
    }
}
