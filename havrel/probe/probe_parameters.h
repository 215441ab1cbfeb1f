#pragma once
// The parameter block of the probe-forming optics: what the electron-beam
// simulator holds of the illumination (voltage, aberrations, aperture,
// source, sampling) and the values derived from it (probe_optics.h). The
// probe, Ronchigram, STEM and CBED routines read it; the beam parameter panel
// writes it. Plain data, no Qt.
//
// Units as the fields hold them: voltage in volts; defocus, Cs, Cc and A2 in
// angstrom; A3, B2, S3 and A4 in micrometres; B4, D4, A5, A6, T6 and C5 in
// millimetres; azimuths in degrees; the aperture semi-angle in mrad; the
// source FWHM in angstrom; the brightness in A/(cm^2 sr); the phase-plate
// radius in mrad and its phase in units of pi.
#include "havrel/gpu/kernels/kernel_records.h"

struct ProbeParameters {
    // Grid of the probe arrays.
    int m_n = 256;
    int m_nAllocated = 0;
    int m_dispSize = 512;  // side of the simulator's square display (pixels)

    // Source and voltage.
    float m_kVr = 0.0f;        // relativistic accelerating voltage (kV)
    float m_kVrPrev = 0.0f;    // m_kVr before the last voltage change
    float m_brightness = 7e8f; // A/(cm^2 sr)
    float m_current = 0.0f;    // probe current (nA)
    float m_sourceFwhm = 0.1f; // FWHM of the Gaussian source image (A)
    float m_voltage = 200000.0f;
    float m_lambda = 0.0f;     // electron wavelength (A)

    // Round optics.
    float m_df = 0.0f;
    float m_Cs = 0.0f;
    float m_Cc = 0.0f;
    float m_alpha = 0.0f;      // probe-forming aperture semi-angle (mrad)
    float m_alphaPrev = 0.0f;  // m_alpha before the last aperture change
    float m_dE = 0.0f;         // energy spread, FWHM (eV)

    // Sampling.
    float m_pixel = 0.0f;        // probe grid pixel (A)
    float m_ronchiLength = 0.0f; // sampling length of the Ronchigram (A)
    float m_dk = 0.0f;           // 1 / (m_pixel N) (1/A)
    float m_ronchiDk = 0.0f;     // reciprocal step of one Ronchigram pixel (1/A)

    // Illumination tilt (mrad).
    float m_tiltX = 0.0f, m_tiltY = 0.0f;

    // Non-round aberrations: amplitude and azimuth (degrees).
    float m_A3 = 0.0f, m_A3Az = 0.0f;  // three-fold astigmatism (um)
    int m_ccSteps = 0;                 // focal steps of the GPU chromatic path; 0 = CPU path
    float m_A2 = 0.0f, m_A2Az = 0.0f;  // two-fold astigmatism (A)
    float m_D4Az = 0.0f, m_D4 = 0.0f;  // three-lobe aberration (mm)
    float m_A4Az = 0.0f, m_A4 = 0.0f;  // four-fold astigmatism (um)
    float m_A5Az = 0.0f, m_A5 = 0.0f;  // five-fold astigmatism (mm)
    float m_A6Az = 0.0f, m_A6 = 0.0f;  // six-fold astigmatism (mm)
    float m_B2Az = 0.0f, m_B2 = 0.0f;  // axial coma (um)
    float m_B4Az = 0.0f, m_B4 = 0.0f;  // fourth-order axial coma (mm)
    float m_C5 = 0.0f;                 // fifth-order spherical aberration (mm)
    float m_S3Az = 0.0f, m_S3 = 0.0f;  // star aberration (um)
    float m_T6 = 0.0f, m_T6Az = 0.0f;  // sixth-order three-fold aberration (mm)

    float m_pi = 3.1415925f;  // the pi of the probe routines

    // The reduced record of the probe kernels (probe_optics.h).
    Abr_IL m_abr{};

    double m_ppRadius = 0.1;  // phase-plate radius (mrad)
    double m_ppPhase = 0.0;   // phase-plate phase (units of pi)

    // 1 while no aberration beyond defocus and C3 is active.
    int m_noAberration = 1;

    // Ronchigram offset of the specimen image, in its pixels.
    int m_ronchiShiftX = 0;
    int m_ronchiShiftY = 0;
};
