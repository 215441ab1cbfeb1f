#pragma once
// What one paint of the 3-D crystal view draws, in order, in the pixel
// coordinates of the off-screen picture (x right, y down; the picture is
// flipped vertically when it reaches the screen, so the view's y points up):
// sphere sprites and outlined discs of the atoms far to near, their periodic
// copies, the cell edges, the a, b, c axes, the centre lines and the
// scan-area box. The window layer paints the list.

#include <cstdint>
#include <vector>

class CrystalViewModel;

struct ScenePrimitive {
    enum Kind { Sprite, Ellipse, Line };
    Kind kind = Line;
    // Sprite: top-left (x0, y0), size x1 x x1. Ellipse: bounding rectangle
    // (x0, y0)-(x1, y1), right and bottom edge excluded, filled white.
    // Line: from (x0, y0) to (x1, y1).
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t rgb = 0; // pen colour 0xRRGGBB (ellipses and lines)
    int drawIndex = -1; // the atom's record number (sprites and ellipses), -1 for copies and lines
};

inline constexpr uint32_t kPenRed = 0xFF0000, kPenGreen = 0x00FF00, kPenBlue = 0x0000FF, kPenOlive = 0xA5A520,
                          kPenGrey = 0xA5A5A5, kPenTeal = 0x008080;

// The primitives of a paint into a width x height picture; `crystalChecked`
// is the CRYSTAL check box (periodic copies).
std::vector<ScenePrimitive> LayoutScene(const CrystalViewModel& view, int width, int height, bool crystalChecked);

// The sprite's diameter for an atomic number: (sprite size x Z) / max Z,
// integer arithmetic; an unknown element (Z < 0) or a model without a known
// element (max Z 0) draws as the smallest element would, never negative.
int SpriteDiameter(const CrystalViewModel& view, int atomicNumber);
