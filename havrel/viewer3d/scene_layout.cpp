/*
 * Turns the crystal view model into a flat list of drawing primitives for a W x H picture. For
 * each draw record it places the atom's sprite or disc and, when CRYSTAL is on and no pick, wheel
 * or drag is active, sprites for periodic copies. It then adds the cell edges, axes, rotation
 * lines and scan box as requested. Positions are zoom x height pixels measured from the picture
 * centre, and the cell vectors are taken relative to corner 3.
 */
#include "havrel/viewer3d/scene_layout.h"

#include <algorithm>

#include "havrel/core/leading_number.h"
#include "havrel/viewer3d/crystal_view_model.h"

using namespace view3d;

namespace {

// Right and bottom are exclusive bounds, matching the picture size.
struct Rect {
    int left, top, right, bottom;
};

// The test is strict and shrinks the rectangle by the margin on every side. Example: with margin
// 20 in a 400-wide picture, x must lie in 21 .. 379.
bool Sprite_Inside(int x, int y, const Rect& r, int margin)
{
    return x - margin > r.left && x + margin < r.right && y - margin > r.top && y + margin < r.bottom;
}

struct Pt {
    int x, y;
};

} // namespace

// Example: sprite size 40, max Z 79 and Z 8 give 320 / 79 = 4 pixels. Any Z below 1, and a max Z
// below 1, count as 1.
int SpriteDiameter(const CrystalViewModel& view, int atomicNumber)
{
    const int maxZ = std::max(1, view.m_maxZ);
    const int z = std::max(1, atomicNumber);
    return std::max(0, (view.m_spriteSize * z) / maxZ);
}

std::vector<ScenePrimitive> LayoutScene(const CrystalViewModel& view, int W, int H, bool crystalChecked)
{
    std::vector<ScenePrimitive> out;
    const Rect R{0, 0, W, H};
    const int cx = (R.left + R.right) / 2, cy = (R.top + R.bottom) / 2;
    // One unit of model length spans zoom x H pixels, so zoom 0.1 in a 600-high picture gives 60
    // pixels per unit.
    const double zH = view.m_zoom * H;
    const Vec3& A = view.m_cellCorners[0];
    const Vec3& B = view.m_cellCorners[1];
    const Vec3& C = view.m_cellCorners[2];
    const Vec3& O = view.m_cellCorners[3];
    // Cell vectors a, b and c in pixels, taken from corner 3, which is the origin. The copies are
    // shifted by integer combinations of these.
    const double ax = zH * (A[0] - O[0]), ay = zH * (A[1] - O[1]);
    const double bx = zH * (B[0] - O[0]), by = zH * (B[1] - O[1]);
    const double cxv = zH * (C[0] - O[0]), cyv = zH * (C[1] - O[1]);

    // The pen can change inside the loop, because a record with flag 2 switches it to blue for
    // every later record's disc.
    uint32_t pen = view.m_sphere ? kPenRed : kPenBlue;
    // Copies are drawn only while the view is at rest, which keeps drags, wheel steps and picking
    // light.
    const bool copies = crystalChecked && view.m_pickMode == 0 && view.m_wheelTarget == 0 && view.m_leftDrag == 0 &&
                        view.m_rightDrag == 0;
    // Repeat texts are clamped to 0 .. 50. A value of 3 gives offsets -3 .. 3, or 343 offsets per
    // atom over the three axes.
    const int na = std::clamp(LeadingInt(view.t.repeatA), 0, 50);
    const int nb = std::clamp(LeadingInt(view.t.repeatB), 0, 50);
    const int nc = std::clamp(LeadingInt(view.t.repeatC), 0, 50);
    // The scale is truncated to whole pixels for atom positions, while the lines below use the
    // unrounded zH.
    const int S = static_cast<int>(zH);
    const int margin = view.m_spriteSize;

    for (const AtomDrawRecord& rec : view.m_draw) {
        const int d = SpriteDiameter(view, rec.atomicNumber);
        const int h = d / 2;
        // Top-left of a box 2h+2 wide centred on the scaled position. Example: d 9 gives h 4, so
        // the box starts 5 pixels before the centre.
        const int x = static_cast<int>(S * rec.x) - h - 1;
        const int y = static_cast<int>(S * rec.y) - h - 1;
        const int px = cx + x, py = cy + y;
        // The margin uses the largest sprite size, so an atom near the edge is dropped whole
        // rather than clipped.
        if (Sprite_Inside(px, py, R, margin) && rec.flag != kHiddenAtomFlag) {
            ScenePrimitive e{ScenePrimitive::Ellipse, px, py, px + 2 * h + 2, py + 2 * h + 2, pen, rec.drawIndex};
            if (view.m_sphere)
                out.push_back({ScenePrimitive::Sprite, px, py, d + 2, 0, 0, rec.drawIndex});
            else
                out.push_back(e);
            // Flag 1 pushes a second copy of the same outline. Flag 2 adds a green outline over
            // it.
            if (rec.flag == 1) {
                out.push_back(e);
            } else if (rec.flag == 2) {
                e.rgb = kPenGreen;
                out.push_back(e);
                pen = kPenBlue;
            }
        }
        // Copies depend only on their own inside test, so they appear even when the atom itself
        // fell outside the picture.
        if (copies) {
            for (int i = -na; i <= na; ++i)
                for (int j = -nb; j <= nb; ++j)
                    for (int k = -nc; k <= nc; ++k) {
                        // Offsets are rounded half away from zero, so a copy 2.5 pixels along
                        // lands 3 pixels away and one at -2.5 lands -3 away.
                        const int dx = Round_Half_Away(k * cxv + i * ax + j * bx);
                        const int dy = Round_Half_Away(k * cyv + i * ay + j * by);
                        if (Sprite_Inside(px + dx, py + dy, R, margin))
                            out.push_back({ScenePrimitive::Sprite, px + dx, py + dy, d + 2, 0, 0, -1});
                    }
        }
    }

    auto screen = [&](const Vec3& p) { return Pt{static_cast<int>(zH * p[0]) + cx, static_cast<int>(zH * p[1]) + cy}; };
    auto line = [&](Pt a, Pt b, uint32_t rgb) { out.push_back({ScenePrimitive::Line, a.x, a.y, b.x, b.y, rgb, -1}); };

    const Pt pA = screen(A), pB = screen(B), pC = screen(C), pO = screen(O);
    // Corner indices: 4 is a+c, 5 is b+c, 6 is a+b and 7 is a+b+c, which the edge list below
    // relies on.
    const Pt pAC = screen(view.m_cellCorners[4]), pBC = screen(view.m_cellCorners[5]);
    const Pt pAB = screen(view.m_cellCorners[6]), pABC = screen(view.m_cellCorners[7]);
    // Twelve edges: three from the origin, then three from each of the a+b, a+c and b+c corners.
    if (view.m_showUnitCell) {
        line(pO, pA, kPenGrey);
        line(pO, pB, kPenGrey);
        line(pO, pC, kPenGrey);
        line(pAB, pA, kPenGrey);
        line(pAB, pB, kPenGrey);
        line(pAB, pABC, kPenGrey);
        line(pAC, pA, kPenGrey);
        line(pAC, pC, kPenGrey);
        line(pAC, pABC, kPenGrey);
        line(pBC, pB, kPenGrey);
        line(pBC, pC, kPenGrey);
        line(pBC, pABC, kPenGrey);
    }
    if (view.m_showAxes) {
        line(pO, pA, kPenOlive);
        line(pO, pB, kPenOlive);
        line(pO, pC, kPenOlive);
    }
    if (view.m_showRotation) {
        // Unlike screen, these helpers add no centre offset, because the whole set is shifted at
        // once below.
        auto half = [&](const Vec3& p, const Vec3& q) {
            return Pt{static_cast<int>(0.5 * zH * (p[0] + q[0])), static_cast<int>(0.5 * zH * (p[1] + q[1]))};
        };
        auto along = [&](const Vec3& p, const Vec3& q) {
            return Pt{static_cast<int>(zH * (p[0] - q[0])), static_cast<int>(zH * (p[1] - q[1]))};
        };
        const Pt s1 = half(A, C), v1 = along(B, O);
        const Pt e1{s1.x + v1.x, s1.y + v1.y};
        const Pt s2 = half(B, C), v2 = along(A, O);
        const Pt s3 = half(A, B), v3 = along(C, O);
        // The shift puts the midpoint of the first line at the picture centre, and the other two
        // lines get the same shift.
        const int dx = -(s1.x + e1.x) / 2 + cx, dy = -(s1.y + e1.y) / 2 + cy;
        line({s1.x + dx, s1.y + dy}, {e1.x + dx, e1.y + dy}, kPenRed);
        line({s2.x + dx, s2.y + dy}, {s2.x + v2.x + dx, s2.y + v2.y + dy}, kPenRed);
        line({s3.x + dx, s3.y + dy}, {s3.x + v3.x + dx, s3.y + v3.y + dy}, kPenRed);
    }
    // Corners 0 to 3 form one face and 4 to 7 the other, drawn as two loops joined by four edges.
    // A red circle 10 pixels across marks corner 4.
    if (view.m_boxShown) {
        Pt K[8];
        for (int i = 0; i < 8; ++i)
            K[i] = screen(view.m_boxCorners[i]);
        line(K[0], K[1], kPenTeal);
        line(K[1], K[3], kPenTeal);
        line(K[3], K[2], kPenTeal);
        line(K[2], K[0], kPenTeal);
        line(K[4], K[5], kPenTeal);
        out.push_back({ScenePrimitive::Ellipse, K[4].x - 5, K[4].y - 5, K[4].x + 5, K[4].y + 5, kPenRed, -1});
        line(K[5], K[7], kPenTeal);
        line(K[7], K[6], kPenTeal);
        line(K[6], K[4], kPenTeal);
        line(K[4], K[0], kPenTeal);
        line(K[5], K[1], kPenTeal);
        line(K[6], K[2], kPenTeal);
        line(K[7], K[3], kPenTeal);
    }
    return out;
}
