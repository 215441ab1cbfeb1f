#pragma once
// Circular masks on a Fourier-transform window's display. Client pixel
// (px, py) of a W x H window (W = Nx, H = Ny) is the frequency offset
// (px - W/2, py - (H/2 - 1)); the array element of frequency (kx, ky) is
// column kx mod Nx, row (-ky) mod Ny (the display is quadrant-swapped and its
// bitmap rows run bottom-up).

#include <string>
#include <vector>

#include "havrel/imageproc/ft_data.h"

enum FtMaskKind { kMaskSingle = 0, kMaskPair = 1, kMaskQuad = 2, kMaskHex = 3, kMaskNotYet = 4 };

inline constexpr const char* kMaskUnknownSignMessage = "I don't know this sign....";
inline constexpr const char* kMaskUnknownKindMessage = "Sorry...I don't know this kind of Mask.";
inline constexpr const char* kMaskApplyUnknownSignMessage = "Sorry, Idon't know this sign...";

struct MaskRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct FtMask {
    int index = 0;       // position in the list when made; not renumbered
    int radius = 0;      // client pixels
    int sign = 0;        // 0 adds, 1 subtracts
    int kind = kMaskSingle;
    double divisor = 1.0;  // the dialog's 1/MTF
    int cx = 0, cy = 0;    // centre, client pixels
    MaskRect square;       // centre +- radius
};

struct MaskPoint {
    int x = 0, y = 0;
};

// The window's list: records and the 1-based current index (0: none).
struct FtMaskList {
    std::vector<FtMask> masks;
    int current = 0;
    int Count() const { return static_cast<int>(masks.size()); }
    FtMask* Current() { return current >= 1 && current <= Count() ? &masks[static_cast<std::size_t>(current - 1)] : nullptr; }
};

// Turns p about c by `degrees` (pi = 3.141592654), each coordinate truncated.
MaskPoint Rotate_Point(MaskPoint p, MaskPoint c, double degrees);
// The same turn with the cosine and sine of the angle taken once (as
// Rotate_Point takes them): the same point.
MaskPoint Rotate_Point(MaskPoint p, MaskPoint c, double cosine, double sine);
// A new record. Single: centre (W/2, H/2), radius the truncated distance of
// the click from it (size unused); other kinds: centre the click, radius size.
void Init_Mask(FtMask& mask, int index, int size, int sign, int kind, double divisor, MaskPoint click, int width,
               int height);
// Appends a record made at `click` and makes it current.
void Add_Mask(FtMaskList& list, int size, int sign, int kind, double divisor, MaskPoint click, int width, int height);
// The current record's bounding square := centre +- radius.
void Set_Mask_Corners(FtMaskList& list);
// Removes the current record; the current index stays unless beyond the count.
void Delete_Mask(FtMaskList& list);
// The centres of the circles drawn for `mask` about C = (W/2, H/2 - 1), in
// drawing order; empty for NotYet (and for an unknown kind, after
// kMaskUnknownKindMessage).
std::vector<MaskPoint> MaskCircleCentres(const FtMask& mask, int width, int height);
// The masked transform: target := sum over records of sign * source / divisor
// at the elements under each circle and its symmetric copies; then the zero
// frequency times amp * exp(i pi phase). Target gets source's size.
// With a `control` (may be null) the arrays are made and each mask's rows
// summed in bands with a check point before each and the bar moved (a mask
// a share of the bar by its rows); false when stopped there (`target` is
// then as it was, or half summed).
bool Apply_Masks(const FtData& source, const FtMaskList& list, double amp, double phase, FtData& target,
                 RunControl* control = nullptr);
// The CTF correction of a masked transform: elements whose |t| >= 0.01 are
// multiplied by -t / (t^2 + 0.01), t the table entry at the element's radius.
// The rows in bands (check points of `control`, may be null), each band's
// over the cores; false when stopped.
bool Apply_CTF_Mask(FtData& data, const std::vector<double>& ctfTable, RunControl* control = nullptr);
// The end of the CTF overlay's direction line after dragging to (x, y):
// on the circle of radius Nx/2 - 5 about (Nx/2 - 5, Nx/2 - 5); unchanged
// when the pointer is on the centre.
MaskPoint DragMarkerEnd(MaskPoint current, int x, int y, int nx, int ny);
