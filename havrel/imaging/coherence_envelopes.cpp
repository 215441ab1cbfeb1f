/*
 * Computes the damped transfer factor of one beam for an image window: the aberration phase chi,
 * and an envelope that joins the spatial term (the squared gradient of chi) and the temporal term
 * (the squared shifted frequency Q) in one exponential. Both transfer-factor routines take Q from
 * ShiftedSquareFrequency. The Scherzer helpers at the end use only df, Cs and lambda.
 */
#include "havrel/imaging/coherence_envelopes.h"

#include <cmath>

double ShiftedSquareFrequency(const ImageOptics& o, double g2, double g, double phi)
{
    const double l = o.constants.lambda;
    const double t = o.aberr.tilt, p = o.aberr.tiltAz;
    // 0.001 turns mrad into radians, and dividing by lambda gives 1/angstrom; q goes from degrees
    // to radians.
    const double u = 0.001 * IncidentBeamTiltMrad(o.tem) / l;
    const double q = IncidentBeamTiltAzimuthDeg(o.tem) * 3.14159265 / 180.0;
    // With both tilts zero, Q is g2 exactly. With only t zero, the cosine terms drop and Q = g2 -
    // u^2.
    if (t == 0.0 && u == 0.0)
        return g2;
    return g2 + 2.0 * g * t * std::cos(phi - p) / l - u * u - 2.0 * u * t * std::cos(p - q) / l;
}

double SpatialEnvelope(const ImageOptics& o, const std::array<double, 2>& d)
{
    return std::exp(-o.constants.spatialCoef * (d[0] * d[0] + d[1] * d[1]));
}

double TemporalEnvelope(const ImageOptics& o, double Q) { return std::exp(-o.constants.temporalCoef * Q * Q); }

std::array<double, 2> Calc_Transfer_Factor(const ImageOptics& o, int h, int k, float g2f)
{
    const ImagingConstants& c = o.constants;
    const double g2 = g2f;
    const double g = static_cast<double>(std::sqrt(g2f));
    const double chi = c.chiCoef[kChiC5] * g2 * g2 * g2 + c.chiCoef[kChiCs] * g2 * g2 + c.chiCoef[kChiDf] * g2;
    // d times g is the radial gradient, so the spatial term d*d*g2 is its squared length.
    const double d = c.gradCoef[kGradC5] * g2 * g2 + c.gradCoef[kGradCs] * g2 + c.gradCoef[kGradDf];
    const double Q = ShiftedSquareFrequency(o, g2, g, BeamAzimuth(o, h, k));
    const double e = std::exp(-c.spatialCoef * d * d * g2 - c.temporalCoef * Q * Q);
    return {e * std::cos(chi), e * std::sin(chi)};
}

std::array<double, 2> Calc_Transfer_Factor_Aberrated(const ImageOptics& o, int h, int k, float g2f)
{
    const double g = static_cast<double>(std::sqrt(g2f));
    const double phi = BeamAzimuth(o, h, k);
    const double chi = AberrationPhaseAt(o, g, phi);
    const std::array<double, 2> d = AberrationGradientAt(o, g, phi);
    const double Q = ShiftedSquareFrequency(o, g2f, g, phi);
    const double e = std::exp(-o.constants.spatialCoef * (d[0] * d[0] + d[1] * d[1]) - o.constants.temporalCoef * Q * Q);
    return {e * std::cos(chi), e * std::sin(chi)};
}

double FirstTransferZero(double df, double cs, double lambda)
{
    const double k2 = -2.0 * df / (cs * lambda * lambda);
    // When Cs is zero or k2 is not above zero, the result is 0. Example: df = -500, Cs = 1e7,
    // lambda = 0.0251 gives k2 ≈ 0.159 and a result of ≈ 0.398.
    return cs != 0.0 && k2 > 0.0 ? std::sqrt(k2) : 0.0;
}

double PhaseContrastTransfer(double df, double cs, double lambda, double g)
{
    const double g2 = g * g;
    return std::sin(kOpticsPi * df * lambda * g2 + kOpticsPi / 2.0 * cs * lambda * lambda * lambda * g2 * g2);
}
