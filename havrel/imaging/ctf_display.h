#pragma once
// The contrast transfer function of linear imaging as the main view's CTF
// display shows it: the transfer function at one spatial frequency with
// every axial aberration (split into the parts even and odd in the
// frequency), beam tilt, the spatial- and temporal-coherence envelopes and
// the phase plate; the curve of its real and imaginary parts along kx, the
// 2-D grey map of its power, real or imaginary part, and the text export.
//
// Opened from the main view, the display computes from the application's TEM
// condition (its defocus, Cs and Cc, voltage, convergence, energy spread and
// phase plate). Opened from an image window, and after every apply or
// activation of an Image Control panel, it computes from the application's
// CTF copies: the aberrations, the derived constants and the phase-plate
// switch of that image window.

#include <array>
#include <string>
#include <functional>
#include <vector>

#include "havrel/core/app_settings.h"
#include "havrel/core/imaging_records.h"

inline constexpr const char* kCtfWindowTitle = "CTF for linear imaging approximation.";
inline constexpr const char* kCtfFileErrorMessage = "Err....";
// Samples of the text export.
inline constexpr int kCtfTextSamples = 2048;

// Modes of the display (the panel's radio group).
enum CtfMode : int { kCtfCurves = 0, kCtfPowerMap = 1, kCtfRealMap = 2, kCtfImaginaryMap = 3 };

// What the display computes from.
struct CtfValues {
    ImagingAberrations aberr{};   // the CTF aberrations (angstrom, radians)
    ImagingConstants imaging{};   // wavelength, envelopes, chi coefficients, phase plate
    int phasePlateOn = 0;
    double aperture = 0.0;        // the frequency range shown (1/angstrom)
};

// The display's values from the application: its CTF copies and `aperture`.
CtfValues CtfValuesFrom(const AppSettings& app, double aperture);

// The display's values of the application's TEM condition: the condition's
// defocus, Cs and Cc (every other aberration 0), its wavelength, voltage,
// convergence, energy spread (FWHM x 1.41421356/2.35) and chromatic factor,
// the application's phase plate, the coefficients derived from them, and
// `aperture`. Leaves the application as it is.
CtfValues CtfValuesOfCondition(const AppSettings& app, double aperture);

// The conditions from the application's TEM condition: the wavelength,
// voltage and convergence of app.ctfImaging, its energy spread (FWHM x
// 1.41421356/2.35) and chromatic factor; app.imageAberrations becomes the
// condition's defocus, Cs and Cc with every other value 0. Returns the
// objective aperture, the display's frequency range. ctfAberrations stay as
// the last panel apply stored them.
double InitCtfConditions(AppSettings& app);

// The chi coefficients, spatialCoef = pi^2 alpha^2/lambda^2 and
// temporalCoef = pi^2 lambda^2 Cc^2 dE^2/V^2/4 x R^2 of `c` from the
// aberrations and c's wavelength, voltage, energy spread and chromatic
// factor (all 0 without a wavelength or voltage).
void CalcCtfCoefficients(const ImagingAberrations& a, ImagingConstants& c);

// The transfer function at (kx, ky) in 1/angstrom, given the two temporal
// factors E+ and E-: (real, imaginary).
std::array<double, 2> CalcCtf(const CtfValues& v, double kx, double ky, double ePlus, double eMinus);
// E+ = exp(-temporalCoef (k^2 + 2 k.t)^2) and E- = exp(-temporalCoef
// (k^2 - 2 k.t)^2), t the beam-tilt vector (tilt cos tiltAz, tilt sin
// tiltAz)/lambda.
std::array<double, 2> TemporalFactors(const CtfValues& v, double kx, double ky);
// CalcCtf with the temporal factors of the beam tilt.
std::array<double, 2> CtfWithTilt(const CtfValues& v, double kx, double ky);

// ---- The curves (mode 0) ----
struct CtfCurveFrame {
    int left = 0, right = 0, top = 0, bottom = 0;
    int y0 = 0;      // the zero line
    int h = 0;       // half height: a value of 1 is h pixels
    double dk = 0.0; // frequency per pixel column
};
// The frame of a W x H picture: W/7 .. 6W/7, H/7 .. 6H/7; the horizontal
// axis runs from 0 to the aperture.
CtfCurveFrame CurveFrame(int width, int height, double aperture);
// (re, im) at k = i dk along kx for i = 0 .. count - 1, with the tilt.
std::vector<std::array<double, 2>> CtfCurve(const CtfValues& v, int count, double dk);

struct CtfMark {
    int x = 0;
    std::string label;
};
// The resolution marks "1/d" (d from 2.0 down in steps of 0.2 while above
// 1/aperture, or from 20 in steps of 2 when 1/aperture is 5 or more), then
// "1/5" and "1/3"; none without a positive aperture.
std::vector<CtfMark> ResolutionMarks(const CtfCurveFrame& f, double aperture);
// The marks whose labels are written: from left to right, a label that would
// come closer than `gap` pixels to the one written before it is left out (its
// dotted line stays). A label of `textWidth` pixels starts 5 pixels left of
// its mark. Returns indices into `marks`, from left to right.
std::vector<std::size_t> LabelledMarks(const std::vector<CtfMark>& marks,
                                       const std::function<int(const std::string&)>& textWidth, int gap = 4);

// ---- The map (modes 1 to 3) ----
struct CtfMapGeometry {
    int side = 0;          // S = trunc(min(W, H)/1.2), at most 512
    int left = 0, top = 0; // the square's top-left corner in the picture
    int cx = 0, cy = 0;    // its centre
    double dk = 0.0;       // 2 aperture / S per pixel
};
CtfMapGeometry MapGeometry(int width, int height, double aperture);
// The grey levels of the S x S square, row by row from its top-left corner;
// -1 where the map sets no pixel. Screen up is positive ky.
std::vector<int> CtfMapLevels(const CtfValues& v, int mode, const CtfMapGeometry& g);
// The grey level of one value: the low byte of trunc(255 (re^2 + im^2)),
// trunc(255 re/2 + 127) or trunc(255 im/2 + 127) for modes 1, 2, 3.
int CtfGreyLevel(int mode, double re, double im);

// ---- "Save to txt" ----
// The text of the export: the conditions, the beam-tilt block when there is
// a tilt, the phase-plate block when the plate is on and its phase is not
// 0, then 2048 lines of index, real and imaginary part (no tilt; E+ = E- =
// exp(-temporalCoef k^4)); lines end with CR LF.
std::string CtfText(const CtfValues& v);
// Writes it; "Err...." and false when the file cannot be written.
bool SaveCtfText(const CtfValues& v, const std::string& path);
