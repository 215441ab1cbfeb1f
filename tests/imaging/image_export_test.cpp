// What an image window writes: the export rasters sample the picture the
// window shows, the TIFF and raw files begin with the top row (checked with
// an independent reader), the dose rule of the 16-bit and float exports, the
// failures that keep an existing file, and the condition side text.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_export.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/imaging/grid_window.h"
#include "tests/support/python_reader.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/temp_dir.h"

using orvane_test::EmulatedDevices;
using orvane_test::Messages;
using orvane_test::TempDir;

namespace {

// An 8 x 8 grid shown 1:1 on an 8 x 8 display (one grid step = 1 A, one
// display pixel per A, square axes): display row r shows grid row r - 8.
ImageWindowState Window(int n = 8)
{
    ImageWindowState w = orvane_test::GridWindow(n, n);
    RenderImageWindow(w);
    return w;
}

} // namespace

TEST(ImageExport, RastersSampleThePictureTheWindowShows)
{
    ImageWindowState w = Window();
    const int N = w.dispSize;
    const std::vector<uint16_t> r16 = Make_Image_16(w, 65535);
    const std::vector<float> rf = Make_Image_Float(w);
    ASSERT_EQ(r16.size(), static_cast<std::size_t>(N * N));
    const std::vector<uint32_t> index = DisplayGridIndices(DisplayGeometryOf(w, w.optics.aStar, w.optics.bStar));
    for (std::size_t p = 0; p < r16.size(); ++p) {
        const double I = w.waveRe[index[p]];
        EXPECT_EQ(rf[p], static_cast<float>(I));
        EXPECT_EQ(r16[p], static_cast<uint16_t>(65535.0 / w.maxIntensity * I));
        // The same picture as the 8-bit display.
        EXPECT_EQ(w.display[p], static_cast<uint8_t>(255.0 / w.maxIntensity * I));
    }
    EXPECT_EQ(*std::max_element(r16.begin(), r16.end()), 65535);
    // Logarithmic display: ln(I + 1) scaled to the top.
    w.logDisplay = 1;
    const std::vector<uint16_t> log16 = Make_Image_16(w, 255);
    EXPECT_EQ(log16[0], static_cast<uint16_t>(255.0 / std::log(w.maxIntensity + 1.0) * std::log(w.waveRe[index[0]] + 1.0)));
    EXPECT_FLOAT_EQ(Make_Image_Float(w)[0], static_cast<float>(std::log(w.waveRe[index[0]] + 1.0)));
    w.logDisplay = 0;
    // A dark image is all zeros; a slightly negative intensity is black, not bright.
    w.waveRe[index[0]] = -3.0f;
    EXPECT_EQ(Make_Image_16(w, 65535)[0], 0);
    w.maxIntensity = 0.0;
    const std::vector<uint16_t> dark = Make_Image_16(w, 65535);
    EXPECT_TRUE(std::all_of(dark.begin(), dark.end(), [](uint16_t v) { return v == 0; }));
}

TEST(ImageExport, TheDoseRuleOfTheSixteenBitAndFloatRasters)
{
    EmulatedDevices devices{1};
    ImageWindowState w = Window(16);
    // No dose: the noise-free raster up to 65535.
    DoseApplied(w.optics.tem) = 0.0;
    EXPECT_EQ(ExportRaster16(w), Make_Image_16(w, 65535));
    EXPECT_EQ(ExportRasterFloat(w), Make_Image_Float(w));
    // A dose of 20.7 is taken as 20: the counts of the 0..255 raster rescaled to 65535.
    DoseApplied(w.optics.tem) = 20.7;
    const std::vector<uint16_t> noisy = ExportRaster16(w);
    EXPECT_NE(noisy, Make_Image_16(w, 65535));
    EXPECT_EQ(*std::max_element(noisy.begin(), noisy.end()), 65535);
    EXPECT_EQ(DoseApplied(w.optics.tem), 20.0);
    const std::vector<float> noisyF = ExportRasterFloat(w);
    EXPECT_EQ(*std::max_element(noisyF.begin(), noisyF.end()), 200.0f);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ImageExport, FilesBeginWithTheTopRowAsAnIndependentReaderSees)
{
    EmulatedDevices devices{1};
    TempDir dir;
    ImageWindowState w = Window();
    const int N = w.dispSize;
    DoseApplied(w.optics.tem) = -1.0;
    const std::filesystem::path tif16 = dir / "frame.TIF", tif8 = dir / "shown.TIF", raw = dir / "frame.Raw";
    ASSERT_TRUE(Export_Image_16TIF(w, tif16.string()));
    ASSERT_TRUE(Export_Image_TIF8(w, tif8.string()));
    ASSERT_TRUE(Write_Raw32_File(w, raw.string()));
    const std::vector<uint16_t> raster = Make_Image_16(w, 65535);
    const std::vector<float> floats = Make_Image_Float(w);

    // Raw: exactly N N little-endian floats (and nothing more), the top row
    // (raster row N - 1) first.
    const std::vector<float> v = orvane_test::ReadLittleEndianFloats(raw);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(N * N));
    for (int row = 0; row < N; ++row)
        for (int c = 0; c < N; ++c)
            EXPECT_EQ(v[static_cast<std::size_t>(row * N + c)], floats[static_cast<std::size_t>((N - 1 - row) * N + c)]);

    std::string mode;
    const std::vector<long> v16 = orvane_test::ReadPixelsWithPil(tif16, &mode);
    if (!orvane_test::HavePil())
        GTEST_SKIP() << "python3 with PIL (python3-pil) is needed for the reader checks";
    ASSERT_EQ(v16.size(), static_cast<std::size_t>(N * N));
    EXPECT_EQ(mode, "I;16");
    for (int row = 0; row < N; ++row)
        for (int c = 0; c < N; ++c)
            EXPECT_EQ(v16[static_cast<std::size_t>(row * N + c)], raster[static_cast<std::size_t>((N - 1 - row) * N + c)])
                << row << " " << c;
    // The file's first pixel is the picture's top-left corner: grid row 7
    // (the display's top row shows grid row N/2 - 1), column 0.
    EXPECT_EQ(v16[0], static_cast<long>(65535.0 / w.maxIntensity * w.waveRe[static_cast<std::size_t>(7 * N + 0)]));
    const std::vector<long> v8 = orvane_test::ReadPixelsWithPil(tif8, &mode);
    ASSERT_EQ(v8.size(), static_cast<std::size_t>(N * N));
    EXPECT_EQ(mode, "L");
    for (int row = 0; row < N; ++row)
        for (int c = 0; c < N; ++c)
            EXPECT_EQ(v8[static_cast<std::size_t>(row * N + c)], w.display[static_cast<std::size_t>((N - 1 - row) * N + c)]);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ImageExport, FailuresSayItAndKeepTheFileThere)
{
    EmulatedDevices devices{1};
    TempDir dir;
    ImageWindowState w = Window();
    // An extension the codec does not know ends in the message, not in a crash.
    const std::filesystem::path odd = dir / "frame.xyz";
    orvane_test::WriteFileBytes(odd, "kept");
    EXPECT_FALSE(Export_Image_16TIF(w, odd.string()));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kTif16FailedMessage) + "\n" + odd.string()});
    EXPECT_EQ(orvane_test::ReadFileBytes(odd), "kept");
    Messages().Clear();
    const std::string noFolderTif = (dir / "no folder" / "f.TIF").string();
    EXPECT_FALSE(Export_Image_16TIF(w, noFolderTif));
    EXPECT_FALSE(Write_Raw32_File(w, (dir / "no folder" / "f.Raw").string()));
    EXPECT_FALSE(Export_Image_TIF8(w, noFolderTif));
    Write_Condition_Text(w, {}, (dir / "no folder" / "f.txt").string());
    // Each names its file and why it cannot be opened.
    const std::string missing = "\nNo such file or directory";
    EXPECT_EQ(Messages().Texts(),
              (std::vector<std::string>{std::string(kTif16FailedMessage) + "\n" + noFolderTif + missing,
                                        std::string(kCantOpenFileMessage) + "\n" + (dir / "no folder" / "f.Raw").string() +
                                            missing,
                                        std::string(kTifFailedMessage) + "\n" + noFolderTif + missing,
                                        std::string(kSideFileFailedMessage) + "\n" +
                                            (dir / "no folder" / "f.txt").string() + missing}));
    // A raw file over a longer one leaves exactly the new size.
    const std::filesystem::path raw = dir / "f.Raw";
    orvane_test::WriteFileBytes(raw, std::string(10000, 'x'));
    EXPECT_TRUE(Write_Raw32_File(w, raw.string()));
    EXPECT_EQ(std::filesystem::file_size(raw), 4u * 8u * 8u);
    EXPECT_EQ(SideTextPath("/a.b/img.Raw"), "/a.b/img.txt");
    EXPECT_EQ(SideTextPath("/a.b/img"), "/a.b/img.txt");
}

TEST(ImageExport, TheConditionSideText)
{
    ImageWindowState w = Window();
    w.name = "Si.txt";
    w.sliceThickness = 3.84;
    TemCondition& t = w.optics.tem;
    t.accVoltage = 200000.0;
    t.wavelength = 0.0250793;
    t.cs = 1.2e7;
    t.defocus = -500.0;
    t.cc = 1.4e7;
    t.energySpread = 0.8;
    t.convergence = 0.0005;
    t.objAperture = 0.9;
    w.maxIntensity = 1.5;
    w.mag = 8.0;
    ConditionTextExtras e;
    e.sliceIndex = 10;
    std::string s = Condition_Text(w, e);
    EXPECT_EQ(s, "Si.txt\r\n\r\nTEM image\r\nSpecimen thickness(A) = 38.40\r\nSlice Thickness(A) = 3.84\r\n"
                 "Kv = 200.00\r\nLambda(A) = 0.02508\r\nCs(mm) = 1.20000\r\ndf(A) = -500.00\r\nCc(mm) = 1.40\r\n"
                 "de(ev) = 0.80\r\nalpha(mrad) = 0.50\r\nOL Aperture radius(mrad) = 22.57\r\n"
                 "OL Aperture radius(1/A) = 0.90\r\nPixel size(A) = 0.1250\r\nMax. Intens. = 1.5000\r\n");
    // Dose, phase plate and aberrations.
    DoseApplied(t) = 20.0;
    w.panel.ppOn = 1;
    w.panel.ppPhase = 0.5;
    w.panel.ppRadius = 0.1;
    w.panel.ppFringe = 0.05;
    w.panel.ppFringeFactor = 1.0;
    w.optics.aberr.A2 = 3.5;
    w.optics.aberr.A2az = 0.5;
    w.optics.aberr.C5 = 1e7;
    w.optics.aberr.tilt = 0.001;
    t.apertureShiftAmp = 2.0;
    t.apertureShiftDir = -30.0;
    s = Condition_Text(w, e);
    const std::string tail = s.substr(s.find("Max. Intens."));
    EXPECT_EQ(tail, "Max. Intens. = 1.5000\r\nTotal electron does (counts/A2)  = 20\r\n"
                    "Center Phase shift (x pai) x = 0.5000\r\nPhase shift effective radius (r mrad) r = 0.1000\r\n"
                    "Phase shift outer radius (ro mrad) ro = 0.1500\r\n"
                    "plane wave -> exp(-ikr ), phase plate works exp(-ix) for the k > ro\r\n"
                    "The area between r and ro has a 1.00 times thickness to the area grater than ro.\r\n"
                    "C5: amp(mm) = 1.0000\r\nA2: amp(A) = 3.5000\n    azm(degr) = 28.65\r\n"
                    "Optical misalignment: amp(mrad) = 1.0\n    azm(degr) = 0.00\r\n"
                    "Ol aperture misalignment: amp(mrad) = 2.0\n    azm(degr) = 30.00\r\n");
    // A cluster image: its orientation block, and the amorphous block when a layer is there.
    w.isCluster = 1;
    w.clusterInfo[0] = 1.5f;
    w.clusterInfo[3] = 20.0f;
    w.clusterInfo[5] = 2.0f;
    e.amorphousElement = "C";
    s = Condition_Text(w, e);
    EXPECT_EQ(s.substr(0, s.find("TEM image")),
              "Si.txt\r\nAmp -> 1.50\r\nDir -> 0.00\r\nRot -> 0.00\r\n\r\nAmorphous layer lower (A): 20.00 \r\n"
              "Amorphous element : C\r\ndensity (g/cm3) : 0.95\r\nB factor (A2) : 2.00\r\n\r\n");
}

namespace {

// The messages of `action` run as a user who may not write into `folder`
// (a child process: as root, it gives up root first, since root may write
// anywhere), each followed by a NUL. Sets `cannotDrop` when root cannot be
// given up here.
std::vector<std::string> MessagesOfUnprivileged(const std::function<void()>& action, bool& cannotDrop)
{
    cannotDrop = false;
    int fds[2];
    if (::pipe(fds) != 0)
        return {"pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(77);
        Messages().Clear();
        action();
        for (const std::string& m : Messages().Texts())
            (void)!::write(fds[1], m.c_str(), m.size() + 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> out;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        cannotDrop = true;
        return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"the child did not end well"};
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

} // namespace

// A BMP or raw export into a folder the user may not write names the file
// and the reason after the program's own text, and writes nothing.
TEST(ImageExport, AFolderThatCannotBeWrittenIsNamedWithTheReason)
{
    TempDir dir;
    const std::filesystem::path folder = dir / "read-only";
    std::filesystem::create_directory(folder);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    ImageWindowState w = Window();
    const std::string bmp = (folder / "x.BMP").string(), raw = (folder / "x.Raw").string();
    const std::string side = (folder / "x.txt").string();
    bool cannotDrop = false;
    const std::vector<std::string> texts = MessagesOfUnprivileged(
        [&] {
            Write_Export_Files({Bmp_File(w, bmp), Side_Text_File("conditions", side)});
            Write_Raw32_File(w, raw);
            Write_Export_Files({Side_Text_File("conditions", side)});
        },
        cannotDrop);
    if (cannotDrop) {
        ::chmod(folder.c_str(), 0755);
        GTEST_SKIP() << "root cannot be given up here, and root may write anywhere";
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         std::string(kCantOpenFileMessage) + "\n" + bmp + "\nPermission denied\n" + kSetKeptMessage,
                         std::string(kCantOpenFileMessage) + "\n" + raw + "\nPermission denied",
                         std::string(kSideFileFailedMessage) + "\n" + side + "\nPermission denied"}));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    ::chmod(folder.c_str(), 0755);
}
