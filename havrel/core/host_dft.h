#pragma once
// A direct 2-D discrete Fourier transform on the host for any size, in
// double-precision sums over the program's convention: forward
// exp(+2 pi i k x / N) scaled by 1 / (nx ny), inverse exp(-2 pi i k x / N)
// unscaled. Row pass, then column pass; each line is stored back in T before
// the next pass. For the sizes the FFT does not take.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace hostdft {

inline void Table(int n, std::vector<double>& c, std::vector<double>& s)
{
    const double twoPi = 2.0 * 3.14159265358979323846;
    c.resize(static_cast<std::size_t>(n));
    s.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        c[static_cast<std::size_t>(i)] = std::cos(twoPi * i / n);
        s[static_cast<std::size_t>(i)] = std::sin(twoPi * i / n);
    }
}

// One line of n complex values at stride `step`, transformed with the table.
template <class T>
void Line(T* re, T* im, int n, std::size_t step, const std::vector<double>& c, const std::vector<double>& s,
          bool forward, std::vector<double>& tr, std::vector<double>& ti)
{
    for (int k = 0; k < n; ++k) {
        double ar = 0.0, ai = 0.0;
        std::size_t idx = 0;
        for (int x = 0; x < n; ++x) {
            const double xr = re[static_cast<std::size_t>(x) * step], xi = im[static_cast<std::size_t>(x) * step];
            const double cr = c[idx], si = forward ? s[idx] : -s[idx];
            ar += xr * cr - xi * si;
            ai += xr * si + xi * cr;
            idx += static_cast<std::size_t>(k);
            if (idx >= static_cast<std::size_t>(n))
                idx -= static_cast<std::size_t>(n);
        }
        tr[static_cast<std::size_t>(k)] = ar;
        ti[static_cast<std::size_t>(k)] = ai;
    }
    for (int k = 0; k < n; ++k) {
        re[static_cast<std::size_t>(k) * step] = static_cast<T>(tr[static_cast<std::size_t>(k)]);
        im[static_cast<std::size_t>(k) * step] = static_cast<T>(ti[static_cast<std::size_t>(k)]);
    }
}

} // namespace hostdft

// A side the FFT takes: a power of two from 16 to 2048. Other sides go
// through the direct transform below.
inline bool IsFftSide(int n)
{
    for (int s = 16; s <= 2048; s *= 2)
        if (n == s)
            return true;
    return false;
}

// The whole nx x ny array (row-major, x fastest), in place.
template <class T>
void HostDirectDft2D(T* re, T* im, int nx, int ny, bool forward)
{
    if (nx < 1 || ny < 1 || !re || !im)
        return;
    std::vector<double> c, s, tr(static_cast<std::size_t>(std::max(nx, ny))), ti(tr.size());
    hostdft::Table(nx, c, s);
    for (int y = 0; y < ny; ++y)
        hostdft::Line(re + static_cast<std::size_t>(y) * static_cast<std::size_t>(nx),
                      im + static_cast<std::size_t>(y) * static_cast<std::size_t>(nx), nx, 1, c, s, forward, tr, ti);
    hostdft::Table(ny, c, s);
    for (int x = 0; x < nx; ++x)
        hostdft::Line(re + x, im + x, ny, static_cast<std::size_t>(nx), c, s, forward, tr, ti);
    if (forward) {
        const double scale = 1.0 / (static_cast<double>(nx) * ny);
        const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = static_cast<T>(re[i] * scale);
            im[i] = static_cast<T>(im[i] * scale);
        }
    }
}
