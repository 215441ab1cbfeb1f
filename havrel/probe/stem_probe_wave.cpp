#include "havrel/probe/stem_probe_wave.h"

#include <cmath>
#include <cstddef>

#include "havrel/probe/illumination.h"

float StemProbeAmplitude(const ProbeParameters& p, float dkx, float dky)
{
    float solidAngle = p.m_pi * p.m_alpha * p.m_alpha * 1e-6f;
    if (solidAngle == 0.0f)
        solidAngle = 1.0f;
    const float current = p.m_brightness * p.m_pi * p.m_pi * p.m_alpha * p.m_alpha * 0.36f * p.m_sourceFwhm *
                          p.m_sourceFwhm * 1e-13f;
    const float a = std::sqrt(dkx * dky * p.m_lambda * p.m_lambda * current / solidAngle);
    const float amplitude = static_cast<float>(static_cast<double>(a) * std::sqrt(1000.0));
    return amplitude == 0.0f ? 1.0f : amplitude;
}

namespace {

float ApertureRadius2(const ProbeParameters& p)
{
    const float radius = (p.m_alpha / 1000.0f) / p.m_lambda;
    return radius * radius;
}

// Row j of the probe (frequency fj) for the position already flipped.
void ProbeRow(const ProbeParameters& p, float* re, float* im, float dkx, float dky, float amplitude, float r2,
              float shiftX, float shiftY, int j)
{
    const int n = p.m_n;
    const int fj = j < n / 2 ? j : j - n;
    const float ky = static_cast<float>(fj) * dky;
    const std::size_t row = static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
    for (int i = 0; i < n; ++i) {
        const int fi = i < n / 2 ? i : i - n;
        const float kx = static_cast<float>(fi) * dkx;
        const float k2 = kx * kx + ky * ky;
        const std::size_t at = row + static_cast<std::size_t>(i);
        if (!(k2 < r2)) {
            re[at] = 0.0f;
            im[at] = 0.0f;
            continue;
        }
        const float chi = Calc_Aberration_Phase(p, kx, ky, k2) + kx * shiftX + ky * shiftY;
        re[at] = amplitude * std::cos(chi);
        im[at] = amplitude * std::sin(chi);
    }
}

} // namespace

void Build_Probe_Wave(const ProbeParameters& p, float* re, float* im, float dkx, float dky, float x, float y,
                      int flip)
{
    Build_Probe_Wave_Rows(p, re, im, dkx, dky, x, y, flip, p.m_n);
}

int StemProbeRowReach(const ProbeParameters& p, float dky)
{
    const int n = p.m_n;
    const float r2 = ApertureRadius2(p);
    int reach = -1;
    // kx = 0 is the smallest kx^2 of a row: a row with ky^2 + 0 >= r^2 has none of the disc.
    for (int f = 0; f <= n / 2; ++f) {
        const float kp = static_cast<float>(f) * dky, km = static_cast<float>(-f) * dky;
        if (kp * kp < r2 || km * km < r2)
            reach = f;
    }
    return reach;
}

void Build_Probe_Wave_Rows(const ProbeParameters& p, float* re, float* im, float dkx, float dky, float x, float y,
                           int flip, int reach)
{
    const int n = p.m_n;
    if (!re || !im || n <= 0)
        return;
    const float amplitude = StemProbeAmplitude(p, dkx, dky);
    if (flip == 1) {
        x = -x;
        y = -y;
    }
    const float r2 = ApertureRadius2(p);
    const float shiftX = 2.0f * p.m_pi * x, shiftY = 2.0f * p.m_pi * y;
    for (int j = 0; j < n; ++j) {
        const int fj = j < n / 2 ? j : j - n;
        if (fj > reach || -fj > reach)
            continue;
        ProbeRow(p, re, im, dkx, dky, amplitude, r2, shiftX, shiftY, j);
    }
}

bool Build_CBD_Probe_Wave(const ProbeParameters& p, BeamArrays& arrays, float dkx, float dky, float x, float y,
                          int flip)
{
    const std::size_t need = static_cast<std::size_t>(p.m_n > 0 ? p.m_n : 0) * static_cast<std::size_t>(p.m_n > 0 ? p.m_n : 0);
    if (need == 0 || arrays.m_waveRe.size() < need || arrays.m_waveIm.size() < need)
        return false;
    Build_Probe_Wave(p, arrays.m_waveRe.data(), arrays.m_waveIm.data(), dkx, dky, x, y, flip);
    return true;
}
