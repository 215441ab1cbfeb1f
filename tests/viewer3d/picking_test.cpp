// Picking atoms with the mouse, the drags, the wheel and the alignment of a
// picked pair.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/leading_number.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/view_geometry.h"

using namespace view3d;

namespace {

constexpr double kHalfPi = 1.57079632675;

// A 10 A cubic cluster with the given O positions.
void MakeCluster(CrystalModel& m, const std::vector<Atmcoordi>& positions)
{
    m.NewElm(1);
    m.elementCount = 1;
    SetElementName(m.elements[0], "O");
    m.NewAtmCd(1, static_cast<int>(positions.size()));
    m.elements[0].siteCount = static_cast<int>(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        m.elements[0].sites[i] = positions[i];
    m.a = m.b = m.c = 10.0;
    m.alpha = m.beta = m.gamma = kHalfPi;
    m.clusterFlag = 1;
}

struct View {
    CrystalModel m;
    CrystalViewModel v;
    explicit View(const std::vector<Atmcoordi>& positions)
    {
        MakeCluster(m, positions);
        v.FillFromModel(m, [](const std::string&) { return 8; });
        v.ApplyPolar();
    }
    // Picture 400 x 300, zoom 0.3: 90 pixels per display unit (10 A).
    int Pick(int px, int py, int mode) { return v.Pick_Atom(px, py, 400, 300, mode); }
    int FlagOf(int j) const { return v.m_sites[0].positions[static_cast<size_t>(j)].flag; }
};

} // namespace

TEST(Picking, FivePixelToleranceNearestFirst)
{
    // Atom 0 at x = -2 A (-18 px), atom 1 two pixels beside it but nearer
    // the viewer, atom 2 far away.
    View w({{0.3f, 0.5f, 0.5f}, {0.3f + 2.0f / 90.0f, 0.5f, 0.6f}, {0.8f, 0.8f, 0.5f}});
    const int px = 200 + static_cast<int>(90 * (double(0.3f) - 0.5)); // truncated like the pick
    // Within 5 pixels of both: the nearer one (atom 1) is taken.
    int k = w.Pick(px, 150, 1);
    ASSERT_GE(k, 0);
    EXPECT_EQ(w.v.m_draw[static_cast<size_t>(k)].positionIndex, 1);
    EXPECT_EQ(w.FlagOf(1), 1);
    EXPECT_EQ(w.v.m_atom1Pos, 1);
    // 4 pixels off (16 < 25) still hits; 5 pixels off (25) misses.
    const int far = 200 + static_cast<int>(90 * (double(0.8f) - 0.5));
    EXPECT_GE(w.Pick(far, 150 - static_cast<int>(90 * (double(0.8f) - 0.5)) + 4, 2), 0);
    EXPECT_EQ(w.Pick(far, 150 - static_cast<int>(90 * (double(0.8f) - 0.5)) + 5, 2), -1);

    // A hidden atom in front blocks the pick of the one behind it.
    w.v.m_sites[0].positions[1].flag = kHiddenAtomFlag;
    w.v.ApplyPolar();
    EXPECT_EQ(w.Pick(px, 150, 1), -1);
}

TEST(Picking, SameAtomTwiceKeepsTheLaterMark)
{
    View w({{0.3f, 0.5f, 0.5f}, {0.7f, 0.5f, 0.5f}});
    const int px = 200 + static_cast<int>(90 * (double(0.3f) - 0.5));
    ASSERT_GE(w.Pick(px, 150, 1), 0);
    ASSERT_GE(w.Pick(px, 150, 2), 0);
    EXPECT_EQ(w.FlagOf(0), 2);
    EXPECT_EQ(w.v.m_atom1Pos, 0);
    EXPECT_EQ(w.v.m_atom2Pos, 0);
    w.v.Update_Atom_Pair(0);
    EXPECT_EQ(w.v.t.projected, "0.000");
    EXPECT_EQ(w.v.t.actual, "0.000");
    // Atom 2 on the other atom: the earlier mark goes.
    const int qx = 200 + static_cast<int>(90 * (double(0.7f) - 0.5));
    ASSERT_GE(w.Pick(qx, 150, 2), 0);
    EXPECT_EQ(w.FlagOf(0), 0);
    EXPECT_EQ(w.FlagOf(1), 2);
    w.v.Update_Atom_Pair(0);
    EXPECT_EQ(w.v.t.projected, "4.000");
    EXPECT_EQ(w.v.t.dz, "0.000");
    // The origin pick copies the atom's fractional position.
    ASSERT_GE(w.Pick(qx, 150, 3), 0);
    EXPECT_EQ(w.v.t.originX, "0.7000");
    EXPECT_EQ(w.v.t.originY, "0.5000");
    EXPECT_EQ(w.FlagOf(1), 2);
}

TEST(Picking, AlignmentLaysThePairHorizontal)
{
    // A pair 10 degrees above the horizontal, Rot 5.
    const float dx = 0.3f * std::cos(10 * 0.0174532925f), dy = 0.3f * std::sin(10 * 0.0174532925f);
    View w({{0.5f, 0.5f, 0.5f}, {0.5f + dx, 0.5f + dy, 0.5f}});
    w.v.m_atom1Pos = 0;
    w.v.m_atom2Pos = 1;
    w.v.t.rot = "5";
    w.v.ApplyPolar();
    w.v.Update_Atom_Pair(1);
    // The line is laid horizontal: Rot -10 (wrapped 350), equal y.
    EXPECT_NEAR(LeadingDouble(w.v.t.rot), 350.0, 1e-2);
    EXPECT_EQ(w.v.t.atom1Y, w.v.t.atom2Y);
    EXPECT_EQ(w.v.t.projected, "3.000");
    // Steep pair: the vertical rule.
    EXPECT_DOUBLE_EQ(CrystalViewModel::Angle_To_Vertical(0, 0, 0.001, 1), std::atan2(-0.001, -1.0));
    EXPECT_DOUBLE_EQ(CrystalViewModel::Angle_To_Vertical(0, 0, 1, 0.01), 1.57079632675);
    EXPECT_DOUBLE_EQ(CrystalViewModel::Angle_To_Horizontal(0, 0, 0.01, 1), 1.57079632675);
    // A pair 35 degrees steep after Rot is neither near horizontal nor near
    // vertical by the half rule: Rot stays.
    View s({{0.5f, 0.5f, 0.5f}, {0.5f + 0.3f * std::cos(30 * 0.0174532925f), 0.5f + 0.3f * std::sin(30 * 0.0174532925f), 0.5f}});
    s.v.m_atom2Pos = 1;
    s.v.t.rot = "5";
    s.v.ApplyPolar();
    s.v.Update_Atom_Pair(1);
    EXPECT_EQ(s.v.t.rot, "5.00");
}

TEST(MouseDrags, RightDragTurnsInPlaneOneDegreePerPixel)
{
    View w({{0.3f, 0.5f, 0.5f}});
    w.v.Right_Drag_To(100, 10.0, 70);
    EXPECT_EQ(w.v.t.rot, "40.00");
    w.v.Right_Drag_To(100, 10.0, 130);
    EXPECT_EQ(w.v.t.rot, "340.00");
}

TEST(MouseDrags, LeftDragTiltsTowardsTheDragDirection)
{
    View w({{0.3f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.9f}});
    w.v.m_tilt0 = w.v.m_azimuth0 = w.v.m_rot0 = 0.0;
    // 90 pixels to the right: the atom on top (+z, towards the viewer)
    // turns to the right.
    w.v.Left_Drag_To(100, 100, 190, 100);
    EXPECT_EQ(w.v.t.amp, "90.00");
    EXPECT_EQ(w.v.t.dir, "0.00");
    EXPECT_EQ(w.v.t.rot, "0.00");
    for (const AtomDrawRecord& d : w.v.m_draw)
        if (d.positionIndex == 1) {
            EXPECT_NEAR(d.x, 0.4, 1e-6);
            EXPECT_NEAR(d.z, 0.0, 1e-6);
        }
    // The drag is composed from the press: two partial moves end where one does.
    View a({{0.2f, 0.6f, 0.7f}}), b({{0.2f, 0.6f, 0.7f}});
    a.v.m_tilt0 = b.v.m_tilt0 = 20.0;
    a.v.m_azimuth0 = b.v.m_azimuth0 = 40.0;
    a.v.Left_Drag_To(0, 0, 10, 5);
    a.v.Left_Drag_To(0, 0, 30, -20);
    b.v.Left_Drag_To(0, 0, 30, -20);
    EXPECT_EQ(a.v.t.amp, b.v.t.amp);
    EXPECT_NEAR(a.v.m_draw[0].x, b.v.m_draw[0].x, 1e-12);
}

TEST(MouseWheel, StepsTheFocusedField)
{
    View w({{0.3f, 0.5f, 0.5f}});
    using F = CrystalViewModel::WheelFollowUp;
    const struct {
        int target, delta;
        std::string CrystalViewTexts::*text;
        const char* before;
        const char* after;
        F follow;
    } cases[] = {
        {1, 120, &CrystalViewTexts::amp, "0.0", "2.00", F::Repaint},
        {3, -120, &CrystalViewTexts::rot, "10", "8.00", F::Repaint},
        {4, 120, &CrystalViewTexts::lightX, "-0.3", "-0.20", F::Repaint},
        {10, 120, &CrystalViewTexts::mag, "0.3", "0.31", F::ApplyPolar},
        {12, -120, &CrystalViewTexts::v, "1", "0.90", F::ApplyUVW},
        {14, 120, &CrystalViewTexts::size, "8", "9", F::ApplyPolar},
        {14, 60, &CrystalViewTexts::size, "8", "8", F::ApplyPolar},
        {16, 120, &CrystalViewTexts::originY, "0.5", "0.5250", F::ApplyPolar},
        {0, 120, &CrystalViewTexts::mag, "0.3", "0.3", F::None},
    };
    for (const auto& c : cases) {
        w.v.m_tilt = 0.0;
        w.v.m_light = {-0.3, -0.3, 1.0};
        w.v.t.*c.text = c.before;
        w.v.m_wheelTarget = c.target;
        EXPECT_EQ(w.v.Wheel(c.delta), c.follow) << c.target;
        EXPECT_EQ(w.v.t.*c.text, c.after) << c.target;
    }
}
