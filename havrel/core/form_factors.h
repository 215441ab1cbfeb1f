#pragma once
// Electron scattering factors (form factors) of one site record at
// s = sin(theta)/lambda = |g|/2 (1/A), in angstrom, from the coefficients
// the record holds (refreshed from the element tables first). The
// occupancy scales the factor; dw is the Debye-Waller factor exp(-B s^2)
// of the record's B. All arithmetic in double.

#include <cstdint>

struct Element;

// occ * sum a_k exp(-b_k s^2); dw := exp(-B s^2).
double FormFactorDoyleTurnerDw(const Element& e, double s, double& dw);
// occ * sum A_i (1 - exp(-B_i s'^2)) / s'^2 with s' = s, or 1e-5 when
// |s| < 1e-5 (so s = 0 gives almost occ * sum A_i B_i); dw := exp(-B s'^2).
double FormFactorWeickenmeierKohlClamped(const Element& e, double s, double& dw);
// The one of the two that the `scatteringFactors` setting chooses (1
// Doyle-Turner, else Weickenmeier-Kohl).
double FormFactorDw(int32_t scatteringFactors, const Element& e, double s, double& dw);
