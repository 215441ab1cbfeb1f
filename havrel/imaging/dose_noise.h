#pragma once
// Electron-dose noise: turns a noise-free image into the image a finite
// electron dose records. The image is taken as a probability distribution
// over its pixels; N electrons, proportional to the dose, the imaged area
// and the intensity that passes the objective aperture, land one by one on
// pixels drawn with probability proportional to the pixel's weight (on the
// current GPU device, through a lookup table of one entry per unit of
// weight); then each pixel becomes its count rescaled to the image's range.
//
//   N = trunc(dose x n / mag^2 x I_ap)
//
// n pixels, mag in pixels per angstrom (so the imaged area is n / mag^2
// square angstrom), dose in electrons per square angstrom, I_ap the
// diffraction window's summed beam intensity inside the aperture.
//
// Three kinds of data (weights, and the value of the largest count):
//   bytes (the 8-bit display image): the byte,             255;
//   16-bit values:                   the value,            65535;
//   32-bit floats:                   trunc(200 x value),   200.0.
//
// Safe forms: every call caps the dose as the Image Control panel does
// (dose x n / mag^2 at most 5.24288e8 electrons) and N itself at 5.24288e8;
// a negative or non-finite float weighs 0; weights are summed in 64 bits; a
// failure (a lookup table too large for the device, a refused allocation,
// copy or launch) is reported once and leaves the data unchanged.

#include <cstddef>
#include <cstdint>

#include "havrel/core/tem_condition.h"

struct ImageWindowState;

inline constexpr const char* kDoseNoiseMemoryMessage = "Not enough memory in GPU device";
// The most electrons one noise call draws.
inline constexpr double kDoseElectronCap = 5.24288e8;

enum DoseNoiseKind : int { kDoseNoiseBytes = 0, kDoseNoise16Bit = 1, kDoseNoiseFloat = 2 };

// The dose lowered, when needed, so that dose x pixels / mag^2 does not
// exceed 5.24288e8 (then dose = mag^2 x 5.24288e8 / pixels).
double CapDose(double dose, double pixels, double mag);
// The panel's dose limit: CapDose with the display image's width x height,
// then truncated toward zero to a whole number.
double Limit_Dose(double dose, int width, int height, double mag);

// N = trunc(dose x pixels / mag^2 x apertureIntensity), at most 5.24288e8;
// 0 when the product is not a positive finite number.
uint64_t DoseElectronCount(double dose, double pixels, double mag, double apertureIntensity);

struct DoseNoiseOutcome {
    bool ok = false;          // the data was rewritten (false: unchanged)
    double doseUsed = 0.0;    // the dose after the cap
    uint64_t electrons = 0;   // N
    uint64_t totalWeight = 0; // T, the length of the lookup table
    uint32_t maxCount = 0;    // M, the largest count (0: the data became 0)
};

// The noise over n values of one kind, rewritten in place. With N = 0 or an
// image of zero weight every value becomes 0.
DoseNoiseOutcome Apply_Dose_Noise(double dose, double mag, double apertureIntensity, uint8_t* data, std::size_t n);
DoseNoiseOutcome Apply_Dose_Noise(double dose, double mag, double apertureIntensity, uint16_t* data, std::size_t n);
DoseNoiseOutcome Apply_Dose_Noise(double dose, double mag, double apertureIntensity, float* data, std::size_t n);

// The area (square angstrom) of an image window's grid, one repeat of the
// image: 1 / (a* b* sin gamma*) from its reciprocal steps; 0 when unknown.
double ImageGridArea(const ImageWindowState& img);

// The noise over an image window's intensity (waveRe, nx x ny floats, the
// float kind; the display is rendered from it), with the window's summed
// aperture intensity. The electrons are the dose times the grid's area
// (ImageGridArea) times that intensity, so the number of electrons is
// dose x imaged area for every cell size. On success the window's dose
// field holds the dose used and maxIntensity is found again.
DoseNoiseOutcome Apply_Dose_Noise(ImageWindowState& img, double dose);

// The dose of an image window's last noise: the last field of its TEM
// condition copy (-1 = none).
inline double& DoseApplied(TemCondition& tem) { return tem.spareB[4]; }
inline double DoseApplied(const TemCondition& tem) { return tem.spareB[4]; }
