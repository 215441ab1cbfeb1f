#pragma once
// Host fast path of the cluster slice spectra: two slices built at once and
// packed into one complex array, so that one inverse 2-D FFT gives both
// real-space potentials (the first in the real part, the second in the
// imaginary part).
//
// The spectrum of a slice is A(k) = sum_e f_e(k) sum_a exp(i(qx X_a + qy Y_a))
// (what Cuda_calc_sctrng_fctr_TEM_4 adds per species). With maps that are
// even in k (f_e(-k) = f_e(k), as every map of a grid with cos gamma* = 0
// is), the real part of its inverse FFT is the inverse FFT of its Hermitian
// part H(k) = (A(k) + conj A(-k)) / 2. That part is what this path forms:
// - only the rows 0 .. m/2 are summed; row m - y is conj of row y mirrored
//   in x (the Hermitian half of the work);
// - on the Nyquist column and row the sine of the Nyquist factor is dropped
//   (cos, the part that survives the average), and the Nyquist corner gets
//   the real part of its term;
// - atoms of a species with the same y phase share their y factor: their x
//   factors are summed first, so a crystal seen along a zone axis costs its
//   rows of atoms, not its atoms (the order of the additions changes, within
//   float rounding);
// - cos and sin come from the same float arguments as the kernels (u = qx X
//   in float) and the same double evaluation as the other atom sums.
// Two Hermitian spectra A and B are packed as A + iB: the inverse transform
// of the pack is a + ib with a, b the two real potentials.
//
// Host backend only (the arrays are host memory); the caller checks
// HostFastSelected() and HostFastSlicePairFits(). Each step is a launch on
// the calling thread's current device, as the other fast paths.

#include <cstddef>
#include <vector>

// The x and y phases (2 pi x, 2 pi y, float) of the atoms of one species in
// one slice.
struct SliceAtomPhases {
    std::vector<float> x;
    std::vector<float> y;
    void Clear()
    {
        x.clear();
        y.clear();
    }
};

// True when the pair path takes an n x m grid: n and m powers of two, n at
// least 16, m at least 2.
bool HostFastSlicePairFits(int n, int m);

// re + i im := A + i B over the whole n x m grid (FFT order), A the
// Hermitian spectrum of the atoms `first` (one entry per species, species e
// weighted by the map at maps + e n m) and B that of `second` (empty or all
// entries empty: B = 0). Every value of re and im is written. The maps must
// be even in k. False when a launch is refused (the launch layer has logged
// it).
bool HostFastSlicePairSpectrum(const char* who, float* re, float* im, const float* maps, int species, int n, int m,
                               const std::vector<SliceAtomPhases>& first, const std::vector<SliceAtomPhases>& second);

// Fills the rows m/2 + 1 .. m - 1 of an n x m map in FFT order from the rows
// below: value(-k) = value(k), i.e. (x, y) -> ((n - x) mod n, m - y). For
// the maps of the scattering factors, which only the rows 0 .. m/2 need to
// be computed for. n and m as HostFastSlicePairFits takes them.
bool HostFastMirrorRows(const char* who, float* out, int n, int m);
