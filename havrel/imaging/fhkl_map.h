#pragma once
// The picture of a structure-factor window without the window: which
// reflections of the zone-axis grid become discs, where, how large, and the
// text written beside each; the zoom by the mouse wheel; the 8-bit image with
// its marking palette made from the drawn picture.
//
// Screen geometry: g2 points up the screen and g1 lies at the angle gamma*
// from it, so reflection (h', k') = h' g1 + k' g2 sits at
//   X = trunc(mag |g1| h' sin gamma*),  Y = trunc(mag (|g2| k' + |g1| h' cos gamma*))
// from the centre of the S x S picture (Y up), mag in pixels per 1/A.

#include <cstdint>
#include <string>
#include <vector>

#include "havrel/gpu/structure_factors.h"

class CDIB;
struct RGBQUAD;

// Label modes of the "Diff Condition" panel.
enum FhklLabelMode : int {
    kLabelHkl = 0,        // " h k l"
    kLabelAmplitude = 1,  // "Amplitude"
    kLabelPhase = 2,      // "Phase (pai)"
    kLabelDSpacing = 3,   // "d-spacing"
    kLabelNone = 4,       // "No index"
};

// The zoom range of the map (display pixels per 1/A) and the wheel's step.
inline constexpr double kFhklMinMag = 10.0;
inline constexpr double kFhklMaxMag = 10000.0;
inline constexpr double kFhklWheelStep = 10.0;

// The scale of the Fourier coefficient of the potential: 47.87774 |F| / Omega (V).
inline constexpr double kPotentialScale = 47.87774;

// One disc of the map.
struct FhklSpot {
    int hp = 0, kp = 0;   // grid indices h', k' (signed)
    int x = 0, y = 0;     // offset of the centre from the picture centre, Y up
    int radius = 1;
    std::string label;    // empty with "No index"
};

// What the map is drawn with.
struct FhklMapView {
    double mag = 80.0;           // pixels per 1/A
    double minIntensity = 1.0;   // a reflection is drawn when |F|^2 is greater
    int labelMode = kLabelNone;
    int size = 512;              // side S of the picture
};

// kR = 4 / log10(max |F|^2). A maximum whose logarithm is not positive (zero,
// at most 1, not a number) gives 0: every disc is then drawn with radius 1.
double FhklRadiusFactor(double maxIntensity);
// trunc(kR log10 v), never below 1 (also for v below 1, where the logarithm
// is negative, and for kR = 0).
int FhklSpotRadius(double radiusFactor, double intensity);

// The factor the |F|^2 of a map are drawn with: 1, unless its strongest
// lies at or below the lowest minimum intensity the panel can set
// (kMinIntensityMin), where no setting would show a disc (no crystal's map
// does; a map of values scaled far down may): such a map is drawn as the
// same map with its strongest at kFhklDrawnMaximum. The threshold and the
// radii take the values times this factor; the labels show them as they are.
inline constexpr double kFhklDrawnMaximum = 1e4;
double FhklDrawingScale(double maxIntensity);

// The grid column (row) of the signed index h' in FFT order: h' or n + h'.
int FhklGridIndex(int signedIndex, int n);

// Labels of reflection (h', k') of `map`.
// " h k l": the Miller indices h' g1 + k' g2, one blank between them.
std::string FhklLabelHkl(const StructureFactorMap& map, int hp, int kp);
// 47.87774 |F| / Omega with |F| the single-precision root of |F|^2, 4 significant digits.
std::string FhklLabelAmplitude(const StructureFactorMap& map, int hp, int kp);
// atan2(Im F, Re F) in single precision over pi, "%.3lf".
std::string FhklLabelPhase(const StructureFactorMap& map, int hp, int kp);
// 1 / |h' g1 + k' g2| in A, "%.3lf"; "0.000" at the origin.
std::string FhklLabelDSpacing(const StructureFactorMap& map, int hp, int kp);
// The label of `mode`; empty for "No index" (and for an unknown mode).
std::string FhklLabel(const StructureFactorMap& map, int mode, int hp, int kp);

// The drawing range: h' from -(nx/4 - 1) to nx/4 - 2 (one more index on the
// negative side), k' likewise with ny.
struct FhklIndexRange {
    int hMin = 0, hMax = -1, kMin = 0, kMax = -1;
};
FhklIndexRange FhklDrawingRange(const StructureFactorMap& map);

// The discs of the map in drawing order: rows j = 0 .. maxK - 1, columns
// i = 0 .. maxH - 1, and for each the reflections (i, j), (-i-1, j),
// (-i-1, -j-1), (i, -j-1); a reflection is kept when |F|^2 > minIntensity
// and its centre lies inside the half of the picture on its own side.
std::vector<FhklSpot> FhklMapSpots(const StructureFactorMap& map, const FhklMapView& view);

// The magnification after one wheel turn: -10 for a turn towards the user
// (delta < 0), +10 away from the user (delta > 0), kept within 10..10000;
// no change for delta 0.
double FhklWheelZoom(double mag, int wheelDelta);

// The marking palette: entry 0 black, 1..79 (0, i, 0), 80..159 (200, 0, 0),
// 160..254 (0, 0, 200), 255 white.
void SetFhklMapPalette(RGBQUAD* palette);

// The map's 8-bit image from the drawn picture: `bgrx` holds size rows of
// size pixels, top row first, 4 bytes per pixel (blue, green, red, unused),
// `stride` bytes per row. `dib` is re-created size x size with the marking
// palette; each pixel is (blue + green + red) / 3, rows turned bottom-up. So
// the white background stays white, black discs black and pure-blue text
// reads 85, shown red. False (dib unchanged) when the image cannot be made.
bool FhklPictureToDib(const uint8_t* bgrx, int size, int stride, CDIB& dib);
