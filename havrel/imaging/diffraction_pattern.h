#pragma once
// The picture of a diffraction window without the window: which beams of the
// pattern become spots, where, how large, the text written beside each, the
// objective-aperture and phase-plate circles, the three-band palette of the
// drawn pattern, the statistics, and the renderers of CBED patterns into
// 8-bit, 16-bit and float images.
//
// Screen geometry of the spot pattern (S x S picture, centre S/2, Y up): with
// dx, dy the reciprocal steps of the two grid axes, gamma* the angle between
// them and rho the rotation of the image geometry, beam (h, k) sits at
//   x = trunc(M (dx h sin(gamma* - rho) - sin rho dy k))
//   y = trunc(M (dy k cos rho + dx h cos(gamma* - rho)))
// M in display pixels per 1/A: the second axis points up the screen when
// rho = 0 and the first lies at gamma* from it (clockwise).

#include <cstdint>
#include <string>
#include <vector>

#include "havrel/imaging/diffraction_record.h"

class CDIB;
struct RGBQUAD;

// Label modes of the "Diff Condition" panel (as the structure-factor map).
enum DiffLabelMode : int {
    kDiffLabelHkl = 0,        // " h k l"
    kDiffLabelAmplitude = 1,  // "Amplitude"
    kDiffLabelPhase = 2,      // "Phase (pai)"
    kDiffLabelDSpacing = 3,   // "d-spacing"
    kDiffLabelNone = 4,       // "No index"
};

// What the "Diff Condition" panel keeps and the drawing reads.
struct DiffDisplayOptions {
    int32_t labelMode = kDiffLabelNone;
    int32_t showAperture = 1;
    int32_t showPhasePlate = 1;
    // 1 while the phase plate of the newest image window is switched on.
    int32_t phasePlateActive = 0;
};

// The panel's limits on Apply and its field ranges.
inline constexpr double kDiffMagMin = 10.0, kDiffMagMax = 10000.0;
inline constexpr double kMinIntensityMin = 0.001, kMinIntensityMax = 20.0;
// Magnification and minimum intensity limited to 10..10000 and 0.001..20 (a
// value that is not a number takes the lower bound).
double ClampDiffMag(double mag);
double ClampMinIntensity(double minIntensity);

// sign(x) * trunc(|x| + 0.5), sign(0) = +1.
int Round_Half_Away(double x);

// One spot of the pattern.
struct DiffSpot {
    int h = 0, k = 0;     // signed grid indices
    int x = 0, y = 0;     // offset of the centre from the picture centre, Y up
    int radius = 1;
    std::string label;    // empty with "No index"
};

// f = 4 / log10(max 1e5 + 1). A maximum for which that logarithm is not
// positive (zero, negative, not a number) gives 0: every spot then has
// radius 1 (the neutral picture).
double PatternRadiusFactor(double patternMax);
// trunc(f log10(I 1e5 + 1)), at least 1 and at most 4.
int PatternSpotRadius(double radiusFactor, double intensity);

// The factor the intensities of a pattern are drawn with: 1, unless its
// strongest beam lies at or below the lowest threshold the panel can set
// (0.0005 x kMinIntensityMin), where no setting would show a spot; such a
// pattern (the values of a run scaled far down) is drawn as the same
// pattern with its strongest beam at the incident intensity, 1. The
// threshold and the radii take the intensities times this factor; the
// labels show them as they are.
double PatternDrawingScale(double patternMax);

// Labels of beam (h, k) of `d`.
// The Miller indices h axisX + k axisY, one blank between them.
std::string Label_Hkl(const DiffractionRecord& d, int h, int k);
// sqrt(I) in "%.3lf".
std::string Label_Amplitude(const DiffractionRecord& d, int h, int k);
// atan2(Im, Re) in single precision over pi in "%.3lf" (+-0.5 for Re = 0).
std::string Label_Phase(const DiffractionRecord& d, int h, int k);
// 1 / |g| in A in "%.3lf"; "0.000" for the transmitted beam.
std::string Label_DSpacing(const DiffractionRecord& d, int h, int k);
std::string DiffLabel(const DiffractionRecord& d, int mode, int h, int k);

// The spots in drawing order: rows j = 0 .. maxK - 1, columns
// i = 0 .. maxH - 1, for each the beams (i, j), (-i-1, j), (-i-1, -j-1),
// (i, -j-1); a beam is kept when I > 0.0005 minIntensity (single precision)
// and its centre lies inside the half of the picture on its own side.
// maxH and maxK are limited to what the grid holds (nx/2, ny/2).
std::vector<DiffSpot> DiffPatternSpots(const DiffractionRecord& d, int labelMode);

// A circle of the overlays: centre offset from the picture centre (screen
// coordinates: x right, y down) and radius; the colour-table entry of its pen.
struct DiffCircle {
    int cx = 0, cy = 0, radius = 0;
    int colourEntry = 0;
};
// The objective aperture, shifted by its misalignment (colour entry 0).
DiffCircle ApertureCircle(const DiffractionRecord& d);
// The inner (colour entry 4) and outer (entry 9) circle of the phase plate.
DiffCircle PhasePlateInnerCircle(const DiffractionRecord& d);
DiffCircle PhasePlateOuterCircle(const DiffractionRecord& d);

// The palette of a drawn pattern: entry 0 black, 1..79 (R 0, G 200, B 200),
// 80..159 (0, i, 200), 160..254 (200, 0, 0), 255 white.
void SetDiffPatternPalette(RGBQUAD* palette);
// The pattern's 8-bit image from the drawn picture (`bgrx`: size rows top
// row first, 4 bytes per pixel blue, green, red, unused; `stride` bytes per
// row): grey level (B + G + R) / 3, rows turned bottom-up, the pattern
// palette. False (dib unchanged) when the image cannot be made.
bool PatternPictureToDib(const uint8_t* bgrx, int size, int stride, CDIB& dib);
// The same with the palette `setPalette` makes (the Fhkl map's pictures too).
bool GrayPictureToDib(const uint8_t* bgrx, int size, int stride, void (*setPalette)(RGBQUAD*), CDIB& dib);

// Mean, maximum (from 0) and minimum (from 1e10) of the intensity.
void Pattern_Stats(DiffractionRecord& d);
// The same over buffer accumIndex of table B (nothing when it is absent).
void Accum_Stats(DiffractionRecord& d);

// dib pixel i = trunc(I[i] brightness 255 / patternMax), limited to 255; a
// maximum that is not positive gives 0. The dib must hold nx x ny pixels.
void Render_Intensity_8bit(const DiffractionRecord& d, double brightness, CDIB& dib);

// CBED renderers. The source is buffer accumIndex of table B when that
// buffer holds a pattern (a one-slice run's only record included), else the
// intensity (the statistics are refreshed
// from the source). `displayMax` is the application's display maximum of
// diffraction patterns: used when positive, else patternMax. An output
// pixel (r, c) reads the centred source at row Round_Half_Away((r - ny/2) fr)
// + ny/2 and column Round_Half_Away((c - nx/2) fc) + nx/2, fr = 10.24 /
// (nx dy z), fc = 10.24 / (nx dx z), and is 0 outside it: the picture spans
// 10.24 / z 1/A over nx pixels. A zoom or step that is not positive, or a
// scale maximum that is not positive, gives an all-zero picture.
// 8-bit into `dib` (nx x ny, rows as stored): b 255 / sqrt(Imax) sqrt(I) or
// b 255 / Imax I, truncated, at most 255.
void Render_Pattern_8bit(DiffractionRecord& d, CDIB& dib, double zoom, double brightness, bool sqrtMode,
                         double displayMax);
// 16-bit: nx rows of ny values, row r stored at row nx - 1 - r; 65535 /
// sqrt(Imax) sqrt(I) or 65535 / Imax I, at most 65535. `out` is resized.
// `brightness` multiplies the full scale (the values still stop at 65535).
void Render_Pattern_16bit(DiffractionRecord& d, std::vector<uint16_t>& out, double zoom, bool sqrtMode,
                          double displayMax, double brightness = 1.0);
// Float: the same geometry and flip; sqrt(I) or I.
void Render_Pattern_Float(DiffractionRecord& d, std::vector<float>& out, double zoom, bool sqrtMode);
