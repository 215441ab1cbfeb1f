#pragma once
// The two records of an image window's optics, whose layouts are fixed:
// - ImagingAberrations: the 26 imaging values (lengths in angstrom, angles
//   in radians), copied whole between an image window and the application;
// - ImagingConstants: the constants derived from them (55 doubles); the
//   plain TCC launcher reads it as a double array by index (chi
//   coefficients at 5..17, temporal 18, spatial 19, gradient 20..32), so
//   ToDoubleArray() hands it over in that order.
// The application object keeps copies of both (app_settings.h); the imaging
// library defines ToDoubleArray and ChromaticFactor with the optics
// (havrel/imaging/wave_aberration.cpp).

#include <array>
#include <cstddef>
#include <type_traits>

// pi of the optics code and the degree factor formed from it.
inline constexpr double kOpticsPi = 3.1415926535;
inline constexpr double kDegreeToRadian = 0.017453292519444445;
inline constexpr double kRadianToDegree = 57.29577951471995;

struct ImagingAberrations {
    double df = 0.0;    //  1 defocus
    double Cs = 0.0;    //  2 spherical aberration
    double C5 = 0.0;    //  3 fifth-order spherical aberration
    double Cc = 0.0;    //  4 chromatic aberration
    double A2 = 0.0;    //  5 two-fold astigmatism
    double A2az = 0.0;  //  6
    double A3 = 0.0;    //  7 three-fold astigmatism
    double A3az = 0.0;  //  8
    double A4 = 0.0;    //  9 four-fold astigmatism
    double A4az = 0.0;  // 10
    double A5 = 0.0;    // 11 five-fold astigmatism
    double A5az = 0.0;  // 12
    double A6 = 0.0;    // 13 six-fold astigmatism
    double A6az = 0.0;  // 14
    double B2 = 0.0;    // 15 axial coma
    double B2az = 0.0;  // 16
    double S3 = 0.0;    // 17 star aberration
    double S3az = 0.0;  // 18
    double D4 = 0.0;    // 19 three-lobe aberration
    double D4az = 0.0;  // 20
    double T6 = 0.0;    // 21 three-fold aberration of sixth order
    double T6az = 0.0;  // 22
    double B4 = 0.0;    // 23 coma of fourth order
    double B4az = 0.0;  // 24
    double tilt = 0.0;  // 25 beam tilt (rad)
    double tiltAz = 0.0; // 26 its azimuth
};

static_assert(sizeof(ImagingAberrations) == 26 * sizeof(double));
static_assert(std::is_standard_layout_v<ImagingAberrations> && std::is_trivially_copyable_v<ImagingAberrations>);
static_assert(offsetof(ImagingAberrations, T6) == 20 * sizeof(double));
static_assert(offsetof(ImagingAberrations, tiltAz) == 25 * sizeof(double));

// Order of ImagingConstants::chiCoef.
enum ChiCoefIndex { kChiDf, kChiA2, kChiB2, kChiA3, kChiA4, kChiS3, kChiCs, kChiA5, kChiD4, kChiB4, kChiC5, kChiA6, kChiT6 };
// Order of ImagingConstants::gradCoef (Cs sits before A4 here).
enum GradCoefIndex { kGradDf, kGradA2, kGradB2, kGradA3, kGradCs, kGradA4, kGradS3, kGradA5, kGradD4, kGradB4, kGradC5, kGradA6, kGradT6 };

struct ImagingConstants {
    double voltage = 0.0;       //  0 accelerating voltage (V)
    double spare0 = 0.0;        //  1
    double lambda = 0.0;        //  2 wavelength (angstrom)
    double alpha = 0.0;         //  3 convergence semi-angle (rad)
    double energySpread = 0.0;  //  4 1/e half-width (eV)
    double chiCoef[13] = {};    //  5..17 (ChiCoefIndex)
    double temporalCoef = 0.0;  // 18
    double spatialCoef = 0.0;   // 19
    double gradCoef[13] = {};   // 20..32 (GradCoefIndex)
    double chromaticFactor = 0.0;        // 33 (1 + V/511000)/(1 + V/1022000)
    double phasePlatePhase = 0.0;        // 34 radians
    double phasePlateFringe = 0.0;       // 35 mrad
    double phasePlateRadius = 0.0;       // 36 mrad
    double phasePlateFringeFactor = 0.0; // 37
    double spare[17] = {};               // 38..54

    static constexpr std::size_t kDoubles = 55;
    // The record as the plain TCC launcher reads it.
    std::array<double, kDoubles> ToDoubleArray() const;
};

static_assert(sizeof(ImagingConstants) == ImagingConstants::kDoubles * sizeof(double));
static_assert(std::is_standard_layout_v<ImagingConstants> && std::is_trivially_copyable_v<ImagingConstants>);
static_assert(offsetof(ImagingConstants, chiCoef) == 5 * sizeof(double));
static_assert(offsetof(ImagingConstants, temporalCoef) == 18 * sizeof(double));
static_assert(offsetof(ImagingConstants, spatialCoef) == 19 * sizeof(double));
static_assert(offsetof(ImagingConstants, gradCoef) == 20 * sizeof(double));
static_assert(offsetof(ImagingConstants, chromaticFactor) == 33 * sizeof(double));
static_assert(offsetof(ImagingConstants, spare) == 38 * sizeof(double));

// The chromatic factor R = (1 + V/511/1000)/(1 + V/1022/1000), V in volts.
double ChromaticFactor(double volts);
