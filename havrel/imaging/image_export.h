#pragma once
// What an image window writes: the export rasters (the window's picture
// sampled from its intensity through the display geometry, as 16-bit values
// or raw floats), the 8- and 16-bit TIFF files and the raw float file, and
// the condition side text. The windows ask for the file names; everything
// here works on the image window's record.
//
// Rasters are N x N (N the display size) with row 0 the row the display
// stores first, the bottom row of the picture; every file begins with the
// top row, so the writers reverse the rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "havrel/core/file_set.h"
#include "havrel/core/file_util.h"
#include "havrel/imaging/image_formation.h"

class CDIB;

inline constexpr const char* kCantOpenFileMessage = "Can't open the File....";
inline constexpr const char* kTifFailedMessage = "Falied to save TIF";
inline constexpr const char* kTif16FailedMessage = "Falied to save 16-bit TIF";
inline constexpr const char* kSideFileFailedMessage = "Can't open the File.";
inline constexpr const char* kDibFailedMessage = "Falied to save DIB";
// Why a window without a picture writes no file.
inline constexpr const char* kNoPictureMessage = "The window holds no picture.";

// The intensity as 16-bit values scaled to `top` (65535, or 255 when dose
// noise follows): trunc(top I / Imax), or trunc(top ln(I + 1) / ln(Imax + 1))
// in the log display, held within 0..top; all 0 when Imax is not above 0.
std::vector<uint16_t> Make_Image_16(const ImageWindowState& img, int top);
// The intensity as floats, unscaled (ln(I + 1) in the log display).
std::vector<float> Make_Image_Float(const ImageWindowState& img);

// One component of the window's exit wave (nx x ny floats: its amplitude, or
// the sine or cosine of its phase) through the same geometry as 16-bit
// values. Amplitude: K a with K = 65535 / m when the largest amplitude m
// exceeds 2.0, else 32767.5 (0 .. 2.0 -> 0 .. 65535). Phase: 32767.5 (c + 1)
// (-1 .. 1 -> 0 .. 65535). Truncated; a value that is not a number (the
// phase of a zero amplitude) or below 0 gives 0.
std::vector<uint16_t> Make_Exit_Wave_16(const ImageWindowState& img, const std::vector<float>& component,
                                        bool amplitude);

// The 16-bit raster for dose d (a whole number of electrons per square
// angstrom): with d > 0 the raster with top 255 and the noise of dose d
// (16-bit kind, the largest count becomes 65535); otherwise top 65535.
std::vector<uint16_t> Raster16ForDose(ImageWindowState& img, double d);
// The window's dose truncated to a whole number (0 when there is none).
double WholeDose(const ImageWindowState& img);
// The 16-bit raster of an export: Raster16ForDose with WholeDose.
std::vector<uint16_t> ExportRaster16(ImageWindowState& img);
// The float raster of an export: with a dose above 0 the float noise (the
// largest count becomes 200.0).
std::vector<float> ExportRasterFloat(ImageWindowState& img);

// Rows of an N x N raster in reverse order.
template <class T>
std::vector<T> ReverseRows(const std::vector<T>& raster, int N)
{
    std::vector<T> out(raster.size());
    const std::size_t n = static_cast<std::size_t>(N);
    for (std::size_t r = 0; r < n && (r + 1) * n <= raster.size(); ++r)
        std::copy(raster.begin() + static_cast<std::ptrdiff_t>(r * n),
                  raster.begin() + static_cast<std::ptrdiff_t>((r + 1) * n),
                  out.begin() + static_cast<std::ptrdiff_t>((n - 1 - r) * n));
    return out;
}

// TIFF files (one grey channel, N x N, top row first), encoded by the image
// codec for the path's extension and written through a temporary file. False
// when the codec refuses (an unknown extension included) or the file cannot
// be written; an existing file then stays as it was.
bool WriteTiff8(const std::string& path, const uint8_t* topDownRows, int N);
bool WriteTiff16(const std::string& path, const uint16_t* topDownRows, int N);
// N x N little-endian 32-bit floats, no header; exactly 4 N N bytes. Why it
// failed goes to `failure` and the system's error to `error` when given.
bool WriteRaw32(const std::string& path, const float* topDownRows, int N, AtomicWriteFailure* failure = nullptr,
                int* error = nullptr);
// The same, saying what went wrong: "Can't open the File...." with the
// file's name and the reason when the file cannot be opened,
// kCantWriteFileMessage with the file's name and the reason when it could
// be but was not written (a full disk), and that it was saved but may not
// survive a power cut when its folder could not be synced (true then).
bool Write_Raw32_Reporting(const std::string& path, const float* topDownRows, int N);


// How a BMP or raw frame went: a file that cannot be opened ends a series,
// a failed write does not.
enum class FrameWrite { Written, NotOpened, Failed };

// The window's writers without a dialog. A failed write says so with the
// file's name on a line after the message; a file that cannot be opened
// says "Can't open the File....". The side text of a picture is written
// only once the picture was.
// The display image (as shown, bottom row first) as an 8-bit BMP with the
// grey palette: "Can't open the File...." or "Falied to save DIB".
FrameWrite Write_Bmp_Frame(const ImageWindowState& img, const std::string& path);
bool Export_Image_BMP(const ImageWindowState& img, const std::string& path);
// The display image as an 8-bit TIFF; "Falied to save TIF" on failure.
bool Export_Image_TIF8(const ImageWindowState& img, const std::string& path);
// The 16-bit raster (dose rule above) as a 16-bit TIFF; false after "Falied
// to save 16-bit TIF".
bool Export_Image_16TIF(ImageWindowState& img, const std::string& path);
// The float raster (dose rule above) as a raw file (Write_Raw32_Reporting).
bool Write_Raw32_File(ImageWindowState& img, const std::string& path);

// ---- Files that belong together ----

// One file of an export, made but not yet written (FileSetMember).
using ExportFile = FileSetMember;

// The members of the exports: the display image as an 8-bit BMP or TIFF,
// a 16-bit raster or a float raster (bottom row first, as made) as a 16-bit
// TIFF or raw file (top row first), and a side text.
ExportFile Bmp_File(const ImageWindowState& img, const std::string& path);
// Any 8-bit picture as a BMP ("Falied to save DIB").
ExportFile Dib_File(const CDIB& dib, const std::string& path);
ExportFile Tif8_File(const ImageWindowState& img, const std::string& path);
ExportFile Tif16_File(const std::vector<uint16_t>& raster, int N, const std::string& path);
ExportFile Raw32_File(const std::vector<float>& raster, int N, const std::string& path);
ExportFile Side_Text_File(std::string text, const std::string& path);

// Writes the files of one export together (WriteFileSet): the new files
// replace the old ones only when every member is made and written. When one
// is not, every old file stays byte for byte and one message names the
// member. NotOpened when a BMP or raw picture could not be opened ("Can't
// open the File....", a series ends there); a side text that cannot be
// opened says "Can't open the File." with its path.
FrameWrite Write_Export_Files(const std::vector<ExportFile>& files);

// What the side text needs beyond the window's record: the diffraction
// window's slice index (1-based; below 0 the window's own thickness is
// printed) and its amorphous-layer element and fill flag.
struct ConditionTextExtras {
    int sliceIndex = -1;
    std::string amorphousElement = "O";
    int amorphousFill = 0;
};
// The side text: the name, the cluster block, "TEM image" and the image
// block, the dose, the phase plate and the non-zero aberrations and tilts.
// Lines end with CR LF, except that each aberration amplitude ends with LF
// and its azimuth follows on a line ended with CR LF.
std::string Condition_Text(const ImageWindowState& img, const ConditionTextExtras& extras);
// Writes it; "Can't open the File." with the file's name when it cannot be
// made, the write's failure with the file's name when it could be but was
// not written.
void Write_Condition_Text(const ImageWindowState& img, const ConditionTextExtras& extras, const std::string& path);
// The side file of an image: the path with the file name's extension
// replaced by ".txt" (img.BMP and img.Raw both give img.txt, x.tiff gives
// x.txt); a file name without an extension gets ".txt" appended. Never the
// image itself (SideFilePathOf).
std::string SideTextPath(const std::string& imagePath);

// The base of a series or of the exit wave: the chosen path without the file
// name's own extension (x.TIF gives x, x.tiff gives x); a file name without
// an extension is its own base.
std::string ChosenBase(const std::string& chosenPath);

// The extremes of the exit wave's components, with their start values.
struct ExitWaveExtremes {
    float ampMax = -2.0f;
    float sinMax = -10.0f, sinMin = 10.0f;
    float cosMax = -10.0f, cosMin = 10.0f;
};
// The exit-wave side text: the name, the cluster block, the exit-wave
// block with the thickness, the voltage, the wavelength, the pixel size, the
// five extremes and the explanation of the scaling.
std::string Exit_Wave_Text(const ImageWindowState& img, const ConditionTextExtras& extras,
                           const ExitWaveExtremes& extremes);
// Writes it, with the messages of Write_Condition_Text.
void Write_Exit_Wave_Text(const ImageWindowState& img, const ConditionTextExtras& extras, const std::string& path,
                          const ExitWaveExtremes& extremes);
