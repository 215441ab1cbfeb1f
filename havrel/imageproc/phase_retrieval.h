#pragma once
// Iterative phase retrieval from an oversampled diffraction pattern: the
// numbers of the "Over sampling Demo" of an imported-image window.
//
// The w x h picture sits in an array of 2w x 2h (three FtData arrays of that
// size: the modulus array, the estimate and the support). The modulus of
// the first forward transform is kept as the measured data M (in the
// modulus array's display array, quadrants swapped) and its phases are
// replaced. Each iteration then:
//   1. damps negative values of the estimate inside the picture area and
//      multiplies it by the support (1 inside the support rectangle, the
//      outer constant outside) into the modulus array (Apply_Support);
//   2. transforms it forward and replaces every modulus by M
//      (Apply_Fourier_Modulus);
//   3. copies it back into the estimate (optionally without its zero
//      frequency) and transforms it back (Inverse_And_Sum).
// With outer constant 0 and inner constant 0 this is the error-reduction
// algorithm with a positivity constraint.

#include <cstdint>
#include <functional>

#include "havrel/core/run_control.h"
#include "havrel/imageproc/ft_data.h"

class CDIB;

// The start modes of the phases (radio group "Randam", "Real Symmetry", "Blur").
enum OvsStartMode { kOvsRandom = 0, kOvsRealSymmetry = 1, kOvsBlur = 2 };

// The pseudo-random generator of the random starts: values 0 .. 32767.
class OvsRandom {
public:
    explicit OvsRandom(uint32_t seed) : state_(seed) {}
    int Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

private:
    uint32_t state_;
};

// Support := outer constant everywhere (display image 0), then the
// widthX x widthY rectangle from column w - widthX/2 + X, row
// h - widthY/2 + Y := 1.0 (pixel 128). `supportImage` is 2w x 2h.
void Make_Support(FtData& support, CDIB& supportImage, int w, int h, int X, int Y, double outer, int widthX,
                  int widthY);
// Estimate := 0, then picture pixel (column c, stored row r) for c < widthX,
// r < widthY at (column w - widthX/2 + X + c, row h - widthY/2 + Y + r) of its
// real array and its display image.
void Place_Window(FtData& estimate, CDIB& estimateImage, const CDIB& picture, int X, int Y, int widthX, int widthY);
// Modulus array := 0; negative real values of the estimate inside the w x h
// picture area (from column w/2 + X, row h/2 + Y) times `inner`, negative
// imaginary values times inner * image; then modulus array := estimate times
// the support's real array.
void Apply_Support(FtData& modulus, FtData& estimate, const FtData& support, int w, int h, int X, int Y,
                   double inner, double image);
// Forward transform of the modulus array; on the first iteration the
// measured modulus is stored and the phases replaced (mode, 1st order a,
// 3rd order b, blur c, random generator), else the modulus is applied. The
// modulus display image is drawn on the first iteration. False when the
// transform failed.
bool Process_FT(GpuDeviceTable& table, FtData& modulus, CDIB& modulusImage, bool first, double a, double b,
                double c, int mode, OvsRandom& random);
// The measured modulus at array element (x, y) (display element
// ((x + Nx/2) mod Nx, (y + Ny/2) mod Ny)).
double MeasuredModulus(const FtData& modulus, int x, int y);
// Every element of the modulus array scaled to the measured modulus; an
// element of modulus 0 becomes the measured modulus with phase 0.
void Apply_Fourier_Modulus(FtData& modulus);
// Phase replacement of the start modes (the pairs k, -k without the zero
// frequency and the Nyquist row and column).
void Randomize_Phase(FtData& data, OvsRandom& random, bool realSymmetry);
void Apply_Phase_Filter(FtData& data, double a, double b, double c);
// With the flags the imaginary or the real zero-frequency element := 0; then
// estimate := modulus array.
void Copy_FT_Arrays(FtData& modulus, FtData& estimate, bool imaginaryPeak, bool realPeak);
// Inverse transform of the estimate, its display := the real part, the
// display image the linear grey map of it; returns the mean imaginary part
// and gives the mean real part in `realMean`. False in `ok` when the
// transform failed.
double Inverse_And_Sum(GpuDeviceTable& table, FtData& estimate, CDIB& estimateImage, double& realMean, bool* ok);
// The transform of the demo's arrays in place (the FFT for square powers of
// two 16 .. 2048, otherwise the DFT).
bool OvsTransform(GpuDeviceTable& table, FtData& data, int direction);

// The stages of one iteration of "Process": the support, the forward
// transform with the modulus step, the inverse transform with the sums, the
// pictures and texts.
inline constexpr int kOvsStages = 4;
// Runs `count` iterations of `stages` stages each: `stage(s)` does stage s
// of the iteration in hand (false: the run ends there, its failure told).
// `control` (may be null) is asked before every iteration, so that a
// stopped run keeps whole iterations only, and is given the fraction of the
// stages done after each stage (200 after the last). Returns the
// iterations made whole.
int RunOvsIterations(int count, int stages, RunControl* control, const std::function<bool(int stage)>& stage);
