/*
 * Turns an image window's record into export files. The intensity, or one exit-wave component, is
 * sampled through the display geometry into an N x N raster and then scaled to 16 bits or kept as
 * floats, with dose noise added when a dose is set. Each file is first made as an ExportFile
 * holding its bytes, or no bytes when it cannot be made, and Write_Export_Files then writes the
 * whole set through WriteFileSet. WriteTiff8, WriteTiff16 and WriteRaw32 instead write a single
 * file atomically. The raster makers read the dose kept in the window's TEM condition and, after
 * noise is applied, store back the dose that was used, so an export changes the window's state.
 */
#include "havrel/imaging/image_export.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/image_control.h"

namespace {

// Each raster pixel with the grid value (of `grid`, nx x ny) it shows.
template <class F>
void SampleGrid(const ImageWindowState& img, const std::vector<float>& grid, F&& value)
{
    // n is nx x ny with negative sizes clamped to 0. An empty grid, or one shorter than n, leaves
    // every pixel untouched, so the caller keeps its zero-filled raster.
    const std::size_t n = static_cast<std::size_t>(std::max(img.nx, 0)) * static_cast<std::size_t>(std::max(img.ny, 0));
    if (grid.size() < n || n == 0)
        return;
    // For each raster pixel this gives the grid point it shows, or kNoGridPoint. An index past n
    // is skipped too, so a geometry that does not match the grid never reads past its end.
    const std::vector<uint32_t> index = DisplayGridIndices(DisplayGeometryOf(img, img.optics.aStar, img.optics.bStar));
    for (std::size_t p = 0; p < index.size(); ++p)
        if (index[p] != kNoGridPoint && index[p] < n)
            value(p, grid[index[p]]);
}

// Each raster pixel with the intensity it shows (0 where none).
template <class F>
void Sample(const ImageWindowState& img, F&& value)
{
    // The intensity samples come from img.waveRe and are widened to double for the scaling.
    SampleGrid(img, img.waveRe, [&](std::size_t p, float I) { value(p, static_cast<double>(I)); });
}

std::size_t RasterSize(const ImageWindowState& img)
{
    // A negative display size is clamped to 0, which gives an empty raster.
    const std::size_t S = static_cast<std::size_t>(std::max(img.dispSize, 0));
    return S * S;
}

// The picture encoded by the codec of the path's extension, the codec's
// bytes as it made them; empty when the codec refuses it.
std::optional<std::vector<uchar>> Encoded(const std::string& path, const cv::Mat& image)
{
    std::vector<uchar> bytes;
    try {
        // The codec is picked by the extension including its dot, for example ".tif". A path
        // without an extension is refused before the codec is asked, and a codec exception gives
        // the same empty result.
        const std::string ext = std::filesystem::path(path).extension().string();
        if (ext.empty() || !cv::imencode(ext, image, bytes))
            return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    return bytes;
}

bool WriteEncoded(const std::string& path, const cv::Mat& image, AtomicWriteFailure* failure)
{
    // This is preset to Other so that a refused encoding, which never reaches WriteFileAtomically,
    // still reports a reason.
    if (failure)
        *failure = AtomicWriteFailure::Other;
    const std::optional<std::vector<uchar>> bytes = Encoded(path, image);
    return bytes && WriteFileAtomically(path, BytesOf(*bytes), failure);
}

// The little-endian bytes of `n` floats whose rows of `rowLength` values are
// taken from `rows` last row first (`reversed`) or as they lie: the file is
// made in one buffer, straight from the raster.
std::string RawBytes(const float* rows, std::size_t n, std::size_t rowLength, bool reversed)
{
    // The buffer holds exactly n floats. When n is not a multiple of rowLength, the partial last
    // row stays zero: n = 10 with rowLength 4 gives 2 rows, and bytes 32..39 stay 0.
    std::string bytes(n * 4, '\0');
    const std::size_t rowCount = rowLength > 0 ? n / rowLength : 0;
    for (std::size_t r = 0; r < rowCount; ++r) {
        // When reversed, output row r comes from source row rowCount-1-r. With 3 rows, output row
        // 0 is source row 2.
        const float* from = rows + (reversed ? rowCount - 1 - r : r) * rowLength;
        char* to = bytes.data() + r * rowLength * 4;
        // On a little-endian host a float's bytes are already in file order, so each row is copied
        // whole.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(to, from, rowLength * 4);
        } else {
            for (std::size_t i = 0; i < rowLength; ++i) {
                // bit_cast gives the float's bit pattern, and the inner loop writes its lowest
                // byte first, which gives the same little-endian file on a big-endian host.
                uint32_t u = std::bit_cast<uint32_t>(from[i]);
                for (int b = 0; b < 4; ++b, u >>= 8)
                    to[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>(u & 0xFFu);
            }
        }
    }
    return bytes;
}

// A side text alone (a set of one).
void WriteSideText(const std::string& path, const std::string& text)
{
    // Writing the text as a one-member set gives it the same messages as an image file. The
    // FrameWrite result is dropped.
    Write_Export_Files({Side_Text_File(text, path)});
}

} // namespace

std::vector<uint16_t> Make_Image_16(const ImageWindowState& img, int top)
{
    // The raster starts at 0, so pixels with no grid point stay black, and so does the whole
    // raster when Imax is unusable.
    std::vector<uint16_t> out(RasterSize(img), 0);
    const double Imax = img.maxIntensity;
    // The negated test also rejects a NaN Imax. An infinite Imax is rejected as well, because it
    // would make K zero.
    if (!(Imax > 0.0) || !std::isfinite(Imax))
        return out;
    const bool log = img.logDisplay != 0;
    // K maps Imax to top. For example, with top 255 and Imax 4 in the linear display, K = 63.75,
    // so I = 2 gives 127.5, which is truncated to 127.
    const double K = log ? top / std::log(Imax + 1.0) : top / Imax;
    Sample(img, [&](std::size_t p, double I) {
        // In the log display an intensity at or below -1 has no logarithm and is set to 0.
        const double v = log ? (I > -1.0 ? K * std::log(I + 1.0) : 0.0) : K * I;
        // A slightly negative TCC intensity is black, never a wrapped bright value.
        out[p] = !(v > 0.0) ? 0 : v >= top ? static_cast<uint16_t>(top) : static_cast<uint16_t>(v);
    });
    return out;
}

std::vector<float> Make_Image_Float(const ImageWindowState& img)
{
    // Unlike the 16-bit raster, this one is not divided by Imax, so its values keep the
    // intensity's own units.
    std::vector<float> out(RasterSize(img), 0.0f);
    const bool log = img.logDisplay != 0;
    Sample(img, [&](std::size_t p, double I) { out[p] = static_cast<float>(log ? std::log(I + 1.0) : I); });
    return out;
}

std::vector<uint16_t> Make_Exit_Wave_16(const ImageWindowState& img, const std::vector<float>& component,
                                        bool amplitude)
{
    std::vector<uint16_t> out(RasterSize(img), 0);
    // n is the same as in SampleGrid. The search for the maximum stops at whichever is shorter, n
    // or the component.
    const std::size_t n = static_cast<std::size_t>(std::max(img.nx, 0)) * static_cast<std::size_t>(std::max(img.ny, 0));
    double K = 32767.5;
    if (amplitude) {
        // m starts at 0, so an empty or all-negative component keeps the default scale. NaN values
        // fail the comparison and are ignored.
        float m = 0.0f;
        for (std::size_t i = 0; i < std::min(n, component.size()); ++i)
            if (component[i] > m)
                m = component[i];
        // Only an amplitude above 2.0 changes the scale. m = 4 gives K = 16383.75, so 4 maps to
        // 65535. With m = 1.5, K stays 32767.5 and 1.5 maps to 49151.
        if (m > 2.0f && std::isfinite(m))
            K = 65535.0 / static_cast<double>(m);
    }
    SampleGrid(img, component, [&](std::size_t p, float c) {
        // The sine and cosine are stored shifted by one, the sum in single precision.
        const double v = amplitude ? K * static_cast<double>(c) : 32767.5 * static_cast<double>(c + 1.0f);
        // For a phase component, c = -1 gives 0, c = 0 gives 32767.5, truncated to 32767, and c =
        // 1 gives 65535 through the clamp. NaN gives 0.
        out[p] = !(v > 0.0) ? 0 : v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
    });
    return out;
}

double WholeDose(const ImageWindowState& img)
{
    const double dose = DoseApplied(img.optics.tem);
    // A non-finite dose, or one outside the int range, counts as no dose. Otherwise the fraction
    // is dropped: 12.7 gives 12.
    return std::isfinite(dose) && dose < 2147483647.0 && dose > -2147483648.0 ? std::trunc(dose) : 0.0;
}

// The window is taken by reference because Raster16ForDose may store back the dose the noise used.
std::vector<uint16_t> ExportRaster16(ImageWindowState& img) { return Raster16ForDose(img, WholeDose(img)); }

std::vector<uint16_t> Raster16ForDose(ImageWindowState& img, double d)
{
    // A dose that is zero, negative or NaN gives the full 0..65535 scale with no noise.
    if (!(d > 0.0))
        return Make_Image_16(img, 65535);
    // With a dose, the intensity is first scaled to 0..255, and Apply_Dose_Noise then rewrites
    // that raster in place.
    std::vector<uint16_t> raster = Make_Image_16(img, 255);
    const DoseNoiseOutcome out = Apply_Dose_Noise(d, img.mag, static_cast<double>(img.beams.zeroBeamIntensity),
                                                  raster.data(), raster.size());
    // The dose the noise actually used replaces the stored dose only on success. If noise fails,
    // the stored dose is kept and the raster stays at the 0..255 scale.
    if (out.ok)
        DoseApplied(img.optics.tem) = out.doseUsed;
    return raster;
}

std::vector<float> ExportRasterFloat(ImageWindowState& img)
{
    std::vector<float> raster = Make_Image_Float(img);
    // Unlike the 16-bit path, the stored dose is used as it is, without truncating it to a whole
    // number.
    const double dose = DoseApplied(img.optics.tem);
    if (dose > 0.0) {
        const DoseNoiseOutcome out = Apply_Dose_Noise(dose, img.mag, static_cast<double>(img.beams.zeroBeamIntensity),
                                                      raster.data(), raster.size());
        if (out.ok)
            DoseApplied(img.optics.tem) = out.doseUsed;
    }
    return raster;
}

bool WriteTiff8(const std::string& path, const uint8_t* rows, int N)
{
    // A null buffer or a size below 1 is refused before any Mat is made.
    if (!rows || N < 1)
        return false;
    // The Mat wraps the caller's rows without copying them, so they must stay alive until the
    // write returns. The const_cast is only there to fit cv::Mat's constructor.
    const cv::Mat m(N, N, CV_8UC1, const_cast<uint8_t*>(rows));
    return WriteEncoded(path, m, nullptr);
}

bool WriteTiff16(const std::string& path, const uint16_t* rows, int N)
{
    if (!rows || N < 1)
        return false;
    const cv::Mat m(N, N, CV_16UC1, const_cast<uint16_t*>(rows));
    return WriteEncoded(path, m, nullptr);
}

bool WriteRaw32(const std::string& path, const float* rows, int N, AtomicWriteFailure* failure, int* error)
{
    // Both outputs are reset first so that the early refusal below reports Other and error 0.
    if (failure)
        *failure = AtomicWriteFailure::Other;
    if (error)
        *error = 0;
    if (!rows || N < 1)
        return false;
    const std::size_t n = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
    // The rows are written in the order given, not reversed, because callers pass them top row
    // first.
    return WriteFileAtomically(path, RawBytes(rows, n, static_cast<std::size_t>(N), false), failure, error);
}

bool Write_Raw32_Reporting(const std::string& path, const float* topDownRows, int N)
{
    // Checking first means a path that cannot be opened gets the can't-open message instead of a
    // write-failure message.
    if (!CanWriteFile(path)) {
        AfxMessageBox(CantOpenMessage(kCantOpenFileMessage, path));
        return false;
    }
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    int error = 0;
    if (!WriteRaw32(path, topDownRows, N, &failure, &error)) {
        // The system's error text is appended only for Other failures, where error holds the
        // cause.
        const std::string reason = failure == AtomicWriteFailure::Other ? ErrorText(error) : std::string();
        AfxMessageBox(WriteFailureMessage(path, failure) + (reason.empty() ? "" : "\n" + reason));
        // NotSynced means the file was written but its folder was not synced, so the save counts
        // as done after the warning.
        return failure == AtomicWriteFailure::NotSynced;
    }
    return true;
}

ExportFile Bmp_File(const ImageWindowState& img, const std::string& path)
{
    ExportFile f{path, std::nullopt, kDibFailedMessage, kCantOpenFileMessage, true};
    const int N = img.dispSize;
    // The display's rows are the bitmap's, bottom row first: the file is
    // made from them at once.
    if (N > 0 && img.display.size() == RasterSize(img))
        f.bytes = GreyBmpString(N, N, img.display.data(), static_cast<std::size_t>(N));
    return f;
}

ExportFile Dib_File(const CDIB& dib, const std::string& path)
{
    return ExportFile{path, dib.ToBmpString(), kDibFailedMessage, kCantOpenFileMessage, true};
}

ExportFile Tif8_File(const ImageWindowState& img, const std::string& path)
{
    ExportFile f{path, std::nullopt, kTifFailedMessage, {}, false};
    const int N = img.dispSize;
    if (N > 0 && img.display.size() == RasterSize(img)) {
        // TIFF files start with the top row while the display stores the bottom row first, hence
        // the reversed copy. The Mat wraps that copy, which outlives Encoded.
        std::vector<uint8_t> rows = ReverseRows(img.display, N);
        f.bytes = Encoded(path, cv::Mat(N, N, CV_8UC1, rows.data()));
    }
    return f;
}

ExportFile Tif16_File(const std::vector<uint16_t>& raster, int N, const std::string& path)
{
    ExportFile f{path, std::nullopt, kTif16FailedMessage, {}, false};
    if (N > 0 && raster.size() == static_cast<std::size_t>(N) * static_cast<std::size_t>(N)) {
        // The same reversal as for the 8-bit TIFF, here applied to the 16-bit raster.
        std::vector<uint16_t> rows = ReverseRows(raster, N);
        f.bytes = Encoded(path, cv::Mat(N, N, CV_16UC1, rows.data()));
    }
    return f;
}

ExportFile Raw32_File(const std::vector<float>& raster, int N, const std::string& path)
{
    ExportFile f{path, std::nullopt, kCantWriteFileMessage, kCantOpenFileMessage, true};
    // The rows reversed straight into the file's bytes.
    if (N > 0 && raster.size() == static_cast<std::size_t>(N) * static_cast<std::size_t>(N))
        f.bytes = RawBytes(raster.data(), raster.size(), static_cast<std::size_t>(N), true);
    return f;
}

ExportFile Side_Text_File(std::string text, const std::string& path)
{
    return ExportFile{path, std::move(text), kCantWriteFileMessage, kSideFileFailedMessage, false};
}

FrameWrite Write_Export_Files(const std::vector<ExportFile>& files)
{
    // Written and NotOpened map across directly. Failed, and any value the switch does not list,
    // ends up as FrameWrite::Failed.
    switch (WriteFileSet(files)) {
    case FileSetWrite::Written: return FrameWrite::Written;
    case FileSetWrite::NotOpened: return FrameWrite::NotOpened;
    case FileSetWrite::Failed: break;
    }
    return FrameWrite::Failed;
}

FrameWrite Write_Bmp_Frame(const ImageWindowState& img, const std::string& path)
{
    return Write_Export_Files({Bmp_File(img, path)});
}

bool Export_Image_BMP(const ImageWindowState& img, const std::string& path)
{
    // NotOpened and Failed both give false.
    return Write_Bmp_Frame(img, path) == FrameWrite::Written;
}

bool Export_Image_TIF8(const ImageWindowState& img, const std::string& path)
{
    return Write_Export_Files({Tif8_File(img, path)}) == FrameWrite::Written;
}

bool Export_Image_16TIF(ImageWindowState& img, const std::string& path)
{
    // The raster is made, and the dose may be stored back, before Tif16_File checks the size. A
    // non-positive dispSize just leaves the member without bytes.
    return Write_Export_Files({Tif16_File(ExportRaster16(img), img.dispSize, path)}) == FrameWrite::Written;
}

bool Write_Raw32_File(ImageWindowState& img, const std::string& path)
{
    // The raster is made, and the stored dose may be updated, before the check for an empty
    // picture.
    const std::vector<float> raster = ExportRasterFloat(img);
    // A window with no picture gets its own message and no write is attempted.
    if (img.dispSize < 1) {
        AfxMessageBox(WithFileName(kCantOpenFileMessage, path) + "\n" + kNoPictureMessage);
        return false;
    }
    return Write_Export_Files({Raw32_File(raster, img.dispSize, path)}) == FrameWrite::Written;
}

namespace {

// The orientation and amorphous-layer lines of a cluster image (nothing for a
// crystal image).
std::string ClusterBlock(const ImageWindowState& img, const ConditionTextExtras& e)
{
    std::string s;
    // clusterInfo is read at indices 0 to 6: the three orientation values, then the lower layer,
    // the upper layer, the B factor and the density.
    if (img.isCluster) {
        const float* c = img.clusterInfo;
        s += "Amp -> " + StrPrintf("%.2f\r\n", static_cast<double>(c[0]));
        s += "Dir -> " + StrPrintf("%.2f\r\n", static_cast<double>(c[1]));
        s += "Rot -> " + StrPrintf("%.2f\r\n", static_cast<double>(c[2]));
        s += "\r\n";
        if (c[4] > 0.0f)
            s += "Amorphous layer upper (A): " + StrPrintf("%.2f \r\n", static_cast<double>(c[4]));
        if (c[3] > 0.0f)
            s += "Amorphous layer lower (A): " + StrPrintf("%.2f \r\n", static_cast<double>(c[3]));
        if (e.amorphousFill)
            s += "Specimen is filled with amorphous :" + e.amorphousElement + "\r\n";
        // The element, density and B factor lines appear only when there is a layer or an
        // amorphous fill.
        if (c[4] > 0.0f || c[3] > 0.0f || e.amorphousFill) {
            s += "Amorphous element : " + e.amorphousElement + "\r\n";
            s += "density (g/cm3) : " + StrPrintf("%.2f\r\n", static_cast<double>(c[6]));
            s += "B factor (A2) : " + StrPrintf("%.2f\r\n", static_cast<double>(c[5]));
        }
    }
    return s;
}

// The thickness of the shown slice: slice index x dz (the window's own
// thickness when the calculation stored no slices).
double ShownThickness(const ImageWindowState& img, const ConditionTextExtras& e)
{
    // For example, slice index 5 with a slice thickness of 2.5 gives 12.5 Å, and slice index 0
    // gives 0.
    return e.sliceIndex >= 0 ? e.sliceIndex * img.sliceThickness : img.thickness;
}

// The window's name, the cluster block and the section title, then the
// thicknesses and the beam: what both side texts begin with.
std::string SideTextHead(const ImageWindowState& img, const ConditionTextExtras& e, const char* title)
{
    const TemCondition& tem = img.optics.tem;
    std::string s = img.name + "\r\n";
    s += ClusterBlock(img, e);
    s += title;
    s += "Specimen thickness(A) = " + StrPrintf("%.2lf\r\n", ShownThickness(img, e));
    s += "Slice Thickness(A) = " + StrPrintf("%.2lf\r\n", img.sliceThickness);
    // The voltage is divided by 1000 before printing under the Kv label.
    s += "Kv = " + StrPrintf("%.2lf\r\n", tem.accVoltage / 1000.0);
    s += "Lambda(A) = " + StrPrintf("%.5lf\r\n", tem.wavelength);
    return s;
}

} // namespace

std::string Condition_Text(const ImageWindowState& img, const ConditionTextExtras& e)
{
    const TemCondition& tem = img.optics.tem;
    const ImagingAberrations& a = img.optics.aberr;
    std::string s = SideTextHead(img, e, "\r\nTEM image\r\n");
    // The factor 1e-7 turns the stored value into the millimetres of the label: 1.2e7 prints as
    // 1.20000.
    s += "Cs(mm) = " + StrPrintf("%.5lf\r\n", tem.cs * 1e-7);
    s += "df(A) = " + StrPrintf("%.2lf\r\n", tem.defocus);
    s += "Cc(mm) = " + StrPrintf("%.2lf\r\n", tem.cc * 1e-7);
    s += "de(ev) = " + StrPrintf("%.2lf\r\n", tem.energySpread);
    s += "alpha(mrad) = " + StrPrintf("%.2lf\r\n", tem.convergence * 1000.0);
    // The aperture in 1/Å times the wavelength in Å gives radians. For example, 0.5 x 0.0251 =
    // 0.01255 rad, which prints as 12.55.
    s += "OL Aperture radius(mrad) = " + StrPrintf("%.2lf\r\n", tem.objAperture * tem.wavelength * 1000.0);
    s += "OL Aperture radius(1/A) = " + StrPrintf("%.2lf\r\n", tem.objAperture);
    // The pixel size is 1/mag, and a zero mag prints 0 instead of dividing by zero.
    s += "Pixel size(A) = " + StrPrintf("%.4lf\r\n", img.mag != 0.0 ? 1.0 / img.mag : 0.0);
    s += "Max. Intens. = " + StrPrintf("%.4lf\r\n", img.maxIntensity);
    // The dose is capped at the int maximum so that the %d conversion stays in range.
    const double dose = DoseApplied(tem);
    if (dose > 0.0)
        s += "Total electron does (counts/A2)  = " +
             StrPrintf("%d\r\n", static_cast<int>(std::min(dose, 2147483647.0)));
    const ImageControlValues& p = img.panel;
    if (p.ppOn) {
        s += "Center Phase shift (x pai) x = " + StrPrintf("%.4lf\r\n", p.ppPhase);
        s += "Phase shift effective radius (r mrad) r = " + StrPrintf("%.4lf\r\n", p.ppRadius);
        s += "Phase shift outer radius (ro mrad) ro = " +
             StrPrintf("%.4lf\r\n", static_cast<double>(static_cast<float>(p.ppRadius) + static_cast<float>(p.ppFringe)));
        s += "plane wave -> exp(-ikr ), phase plate works exp(-ix) for the k > ro\r\n";
        s += "The area between r and ro has a " + StrPrintf("%.2lf", p.ppFringeFactor) +
             " times thickness to the area grater than ro.\r\n";
    }
    // Azimuths are stored in radians and printed in degrees through kRadianToDegree.
    const auto azimuth = [](double az) { return "    azm(degr) = " + StrPrintf("%.2lf\r\n", az * kRadianToDegree); };
    if (a.C5 != 0.0)
        s += "C5: amp(mm) = " + StrPrintf("%.4lf\r\n", a.C5 * 1e-7);
    struct Term {
        const char* label;
        double amp, scale, az;
    };
    // Each scale turns the stored amplitude into the label's unit: 1 keeps Å, 1e-4 gives µm and
    // 1e-7 gives mm.
    const Term terms[] = {
        {"A2: amp(A) = ", a.A2, 1.0, a.A2az},        {"A3: amp(um) = ", a.A3, 1e-4, a.A3az},
        {"A4: amp(um) = ", a.A4, 1e-4, a.A4az},      {"A5: amp(mm) = ", a.A5, 1e-7, a.A5az},
        {"A6: amp(mm) = ", a.A6, 1e-7, a.A6az},      {"Coma: amp(um) = ", a.B2, 1e-4, a.B2az},
        {"Star: amp(um) = ", a.S3, 1e-4, a.S3az},    {"3lobe: amp(mm) = ", a.D4, 1e-7, a.D4az},
        {"T6: amp(mm) = ", a.T6, 1e-7, a.T6az},      {"Coma4: amp(mm) = ", a.B4, 1e-7, a.B4az},
    };
    // Only non-zero terms are printed, in the order of the table above.
    for (const Term& t : terms)
        if (t.amp != 0.0)
            s += t.label + StrPrintf("%.4lf\n", t.amp * t.scale) + azimuth(t.az);
    if (IncidentBeamTiltMrad(tem) != 0.0)
        s += "Incident beamt: tilt(mrad) = " + StrPrintf("%.1lf\n", IncidentBeamTiltMrad(tem)) + "    azm(degr) = " +
             StrPrintf("%.2lf\r\n", IncidentBeamTiltAzimuthDeg(tem));
    if (a.tilt != 0.0)
        s += "Optical misalignment: amp(mrad) = " + StrPrintf("%.1lf\n", a.tilt * 1000.0) + azimuth(a.tiltAz);
    // The aperture shift amplitude is printed as stored, and its direction with the sign flipped.
    if (tem.apertureShiftAmp != 0.0)
        s += "Ol aperture misalignment: amp(mrad) = " + StrPrintf("%.1lf\n", tem.apertureShiftAmp) +
             "    azm(degr) = " + StrPrintf("%.2lf\r\n", -tem.apertureShiftDir);
    return s;
}

void Write_Condition_Text(const ImageWindowState& img, const ConditionTextExtras& extras, const std::string& path)
{
    WriteSideText(path, Condition_Text(img, extras));
}

std::string SideTextPath(const std::string& imagePath) { return SideFilePathOf(imagePath); }

std::string ChosenBase(const std::string& chosenPath) { return PathWithoutExtension(chosenPath); }

std::string Exit_Wave_Text(const ImageWindowState& img, const ConditionTextExtras& e, const ExitWaveExtremes& x)
{
    // The exit-wave text shares its head with the condition text, with its own section title.
    std::string s = SideTextHead(img, e, "\r\nExit Wave saved as: amplitude, sin(phase), cos(phase)\r\n");
    s += "Pixel size(A) = " + StrPrintf("%.4lf\r\n", img.mag != 0.0 ? 1.0 / img.mag : 0.0);
    // The extremes are printed as given. Any that were never updated show their start values: -2
    // for the amplitude, and -10 and 10 for the phase components.
    s += "The max. of amplitude = " + StrPrintf("%.4lf\r\n", static_cast<double>(x.ampMax));
    s += "The max. of sin(phase) = " + StrPrintf("%.4lf\r\n", static_cast<double>(x.sinMax));
    s += "The min. of sin(phase) = " + StrPrintf("%.4lf\r\n", static_cast<double>(x.sinMin));
    s += "The max. of cos(phase) = " + StrPrintf("%.4lf\r\n", static_cast<double>(x.cosMax));
    s += "The min. of cos(phase) = " + StrPrintf("%.4lf\r\n", static_cast<double>(x.cosMin));
    s += "\r\n";
    s += " The amplitude, sin(phase) and cos(phase) are saved as 16bit TIF( 0-65535 )\r\n";
    s += " The amplitude 0 and amplitude 2.0 respectively correspond to intensity (0) and intensity (65535)\r\n";
    s += " If the max. amplitude of the exit wave is larger than 2.0, the max. corresponds to intensity (65535)\r\n";
    s += "\r\n";
    s += " For the sin(phase) and cos(phase), the value of -1.0 to  1.0 are saved as 16bit TIF( 0-65535 )\r\n";
    return s;
}

void Write_Exit_Wave_Text(const ImageWindowState& img, const ConditionTextExtras& extras, const std::string& path,
                          const ExitWaveExtremes& extremes)
{
    // The text is written as a one-member set, exactly like the condition text.
    WriteSideText(path, Exit_Wave_Text(img, extras, extremes));
}
