#pragma once
// The records that kernels read from device memory or receive by value.
// The device reads them by position, so their byte layouts are formats:
// plain structures of 4-byte fields, checked here at compile time. Included
// by both compilations of the kernel files.

#include <cstddef>
#include <cstdint>

#include "havrel/core/crystal_model.h"

// One element's scattering parameters (88 bytes), uploaded by pointer.
struct Element_cu {
    float occupancy;   // every factor is multiplied by it
    float dwExponent;  // Debye-Waller exponent DW (A^2): factor exp(-DW s^2)
    float dtA[4];      // Doyle-Turner a1..a4
    float dtB[4];      // Doyle-Turner b1..b4 (A^2)
    float wkA[6];      // Weickenmeier-Kohl A1..A6
    float wkB[6];      // Weickenmeier-Kohl B1..B6 (A^2)
};

// Grid geometry of the scattering-factor kernels (24 bytes), passed by value.
struct AbPt_CalcFctr {
    int32_t elementIndex;  // set by the host; no kernel reads it
    float sMin;            // band copied by the absorptive-preparation kernels (1/A)
    float sMax;
    float dkx2;            // square of the reciprocal pixel size along x (1/A^2)
    float dky2;            // along y
    float dkCross;         // 2 dkx dky cos(gamma*), oblique reciprocal cell
};

// One structure-factor calculation (56 bytes), uploaded by pointer.
struct Pt_CalcFctr {
    int32_t elementCount;  // number of site records
    float g1[3];           // h, k, l of the first base reflection (x axis of the grid)
    float g2[3];           // h, k, l of the second base reflection (y axis)
    float recipMetric[6];  // G11, G22, G33, G12, G23, G31, each times V^2
    float invVolumeSq;     // 1/V^2
};

// Reduced illumination aberrations of the probe kernel (108 bytes: 26
// floats and one int), uploaded by pointer. Azimuths in radians.
struct Abr_IL {
    float cs;                // spherical aberration: c k^4
    float defocus;           // (c + defocus offset) k^2
    float a2, a2Azimuth;     // two-fold astigmatism: c k^2 cos 2(phi - az)
    float a3, a3Azimuth;     // three-fold astigmatism: c k^3 cos 3(phi - az)
    float b2, b2Azimuth;     // axial coma: c k^3 cos(phi - az)
    float q4, q4Azimuth;     // star aberration: c k^4 cos 2(phi - az)
    float a4, a4Azimuth;     // four-fold astigmatism: c k^4 cos 4(phi - az)
    float b4, b4Azimuth;     // fourth-order axial coma: c k^5 cos(phi - az)
    float r5, r5Azimuth;     // three-lobe aberration: c k^5 cos 3(phi - az)
    float a5, a5Azimuth;     // five-fold astigmatism: c k^5 cos 5(phi - az)
    float a6, a6Azimuth;     // six-fold astigmatism: c k^6 cos 6(phi - az)
    float t5, t5Azimuth;     // sixth-order three-lobe aberration: c k^7 cos 3(phi - az)
    float c5;                // fifth-order spherical aberration: c k^6
    float phasePlateRadius;  // mrad
    float phasePlatePhase;   // units of pi; pi times it is added inside the phase-plate radius
    float wavelength;        // A, for the phase-plate test
    int32_t simple;          // 1: only defocus and Cs set and no phase plate
};

static_assert(sizeof(Element_cu) == 88 && offsetof(Element_cu, dtA) == 8 && offsetof(Element_cu, dtB) == 24 &&
              offsetof(Element_cu, wkA) == 40 && offsetof(Element_cu, wkB) == 64);
static_assert(sizeof(AbPt_CalcFctr) == 24 && offsetof(AbPt_CalcFctr, sMin) == 4 &&
              offsetof(AbPt_CalcFctr, dkCross) == 20);
static_assert(sizeof(Pt_CalcFctr) == 56 && offsetof(Pt_CalcFctr, g1) == 4 && offsetof(Pt_CalcFctr, g2) == 16 &&
              offsetof(Pt_CalcFctr, recipMetric) == 28 && offsetof(Pt_CalcFctr, invVolumeSq) == 52);
static_assert(sizeof(Abr_IL) == 108 && offsetof(Abr_IL, c5) == 88 && offsetof(Abr_IL, wavelength) == 100 &&
              offsetof(Abr_IL, simple) == 104);

// The crystal model's records, read by the structure-factor kernels by
// position: `Element` with a stride of 112 bytes, `Atmcoordi` of 12.
static_assert(sizeof(Element) == 112 && sizeof(Atmcoordi) == 12);
static_assert(offsetof(Element, siteCount) == 8 && offsetof(Element, occupancy) == 16 &&
              offsetof(Element, debyeB) == 20 && offsetof(Element, dtA) == 24 && offsetof(Element, dtB) == 40 &&
              offsetof(Element, wkA) == 56 && offsetof(Element, wkB) == 80);
static_assert(offsetof(Atmcoordi, y) == 4 && offsetof(Atmcoordi, z) == 8);
