#include "havrel/probe/stem_probe_wave.h"

#include <cmath>
#include <cstddef>

#include "havrel/probe/illumination.h"
#include "havrel/probe/probe_optics.h"

namespace {

float ApertureRadius2(const ProbeParameters& p)
{
    const float radius = (p.m_alpha / 1000.0f) / p.m_lambda;
    return radius * radius;
}

// The one test of the aperture disc, for the builder and for the count of
// its pixels alike.
bool InsideAperture(float kx, float ky, float r2) { return kx * kx + ky * ky < r2; }

// Signed frequency of index i on an axis of n (FFT order).
int Frequency(int i, int n) { return i < n / 2 ? i : i - n; }

} // namespace

long long AperturePixelCount(const ProbeParameters& p, float dkx, float dky)
{
    const int n = p.m_n;
    const float r2 = ApertureRadius2(p);
    long long count = 0;
    for (int j = 0; j < n; ++j) {
        const float ky = static_cast<float>(Frequency(j, n)) * dky;
        if (!InsideAperture(0.0f, ky, r2))
            continue;
        // kx^2 grows with |f|: a row's pixels of the disc are the
        // frequencies from 0 out to the first one outside, on each side.
        long long row = 1;
        for (int f = 1; f < n / 2 && InsideAperture(static_cast<float>(f) * dkx, ky, r2); ++f)
            ++row;
        for (int f = -1; f >= n / 2 - n && InsideAperture(static_cast<float>(f) * dkx, ky, r2); --f)
            ++row;
        count += row;
    }
    return count;
}

float StemProbeAmplitude(const ProbeParameters& p, float dkx, float dky)
{
    // The probe current in pA shared equally by the pixels the aperture
    // disc holds on this grid: the incident wave sums to the current.
    const long long pixels = AperturePixelCount(p, dkx, dky);
    const double currentPa = static_cast<double>(Probe_Current(p)) * 1000.0;
    const float amplitude =
        pixels > 0 ? static_cast<float>(std::sqrt(currentPa / static_cast<double>(pixels))) : 0.0f;
    return amplitude == 0.0f ? 1.0f : amplitude;
}

namespace {

// Row j of the probe (frequency fj) for the position already flipped.
void ProbeRow(const ProbeParameters& p, float* re, float* im, float dkx, float dky, float amplitude, float r2,
              float shiftX, float shiftY, int j)
{
    const int n = p.m_n;
    const float ky = static_cast<float>(Frequency(j, n)) * dky;
    const std::size_t row = static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
    for (int i = 0; i < n; ++i) {
        const float kx = static_cast<float>(Frequency(i, n)) * dkx;
        const float k2 = kx * kx + ky * ky;
        const std::size_t at = row + static_cast<std::size_t>(i);
        if (!InsideAperture(kx, ky, r2)) {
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
