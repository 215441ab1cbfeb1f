#pragma once
#include "havrel/core/run_control.h"
// The numbers of a Fourier-transform window: one complex Nx x Ny array (an
// image, a correlation map or a transform of one of them), the array it is
// shown from and the grey mapping. Element (x, y) is at index y*Nx + x.
//
// Transform direction: any non-zero value is the forward transform,
// exp(+2 pi i (kx x/Nx + ky y/Ny)) divided by Nx*Ny; 0 is the inverse,
// exp(-2 pi i ...), unscaled. A transform element (x, y) holds the frequency
// kx = x for x < Nx/2 and x - Nx otherwise (ky likewise). Shown arrays are
// quadrant-swapped: display (X, Y) comes from source ((X + Nx/2) mod Nx,
// (Y + Ny/2) mod Ny), so the zero frequency lies at (Nx/2, Ny/2).

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CDIB;
struct GpuDeviceTable;

// What the array holds.
enum FtDataKind {
    kFtRealImage = 1,        // a real-space image
    kFtCorrelationMap = 2,   // a real-space correlation map (zero shift at the display centre)
    kFtImageTransform = -1,  // the transform of a kind-1 array
    kFtCorrelationTransform = -2,
};

inline constexpr const char* kFtUnequalSizeMessage = "In case X is not equal to Y not supported";
inline constexpr const char* kFtSizeNotEffectiveMessage = "FFT not effective for this size..";

// Where the values a window shows come from: its display array, or the
// array's own numbers, worked out as each part of the picture is drawn (a
// window then holds its two arrays only, not a third of the same size).
enum class FtShown {
    Array,            // the display array
    PowerSpectrum,    // |F|^2, quadrant-swapped
    RealPart,         // the real part, as it lies
    ShiftedRealPart,  // the real part, quadrant-swapped
};

struct FtData {
    int nx = 0, ny = 0;
    int kind = kFtRealImage;
    std::vector<double> re, im, display;
    // False: the steps that fill the display array (the spectrum, the real
    // part, the shifted real part) leave it empty and only say what is shown
    // (`shown`); the range and the peak are found all the same. The windows
    // of the FT, mask and correlation commands hold no display array.
    bool storeDisplay = true;
    FtShown shown = FtShown::Array;
    double displayMax = 0.0, displayMin = 0.0;
    int displayOffset = 0;     // subtracted from every grey value (brightness)
    double displayGain = 1.0;  // multiplies the grey scale (contrast)
    int peakX = 11, peakY = 11;  // signed shift of a correlation map's maximum
    int troughX = 0, troughY = 0;  // signed shift of its minimum

    // Sizes the arrays to nx*ny zeros (the display array only when it is
    // stored).
    void Alloc(int width, int height);
    std::size_t Size() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }
};

// True only for equal sides of 16, 32, ..., 2048. Otherwise a message:
// kFtUnequalSizeMessage when both sides are in that list, else
// kFtSizeNotEffectiveMessage.
bool Check_FFT_Size(int nx, int ny);
// The same test without a message.
bool IsFftSize(int nx, int ny);

// Transforms re/im in place: the program's FFT when `fftSize` (the result of
// Check_FFT_Size at the start of the command), else the GPU DFT; sides above
// the GPU DFT's 1024 go through the host's general-size FFT in double
// precision (Dft_2D_Any_Size_Double). False when the GPU or the memory for
// the transform failed, reported to the user (the arrays are then not a
// transform).
// True when TransformFtData goes through the host's general-size FFT (no
// FFT size, a side above the GPU DFT's): seconds for the largest pictures.
bool TransformTakesLong(int nx, int ny, bool fftSize);
// True when the steps over a whole nx x ny array (a mask's sum, the
// spectrum, the picture) take tenths of a second or more on their own, so
// that a command made of them shows its progress and can be stopped: more
// than kFtLongArrayElements elements.
inline constexpr std::size_t kFtLongArrayElements = std::size_t{2048} * 2048;
bool ArrayStepsTakeLong(int nx, int ny);
// `control` (may be null) watches the general-size FFT of a large picture;
// stopped, false with nothing said (the arrays are then no transform).
bool TransformFtData(GpuDeviceTable& table, FtData& data, int direction, bool fftSize,
                     RunControl* control = nullptr);
// Direct 2-D DFT on the host in double precision, same convention, in place
// (O(N^3): the reference the fast transforms are checked against).
void HostDft2D(double* re, double* im, int nx, int ny, int direction);

// The steps over a whole large array (the spectrum, the shift, the grey
// picture) go through its rows in bands of about kFtBandElements elements:
// with a `control` (may be null: all rows at once) a check point before each
// band and the bar moved over the rows; false when stopped there (the
// results are then not whole). `band(first, last)` does rows first..last-1.
inline constexpr std::size_t kFtBandElements = std::size_t{1} << 20;
bool ForRowBands(int rows, std::size_t rowLength, RunControl* control,
                 const std::function<void(int first, int last)>& band);

// The value shown at display index i (row-major over Nx x Ny) and whether
// there are values to show (a display array, or the arrays it is worked out
// from).
double ShownValue(const FtData& data, std::size_t i);
bool HasShownValues(const FtData& data);

// Display := |F|^2 quadrant-swapped; the range searched only in display rows
// 3 .. Ny/2 - 11 (all columns), or over the whole spectrum when that band is
// empty (Ny <= 26) or gives no range (all its values equal). False when
// stopped at a check point of `control`.
bool Calc_Power_Spectrum(FtData& data, RunControl* control = nullptr);
// Display := real part, no swap; range over every element.
bool Copy_Real_Part(FtData& data, RunControl* control = nullptr);
// Display := real part quadrant-swapped; range over every element; the peak
// (signed shift) is the first strictly largest element, visiting the source
// blocks (low x, low y), (high x, low y), (low x, high y), (high x, high y).
bool Shift_Real_Find_Peak(FtData& data, RunControl* control = nullptr);
// As Shift_Real_Find_Peak, and the mean of the display values and the
// deviation max(|mean - min|, |max - mean|).
bool Normalize_Correlation(FtData& data, double& deviation, double& mean, RunControl* control = nullptr);
// a := a*b (Multiply) or a*conj(b) (Multiply_Conj) over n elements, then a's
// real part times realScale and its imaginary part times imagScale.
void Multiply(std::size_t n, double* aRe, double* aIm, const double* bRe, const double* bIm, double realScale,
              double imagScale);
void Multiply_Conj(std::size_t n, double* aRe, double* aIm, const double* bRe, const double* bIm, double realScale,
                   double imagScale);

// The floor of the log mapping, as a power of ten: 1e-9 while the maximum
// lies kLogSpanMin to kLogSpanMax decades above it, from 1 to 1e11 (the
// spectra of 8-bit pictures with a lattice in them lie there); a smaller
// maximum (the spectrum of a faint picture, the transform of a correlation
// map, which holds about |F|^4 / (Nx Ny)^2) has its floor kLogSpanMin
// decades below it, a larger one kLogSpanMax decades. So the scale spans 9
// to 20 decades up to the maximum whatever the size of the values, and its
// factor is always positive and finite. A maximum that is not a positive
// number (an empty spectrum) gets the scale of a maximum of 1.
inline constexpr double kLogFloorExponent = -9.0;
inline constexpr double kLogSpanMin = 9.0, kLogSpanMax = 20.0;
double LogFloorExponent(double maximum);
// The grey value of the log mapping: trunc(g (log10 v - f)) - offset, with
// g = gain 255 / (log10 max - f) and f = LogFloorExponent(max), clamped to
// 0..255.
int LogGrey(double v, double maximum, double gain, int offset);
// The grey value of the linear mapping: trunc(k (v - min) - offset), with
// k = gain 255 / (max - min), clamped to 0..255.
int LinearGrey(double v, double minimum, double maximum, double gain, int offset);

// A grey mapping as it was taken from a window's values: logarithmic
// (LogGrey) or linear (LinearGrey), with the range, gain and offset.
struct GreyMapping {
    bool linear = false;
    double minimum = 0.0, maximum = 0.0, gain = 1.0;
    int offset = 0;
};
GreyMapping LogMapping(const FtData& data);
GreyMapping LinearMapping(const FtData& data);

// Render the display array into `image` (re-created Nx x Ny); array row y
// goes to bitmap row y. False when the picture cannot be made or the run is
// stopped at a check point of `control`. The rows of a band go over the
// processor's cores.
bool Display_Log_Spectrum(const FtData& data, CDIB& image, RunControl* control = nullptr);
bool Display_Linear(const FtData& data, CDIB& image, RunControl* control = nullptr);
// Renders the part columns [x0, x1) x rows [y0, y1) of the display array
// into the same pixels of `image`, which is Nx x Ny already (array row y is
// bitmap row y), over the processor's cores: the grey values the whole
// picture has with `mapping`. Nothing outside the array is touched.
void Render_Part(const FtData& data, const GreyMapping& mapping, CDIB& image, int x0, int x1, int y0, int y1);

// Runs rows(first, last) over [begin, end) in blocks of whole rows of
// `rowLength` elements on the processor's cores (the calling thread among
// them), each block at least `minElements`; returns when all are done.
// `rows` must not touch what another block's rows touch.
void ForRowsOnCores(int begin, int end, std::size_t rowLength, const std::function<void(int first, int last)>& rows,
                    std::size_t minElements = std::size_t{1} << 15);
