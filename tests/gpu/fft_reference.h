#pragma once
// Independent references for the FFT and DFT tests: direct double-precision
// discrete Fourier transforms in the program's convention (forward =
// exp(+2 pi i k x / N) / N, inverse = exp(-2 pi i k x / N)).

#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

namespace orvane_test {

using Complex = std::complex<double>;

// Direct 1-D DFT of `count` lines of length n; element t of line l is at
// l * lineStride + t * stride.
inline void DirectDft(std::vector<Complex>& data, int n, int count, int stride, int lineStride, bool forward)
{
    std::vector<Complex> w(static_cast<std::size_t>(n));
    const double sign = forward ? 1.0 : -1.0;
    for (int k = 0; k < n; ++k)
        w[static_cast<std::size_t>(k)] = std::polar(1.0, sign * 2.0 * M_PI * k / n);
    const double scale = forward ? 1.0 / n : 1.0;
    std::vector<Complex> line(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
    for (int l = 0; l < count; ++l) {
        for (int t = 0; t < n; ++t)
            line[static_cast<std::size_t>(t)] = data[static_cast<std::size_t>(l * lineStride + t * stride)];
        for (int k = 0; k < n; ++k) {
            Complex sum = 0.0;
            long long j = 0;
            for (int m = 0; m < n; ++m) {
                sum += line[static_cast<std::size_t>(m)] * w[static_cast<std::size_t>(j)];
                j += k;
                if (j >= n)
                    j -= n;
            }
            out[static_cast<std::size_t>(k)] = sum * scale;
        }
        for (int t = 0; t < n; ++t)
            data[static_cast<std::size_t>(l * lineStride + t * stride)] = out[static_cast<std::size_t>(t)];
    }
}

// 2-D DFT of an nx x ny image (row-major, x fastest): rows, then columns.
inline std::vector<Complex> DirectDft2D(std::vector<Complex> data, int nx, int ny, bool forward)
{
    DirectDft(data, nx, ny, 1, nx, forward);
    DirectDft(data, ny, nx, nx, 1, forward);
    return data;
}

// In-place radix-2 transform of n values (n a power of two) a[0],
// a[stride], ...: sum_x a(x) exp(sign 2 pi i k x / n), unscaled. Fast enough
// for the reference multislice runs written in the tests.
inline void Radix2Dft(Complex* a, int n, int stride, int sign)
{
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[static_cast<std::size_t>(i) * stride], a[static_cast<std::size_t>(j) * stride]);
    }
    for (int len = 2; len <= n; len <<= 1)
        for (int i = 0; i < n; i += len)
            for (int k = 0; k < len / 2; ++k) {
                const Complex w = std::polar(1.0, sign * 2.0 * M_PI * k / len);
                Complex& u = a[static_cast<std::size_t>(i + k) * stride];
                Complex& v = a[static_cast<std::size_t>(i + k + len / 2) * stride];
                const Complex t = v * w;
                v = u - t;
                u += t;
            }
}

// The 2-D radix-2 transform of an nx x ny image in the program's convention:
// forward exp(+2 pi i k x / N) / (nx ny), inverse exp(-2 pi i k x / N).
inline void Radix2Dft2D(std::vector<Complex>& a, int nx, int ny, bool forward)
{
    const int sign = forward ? +1 : -1;
    for (int y = 0; y < ny; ++y)
        Radix2Dft(a.data() + static_cast<std::size_t>(y) * nx, nx, 1, sign);
    for (int x = 0; x < nx; ++x)
        Radix2Dft(a.data() + x, ny, nx, sign);
    if (forward)
        for (Complex& v : a)
            v /= static_cast<double>(nx) * ny;
}

// A complex image split into the program's two float arrays.
struct FloatImage {
    std::vector<float> re, im;
    std::vector<Complex> ToComplex() const
    {
        std::vector<Complex> c(re.size());
        for (std::size_t i = 0; i < re.size(); ++i)
            c[i] = Complex(re[i], im[i]);
        return c;
    }
};

inline FloatImage RandomImage(int nx, int ny, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FloatImage f;
    const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    f.re.resize(n);
    f.im.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        f.re[i] = u(rng);
        f.im[i] = u(rng);
    }
    return f;
}

// Largest |a - b| and largest |b|.
struct Deviation {
    double maxError = 0.0;
    double maxReference = 0.0;
};
inline Deviation Compare(const FloatImage& a, const std::vector<Complex>& b)
{
    double error2 = 0.0, reference2 = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        error2 = std::max(error2, std::norm(Complex(a.re[i], a.im[i]) - b[i]));
        reference2 = std::max(reference2, std::norm(b[i]));
    }
    return Deviation{std::sqrt(error2), std::sqrt(reference2)};
}

inline double MaxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, static_cast<double>(std::fabs(a[i] - b[i])));
    return m;
}

} // namespace orvane_test
