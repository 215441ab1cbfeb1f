#pragma once
// The roots of unity the FFT plans build their twiddle tables from.

#include <cmath>
#include <complex>

// cos and sin of 2 pi num / den, the angle reduced exactly first (num taken
// modulo den in integers), so that large index products lose no precision.
inline std::complex<double> UnitRoot(long long num, long long den)
{
    num %= den;
    if (num < 0)
        num += den;
    const double a = 2.0 * 3.14159265358979323846 * static_cast<double>(num) / static_cast<double>(den);
    return {std::cos(a), std::sin(a)};
}
