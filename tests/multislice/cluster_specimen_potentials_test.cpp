// The slice potentials of a cluster window's record: what the record keeps,
// the refusals that leave it as it was, and both view points.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/multislice/cluster_specimen_potentials.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/recording_message_sink.h"

using orvane_test::Messages;

namespace {

struct Devices {
    Devices()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~Devices()
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    orvane_test::EmulatedDevices emulated{1};
    CHavrelApp app;
};

// A record of a 16 A box on a 64 x 64 grid with the given species.
ClusterSpecimen Record(const std::vector<std::pair<const char*, std::vector<Atmcoordi>>>& species, double dz)
{
    ClusterSpecimen s;
    s.nx = s.ny = 64;
    s.box = ClusterBox{16.0, 16.0, 24.0};
    s.g1.length = s.g2.length = 1.0 / 16.0;
    s.cosGammaStar = 0.0;
    s.sinGammaStar = 1.0;
    s.dz = dz;
    std::vector<Element> records;
    for (const auto& [name, positions] : species) {
        Element e{};
        SetElementName(e, name);
        e.occupancy = 1.0f;
        e.debyeB = 0.5f;
        e.siteCount = static_cast<int32_t>(positions.size());
        e.sites = const_cast<Atmcoordi*>(positions.data());
        records.push_back(e);
    }
    s.species = SiteRecordCopy(records.data(), static_cast<int>(records.size()));
    return s;
}

} // namespace

TEST(SpecimenSlicePotentials, RefusalsLeaveTheRecordAsItWas)
{
    Devices d;
    struct Case {
        std::vector<std::pair<const char*, std::vector<Atmcoordi>>> species;
        ClusterPotentialStatus status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{{"Si", {}}, {"O", {}}}, ClusterPotentialStatus::EmptyCluster, "No atom in the cluster!!"},
        {{{"Si", {{0.5f, 0.5f, 0.5f}}}, {"Xx", {{0.25f, 0.5f, 0.5f}}}}, ClusterPotentialStatus::BadInput,
         "Undefined atomic element!!"},
    };
    for (const Case& c : cases) {
        ClusterSpecimen s = Record(c.species, 2.0);
        s.potentialShown.assign(s.GridSize(), 7.0f);
        s.potentialMax = 7.0;
        s.potentialShownVolts = 0.5;
        SpecimenPotentialSettings settings;
        EXPECT_EQ(BuildSpecimenSlicePotentials(s, settings, d.app, d.app), c.status);
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{c.message});
        Messages().Clear();
        EXPECT_EQ(s.potentialShown, std::vector<float>(s.GridSize(), 7.0f));
        EXPECT_EQ(s.potentialMax, 7.0);
        EXPECT_EQ(s.potentialShownVolts, 0.5);
        EXPECT_EQ(s.slicePotentials.nslices, 0);
        EXPECT_TRUE(s.placedAfterSlice.empty());
    }
}

TEST(SpecimenSlicePotentials, BothViewPointsPlaceEveryAtomAndKeepTheRecordsOwnAtoms)
{
    Devices d;
    // Depths 4.8, 9.6, 14.4 and 19.2 A; dz 5: three slices, their boundaries
    // hanging from the top (14.2, 9.2, 4.2) or from the bottom (9.8, 14.8, 19.8).
    const std::vector<Atmcoordi> si = {{0.25f, 0.25f, 0.2f}, {0.75f, 0.5f, 0.8f}, {0.5f, 0.75f, 0.4f}};
    const std::vector<Atmcoordi> o = {{0.5f, 0.25f, 0.6f}};
    std::vector<float> totals[2];
    for (int viewPoint = 0; viewPoint < 2; ++viewPoint) {
        ClusterSpecimen s = Record({{"Si", si}, {"O", o}}, 5.0);
        s.viewPoint = viewPoint;
        SpecimenPotentialSettings settings;
        settings.scatteringFactors = 1;
        ASSERT_EQ(BuildSpecimenSlicePotentials(s, settings, d.app, d.app), ClusterPotentialStatus::Ok);
        EXPECT_TRUE(Messages().Texts().empty());
        ASSERT_EQ(s.slicePotentials.nslices, 3);
        // Top down 19.2 and 14.4 | 9.6 | 4.8; bottom up 4.8 and 9.6 | 14.4 | 19.2.
        EXPECT_EQ(s.placedAfterSlice, (std::vector<int>{2, 3, 4})) << viewPoint;
        // Slice 0 holds the highest atom (48, 32) top down, the lowest (16, 16) bottom up.
        const std::vector<float>& sl = s.slicePotentials.slices;
        const float high = sl[32 * 64 + 48], low = sl[16 * 64 + 16];
        EXPECT_GT(viewPoint == 0 ? high : low, 10.0f * std::fabs(viewPoint == 0 ? low : high)) << viewPoint;
        // The record's own positions are neither tilted nor sorted.
        ASSERT_EQ(s.species.Count(), 2);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(s.species[0].sites[k].z, si[static_cast<std::size_t>(k)].z);
        // Shown: the total, its maximum, and the volts factor over 3 x 5 A.
        EXPECT_EQ(s.potentialShown, s.slicePotentials.total);
        float m = 0.0f;
        for (float v : s.potentialShown)
            m = std::max(m, v);
        EXPECT_EQ(s.potentialMax, m);
        EXPECT_NEAR(s.potentialShownVolts, 47.87774 / (16.0 * 16.0) / 15.0, 1e-12);
        totals[viewPoint] = s.slicePotentials.total;
    }
    // The projection does not depend on the order of the slices, up to the
    // float rounding of transforms and sums taken in another order (measured
    // against the largest value: compilers and optimisation levels differ).
    float peak = 0.0f;
    for (float v : totals[0])
        peak = std::max(peak, std::fabs(v));
    for (std::size_t p = 0; p < totals[0].size(); ++p)
        ASSERT_NEAR(totals[0][p], totals[1][p], 1e-4f * (1.0f + peak));
}

TEST(SpecimenSlicePotentials, TiltIsAppliedToTheCopyOnly)
{
    Devices d;
    // Two atoms one above the other: untilted one column, tilted two.
    const std::vector<Atmcoordi> si = {{0.5f, 0.5f, 0.25f}, {0.5f, 0.5f, 0.75f}};
    ClusterSpecimen flat = Record({{"Si", si}}, 30.0);
    ClusterSpecimen tilted = Record({{"Si", si}}, 30.0);
    SpecimenPotentialSettings settings;
    settings.scatteringFactors = 1;
    ASSERT_EQ(BuildSpecimenSlicePotentials(flat, settings, d.app, d.app), ClusterPotentialStatus::Ok);
    settings.tiltDeg = 20.0;  // about the y axis (direction 0): the atoms part along x
    ASSERT_EQ(BuildSpecimenSlicePotentials(tilted, settings, d.app, d.app), ClusterPotentialStatus::Ok);
    EXPECT_EQ(tilted.species[0].sites[1].x, 0.5f);
    // Untilted: one peak at (32, 32) holding both atoms.
    auto at = [](const ClusterSpecimen& s, int i, int j) { return s.potentialShown[static_cast<std::size_t>(j) * 64 + i]; };
    const float both = at(flat, 32, 32);
    // Tilted by 20 degrees: 12 A apart in depth gives 4.1 A apart in x
    // (16 pixels of 0.25 A): two half-height peaks, the middle lower.
    const double dx = 12.0 * std::sin(20.0 * 3.1415926535 / 180.0) / 0.25;
    const int half = static_cast<int>(std::lround(dx / 2));
    EXPECT_LT(at(tilted, 32, 32), 0.2f * both);
    EXPECT_NEAR(at(tilted, 32 + half, 32), 0.5f * both, 0.1f * both);
    EXPECT_NEAR(at(tilted, 32 - half, 32), 0.5f * both, 0.1f * both);
}
