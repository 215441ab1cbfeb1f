/*
 * Reconstructs CT slices from projection pictures read one at a time from the data folder. Each
 * projection is uploaded to the current GPU and back-projected into one slice at m_zPos, or into
 * every slice of the [m_bottom, m_top) range of a volume, each slice with its own height and axis
 * shift. Volume slices can be filtered by a ramp or sine factor in Fourier space, copied into
 * m_slice and rendered with contrast and brightness, to 8 bits or to 16 bits for the volume file.
 * A preset sets the sizes and reallocates, and Load_Projection leaves its picture in m_prjDib and
 * its values in m_prjRe.
 */
#include "havrel/imageproc/ct_reconstruction.h"

#include "havrel/core/memory_status.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>

#include "havrel/core/data_paths.h"
#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/ct_wrappers.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/runtime/gpu_device_table.h"

namespace {

// Degrees to radians, as a float.
constexpr float kDegree = 0.017453292f;

int Wrap360(int a)
{
    // The C++ remainder keeps the sign of a, so -10 gives -10, and the step below turns it into
    // 350.
    a %= 360;
    return a < 0 ? a + 360 : a;
}

// Reports a failed runtime call once and returns false.
bool Failed(const char* call, gpuError_t e)
{
    // Logs the call, reports the failure, and always returns false so callers can return its
    // result directly.
    CheckGpuCall("CT reconstruction", call, e);
    ReportGpuFailure(e);
    return false;
}

// Projections that could not be read are skipped without a message (the
// previous one is used again); the log says how many.
void LogMissing(int missing)
{
    // Nothing is logged when every projection was read.
    if (missing > 0)
        LogLine("CT reconstruction: " + std::to_string(missing) + " of 360 projections not read");
}

} // namespace

std::filesystem::path CtProjectionPath(const std::filesystem::path& dataFolder, int dataSet, int n)
{
    char name[64];
    if (dataSet == kCtDataTem) {
        // TEM set: an angle of 30 gives TEM_CT/Image_Lg_0.00_Lt_30.00.bmp.
        std::snprintf(name, sizeof name, "Image_Lg_0.00_Lt_%d.00.bmp", n);
        return dataFolder / "TEM_CT" / name;
    }
    // Any data-set value other than B, C and TEM reads from "Data a".
    const char* folder = dataSet == kCtDataB ? "Data b" : (dataSet == kCtDataC ? "Data c" : "Data a");
    // Three-digit angle: 7 gives Proj.007.bmp.
    std::snprintf(name, sizeof name, "Proj.%03d.bmp", n);
    return dataFolder / folder / name;
}

void CtAutoAxisShifts(int dataSet, int& centreHigh, int& centreLow)
{
    switch (dataSet) {
    case kCtDataB: centreHigh = 15; centreLow = 11; break;
    case kCtDataC: centreHigh = 15; centreLow = 10; break;
    case kCtDataTem: centreHigh = 0; centreLow = 0; break;
    // Data a, and any unknown set, takes 22 and 17.
    default: centreHigh = 22; centreLow = 17; break;
    }
}

float CtRampFactor(int i, int j, int N)
{
    // Indices in FFT order: for N = 512, i = 300 gives kx = -212.
    const float ky = static_cast<float>(j < N / 2 ? j : j - N);
    const float kx = static_cast<float>(i < N / 2 ? i : i - N);
    const float step = 1.0f / static_cast<float>(N);
    // The ramp |k| / N: for N = 512, kx = -212 and ky = 0 give 212/512 ≈ 0.414. The zero frequency
    // gets 0.
    return std::sqrt(ky * ky * step * step + kx * kx * step * step);
}

std::vector<float> CtSineTable(int N)
{
    // Of the 2N entries only the first N/2 are filled, with sin(pi r / (N/2)); the rest stay 0.
    // For N = 512, r = 128 gives sin(pi/2) ≈ 1.
    std::vector<float> t(static_cast<std::size_t>(2 * N), 0.0f);
    for (int r = 0; r < N / 2; ++r)
        t[static_cast<std::size_t>(r)] =
            static_cast<float>(std::sin((3.14159 / static_cast<double>(N / 2)) * static_cast<double>(r)));
    return t;
}

float CtSineFactor(const std::vector<float>& table, int i, int j, int N)
{
    const int ky = j < N / 2 ? j : j - N;
    const int kx = i < N / 2 ? i : i - N;
    // The radius is truncated: kx = 3 and ky = 4 give r = 5. The largest radius, about 0.71 N,
    // stays inside the 2N-entry table.
    const int r = static_cast<int>(std::sqrt(static_cast<float>(ky * ky + kx * kx)));
    return r >= 0 && static_cast<std::size_t>(r) < table.size() ? table[static_cast<std::size_t>(r)] : 0.0f;
}

namespace {

// min/max and the scale of the renderings; false when the scale is not finite.
bool RenderScale(const float* v, std::size_t n, float top, float contrast, float& minimum, float& k)
{
    // An empty array has no scale, and the caller then renders black.
    if (n == 0)
        return false;
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
    minimum = lo;
    // A flat array gives hi - lo = 0, so k is infinite, or NaN with a contrast of 0. It is then
    // refused below.
    k = top / (hi - lo) * contrast;
    return std::isfinite(k);
}

template <class T>
T Level(float k, float v, float minimum, float brightness, float top)
{
    // k maps the range onto 0..top times the contrast. For values 0..100, top 255 and contrast 1,
    // k = 2.55, so v = 50 with brightness 10 gives 137.5. That is truncated to 137.
    const float x = k * (v - minimum) + brightness;
    // The negated test also sends NaN to 0.
    if (!(x > 0.0f))
        return 0;  // negative, or not a number
    if (x > top)
        return static_cast<T>(top);
    return static_cast<T>(std::trunc(x));
}

} // namespace

void CtRender8(const float* values, int width, int height, float contrast, float brightness, CDIB& image)
{
    if (!values || width < 1 || height < 1)
        return;
    float minimum = 0.0f, k = 0.0f;
    // The scale is taken from all width x height values, even those beyond the picture.
    const bool finite = RenderScale(values, static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                    255.0f, contrast, minimum, k);
    // Only the overlap of the values and the picture is written; rows are addressed through the
    // picture's stride.
    const int rows = std::min(height, image.Height()), cols = std::min(width, image.Width());
    for (int r = 0; r < rows; ++r) {
        uint8_t* line = image.GetBits() + static_cast<std::ptrdiff_t>(r) * image.Stride();
        const float* v = values + static_cast<std::ptrdiff_t>(r) * width;
        // With no finite scale every written pixel is 0.
        for (int c = 0; c < cols; ++c)
            line[c] = finite ? Level<uint8_t>(k, v[c], minimum, brightness, 255.0f) : 0;
    }
}

std::vector<uint16_t> CtRender16(const std::vector<float>& values, float contrast, float brightness)
{
    std::vector<uint16_t> out(values.size(), 0);
    float minimum = 0.0f, k = 0.0f;
    // Without a finite scale the result stays all zeros.
    if (!RenderScale(values.data(), values.size(), 65535.0f, contrast, minimum, k))
        return out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = Level<uint16_t>(k, values[i], minimum, brightness, 65535.0f);
    return out;
}

// ---------------------------------------------------------------------------

CtReconstruction::CtReconstruction()
{
    // The TEM preset sets the sizes and allocates the arrays, and the projection picture is shown
    // first.
    SetTemPreset();
    m_shownDib = &m_prjDib;
    // Voxel spacings from the preset's detector size, magnification and projection size: 10 / (1 x
    // 512) ≈ 0.0195 in each direction for the TEM values.
    m_dx = m_detWidth / (m_mag * static_cast<float>(m_prjWidth));
    m_dy = m_dx;
    m_dz = m_detHeight / (m_mag * static_cast<float>(m_prjHeight));
}

void CtReconstruction::Allocate()
{
    // The volume and its memory are released, so Volume() or Reconstruct_Volume makes it again at
    // the new sizes.
    m_volume.clear();
    m_volume.shrink_to_fit();
    const std::size_t slice = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    // Projection values use nx columns and nz rows.
    const std::size_t prj = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_nz);
    m_slice.assign(slice, 0.0f);
    m_prjRe.assign(prj, 0.0f);
    m_prjIm.assign(prj, 0.0f);
    m_prjDib.Create(m_prjWidth, m_prjHeight);
    m_sliceDib.Create(m_nx, m_ny);
}

void CtReconstruction::ResetDisplayAndAllocate()
{
    m_display = 2;
    m_brightness = 0.0f;
    m_contrast = 1.0f;
    m_sliceIndex = 0;
    // Default volume range 200 .. 300; ClampedVolumeRange fits it to the preset's nz.
    m_bottom = 200;
    m_top = 300;
    Allocate();
}

void CtReconstruction::SetXrayPreset()
{
    m_nx = 480;
    m_ny = 480;
    m_nz = 640;
    m_prjWidth = 480;
    m_prjHeight = 640;
    m_rowCentre = 320;
    m_srcDet = 150.0f;
    m_srcObj = 100.0f;
    m_mag = 1.5f;
    m_detWidth = 13.9f;
    m_detHeight = 18.5f;
    m_centreLow = 17;
    m_centreHigh = 22;
    m_zPos = 320;
    ResetDisplayAndAllocate();
}

void CtReconstruction::SetTemPreset()
{
    m_nx = 512;
    m_ny = 512;
    m_nz = 512;
    m_prjWidth = 512;
    m_prjHeight = 512;
    m_rowCentre = 256;
    m_srcDet = 1e10f;
    m_srcObj = 1e10f;
    m_mag = 1.0f;
    m_detWidth = 10.0f;
    m_detHeight = 10.0f;
    m_centreLow = 0;
    m_centreHigh = 0;
    m_zPos = 256;
    ResetDisplayAndAllocate();
}

bool CtReconstruction::Load_Projection()
{
    // The angle is stored wrapped, so the path and later steps use 0 .. 359.
    m_angle = Wrap360(m_angle);
    const std::filesystem::path folder = m_dataFolder.empty() ? DataDirectory() : m_dataFolder;
    const std::filesystem::path path = CtProjectionPath(folder, m_dataSet, m_angle);
    // The automatic axis shifts are set before the read, so they change even when the file is
    // missing.
    if (m_auto)
        CtAutoAxisShifts(m_dataSet, m_centreHigh, m_centreLow);
    CDIB image;
    // On a failed read m_prjDib and m_prjRe keep the previous projection.
    if (!image.Read(path))
        return false;  // missing files are skipped: the previous projection stays
    const int W = image.Width(), H = image.Height();
    // The picture must fit the preset's projection size and the nx columns of m_prjRe.
    if (W > m_prjWidth || H > m_prjHeight || W > m_nx) {
        LogLine("CT projection larger than the data set's size, not used: " + path.string());
        return false;
    }
    // Inverts the 8-bit values: 0 becomes 255.
    if (m_inverse) {
        for (int r = 0; r < H; ++r) {
            uint8_t* line = image.GetBits() + static_cast<std::ptrdiff_t>(r) * image.Stride();
            for (int c = 0; c < W; ++c)
                line[c] = static_cast<uint8_t>(255 - line[c]);
        }
    }
    m_prjDib = std::move(image);
    // Rows beyond the nz rows of m_prjRe are not copied; std::max keeps a zero nx from dividing by
    // 0.
    const int rows = std::min(H, static_cast<int>(m_prjRe.size() / static_cast<std::size_t>(std::max(m_nx, 1))));
    for (int r = 0; r < rows; ++r) {
        const uint8_t* line = m_prjDib.GetBits() + static_cast<std::ptrdiff_t>(r) * m_prjDib.Stride();
        float* out = m_prjRe.data() + static_cast<std::ptrdiff_t>(r) * m_nx;
        for (int c = 0; c < W; ++c)
            out[c] = static_cast<float>(line[c]);
    }
    // The imaginary part is cleared, so the values are a real projection.
    std::fill(m_prjIm.begin(), m_prjIm.end(), 0.0f);
    return true;
}

namespace {

// (a * (high - low)) / nz + low, in 64 bits (the fields are typed in by the
// user) and brought back into the range of int.
int AxisShift(long long a, int high, int low, int nz)
{
    if (nz <= 0)
        return low;
    // Linear in a, from low at a = 0 to high at a = nz, with integer division. For high 22, low
    // 17, nz 640: a = 100 gives 500/640 = 0, so 17; a = 640 gives 22.
    const long long shift = (a * (static_cast<long long>(high) - low)) / nz + low;
    return static_cast<int>(std::clamp<long long>(shift, INT_MIN, INT_MAX));
}

// a + n for the wheel, without leaving the range of int.
int Step(int a, int n)
{
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(a) + n, INT_MIN, INT_MAX));
}

} // namespace

int CtReconstruction::ShiftOfSlice(int k) const
{
    return AxisShift(k, m_centreHigh, m_centreLow, m_nz);
}

float CtReconstruction::HeightOfSlice(int k) const
{
    // Height measured from the volume's middle slice: TEM nz 512 and k = 300 give 44 m_dz.
    return static_cast<float>(k - m_nz / 2) * m_dz;
}

int CtReconstruction::ShiftOf2DSlice() const
{
    // a is nz/2 + m_zPos - m_rowCentre. X-ray preset: 320 + 320 - 320 = 320, so (320 x 5)/640 + 17
    // = 19.
    return AxisShift(static_cast<long long>(m_nz / 2) + m_zPos - m_rowCentre, m_centreHigh, m_centreLow, m_nz);
}

float CtReconstruction::HeightOf2DSlice() const
{
    // Zero when m_zPos equals the row centre.
    return static_cast<float>(static_cast<long long>(m_zPos) - m_rowCentre) * m_dz;
}

bool CtReconstruction::LaunchBackProjection(float* slice, const unsigned char* proj, float cosT, float sinT, float z,
                                            int shift, int stride, int rows) const
{
    // The row filter is always on in the dialog (its check box is
    // disabled); without it the slice is the plain back-projection.
    const float c1 = m_rFilter ? kCtFilterC1 : 0.0f, c2 = m_rFilter ? kCtFilterC2 : 0.0f,
                c3 = m_rFilter ? kCtFilterC3 : 0.0f;
    // The filter coefficients are 0 when m_rFilter is off. nx 512 takes the _2_ kernel, and every
    // other width the plain one.
    if (m_nx == 512)
        return Launch_Cuda_CT_Recnst_2_CY(slice, proj, c1, c2, c3, m_srcObj, m_dx, m_dy, cosT, sinT, z, shift, stride,
                                          rows);
    return Launch_Cuda_CT_Recnst_CY(slice, proj, c1, c2, c3, m_srcObj, m_dx, m_dy, cosT, sinT, z, shift, stride,
                                    rows);
}

namespace {

// The device copy of the current projection: the preset's largest size.
struct DeviceProjection {
    DeviceArray<unsigned char> bytes;
    gpuError_t Allocate(int width, int height)
    {
        // Rows padded to a multiple of 4 bytes: 481 becomes 484.
        const int stride = (width + 3) & ~3;
        return bytes.Allocate(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    }
    // Uploads the stored rows of `image`; false when they do not fit.
    gpuError_t Upload(const CDIB& image)
    {
        const std::size_t n = static_cast<std::size_t>(image.Stride()) * static_cast<std::size_t>(image.Height());
        // A picture whose stored rows exceed the buffer is refused, leaving the buffer unchanged.
        if (n > bytes.size())
            return gpuErrorInvalidValue;
        return bytes.Upload(image.GetBits(), n);
    }
};

} // namespace

bool CtReconstruction::BackProjectAll(float* target, std::size_t sliceSize, int count,
                                     const std::function<void(int, float&, int&)>& place, CtProgress* progress,
                                     long long lead)
{
    DeviceProjection proj;
    gpuError_t e = proj.Allocate(m_prjWidth, m_prjHeight);
    if (e != gpuSuccess)
        return Failed("gpuMalloc", e);
    // Every target slice starts at 0 before the projections are summed into it.
    e = gpuMemset(target, 0, sliceSize * static_cast<std::size_t>(count) * sizeof(float));
    if (e != gpuSuccess)
        return Failed("gpuMemset", e);
    // +1 for m_ccw = 1 and -1 for 0. Only the sine changes sign, which turns the rotation the
    // other way.
    const float s = static_cast<float>(2 * m_ccw - 1);
    int missing = 0;
    for (int n = 0; n < kCtProjectionCount; ++n) {
        m_angle = n;
        // A missing projection is counted, and the previous projection is uploaded again.
        missing += Load_Projection() ? 0 : 1;
        e = proj.Upload(m_prjDib);
        if (e != gpuSuccess)
            return Failed("gpuMemcpy", e);
        const float theta = static_cast<float>(n) * kDegree;
        // Angle n is taken as n degrees.
        const float cosT = std::cos(theta), sinT = std::sin(s * theta);
        for (int i = 0; i < count; ++i) {
            // A check point before every slice of every projection: a volume
            // of many slices takes long for one projection.
            if (progress) {
                // Progress counts one unit per slice per projection after `lead` units. With one
                // slice and lead 0, projection n puts the bar at n of kCtProjectionCount.
                progress->SetPosition(RunPosition(lead + static_cast<long long>(n) * count + i,
                                                  lead + static_cast<long long>(kCtProjectionCount) * count));
                if (!progress->KeepRunning())
                    return false;
            }
            float z = 0.0f;
            int shift = 0;
            place(i, z, shift);
            if (!LaunchBackProjection(target + static_cast<std::size_t>(i) * sliceSize, proj.bytes.get(), cosT, sinT,
                                      z, shift, m_prjDib.Stride(), m_prjDib.Height())) {
                // Any failed launch is reported under gpuErrorLaunchFailure.
                ReportGpuFailure(gpuErrorLaunchFailure);
                return false;
            }
        }
    }
    if (progress)
        progress->SetPosition(200);
    LogMissing(missing);
    // When every projection was missing, the back-projected slices are not used.
    if (missing == kCtProjectionCount) {
        // A slice of zeros is no result: the user is told, nothing is shown.
        AfxMessageBox(kCtNoProjectionsMessage);
        return false;
    }
    return true;
}

bool CtReconstruction::Reconstruct_Slice(GpuDeviceTable& table, CtProgress* progress)
{
    // Only the two preset widths have kernels.
    if (m_nx != 480 && m_nx != 512)
        return false;
    const int N = m_nx;
    // Before the first projection is loaded: loading may change the axis shifts.
    const int shift = ShiftOf2DSlice();
    const float z = HeightOf2DSlice();
    m_angle = 0;
    Load_Projection();
    // The device is selected before any device allocation.
    table.SelectCudaDevice();
    const std::size_t count = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
    DeviceArray<float> slice;
    gpuError_t e = slice.Allocate(count);
    if (e != gpuSuccess)
        return Failed("gpuMalloc", e);
    // The single slice gets the height and shift taken before the first load.
    auto place = [&](int, float& height, int& axisShift) {
        height = z;
        axisShift = shift;
    };
    if (!BackProjectAll(slice.get(), count, 1, place, progress))
        return false;
    std::vector<float> result(count);
    e = slice.Download(result.data(), count);
    if (e != gpuSuccess)
        return Failed("gpuMemcpy", e);
    // m_slice changes only on success; a failure leaves the previous slice.
    m_slice.swap(result);
    return true;
}

std::vector<float>& CtReconstruction::Volume()
{
    // Zeros are assigned only when the size differs; a volume of the right size keeps its values.
    if (m_volume.size() != VolumeSize())
        m_volume.assign(VolumeSize(), 0.0f);
    return m_volume;
}

std::size_t CtReconstruction::VolumeSize() const
{
    // A negative size counts as 0. X-ray: 480 x 480 x 640 = 147,456,000 floats (about 590 MB);
    // TEM: 512^3 = 134,217,728 floats (512 MiB).
    return static_cast<std::size_t>(std::max(m_nx, 0)) * static_cast<std::size_t>(std::max(m_ny, 0)) *
           static_cast<std::size_t>(std::max(m_nz, 0));
}

void CtReconstruction::ClampVolumeRange()
{
    int bottom = 0, top = 0;
    ClampedVolumeRange(bottom, top);
    m_bottom = bottom;
    m_top = top;
}

void CtReconstruction::ClampedVolumeRange(int& bottom, int& top) const
{
    bottom = m_bottom;
    top = m_top;
    // Keeps 10 slices at the bottom and 20 at the top free.
    if (bottom < 10)
        bottom = 10;
    if (top > m_nz - 20)
        top = m_nz - 20;
    // X-ray nz 640 keeps 200 .. 300 unchanged. With nz = 100, top becomes 80, below bottom 200, so
    // the range is reset to 300 .. 350. Top then becomes 100 and bottom 100: an empty range.
    if (top < bottom) {
        bottom = 300;
        top = 350;
    }
    // Never outside the volume (a small volume cannot take 300 .. 349).
    top = std::min(top, m_nz);
    bottom = std::min(std::max(bottom, 0), top);
}

unsigned long long CtReconstruction::Volume3DBytes() const
{
    int bottom = 0, top = 0;
    ClampedVolumeRange(bottom, top);
    // The reconstruction is N x N with N = m_nx, hence nx squared.
    const unsigned long long slice = static_cast<unsigned long long>(std::max(m_nx, 0)) *
                                     static_cast<unsigned long long>(std::max(m_nx, 0));
    // The volume is counted only when it still has to be made.
    const unsigned long long volume = m_volume.size() == VolumeSize() ? 0ULL : MemoryBytes(VolumeSize(), sizeof(float));
    // The filter: the slice's two float arrays and the transform's buffers
    // (at most the GPU DFT's eight floats an element).
    const unsigned long long range = MemoryBytes(slice, static_cast<unsigned long long>(std::max(top - bottom, 0)));
    // Device slices for the range, plus ten floats an element for filtering one slice.
    return MemorySum({volume, MemoryBytes(range, sizeof(float)), MemoryBytes(slice, 10 * sizeof(float))});
}

unsigned long long CtReconstruction::SaveVolumeBytes() const
{
    // The rendered words, written as they lie (turned into bytes first on a
    // big-endian machine).
    const unsigned long long words = std::endian::native == std::endian::little ? 1 : 2;
    // On a big-endian machine the byte copy doubles the count.
    return MemoryBytes(VolumeSize(), words * sizeof(uint16_t));
}

int CtReconstruction::LoadChunkSlices() const { return kLoadChunkSlices; }

unsigned long long CtReconstruction::LoadVolumeBytes() const
{
    // The values read and one chunk of the file.
    const unsigned long long slice = MemoryBytes(static_cast<unsigned long long>(std::max(m_nx, 0)) *
                                                     static_cast<unsigned long long>(std::max(m_ny, 0)),
                                                 2);
    // One chunk, never more slices than the volume has.
    const unsigned long long slices = static_cast<unsigned long long>(std::min(LoadChunkSlices(), std::max(m_nz, 0)));
    return MemorySum({MemoryBytes(VolumeSize(), sizeof(float)), MemoryBytes(slice, slices)});
}

std::string CtReconstruction::VolumeWhat(const char* doing) const
{
    // "saving" gives "saving a 512 x 512 x 512 volume".
    return std::string(doing) + " a " + std::to_string(m_nx) + " x " + std::to_string(m_ny) + " x " +
           std::to_string(m_nz) + " volume";
}

bool CtReconstruction::Reconstruct_Volume(GpuDeviceTable& table, CtProgress* progress)
{
    if (m_nx != 480 && m_nx != 512)
        return false;
    const int N = m_nx;
    // Writes the clamped range back, so slices can be 0.
    ClampVolumeRange();
    const int slices = m_top - m_bottom;
    const std::size_t sliceSize = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
    // The volume is large (512 or 590 MB): without the memory for it
    // nothing is reconstructed.
    long long lead = 0;
    // Its pages are taken and cleared a part at a time, each part followed
    // by a check point: a first reconstruction answers while it does so.
    try {
        const std::size_t total = VolumeSize();
        if (m_volume.size() != total) {
            // Parts of 2^24 floats (64 MiB).
            const std::size_t part = std::size_t{1} << 24;
            // The parts count in the bar before the slices back-projected,
            // each as many units as it holds slices (a unit of back-projection
            // is one slice of one projection).
            const long long unitsPerPart = static_cast<long long>(std::max<std::size_t>(1, part / sliceSize));
            // TEM: 8 parts of 64 units, so 512 units lead the back-projection. An existing volume
            // of the right size is not made again, and lead stays 0.
            lead = static_cast<long long>((total + part - 1) / part) * unitsPerPart;
            const long long work = lead + static_cast<long long>(kCtProjectionCount) * std::max(slices, 0);
            m_volume.clear();
            m_volume.reserve(total);
            for (long long k = 1; m_volume.size() < total; ++k) {
                // Grows one part at a time, zero-filled, with a check point after each part.
                m_volume.resize(std::min(total, m_volume.size() + part), 0.0f);
                if (progress)
                    progress->SetPosition(RunPosition(k * unitsPerPart, work));
                if (!RunGoesOn(progress))
                    return false;
            }
        }
    } catch (const std::bad_alloc&) {
        // Releases any partial volume before the message.
        m_volume = {};
        LogLine("CT reconstruction: no memory for a volume of " + std::to_string(VolumeSize()) + " values");
        AfxMessageBox(kCtMemoryMessage);
        return false;
    }
    std::vector<float>& volume = m_volume;

    m_angle = 0;
    // Loading angle 0 first sets the automatic axis shifts that ShiftOfSlice reads during
    // back-projection.
    Load_Projection();
    if (!RunGoesOn(progress))
        return false;
    table.SelectCudaDevice();
    DeviceArray<float> dSlices;
    if (slices > 0) {
        const gpuError_t e = dSlices.Allocate(sliceSize * static_cast<std::size_t>(slices));
        if (e != gpuSuccess)
            return Failed("gpuMalloc", e);
        // Slice i of the device array is volume slice m_bottom + i.
        auto place = [&](int i, float& height, int& shift) {
            height = HeightOfSlice(m_bottom + i);
            shift = ShiftOfSlice(m_bottom + i);
        };
        if (!BackProjectAll(dSlices.get(), sliceSize, slices, place, progress, lead))
            return false;
    }
    // Without m_clear3d, slices outside the range keep their earlier values.
    if (m_clear3d)
        std::fill(volume.begin(), volume.end(), 0.0f);
    if (slices > 0) {
        // The slices land at their place in the volume, starting at slice m_bottom.
        const gpuError_t e = dSlices.Download(volume.data() + static_cast<std::size_t>(m_bottom) * sliceSize,
                                              sliceSize * static_cast<std::size_t>(slices));
        if (e != gpuSuccess)
            return Failed("gpuMemcpy", e);
        // The device slices are released before filtering, which allocates its own transform
        // buffers.
        dSlices.Release();
        if (m_uFilter) {
            for (int k = m_bottom; k < m_top; ++k) {
                // A failure stops here, leaving earlier slices of the range filtered and later
                // ones not.
                if (!Filter_Slice(table, volume.data() + static_cast<std::size_t>(k) * sliceSize))
                    return false;
            }
        }
    }
    m_sliceIndex = m_bottom;
    CopyVolumeSlice();
    Render_Slice();
    m_shownDib = &m_sliceDib;
    m_display = 2;
    return true;
}

bool CtReconstruction::Filter_Slice(GpuDeviceTable& table, float* slice)
{
    const int N = m_nx;
    if (!slice || N < 1)
        return false;
    const std::size_t count = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
    std::vector<float> re(slice, slice + count), im(count, 0.0f);
    // The FFT is used only for the TEM set at a power-of-two size; every other case uses the GPU
    // DFT.
    const bool fft = m_dataSet == kCtDataTem && (N & (N - 1)) == 0;
    auto transform = [&](int flag) {
        return fft ? Fft_2D_Float(table, re.data(), im.data(), N, N, flag)
                   : Gpu_DFT_2D(re.data(), im.data(), N, N, flag);
    };
    table.SelectCudaDevice();
    // Flag 1 runs the forward transform, and flag 0 the inverse below.
    if (!transform(1))
        return false;
    // The sine table is made only when m_rlSin selects it.
    const std::vector<float> sine = m_rlSin ? CtSineTable(N) : std::vector<float>();
    for (int j = 0; j < N; ++j) {
        for (int i = 0; i < N; ++i) {
            const float f = m_rlSin ? CtSineFactor(sine, i, j, N) : CtRampFactor(i, j, N);
            const std::size_t q =
                static_cast<std::size_t>(j) * static_cast<std::size_t>(N) + static_cast<std::size_t>(i);
            re[q] *= f;
            im[q] *= f;
        }
    }
    if (!transform(0))
        return false;
    // Only the real part is written back into the volume.
    std::copy(re.begin(), re.end(), slice);
    return true;
}

void CtReconstruction::CopyVolumeSlice()
{
    // Clamps the index into 0 .. nz - 1; with nz = 0 it ends at 0.
    if (m_sliceIndex >= m_nz)
        m_sliceIndex = m_nz - 1;
    if (m_sliceIndex < 0)
        m_sliceIndex = 0;
    const std::size_t sliceSize = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    m_slice.assign(sliceSize, 0.0f);
    // Without a volume of the current size m_slice stays all zeros.
    if (m_volume.size() == VolumeSize() && m_nz > 0) {
        const auto first =
            m_volume.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(m_sliceIndex) * sliceSize);
        std::copy(first, first + static_cast<std::ptrdiff_t>(sliceSize), m_slice.begin());
    }
}

std::vector<uint16_t> CtReconstruction::Render_Volume16() const
{
    if (m_volume.size() != VolumeSize())
        return std::vector<uint16_t>(VolumeSize(), 0);  // never reconstructed: zeros render black
    return CtRender16(m_volume, m_contrast, m_brightness);
}

bool CtReconstruction::SaveVolume(const std::filesystem::path& path)
{
    // The rendered values are the file (little-endian 16-bit words): on a
    // little-endian machine they are written as they lie, else turned into
    // bytes first.
    std::vector<uint16_t> values;
    std::string swapped;
    try {
        values = Render_Volume16();
        // Bytes are written low then high, matching the little-endian file.
        if constexpr (std::endian::native != std::endian::little) {
            swapped.resize(values.size() * 2);
            for (std::size_t i = 0; i < values.size(); ++i) {
                swapped[2 * i] = static_cast<char>(values[i] & 0xFF);
                swapped[2 * i + 1] = static_cast<char>(values[i] >> 8);
            }
            std::vector<uint16_t>().swap(values);
        }
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kCtFileOpenMessage);
        return false;
    }
    // On a little-endian machine the words' memory is written directly.
    const std::string_view bytes = std::endian::native == std::endian::little
                                       ? std::string_view(reinterpret_cast<const char*>(values.data()),
                                                          values.size() * sizeof(uint16_t))
                                       : std::string_view(swapped);
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    int error = 0;
    if (!WriteFileAtomically(path, bytes, &failure, &error)) {
        AfxMessageBox(SaveFailureMessage(failure, kCtFileOpenMessage, path.string(), error));
        // After the message, a NotSynced failure still returns true.
        return failure == AtomicWriteFailure::NotSynced;
    }
    return true;
}

bool CtReconstruction::LoadVolume(const std::filesystem::path& path)
{
    // A pipe or a device is never opened: reading it could wait forever.
    std::error_code exists;
    if (std::filesystem::exists(path, exists) && !IsRegularFile(path)) {
        AfxMessageBox(kNotRegularFileMessage);
        return false;
    }
    // Two bytes per value; the file carries no sizes of its own.
    const std::uintmax_t expected = static_cast<std::uintmax_t>(VolumeSize()) * 2u;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    // The file does not hold its size: it is read with the sizes of the
    // current preset (a longer file gives its first values); one too short
    // to fill the volume is refused.
    if (ec || !in || size < expected || expected == 0) {
        if (!ec && in)
            LogLine("CT volume file of " + std::to_string(size) + " bytes, this volume needs " +
                    std::to_string(expected) + ": " + path.string());
        AfxMessageBox(kCtFileOpenMessage);
        return false;
    }
    std::vector<float> values;
    try {
        // m_volume is replaced only after every chunk is read, so any failure leaves it unchanged.
        values.resize(VolumeSize());
        // Chunks of 100 slices.
        const std::size_t sliceValues = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
        const int slices = LoadChunkSlices();
        std::vector<unsigned char> chunk;
        // Reads kLoadChunkSlices slices at a time; the last chunk may be shorter.
        for (int k = 0; k < m_nz; k += slices) {
            const int n = std::min(slices, m_nz - k);
            const std::size_t count = sliceValues * static_cast<std::size_t>(n);
            chunk.resize(count * 2);
            // A short read ends the load with the message.
            if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()))) {
                AfxMessageBox(kCtFileOpenMessage);
                return false;
            }
            float* out = values.data() + static_cast<std::size_t>(k) * sliceValues;
            // Little-endian words: bytes 0x34, 0x12 give 0x1234 = 4660.
            for (std::size_t i = 0; i < count; ++i)
                out[i] = static_cast<float>(chunk[2 * i] | (chunk[2 * i + 1] << 8));
        }
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kCtFileOpenMessage);
        return false;
    }
    m_volume.swap(values);
    return true;
}

// ---------------------------------------------------------------------------

void CtReconstruction::Rerender()
{
    // Display 0 is the projection; any other value shows the slice.
    if (m_display == 0)
        Render_Projection();
    else
        Render_Slice();
}

bool CtReconstruction::WheelStep(int n)
{
    switch (m_focusField) {
    case 0:
        // The inner wrap keeps the old angle in 0 .. 359, so 359 + 2 = 361 wraps to 1.
        m_angle = Wrap360(Wrap360(m_angle) + n);
        m_shownDib = &m_prjDib;
        Load_Projection();
        m_prjShown = 1;
        return true;
    case 1:
        // Per notch: brightness by 2 and contrast by 0.1, with no limit.
        m_brightness += 2.0f * static_cast<float>(n);
        Rerender();
        return true;
    case 2:
        m_contrast = static_cast<float>(static_cast<double>(m_contrast) + 0.1 * n);
        Rerender();
        return true;
    case 3:
        // The slice index stays in 0 .. nz - 1.
        m_sliceIndex = std::clamp(Step(m_sliceIndex, n), 0, std::max(m_nz - 1, 0));
        CopyVolumeSlice();
        Render_Slice();
        // Displays 1 and 2 show the volume slice; other displays reload the projection. In both
        // cases m_zPos follows the index.
        if (m_display == 1 || m_display == 2) {
            m_shownDib = &m_sliceDib;
            m_zPos = m_sliceIndex;
            m_prjShown = 0;
        } else {
            m_shownDib = &m_prjDib;
            Load_Projection();
            m_zPos = m_sliceIndex;
            m_prjShown = 1;
        }
        return true;
    case 4:
        // m_zPos stays in 20 .. nz - 20, or at 20 when nz is below 40.
        m_zPos = std::clamp(Step(m_zPos, n), 20, std::max(m_nz - 20, 20));
        return true;
    case 5:
        m_top = Step(m_top, n);
        // Top is capped at nz - 20, then kept at least one above bottom.
        if (m_top > m_nz - 20)
            m_top = m_nz - 20;
        // When top would not exceed bottom, it becomes bottom + 1.
        if (m_top <= m_bottom)
            m_top = Step(m_bottom, 1);
        return true;
    case 6:
        m_bottom = Step(m_bottom, n);
        // Bottom stays at least 20 and at most top; equal to top is allowed.
        if (m_bottom < 20)
            m_bottom = 20;
        if (m_bottom > m_top)
            m_bottom = Step(m_top, -1);
        return true;
    default:
        return false;
    }
}

bool CtReconstruction::PickPoint(int x, int y)
{
    bool set = false;
    // A point waits while its state is 1. One click fills every waiting point with (m_zPos, x, y).
    if (m_p1State == 1) {
        m_p1[0] = m_zPos;
        m_p1[1] = x;
        m_p1[2] = y;
        m_p1State = 0;
        set = true;
    }
    if (m_p2State == 1) {
        m_p2[0] = m_zPos;
        m_p2[1] = x;
        m_p2[2] = y;
        m_p2State = 0;
        set = true;
    }
    // The distance is updated only after a click that leaves neither point waiting.
    if (set && m_p1State == 0 && m_p2State == 0)
        UpdateDistance();
    return set;
}

void CtReconstruction::UpdateDistance()
{
    // Index differences scaled by the spacings: x and y differences of 3 and 4 at 0.02 give
    // sqrt(0.0036 + 0.0064) = 0.1.
    const float ax = m_dx * static_cast<float>(m_p1[1] - m_p2[1]);
    const float ay = m_dy * static_cast<float>(m_p1[2] - m_p2[2]);
    const float az = m_dz * static_cast<float>(m_p1[0] - m_p2[0]);
    m_distance = std::sqrt(ax * ax + ay * ay + az * az);
}

void CtReconstruction::ProjectPoint(const int p[3], int w, int h, int out[2]) const
{
    const int z = p[0], x = p[1], y = p[2];
    const float angle = static_cast<float>(m_angle) * kDegree;
    // The point's (x, y) is turned by the current angle in polar form: a lies along the detector
    // row and b along the beam.
    const float phi = std::atan2(static_cast<float>(y), static_cast<float>(x));
    const float r = std::sqrt(static_cast<float>(x * x + y * y));
    const int a = static_cast<int>(r * std::cos(phi + angle));
    const int b = static_cast<int>(r * std::sin(phi + angle));
    // Cone-beam magnification from the depth b. The TEM preset's m_srcObj of 1e10 makes m about 1.
    const float m = m_srcObj / (m_srcObj + static_cast<float>(b) * m_dy);
    // The same axis shift as ShiftOf2DSlice, with the point's z in place of m_zPos.
    const int shift = AxisShift(static_cast<long long>(m_nz / 2) + z - m_rowCentre, m_centreHigh, m_centreLow, m_nz);
    // Column from the picture centre plus the shift, and row from the centre minus the scaled
    // height above the projection's middle row. Both are truncated toward zero.
    out[0] = static_cast<int>(static_cast<float>(w / 2 + shift) + static_cast<float>(a) * m);
    out[1] = static_cast<int>(static_cast<float>(h / 2) - static_cast<float>(z - m_prjHeight / 2) * m);
}
