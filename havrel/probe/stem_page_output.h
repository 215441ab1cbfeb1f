#pragma once
// What the STEM panel shows and saves of a run, without the panel: the
// detector circles over a CBD page, the statistics texts, the STEM slice
// images of the Elastic / TDS / STEM(E+T) pages with their 8-bit, 16-bit and
// float rasters, the rasters of the projected potentials, the file names of
// single saves and of slice series, the raw and 16-bit TIFF writers and the
// text report written beside every saved image. No Qt.
//
// Page kinds: 0 "CBD", 1 "Elastic", 2 "rPt (v)", 3 "i pt (v)", 4 "TDS",
// 5 "STEM(E+T)". The application's display-maximum locks are indexed
// [0] CBD, [1] Elastic, [2] TDS, [3] STEM(E+T); -1 is "not locked".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "havrel/core/file_util.h"
#include "havrel/probe/beam_cluster_record.h"

// ---- Pages ----

// The lock index of a page kind (0, 1, 4, 5), -1 for the potential pages.
int Page_Lock_Index(int pageKind);
// Whether the record holds the data of the page kind: per-slice CBD patterns
// (kind 0 of a CBD result), the STEM images (kinds 1, 4, 5 of a STEM
// result), both potentials (kinds 2, 3).
bool Result_Has_Cbd_Patterns(const BeamRunRecord& r);
bool Result_Has_Stem_Images(const BeamRunRecord& r);
bool Window_Has_Potentials(const BeamClusterRecord& w);

// The CBD record index and count (the slice plane of the simulator shows the
// same index), and the STEM slice index and count. Setting keeps the index
// inside 0 .. count - 1.
int Cbd_Record_Count(const BeamRunRecord& r);
void Set_Cbd_Record_Index(BeamRunRecord& r, int index);
int Stem_Slice_Count(const BeamRunRecord& r);
void Set_Stem_Slice_Index(BeamRunRecord& r, int index);
// Thickness of the shown record / slice: step x (index + 1).
double Cbd_Thickness(const BeamRunRecord& r);
double Stem_Thickness(const BeamRunRecord& r);

// The STEM image of the shown slice for kind 1 (elastic), 4 (TDS) or 5
// (their sum) into a buffer of STEM width x height; other kinds leave it as
// it is. With `sourceFwhm` > 0 it is then blurred with the Gaussian source.
// Empty when the result holds no STEM image.
std::vector<float> Stem_Slice_Image(const BeamRunRecord& r, int kind, bool convolute, float sourceFwhm);

// The 8-bit STEM page: scale = 0 for a maximum below 1e-30, else
// bright 255 / max (max the kind's lock when positive); the statistics of
// the kind are stored. False when nothing could be rendered.
bool Render_Stem_Page(BeamRunRecord& r, int kind, double mag, double bright, bool convolute, float sourceFwhm,
                      const double locks[4]);
// The 16-bit STEM raster (W x H of the page): 65535 / max, no brightness.
bool Stem_Page_To_16Bit(BeamRunRecord& r, int kind, double mag, bool convolute, float sourceFwhm,
                        const double locks[4], std::vector<uint16_t>& out);
// The float STEM raster: the slice image resampled by Mag, rows flipped.
bool Stem_Page_To_Float(BeamRunRecord& r, int kind, double mag, bool convolute, float sourceFwhm,
                        std::vector<float>& out);
// The CBD page (8-bit, the result's picture) and its rasters; the CBD lock
// is the maximum when positive.
bool Render_Cbd_Page(BeamRunRecord& r, double mag, double bright, bool sqrtMode, double lock);
void Cbd_Page_To_16Bit(BeamRunRecord& r, double mag, double bright, bool sqrtMode, double lock,
                       std::vector<uint16_t>& out);
void Cbd_Page_To_Float(BeamRunRecord& r, double mag, bool sqrtMode, std::vector<float>& out);

// The potential rasters of a cluster window (W x H = the imaginary-potential
// page): statistics of the chosen potential into the window first; p =
// 4 Mag / sx output pixels per A (sx the result's scan step), the grid
// sheared by the angle between the cell axes and read periodically from the
// scan origin; the first output row is stored last. Float: the potential;
// 16-bit real: bright 65535 / max v; 16-bit imaginary: bright 65535 /
// (max - min) (v - min); both clamped to 0 .. 65535. False (raster
// untouched) when the window has no potential or the geometry is degenerate.
bool Potential_Page_Raster(BeamClusterRecord& w, bool imaginary, double mag, double scanStep, float originX,
                           float originY, std::vector<float>* asFloat, std::vector<uint16_t>* as16, double bright);

// ---- Memory ----
// What saving the shown page or drawing it again takes, for the memory rule
// of the commands (memory_status.h), asked before the save dialog or the
// Redraw: the page's raster (float or 16-bit, W x H of the page) and the
// file's bytes made from it, the STEM slice image (and the two double
// arrays of its Gaussian blur), or the page's picture when it is made anew.
enum class PageUse { Raw, Bmp, Tiff, Redraw };
unsigned long long Page_Memory_Bytes(const BeamClusterRecord& w, const BeamRunRecord& r, int kind, bool convolute,
                                     PageUse use);
// "the raw file of a W x H page" and the like.
std::string Page_Memory_What(const BeamClusterRecord& w, const BeamRunRecord& r, int kind, PageUse use);

// ---- Painting ----

// Pixels per mrad of the detector circles: 0.05 Mag nx / (Hp lambda), Hp
// the page's height (0 when it cannot be formed).
double Detector_Circle_Scale(double mag, int nx, int pageHeight, double lambda);
// The ellipse box of one circle of radius `mrad` in a W x H control:
// R = trunc(k mrad), shifted by trunc(k offX), trunc(k offY) from the centre;
// the box runs from (cx - R + 1, cy - R - 1) to (cx + R + 1, cy + R - 1).
struct CircleBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    int radius = 0;
};
CircleBox Detector_Circle(double k, double mrad, double offX, double offY, int W, int H);

// ---- Statistics texts ----

// "%.4le\n".
std::string Stat_Value_Text(double v);
// (max - min) / mean with "%.4lf\n"; a mean of 0 (or a spread that is not a
// number) gives "--\n".
std::string Spread_Text(double max, double min, double mean);

// ---- Files ----

// The report of a saved image: the chosen path with its file name's own
// extension replaced by ".txt" (a dot in a folder name plays no part; a name
// without an extension gets ".txt" appended; never the image itself).
std::string Report_Path_Of(const std::string& path);
// A series file: the chosen path so shortened, "_", "%.2lf" of the
// thickness, the extension (".Raw", ".BMP", ".TIF").
std::string Series_Path_Of(const std::string& chosen, double thickness, const char* extension);

// Every file a series of `count` slices of `sliceThickness` writes for the
// chosen path: each slice's file followed by its report.
std::vector<std::string> Series_Files_Of(const std::string& chosen, int count, double sliceThickness,
                                         const char* extension);
// The folder of a chosen path with its trailing separator ("" for none).
std::string Folder_Of_Path(const std::string& path);

// W x H little-endian floats, no header; the file is replaced as a whole
// (WriteFileAtomically, which says why it failed).
bool Write_Raw_Floats(const std::filesystem::path& path, const std::vector<float>& values,
                      AtomicWriteFailure* failure = nullptr, int* error = nullptr);
// A one-channel 16-bit image of H rows and W columns, row 0 first, encoded
// by the file name's extension (".TIF" ...); replaced as a whole. False
// when the encoder refuses the extension (or throws) or the file cannot be
// written.
bool Write_Tiff_16(const std::filesystem::path& path, const std::vector<uint16_t>& values, int W, int H);
// The bytes of those files, to be written with the report: the raw floats,
// and the encoded TIFF (empty when the encoder refuses).
std::string Raw_Float_Bytes(const std::vector<float>& values);
std::optional<std::vector<unsigned char>> Tiff_16_Bytes(const std::filesystem::path& path,
                                                        const std::vector<uint16_t>& values, int W, int H);

// ---- Report ----

// What the report takes from outside the result: four texts of the panel's
// statics and the crystal model's Debye factors.
struct StemReportExtras {
    std::string tiltAmpText, tiltAzmText;  // 1452, 1453
    std::string gaussText;                 // 1568 ("G.img =")
    std::string recipApText;               // 1569 ("R.Ap =")
    std::vector<std::pair<std::string, double>> debye;  // element, B
};
// The report text (CR LF line ends; the phase-plate block's last line ends
// with LF alone). A stopped run's note follows the name line.
std::string Stem_Report_Text(const BeamClusterRecord& w, const BeamRunRecord& r, int pageKind,
                             const StemReportExtras& extras);
