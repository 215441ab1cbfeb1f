/*
 * Turns a finished beam run and its cluster window into the panel's pages and files. Page kinds
 * follow m_pageKind: 0 is the CBD pattern; 1, 4 and 5 are the elastic, TDS and summed STEM images;
 * 2 and 3 are the real and imaginary potentials. STEM pages start from Stem_Slice_Image, which
 * picks the chosen slice or the final image and may blur it; the image is then scaled against its
 * statistics and the page's lock into an 8-bit picture, a 16-bit raster or a float raster.
 * Page_Memory_Bytes estimates beforehand what each use needs. The remaining functions paint the
 * detector circle, name per-slice series files, write raw and TIFF files atomically and build the
 * report text.
 */
#include "havrel/probe/stem_page_output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "havrel/core/file_util.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/text_format.h"
#include "havrel/imaging/diffraction_pattern.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/probe/probe_formation.h"

namespace {

// Truncation towards zero, limited to the int range (a value that is not a
// number gives 0).
long long TruncLimited(double v)
{
    // The check v == v is false only for NaN.
    if (!(v == v))
        return 0;
    // Clamping to ±9e15 keeps the cast to long long in range, and ±9e15 is still exactly
    // representable as a double.
    const double lim = 9.0e15;
    return static_cast<long long>(std::trunc(std::clamp(v, -lim, lim)));
}

// Maps the STEM page kinds 1, 4 and 5 to slots 0, 1 and 2 of the stemMax, stemMean and stemMin
// statistics; any other kind gives -1.
int StatEntry(int kind)
{
    switch (kind) {
    case 1: return 0;
    case 4: return 1;
    case 5: return 2;
    default: return -1;
    }
}

const std::vector<float>* SliceOrFinal(const std::vector<std::vector<float>>& table, int index,
                                       const std::vector<float>& final, std::size_t n)
{
    // The per-slice entry is used only when the index is in range and its size matches the scan;
    // otherwise the final image is used when it matches, and null is returned when neither
    // matches.
    if (index >= 0 && index < static_cast<int>(table.size()) && table[static_cast<std::size_t>(index)].size() == n)
        return &table[static_cast<std::size_t>(index)];
    return final.size() == n ? &final : nullptr;
}

std::size_t StemSize(const DiffractionRecord& d)
{
    // A width or height that is not positive gives 0, which callers treat as "no STEM images".
    return d.stemWidth > 0 && d.stemHeight > 0
               ? static_cast<std::size_t>(d.stemWidth) * static_cast<std::size_t>(d.stemHeight)
               : 0;
}

} // namespace

// ---- Pages ----

int Page_Lock_Index(int pageKind)
{
    // Gives the slot in the locks array: CBD 0, elastic 1, TDS 2, sum 3; the potential pages have
    // no lock.
    switch (pageKind) {
    case 0: return 0;
    case 1: return 1;
    case 4: return 2;
    case 5: return 3;
    default: return -1;
    }
}

bool Result_Has_Cbd_Patterns(const BeamRunRecord& r)
{
    const DiffractionRecord& d = r.m_diff;
    // A CBD result needs m_kind 2, at least one accumulated pattern and a non-empty first pattern.
    return r.m_kind == 2 && d.accumCount > 0 && !d.accumB.empty() && !d.accumB[0].empty();
}

bool Result_Has_Stem_Images(const BeamRunRecord& r)
{
    const DiffractionRecord& d = r.m_diff;
    const std::size_t n = StemSize(d);
    // Both final images must match the scan size, even for a page that shows only one of them.
    return r.m_kind == 3 && n > 0 && d.stemImage1.size() == n && d.stemImage2.size() == n;
}

bool Window_Has_Potentials(const BeamClusterRecord& w)
{
    const ClusterSpecimen& s = w.m_specimen;
    const std::size_t n = s.GridSize();
    return n > 0 && s.potRe.size() == n && s.potIm.size() == n;
}

int Cbd_Record_Count(const BeamRunRecord& r) { return std::max(0, r.m_diff.accumCount); }

void Set_Cbd_Record_Index(BeamRunRecord& r, int index)
{
    const int count = Cbd_Record_Count(r);
    // Example: with 5 patterns, an index of 9 becomes 4; with none, it becomes 0.
    const int i = count > 0 ? std::clamp(index, 0, count - 1) : 0;
    r.m_diff.accumIndex = i;
    // The run's own index is clamped again to its AccumCount, which can differ from accumCount of
    // the diffraction record.
    r.m_accumIndex = std::clamp(i, 0, std::max(0, r.AccumCount() - 1));
}

int Stem_Slice_Count(const BeamRunRecord& r)
{
    const DiffractionRecord& d = r.m_diff;
    // Without a per-slice count, a result whose final images are present counts as one slice.
    if (d.sliceImageCount > 0)
        return d.sliceImageCount;
    return Result_Has_Stem_Images(r) ? 1 : 0;
}

void Set_Stem_Slice_Index(BeamRunRecord& r, int index)
{
    const int count = Stem_Slice_Count(r);
    r.m_diff.sliceImageIndex = count > 0 ? std::clamp(index, 0, count - 1) : 0;
}

// Thickness grows by one slice per index step: 5 A slices at index 3 give 20 A.
double Cbd_Thickness(const BeamRunRecord& r) { return r.m_sliceThickness * (r.m_diff.accumIndex + 1); }
double Stem_Thickness(const BeamRunRecord& r) { return r.m_sliceThickness * (r.m_diff.sliceImageIndex + 1); }

std::vector<float> Stem_Slice_Image(const BeamRunRecord& r, int kind, bool convolute, float sourceFwhm)
{
    const DiffractionRecord& d = r.m_diff;
    const std::size_t n = StemSize(d);
    if (n == 0 || !Result_Has_Stem_Images(r))
        return {};
    // A kind other than 1, 4 or 5, or a missing source, leaves the image all zeros but still
    // non-empty.
    std::vector<float> out(n, 0.0f);
    const std::vector<float>* el = SliceOrFinal(d.sliceImages1, d.sliceImageIndex, d.stemImage1, n);
    const std::vector<float>* tds = SliceOrFinal(d.sliceImages2, d.sliceImageIndex, d.stemImage2, n);
    if (kind == 1 && el)
        out = *el;
    else if (kind == 4 && tds)
        out = *tds;
    else if (kind == 5 && el && tds)
        for (std::size_t i = 0; i < n; ++i)
            out[i] = (*el)[i] + (*tds)[i];
    if (convolute && sourceFwhm > 0.0f) {
        // scanPixel: A per scan point along a line, scanStep: between lines.
        const float sx = static_cast<float>(d.scanPixel), sy = static_cast<float>(d.scanStep);
        // The blur works in place on the chosen image, with the two step sizes giving the physical
        // pixel size in each direction.
        Gaussian_Blur_DFT(out.data(), sx, sy, d.stemWidth, d.stemHeight, sourceFwhm);
    }
    return out;
}

bool Render_Stem_Page(BeamRunRecord& r, int kind, double mag, double bright, bool convolute, float sourceFwhm,
                      const double locks[4])
{
    const std::vector<float> image = Stem_Slice_Image(r, kind, convolute, sourceFwhm);
    const int lock = Page_Lock_Index(kind);
    // Checking StatEntry first also guarantees the lock index is 1, 2 or 3 before locks is
    // indexed.
    if (image.empty() || StatEntry(kind) < 0)
        return false;
    DiffractionRecord& d = r.m_diff;
    const double max = Stem_Image_Stats(d, image.data(), d.stemWidth, d.stemHeight, kind, locks[lock]);
    // A maximum below 1e-30 gives scale 0, a black page, instead of a huge factor; otherwise
    // bright 1 and max 510 give 0.5, rounded to float precision.
    const double scale = max < 1e-30 ? 0.0 : static_cast<float>(bright * 255.0 / max);
    return Render_Stem_8bit(d, image.data(), mag, scale, r.m_stemDib);
}

bool Stem_Page_To_16Bit(BeamRunRecord& r, int kind, double mag, bool convolute, float sourceFwhm,
                        const double locks[4], std::vector<uint16_t>& out)
{
    const std::vector<float> image = Stem_Slice_Image(r, kind, convolute, sourceFwhm);
    const int lock = Page_Lock_Index(kind);
    DiffractionRecord& d = r.m_diff;
    // The raster is sized and zeroed before any check, so a refused page still leaves a blank nx x
    // ny raster.
    out.assign(static_cast<std::size_t>(std::max(0, d.nx)) * static_cast<std::size_t>(std::max(0, d.ny)), 0);
    if (image.empty() || StatEntry(kind) < 0)
        return false;
    const double max = Stem_Image_Stats(d, image.data(), d.stemWidth, d.stemHeight, kind, locks[lock]);
    // The maximum maps to the top of the 16-bit range: max 65535 gives scale 1.
    const double scale = max < 1e-30 ? 0.0 : static_cast<float>(65535.0 / max);
    return Render_Stem_16bit(d, out.data(), image.data(), mag, scale);
}

bool Stem_Page_To_Float(BeamRunRecord& r, int kind, double mag, bool convolute, float sourceFwhm,
                        std::vector<float>& out)
{
    // The float page uses no statistics or lock; it is only resampled to the pattern grid.
    const std::vector<float> image = Stem_Slice_Image(r, kind, convolute, sourceFwhm);
    DiffractionRecord& d = r.m_diff;
    out.assign(static_cast<std::size_t>(std::max(0, d.nx)) * static_cast<std::size_t>(std::max(0, d.ny)), 0.0f);
    if (image.empty())
        return false;
    return Resample_Stem_Image(d, out.data(), image.data(), mag);
}

namespace {

// The page's W x H: the result's grid for the CBD and STEM pages, the
// potential page (or, before it is made, the specimen's grid) otherwise.
std::pair<long long, long long> PageSize(const BeamClusterRecord& w, const BeamRunRecord& r, int kind)
{
    // The potential pages use the existing imaginary picture when its width matches the specimen
    // grid, since Potential_Page_Raster draws at that size.
    if (kind == 2 || kind == 3) {
        if (w.m_dibIm.Width() > 0 && w.m_dibIm.Height() > 0 && w.m_dibIm.Width() == w.m_specimen.nx)
            return {w.m_dibIm.Width(), w.m_dibIm.Height()};
        return {std::max(0, w.m_specimen.nx), std::max(0, w.m_specimen.ny)};
    }
    return {std::max(0, r.m_diff.nx), std::max(0, r.m_diff.ny)};
}

const CDIB& PagePicture(const BeamClusterRecord& w, const BeamRunRecord& r, int kind)
{
    if (kind == 2)
        return w.m_dibRe;
    if (kind == 3)
        return w.m_dibIm;
    // All three STEM kinds share m_stemDib.
    return kind == 0 ? r.m_dib : r.m_stemDib;
}

} // namespace

unsigned long long Page_Memory_Bytes(const BeamClusterRecord& w, const BeamRunRecord& r, int kind, bool convolute,
                                     PageUse use)
{
    const auto [W, H] = PageSize(w, r, kind);
    // pixels is W·H; the later MemoryBytes calls multiply it by bytes per pixel.
    const unsigned long long pixels = MemoryBytes(static_cast<unsigned long long>(W), static_cast<unsigned long long>(H));
    const bool stemKind = kind == 1 || kind == 4 || kind == 5;
    // The slice image, and the blur's two double arrays over it.
    const unsigned long long slice =
        stemKind ? MemoryBytes(StemSize(r.m_diff), sizeof(float) + (convolute ? 2 * sizeof(double) : 0)) : 0ULL;
    const CDIB& picture = PagePicture(w, r, kind);
    // A picture already at page size does not have to be made again for a redraw.
    const bool pictureMade = picture.Width() == W && picture.Height() == H;
    switch (use) {
    case PageUse::Raw:
        // The float raster and the file's bytes.
        return MemorySum({MemoryBytes(pixels, 2 * sizeof(float)), slice});
    case PageUse::Bmp:
        // The BMP is written from the existing picture, so its own size is used, not the page
        // size.
        return CDIB::BmpFileBytes(picture.Width(), picture.Height());
    case PageUse::Tiff:
        // The 16-bit raster and its encoding.
        return MemorySum({MemoryBytes(pixels, 2 * sizeof(uint16_t)), slice});
    case PageUse::Redraw:
        // What is drawn: both potential pictures (made anew when they are
        // not there), the CBD pattern when the result holds its per-slice
        // patterns, the STEM page from its slice image when it holds them.
        if (kind == 2 || kind == 3)
            return pictureMade ? 0ULL : MemoryBytes(CDIB::Bytes(W, H), 2);
        if (kind == 0)
            return Result_Has_Cbd_Patterns(r) && !pictureMade ? CDIB::Bytes(W, H) : 0ULL;
        return Result_Has_Stem_Images(r) ? slice : 0ULL;
    }
    // This is reached only for a PageUse value not listed in the switch.
    return 0;
}

std::string Page_Memory_What(const BeamClusterRecord& w, const BeamRunRecord& r, int kind, PageUse use)
{
    const auto [W, H] = PageSize(w, r, kind);
    const char* what = use == PageUse::Raw    ? "the raw file of "
                       : use == PageUse::Bmp  ? "the BMP file of "
                       : use == PageUse::Tiff ? "the 16-bit TIFF of "
                                              : "drawing ";
    return what + PictureSizeText(W, H, "page");
}

bool Render_Cbd_Page(BeamRunRecord& r, double mag, double bright, bool sqrtMode, double lock)
{
    DiffractionRecord& d = r.m_diff;
    if (d.nx < 1 || d.ny < 1)
        return false;
    // The picture is recreated only when its size differs from the pattern; a failed Create
    // refuses the page.
    if ((r.m_dib.Width() != d.nx || r.m_dib.Height() != d.ny) && !r.m_dib.Create(d.nx, d.ny))
        return false;
    Render_Pattern_8bit(d, r.m_dib, mag, bright, sqrtMode, lock);
    return true;
}

void Cbd_Page_To_16Bit(BeamRunRecord& r, double mag, double bright, bool sqrtMode, double lock,
                       std::vector<uint16_t>& out)
{
    Render_Pattern_16bit(r.m_diff, out, mag, sqrtMode, lock, bright);
}

void Cbd_Page_To_Float(BeamRunRecord& r, double mag, bool sqrtMode, std::vector<float>& out)
{
    Render_Pattern_Float(r.m_diff, out, mag, sqrtMode);
}

bool Potential_Page_Raster(BeamClusterRecord& w, bool imaginary, double mag, double scanStep, float originX,
                           float originY, std::vector<float>* asFloat, std::vector<uint16_t>* as16, double bright)
{
    ClusterSpecimen& s = w.m_specimen;
    if (!Window_Has_Potentials(w))
        return false;
    const int nx = s.nx, ny = s.ny;
    const std::vector<float>& V = imaginary ? s.potIm : s.potRe;
    // mx starts at 0 and mn at 1e10, so the recorded maximum is never below 0.
    double mx = 0.0, mn = 1e10, sum = 0.0;
    for (float f : V) {
        mx = std::max(mx, static_cast<double>(f));
        mn = std::min(mn, static_cast<double>(f));
        sum += f;
    }
    // The mean divides by nx·ny, which Window_Has_Potentials has matched to the array size.
    const double mean = sum / (static_cast<double>(nx) * static_cast<double>(ny));
    if (imaginary) {
        s.potImMax = mx;
        s.potImMin = mn;
        s.potImMean = mean;
    } else {
        s.potReMax = mx;
        s.potReMin = mn;
        s.potReMean = mean;
    }
    // Both potential pages are drawn at the imaginary picture's size.
    const int W = w.m_dibIm.Width(), H = w.m_dibIm.Height();
    // The angle between the cell axes is 180 degrees less the reciprocal one.
    const double c = -s.cosGammaStar, sn = s.sinGammaStar;
    if (W < 1 || H < 1 || !(mag > 0.0) || !(scanStep > 0.0) || !(s.g1.length > 0.0) || !(s.g2.length > 0.0) ||
        !(sn > 0.0))
        return false;
    // p is output pixels per angstrom; dx and dy are angstroms per grid pixel along the two cell
    // axes.
    const double p = 4.0 * mag / scanStep;
    const double dx = 1.0 / (s.g1.length * nx), dy = 1.0 / (s.g2.length * ny);
    const long long X0 = TruncLimited(originX * p), Y0 = TruncLimited(originY * p * sn);
    // ax and ay are grid pixels per output pixel; the y direction is foreshortened by the sine of
    // the cell angle.
    const double ax = 1.0 / (dx * p), ay = 1.0 / (dy * p * sn);
    // shear works out to c·dy/dx, the x shift in grid pixels for each grid row: with dy = dx and c
    // = 0.5, each row moves half a pixel.
    const double shear = (c / (dx * p * sn)) / ay;
    const std::size_t size = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    if (asFloat)
        asFloat->assign(size, 0.0f);
    if (as16)
        as16->assign(size, 0);
    // The real page scales 0..max onto 0..65535·bright, so negative values clamp to 0; the
    // imaginary page scales min..max instead.
    const double sRe = mx > 0.0 ? bright * 65535.0 / mx : 0.0;
    const double sIm = mx - mn > 0.0 ? bright * 65535.0 / (mx - mn) : 0.0;
    auto wrap = [](long long i, long long n, long long& turns) {
        turns = 0;
        if (i >= n || i < 0) {
            // Works for indices on either side of the grid: for n = 10, -3 gives turns -1 and
            // index 7, and 23 gives turns 2 and index 3.
            turns = i >= 0 ? i / n : -((-i + n - 1) / n);
            i -= turns * n;
        }
        return i;
    };
    for (int r = 0; r < H; ++r) {
        long long wj = 0, wi = 0;
        const long long j = wrap(TruncLimited(ay * static_cast<double>(r + Y0) + 0.5), ny, wj);
        // The shear uses the unwrapped row, so the x shift keeps growing across repeated cells
        // instead of restarting in each one.
        const double base = shear * static_cast<double>(j + wj * ny);
        // The first output row is stored last.
        const std::size_t row = static_cast<std::size_t>(H - 1 - r) * static_cast<std::size_t>(W);
        for (int q = 0; q < W; ++q) {
            // Indices are rounded by adding 0.5 before truncation, then wrapped so the cell
            // repeats periodically across the page.
            const long long i = wrap(TruncLimited(base + ax * static_cast<double>(q + X0) + 0.5), nx, wi);
            const float v = V[static_cast<std::size_t>(j) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(i)];
            if (asFloat)
                (*asFloat)[row + static_cast<std::size_t>(q)] = v;
            if (as16) {
                const double t = imaginary ? sIm * (v - mn) : sRe * v;
                (*as16)[row + static_cast<std::size_t>(q)] =
                    static_cast<uint16_t>(std::clamp<long long>(TruncLimited(t), 0, 65535));
            }
        }
    }
    return true;
}

// ---- Painting ----

double Detector_Circle_Scale(double mag, int nx, int pageHeight, double lambda)
{
    if (pageHeight < 1 || !(lambda > 0.0))
        return 0.0;
    // Gives pixels per mrad: mag 1, nx 512, page height 512 and lambda 0.0251 A give about 1.99;
    // invalid input gives 0, which collapses the circle.
    return 0.05 * mag * nx / (pageHeight * lambda);
}

CircleBox Detector_Circle(double k, double mrad, double offX, double offY, int W, int H)
{
    CircleBox b;
    // Example: k 2, 25 mrad, a 512 x 512 page and no offset give R 50, centre 256,256 and box
    // 207,205 to 307,305.
    const int R = static_cast<int>(TruncLimited(k * mrad));
    const int dx = static_cast<int>(TruncLimited(k * offX)), dy = static_cast<int>(TruncLimited(k * offY));
    const int cx = W / 2 + dx, cy = H / 2 + dy;
    b.radius = R;
    b.left = cx - R + 1;
    b.top = cy - R - 1;
    b.right = cx + R + 1;
    b.bottom = cy + R - 1;
    return b;
}

// ---- Statistics texts ----

std::string Stat_Value_Text(double v) { return StrPrintf("%.4le\n", v); }

std::string Spread_Text(double max, double min, double mean)
{
    // A zero mean gives NaN and so "--"; max 3, min 1 and mean 2 give "1.0000".
    const double spread = mean != 0.0 ? (max - min) / mean : std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(spread))
        return "--\n";
    return StrPrintf("%.4lf\n", spread);
}

// ---- Files ----

std::string Report_Path_Of(const std::string& path) { return SideFilePathOf(path); }

std::vector<std::string> Series_Files_Of(const std::string& chosen, int count, double sliceThickness,
                                         const char* extension)
{
    std::vector<std::string> files;
    // Each slice i gets a file named for thickness (i+1)·dz, followed by its report file, so the
    // list holds 2·count paths in that order; a count of zero or less gives an empty list.
    for (int i = 0; i < count; ++i) {
        const std::string name = Series_Path_Of(chosen, sliceThickness * (i + 1), extension);
        files.push_back(name);
        files.push_back(Report_Path_Of(name));
    }
    return files;
}

std::string Series_Path_Of(const std::string& chosen, double thickness, const char* extension)
{
    std::filesystem::path p(chosen);
    p.replace_extension();
    // Example: "run.raw" with 12.5 and ".raw" gives "run_12.50.raw".
    return p.string() + "_" + StrPrintf("%.2lf", thickness) + extension;
}

std::string Folder_Of_Path(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has no folder part and gives an empty string.
    if (folder.empty())
        return {};
    std::string s = folder.string();
    if (s.back() != '/')
        s += '/';
    return s;
}

std::string Raw_Float_Bytes(const std::vector<float>& values)
{
    // Files are always little-endian 4-byte floats; a little-endian host copies the values
    // directly, and any other host writes the bytes in reversed order.
    std::string bytes(values.size() * 4, '\0');
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        uint32_t u = 0;
        std::memcpy(&u, &values[i], 4);
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((u >> (8 * b)) & 0xFFu);
    }
    return bytes;
}

bool Write_Raw_Floats(const std::filesystem::path& path, const std::vector<float>& values,
                      AtomicWriteFailure* failure, int* error)
{
    return WriteFileAtomically(path, Raw_Float_Bytes(values), failure, error);
}

std::optional<std::vector<unsigned char>> Tiff_16_Bytes(const std::filesystem::path& path,
                                                        const std::vector<uint16_t>& values, int W, int H)
{
    if (W < 1 || H < 1 || values.size() < static_cast<std::size_t>(W) * static_cast<std::size_t>(H))
        return std::nullopt;
    const std::string ext = path.extension().string();
    // The extension chooses the OpenCV encoder and must hold at least the dot and one character.
    if (ext.size() < 2)
        return std::nullopt;
    std::vector<uchar> encoded;
    try {
        // The Mat wraps the caller's data without copying it, so values must outlive the encoding;
        // imencode only reads it.
        const cv::Mat image(H, W, CV_16UC1, const_cast<uint16_t*>(values.data()));
        if (!cv::imencode(ext, image, encoded))
            return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return encoded;
}

bool Write_Tiff_16(const std::filesystem::path& path, const std::vector<uint16_t>& values, int W, int H)
{
    const std::optional<std::vector<unsigned char>> bytes = Tiff_16_Bytes(path, values, W, H);
    return bytes && WriteFileAtomically(path, BytesOf(*bytes));
}

// ---- Report ----

namespace {

void ProbeBlock(std::string& t, const BeamRunRecord& r, const StemReportExtras& x)
{
    const BeamRunTem& tem = r.m_tem;
    t += StrPrintf("CL Ap radius (mrad) = %.2lf\r\n", tem.condenserAperture);
    t += StrPrintf("df(A) = %.2lf\r\n", tem.defocus);
    // Cs is divided by 1e4 for micrometres and Cc by 1e7 for millimetres, so both are held in
    // angstroms.
    t += StrPrintf("Cs(um) = %.2lf\r\n", tem.Cs / 10000.0);
    t += StrPrintf("Cc(mm) = %.2lf\r\n", tem.Cc / 1e7);
    t += StrPrintf("de(eV) = %.2lf\r\n", tem.energySpread);
    t += "Reciprocal Aperture radius in calclation (mrad) = " + x.recipApText + "\r\n";
    // The frozen-phonon line appears only for a positive configuration count.
    if (r.m_stemRun.runKind > 0)
        t += StrPrintf("Frozen phonon calculation: n = %d\r\n", r.m_stemRun.runKind);
    t += "Debye factor B\r\n";
    for (const auto& [name, b] : x.debye)
        t += " " + name + StrPrintf(": %.2lf\r\n", b);
}

void DetectorBlock(std::string& t, const BeamRunRecord& r)
{
    const BeamScanRecord& s = r.m_stemRun;
    t += StrPrintf("Dtctr inner radius (mrad) = %.2lf\r\n", s.detInner);
    t += StrPrintf("Dtctr outer radius (mrad) = %.2lf\r\n", s.detOuter);
    t += StrPrintf("Dtctr Off axis x (mrad) = %.2lf\r\n", s.detShiftX);
    t += StrPrintf("Dtctr Off axis y (mrad) = %.2lf\r\n", s.detShiftY);
}

void AberrationBlock(std::string& t, const BeamRunRecord& r)
{
    // Index of each value in the recorded set (df, Cs, C5, Cc, then value and
    // azimuth of A2, A3, A4, A5, A6, coma, star, three-lobe, three-lobe of
    // sixth order, fourth-order coma).
    static constexpr struct {
        int index;
        const char* value;
        const char* azimuth;
    } kPairs[] = {
        {4, "A2(A) = ", "A2(deg.) = "},
        {6, "A3(um) = ", "A3(deg.) = "},
        {8, "A4(um) = ", "A4(deg.) = "},
        {10, "A5(mm) = ", "A5(deg.) = "},
        {12, "A6(mm) = ", "A6(deg.) = "},
        {14, "Coma(um) = ", "Coma(deg.) = "},
        {16, "Star(um) = ", "Star(deg.) = "},
        {18, "3 lobe(mm) = ", "3 lobe(deg.) = "},
        {22, "4-coma(mm) = ", "4-coma(deg.) = "},
        {20, "3 lobe 6th order (mm) = ", "3 lobe 6th order(deg.) = "},
    };
    const double* a = r.m_probeAberr;
    // A zero value skips both of its lines; the azimuth is the entry that follows the value.
    for (const auto& p : kPairs) {
        if (a[p.index] == 0.0)
            continue;
        t += p.value + StrPrintf("%.4lf\r\n", a[p.index]);
        t += p.azimuth + StrPrintf("%.2lf\r\n", a[p.index + 1]);
    }
    if (a[2] != 0.0)
        t += StrPrintf("C5(mm) = %.4lf\r\n", a[2]);
    // The phase plate lines appear only when both the radius and the phase are non-zero.
    if (r.m_tem.ppRadius != 0.0 && r.m_tem.ppPhase != 0.0) {
        t += StrPrintf("Phase plate /carbon hole:  radius(mrad) = %.4lf\r\n", r.m_tem.ppRadius);
        t += StrPrintf("phase change by carbon F(pai) =  %.4lf\r\n", r.m_tem.ppPhase);
        t += "plane wave -> exp(-ikr ), phase plate works exp(-iF) for the k > radius\n";
    }
}

void IntensityLines(std::string& t, double max, double mean, double min)
{
    t += StrPrintf("Max  Intensity :  %.4le\r\n", max);
    t += StrPrintf("Mean Intensity :  %.4le\r\n", mean);
    t += StrPrintf("Mini Intensity :  %.4le\r\n", min);
}

} // namespace

std::string Stem_Report_Text(const BeamClusterRecord& w, const BeamRunRecord& r, int pageKind,
                             const StemReportExtras& x)
{
    const DiffractionRecord& d = r.m_diff;
    std::string t = w.m_name + "\r\n";
    // A stopped run: what the saved result holds, before anything else.
    if (!d.stemRun.stopNote.empty())
        t += d.stemRun.stopNote + "\r\n";
    // Cluster info holds amplitude, direction and rotation in 0..2, the lower and upper amorphous
    // layers in 3 and 4, the B factor in 5 and the density in 6.
    if (w.m_isCluster) {
        const float* ci = d.clusterInfo;
        t += StrPrintf("Amp -> %.2f\r\n", static_cast<double>(ci[0]));
        t += StrPrintf("Dir -> %.2f\r\n", static_cast<double>(ci[1]));
        t += StrPrintf("Rot -> %.2f\r\n", static_cast<double>(ci[2]));
        t += "\r\n";
        bool any = false;
        if (ci[4] > 0.0f) {
            t += StrPrintf("Amorphous layer upper (A): %.2f \r\n", static_cast<double>(ci[4]));
            any = true;
        }
        if (ci[3] > 0.0f) {
            t += StrPrintf("Amorphous layer lower (A): %.2f \r\n", static_cast<double>(ci[3]));
            any = true;
        }
        if (d.amorphousFill) {
            t += "Specimen is filled with amorphous :" + d.amorphousElement + "\r\n";
            any = true;
        }
        // The element, density and B factor are written only when there is a layer or the specimen
        // is filled with amorphous.
        if (any) {
            t += "Amorphous element : " + d.amorphousElement + "\r\n";
            t += StrPrintf("density (g/cm3) : %.2f\r\n", static_cast<double>(ci[6]));
            t += StrPrintf("B factor (A2) : %.2f\r\n", static_cast<double>(ci[5]));
        }
    }
    t += "\r\n";
    static const char* const kKinds[6] = {"CBD",  "Elastic", "Real Potential", "Imaginary Potential",
                                          "TDS", "STEM(elastic + TDS)"};
    // The title of the page kind is written only for kinds 0 to 5.
    if (pageKind >= 0 && pageKind < 6)
        t += std::string(kKinds[pageKind]) + "\r\n";
    t += StrPrintf("kV = %.2lf\r\n", r.m_tem.voltage / 1000.0);
    const BeamScanRecord& s = r.m_stemRun;
    const ClusterSpecimen& sp = w.m_specimen;
    switch (pageKind) {
    case 0:
        ProbeBlock(t, r, x);
        t += StrPrintf("Pixel size(mrad) = %.4lf\r\n", s.recipScale);
        t += "Crystal Tilt amp(mrad) = " + x.tiltAmpText + "\r\n";
        t += "Crystal Tilt azm(degree) = " + x.tiltAzmText + "\r\n";
        t += StrPrintf("Crystal thickness (A) = %.2lf\r\n", Cbd_Thickness(r));
        t += StrPrintf("Slice thickness (A) = %.2lf\r\n", s.sliceDz);
        IntensityLines(t, d.patternMax, d.patternMean, d.patternMin);
        AberrationBlock(t, r);
        break;
    case 1:
    case 4:
    case 5: {
        // For these three kinds, e is 0, 1 or 2 and indexes the STEM statistics.
        const int e = StatEntry(pageKind);
        ProbeBlock(t, r, x);
        t += "Gaussian image size(A) = " + x.gaussText + "\r\n";
        DetectorBlock(t, r);
        t += StrPrintf("Pixel size(A) = %.5lf\r\n", s.realScale);
        t += StrPrintf("Crystal thickness (A) = %.2lf\r\n", Stem_Thickness(r));
        t += StrPrintf("Slice thickness (A) = %.2lf\r\n", s.sliceDz);
        IntensityLines(t, d.stemMax[e], d.stemMean[e], d.stemMin[e]);
        AberrationBlock(t, r);
        break;
    }
    case 2:
        t += StrPrintf("Pixel size(A) = %.5lf\r\n", s.realScale);
        IntensityLines(t, sp.potReMax, sp.potReMean, sp.potReMin);
        break;
    case 3:
        DetectorBlock(t, r);
        t += StrPrintf("Pixel size(A) = %.5lf\r\n", s.realScale);
        IntensityLines(t, sp.potImMax, sp.potImMean, sp.potImMin);
        break;
    default:
        break;
    }
    return t;
}
