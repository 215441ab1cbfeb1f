/*
 * Computes a site record's electron scattering factor at s from one of two coefficient sums,
 * scaled by occupancy, and sets dw to the Debye-Waller factor; FormFactorDw picks the sum.
 */
#include "havrel/core/form_factors.h"

#include <cmath>

#include "havrel/core/crystal_model.h"

double FormFactorDoyleTurnerDw(const Element& e, double s, double& dw)
{
    const double s2 = s * s;
    double f = 0.0;
    for (int k = 0; k < 4; ++k)
        f += static_cast<double>(e.dtA[k]) * std::exp(-static_cast<double>(e.dtB[k]) * s2);
    dw = std::exp(-static_cast<double>(e.debyeB) * s2);
    return static_cast<double>(e.occupancy) * f;
}

double FormFactorWeickenmeierKohlClamped(const Element& e, double s, double& dw)
{
    // Avoids 0/0 at s = 0; only s2 is used afterwards, so the sign of s never matters.
    const double sc = std::fabs(s) < 1e-5 ? 1e-5 : s;
    const double s2 = sc * sc;
    double f = 0.0;
    for (int i = 0; i < 6; ++i)
        f += static_cast<double>(e.wkA[i]) * -std::expm1(-static_cast<double>(e.wkB[i]) * s2) / s2;
    dw = std::exp(-static_cast<double>(e.debyeB) * s2);
    return static_cast<double>(e.occupancy) * f;
}

double FormFactorDw(int32_t scatteringFactors, const Element& e, double s, double& dw)
{
    return scatteringFactors == 1 ? FormFactorDoyleTurnerDw(e, s, dw) : FormFactorWeickenmeierKohlClamped(e, s, dw);
}
