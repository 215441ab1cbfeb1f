// Filling the 3-D view from the crystal model, the view's texts and angles,
// the draw records, the depth-order lists and the slice marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/viewer3d/crystal_view_model.h"

using namespace view3d;

namespace {

constexpr double kHalfPi = 1.57079632675;

struct Site {
    const char* name;
    std::vector<Atmcoordi> positions;
};

void MakeModel(CrystalModel& m, const std::vector<Site>& sites, double a, double b, double c, int cluster = 0)
{
    m.NewElm(static_cast<int>(sites.size()));
    m.elementCount = static_cast<int>(sites.size());
    for (size_t i = 0; i < sites.size(); ++i) {
        SetElementName(m.elements[i], sites[i].name);
        m.NewAtmCd(static_cast<int>(i) + 1, static_cast<int>(sites[i].positions.size()));
        m.elements[i].siteCount = static_cast<int>(sites[i].positions.size());
        for (size_t j = 0; j < sites[i].positions.size(); ++j)
            m.elements[i].sites[j] = sites[i].positions[j];
    }
    m.a = a;
    m.b = b;
    m.c = c;
    m.alpha = m.beta = m.gamma = kHalfPi;
    m.clusterFlag = cluster;
}

// Silicon as the program's default structure lists it: two sites of four.
void MakeSilicon(CrystalModel& m, int cluster = 0)
{
    MakeModel(m,
              {{"Si", {{0, 0, 0}, {0.5f, 0.5f, 0}, {0.5f, 0, 0.5f}, {0, 0.5f, 0.5f}}},
               {"Si", {{0.25f, 0.25f, 0.25f}, {0.25f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.25f}, {0.75f, 0.25f, 0.75f}}}},
              5.43, 5.43, 5.43, cluster);
}

int Z(const std::string& name)
{
    if (name == "Si")
        return 14;
    if (name == "O")
        return 8;
    if (name == "Au")
        return 79;
    return -1;
}

} // namespace

TEST(CrystalViewFill, SiliconUnitCellGetsItsBoundaryImages)
{
    CrystalModel m;
    MakeSilicon(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    ASSERT_EQ(v.SiteCount(), 2);
    // 8 positions + 7 images of the origin atom + 1 each for the three
    // face-centred atoms with one zero coordinate.
    EXPECT_EQ(v.m_sites[0].count, 4 + 7 + 3);
    EXPECT_EQ(v.m_sites[1].count, 4);
    EXPECT_EQ(v.DrawCount(), 18);
    EXPECT_EQ(v.m_maxZ, 14);
    EXPECT_STREQ(v.m_sites[0].name, "Si");
    EXPECT_DOUBLE_EQ(v.m_scale, 5.43);
    // The images follow their atom and carry its model index.
    const auto& p = v.m_sites[0].positions;
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(p[static_cast<size_t>(k)].modelIndex, 0);
    EXPECT_FLOAT_EQ(p[1].x, 1.0f);
    EXPECT_EQ(p[8].modelIndex, 1);
    EXPECT_FLOAT_EQ(p[9].z, 1.0f); // (0.5, 0.5, 0) -> (0.5, 0.5, 1)

    // The same positions as a cluster: no images.
    CrystalModel cl;
    MakeSilicon(cl, 1);
    v.FillFromModel(cl, Z);
    EXPECT_EQ(v.DrawCount(), 8);
    EXPECT_EQ(v.m_clusterMode, 1);
}

TEST(CrystalViewFill, BoundaryImageTable)
{
    const struct {
        Atmcoordi p;
        std::vector<Vec3> images;
    } cases[] = {
        {{0, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}},
        {{0, 0, 0.3f}, {{1, 1, 0.3f}, {0, 1, 0.3f}, {1, 0, 0.3f}}},
        {{0.2f, 0, 0}, {{0.2f, 1, 1}, {0.2f, 1, 0}, {0.2f, 0, 1}}},
        {{0, 0.2f, 0}, {{1, 0.2f, 1}, {0, 0.2f, 1}, {1, 0.2f, 0}}},
        {{0, 0.5f, 0.5f}, {{1, 0.5f, 0.5f}}},
        {{0.5f, 0, 0.5f}, {{0.5f, 1, 0.5f}}},
        {{0.5f, 0.5f, 0}, {{0.5f, 0.5f, 1}}},
        {{1, 1, 1}, {}},
        {{0.5f, 0.5f, 0.5f}, {}},
    };
    for (const auto& c : cases) {
        const std::vector<Vec3> got = BoundaryImages(c.p.x, c.p.y, c.p.z);
        ASSERT_EQ(got.size(), c.images.size()) << c.p.x << " " << c.p.y << " " << c.p.z;
        for (size_t i = 0; i < got.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[i][k], c.images[i][k], 1e-6);
    }
}

TEST(CrystalViewFill, OpeningStyleByAtomCount)
{
    EXPECT_EQ(OpeningStyleFor(7999), ViewOpenStyle::Spheres);
    EXPECT_EQ(OpeningStyleFor(8000), ViewOpenStyle::Circles);
    EXPECT_EQ(OpeningStyleFor(19999), ViewOpenStyle::Circles);
    EXPECT_EQ(OpeningStyleFor(20000), ViewOpenStyle::AskHeavy);
    EXPECT_EQ(OpeningStyleFor(50000), ViewOpenStyle::AskHeavy);
    EXPECT_EQ(OpeningStyleFor(50001), ViewOpenStyle::AskVeryHeavy);
}

TEST(CrystalViewFill, UnknownElementGivesMinusOneAndNoDivisionByZero)
{
    CrystalModel m;
    MakeModel(m, {{"Xx", {{0.5f, 0.5f, 0.5f}}}}, 4, 4, 4, 1);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    EXPECT_EQ(v.m_sites[0].atomicNumber, -1);
    EXPECT_EQ(v.m_maxZ, 0);
    v.ApplyPolar(); // must not crash
    EXPECT_EQ(v.DrawCount(), 1);
}

TEST(CrystalViewGeometry, UntiltedCubicCellIsCentred)
{
    CrystalModel m;
    MakeSilicon(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    v.ApplyPolar();
    // Corners (1,0,0), (0,1,0), (0,0,1), (0,0,0) at +-0.5.
    const Vec3 expect[4] = {{0.5, -0.5, -0.5}, {-0.5, 0.5, -0.5}, {-0.5, -0.5, 0.5}, {-0.5, -0.5, -0.5}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(v.m_cellCorners[i][k], expect[i][k], 1e-9); // the angles are 1.57079632675
    // Records sorted far to near, each one the scaled Cartesian position.
    for (size_t k = 1; k < v.m_draw.size(); ++k)
        EXPECT_LE(v.m_draw[k - 1].z, v.m_draw[k].z);
    std::set<int> drawIndices;
    for (const AtomDrawRecord& d : v.m_draw) {
        const ViewAtomPos& p = v.m_sites[static_cast<size_t>(d.siteIndex)].positions[static_cast<size_t>(d.positionIndex)];
        EXPECT_NEAR(d.x, p.x - 0.5, 1e-6);
        EXPECT_NEAR(d.y, p.y - 0.5, 1e-6);
        EXPECT_NEAR(d.z, p.z - 0.5, 1e-6);
        drawIndices.insert(d.drawIndex);
    }
    EXPECT_EQ(drawIndices.size(), 18u);
    // U V W from the angles: [0 0 1].
    EXPECT_EQ(std::stod(v.t.u), 0.0); // "-0.0000" with the ten-decimal right angle
    EXPECT_EQ(std::stod(v.t.v), 0.0);
    EXPECT_EQ(v.t.w, "1.0000");
}

TEST(CrystalViewGeometry, InPlaneRotationWrapsAndTurns)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"-30", "330.00"}, {"725", "5.00"}, {"360", "360.00"}, {"90", "90.00"}, {"1e300", "0.00"}};
    CrystalModel m;
    MakeSilicon(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    for (const auto& c : cases) {
        v.t.rot = c.in;
        v.ApplyPolar();
        EXPECT_EQ(v.t.rot, c.out) << c.in;
    }
    v.t.rot = "90";
    v.ApplyPolar();
    // The a end (0.5, -0.5) turned by 90 degrees lies at (0.5, 0.5).
    EXPECT_NEAR(v.m_cellCorners[0][0], 0.5, 1e-9);
    EXPECT_NEAR(v.m_cellCorners[0][1], 0.5, 1e-9);
    EXPECT_NEAR(v.m_cellCorners[0][2], -0.5, 1e-9);
    // Check: Rot minus the angle of the longest projected axis; the a axis
    // now points up (90 degrees), so Rot goes back to 0.
    v.CheckRotation();
    EXPECT_EQ(v.t.rot, "0.00");
}

TEST(CrystalViewGeometry, DirectionAndAnglesRoundTrip)
{
    CrystalModel m;
    MakeSilicon(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    v.t.u = "1";
    v.t.v = "1";
    v.t.w = "1";
    v.ApplyUVW();
    EXPECT_EQ(v.t.amp, "54.74");
    EXPECT_EQ(v.t.dir, "225.00");
    // The viewing direction (third row of the view) is [1 1 1]/sqrt(3).
    const Mat3 R = Tilt_Matrix(v.m_azimuth, v.m_tilt);
    EXPECT_NEAR(R[6], 1 / std::sqrt(3.0), 2e-4);
    EXPECT_NEAR(R[8], 1 / std::sqrt(3.0), 2e-4);
    // The angles carry two decimals: the Polar Draw writes them back as
    // 1.0000 1.0000 0.9998.
    v.ApplyPolar();
    EXPECT_EQ(v.t.u, "1.0000");
    EXPECT_EQ(v.t.v, "1.0000");
    EXPECT_EQ(v.t.w, "0.9998");

    // A triclinic cell: the full-precision angles give the direction back.
    CrystalModel tri;
    MakeModel(tri, {{"O", {{0.1f, 0.2f, 0.3f}}}}, 4, 5, 6, 1);
    tri.alpha = 70 * 0.017453292519444445;
    tri.beta = 80 * 0.017453292519444445;
    tri.gamma = 100 * 0.017453292519444445;
    v.FillFromModel(tri, Z);
    const double dirs[][3] = {{1, 2, 3}, {-1, 0, 2}, {2, -1, 1}, {0, 1, -1}};
    for (const auto& d : dirs) {
        v.t.u = std::to_string(d[0]);
        v.t.v = std::to_string(d[1]);
        v.t.w = std::to_string(d[2]);
        v.UVW_To_Tilt();
        v.Tilt_To_UVW();
        const double u = std::stod(v.t.u), vv = std::stod(v.t.v), w = std::stod(v.t.w);
        const double big = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
        EXPECT_NEAR(u, d[0] / big, 2e-4);
        EXPECT_NEAR(vv, d[1] / big, 2e-4);
        EXPECT_NEAR(w, d[2] / big, 2e-4);
    }
    // [0 0 0] changes nothing.
    v.t.amp = "12.00";
    v.t.u = v.t.v = v.t.w = "0";
    v.UVW_To_Tilt();
    EXPECT_EQ(v.t.amp, "12.00");
}

TEST(CrystalViewGeometry, ZeroLengthDragKeepsTheOrientation)
{
    CrystalModel m;
    MakeSilicon(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    v.m_tilt0 = 30.0;
    v.m_azimuth0 = 300.0;
    v.m_rot0 = 20.0;
    v.m_tilt = 0.0;
    v.m_azimuth = 0.0;
    v.Drag_Rotate();
    EXPECT_EQ(v.t.amp, "30.00");
    EXPECT_EQ(v.t.dir, "-60.00");
    EXPECT_EQ(v.t.rot, "20.00");
    // The picture equals the one of the angles and the in-plane rotation.
    const std::vector<AtomDrawRecord> dragged = v.m_draw;
    v.t.rot = "20";
    v.m_tilt = 30.0;
    v.m_azimuth = 300.0;
    v.BuildAtomList();
    v.Rotate_In_Plane();
    ASSERT_EQ(dragged.size(), v.m_draw.size());
    for (size_t k = 0; k < dragged.size(); ++k) {
        EXPECT_NEAR(dragged[k].x, v.m_draw[k].x, 1e-9);
        EXPECT_NEAR(dragged[k].y, v.m_draw[k].y, 1e-9);
        EXPECT_NEAR(dragged[k].z, v.m_draw[k].z, 1e-9);
    }
}

TEST(CrystalViewDepth, ListsRunDeepestFirstAndMarksHideTheRest)
{
    // A cluster of five atoms at distinct depths in two sites.
    CrystalModel m;
    MakeModel(m, {{"Au", {{0.5f, 0.5f, 0.9f}, {0.5f, 0.5f, 0.1f}}}, {"O", {{0.2f, 0.2f, 0.5f}, {0.3f, 0.3f, 0.7f}, {0.1f, 0.1f, 0.3f}}}},
              10, 10, 20, 1);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    v.ApplyPolar();
    v.Build_Model_Depth_List(m);
    ASSERT_EQ(v.DrawCount(), 5);
    // Unrotated Cartesian z divided by the scale (10): c (z - 0.5) / 10.
    for (const AtomDrawRecord& d : v.m_draw) {
        const Atmcoordi& p = m.elements[d.siteIndex].sites[d.positionIndex];
        EXPECT_NEAR(d.z, 20.0 * (p.z - 0.5) / 10.0, 1e-6);
        EXPECT_NEAR(d.x, 10.0 * (p.x - 0.5) / 10.0, 1e-6);
    }
    std::vector<int> lists[2];
    v.Store_Depth_Order(lists);
    ASSERT_EQ(lists[0].size(), 6u);
    ASSERT_EQ(lists[1].size(), 6u);
    // Descending z: 0.9 (Au 0), 0.7 (O 1), 0.5 (O 0), 0.3 (O 2), 0.1 (Au 1).
    const int sites[] = {0, 1, 1, 1, 0}, positions[] = {0, 1, 0, 2, 1};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(lists[0][static_cast<size_t>(k)], sites[k]) << k;
        EXPECT_EQ(lists[1][static_cast<size_t>(k)], positions[k]) << k;
    }

    // Slice marks: the first two (highest) atoms shown, the rest hidden.
    v.m_sites[1].positions[2].flag = 1; // a picked atom is overwritten too
    v.Mark_Selected_Atoms(2, lists[0], lists[1]);
    EXPECT_EQ(v.m_sites[0].positions[0].flag, 0);
    EXPECT_EQ(v.m_sites[1].positions[1].flag, 0);
    EXPECT_EQ(v.m_sites[1].positions[0].flag, kHiddenAtomFlag);
    EXPECT_EQ(v.m_sites[1].positions[2].flag, kHiddenAtomFlag);
    EXPECT_EQ(v.m_sites[0].positions[1].flag, kHiddenAtomFlag);
    v.ApplyPolar(); // the draw records take the flags
    EXPECT_EQ(std::count_if(v.m_draw.begin(), v.m_draw.end(), [](const AtomDrawRecord& d) { return d.flag == 0; }), 2);
    v.Mark_Selected_Atoms(0, lists[0], lists[1]);
    for (const auto& s : v.m_sites)
        for (const auto& p : s.positions)
            EXPECT_EQ(p.flag, kHiddenAtomFlag);
    v.Mark_Selected_Atoms(5, lists[0], lists[1]);
    for (const auto& s : v.m_sites)
        for (const auto& p : s.positions)
            EXPECT_EQ(p.flag, 0);
    // Counts and indices outside the lists are ignored, not read.
    v.Mark_Selected_Atoms(100, {0, 7, -1}, {0, 0, 0});
    EXPECT_EQ(v.m_sites[0].positions[0].flag, 0);
}

TEST(CrystalViewDepth, CrystalModeImagesComeFromTheViewsOwnRecords)
{
    CrystalModel m;
    MakeSilicon(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    v.ApplyPolar();
    v.Build_Model_Depth_List(m);
    EXPECT_EQ(v.DrawCount(), 18);
    std::vector<int> lists[2];
    v.Store_Depth_Order(lists);
    EXPECT_EQ(lists[0].size(), 19u);
}

TEST(CrystalViewBox, ScanAreaBoxCorners)
{
    CrystalViewModel v;
    v.m_cell = {10, 10, 6, kHalfPi, kHalfPi, kHalfPi};
    v.Set_Scan_Area_Marker(1, 2, 0, 0);
    v.Build_Cluster_Box();
    // A box of no extent collapses to a vertical edge of length c at (L, T).
    for (int i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(v.m_boxCorners[i][0], 1);
        EXPECT_DOUBLE_EQ(v.m_boxCorners[i][1], 2);
        EXPECT_DOUBLE_EQ(v.m_boxCorners[i][2], i < 4 ? -3 : 3);
    }
    // Moving the origin keeps the box fixed to the cell centre.
    v.m_origin = {0.6, 0.5, 0.5};
    v.Set_Scan_Area_Marker(0, 0, 4, 2);
    v.Build_Cluster_Box();
    EXPECT_DOUBLE_EQ(v.m_boxCorners[3][0], 4 - 1);
    EXPECT_DOUBLE_EQ(v.m_boxCorners[3][1], 2);
}

TEST(CrystalViewSprites, ShadedDiscLitFromTheLight)
{
    CrystalViewModel v;
    v.t.size = "8";
    v.Read_View_Fields();
    ASSERT_EQ(v.m_spriteSize, 32);
    v.Build_Sphere_Sprites();
    const int n = 32;
    auto at = [&](const std::vector<uint8_t>& img, int row, int col) { return img[static_cast<size_t>(row * n + col)]; };
    // Corners outside the disc: mask 255, shade 0; the centre inside.
    EXPECT_EQ(at(v.m_sphereMask, 0, 0), 255);
    EXPECT_EQ(at(v.m_sphereImage, 0, 0), 0);
    EXPECT_EQ(at(v.m_sphereMask, 16, 16), 0);
    // Shade = (255 - 100) cos + 100 with the independent cosine at a pixel.
    const int row = 10, col = 12;
    const double x = col - 15.5, y = row - 15.5, z = std::sqrt(256 - x * x - y * y);
    const double cosine = (-0.3 * x - 0.3 * y + z) / (std::sqrt(x * x + y * y + z * z) * std::sqrt(0.09 + 0.09 + 1.0));
    EXPECT_EQ(at(v.m_sphereImage, row, col), static_cast<int>(155 * cosine + 100));
    // Brighter towards the light (negative x and y) than away from it.
    EXPECT_GT(at(v.m_sphereImage, 8, 8), at(v.m_sphereImage, 23, 23));
    // Size 0: no sprite at all.
    v.t.size = "0";
    v.Read_View_Fields();
    v.Build_Sphere_Sprites();
    EXPECT_TRUE(v.m_sphereImage.empty());
}

TEST(CrystalViewTexts, ResetsRestoreTheInitialTexts)
{
    CrystalViewModel v;
    v.t.amp = "12";
    v.t.mag = "2";
    v.t.u = "1";
    v.t.originX = "0.1";
    v.m_pickMode = 7;
    v.m_atom1Site = 3;
    v.Reset_Rotation_Settings();
    EXPECT_EQ(v.t.amp, "0.0");
    EXPECT_EQ(v.t.u, "0");
    EXPECT_EQ(v.t.w, "1");
    EXPECT_EQ(v.t.originX, "0.5");
    EXPECT_EQ(v.t.mag, "2"); // not a rotation setting
    EXPECT_EQ(v.m_pickMode, 0);
    v.Reset_View_Settings();
    EXPECT_EQ(v.t.mag, "0.3");
    EXPECT_EQ(v.t.size, "8");
    EXPECT_EQ(v.t.lightX, "-0.3");
    EXPECT_EQ(v.t.repeatC, "1");
    EXPECT_EQ(v.m_atom1Site, 0);
    v.t.rot = "33";
    v.ResetUVWTexts();
    EXPECT_EQ(v.t.u, "0.0");
    EXPECT_EQ(v.t.w, "1.0");
    EXPECT_EQ(v.t.rot, "0.0");
}
