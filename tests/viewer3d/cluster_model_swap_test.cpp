// The cut-out as the model for one run: the run sees the cut-out (its cell,
// cluster flag, zone axis and every atom, hidden ones too), and afterwards
// the model is exactly the one before, however the run ended. Also the New
// Cluster dialog's arithmetic: dose limit, random angles, step plan, names.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/viewer3d/cluster_model_swap.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/new_cluster_fields.h"

namespace {

// The right angle as these cells hold it; the run's gamma is compared with it by exact equality,
// so the cut-out must carry this very value.
constexpr double kHalfPi = 1.57079632675;

// Two sites: "Au" with three atoms along a tilted line, "O" with one atom.
struct Fixture {
    CrystalModel m;
    CrystalViewModel v;
    Fixture()
    {
        // The crystal is built in crystal mode with zone axis [1 1 0], so the run's cluster flag 1
        // and axis [0 0 1] can only come from the swap.
        m.NewElm(2);
        m.elementCount = 2;
        SetElementName(m.elements[0], "Au");
        SetElementName(m.elements[1], "O");
        m.elements[0].occupancy = 0.75f;
        m.elements[0].debyeB = 0.5f;
        m.elements[0].dtA[2] = 1.5f;
        m.NewAtmCd(1, 3);
        m.elements[0].siteCount = 3;
        m.elements[0].sites[0] = {0.2f, 0.3f, 0.4f};
        m.elements[0].sites[1] = {0.5f, 0.5f, 0.5f};
        m.elements[0].sites[2] = {0.7f, 0.6f, 0.8f};
        m.NewAtmCd(2, 1);
        m.elements[1].siteCount = 1;
        m.elements[1].sites[0] = {0.5f, 0.2f, 0.5f};
        m.a = 12.0;
        m.b = 14.0;
        m.c = 16.0;
        m.alpha = m.beta = m.gamma = kHalfPi;
        m.clusterFlag = 0;
        m.zoneAxis[0] = 1;
        m.zoneAxis[1] = 1;
        m.zoneAxis[2] = 0;
        // Au gets atomic number 79, every other name 8.
        v.FillFromModel(m, [](const std::string& s) { return s == "Au" ? 79 : 8; });
        v.ApplyPolar();
        // A tilted cut-out.
        v.t.amp = "30";
        v.t.dir = "20";
        v.ApplyPolar();
        // After this call v holds the cut-out: an orthogonal cell and its own fractional
        // positions.
        v.Start_Cluster_Cut({m.a, m.b, m.c, m.alpha, m.beta, m.gamma});
    }
};

// What a run must leave as it was: the element array's address (the same array put back, not an
// equal copy), the cell, zone axis, cluster flag and all positions flattened element by element,
// site by site.
struct ModelPicture {
    Element* elements;
    double cell[6];
    int zone[3];
    int cluster;
    std::vector<float> positions;
};

ModelPicture Picture(const CrystalModel& m)
{
    ModelPicture p{m.elements, {m.a, m.b, m.c, m.alpha, m.beta, m.gamma}, {m.zoneAxis[0], m.zoneAxis[1], m.zoneAxis[2]},
                   m.clusterFlag, {}};
    for (int i = 0; i < m.elementCount; ++i)
        for (int j = 0; j < m.elements[i].siteCount; ++j) {
            p.positions.push_back(m.elements[i].sites[j].x);
            p.positions.push_back(m.elements[i].sites[j].y);
            p.positions.push_back(m.elements[i].sites[j].z);
        }
    return p;
}

void ExpectSame(const ModelPicture& before, const CrystalModel& m)
{
    const ModelPicture after = Picture(m);
    EXPECT_EQ(after.elements, before.elements);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(after.cell[k], before.cell[k]) << k;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(after.zone[k], before.zone[k]) << k;
    EXPECT_EQ(after.cluster, before.cluster);
    EXPECT_EQ(after.positions, before.positions);
    // The model must still hold two allocated element records after the run.
    EXPECT_EQ(m.AllocatedElementCount(), 2);
}

} // namespace

TEST(ClusterModelSwap, TheRunSeesTheCutOutWithEveryAtomAndItsCell)
{
    Fixture f;
    ASSERT_TRUE(f.v.CutOutShown());
    // Hide one atom (as slice highlighting does): it still takes part.
    f.v.m_sites[0].positions[1].flag = kHiddenAtomFlag;
    // The first callback must run once before the run body and once after it, so the count is 1
    // inside and 2 once the call returns.
    int settled = 0;
    RunWithClusterModel(f.m, f.v, [&] { ++settled; }, [&] {
        EXPECT_EQ(settled, 1);
        EXPECT_EQ(f.m.clusterFlag, 1);
        EXPECT_EQ(f.m.zoneAxis[0], 0);
        EXPECT_EQ(f.m.zoneAxis[1], 0);
        EXPECT_EQ(f.m.zoneAxis[2], 1);
        EXPECT_EQ(f.m.a, f.v.m_cell.a);
        EXPECT_EQ(f.m.b, f.v.m_cell.b);
        EXPECT_EQ(f.m.c, f.v.m_cell.c);
        EXPECT_EQ(f.m.gamma, kHalfPi);
        EXPECT_EQ(f.m.elementCount, 2);
        EXPECT_EQ(f.m.elements[0].siteCount, 3);
        EXPECT_EQ(f.m.elements[1].siteCount, 1);
        // The records keep their scattering data; the positions are the cut-out's.
        EXPECT_STREQ(f.m.elements[0].name, "Au");
        EXPECT_EQ(f.m.elements[0].occupancy, 0.75f);
        EXPECT_EQ(f.m.elements[0].dtA[2], 1.5f);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(f.m.elements[0].sites[j].x, f.v.m_sites[0].positions[static_cast<size_t>(j)].x);
            EXPECT_EQ(f.m.elements[0].sites[j].z, f.v.m_sites[0].positions[static_cast<size_t>(j)].z);
        }
        // Distances survive the re-expression: Au0-Au2 in the crystal frame
        // against the same pair in the cut-out cell (orthogonal).
        const double d0 = std::sqrt(std::pow(0.5 * 12.0, 2) + std::pow(0.3 * 14.0, 2) + std::pow(0.4 * 16.0, 2));
        // d0 is the Au0 to Au2 distance in the crystal frame: steps of 0.5, 0.3 and 0.4 of 12, 14
        // and 16 A give sqrt(36 + 17.64 + 40.96), about 9.73 A.
        const Atmcoordi& p = f.m.elements[0].sites[0];
        const Atmcoordi& q = f.m.elements[0].sites[2];
        const double d1 = std::sqrt(std::pow((q.x - p.x) * f.m.a, 2) + std::pow((q.y - p.y) * f.m.b, 2) +
                                    std::pow((q.z - p.z) * f.m.c, 2));
        EXPECT_NEAR(d1, d0, 1e-3);
        return 0;
    });
    EXPECT_EQ(settled, 2);
}

TEST(ClusterModelSwap, TheModelComesBackOnEveryWayOut)
{
    enum class End { Result, Refusal, Abort, Exception };
    for (End end : {End::Result, End::Refusal, End::Abort, End::Exception}) {
        Fixture f;
        const ModelPicture before = Picture(f.m);
        // The Abort case clears this flag before returning it, as a cancelled run would.
        int abortFlag = 1;
        auto run = [&]() -> int {
            // Inside every run the model's element pointer differs from the saved one, so the run
            // works on a separate element array.
            EXPECT_NE(f.m.elements, before.elements);
            switch (end) {
            case End::Result: return 1;
            case End::Refusal: return 0;
            case End::Abort:
                abortFlag = 0;
                return abortFlag;
            case End::Exception: throw std::runtime_error("device lost");
            }
            return -1;
        };
        if (end == End::Exception)
            EXPECT_THROW(RunWithClusterModel(f.m, f.v, {}, run), std::runtime_error);
        else
            RunWithClusterModel(f.m, f.v, {}, run);
        ExpectSame(before, f.m);
    }
}

TEST(ClusterModelSwap, OneSiteOfOneAtomGetsOneRecordAndOnePosition)
{
    CrystalModel m;
    m.NewElm(1);
    m.elementCount = 1;
    SetElementName(m.elements[0], "C");
    m.NewAtmCd(1, 1);
    m.elements[0].siteCount = 1;
    m.elements[0].sites[0] = {0.5f, 0.5f, 0.5f};
    m.a = m.b = m.c = 4.0;
    m.alpha = m.beta = m.gamma = kHalfPi;
    m.clusterFlag = 1;
    CrystalViewModel v;
    v.FillFromModel(m, [](const std::string&) { return 6; });
    v.ApplyPolar();
    // The copy's sites must live in storage of their own, since they are compared by address with
    // the model's; FreeClusterElements takes the element count, here 1.
    Element* copy = NewClusterElements(v, m);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0].siteCount, 1);
    EXPECT_NE(copy[0].sites, m.elements[0].sites);
    EXPECT_EQ(copy[0].sites[0].x, 0.5f);
    FreeClusterElements(copy, 1);
}

TEST(NewClusterFields, DoseIsLimitedByTheImageWindowAndTruncated)
{
    struct Case {
        float dose;
        int N;
        double M;
        float expected;
    };
    // The first case expects the cap 5.24288e8 * M * M / (N * N): with N 512 and M 8 that is
    // 5.24288e8 * 64 / 262144 = 128000. Doses below it are only truncated: 20.7 gives 20 and
    // 127999.9 gives 127999.
    const Case cases[] = {
        {1e8f, 512, 8.0, static_cast<float>(std::trunc(5.24288e8 * 64.0 / (512.0 * 512.0)))}, // 128000
        {20.7f, 512, 8.0, 20.0f},
        {127999.9f, 512, 8.0, 127999.0f},
        {0.0f, 512, 8.0, 0.0f},
    };
    for (const Case& c : cases) {
        float d = c.dose;
        Limit_Dose(d, c.N, c.M);
        EXPECT_EQ(d, c.expected) << c.dose;
    }
}

TEST(NewClusterFields, RandomAnglesSpanMinusToPlus180)
{
    // Each draw maps to (draw / 32767 * 2 - 1) * 180: 0 gives -180 and 32767 gives 180. One call
    // takes two draws, a then d, so the second call starts at 16383.
    std::vector<int> draws = {0, 32767, 16383};
    size_t k = 0;
    auto next = [&] { return draws[k++ % draws.size()]; };
    double a = 0, d = 0;
    Random_Angles(next, a, d);
    EXPECT_DOUBLE_EQ(a, -180.0);
    EXPECT_DOUBLE_EQ(d, 180.0);
    Random_Angles(next, a, d);
    EXPECT_NEAR(a, (16383.0 / 32767.0 * 2 - 1) * 180.0, 1e-12);
}

TEST(NewClusterFields, StepPlansAndSeriesNames)
{
    // Two steps with no second count give 36 images; a second count of 1 gives 18 directions of
    // 36, 648 in all.
    EXPECT_EQ(Step_Plan(2, 0).Total(), 36);
    EXPECT_EQ(Step_Plan(2, 1).directions, 18);
    EXPECT_EQ(Step_Plan(2, 1).Total(), 648);
    EXPECT_EQ(Step_Plan(0, 0).imagesPerTurn, 360);
    EXPECT_EQ(Step_Plan(1, 0).imagesPerTurn, 72);
    EXPECT_EQ(Series_Base_Name("/data/run/img.BMP"), "/data/run/img");
    // Cut only at the file name's own extension: a dot in a folder plays no part.
    EXPECT_EQ(Series_Base_Name("/data/run.v2/img.BMP"), "/data/run.v2/img");
    EXPECT_EQ(Series_Base_Name("files/my.series/run.BMP"), "files/my.series/run");
    EXPECT_EQ(Series_Base_Name("/data/a.b.BMP"), "/data/a.b");
    EXPECT_EQ(Series_Base_Name("/data/x.tiff"), "/data/x");
    EXPECT_EQ(Series_Base_Name("/data/img"), "/data/img");
    // The index is padded to five digits and each angle is given to two decimals, so 0.126 becomes
    // 0.13.
    EXPECT_EQ(Series_Suffix(647, 10, -20.5, 0.126), "_00647_Amp_10.00_Dir_-20.50_Rot_0.13");
}
