#pragma once
// A fast Fourier transform on the host for every length, in double
// precision: mixed-radix self-sorting (Stockham) stages for the prime
// factors up to 31 and Bluestein's chirp transform (over a length whose
// factors are 2, 3 and 5) for a larger prime factor. It serves the pictures
// whose sides the power-of-two FFT does not take.
//
// Convention (that of the program's FFT and DFT): forward multiplies by
// exp(+2 pi i k x / N) and the 2-D forward transform carries the whole
// 1/(nx*ny); the inverse multiplies by exp(-2 pi i k x / N), unscaled.
// Arrays are split real and imaginary parts, row-major with x fastest,
// transformed in place; spectra are in FFT order (no quadrant swap).
//
// The 2-D transform runs its lines in panels (four or eight lines, by the
// processor's vector width) on up to GeneralFftThreads() threads; the float
// form computes each line in double and rounds to float when it stores the
// line (after each of the two passes). Memory is allocated before any thread
// starts, so an allocation failure throws std::bad_alloc to the caller with
// the arrays unchanged.

#include <cstddef>
#include <string>
#include <vector>

#include "havrel/core/run_control.h"

// The 2-D transform of nx x ny values (each side >= 1), in place.
// direction: nonzero forward (scaled by 1/(nx*ny)), 0 inverse.
void GeneralFft2D(double* re, double* im, int nx, int ny, int direction);
void GeneralFft2D(float* re, float* im, int nx, int ny, int direction);
// The same, watched by a run's control (may be null): a check point after
// each panel of lines the calling thread has done and, while it waits for
// the other threads, after each panel they finish; the bar over the lines
// of both passes. False when stopped there: the arrays are then no
// transform.
bool GeneralFft2D(double* re, double* im, int nx, int ny, int direction, RunControl* control);

// The memory the 2-D transform of nx x ny takes beside the arrays, in
// bytes: the workspaces of its threads and the tables of its lengths (an
// upper bound, for the memory rule of the commands).
unsigned long long GeneralFft2DWorkBytes(int nx, int ny);

// One line of n values at stride `step`, unscaled in both directions.
void GeneralFft1D(double* re, double* im, int n, std::size_t step, bool forward);

// Threads the 2-D transform may use (at least 1); 0 restores the default,
// the processor's hardware threads. Small transforms use fewer.
void SetGeneralFftThreads(int threads);
int GeneralFftThreads();

// The line engines this processor can run ("generic" first, the best last),
// and the choice for tests and benchmarks ("" restores the best). Every
// engine gives the transform within rounding.
std::vector<std::string> GeneralFftEngines();
bool SetGeneralFftEngine(const std::string& name);
std::string GeneralFftEngine();
