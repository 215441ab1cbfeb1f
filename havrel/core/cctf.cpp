/*
 * Samples the damped contrast transfer function into m_values. Set_Coefficients folds the inputs
 * and step powers into per-index coefficients, then Calc_1D evaluates Value_At at each integer
 * index, resizing m_values through Alloc_1D when its length differs from m_count. Set_Coefficients
 * must run again after any input changes, before Calc_1D.
 */
#include "havrel/core/cctf.h"

#include <cmath>

#include "havrel/core/message_sink.h"

CCTF::CCTF() : m_twoPi(2.0 * m_pi), m_halfPi(m_pi / 2.0) {}

void CCTF::Set_Coefficients()
{
    const double l = m_ctfLambda;
    const double s = m_ctfStep;
    // The step powers are folded in here so Value_At needs only u = i^2. For example, chi4 u^2
    // equals pi/2 Cs lambda^3 (i step)^4.
    m_csL3 = m_ctfCs * l * l * l;
    m_chiCs = m_halfPi * m_csL3;
    m_dfL = m_ctfDf * l;
    m_chiDf = m_pi * m_dfL;
    m_step2 = s * s;
    m_step4 = m_step2 * m_step2;
    m_chi4 = m_chiCs * m_step4;
    m_chi2 = m_chiDf * m_step2;
    // No wavelength or voltage: no envelope rather than a division by zero.
    m_spatialBase = l != 0.0 ? -m_pi * m_pi * m_ctfAlpha * m_ctfAlpha / (l * l) : 0.0;
    m_spatial2 = m_spatialBase * m_dfL * m_dfL * m_step2;
    m_spatial4 = 2.0 * m_spatialBase * m_csL3 * m_dfL * m_step4;
    m_spatial6 = m_spatialBase * m_csL3 * m_csL3 * m_step2 * m_step4;
    m_temporal4 = m_ctfVoltage != 0.0 ? -m_pi * m_pi * l * l * m_ctfCc * m_ctfCc * m_ctfEnergySpread *
                                            m_ctfEnergySpread / (m_ctfVoltage * m_ctfVoltage) / 4.0 * m_step4
                                      : 0.0;
}

bool CCTF::Alloc_1D()
{
    if (m_count <= 0) {
        AfxMessageBox(kCtfSizeMessage);
        return false;
    }
    m_values.assign(static_cast<std::size_t>(m_count), 0.0);
    return true;
}

void CCTF::Free_1D() { m_values.clear(); }

double CCTF::Value_At(double index) const
{
    const double u = index * index;
    const double x = m_spatial2 * u + m_spatial4 * u * u + m_spatial6 * u * u * u;
    // When the spatial exponent is below -10, zero is returned without evaluating the sine or the
    // temporal term.
    if (x < -10.0)
        return 0.0;
    return std::sin(m_chi4 * u * u + m_chi2 * u) * std::exp(x) * std::exp(m_temporal4 * u * u);
}

bool CCTF::Calc_1D()
{
    if (m_count <= 0) {
        AfxMessageBox(kCtfSizeMessage);
        return false;
    }
    // An array that already has the right length is reused and overwritten.
    if (m_values.size() != static_cast<std::size_t>(m_count) && !Alloc_1D())
        return false;
    for (int i = 0; i < m_count; ++i)
        m_values[static_cast<std::size_t>(i)] = Value_At(static_cast<double>(i));
    return true;
}
