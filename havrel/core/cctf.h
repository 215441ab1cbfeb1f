#pragma once
// CCTF: a damped one-dimensional contrast transfer function of defocus and
// Cs, sampled at equal steps of spatial frequency, for the TEM dialog's CTF
// of a Fourier-transform window and that window's CTF mask. The users set
// the inputs and m_count, call Set_Coefficients and Calc_1D, and read
// m_values:
//   value(i) = sin(chi4 u^2 + chi2 u) exp(spatial) exp(temporal4 u^2),
//   u = i^2, spatial = spatial2 u + spatial4 u^2 + spatial6 u^3 (0 when it
//   is below -10),
// with chi = pi df lambda k^2 + pi/2 Cs lambda^3 k^4 at k = i x step.

#include <vector>

inline constexpr const char* kCtfSizeMessage = "CTF 1D array size not defined.";

class CCTF {
public:
    CCTF();

    double m_pi = 3.1415926535;
    double m_twoPi = 0.0;
    double m_halfPi = 0.0;
    // Derived by Set_Coefficients.
    double m_csL3 = 0.0, m_dfL = 0.0, m_chiCs = 0.0, m_chiDf = 0.0;
    double m_spatialBase = 0.0, m_spatial2 = 0.0, m_spatial4 = 0.0, m_spatial6 = 0.0;
    double m_temporal4 = 0.0, m_chi4 = 0.0, m_chi2 = 0.0;
    // Inputs: V, angstrom, angstrom, angstrom, angstrom, eV, rad, 1/angstrom per index.
    double m_ctfVoltage = 0.0;
    double m_ctfLambda = 0.0;
    double m_ctfCs = 0.0;
    double m_ctfCc = 0.0;
    double m_ctfDf = 0.0;
    double m_ctfEnergySpread = 0.0;
    double m_ctfAlpha = 0.0;
    double m_ctfStep = 0.0;
    double m_step2 = 0.0, m_step4 = 0.0;
    // The curve (m_count values once Calc_1D has run).
    std::vector<double> m_values;
    int m_count = 0;

    void Set_Coefficients();
    // Fills m_values; "CTF 1D array size not defined." (and nothing
    // computed) while m_count is not positive. False then.
    bool Calc_1D();
    // Sizes m_values to m_count; the same message for a count that is not
    // positive.
    bool Alloc_1D();
    void Free_1D();
    // The value at a (possibly fractional) index.
    double Value_At(double index) const;
};
