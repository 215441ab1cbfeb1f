#pragma once
// The optics of one image window: the Image Control panel's values become
// the window's ImagingAberrations, a tilted beam replaces them by their
// effective values, the active higher aberrations are flagged, and every
// coefficient the imaging needs is derived. Per beam: the wave-aberration
// phase chi(g), its gradient (of chi / 2 pi, angstrom) and the transfer
// factor E (cos chi, sin chi) with the spatial- and temporal-coherence
// envelopes (coherence_envelopes.h).
//
// Conventions: chi = pi df lambda g^2 + pi/2 Cs lambda^3 g^4 + ..., the
// image spectrum is the beam amplitude times exp(+i chi), so a negative
// defocus is underfocus. A beam's azimuth is
// phi = atan2(k b* + h a* cos gamma*, h a* sin gamma*).

#include <array>

#include "havrel/core/tem_condition.h"
#include "havrel/imaging/imaging_records.h"

// The incident-beam tilt of a TEM condition (kept in the spare fields of
// the window copies): amplitude in mrad, azimuth in degrees.
inline double IncidentBeamTiltMrad(const TemCondition& tem) { return tem.spareB[0]; }
inline double IncidentBeamTiltAzimuthDeg(const TemCondition& tem) { return tem.spareB[1]; }

// The Image Control panel's values in panel units (single precision):
// C5, A5, A6, D4, B4, T6 in mm; A2 in angstrom; A3, A4, B2, S3 in
// micrometres; azimuths in degrees; tilt in mrad; the phase plate's phase in
// units of pi, radius and fringe in mrad.
struct ImageControlValues {
    float C5 = 0.0f;
    float A2 = 0.0f, A2az = 0.0f;
    float A3 = 0.0f, A3az = 0.0f;
    float A4 = 0.0f, A4az = 0.0f;
    float A5 = 0.0f, A5az = 0.0f;
    float A6 = 0.0f, A6az = 0.0f;
    float B2 = 0.0f, B2az = 0.0f;
    float S3 = 0.0f, S3az = 0.0f;
    float D4 = 0.0f, D4az = 0.0f;
    float B4 = 0.0f, B4az = 0.0f;
    float T6 = 0.0f, T6az = 0.0f;
    float tilt = 0.0f, tiltAz = 0.0f;
    // Phase plate ("Utilise ").
    int ppOn = 0;
    double ppPhase = 0.0;        // units of pi
    double ppRadius = 0.0;       // mrad
    double ppFringe = 0.0;       // mrad
    double ppFringeFactor = 0.0;
};

// Order of ImageOptics::abFlags (and of the GPU switches).
enum AberrationFlag { kFlagA2, kFlagA3, kFlagA4, kFlagA5, kFlagA6, kFlagB2, kFlagS3, kFlagD4, kFlagB4, kFlagT6 };

inline constexpr int kGpuCoefCount = 41;

// The optics members of an image window.
struct ImageOptics {
    TemCondition tem{};
    ImagingAberrations aberr{};
    ImagingConstants constants{};
    std::array<int, 10> abFlags{};
    int abOrder = 0;
    // a*^2, b*^2, a* b* cos gamma*, b* cos gamma*, b* sin gamma*, a* cos gamma*, a* sin gamma*.
    std::array<float, 7> recipMetric{};
    std::array<float, kGpuCoefCount> gpuCoef{};
    // The reciprocal steps of the image's two axes (1/angstrom) and gamma*.
    double aStar = 0.0, bStar = 0.0;
    double cosGammaStar = 0.0, sinGammaStar = 1.0;
};

// Panel and TEM-condition values into aberr, alpha, energySpread and the
// phase-plate constants.
void Load_Imaging_Conditions(ImageOptics& o, const ImageControlValues& panel);
// Replaces the aberrations by their effective values for the beam tilt
// (`tilt`, `tiltAz`); callers call it only for a non-zero tilt.
void Apply_Tilt_Induced_Aberrations(ImagingAberrations& a);
// abFlags and abOrder from the non-zero amplitudes.
void Set_Aberration_Flags(ImageOptics& o);
// chiCoef, gradCoef, the envelope coefficients, recipMetric and gpuCoef
// (voltage, lambda and chromaticFactor must be set).
// The wave-aberration coefficients chi[kChiDf .. kChiT6] of `a` at the
// wavelength `lambda` (A): pi df lambda, ..., 2/7 pi T6 lambda^6.
void Set_Chi_Coefficients(const ImagingAberrations& a, double lambda, double* chi);
void Prepare_Imaging_Constants(ImageOptics& o);
// The defocus of the TEM condition and of aberr, and its derived terms.
void Set_Defocus(ImageOptics& o, double df);
// Only the derived defocus terms (the recorded defocus stays).
void Set_Focus_Terms(ImageOptics& o, double df);

// Beam geometry: |g| (single-precision root of g^2) and the azimuth.
double BeamAzimuth(const ImageOptics& o, int h, int k);

// chi at |g| = g, azimuth phi, with every flagged term (the cut-offs of
// abOrder) and the beam-tilt shift of the defocus term.
double AberrationPhaseAt(const ImageOptics& o, double g, double phi);
// The gradient of chi/(2 pi) at (g, phi) as an (x, y) vector; no tilt shift.
std::array<double, 2> AberrationGradientAt(const ImageOptics& o, double g, double phi);

// The same for one beam (signed grid indices h, k and its g^2).
double Calc_Aberration_Phase(const ImageOptics& o, int h, int k, float g2);
std::array<double, 2> Calc_Aberration_Gradient(const ImageOptics& o, int h, int k, float g2);
