#pragma once
// Computed tomography from 360 projections at 1-degree steps around one
// rotation axis: the state and the numbers behind the "CT" dialog
// (CDlg_CT_V), free of any window code.
//
// Two presets: the X-ray cone-beam data sets "a", "b", "c" (480 x 640
// projections, a 480 x 480 x 640 volume, source 100 mm from the axis) and
// the TEM data set "TEM_CT" (512 x 512 projections taken as parallel
// projections, a 512^3 volume). Each projection is filtered along its rows
// by the seven-tap kernel of the back-projection kernels (ct_wrappers.h)
// and back-projected on the current GPU into one slice or a range of slices;
// the slices may then be Fourier-filtered (ramp or sine). Slices and the
// volume are rendered to 8-bit pictures and 16-bit files with the dialog's
// contrast and brightness.
//
// Projection files live in the data folder (DataDirectory()): "Data a",
// "Data b", "Data c" with "Proj.000.bmp" .. "Proj.359.bmp", and "TEM_CT"
// with "Image_Lg_0.00_Lt_0.00.bmp" .. "Image_Lg_0.00_Lt_359.00.bmp".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/core/dib.h"
#include "havrel/gpu/runtime/gpu_device_table.h"

inline constexpr const char* kCtProgressText = "Calculation in process...";
inline constexpr const char* kCtFileOpenMessage = "Can't open the File....";
// A reconstruction for which not one projection file could be read.
inline constexpr const char* kCtNoProjectionsMessage =
    "None of the 360 projection files of this data set could be read: nothing was reconstructed.";
inline constexpr const char* kCtMemoryMessage = "Not enough memory for the 3D data.";
inline constexpr int kCtProjectionCount = 360;

// The data sets (the dialog's radio group "a", "b", "c", "TEM_CT").
enum CtDataSet { kCtDataA = 0, kCtDataB = 1, kCtDataC = 2, kCtDataTem = 3 };

// The progress of a reconstruction (the shared progress dialog; positions
// the slices back-projected of 360 x slices, 200 at the end) and its abort,
// asked before every slice of every projection angle: a stopped
// reconstruction returns false and leaves the earlier result.
class CtProgress : public RunControl {
public:
    virtual void SetPosition(int position) { (void)position; }
};

// The projection file of data set `dataSet` (any value other than 1..3 is
// "a") and projection number `n` (0..359), in `dataFolder`.
std::filesystem::path CtProjectionPath(const std::filesystem::path& dataFolder, int dataSet, int n);

// The axis shifts of a data set with "Auto": high (top of the volume) and
// low (slice 0).
void CtAutoAxisShifts(int dataSet, int& centreHigh, int& centreLow);

// The Fourier filters of reconstructed slices, per element (row j, column
// i) of an N x N transform (frequencies ky = j or j - N, kx = i or i - N).
// Ramp: sqrt(ky^2/N^2 + kx^2/N^2). Sine: sin(pi r / (N/2)) for
// r = trunc(sqrt(kx^2 + ky^2)) below N/2, else 0.
float CtRampFactor(int i, int j, int N);
std::vector<float> CtSineTable(int N);
float CtSineFactor(const std::vector<float>& table, int i, int j, int N);

// 8-bit rendering of `count` values laid out as rows of `width` values into
// `image` (row r of the values -> stored row r of the image; at most the
// image's rows and columns): min and max over all values;
// k = 255 / (max - min) * contrast; each value trunc(k (v - min) +
// brightness) clamped to 0..255. All values equal (k not finite): 0.
void CtRender8(const float* values, int width, int height, float contrast, float brightness, CDIB& image);
// 16-bit rendering of the whole volume (65535 in place of 255).
std::vector<uint16_t> CtRender16(const std::vector<float>& values, float contrast, float brightness);

// The dialog's state and its Qt-free operations. Member names are those of
// the dialog; CDlg_CT_V derives from this.
class CtReconstruction {
public:
    CtReconstruction();
    virtual ~CtReconstruction() = default;

    // --- presets and projections -------------------------------------
    // The X-ray preset (data sets a, b, c) and the TEM preset: sizes,
    // geometry, axis shifts, z position, display, brightness, contrast,
    // slice index and range; arrays and images re-made for the new sizes.
    // The voxel sizes keep the values of construction.
    void SetXrayPreset();
    void SetTemPreset();
    // Loads projection m_angle of m_dataSet into m_prjDib and m_prjRe
    // (m_angle first wrapped into 0..359; with m_auto the data set's axis
    // shifts; with m_inverse every pixel p becomes 255 - p). A missing or
    // unreadable file, or one larger than the preset's projection, leaves
    // the previous projection (false).
    bool Load_Projection();

    // --- reconstruction (Get 2D, Get 3D) -----------------------------
    // One slice at m_zPos into m_slice. False (reported to the user, m_slice
    // unchanged) when the GPU failed.
    bool Reconstruct_Slice(GpuDeviceTable& table, CtProgress* progress = nullptr);
    // The slice range m_bottom .. m_top - 1 (clamped as the dialog does)
    // into m_volume, Fourier-filtered with m_uFilter; afterwards slice
    // m_bottom is shown (m_slice, m_sliceDib). False on a GPU failure or
    // when the volume cannot be allocated (reported; the volume is left as
    // it was, except that a failed slice filter leaves the range
    // reconstructed and filtered only up to that slice).
    bool Reconstruct_Volume(GpuDeviceTable& table, CtProgress* progress = nullptr);
    // The range of "Get 3D": bottom below 10 -> 10, top above m_nz - 20 ->
    // m_nz - 20; a top then below the bottom gives 300 .. 350; never beyond
    // the volume.
    void ClampVolumeRange();
    // The range ClampVolumeRange makes, without making it.
    void ClampedVolumeRange(int& bottom, int& top) const;
    // The Fourier filter (ramp, or sine with m_rlSin) of one N x N slice in
    // place. False on a GPU failure (reported; the slice is unchanged).
    bool Filter_Slice(GpuDeviceTable& table, float* slice);
    // Axis shift and height of volume slice k and of the 2-D slice.
    int ShiftOfSlice(int k) const;
    float HeightOfSlice(int k) const;
    int ShiftOf2DSlice() const;
    float HeightOf2DSlice() const;

    // --- volume --------------------------------------------------------
    // m_sliceIndex clamped to 0..m_nz-1, that volume slice copied into
    // m_slice.
    void CopyVolumeSlice();
    void Render_Slice() { CtRender8(m_slice.data(), m_nx, m_ny, m_contrast, m_brightness, m_sliceDib); }
    void Render_Projection() { CtRender8(m_prjRe.data(), m_nx, m_nz, m_contrast, m_brightness, m_prjDib); }
    std::vector<uint16_t> Render_Volume16() const;
    // The volume file: m_nx x m_ny x m_nz 16-bit little-endian values, no
    // header. Saving writes the 16-bit rendering (the file replaced as a
    // whole or not at all); loading reads that many values from the start
    // of a file at least that long and stores them unscaled. A failure shows kCtFileOpenMessage and
    // leaves the file or the volume as it was (false).
    bool SaveVolume(const std::filesystem::path& path);
    bool LoadVolume(const std::filesystem::path& path);
    // The volume array, allocated (zeros) on first use.
    std::vector<float>& Volume();
    std::size_t VolumeSize() const;

    // --- memory (the memory rule of the commands) ----------------------
    // What "Get 3D" takes: the volume when it is not there yet, the device
    // slices of the range and a slice's Fourier filter (its two arrays and
    // the transform's buffers). What "Save 3D" takes: the 16-bit rendering,
    // which is the file's bytes. What "Load 3D" takes: the values read
    // beside the volume held now, and a chunk of the file
    // (LoadChunkSlices). What the messages name.
    unsigned long long Volume3DBytes() const;
    unsigned long long SaveVolumeBytes() const;
    unsigned long long LoadVolumeBytes() const;
    // A volume file is read in chunks of 100 slices (the last chunk the
    // rest).
    static constexpr int kLoadChunkSlices = 100;
    int LoadChunkSlices() const;
    std::string VolumeWhat(const char* doing) const;

    // --- stepping and measuring --------------------------------------
    // The mouse wheel on the field m_focusField (0 angle .. 6 bottom),
    // n = delta / 120. Returns true when the projection must be (re)loaded
    // by the caller (angle, or slice stepping while projections are shown).
    bool WheelStep(int n);
    // Re-render of the shown image after brightness or contrast changed.
    void Rerender();
    // A click at (x, y) from the centre of the picture area: every point
    // waiting for a click (state 1) takes it with z = m_zPos; the distance
    // follows when both points are set. Returns true when a point was set.
    bool PickPoint(int x, int y);
    void UpdateDistance();
    // Where point (z, x, y) falls on the projection at m_angle in a picture
    // area of w x h.
    void ProjectPoint(const int p[3], int w, int h, int out[2]) const;

    // Data folder of the projections; empty: DataDirectory().
    std::filesystem::path m_dataFolder;

    // Members of the dialog.
    CDIB m_prjDib;
    CDIB m_sliceDib;
    CDIB* m_shownDib = nullptr;
    int m_focusField = 0;
    std::vector<float> m_slice;
    int m_nx = 0, m_ny = 0, m_nz = 0;
    int m_prjWidth = 0, m_prjHeight = 0;
    int m_rowCentre = 0;
    float m_srcDet = 0.0f, m_srcObj = 0.0f;
    float m_mag = 1.0f;
    float m_detWidth = 0.0f, m_detHeight = 0.0f;
    float m_dx = 0.0f, m_dy = 0.0f, m_dz = 0.0f;
    std::vector<float> m_prjRe, m_prjIm;
    int m_p1State = 2, m_p2State = 2;
    int m_p1[3] = {-1, -1, -1}, m_p2[3] = {-1, -1, -1};
    int m_p1Screen[2] = {0, 0}, m_p2Screen[2] = {0, 0};
    int m_prjShown = 0;
    int m_angle = 0;
    int m_fanToP = 0;
    int m_uFilter = 0;
    int m_centreLow = 0;
    int m_zPos = 0;
    int m_display = 2;
    float m_brightness = 0.0f;
    float m_contrast = 1.0f;
    int m_sliceIndex = 0;
    int m_bottom = 200, m_top = 300;
    int m_clear3d = 0;
    int m_centreHigh = 0;
    int m_inverse = 0;
    int m_ccw = 0;
    int m_rFilter = 1;
    int m_show3d = 1;
    int m_showZ = 1;
    int m_auto = 1;
    float m_distance = 0.0f;
    int m_rlSin = 0;
    int m_dataSet = kCtDataTem;

private:
    void Allocate();
    // What both presets share: the slice shown at contrast 1, brightness 0,
    // slice 0, the range 200 .. 300, and the arrays made for the sizes.
    void ResetDisplayAndAllocate();
    // The projection bytes as stored, rows of the image's stride.
    bool LaunchBackProjection(float* slice, const unsigned char* proj, float cosT, float sinT, float z, int shift,
                              int stride, int rows) const;
    // Clears `count` device slices of `sliceSize` values at `target` and adds
    // into them the back-projections of every projection (loaded in turn);
    // `place(i, z, shift)` gives slice i its height and axis shift. The
    // projections not read are logged. False (reported) on a GPU failure,
    // and when no projection at all could be read (kCtNoProjectionsMessage).
    bool BackProjectAll(float* target, std::size_t sliceSize, int count,
                        const std::function<void(int, float&, int&)>& place, CtProgress* progress, long long lead = 0);

    std::vector<float> m_volume;  // allocated by Volume()
};
