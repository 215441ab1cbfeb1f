// What the STEM panel shows and saves of a run, without the panel: the
// detector circles, the statistics texts, the file names, the raw and
// 16-bit TIFF files (read back by an independent reader), the potential
// rasters and the run report byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "havrel/probe/stem_page_output.h"
#include "recording_message_sink.h"
#include "tests/support/python_reader.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

using orvane_test::ReadFileBytes;
using orvane_test::RunPython;

namespace {

// A folder for each process and each test, under the system temp folder. It is wiped and created
// again so that leftovers from earlier runs cannot affect the checks.
fs::path TempDir(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / ("orvane_stem_pages_" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

} // namespace

TEST(StemPageOutput, DetectorCircleOfThirtyMradIsFiftyNinePixelsOnA256Page)
{
    // k = 0.05 Mag nx / (Hp lambda), independently: 512 (nx d / 10.24) Mag
    // 0.001 / (Hp d lambda) with any reciprocal pixel d.
    const double d = 0.0137;
    // d cancels out: 0.512 / (10.24 × 0.0251) = 1.99203.
    const double expected = 512.0 * (256 * d / 10.24) * 1.0 * 0.001 / (256 * d * 0.0251);
    const double k = Detector_Circle_Scale(1.0, 256, 256, 0.0251);
    EXPECT_NEAR(k, expected, 1e-12);
    EXPECT_NEAR(k, 1.99, 0.005);
    // 30 mrad × 1.992 = 59.76 is truncated to a radius of 59. The centre is 532 / 2 = 266, and the
    // box is placed one pixel right and one pixel up of centre, as the four checks fix.
    const CircleBox b = Detector_Circle(k, 30.0, 0.0, 0.0, 532, 532);
    EXPECT_EQ(b.radius, 59);
    EXPECT_EQ(b.left, 266 - 59 + 1);
    EXPECT_EQ(b.top, 266 - 59 - 1);
    EXPECT_EQ(b.right, 266 + 59 + 1);
    EXPECT_EQ(b.bottom, 266 + 59 - 1);
    // Off axis by 10 mrad: shifted by trunc(19.92) = 19 pixels.
    const CircleBox s = Detector_Circle(k, 30.0, 10.0, -10.0, 532, 532);
    EXPECT_EQ(s.left - b.left, 19);
    EXPECT_EQ(s.top - b.top, -19);
    // A zero third argument (Hp in the formula) or a zero wavelength gives a scale of 0 instead of
    // a division by zero.
    EXPECT_EQ(Detector_Circle_Scale(1.0, 256, 0, 0.0251), 0.0);
    EXPECT_EQ(Detector_Circle_Scale(1.0, 256, 256, 0.0), 0.0);
}

TEST(StemPageOutput, StatisticsTexts)
{
    // Four-digit scientific notation followed by a newline.
    EXPECT_EQ(Stat_Value_Text(64.0), "6.4000e+01\n");
    // Traced: (64 - 1) / 32.5 = 1.93846, printed with four decimals.
    EXPECT_EQ(Spread_Text(64.0, 1.0, 32.5), "1.9385\n");
    // A mean of zero has no defined spread.
    EXPECT_EQ(Spread_Text(1.0, -1.0, 0.0), "--\n");
    EXPECT_EQ(Spread_Text(0.0, 0.0, 0.0), "--\n");
}

TEST(StemPageOutput, ReportAndSeriesNamesReplaceTheExtensionOfTheFileName)
{
    const struct {
        const char* chosen;
        const char* report;
    } cases[] = {
        {"/data/scan.TIF", "/data/scan.txt"},
        {"/my.data/img.Raw", "/my.data/img.txt"},  // a dot in a folder plays no part
        {"/my.data/img", "/my.data/img.txt"},
        {"/d/long.tiff", "/d/long.txt"},           // the whole extension, not four characters
        {"/d/a.b.BMP", "/d/a.b.txt"},
        {"/d/page.txt", "/d/page.txt.txt"},        // never the image itself
    };
    for (const auto& c : cases)
        EXPECT_EQ(Report_Path_Of(c.chosen), c.report) << c.chosen;
    // "_" plus the value with two decimals is inserted before the given extension.
    EXPECT_EQ(Series_Path_Of("/data/scan.TIF", 2.5, ".TIF"), "/data/scan_2.50.TIF");
    EXPECT_EQ(Series_Path_Of("/data/scan.TIF", 5.0, ".TIF"), "/data/scan_5.00.TIF");
    EXPECT_EQ(Report_Path_Of(Series_Path_Of("/data/scan.TIF", 2.5, ".TIF")), "/data/scan_2.50.txt");
    EXPECT_EQ(Series_Path_Of("/my.data/img", 1.25, ".Raw"), "/my.data/img_1.25.Raw");
    // The folder keeps its trailing slash, and a bare file name has an empty folder.
    EXPECT_EQ(Folder_Of_Path("/data/sub/scan.TIF"), "/data/sub/");
    EXPECT_EQ(Folder_Of_Path("scan.TIF"), "");
}

TEST(StemPageOutput, RawIsExactlyTheFloatsLittleEndianAlsoOverALongerFile)
{
    const fs::path dir = TempDir("raw");
    const fs::path p = dir / "img.Raw";
    // The file is filled with 300000 bytes first, so the size check shows the longer old file was
    // cut to exactly 256 × 256 × 4 = 262144 bytes.
    std::ofstream(p, std::ios::binary) << std::string(300000, 'x');
    std::vector<float> v(256 * 256);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i) * 0.5f - 7.0f;
    ASSERT_TRUE(Write_Raw_Floats(p, v));
    const std::string bytes = ReadFileBytes(p);
    ASSERT_EQ(bytes.size(), 262144u);
    // Element 3 is -5.5f = 0xC0B00000, lowest byte first.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 12;
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_EQ(b[2], 0xB0);
    EXPECT_EQ(b[3], 0xC0);
    fs::remove_all(dir);
}

TEST(StemPageOutput, SixteenBitTiffHasHRowsOfWColumnsTopRowFirst)
{
    const fs::path dir = TempDir("tif");
    const fs::path p = dir / "t.TIF";
    // Not square, so rows and columns cannot be mixed up unseen.
    const int W = 5, H = 3;
    std::vector<uint16_t> v(W * H);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            v[static_cast<std::size_t>(r * W + c)] = static_cast<uint16_t>(1000 * r + 10 * c + 1);
    // The 100000-byte filler again shows that the old content is truncated; a 5 × 3 16-bit TIFF is
    // far smaller.
    std::ofstream(p, std::ios::binary) << std::string(100000, 'y');
    ASSERT_TRUE(Write_Tiff_16(p, v, W, H));
    EXPECT_LT(fs::file_size(p), 100000u);
    const std::string out = RunPython("from PIL import Image; im=Image.open('" + p.string() +
                                      "'); print(im.size[0], im.size[1], im.mode, im.getpixel((0,0)), "
                                      "im.getpixel((4,0)), im.getpixel((0,2)), im.getpixel((3,1)))");
    // An empty output means python3 or PIL could not be run.
    if (out.empty())
        GTEST_SKIP() << "python3 with PIL is not available";
    // PIL's getpixel takes (x, y), so 41, 2001 and 1031 confirm a width of 5, a height of 3 and
    // the top row stored first. "I;16" is PIL's 16-bit unsigned grayscale mode.
    EXPECT_EQ(out, "5 3 I;16 1 41 2001 1031\n");
    fs::remove_all(dir);
}

TEST(StemPageOutput, ATiffWithAnExtensionNoEncoderKnowsFailsAndWritesNothing)
{
    const fs::path dir = TempDir("tifbad");
    std::vector<uint16_t> v(4 * 4, 7);
    EXPECT_FALSE(Write_Tiff_16(dir / "t.xyz", v, 4, 4));
    EXPECT_FALSE(Write_Tiff_16(dir / "noextension", v, 4, 4));
    // A failed write leaves no file behind.
    EXPECT_FALSE(fs::exists(dir / "t.xyz"));
    // 16 values for a 5 × 4 image are refused.
    EXPECT_FALSE(Write_Tiff_16(dir / "short.TIF", v, 5, 4));  // fewer values than W x H
    fs::remove_all(dir);
}

namespace {

// A 16 x 16 specimen of 0.25 A pixels on a square cell: with Mag 1 and a
// scan step of 1 A the rasters read the grid one to one.
BeamClusterRecord PotentialWindow()
{
    BeamClusterRecord w;
    ClusterSpecimen& s = w.m_specimen;
    s.nx = s.ny = 16;
    // A reciprocal length of 1 / 4 A gives a 4 A cell of sixteen 0.25 A pixels.
    s.g1.length = s.g2.length = 1.0 / (16 * 0.25);
    // A right angle between the axes.
    s.cosGammaStar = 0.0;
    s.sinGammaStar = 1.0;
    s.potRe.resize(256);
    s.potIm.resize(256);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            // The real part is the linear index 0 to 255, so each value shows its own grid place.
            s.potRe[static_cast<std::size_t>(j * 16 + i)] = static_cast<float>(j * 16 + i);
            // The imaginary part cycles through 3 to 7, so its minimum and maximum are 3 and 7.
            s.potIm[static_cast<std::size_t>(j * 16 + i)] = static_cast<float>(3 + (i + j) % 5);
        }
    // The 16 × 16 page that the rasters fill.
    w.m_dibIm.Create(16, 16);
    return w;
}

} // namespace

TEST(StemPageOutput, PotentialRastersReadTheGridAndStoreTheFirstRowLast)
{
    BeamClusterRecord w = PotentialWindow();
    std::vector<float> f;
    std::vector<uint16_t> re16, im16;
    ASSERT_TRUE(Potential_Page_Raster(w, false, 1.0, 1.0, 0.0f, 0.0f, &f, &re16, 0.5));
    ASSERT_EQ(f.size(), 256u);
    // Raster row 15 - r holds grid row r, which stores the first grid row last.
    for (int r = 0; r < 16; ++r)
        for (int q = 0; q < 16; ++q)
            ASSERT_EQ(f[static_cast<std::size_t>((15 - r) * 16 + q)], static_cast<float>(r * 16 + q)) << r << " " << q;
    // Real: 0 -> 0, the maximum (255) -> 65535 x Bright.
    EXPECT_EQ(re16[15 * 16 + 0], 0);
    // Raster row 0, column 15 is grid value 255. 0.5 × 65535 = 32767.5 truncates to 32767.
    EXPECT_EQ(re16[0 * 16 + 15], static_cast<uint16_t>(std::trunc(0.5 * 65535.0)));
    EXPECT_DOUBLE_EQ(w.m_specimen.potReMax, 255.0);
    // The call also stores the statistics in the specimen: the mean of 0 to 255 is 127.5.
    EXPECT_DOUBLE_EQ(w.m_specimen.potReMean, 127.5);
    // Imaginary: the minimum (3) -> 0 and the maximum (7) -> 65535 x Bright.
    ASSERT_TRUE(Potential_Page_Raster(w, true, 1.0, 1.0, 0.0f, 0.0f, nullptr, &im16, 1.0));
    EXPECT_EQ(im16[15 * 16 + 0], 0);       // (i + j) % 5 = 0
    EXPECT_EQ(im16[15 * 16 + 4], 65535);   // (4 + 0) % 5 = 4
    // The value 5 gives (5 - 3) / (7 - 3) × 65535 = 32767.5, truncated.
    EXPECT_EQ(im16[15 * 16 + 2], static_cast<uint16_t>(std::trunc(65535.0 / 4.0 * 2.0)));
    EXPECT_DOUBLE_EQ(w.m_specimen.potImMin, 3.0);
    // The scan origin shifts the read grid: 2 A = 8 pixels along x.
    ASSERT_TRUE(Potential_Page_Raster(w, false, 1.0, 1.0, 2.0f, 0.0f, &f, nullptr, 1.0));
    // 2 A / 0.25 A = 8 columns, so raster column 0 reads grid column 8.
    EXPECT_EQ(f[15 * 16 + 0], 8.0f);
    EXPECT_EQ(f[15 * 16 + 9], 1.0f);  // wrapped: column 17 -> 1
    // Without potentials nothing is written.
    BeamClusterRecord empty;
    // f is filled with three values first, so an unchanged size proves that nothing was written on
    // failure.
    f.assign(3, 9.0f);
    EXPECT_FALSE(Potential_Page_Raster(empty, false, 1.0, 1.0, 0.0f, 0.0f, &f, nullptr, 1.0));
    EXPECT_EQ(f.size(), 3u);
}

namespace {

BeamRunRecord StemResult()
{
    BeamRunRecord r;
    // Kind 3 marks a STEM result; the slice functions return nothing for other kinds.
    r.m_kind = 3;
    DiffractionRecord& d = r.m_diff;
    d.stemWidth = d.stemHeight = 2;
    d.stemImage1 = {1, 2, 3, 4};
    d.stemImage2 = {10, 20, 30, 40};
    d.sliceImages1 = {{1, 1, 1, 1}, {2, 2, 2, 2}};
    d.sliceImages2 = {{5, 6, 7, 8}, {9, 9, 9, 9}};
    d.sliceImageCount = 2;
    return r;
}

} // namespace

TEST(StemPageOutput, StemSliceImagesOfTheShownSlice)
{
    BeamRunRecord r = StemResult();
    // As traced here, page 1 returns the first-detector slice, page 4 the second, and page 5 their
    // sum (1 + 5 … 1 + 8 gives 6 to 9), all for the current slice index.
    EXPECT_EQ(Stem_Slice_Image(r, 1, false, 0.0f), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(Stem_Slice_Image(r, 4, false, 0.0f), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(Stem_Slice_Image(r, 5, false, 0.0f), (std::vector<float>{6, 7, 8, 9}));
    Set_Stem_Slice_Index(r, 7);
    // Indices are clamped to 0 through sliceImageCount - 1: 7 becomes 1 and -3 becomes 0.
    EXPECT_EQ(r.m_diff.sliceImageIndex, 1);
    // At slice index 1 the sum is 2 + 9 = 11 in every pixel.
    EXPECT_EQ(Stem_Slice_Image(r, 5, false, 0.0f), (std::vector<float>{11, 11, 11, 11}));
    Set_Stem_Slice_Index(r, -3);
    EXPECT_EQ(r.m_diff.sliceImageIndex, 0);
    r.m_kind = 2;
    EXPECT_TRUE(Stem_Slice_Image(r, 1, false, 0.0f).empty());
}

// "Convolute Gauss beam size" on a scan of more than 1024 points a line (the
// GPU DFT's limit): the blur keeps a flat image flat and the total of a
// point, spreads the point over its neighbours, and shows no message.
TEST(StemPageOutput, TheSourceBlurWorksForScansAbove1024Points)
{
    // One scan is wider than 1024 points and the other is taller, so each direction goes past the
    // limit.
    for (const auto& [w, h] : {std::pair{1100, 6}, std::pair{4, 1030}}) {
        BeamRunRecord r;
        r.m_kind = 3;
        DiffractionRecord& d = r.m_diff;
        d.stemWidth = w;
        d.stemHeight = h;
        d.scanPixel = 0.2;
        d.scanStep = 0.25;
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        d.stemImage1.assign(n, 2.0f);
        d.stemImage2.assign(n, 0.0f);
        // A single 1.0 in the middle row and middle column of the second image.
        d.stemImage2[n / 2 + static_cast<std::size_t>(w) / 2] = 1.0f;
        orvane_test::Messages().Clear();
        // true with 1.0 turns the blur on.
        const std::vector<float> flat = Stem_Slice_Image(r, 1, true, 1.0f);
        const std::vector<float> point = Stem_Slice_Image(r, 4, true, 1.0f);
        EXPECT_TRUE(orvane_test::Messages().Texts().empty()) << w << " x " << h;
        ASSERT_EQ(flat.size(), n);
        ASSERT_EQ(point.size(), n);
        double total = 0.0;
        float flatWorst = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            flatWorst = std::max(flatWorst, std::fabs(flat[i] - 2.0f));
            total += point[i];
        }
        EXPECT_LT(flatWorst, 1e-5f) << w << " x " << h;
        EXPECT_NEAR(total, 1.0, 1e-5) << w << " x " << h;
        // The centre dropping below 0.5 shows the point was spread out, while the total of 1.0
        // within 1e-5 shows nothing was lost.
        EXPECT_LT(point[n / 2 + static_cast<std::size_t>(w) / 2], 0.5f) << w << " x " << h;
    }
}

namespace {

// A cluster run with two site records and the values the report prints.
struct ReportCase {
    BeamClusterRecord w;
    BeamRunRecord r;
    StemReportExtras x;
    ReportCase()
    {
        w.m_name = "Si110.txt";
        w.m_isCluster = 1;
        r.m_tem.voltage = 200000.0;
        r.m_tem.condenserAperture = 21.4;
        r.m_tem.defocus = -44.5;
        // 12000 A prints as 1.20 um, and 1.4e7 A prints as 1.40 mm.
        r.m_tem.Cs = 12000.0;       // A
        r.m_tem.Cc = 1.4e7;         // A
        r.m_tem.energySpread = 0.8;
        r.m_tem.ppRadius = 3.0;     // with a phase of 0: no phase-plate lines
        // Printed with four decimals as 0.1235 in the CBD report.
        r.m_stemRun.recipScale = 0.12345;
        r.m_stemRun.realScale = 0.031;
        r.m_stemRun.sliceDz = 1.92;
        r.m_stemRun.detInner = 25.0;
        r.m_stemRun.detOuter = 30.0;
        r.m_stemRun.detShiftX = 1.5;
        // The CBD thickness 5.76 is 3 × 1.92, and the elastic one, 3.84, is 2 × 1.92.
        r.m_sliceThickness = 1.92;
        r.m_probeAberr[4] = 0.5;    // A2, azimuth 0: both lines
        r.m_probeAberr[7] = 30.0;   // A3 of 0 with an azimuth: left out
        r.m_probeAberr[2] = 1.25;   // C5
        DiffractionRecord& d = r.m_diff;
        d.clusterInfo[0] = 1.5f;
        d.clusterInfo[1] = 45.0f;
        d.clusterInfo[3] = 20.0f;   // lower layer alone
        d.clusterInfo[5] = 2.0f;
        d.clusterInfo[6] = 0.95f;
        d.amorphousElement = "O";
        d.accumCount = 4;
        d.accumIndex = 2;
        d.patternMax = 12.5;
        d.patternMean = 0.25;
        d.patternMin = 0.0;
        d.stemMax[0] = 3.0;
        d.stemMean[0] = 2.0;
        d.stemMin[0] = 1.0;
        d.sliceImageIndex = 1;
        x.tiltAmpText = "0.00";
        x.tiltAzmText = "0.00";
        x.gaussText = "0.10";
        x.recipApText = "85.33";
        x.debye = {{"Si", 0.5}, {"O", 0.4}};
    }
};

} // namespace

TEST(StemPageOutput, CbdReportOfAClusterRunByteForByte)
{
    ReportCase c;
    const std::string expected =
        "Si110.txt\r\n"
        "Amp -> 1.50\r\n"
        "Dir -> 45.00\r\n"
        "Rot -> 0.00\r\n"
        "\r\n"
        "Amorphous layer lower (A): 20.00 \r\n"
        "Amorphous element : O\r\n"
        "density (g/cm3) : 0.95\r\n"
        "B factor (A2) : 2.00\r\n"
        "\r\n"
        "CBD\r\n"
        "kV = 200.00\r\n"
        "CL Ap radius (mrad) = 21.40\r\n"
        "df(A) = -44.50\r\n"
        "Cs(um) = 1.20\r\n"
        "Cc(mm) = 1.40\r\n"
        "de(eV) = 0.80\r\n"
        "Reciprocal Aperture radius in calclation (mrad) = 85.33\r\n"
        "Debye factor B\r\n"
        " Si: 0.50\r\n"
        " O: 0.40\r\n"
        "Pixel size(mrad) = 0.1235\r\n"
        "Crystal Tilt amp(mrad) = 0.00\r\n"
        "Crystal Tilt azm(degree) = 0.00\r\n"
        "Crystal thickness (A) = 5.76\r\n"
        "Slice thickness (A) = 1.92\r\n"
        "Max  Intensity :  1.2500e+01\r\n"
        "Mean Intensity :  2.5000e-01\r\n"
        "Mini Intensity :  0.0000e+00\r\n"
        "A2(A) = 0.5000\r\n"
        "A2(deg.) = 0.00\r\n"
        "C5(mm) = 1.2500\r\n";
    // The third argument chooses the report: 0 for CBD, 1 for elastic, 2 for the real potential
    // and 3 for the imaginary potential.
    EXPECT_EQ(Stem_Report_Text(c.w, c.r, 0, c.x), expected);
}

TEST(StemPageOutput, ElasticReportWithFrozenPhononsAndThePhasePlate)
{
    ReportCase c;
    c.w.m_isCluster = 0;
    // The run kind is printed as the frozen-phonon count n.
    c.r.m_stemRun.runKind = 5;
    c.r.m_tem.ppPhase = 0.5;
    c.r.m_probeAberr[4] = 0.0;
    c.r.m_probeAberr[2] = 0.0;
    c.r.m_probeAberr[14] = 2.0;   // coma
    c.r.m_probeAberr[15] = 90.0;
    const std::string expected =
        "Si110.txt\r\n"
        "\r\n"
        "Elastic\r\n"
        "kV = 200.00\r\n"
        "CL Ap radius (mrad) = 21.40\r\n"
        "df(A) = -44.50\r\n"
        "Cs(um) = 1.20\r\n"
        "Cc(mm) = 1.40\r\n"
        "de(eV) = 0.80\r\n"
        "Reciprocal Aperture radius in calclation (mrad) = 85.33\r\n"
        "Frozen phonon calculation: n = 5\r\n"
        "Debye factor B\r\n"
        " Si: 0.50\r\n"
        " O: 0.40\r\n"
        "Gaussian image size(A) = 0.10\r\n"
        "Dtctr inner radius (mrad) = 25.00\r\n"
        "Dtctr outer radius (mrad) = 30.00\r\n"
        "Dtctr Off axis x (mrad) = 1.50\r\n"
        "Dtctr Off axis y (mrad) = 0.00\r\n"
        "Pixel size(A) = 0.03100\r\n"
        "Crystal thickness (A) = 3.84\r\n"
        "Slice thickness (A) = 1.92\r\n"
        "Max  Intensity :  3.0000e+00\r\n"
        "Mean Intensity :  2.0000e+00\r\n"
        "Mini Intensity :  1.0000e+00\r\n"
        "Coma(um) = 2.0000\r\n"
        "Coma(deg.) = 90.00\r\n"
        "Phase plate /carbon hole:  radius(mrad) = 3.0000\r\n"
        "phase change by carbon F(pai) =  0.5000\r\n"
        "plane wave -> exp(-ikr ), phase plate works exp(-iF) for the k > radius\n";
    // With a non-zero phase-plate phase, the phase-plate lines follow the aberrations.
    EXPECT_EQ(Stem_Report_Text(c.w, c.r, 1, c.x), expected);
}

// The report of a stopped run says what the saved result holds, under the
// name; a whole run's report has no such line.
TEST(StemPageOutput, TheReportOfAStoppedRunSaysWhatItHolds)
{
    ReportCase c;
    c.w.m_isCluster = 0;
    c.r.m_stemRun.runKind = 1;
    c.r.m_diff.stemRun.stopNote = "Stopped: 1 of 100 configurations";
    const std::string text = Stem_Report_Text(c.w, c.r, 0, c.x);
    // rfind from position 0 tests that the text starts with the name, the stop note and then the
    // CBD heading.
    EXPECT_EQ(text.rfind("Si110.txt\r\nStopped: 1 of 100 configurations\r\n\r\nCBD\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Frozen phonon calculation: n = 1\r\n"), std::string::npos);
    c.r.m_diff.stemRun.stopNote.clear();
    EXPECT_EQ(Stem_Report_Text(c.w, c.r, 0, c.x).find("Stopped"), std::string::npos);
}

TEST(StemPageOutput, PotentialReportsHaveNoProbeBlock)
{
    ReportCase c;
    c.w.m_isCluster = 0;
    c.w.m_specimen.potReMax = 8.0;
    c.w.m_specimen.potImMax = 0.5;
    const std::string real = Stem_Report_Text(c.w, c.r, 2, c.x);
    // The real-potential report has no probe block and no detector lines, and its mean is 0
    // because potReMean is left unset.
    EXPECT_EQ(real, "Si110.txt\r\n\r\nReal Potential\r\nkV = 200.00\r\nPixel size(A) = 0.03100\r\n"
                    "Max  Intensity :  8.0000e+00\r\nMean Intensity :  0.0000e+00\r\nMini Intensity :  0.0000e+00\r\n");
    const std::string imaginary = Stem_Report_Text(c.w, c.r, 3, c.x);
    EXPECT_NE(imaginary.find("Imaginary Potential\r\nkV = 200.00\r\nDtctr inner radius (mrad) = 25.00\r\n"),
              std::string::npos);
    // The imaginary-potential report does show the detector but leaves out the condenser aperture.
    EXPECT_EQ(imaginary.find("CL Ap"), std::string::npos);
    EXPECT_NE(imaginary.find("Max  Intensity :  5.0000e-01\r\n"), std::string::npos);
}

TEST(StemPageOutput, ASixteenBitCbdRasterAppliesBrightAndTheLock)
{
    BeamRunRecord r;
    r.m_kind = 2;
    DiffractionRecord& d = r.m_diff;
    d.nx = d.ny = 16;
    d.axisX.step = d.axisY.step = 10.24 / 16;
    d.accumCount = 2;
    d.accumB[0].assign(256, 0.0f);
    d.accumB[1].assign(256, 0.0f);
    d.accumB[1][8 * 16 + 8] = 4.0f;  // the centre
    d.accumB[1][8 * 16 + 9] = 1.0f;
    // Selects the second accumulation, which holds the 4.0 and 1.0 values.
    Set_Cbd_Record_Index(r, 1);
    ASSERT_TRUE(Result_Has_Cbd_Patterns(r));
    std::vector<uint16_t> full, half, locked;
    // Bright is the third argument; -1 as the last argument means no lock, so the page maximum, 4,
    // maps to 65535.
    Cbd_Page_To_16Bit(r, 1.0, 1.0, false, -1.0, full);
    Cbd_Page_To_16Bit(r, 1.0, 0.5, false, -1.0, half);
    Cbd_Page_To_16Bit(r, 1.0, 1.0, false, 8.0, locked);
    // Rows flipped: grid row 8 is raster row 16 - 1 - 8 = 7.
    EXPECT_EQ(full[7 * 16 + 8], 65535);
    // 1 / 4 × 65535 = 16383.75, truncated.
    EXPECT_EQ(full[7 * 16 + 9], 16383);
    EXPECT_EQ(half[7 * 16 + 8], 32767);
    // A lock of 8 replaces the maximum: 4 / 8 × 65535 = 32767.5, truncated, the same as Bright
    // 0.5.
    EXPECT_EQ(locked[7 * 16 + 8], 32767);
    EXPECT_EQ(full[0], 0);
}
