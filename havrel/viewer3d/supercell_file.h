#pragma once
// The supercell that the 3-D crystal view cuts from the crystal in its
// present orientation: a block of nx repeat units X wide along the screen's
// x axis, ny units Y high along its y axis and Z deep along the viewing
// direction, written as a crystal text file of space group p1 with a
// "Cluster" section. Also the sizes the New Unit cell dialog offers.

#include <cstdint>
#include <optional>
#include <string>

#include "havrel/core/run_control.h"
#include "havrel/viewer3d/view_geometry.h"

struct CrystalModel;

// The view's orientation: the shown cell, tilt and azimuth (degrees) and the
// in-plane rotation Rot (degrees).
struct SupercellView {
    ViewCell cell;
    double tilt = 0.0, azimuth = 0.0, rot = 0.0;
};

// Said when the block would span too many cells of the crystal to be cut
// (a nearly flat cell, a huge block); nothing is written.
inline constexpr const char* kSupercellTooManyCells =
    "The block spans too many cells of this crystal to be cut in this view: choose a smaller block.";

// The file's text (lines end with CR LF). `siteCount` records of the model
// are written (the viewer's site count), and the record count line says so.
// Nothing is made, and `why` receives the message, for a block of more
// atoms than a structure file may hold (kSupercellTooLarge: estimated from
// the volumes first, then counted) or of too many cells to try
// (kSupercellTooManyCells). May throw std::bad_alloc. `control` is given
// the progress and asked every kSupercellCheckTrials positions tried; when
// it stops the run nothing is made and `why` is left empty.
inline constexpr long long kSupercellCheckTrials = 1 << 16;
std::optional<std::string> SupercellFileText(const CrystalModel& model, int siteCount, const SupercellView& view,
                                             double X, double Y, double nx, double ny, double Z,
                                             std::string* why = nullptr, RunControl* control = nullptr);

// The New Unit cell dialog's values.
struct NewUnitCellFields {
    double X = 5.0, Y = 5.0, Z = 20.0;
    int32_t nx = 4, ny = 4;
    int32_t sizeChoice = 2; // 0 L, 1 M, 2 S, 3 SS
    std::string xTotal, yTotal;
    int32_t edited = 0; // 1: X typed, 2: Y typed
};

// Repetitions for the size choice (just over 55, 35 or 25 A, or one unit)
// when the unit exceeds 1 A, and the total texts.
void ShowUnitCellSizes(NewUnitCellFields& f);
