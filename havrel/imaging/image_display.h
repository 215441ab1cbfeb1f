#pragma once
// What an image window shows, without a window: the mapping of the image
// intensity onto the 8-bit display (rotation, the oblique axes, shift and
// magnification; linear or logarithmic grey levels), the atom-overlay tables
// and circles, the title, and the Fourier transform of the display image.
// The exporters use the same mapping.

#include <cstdint>
#include <string>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"

class SiteRecordCopy;

// The display geometry of an image window.
struct ImageDisplayGeometry {
    int nx = 0, ny = 0;            // intensity grid
    double aStar = 0.0, bStar = 0.0;  // reciprocal steps of the two grid axes (1/angstrom)
    double cosGammaStar = 0.0, sinGammaStar = 1.0;
    double rotationDeg = 0.0;      // rotation of pattern and image (degrees)
    double mag = 1.0;              // display pixels per angstrom
    int shiftX = 0, shiftY = 0;    // grid pixels
    int dispSize = 0;              // the display image is dispSize x dispSize
};

// The grey level of intensity I: trunc(255 I / max) (linear) or
// trunc(255 ln(I + 1) / ln(max + 1)) (log), clamped to 0..255. A maximum
// that is not above 0 gives the neutral level kNeutralGrey; I <= -1 (and a
// value that is not a number) in the log mapping gives 0.
inline constexpr uint8_t kNeutralGrey = 128;
uint8_t GreyLevel(double I, double maxIntensity, int logDisplay);

// The grid point (x, y) shown at display row r (bottom-up, as stored) and
// column c: the mapped position rounded down and wrapped into the grid.
struct GridPoint {
    int x = 0, y = 0;
};
GridPoint DisplayToGrid(const ImageDisplayGeometry& g, int r, int c);

// The grid index (y nx + x) each display pixel shows, dispSize rows of
// dispSize (bottom-up, as stored); kNoGridPoint where the mapping is not
// finite. Empty for an unusable geometry. The display and every export
// raster sample through it, so an export shows the window's picture.
inline constexpr uint32_t kNoGridPoint = 0xFFFFFFFFu;
std::vector<uint32_t> DisplayGridIndices(const ImageDisplayGeometry& g);

// The intensity (nx x ny, row by row) into `out`, dispSize rows of `stride`
// bytes, bottom-up. Every display pixel takes a grid point (the image is
// periodic). An empty grid or display leaves `out` untouched.
void RenderIntensity(const ImageDisplayGeometry& g, const float* intensity, double maxIntensity, int logDisplay,
                     uint8_t* out, int stride);

// The atom-overlay tables: one row per run of equal atomic numbers in the
// site records.
struct OverlayTables {
    int speciesCount = 0;
    int positionCount = 0;
    std::vector<int> speciesRecord;  // row -> its first site record
    std::vector<int> speciesColour;  // row -> colour index 0..19
    std::vector<int> speciesRadius;  // row -> radius in display pixels
    std::vector<int> recordSpecies;  // site record -> row
};
OverlayTables BuildOverlayTables(const SiteRecordCopy& sites);

// One circle of the overlay: the bounding rectangle in client pixels
// (top-left down), and its row.
struct OverlayCircle {
    int left = 0, top = 0, right = 0, bottom = 0;
    int row = 0;
};
// The circles of every atom over every lattice tile that can reach the
// display. axisX and axisY are the h, k, l of the image's two axes.
std::vector<OverlayCircle> OverlayCircles(const ImageDisplayGeometry& g, const int axisX[3], const int axisY[3],
                                          const SiteRecordCopy& sites, const OverlayTables& t);

// General format with `digits` significant digits: fixed notation unless the
// decimal exponent is below -1 or at least `digits`, trailing zeros of the
// fraction removed, the decimal point kept ("-500.", "5.e-02").
std::string FormatGcvt(double value, int digits);
// A thickness in the same style without the exponent form: whole numbers
// of `digits` digits or more are printed in full ("20000.", "53.75",
// "0.05"), so that one thickness reads the same in every caption at every
// size.
std::string FormatThickness(double value, int digits);
// A specimen thickness as every caption, title and the Image Control panel
// print it: 6 significant digits, never the exponent form ("53.75",
// "3.905", "108.", "20004.3").
std::string ThicknessText(double thickness);
// The title of an image window: the defocus and the slice thickness as
// their fields show them (ValueText: a defocus of 0.001 is "df=0.001", as
// in the Image Control panel), the thickness as ThicknessText.
std::string ImageTitle(bool cluster, const std::string& name, const std::string& name2, double defocus,
                       double thickness, double sliceThickness, double voltage);

// Fourier transform of a display image.
inline constexpr const char* kFtUnequalSidesMessage = "In case X is not equal to Y not supported";
enum class ImageTransform { Fft, GeneralSize };
// FFT when both sides are 16..2048 powers of two and equal (unequal sides
// show kFtUnequalSidesMessage); otherwise the general-size transform.
ImageTransform ChooseImageTransform(int width, int height);
// A 2-D Fourier transform of any size on the host (the general-size FFT,
// computed in double precision), in the program's convention (flag non-zero: forward,
// exp(+2 pi i k x / N) / (nx ny); 0: inverse, unscaled), in place.
void GeneralDft2D(float* re, float* im, int nx, int ny, int flag);
// The forward transform of an 8-bit image (rows of `stride` bytes) into re,
// im (width x height): the FFT when ChooseImageTransform says so, the GPU DFT
// up to 1024 a side, the host's general-size FFT beyond (Dft_2D_Any_Size).
// False when a transform failed.
bool TransformDisplayImage(const uint8_t* bits, int width, int height, int stride, std::vector<float>& re,
                           std::vector<float>& im, GpuDeviceTable& table);
// The log power spectrum with the zero frequency at the centre, as 8 bits
// (top-down rows of `width`): 255 ln(1 + 1e4 P / Pmax) / ln(1 + 1e4), Pmax the
// largest power apart from the zero frequency (which is clamped to white).
void LogPowerSpectrum(const std::vector<float>& re, const std::vector<float>& im, int width, int height,
                      std::vector<uint8_t>& out);
