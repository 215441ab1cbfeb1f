#pragma once
// The numbers behind the imported-image window's commands: its picture as
// transform arrays, the auto-, cross- and angle cross-correlation maps, the
// line-profile file, the calibration arithmetic, the resampling of a region
// ("Sampling") and the rotation of the picture ("Rotate Image").
//
// Pictures are 8-bit CDIBs (bottom row first, rows padded to 4 bytes).
// "Pixels in memory order" means width x height bytes, the stored rows one
// after another without their padding. Transforms follow ft_data.h: a
// non-zero direction is the forward transform scaled by 1/(Nx Ny), so the
// correlations' second transform (direction -1) is forward again.

#include <cstdint>
#include <string>
#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/imageproc/ft_data.h"

class CDIB;
struct GpuDeviceTable;

inline constexpr const char* kLineProfileFileMessage = "Err....";
inline constexpr const char* kSamplingNoSelectionMessage = "No sel selected";

// ---- The picture as numbers ----

// width x height bytes in memory order (bottom row first, no padding).
std::vector<uint8_t> ImagePixels(const CDIB& image);
// The same as doubles.
std::vector<double> ImagePixelsAsDoubles(const CDIB& image);
// data := Nx x Ny of the picture; real part the pixels in memory order,
// imaginary part 0.
void Load_Ft_Arrays(const CDIB& image, FtData& data);
// The same in bands of rows with the check points of `control` (may be
// null); false when stopped there (`data` then as it was).
bool Load_Ft_Arrays(const CDIB& image, FtData& data, RunControl* control);
// `target` := `source` enlarged twice; pixel (x, y) is source (x/2, y/2).
bool Set_Image_Doubled(const CDIB& source, CDIB& target);

// ---- Correlation maps ----

// The auto-correlation of the array in `data` (the picture, kind 2): its
// mean removed, |F|^2 transformed forward again, the real part shown
// quadrant-swapped with its peak; display offset 0, gain 1.0 (the display
// array and range are filled, the picture is not rendered). `fft`: the size
// check's result. `control` (may be null) watches a picture whose transform
// takes long: check points in the transforms and between the bands of the
// other steps, the bar over the whole. False when a transform failed or the
// run was stopped (the map is then not whole).
bool Auto_Correlation(GpuDeviceTable& table, FtData& data, bool fft, RunControl* control = nullptr);

struct CrossCorrelationOptions {
    double realWeight = 1.0;   // multiplies the real part of the product
    double imagWeight = 1.0;   // multiplies its imaginary part
    bool convolution = false;  // F1 x F2 instead of F1 x conj(F2)
};
// The cross-correlation (or convolution) of the array in `data` (kind 2)
// with `partner` (Nx x Ny real values, in the same row order), both
// transformed forward, their zero frequencies removed, multiplied, weighted
// and transformed forward again. The best match is the map's value of the
// largest magnitude: data.peakX, peakY become its shift (the maximum's, or
// the minimum's when that is larger in size: an inverted partner). `fit`,
// when given, receives that value / sqrt(E1 E2) x Nx Ny / real weight, E
// the sums of |F|^2: the normalised correlation coefficient at the best
// shift with its sign (-1 for a contrast-inverted copy); 0 for a flat
// picture or partner, or a real weight of 0. A map of f1(x) f2(x + s)
// summed over x: a partner that is the picture moved by d peaks at the
// shift d. `control` (may be null) watches pictures whose transforms take
// long, as for Auto_Correlation; stopped, false (no map).
bool Cross_Correlation(GpuDeviceTable& table, FtData& data, std::vector<double> partner,
                       const CrossCorrelationOptions& options, bool fft, double* fit = nullptr,
                       RunControl* control = nullptr);

// The angle cross-correlation's result.
struct AngleCorrelationResult {
    double bestAngle = 0.0;  // degrees, the first of equal best values
    double best = 0.0;       // its normalised correlation peak (Mch), signed as the peak
};
// `data` holds the picture (N x N, kind 2; N a power of two 16..1024),
// `partner` N x N bytes in memory order. The partner, masked outside its
// inscribed disc with its mean, is turned on the GPU in 1-degree steps; the
// angle whose correlation with the disc-masked picture has the strictly
// highest normalised peak wins. `data` then holds that angle's map
// (shifted real part with its peak, offset 0, gain 1.0). False when a GPU
// call failed (reported), or when `control`, asked before every angle,
// stopped the run (nothing said).
bool Angle_Cross_Correlation(GpuDeviceTable& table, FtData& data, const std::vector<uint8_t>& partner,
                             const CrossCorrelationOptions& options, bool fft, AngleCorrelationResult& result,
                             RunControl* control = nullptr);

// (The disc mask of bytes and the host rotation of the final map are the
// image matching's Mask_Outside_Disc and Rotate_For_Match, image_matching.h.)
// The same disc test on doubles; the fill stored unchanged.
void Mask_Outside_Disc_Double(double* values, int n, double fill);

// ---- Line profiles ----

// The profile file's text: header, the row `row` of the display array as
// "x   value", then the column `column`, each value normalised by the
// display range; CR LF line ends. A flat map (max = min) writes zeros.
std::string Line_Profile_Text(const FtData& data, int row, int column);
// Writes that text to `path`; false when the file cannot be written.
bool Write_Line_Profile(const std::string& path, const FtData& data, int row, int column);

// ---- Calibration ----

// sqrt((x2 - x1)^2 + (y2 - y1)^2), the squares summed in integers.
double Calibration_Line_Length(int x1, int y1, int x2, int y2);
// Four significant digits, fixed notation, trailing zeros kept
// (256 -> "256.0", 181.019 -> "181.0").
std::string Format_Line_Length(double length);
// trunc(length x 100 x pixel size) / 100: the real length the line covers,
// cut down to 0.01 angstrom.
double Covered_Real_Length(double length, double pixelSize);

// ---- Sampling ----

// The state of the "Sampling" dialog on a source of srcWidth x srcHeight.
struct SamplingState {
    int srcWidth = 0, srcHeight = 0;
    int size = 128;          // N: 128, 256, 512 or 1024
    int selection = -1;      // list entry 0..3; -1 none
    int rangeX = 0, rangeY = 0;
    int left = 0, top = 0;   // x0, y0: top-left of the region as drawn
    double mag = 1.0;        // 0.1..100
    int smooth = 1;          // 1 bilinear, 0 nearest
    int barRangeX = 0, barRangeY = 0;  // the scroll bars' ranges (0: hidden)

    // n = trunc(N / mag): the side of the region in source pixels.
    int RegionSide() const;
};
// size from the selection (0..3 -> 128..1024); with none, 128 and false
// (the caller shows kSamplingNoSelectionMessage).
bool SelectSamplingSize(SamplingState& s);
// mag := N / min(width, height) when the region would not fit.
void Fit_Sampling_Magnification(SamplingState& s);
// The size down by at most one step when trunc(mag x min side) is below it;
// below 128 the magnification is fitted instead.
void Check_Sampling_Size(SamplingState& s);
// Ranges and positions of the scroll bars; `keepPosition` scales the old
// position to the new range, else the region is centred.
void Set_Sampling_Scroll_Bars(SamplingState& s, bool keepPosition);
// The N x N resampled region (nearest, or bilinear with the last row
// nearest). False when the source is empty or N is not positive.
bool Sample_Image(const CDIB& source, const SamplingState& s, CDIB& target);

// ---- Rotation ----

// `target` (width x height bytes, memory order) := the picture turned by
// `degrees` about (width/2, height/2), nearest pixel (half away from zero),
// trunc(fill) outside. A positive angle turns the drawn picture clockwise.
// `control` (may be null) is the run's: a check point before each band of
// kRotateBandPixels pixels, the bar over the rows. False when stopped there
// (the target is then no picture).
inline constexpr long long kRotateBandPixels = 1LL << 22;
bool Rotate_Image(const CDIB& source, uint8_t* target, double degrees, int width, int height, double fill,
                  RunControl* control = nullptr);
// Mean of all width x height pixel values.
double Image_Mean(const CDIB& image);
