#pragma once
// The derived values of the probe optics: electron wavelength, relativistic
// voltage, Scherzer defocus, probe current, pixel size and Ronchigram
// sampling, and the reduced aberration record of the probe kernels. All
// arithmetic in single precision unless a step is said to be double, as the
// stored values are floats.
#include "havrel/probe/probe_parameters.h"

// The physical constants the wavelength is computed from (SI); the
// application's values.
struct ElectronConstants {
    double lightSpeed = 299792458.0;
    double electronMass = 9.1093897e-31;
    double elementaryCharge = 1.60217733e-19;
    double planckConstant = 6.6260755e-34;
};

// The wavelength in angstrom for `m_voltage`: h c / sqrt(E^2 + 2 E m0 c^2)
// with E = V e (0.025079 A at 200 kV). The caller stores it in m_lambda.
float Calc_Electron_Wavelength(const ProbeParameters& p, const ElectronConstants& k = {});
// Raises m_voltage to at least 1000 V, then m_kVr = V/1000 (1 + 9.785e-7 V).
void Calc_Relativistic_Voltage(ProbeParameters& p);
// m_df = -1.2 sqrt(Cs lambda) for Cs > 0, +1.2 sqrt(-Cs lambda) otherwise.
void Calc_Scherzer_Defocus(ProbeParameters& p);
// m_current (nA) = B pi^2 alpha^2 0.36 d^2 1e-13: a Gaussian source image of
// FWHM d inside the aperture semi-angle alpha (mrad).
void Calc_Probe_Current(ProbeParameters& p);
// The current (nA) Calc_Probe_Current sets, without setting it.
float Probe_Current(const ProbeParameters& p);
// m_brightness scaled by m_kVr / m_kVrPrev; then m_kVrPrev = m_kVr.
void Scale_Brightness_To_Voltage(ProbeParameters& p);
// m_sourceFwhm scaled by m_alphaPrev / m_alpha (the current stays); then
// m_alphaPrev = m_alpha.
void Scale_Source_To_Aperture(ProbeParameters& p);
// 2 lambda^0.75 |Cs|^0.25 / 30 truncated to hundredths, at least 0.04 A.
float Calc_Sampling_Length(const ProbeParameters& p);
// m_pixel = pixel, m_dk = 1/(pixel N), m_ronchiLength = the sampling length,
// m_ronchiDk = 1/(2048 m_ronchiLength).
void Set_Pixel_Size(ProbeParameters& p, float pixel);
// Fills m_abr: each coefficient 2 pi/n x amplitude (angstrom) x lambda^(n-1),
// azimuths in radians, the phase plate and the wavelength.
void Reduce_Aberration_Coefficients(ProbeParameters& p);
// m_noAberration and the record's flag: 1 unless a phase-plate radius or a
// non-round or C5 coefficient of the record is non-zero.
void Update_Aberration_Flags(ProbeParameters& p);
// Half away from zero.
int Round_To_Int(float x);
