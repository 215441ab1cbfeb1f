#pragma once
// Image matching: an experimental 8-bit image compared with libraries of
// simulated images (folders of N x N 8-bit BMP files). The one-dimensional
// method compares column-sum projections of the disc-masked images at every
// 2-degree rotation; the two-dimensional method correlates whole images, the
// experimental one turned in 4-degree steps. Each library keeps its three
// best images in a MatchRecord; the commands of the imported-image window
// run the drivers at the end of this header and open the windows they list.
//
// Rotations and Fourier transforms run on the current GPU of the device
// table, the products and peak searches on the host. A failure of the GPU is
// told to the user once (ReportGpuFailure) and the run presents no result.
//
// Images are handled as N x N bytes in the image holder's stored row order
// (bottom row of the picture first).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/gpu/runtime/gpu_device_table.h"

class CDIB;

inline constexpr int kMatchSide = 512;
inline constexpr int kMatch1DAngles = 180;   // 2-degree steps
inline constexpr float kMatch2DStep = 4.0f;  // degrees
inline constexpr float kMatchEmptyScore = -1e10f;
inline constexpr const char* kMatchNoneName = "None";
inline constexpr const char* kMatchSizeMessage = "This works on the Image size  512 x 512 only.";
inline constexpr const char* kMatchNoFileMessage = "No file exists";
inline constexpr const char* kMatchOpenFailMessage = "Can't open the File....";
inline constexpr const char* kMatchProgressText = "Calculation in process...";
inline constexpr const char* kMatchLibraryPattern = "*.BMP";
inline constexpr const char* kMatchMemoryMessage = "Not enough memory for the image matching: it was stopped.";

// The result of one library: its three best images.
struct MatchRecord {
    float score[3] = {kMatchEmptyScore, kMatchEmptyScore, kMatchEmptyScore};
    // Degrees: the library image's rotation (1-D) or the experimental one's (2-D).
    float rotAngle[3] = {kMatchEmptyScore, kMatchEmptyScore, kMatchEmptyScore};
    float rowSum[3] = {0.0f, 0.0f, 0.0f};    // 1-D only, never shown
    float expAngle[3] = {0.0f, 0.0f, 0.0f};  // 1-D only: experimental rotation, degrees
    // Candidate viewing directions: rows x, y, z; columns A, B, C.
    float axes[3][3] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    int axisIndex = -1;  // column shown, -1 none
    std::string name[3] = {kMatchNoneName, kMatchNoneName, kMatchNoneName};
    std::string folder;  // library folder, ending with the separator
    float total = 0.0f;
};

// One library image's result, offered to the best three.
struct MatchCandidate {
    double score = 0.0;
    float rotAngle = 0.0f;
    float expAngle = 0.0f;
    float rowSum = 0.0f;
    std::string name;
};

// The best-three rule: strict comparisons in double precision, so an equal
// score stays behind the one found first and a score that is not a number
// never enters. The entries below the new one move down as a whole.
void Keep_Best_Three(MatchRecord& record, const MatchCandidate& candidate);

// Sets every pixel outside the inscribed disc ((x-h)^2 + (y-h)^2 > N*N/4,
// h = N/2) to the fill truncated to a byte; pixels on the circle stay.
void Mask_Outside_Disc(uint8_t* image, int n, double fill);

// Host rotation of the two-dimensional method into a separate N x N array:
// nearest pixel, truncation before h is added, fill outside.
void Rotate_For_Match(const uint8_t* src, uint8_t* dst, double angleDeg, int n, double fill);

// The files of a library folder that match "*.BMP" (the extension compared
// without regard to case), every entry but folders (a file that then cannot
// be read is named to the user, not passed over in silence), in the order of
// the search: names sorted without regard to case, as the Windows file
// system lists them. Empty when the folder cannot be read. A run reads each
// file's header once and passes over files of another size without reading
// their pixels; the files it cannot open are named in one message at the end
// of the run, and the others are scored.
std::vector<std::string> List_Library_Files(const std::string& folder);

// The library folder of a chosen file: the chosen file's own folder, with
// its trailing separator.
std::string Library_Folder_From_Choice(const std::string& fullPath);

// The libraries of the folder command: every sub-folder of `picked` that is
// not hidden (name starting with '.'), read-only ones too, and folders
// reached through a link, each folder once (a link to a folder already
// listed, or back to `picked` or above it, is passed over), in search order
// (names sorted without regard to case). `entries` receives the number of
// entries of the folder; a folder that cannot be read counts 0. Sub-folders
// that cannot be read go to `unreadable` (full paths), not to the result.
std::vector<std::string> List_Library_Folders(const std::string& picked, int* entries = nullptr,
                                              std::vector<std::string>* unreadable = nullptr);

// The totals of the folder command: negative scores become 0, then
// total = sqrt((s1^2 + s2^2 + s3^2) * 0.3333333) (sum in float, the rest in
// double, stored as float).
void Compute_Match_Total(MatchRecord& record);
// Descending by total; equal totals keep their order.
void Sort_Match_Records(std::vector<MatchRecord>& records);

// The agreement of the best window: sqrt(S / c) in float, S the sum of the
// squared scores of the named entries, c = 3, 2 or 1 by the last named entry.
float Match_Agreement(const MatchRecord& record);

// The viewing direction from the tags "_1", "_2" and "_3" in the entry
// names: fills axes and axisIndex and returns (u, v, w) = minus the chosen
// column. A tag that no entry carries counts as rotation 0 and experimental
// rotation 0.
struct MatchDirection {
    float u = 0.0f, v = 0.0f, w = 0.0f;
};
MatchDirection Derive_View_Direction(MatchRecord& record);

// The double-click of the image window: when the record holds a direction
// (axisIndex >= 0 and a first name other than "None") the index advances by
// one (2 wraps to 0) and `out` gets minus that column; false otherwise.
bool Next_View_Direction(MatchRecord& record, MatchDirection& out);

// ---------------------------------------------------------------------------
// GPU pieces (the current device of `table`, plans already built for N).

// The projection set of an image already masked: nA rows of N column sums of
// the image rotated on the GPU by step*a degrees (step = 360/nA) with fill.
// `afterStep` (may be empty) is asked after every angle: false ends the
// set there (false returned, `error` untouched): a check point of the run.
bool Projection_Set(const uint8_t* masked, int n, int nA, float fill, GpuDeviceTable& table,
                    std::vector<float>& out, gpuError_t* error = nullptr,
                    const std::function<bool()>& afterStep = {});
// The row spectra (forward 1-D transforms scaled by 1/N) of nA rows of N.
bool Row_Spectra(const std::vector<float>& rows, int n, int nA, GpuDeviceTable& table, std::vector<float>& re,
                 std::vector<float>& im, gpuError_t* error = nullptr);
// The score of one library image from its row spectra and the experimental
// ones (both get their zero frequencies removed): the largest absolute
// normalised circular correlation of two profiles, with the rotations where
// it was reached. `score` of the candidate is the best peak.
// `afterStep` as above, asked after every experimental row.
bool Score_1D(std::vector<float>& expRe, std::vector<float>& expIm, std::vector<float>& libRe,
              std::vector<float>& libIm, int n, int nA, GpuDeviceTable& table, MatchCandidate& out,
              gpuError_t* error = nullptr, const std::function<bool()>& afterStep = {});
// The 2-D spectrum of N x N bytes (forward, scaled by 1/(N*N)) with the zero
// frequency removed: real parts then imaginary parts, 2*N*N floats.
bool Spectrum_2D(const uint8_t* image, int n, GpuDeviceTable& table, std::vector<float>& spectrum,
                 gpuError_t* error = nullptr);
// The score of one (masked) library image against the experimental spectrum:
// the largest absolute normalised 2-D circular correlation.
bool Score_2D(const uint8_t* library, int n, const std::vector<float>& expSpectrum, GpuDeviceTable& table,
              double& score, gpuError_t* error = nullptr);

// ---------------------------------------------------------------------------
// The commands without windows.

// The shared progress dialog of a run (range 0..210), and its abort: the
// runs ask KeepRunning after every library image and every angle.
class MatchProgress : public RunControl {
public:
    virtual void Open(const std::string& text) { (void)text; }
    virtual void SetPosition(int position) { (void)position; }
    virtual void Close() {}
};

// A result window to open: title (the opener adds " %.4lf" of value), the
// BMP file, the value.
struct MatchWindowRequest {
    std::string title;
    std::string path;
    double value = 0.0;
};

enum class MatchStatus {
    Ok,            // windows (possibly none) listed
    WrongSize,     // the size message was shown
    NoLibrary,     // nothing to scan (2-D: no file; folders: the message, or no sub-folder)
    GpuFailure,    // reported
    OutOfMemory,   // reported (kMatchMemoryMessage)
    Stopped,       // the user stopped the run: nothing is shown or kept
};

// What a run goes through, whole units of which a stopped run counts.
enum class MatchScanUnit {
    LibraryImages,  // the files of the one library ("Img Match 1D", the 2-D command without rotation)
    Libraries,      // the library folders ("Img Match 1D folders")
    Rotations,      // the experimental image's rotations, each scanned over the library ("Img Match 2D")
};

struct MatchRun {
    MatchStatus status = MatchStatus::Ok;
    // How far the run got: `scanned` whole units of `toScan` (a stopped
    // run: those done before the stop; a finished one: all).
    MatchScanUnit unit = MatchScanUnit::LibraryImages;
    int scanned = 0;
    int toScan = 0;
    // The record of the run (folder command: the best library's).
    MatchRecord record;
    // Folder command: every library's record, sorted.
    std::vector<MatchRecord> libraries;
    // 1-D commands: the direction to show in the 3-D view (not when the
    // record has no match).
    bool hasDirection = false;
    MatchDirection direction;
    // In the order to open.
    std::vector<MatchWindowRequest> windows;
};

struct MatchSettings {
    int n = kMatchSide;           // the side every image must have
    int angles1D = kMatch1DAngles;
    float step2D = kMatch2DStep;
};

// The memory a run takes at its largest (the memory rule of the commands):
// the image's bytes and its turned and masked copies, a library picture
// read and its bytes, the device buffers of the turns; for the 1-D commands
// the projection sets and row spectra of the image and of a library picture
// and the products of a score (nA x N floats each); for the 2-D ones the
// spectra of the image and of a library picture and the device buffer of a
// transform; the pictures of the (up to three) windows of the best
// matches; and the FFT's plans of N x N on `table`'s devices and its
// scratch.
unsigned long long MatchRunBytes(const MatchSettings& settings, bool twoD, const GpuDeviceTable& table);
std::string MatchWhat(const MatchSettings& settings);

// The note at the mouse once a run the user stopped has ended: how far it
// got and that it showed nothing ("Stopped: 7 of 20 library images scanned;
// no match was shown.", "Stopped: no library was scanned; ...").
std::string MatchStoppedNote(const MatchRun& run);

// "Img Match 1D": the library is the folder `libraryFolder` (ending with the
// separator). The record to keep is run.record (its first name as titled).
MatchRun Run_Img_Match_1D(const CDIB& image, const std::string& libraryFolder, GpuDeviceTable& table,
                          MatchProgress* progress, const MatchSettings& settings = {});
// "Img Match 1D folders": every library sub-folder of `pickedFolder`.
MatchRun Run_Img_Match_1D_Folders(const CDIB& image, const std::string& pickedFolder, GpuDeviceTable& table,
                                  MatchProgress* progress, const MatchSettings& settings = {});
// "Img Match 2D" (rotate = true) and the command without rotation.
MatchRun Run_Img_Match_2D(const CDIB& image, const std::string& libraryFolder, bool rotate, GpuDeviceTable& table,
                          MatchProgress* progress, const MatchSettings& settings = {});

// The window's image as N x N bytes in stored row order; false when it is
// not n x n.
bool Match_Image_Bytes(const CDIB& image, int n, std::vector<uint8_t>& out);
