#pragma once
// What a cluster window shows and writes, without the window: its title, the
// texts of its Mis-uvw dialog, the grey picture of its projected potential,
// the pictures of the real and absorptive potentials of the beam
// simulator's records, the text file that goes with an exported picture, and
// the intensity sums of a result wave.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "havrel/multislice/cluster_specimen.h"

class CDIB;

// A double written with `digits` significant digits in the shortest form
// (an exponent only for very large or very small values), in the C locale; a
// whole number keeps its decimal point ("200."). Not the condition dialogs'
// FormatSignificant (number_display.h), which writes 0.02508 as 2.508e-02.
std::string FormatGeneralDigits(double value, int digits);

// "Phase Grtng: " + name + zone label + " kv=" + voltage / 1000 with 6
// significant digits.
std::string PhaseGratingTitle(const std::string& name, const std::string& zoneLabel, double voltage);

// ---- Mis-uvw ----

// The 14 texts of the dialog's "cf:" block, in control order 1164 .. 1177:
// direction of e1 ("0.0"), direction of e2 (gamma* in degrees), h k l of g1,
// h k l of g2, |e1| = 1/|g1|, 180 lambda |g1| / pi, 1000 lambda |g1|,
// |e2|, 180 lambda |g2| / pi, 1000 lambda |g2|. Numbers with 4 significant
// digits; the indices as decimal integers.
inline constexpr int kMisTiltFirstText = 1164;
inline constexpr int kMisTiltTextCount = 14;
std::array<std::string, kMisTiltTextCount> MisTiltTexts(const ClusterSpecimen& specimen);

// ---- Pictures ----

// The potential shown, drawn into `dib` (dispSize square): rotated by the
// zone's rotation, on the oblique grid at dispMag pixels per angstrom,
// shifted by (shiftX, shiftY) grid pixels; the strongest potential black,
// zero white; the grid repeats. Image row r is shown r-th from the top. False
// (the picture left blank white when it could be made) when the record
// cannot be drawn: no grid, no potential, or a degenerate geometry.
bool RenderProjectedPotential(const ClusterSpecimen& specimen, CDIB& dib);

// The beam simulator's view of a record's potentials: the STEM panel's
// "Mag" and "Bright", its entrance-beam position and scan area (angstrom),
// and the result window's scan step (angstrom per scan point).
struct PotentialPatternView {
    double mag = 1.0;
    double bright = 1.0;
    double entranceX = 0.0, entranceY = 0.0;
    double scanX = 0.0, scanY = 0.0;
    double scanStep = 1.0;
};

// potRe and potIm into `re` and `im` (both of the size of `im`): their six
// statistics first (maxima from 0, minima from 1e10, means), stored in the
// record; then every pixel, the real part scaled by Bright 255 / max and
// the absorptive part by Bright 255 / (max - min) above its minimum (0
// when that range is none: below 1e-8, or below 1e-8 of the values' size
// where they stay under 1), each clamped to 0..255. "No pointer asgined. "
// and false when either grid is missing; false without a message when the
// view cannot be drawn (no picture, a scan step or magnification not above
// 0).
bool RenderPatternToDib(ClusterSpecimen& specimen, const PotentialPatternView& view, CDIB& re, CDIB& im);

// ---- The text file of an exported picture ----

// The text file that goes with an exported picture: the same path with the
// file name's own extension replaced by ".txt" (a dot in a folder name plays
// no part; a name without an extension gets ".txt" appended).
std::filesystem::path PotentialTextPath(const std::filesystem::path& picture);

// Its lines: the structure name, "Projected potential along of the one
// unit", "Pixel size(A) = " 1/dispMag ("%.4lf"), and the largest potential:
// in volts ("%.4lf (volt)") when the record knows the factor that turns its
// potential into volts (potentialShownVolts), else the value as it is held,
// labelled "(sum of scattering factors)".
std::vector<std::string> PotentialTextLines(const ClusterSpecimen& specimen);

// Those lines, each ended by CR LF.
std::string PotentialText(const ClusterSpecimen& specimen);
// Writes those lines, each ended by CR LF, replacing the file as a whole.
// False when it could not be written.
bool WritePotentialText(const std::filesystem::path& path, const ClusterSpecimen& specimen);

// ---- Intensity sums of a result wave ----

struct IntensityStats {
    double mean = 0.0;
    double max = 0.0;
    double min = 1e10;
};

// out = re^2 + im^2 for every pixel of an nx x ny grid, in place
// (`centred` false) or with the zero frequency moved to the centre (pixel
// (i, j) written to ((i + nx/2) mod nx, (j + ny/2) mod ny)); mean, maximum
// and minimum start at 0, 0 and 1e10; mean = sum / (nx ny).
IntensityStats ComputeIntensitySums(const float* re, const float* im, int nx, int ny, float* out, bool centred);
