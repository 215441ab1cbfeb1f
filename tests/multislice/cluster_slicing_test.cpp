// Cluster tilt, depth sort, slice count and the slice walk.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/cluster/srtio3_anchor.h"
#include "havrel/core/element_tables.h"
#include "havrel/multislice/cluster_slicing.h"
#include "tests/support/recording_message_sink.h"

using namespace orvane_test;

namespace {

ClusterSpecies Species(const char* name, const std::vector<Atmcoordi>& positions)
{
    ClusterSpecies s;
    SetElementName(s.record, name);
    s.record.occupancy = 1.0f;
    s.positions = positions;
    return s;
}

// Positions at the given depths (angstrom) in a box of height c.
std::vector<Atmcoordi> AtDepths(const std::vector<double>& depths, double c, float x = 0.5f)
{
    std::vector<Atmcoordi> out;
    for (double d : depths)
        out.push_back({x, 0.5f, static_cast<float>(d / c)});
    return out;
}

void ExpectDepths(const std::vector<double>& got, const std::vector<double>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-5) << i;
}

std::vector<double> Depths(const ClusterSpecies& s, double c)
{
    std::vector<double> out;
    for (const Atmcoordi& p : s.positions)
        out.push_back(ClusterDepth(p, c));
    return out;
}

} // namespace

TEST(ClusterSlicing, SliceCountTable)
{
    struct Case {
        double zmin, zmax, dz;
        int slices;
    };
    const Case cases[] = {
        {0.0, 20.0, 5.0, 5},    // an exact multiple m: the lowest layer gets slice m + 1
        {0.0, 20.0 - 4e-4, 5.0, 5},  // within the boundary tolerance of it
        {0.0, 20.0 - 4e-3, 5.0, 4},  // beyond it
        {0.0, 21.0, 5.0, 5},    // a remainder adds one
        {3.0, 3.0, 5.0, 1},     // flat cluster
        {0.0, 4.9, 5.0, 1},     // thinner than one slice
        {-2.5, 7.5, 2.5, 5},
        {-2.5, 7.4, 2.5, 4},
        {1e7, -1e7, 5.0, 0},    // no position: the start values of the range
        {0.0, 20.0, 0.0, 0},    // no slice thickness
        {0.0, 20.0, -5.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClusterSliceCount(c.zmin, c.zmax, c.dz), c.slices) << c.zmin << " " << c.zmax << " " << c.dz;
}

TEST(ClusterSlicing, TopDownBoundaryAtomsGoToTheSliceBelowTheBoundary)
{
    const double c = 40.0;
    // Depths 20, 15, 10, 5, 0 with dz 5: boundaries 15, 10, 5, 0, -5, one
    // layer per slice.
    std::vector<ClusterSpecies> sp = {Species("Si", AtDepths({5, 20, 0, 10, 15}, c)),
                                      Species("O", AtDepths({10, 2.5}, c))};
    const ClusterBox box{10.0, 10.0, c};
    const ClusterDepthRange r = SortClusterAtoms(sp, box, SliceWalkDirection::TopDown);
    EXPECT_DOUBLE_EQ(r.zmax, 20.0);
    EXPECT_DOUBLE_EQ(r.zmin, 0.0);
    EXPECT_EQ(r.atomCount, 7);
    ExpectDepths(Depths(sp[0], c), {20, 15, 10, 5, 0});

    const ClusterSlicePlan plan = PlanClusterSlices(r, 5.0, SliceWalkDirection::TopDown);
    EXPECT_EQ(plan.nslices, 5);
    EXPECT_DOUBLE_EQ(plan.firstBoundary, 15.0);
    const auto slices = AssignClusterSlices(sp, c, plan);
    EXPECT_EQ(slices[0], (std::vector<int>{0, 1, 2, 3, 4}));
    // The same depth in another species falls into the same slice.
    EXPECT_EQ(slices[1], (std::vector<int>{2, 3}));

    // The walk's cursors: the number placed after each slice.
    ClusterSliceWalk walk(sp, c, plan);
    std::vector<int> placed;
    for (int s = 0; s < plan.nslices; ++s) {
        walk.TakeSlice();
        placed.push_back(walk.PlacedAtoms());
        walk.NextSlice();
    }
    EXPECT_EQ(placed, (std::vector<int>{1, 2, 4, 6, 7}));
}

TEST(ClusterSlicing, BottomUpKeepsEveryAtomWithTheMirroredRule)
{
    const double c = 40.0;
    std::vector<ClusterSpecies> sp = {Species("Si", AtDepths({5, 20, 0, 10, 15, 12}, c)),
                                      Species("O", std::vector<Atmcoordi>{}), Species("C", AtDepths({2.5, 20}, c))};
    const ClusterBox box{10.0, 10.0, c};
    const ClusterDepthRange r = SortClusterAtoms(sp, box, SliceWalkDirection::BottomUp);
    ExpectDepths(Depths(sp[0], c), {0, 5, 10, 12, 15, 20});
    EXPECT_DOUBLE_EQ(r.zmin, 0.0);
    EXPECT_DOUBLE_EQ(r.zmax, 20.0);
    const ClusterSlicePlan plan = PlanClusterSlices(r, 5.0, SliceWalkDirection::BottomUp);
    EXPECT_EQ(plan.nslices, 5);
    EXPECT_DOUBLE_EQ(plan.firstBoundary, 5.0);
    const auto slices = AssignClusterSlices(sp, c, plan);
    // Upper boundaries 5, 10, 15, 20, 25: an atom on one goes to the slice
    // beyond it, the one visited later.
    EXPECT_EQ(slices[0], (std::vector<int>{0, 1, 2, 2, 3, 4}));
    EXPECT_TRUE(slices[1].empty());
    EXPECT_EQ(slices[2], (std::vector<int>{0, 4}));
}

TEST(ClusterSlicing, EveryAtomIsPlacedOnceInBothDirections)
{
    // Random clusters, awkward thicknesses: every atom in exactly one slice,
    // the slices ordered along the walk, and top-down slices mirror bottom-up
    // ones except for atoms on boundaries.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.1f, 0.9f);
    const ClusterBox box{20.0, 20.0, 37.3};
    for (double dz : {0.7, 1.9525, 3.3, 50.0}) {
        for (SliceWalkDirection dir : {SliceWalkDirection::TopDown, SliceWalkDirection::BottomUp}) {
            std::vector<ClusterSpecies> sp(3);
            for (int e = 0; e < 3; ++e)
                for (int i = 0; i < 40; ++i)
                    sp[static_cast<std::size_t>(e)].positions.push_back({u(rng), u(rng), u(rng)});
            const ClusterDepthRange r = SortClusterAtoms(sp, box, dir);
            const ClusterSlicePlan plan = PlanClusterSlices(r, dz, dir);
            ASSERT_GE(plan.nslices, 1);
            const auto slices = AssignClusterSlices(sp, box.c, plan);
            for (std::size_t e = 0; e < sp.size(); ++e) {
                for (std::size_t i = 0; i < sp[e].positions.size(); ++i) {
                    const int s = slices[e][i];
                    ASSERT_GE(s, 0);
                    ASSERT_LT(s, plan.nslices);
                    // The slice of a depth: the distance walked over dz, an
                    // atom on a boundary counting to the slice beyond it.
                    const double d = ClusterDepth(sp[e].positions[i], box.c);
                    const double walked = dir == SliceWalkDirection::TopDown ? r.zmax - d : d - r.zmin;
                    const double expected = std::floor((walked + kSliceBoundaryTolerance) / dz);
                    EXPECT_NEAR(s, expected, 1e-9) << dz;
                }
            }
        }
    }
}

TEST(ClusterSlicing, TheLastSliceTakesWhatRoundingWouldLeaveBelowIt)
{
    const double c = 10.0;
    std::vector<ClusterSpecies> sp = {Species("Si", AtDepths({9, 6, 1}, c))};
    ClusterSlicePlan plan;
    plan.direction = SliceWalkDirection::TopDown;
    plan.firstBoundary = 5.0;
    plan.dz = 2.0;
    plan.nslices = 2;
    plan.atomCount = 3;
    EXPECT_EQ(AssignClusterSlices(sp, c, plan)[0], (std::vector<int>{0, 0, 1}));
}

TEST(ClusterSlicing, TiltZeroLeavesPositionsAndNinetyDegreesMapsDepthOntoX)
{
    const ClusterBox box{10.0, 20.0, 40.0};
    std::vector<ClusterSpecies> sp = {Species("Si", {{0.6f, 0.3f, 0.7f}, {0.1f, 0.9f, 0.2f}})};
    const std::vector<Atmcoordi> before = sp[0].positions;
    for (double dir : {0.0, 33.0, 270.0}) {
        EXPECT_EQ(TiltClusterAtoms(sp, box, 0.0, dir), 2);
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_FLOAT_EQ(sp[0].positions[i].x, before[i].x);
            EXPECT_FLOAT_EQ(sp[0].positions[i].y, before[i].y);
            EXPECT_FLOAT_EQ(sp[0].positions[i].z, before[i].z);
        }
    }
    TiltClusterAtoms(sp, box, 90.0, 0.0);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const double u = before[i].x - 0.5, w = before[i].z - 0.5;
        EXPECT_NEAR(sp[0].positions[i].x, 0.5 + (box.c / box.a) * w, 1e-6);
        EXPECT_NEAR(sp[0].positions[i].y, before[i].y, 1e-6);
        EXPECT_NEAR(sp[0].positions[i].z, 0.5 - (box.a / box.c) * u, 1e-6);
    }
    // Direction 90: the depth goes onto y.
    sp[0].positions = before;
    TiltClusterAtoms(sp, box, 90.0, 90.0, 0.01, 0.02);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const double v = before[i].y - 0.5, w = before[i].z - 0.5;
        EXPECT_NEAR(sp[0].positions[i].x, before[i].x - 0.01, 1e-6);
        EXPECT_NEAR(sp[0].positions[i].y, 0.5 + (box.c / box.b) * w - 0.02, 1e-6);
        EXPECT_NEAR(sp[0].positions[i].z, 0.5 - (box.b / box.c) * v, 1e-6);
    }
}

TEST(ClusterSlicing, TiltIsARotationAboutTheBoxCentre)
{
    // Distances between atoms and from the centre are kept in angstrom, and
    // the tilt axis (-sin dir, cos dir, 0) stays put.
    const ClusterBox box{12.0, 17.0, 31.0};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<ClusterSpecies> sp(1);
    for (int i = 0; i < 20; ++i)
        sp[0].positions.push_back({u(rng), u(rng), u(rng)});
    const double dir = 30.0, amp = 25.0, d = dir * 3.1415926535 / 180.0;
    sp[0].positions.push_back({static_cast<float>(0.5 - 3.0 * std::sin(d) / box.a),
                               static_cast<float>(0.5 + 3.0 * std::cos(d) / box.b), 0.5f});
    const std::vector<Atmcoordi> before = sp[0].positions;
    TiltClusterAtoms(sp, box, amp, dir);
    auto cart = [&](const Atmcoordi& p) {
        return std::vector<double>{(p.x - 0.5) * box.a, (p.y - 0.5) * box.b, (p.z - 0.5) * box.c};
    };
    auto dist = [](const std::vector<double>& p, const std::vector<double>& q) {
        return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    };
    const std::vector<double> o{0, 0, 0};
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(dist(cart(sp[0].positions[i]), o), dist(cart(before[i]), o), 1e-4);
        if (i > 0) {
            EXPECT_NEAR(dist(cart(sp[0].positions[i]), cart(sp[0].positions[i - 1])),
                        dist(cart(before[i]), cart(before[i - 1])), 1e-4);
        }
    }
    const Atmcoordi& axis = sp[0].positions.back();
    EXPECT_NEAR(axis.x, before.back().x, 1e-6);
    EXPECT_NEAR(axis.y, before.back().y, 1e-6);
    EXPECT_NEAR(axis.z, 0.5, 1e-6);
    // The depth of a point off the axis changes by amp: sin(amp) of its offset.
    const std::vector<double> p = cart(before[0]), q = cart(sp[0].positions[0]);
    const double across = p[0] * std::cos(d) + p[1] * std::sin(d);
    EXPECT_NEAR(q[2], p[2] * std::cos(amp * 3.1415926535 / 180.0) - across * std::sin(amp * 3.1415926535 / 180.0),
                1e-4);
}

TEST(ClusterSlicing, WindowSortFollowsTheViewPointAndWidensTheRange)
{
    const double c = 10.0;
    const ClusterBox box{10.0, 10.0, c};
    struct Case {
        int viewPoint;
        std::vector<double> order;
    };
    const Case cases[] = {{1, {1, 3, 5, 7}}, {0, {7, 5, 3, 1}}, {2, {3, 7, 1, 5}}};
    for (const Case& k : cases) {
        std::vector<ClusterSpecies> sp = {Species("Si", AtDepths({3, 7, 1, 5}, c)), Species("O", {})};
        float zmin = 2.0f, zmax = -1e10f;
        SortAtomsByZ(sp, box, k.viewPoint, zmin, zmax);
        const std::vector<double> got = Depths(sp[0], c);
        ASSERT_EQ(got.size(), k.order.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], k.order[i], 1e-5) << k.viewPoint;
        EXPECT_NEAR(zmin, 1.0f, 1e-5);  // widened below the caller's start
        EXPECT_NEAR(zmax, 7.0f, 1e-5);
    }
    // The calculation's sort: descending top down, whatever the species order.
    std::vector<ClusterSpecies> sp = {Species("Si", AtDepths({3, 7, 1, 5}, c))};
    SortClusterAtoms(sp, box, WalkDirectionForViewPoint(0));
    EXPECT_NEAR(Depths(sp[0], c)[0], 7.0, 1e-5);
    EXPECT_EQ(WalkDirectionForViewPoint(1), SliceWalkDirection::BottomUp);
    EXPECT_EQ(WalkDirectionForViewPoint(5), SliceWalkDirection::TopDown);
}

TEST(ClusterSlicing, ComparatorsOrderByTheThirdFloat)
{
    std::vector<Atmcoordi> v = {{9, 9, 2}, {0, 0, 5}, {1, 1, -1}, {3, 3, 5}};
    const Atmcoordi a{0, 0, 1}, b{5, 5, 2};
    EXPECT_EQ(Compare_Float3_Z_Ascending(&a, &b), -1);
    EXPECT_EQ(Compare_Float3_Z_Ascending(&b, &a), 1);
    EXPECT_EQ(Compare_Float3_Z_Ascending(&a, &a), 0);
    EXPECT_EQ(Compare_Float3_Z_Descending(&a, &b), 1);
    std::qsort(v.data(), v.size(), sizeof(Atmcoordi), Compare_Float3_Z_Descending);
    EXPECT_EQ(v[0].z, 5.0f);
    EXPECT_EQ(v[3].z, -1.0f);
}

TEST(ClusterSlicing, ClusterWithoutPositionsHasNoSlices)
{
    std::vector<ClusterSpecies> sp = {Species("Si", {}), Species("O", {})};
    const ClusterDepthRange r = SortClusterAtoms(sp, ClusterBox{10, 10, 10}, SliceWalkDirection::TopDown);
    EXPECT_EQ(r.zmax, -1e7);
    EXPECT_EQ(r.zmin, 1e7);
    EXPECT_EQ(r.atomCount, 0);
    EXPECT_EQ(PlanClusterSlices(r, 2.0, SliceWalkDirection::TopDown).nslices, 0);
}

TEST(ClusterSlicing, UnknownElementStopsAfterItsMessage)
{
    ElementLookup tables;
    std::vector<ClusterSpecies> sp = {Species("Si", {}), Species("Xq", {}), Species("O", {})};
    sp[2].record.dtA[0] = 99.0f;  // would be refreshed if the run went on
    EXPECT_FALSE(FillClusterSpeciesCoefficients(sp, tables, 1));
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kUndefinedElementMessage}));
    EXPECT_EQ(sp[0].record.atomicNumber, 14);
    EXPECT_NEAR(sp[0].record.dtA[0], 2.1293f, 1e-4);
    EXPECT_EQ(sp[2].record.dtA[0], 99.0f);

    Messages().Clear();
    std::vector<ClusterSpecies> ok = {Species("Sr", {}), Species("o", {})};
    EXPECT_TRUE(FillClusterSpeciesCoefficients(ok, tables, 2));
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(ok[0].record.atomicNumber, 38);
    EXPECT_EQ(ok[1].record.atomicNumber, 8);
    EXPECT_GT(ok[1].record.wkA[0], 0.0f);
}

TEST(ClusterSlicing, SpeciesCopiedFromSiteRecords)
{
    Atmcoordi pos[2] = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}};
    Element e[2] = {};
    SetElementName(e[0], "Ti");
    e[0].siteCount = 2;
    e[0].sites = pos;
    e[0].debyeB = 0.41f;
    SetElementName(e[1], "O");
    const std::vector<ClusterSpecies> sp = ClusterSpeciesFromElements(e, 2);
    ASSERT_EQ(sp.size(), 2u);
    EXPECT_EQ(sp[0].positions.size(), 2u);
    EXPECT_EQ(sp[0].positions[1].z, 0.6f);
    EXPECT_EQ(sp[0].record.sites, nullptr);
    EXPECT_EQ(sp[0].record.debyeB, 0.41f);
    EXPECT_TRUE(sp[1].positions.empty());
    EXPECT_EQ(ClusterAtomCount(sp), 2);
}

TEST(ClusterSlicing, AnchorSpecimenHasOneAtomicLayerPerSlice)
{
    orvane_bench::AnchorSpecimen s = orvane_bench::MakeSrTiO3Anchor();
    EXPECT_EQ(ClusterAtomCount(s.species), 3200);
    EXPECT_NEAR(s.box.a, 31.24, 1e-9);
    EXPECT_NEAR(s.box.c, 39.05, 1e-9);
    EXPECT_EQ(s.species[0].record.atomicNumber, 38);
    EXPECT_EQ(s.species[1].record.atomicNumber, 22);
    EXPECT_EQ(s.species[2].record.atomicNumber, 8);
    SortClusterAtoms(s.species, s.box, SliceWalkDirection::TopDown);
    const ClusterSlicePlan plan = orvane_bench::AnchorSlicePlan(s);
    ASSERT_EQ(plan.nslices, 20);
    const auto slices = AssignClusterSlices(s.species, s.box.c, plan);
    // Top down: TiO2 layers (Ti + 2 O per cell, 192 atoms) in the even
    // slices, SrO layers (128) in the odd ones.
    std::vector<int> perSlice(20, 0), ti(20, 0);
    for (std::size_t e = 0; e < 3; ++e)
        for (int sl : slices[e]) {
            ASSERT_GE(sl, 0);
            ++perSlice[static_cast<std::size_t>(sl)];
            if (e == 1)
                ++ti[static_cast<std::size_t>(sl)];
        }
    for (int sl = 0; sl < 20; ++sl) {
        EXPECT_EQ(perSlice[static_cast<std::size_t>(sl)], sl % 2 == 0 ? 192 : 128) << sl;
        EXPECT_EQ(ti[static_cast<std::size_t>(sl)], sl % 2 == 0 ? 64 : 0) << sl;
    }
}

namespace {

// Atoms per slice of a plan.
std::vector<int> AtomsPerSlice(const std::vector<ClusterSpecies>& sp, double c, const ClusterSlicePlan& plan)
{
    std::vector<int> n(static_cast<std::size_t>(plan.nslices), 0);
    for (const std::vector<int>& e : AssignClusterSlices(sp, c, plan))
        for (int s : e) {
            EXPECT_GE(s, 0);
            if (s >= 0)
                ++n[static_cast<std::size_t>(s)];
        }
    return n;
}

} // namespace

TEST(ClusterSlicing, AnchorLayersOnTheBoundariesGetOneSliceEachInBothDirections)
{
    // SrTiO3 [001], 10 cells, dz = c/2: every atomic layer lies on a slice
    // boundary. The program's own plan, with dz as a double and as the float
    // the STEM and CBED dialogs hold, gives 20 slices of one layer each:
    // TiO2 (192 atoms) and SrO (128) alternating, the top layer TiO2.
    for (double dz : {1.9525, static_cast<double>(1.9525f)}) {
        for (SliceWalkDirection dir : {SliceWalkDirection::TopDown, SliceWalkDirection::BottomUp}) {
            orvane_bench::AnchorSpecimen s = orvane_bench::MakeSrTiO3Anchor();
            const ClusterDepthRange r = SortClusterAtoms(s.species, s.box, dir);
            const ClusterSlicePlan plan = PlanClusterSlices(r, dz, dir);
            ASSERT_EQ(plan.nslices, 20) << dz;
            const std::vector<int> n = AtomsPerSlice(s.species, s.box.c, plan);
            const int first = dir == SliceWalkDirection::TopDown ? 192 : 128;
            const int second = dir == SliceWalkDirection::TopDown ? 128 : 192;
            for (int sl = 0; sl < 20; ++sl)
                EXPECT_EQ(n[static_cast<std::size_t>(sl)], sl % 2 == 0 ? first : second) << sl << " dz " << dz;
            // The boundaries are formed from the first, not by running sums.
            ClusterSliceWalk walk(s.species, s.box.c, plan);
            for (int sl = 0; sl < 20; ++sl, walk.NextSlice())
                EXPECT_EQ(walk.Boundary(), dir == SliceWalkDirection::TopDown ? plan.firstBoundary - sl * dz
                                                                              : plan.firstBoundary + sl * dz);
        }
    }
}

TEST(ClusterSlicing, ShiftsBelowTheBoundaryToleranceKeepTheSlices)
{
    // The anchor as made, moved as a whole by just under the tolerance either
    // way, and with every atom jittered on its own by up to a third of it:
    // every atom stays in the slice of its layer (counted from the top).
    struct Case {
        double whole;
        bool jitter;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-kSliceBoundaryTolerance / 3.0, kSliceBoundaryTolerance / 3.0);
    for (const Case& c : {Case{0.0, false}, Case{0.9 * kSliceBoundaryTolerance, false},
                          Case{-0.9 * kSliceBoundaryTolerance, false}, Case{0.0, true}}) {
        orvane_bench::AnchorSpecimen s = orvane_bench::MakeSrTiO3Anchor(4, 4, 10);
        for (ClusterSpecies& e : s.species)
            for (Atmcoordi& p : e.positions)
                p.z = static_cast<float>((ClusterDepth(p, s.box.c) + c.whole + (c.jitter ? jitter(rng) : 0.0)) /
                                         s.box.c);
        const ClusterDepthRange r = SortClusterAtoms(s.species, s.box, SliceWalkDirection::TopDown);
        const ClusterSlicePlan p = PlanClusterSlices(r, s.dz, SliceWalkDirection::TopDown);
        ASSERT_EQ(p.nslices, 20) << c.whole;
        const auto sl = AssignClusterSlices(s.species, s.box.c, p);
        for (std::size_t e = 0; e < s.species.size(); ++e)
            for (std::size_t i = 0; i < s.species[e].positions.size(); ++i) {
                const double d = ClusterDepth(s.species[e].positions[i], s.box.c) - c.whole;
                const int layer = static_cast<int>(std::lround(d / s.dz));
                ASSERT_EQ(sl[e][i], 19 - layer) << c.whole << " " << c.jitter;
            }
    }
}
