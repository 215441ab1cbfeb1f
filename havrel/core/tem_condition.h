#pragma once
// The block of microscope conditions. The application object holds one; every
// cluster, diffraction and structure-factor window copies it whole, by value,
// when it is created, so later changes of the settings do not alter a
// finished result. The order and meaning of the 22 doubles are shared with
// those windows (and with what they hand to the GPU), so the layout is fixed.

#include <cstddef>
#include <type_traits>

struct TemCondition {
    double accVoltage = 0.0;        //  1 accelerating voltage (V)
    double wavelength = 0.0;        //  2 relativistic electron wavelength (angstrom), derived
    double vOverC = 0.0;            //  3 electron speed over the speed of light, derived
    double cs = 0.0;                //  4 spherical aberration (angstrom)
    double cc = 0.0;                //  5 chromatic aberration (angstrom)
    double defocus = 0.0;           //  6 defocus (angstrom)
    double objAperture = 0.0;       //  7 objective aperture radius (1/angstrom)
    double apertureShiftAmp = 0.0;  //  8 objective-aperture misalignment, amplitude (mrad)
    double apertureShiftDir = 0.0;  //  9 misalignment direction (degree), opposite sign of the entered one
    double energySpread = 0.0;      // 10 energy spread dE of the source (eV)
    double convergence = 0.0;       // 11 illumination convergence semi-angle (radian)
    double detectorInner = 0.0;     // 12 annular STEM detector, inner radius (mrad)
    double detectorOuter = 0.0;     // 13 annular STEM detector, outer radius (mrad)
    double condenserAperture = 0.0; // 14 condenser aperture semi-angle (mrad)
    double spareA = 0.0;            // 15 not used by the application
    double phasePlateR = 0.0;       // 16 phase plate, inner radius (mrad)
    double phasePlateF = 0.0;       // 17 phase plate, width: the outer circle lies at R + F (mrad)
    double spareB[5] = {};          // 18-22 kept 0 by the application; a cluster window keeps its
                                    // beam tilt, specimen tilt and one further value in its copy
};

static_assert(sizeof(TemCondition) == 176, "TemCondition is 22 doubles");
static_assert(std::is_standard_layout_v<TemCondition> && std::is_trivially_copyable_v<TemCondition>);
static_assert(offsetof(TemCondition, condenserAperture) == 13 * sizeof(double));
static_assert(offsetof(TemCondition, spareB) == 17 * sizeof(double));
