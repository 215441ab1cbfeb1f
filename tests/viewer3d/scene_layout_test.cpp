// What a paint of the 3-D view draws, and where.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/scene_layout.h"

namespace {

constexpr double kHalfPi = 1.57079632675;

// Two atoms of a 10 angstrom cubic cluster: Au at (0.3, 0.5, 0.5) and O at
// (0.5, 0.7, 0.6).
void MakePair(CrystalModel& m)
{
    m.NewElm(2);
    m.elementCount = 2;
    SetElementName(m.elements[0], "Au");
    SetElementName(m.elements[1], "O");
    m.NewAtmCd(1, 1);
    m.NewAtmCd(2, 1);
    m.elements[0].siteCount = m.elements[1].siteCount = 1;
    m.elements[0].sites[0] = {0.3f, 0.5f, 0.5f};
    m.elements[1].sites[0] = {0.5f, 0.7f, 0.6f};
    m.a = m.b = m.c = 10.0;
    m.alpha = m.beta = m.gamma = kHalfPi;
    m.clusterFlag = 1;
}

int Z(const std::string& n) { return n == "Au" ? 79 : 8; }

std::vector<ScenePrimitive> Atoms(const std::vector<ScenePrimitive>& s)
{
    std::vector<ScenePrimitive> out;
    for (const auto& p : s)
        if (p.drawIndex >= 0)
            out.push_back(p);
    return out;
}

} // namespace

TEST(SceneLayout, DiscsWhereTheAtomsProjectSizedByAtomicNumber)
{
    CrystalModel m;
    MakePair(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    v.t.size = "8";
    v.m_sphere = 0;
    v.ApplyPolar();
    const int W = 400, H = 300;
    const auto atoms = Atoms(LayoutScene(v, W, H, false));
    ASSERT_EQ(atoms.size(), 2u);
    // Far to near: Au (z 0) before O (z 0.1).
    EXPECT_EQ(atoms[0].drawIndex, 0);
    const int S = static_cast<int>(0.3 * H); // 90 pixels per display unit
    // Au: x = -0.2 display units; diameter 32 (the heaviest), h = 16.
    EXPECT_EQ(atoms[0].kind, ScenePrimitive::Ellipse);
    EXPECT_EQ(atoms[0].rgb, kPenBlue);
    // (The positions are floats: 0.3f - 0.5 is a little above -0.2, and the
    // pixel is truncated towards zero.)
    EXPECT_EQ(atoms[0].x0, W / 2 + static_cast<int>(S * (double(0.3f) - 0.5)) - 16 - 1);
    EXPECT_EQ(atoms[0].y0, H / 2 + 0 - 16 - 1);
    EXPECT_EQ(atoms[0].x1 - atoms[0].x0, 32 + 2);
    // O: diameter 32 * 8 / 79 = 3, h = 1: a 4-pixel disc centred on (0, +0.2).
    EXPECT_EQ(atoms[1].x1 - atoms[1].x0, 4);
    EXPECT_EQ(atoms[1].y0, H / 2 + static_cast<int>(S * (double(0.7f) - 0.5)) - 1 - 1);

    // Sphere mode: sprites of d + 2.
    v.m_sphere = 1;
    const auto spheres = Atoms(LayoutScene(v, W, H, false));
    ASSERT_EQ(spheres.size(), 2u);
    EXPECT_EQ(spheres[0].kind, ScenePrimitive::Sprite);
    EXPECT_EQ(spheres[0].x1, 34);
}

TEST(SceneLayout, HiddenPickedAndBorderAtoms)
{
    CrystalModel m;
    MakePair(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    v.t.size = "8";
    v.m_sites[0].positions[0].flag = 2; // Au is atom 2
    v.m_sites[1].positions[0].flag = 1; // O is atom 1, drawn after it
    v.ApplyPolar();
    auto atoms = Atoms(LayoutScene(v, 400, 300, false));
    // Au: sprite, then a green rim; O: sprite, then a rim in the pen left
    // by atom 2 (blue).
    ASSERT_EQ(atoms.size(), 4u);
    EXPECT_EQ(atoms[1].kind, ScenePrimitive::Ellipse);
    EXPECT_EQ(atoms[1].rgb, kPenGreen);
    EXPECT_EQ(atoms[3].rgb, kPenBlue);

    // Hidden atoms are not drawn, but their periodic copies are.
    v.m_sites[0].positions[0].flag = kHiddenAtomFlag;
    v.m_sites[1].positions[0].flag = 0;
    v.ApplyPolar();
    atoms = Atoms(LayoutScene(v, 400, 300, false));
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_EQ(v.m_draw[static_cast<size_t>(atoms[0].drawIndex)].name[0], 'O');
    v.t.repeatA = "1";
    v.t.repeatB = "0";
    v.t.repeatC = "0";
    v.t.mag = "0.1";
    v.ApplyPolar();
    auto scene = LayoutScene(v, 400, 300, true);
    const auto copies = std::count_if(scene.begin(), scene.end(), [](const ScenePrimitive& p) {
        return p.kind == ScenePrimitive::Sprite && p.drawIndex < 0;
    });
    EXPECT_EQ(copies, 6); // three copies along a of each of the two atoms
    // No copies while a pick mode is on.
    v.m_pickMode = 7;
    scene = LayoutScene(v, 400, 300, true);
    EXPECT_EQ(std::count_if(scene.begin(), scene.end(), [](const ScenePrimitive& p) { return p.drawIndex < 0 && p.kind == ScenePrimitive::Sprite; }), 0);

    // An atom whose sprite square reaches the border is not drawn.
    v.m_pickMode = 0;
    v.t.mag = "3";
    v.ApplyPolar();
    EXPECT_TRUE(Atoms(LayoutScene(v, 100, 100, false)).size() <= 1u);
}

TEST(SceneLayout, CellEdgesAndAxes)
{
    CrystalModel m;
    MakePair(m);
    CrystalViewModel v;
    v.FillFromModel(m, Z);
    v.ApplyPolar();
    auto lines = [](const std::vector<ScenePrimitive>& s, uint32_t rgb) {
        return std::count_if(s.begin(), s.end(), [rgb](const ScenePrimitive& p) { return p.kind == ScenePrimitive::Line && p.rgb == rgb; });
    };
    const int H = 300;
    auto scene = LayoutScene(v, 400, H, false);
    EXPECT_EQ(lines(scene, kPenGrey), 12);
    EXPECT_EQ(lines(scene, kPenOlive), 3);
    EXPECT_EQ(lines(scene, kPenRed), 0);
    // The a axis from O (-0.5, -0.5) to A (0.5, -0.5): 90 pixels per unit.
    const auto axis = std::find_if(scene.begin(), scene.end(), [](const ScenePrimitive& p) { return p.rgb == kPenOlive; });
    // (Within a pixel: the right angles of 1.57079632675 leave the corners
    // a hair inside +-0.5, and pixels are truncated.)
    EXPECT_NEAR(axis->x0, 200 - 45, 1);
    EXPECT_NEAR(axis->y0, 150 - 45, 1);
    EXPECT_NEAR(axis->x1, 200 + 45, 1);
    EXPECT_NEAR(axis->y1, 150 - 45, 1);
    EXPECT_EQ(axis->y0, axis->y1);
    // Centre lines cross at the picture centre.
    v.m_showRotation = 1;
    v.m_showUnitCell = 0;
    scene = LayoutScene(v, 400, H, false);
    EXPECT_EQ(lines(scene, kPenGrey), 0);
    ASSERT_EQ(lines(scene, kPenRed), 3);
    for (const auto& p : scene)
        if (p.kind == ScenePrimitive::Line && p.rgb == kPenRed) {
            EXPECT_EQ((p.x0 + p.x1) / 2, 200);
            EXPECT_EQ((p.y0 + p.y1) / 2, 150);
        }
    // The scan-area box: twelve teal edges and the red start marker.
    v.m_boxShown = 1;
    v.Set_Scan_Area_Marker(-2, -2, 4, 4);
    v.ApplyPolar();
    scene = LayoutScene(v, 400, H, false);
    EXPECT_EQ(lines(scene, kPenTeal), 12);
}
