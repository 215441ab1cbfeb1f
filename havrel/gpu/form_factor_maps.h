#pragma once
// Absorptive (thermal diffuse scattering) form factors of one site record
// for an annular detector, as 2-D maps over the zone-axis grid, and the text
// export of the normal and absorptive form factors of every site. The maps
// are circular convolutions done with the double FFT front end, so they sit
// in the GPU layer.
//
// Zone-axis grid: app.nx x app.ny pixels, row-major with x fastest; pixel
// (i, j) is the reflection kx g1 + ky g2 with kx, ky in FFT order (0, 1, ...,
// n/2 - 1, -n/2, ..., -1), so s(i, j) = 0.5 |kx g1 + ky g2|. The form factor
// is the one the `scatteringFactors` setting chooses; the site record holds
// coefficients refreshed from the element tables beforehand.

#include <string>

class CHavrelApp;

inline constexpr const char* kFormFactorFileError = "Err....";

// The FFT-order frequency of index i on an axis of n (a power of two) pixels.
inline int FftOrderIndex(int i, int n) { return i - 2 * (i & (n / 2)); }

// Fills `map` (app.nx * app.ny values) with the absorptive form factor (A)
// of site `site` for the detector ring s_inner <= s <= s_outer (1/A):
// C (P exp(-B s^2) - Q) with P = w sum_k f(k) f_ring(g - k),
// Q = w sum_k (f dw)_ring(k) (f dw)(g - k), C = 2 h / (m0 v) and w the area of
// one grid cell in s = g / 2, |g1| |g2| sin(g1, g2) / 4 (oblique on hexagonal,
// trigonal and monoclinic zones);
// a value above 10000 in magnitude is written as 1.0. False (map unchanged)
// when the site does not exist or a transform fails (reported by the FFT).
bool MakeAbsorptiveFormFactorMap(CHavrelApp& app, double* map, int site, double sInner, double sOuter);
// The same without the Debye-Waller factor of the reflection itself:
// C' (P - Q / dw) with C' w' = C w, 0 where dw < 1e-10; no 10000 limit.
bool MakeAbsorptiveFormFactorMap2(CHavrelApp& app, double* map, int site, double sInner, double sOuter);

// Writes the form-factor text file (CR LF lines) for every site record: the
// normal form factor times the Debye-Waller factor along the g1 and g2 axes
// and the first row and column of the absorptive map, after refreshing each
// record from the element tables. The file is written whole or not at all:
// a file that cannot be written shows "Err....". False when nothing was
// written.
bool WriteFormFactorText(CHavrelApp& app, const std::string& path, double sInner, double sOuter);
