// Cutting a cluster out of the 3-D view: the cut-out keeps every atom and
// their distances, looks along its c axis as the view looked, sizes its
// unit by the atoms' extent, goes back to the crystal at the reached
// orientation, and is written as a cluster file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/leading_number.h"
#include "havrel/viewer3d/crystal_view_model.h"

using namespace view3d;

namespace {

constexpr double kHalfPi = 1.57079632675;

void MakeModel(CrystalModel& m, const std::vector<Atmcoordi>& positions, double a, int cluster)
{
    m.NewElm(1);
    m.elementCount = 1;
    SetElementName(m.elements[0], "O");
    m.elements[0].occupancy = 0.5f;
    m.elements[0].debyeB = 1.25f;
    m.NewAtmCd(1, static_cast<int>(positions.size()));
    m.elements[0].siteCount = static_cast<int>(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        m.elements[0].sites[i] = positions[i];
    m.a = m.b = m.c = a;
    m.alpha = m.beta = m.gamma = kHalfPi;
    m.clusterFlag = cluster;
}

ViewCell CellOf(const CrystalModel& m) { return {m.a, m.b, m.c, m.alpha, m.beta, m.gamma}; }

struct View {
    CrystalModel m;
    CrystalViewModel v;
    View(const std::vector<Atmcoordi>& positions, double a, int cluster = 1)
    {
        MakeModel(m, positions, a, cluster);
        v.FillFromModel(m, [](const std::string&) { return 8; });
        v.ApplyPolar();
    }
    // Cartesian positions (angstrom) of the shown atoms in the cut-out cell.
    std::vector<Vec3> CutCartesian() const
    {
        std::vector<Vec3> out;
        for (const auto& s : v.m_sites)
            for (const auto& p : s.positions)
                out.push_back({p.x * v.m_cell.a, p.y * v.m_cell.b, p.z * v.m_cell.c});
        return out;
    }
};

double Distance(const Vec3& p, const Vec3& q)
{
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

} // namespace

TEST(ClusterCutout, UntiltedViewGivesTheShownCell)
{
    View w({{0.2f, 0.3f, 0.4f}, {0.7f, 0.6f, 0.5f}}, 10.0);
    w.v.Start_Cluster_Cut(CellOf(w.m));
    EXPECT_TRUE(w.v.CutOutShown());
    EXPECT_DOUBLE_EQ(w.v.m_unit.X, 10.0);
    EXPECT_DOUBLE_EQ(w.v.m_unit.Z, 10.0);
    ASSERT_EQ(w.v.m_sites[0].positions.size(), 2u);
    EXPECT_NEAR(w.v.m_sites[0].positions[0].x, 0.2f, 1e-6);
    EXPECT_NEAR(w.v.m_sites[0].positions[1].z, 0.5f, 1e-6);
    EXPECT_EQ(w.v.t.amp, "0.0");
}

TEST(ClusterCutout, ObliqueCellsKeepEveryAtomWhereTheViewShowsIt)
{
    // Hexagonal and monoclinic cells, untilted and tilted: the cut-out is an
    // orthogonal cell, and every atom lies in it (relative to its centre)
    // where the view showed it. Untilted, the view shows the crystal's
    // Cartesian frame, written here from the cell (a along x, b in the xy
    // plane); tilted, the positions the tilted view drew; in both cases the
    // distances of the crystal's frame are kept.
    struct Case {
        const char* what;
        double a, b, c, alpha, beta, gamma;  // degrees
        const char* amp;
        const char* dir;
    };
    const Case cases[] = {
        {"hexagonal", 5.0, 5.0, 8.0, 90, 90, 120, "0", "0"},
        {"hexagonal tilted", 5.0, 5.0, 8.0, 90, 90, 120, "25", "30"},
        {"monoclinic gamma", 6.0, 7.0, 8.0, 90, 90, 100, "0", "0"},
        {"monoclinic gamma tilted", 6.0, 7.0, 8.0, 90, 90, 100, "20", "-50"},
        {"monoclinic beta", 6.0, 7.0, 8.0, 90, 105, 90, "0", "0"},
        {"monoclinic beta tilted", 6.0, 7.0, 8.0, 90, 105, 90, "15", "120"},
    };
    const std::vector<Atmcoordi> frac = {{0.1f, 0.2f, 0.3f}, {0.9f, 0.8f, 0.1f}, {0.5f, 0.95f, 0.7f},
                                         {0.05f, 0.6f, 0.9f}};
    const double deg = 3.14159265358979323846 / 180.0;
    for (const Case& c : cases) {
        View w(frac, c.a);
        w.m.a = c.a, w.m.b = c.b, w.m.c = c.c;
        w.m.alpha = c.alpha * deg, w.m.beta = c.beta * deg, w.m.gamma = c.gamma * deg;
        w.v.FillFromModel(w.m, [](const std::string&) { return 8; });
        w.v.t.amp = c.amp;
        w.v.t.dir = c.dir;
        w.v.ApplyPolar();
        // The crystal's Cartesian frame, about the view's origin (0.5, 0.5, 0.5).
        const double ca = std::cos(w.m.alpha), cb = std::cos(w.m.beta), cg = std::cos(w.m.gamma);
        const double sg = std::sin(w.m.gamma);
        const double v = std::sqrt(sg * sg - ca * ca - cb * cb + 2 * ca * cb * cg);
        std::vector<Vec3> crystal;
        for (const Atmcoordi& f : frac) {
            const double dx = f.x - 0.5, dy = f.y - 0.5, dz = f.z - 0.5;
            crystal.push_back({c.a * dx + c.b * cg * dy + c.c * cb * dz,
                               c.b * sg * dy + c.c * (ca - cb * cg) / sg * dz, c.c * v / sg * dz});
        }
        std::vector<Vec3> seen(frac.size());
        for (const AtomDrawRecord& d : w.v.m_draw)
            seen[static_cast<size_t>(d.positionIndex)] = {d.x * w.v.m_scale, d.y * w.v.m_scale, d.z * w.v.m_scale};
        const bool untilted = std::string(c.amp) == "0";
        w.v.Start_Cluster_Cut(CellOf(w.m));
        ASSERT_TRUE(w.v.CutOutShown()) << c.what;
        EXPECT_DOUBLE_EQ(w.v.m_cell.alpha, kHalfPi) << c.what;
        EXPECT_DOUBLE_EQ(w.v.m_cell.beta, kHalfPi) << c.what;
        EXPECT_DOUBLE_EQ(w.v.m_cell.gamma, kHalfPi) << c.what;
        const std::vector<Vec3> cut = w.CutCartesian();
        ASSERT_EQ(cut.size(), frac.size());
        const Vec3 centre = {w.v.m_cell.a / 2, w.v.m_cell.b / 2, w.v.m_cell.c / 2};
        for (size_t i = 0; i < cut.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                const double got = cut[i][static_cast<size_t>(k)] - centre[static_cast<size_t>(k)];
                EXPECT_NEAR(got, seen[i][static_cast<size_t>(k)], 1e-4) << c.what << " atom " << i << " axis " << k;
                if (untilted) {
                    EXPECT_NEAR(got, crystal[i][static_cast<size_t>(k)], 1e-4) << c.what << " atom " << i << " axis " << k;
                }
            }
            for (size_t j = 0; j < i; ++j)
                EXPECT_NEAR(Distance(cut[i], cut[j]), Distance(crystal[i], crystal[j]), 1e-4) << c.what;
        }
    }
}

TEST(ClusterCutout, TiltedCutKeepsDistancesAndTheViewedProjection)
{
    // Three atoms of a 12 A cell, seen at tilt 30 azimuth 40, Rot 0.
    View w({{0.3f, 0.4f, 0.5f}, {0.6f, 0.5f, 0.4f}, {0.5f, 0.7f, 0.6f}}, 12.0);
    w.v.t.amp = "30";
    w.v.t.dir = "40";
    w.v.ApplyPolar();
    // The tilted view's screen positions (angstrom) by atom.
    std::vector<Vec3> seen(3);
    for (const AtomDrawRecord& d : w.v.m_draw)
        seen[static_cast<size_t>(d.positionIndex)] = {d.x * w.v.m_scale, d.y * w.v.m_scale, d.z * w.v.m_scale};
    w.v.Start_Cluster_Cut(CellOf(w.m));
    ASSERT_TRUE(w.v.CutOutShown());
    // The unit: at least the extent, and the shown cell is orthogonal.
    for (int k = 0; k < 3; ++k)
        EXPECT_GE(w.v.m_unit.minExtent[k], 5.0);
    EXPECT_DOUBLE_EQ(w.v.m_cell.alpha, kHalfPi);
    const std::vector<Vec3> cut = w.CutCartesian();
    ASSERT_EQ(cut.size(), 3u);
    // Distances are kept (positions are single precision).
    EXPECT_NEAR(Distance(cut[0], cut[1]), Distance(seen[0], seen[1]), 1e-4);
    EXPECT_NEAR(Distance(cut[1], cut[2]), Distance(seen[1], seen[2]), 1e-4);
    // Seen along the cut-out's c axis, the atoms lie as the tilted view
    // showed them (each relative to the cell centre).
    const Vec3 centre = {w.v.m_cell.a / 2, w.v.m_cell.b / 2, w.v.m_cell.c / 2};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(cut[static_cast<size_t>(i)][k] - centre[k], seen[static_cast<size_t>(i)][k], 1e-4) << i << " " << k;
    // The angles were reset for the cut-out, which is drawn along [0 0 1].
    EXPECT_EQ(w.v.t.amp, "0.0");
    EXPECT_EQ(w.v.t.w, "1");

    // Back to the crystal at the same orientation.
    w.v.Restore_Crystal_View(CellOf(w.m));
    EXPECT_FALSE(w.v.CutOutShown());
    EXPECT_DOUBLE_EQ(w.v.m_cell.a, 12.0);
    EXPECT_NEAR(w.v.m_tilt, 30.0, 1e-6);
    w.v.ApplyUVW();
    for (const AtomDrawRecord& d : w.v.m_draw)
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR((k ? d.y : d.x) * w.v.m_scale, seen[static_cast<size_t>(d.positionIndex)][k], 2e-3);
}

TEST(ClusterCutout, UnitBetweenTheExtentAndTwentyTimesIt)
{
    // One atom at the view's origin: extents of 5 A.
    View w({{0.5f, 0.5f, 0.5f}}, 10.0);
    w.v.t.amp = "20";
    w.v.ApplyPolar();
    w.v.Start_Cluster_Cut(CellOf(w.m));
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(w.v.m_unit.minExtent[k], 5.0);
    // A typed 1000 A comes back as 20 times the extent at the next cut.
    w.v.m_unit.X = 1000.0;
    w.v.m_unit.typedSizes = 1;
    ASSERT_TRUE(w.v.ExtractCluster(CellOf(w.m)));
    EXPECT_DOUBLE_EQ(w.v.m_unit.X, 100.0);
    EXPECT_DOUBLE_EQ(w.v.m_cell.a, 100.0);
    // With the typed sizes off the unit grows to the bounding-sphere
    // diameter (here 0) at least, and the flag comes back on.
    w.v.m_unit.typedSizes = 0;
    w.v.m_unit.Y = 3.0;
    ASSERT_TRUE(w.v.ExtractCluster(CellOf(w.m)));
    EXPECT_EQ(w.v.m_unit.typedSizes, 1);
    EXPECT_DOUBLE_EQ(w.v.m_unit.Y, 3.0);
}

TEST(ClusterCutout, ClusterFileSkipsHiddenAtomsAndEmptySites)
{
    View w({{0.2f, 0.3f, 0.4f}, {0.7f, 0.6f, 0.5f}}, 10.0);
    std::string text = ClusterFileText(w.v, w.m);
    EXPECT_EQ(text.rfind("6\r\np1\r\n1\r\na=10.00000\r\nb=10.00000\r\nc=10.00000\r\nalp=90.00\r\n", 0), 0u);
    EXPECT_NE(text.find("NO of atomic sites: 2\r\nElement: O\r\nSite ocp.: 0.50\r\nDby fctr.: 1.25\r\n"
                        "Atomic coordinate( x  y  z)\r\n0.20000   0.30000   0.40000\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("Cluster\r\nunit X (in A) = 5.0000\n\r\nunit Y (in A) = 5.0000\n\r\n"), std::string::npos);
    // After slice highlighting only the shown atoms go into the file.
    w.v.m_sites[0].positions[0].flag = kHiddenAtomFlag;
    text = ClusterFileText(w.v, w.m);
    EXPECT_NE(text.find("NO of atomic sites: 1\r\n"), std::string::npos);
    EXPECT_EQ(text.find("0.20000   0.30000"), std::string::npos);
    w.v.m_sites[0].positions[1].flag = kHiddenAtomFlag;
    text = ClusterFileText(w.v, w.m);
    EXPECT_EQ(text.rfind("6\r\np1\r\n0\r\n", 0), 0u);
    EXPECT_EQ(text.find("Element: O"), std::string::npos);
}
