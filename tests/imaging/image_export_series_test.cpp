// The exports beyond single rasters: the exported picture is the window's
// picture for a rotated, shifted, oblique view (read back from the files);
// the exit wave of a known plane wave comes back as its amplitude and the
// sine and cosine of its phase, with the extremes in its side text; the
// thickness series writes one frame per stored slice, each the image at that
// thickness; the name rules.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <sstream>

#include "havrel/core/dib.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/exit_wave_export.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_export.h"
#include "havrel/imaging/thickness_series.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/imaging/grid_window.h"
#include "tests/support/device_table.h"
#include "tests/support/python_reader.h"
#include "tests/support/stop_after.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/temp_dir.h"

using orvane_test::EmulatedDevices;
using orvane_test::Messages;
using orvane_test::TempDir;

namespace {

constexpr double kPi = 3.14159265358979323846;

// An n x n grid of 1 A steps on an N x N display.
ImageWindowState Window(int n, int N)
{
    ImageWindowState w = orvane_test::GridWindow(n, N);
    DoseApplied(w.optics.tem) = -1.0;
    RenderImageWindow(w);
    return w;
}

} // namespace

TEST(ImageExportFiles, ARotatedShiftedObliqueViewIsExportedAsTheWindowShowsIt)
{
    EmulatedDevices devices{1};
    TempDir dir;
    ImageWindowState w = Window(16, 48);
    w.optics.cosGammaStar = 0.3;
    w.optics.sinGammaStar = std::sqrt(1.0 - 0.09);
    w.rotation = 33.0;
    w.shiftX = 5;
    w.shiftY = -7;
    w.mag = 2.3;
    RenderImageWindow(w);
    const int N = w.dispSize;
    ASSERT_TRUE(Write_Raw32_File(w, (dir / "v.Raw").string()));
    ASSERT_TRUE(Export_Image_16TIF(w, (dir / "v16.TIF").string()));
    ASSERT_TRUE(Export_Image_BMP(w, (dir / "v.BMP").string()));
    ASSERT_TRUE(Export_Image_TIF8(w, (dir / "v8.TIF").string()));
    const std::vector<float> raw = orvane_test::ReadLittleEndianFloats(dir / "v.Raw");
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(N * N));
    // Every exported pixel, mapped to grey as the window maps it, is the
    // window's pixel: file row R is display row N - 1 - R.
    int differing = 0;
    for (int R = 0; R < N; ++R)
        for (int c = 0; c < N; ++c) {
            const float I = raw[static_cast<std::size_t>(R * N + c)];
            const uint8_t shown = w.display[static_cast<std::size_t>((N - 1 - R) * N + c)];
            differing += GreyLevel(I, w.maxIntensity, 0) != shown;
        }
    EXPECT_EQ(differing, 0);
    // The centre pixel shows grid point (-sx - nx/2, -sy - ny/2), wrapped.
    const int cx = ((-5 - 8) % 16 + 16) % 16, cy = ((7 - 8) % 16 + 16) % 16;
    EXPECT_EQ(raw[static_cast<std::size_t>((N - 1 - N / 2) * N + N / 2)],
              w.waveRe[static_cast<std::size_t>(cy * 16 + cx)]);
    // The whole picture is filled from the periodic cell: every grid value
    // 1 + x + 10 y is at least 1.
    EXPECT_GE(*std::min_element(raw.begin(), raw.end()), 1.0f);

    // The BMP holds the display rows as stored (bottom row first).
    CDIB bmp;
    ASSERT_TRUE(bmp.Read(dir / "v.BMP"));
    ASSERT_EQ(bmp.Width(), N);
    for (int r = 0; r < N; ++r)
        ASSERT_EQ(std::memcmp(bmp.GetBits() + static_cast<std::size_t>(r) * bmp.Stride(),
                              w.display.data() + static_cast<std::size_t>(r) * N, static_cast<std::size_t>(N)),
                  0)
            << r;

    if (!orvane_test::HavePil())
        GTEST_SKIP() << "python3 with PIL is needed for the TIFF reader checks";
    std::string mode;
    const std::vector<long> v16 = orvane_test::ReadPixelsWithPil(dir / "v16.TIF", &mode);
    ASSERT_EQ(v16.size(), static_cast<std::size_t>(N * N));
    EXPECT_EQ(mode, "I;16");
    const std::vector<long> v8 = orvane_test::ReadPixelsWithPil(dir / "v8.TIF");
    const std::vector<long> vb = orvane_test::ReadPixelsWithPil(dir / "v.BMP");
    ASSERT_EQ(v8.size(), v16.size());
    for (std::size_t p = 0; p < v16.size(); ++p) {
        // 16 bits: the same intensity to 65535; 8 bits and BMP: the picture, top row first.
        EXPECT_EQ(v16[p], static_cast<long>(65535.0 / w.maxIntensity * raw[p])) << p;
        EXPECT_EQ(v8[p], vb[p]) << p;
        EXPECT_EQ(v8[p], static_cast<long>(GreyLevel(raw[p], w.maxIntensity, 0))) << p;
    }
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ImageExportFiles, LogarithmicAndDoseScalings)
{
    EmulatedDevices devices{1};
    ImageWindowState w = Window(16, 16);
    const std::vector<uint32_t> index = DisplayGridIndices(DisplayGeometryOf(w, w.optics.aStar, w.optics.bStar));
    w.logDisplay = 1;
    const std::vector<uint16_t> log16 = Make_Image_16(w, 65535);
    const std::vector<float> logF = Make_Image_Float(w);
    for (std::size_t p = 0; p < log16.size(); ++p) {
        const double I = w.waveRe[index[p]];
        EXPECT_EQ(log16[p], static_cast<uint16_t>(65535.0 / std::log(w.maxIntensity + 1.0) * std::log(I + 1.0)));
        EXPECT_EQ(logF[p], static_cast<float>(std::log(I + 1.0)));  // not normalised
    }
    // The brightest pixel is at or just below the top, never above.
    const uint16_t top = *std::max_element(log16.begin(), log16.end());
    EXPECT_TRUE(top == 65535 || top == 65534) << top;
    // With a dose the 0..255 raster is the weight: a pixel of weight 0 gets no electron.
    w.logDisplay = 0;
    w.waveRe.assign(w.waveRe.size(), 0.0f);
    w.waveRe[5] = 4.0f;
    w.waveRe[6] = 1.0f;
    Find_Max_Intensity(w);
    DoseApplied(w.optics.tem) = 50.9;
    const std::vector<uint16_t> noisy = ExportRaster16(w);
    EXPECT_EQ(DoseApplied(w.optics.tem), 50.0);
    std::size_t lit = 0;
    for (std::size_t p = 0; p < noisy.size(); ++p) {
        if (index[p] != 5u && index[p] != 6u) {
            EXPECT_EQ(noisy[p], 0) << p;
        }
        lit += noisy[p] > 0;
    }
    EXPECT_GE(lit, 1u);
    EXPECT_EQ(*std::max_element(noisy.begin(), noisy.end()), 65535);
}

TEST(ExitWaveExport, APlaneWaveComesBackAsItsAmplitudeAndPhase)
{
    EmulatedDevices devices{1};
    orvane_test::ScopedDeviceTable table{1};
    TempDir dir;
    const int n = 16;
    ImageWindowState w = Window(n, 32);
    w.name = "plane";
    w.sliceThickness = 2.5;
    w.optics.tem.accVoltage = 200000.0;
    w.optics.tem.wavelength = 0.02508;
    w.rotation = 20.0;
    w.shiftX = 3;
    w.mag = 1.5;
    RenderImageWindow(w);
    const int N = w.dispSize;
    // One beam (h, k) = (3, 2) of amplitude 1.5 and phase phi0 in reciprocal
    // space: the unscaled inverse transform gives
    // 1.5 exp(i (phi0 - 2 pi (3 x + 2 y) / 16)) in real space.
    const double phi0 = 2.0 * kPi * 5.0 / 16.0;
    std::vector<float> re(static_cast<std::size_t>(n * n), 0.0f), im(re.size(), 0.0f);
    re[2 * n + 3] = static_cast<float>(1.5 * std::cos(phi0));
    im[2 * n + 3] = static_cast<float>(1.5 * std::sin(phi0));
    const std::vector<float> keptRe = re, keptIm = im;
    ConditionTextExtras extras;
    extras.sliceIndex = 4;
    ASSERT_TRUE(Export_Exit_Wave(w, re, im, extras, (dir / "x.TIF").string(), table.t));
    EXPECT_EQ(re, keptRe);  // the diffraction window's wave is not touched
    EXPECT_EQ(im, keptIm);
    EXPECT_TRUE(Messages().Texts().empty());

    // The side text, line by line.
    const std::string text = orvane_test::ReadFileBytes(dir / "x_EW.txt");
    EXPECT_EQ(text, "plane\r\n\r\nExit Wave saved as: amplitude, sin(phase), cos(phase)\r\n"
                    "Specimen thickness(A) = 10.00\r\nSlice Thickness(A) = 2.50\r\nKv = 200.00\r\n"
                    "Lambda(A) = 0.02508\r\nPixel size(A) = 0.6667\r\n"
                    "The max. of amplitude = 1.5000\r\nThe max. of sin(phase) = 1.0000\r\n"
                    "The min. of sin(phase) = -1.0000\r\nThe max. of cos(phase) = 1.0000\r\n"
                    "The min. of cos(phase) = -1.0000\r\n\r\n"
                    " The amplitude, sin(phase) and cos(phase) are saved as 16bit TIF( 0-65535 )\r\n"
                    " The amplitude 0 and amplitude 2.0 respectively correspond to intensity (0) and intensity (65535)\r\n"
                    " If the max. amplitude of the exit wave is larger than 2.0, the max. corresponds to intensity (65535)\r\n"
                    "\r\n"
                    " For the sin(phase) and cos(phase), the value of -1.0 to  1.0 are saved as 16bit TIF( 0-65535 )\r\n");
    // Only the three images and the text; the chosen name itself is not written.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.TIF"));
    if (!orvane_test::HavePil())
        GTEST_SKIP() << "python3 with PIL is needed for the TIFF reader checks";
    const std::vector<long> amp = orvane_test::ReadPixelsWithPil(dir / "x_amp_.TIF");
    const std::vector<long> sine = orvane_test::ReadPixelsWithPil(dir / "x_sin_phase_.TIF");
    const std::vector<long> cosine = orvane_test::ReadPixelsWithPil(dir / "x_cos_phase_.TIF");
    ASSERT_EQ(amp.size(), static_cast<std::size_t>(N * N));
    ASSERT_EQ(sine.size(), amp.size());
    ASSERT_EQ(cosine.size(), amp.size());
    const std::vector<uint32_t> index = DisplayGridIndices(DisplayGeometryOf(w, w.optics.aStar, w.optics.bStar));
    int worst = 0;
    for (int R = 0; R < N; ++R)
        for (int c = 0; c < N; ++c) {
            const std::size_t f = static_cast<std::size_t>(R * N + c);
            const uint32_t g = index[static_cast<std::size_t>((N - 1 - R) * N + c)];
            const int x = static_cast<int>(g) % n, y = static_cast<int>(g) / n;
            const double phase = phi0 - 2.0 * kPi * (3.0 * x + 2.0 * y) / n;
            // Amplitude 1.5 of 2.0 full scale; sine and cosine from -1..1 to 0..65535.
            EXPECT_NEAR(amp[f], 49151, 1);
            worst = std::max(worst, static_cast<int>(std::abs(sine[f] - std::trunc(32767.5 * (std::sin(phase) + 1.0)))));
            worst = std::max(worst, static_cast<int>(std::abs(cosine[f] - std::trunc(32767.5 * (std::cos(phase) + 1.0)))));
        }
    EXPECT_LE(worst, 2);
}

TEST(ExitWaveExport, ScalingOfTheComponentsAndTheUndefinedPhase)
{
    // Components of re + i im: a zero amplitude has no phase (0 in the
    // images, no part in the extremes).
    const ExitWaveParts parts = ExitWaveComponents({0.0f, 0.6f, 0.0f, -1.5f}, {0.0f, 0.8f, -2.0f, 0.0f});
    EXPECT_EQ(parts.amplitude, (std::vector<float>{0.0f, 1.0f, 2.0f, 1.5f}));
    EXPECT_TRUE(std::isnan(parts.sine[0]) && std::isnan(parts.cosine[0]));
    EXPECT_FLOAT_EQ(parts.sine[1], 0.8f);
    EXPECT_FLOAT_EQ(parts.cosine[1], 0.6f);
    EXPECT_EQ(parts.extremes.ampMax, 2.0f);
    EXPECT_EQ(parts.extremes.sinMax, 0.8f);
    EXPECT_EQ(parts.extremes.sinMin, -1.0f);
    EXPECT_EQ(parts.extremes.cosMax, 0.6f);
    EXPECT_EQ(parts.extremes.cosMin, -1.0f);

    // The 16-bit values of one grid point (all others 1.0 in amplitude, 0 in phase).
    struct Case {
        float value;
        bool amplitude;
        float elsewhere;
        long expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {2.0f, true, 1.0f, 65535},   // largest 2.0: 2.0 is full scale
        {3.0f, true, 1.0f, 65535},   // largest 3.0: it is full scale ...
        {4.0f, true, 2.0f, 65535},   // ... and with 4.0 the others (2.0) give 32767
        {0.0f, true, 1.0f, 0},
        {-1.0f, false, 0.0f, 0},
        {1.0f, false, 0.0f, 65535},
        {0.0f, false, 0.0f, 32767},
        {nan, false, 0.0f, 0},       // the phase of a zero amplitude
    };
    ImageWindowState w = Window(8, 8);
    const std::vector<uint32_t> index = DisplayGridIndices(DisplayGeometryOf(w, w.optics.aStar, w.optics.bStar));
    for (const Case& k : cases) {
        std::vector<float> component(64, k.elsewhere);
        component[index[0]] = k.value;
        const std::vector<uint16_t> raster = Make_Exit_Wave_16(w, component, k.amplitude);
        EXPECT_EQ(raster[0], k.expected) << k.value;
        const std::size_t other = index[1] != index[0] ? 1 : 2;
        const long others = !k.amplitude ? 32767 : k.value > 2.0f ? static_cast<long>(65535.0 / k.value * k.elsewhere)
                                                                  : static_cast<long>(32767.5 * k.elsewhere);
        EXPECT_EQ(raster[other], others) << k.value;
    }
    EXPECT_EQ(Make_Exit_Wave_16(w, std::vector<float>(64, 1.0f), true)[0], 32767);
    EXPECT_EQ(Make_Exit_Wave_16(w, std::vector<float>(64, 1.0f), false)[0], 65535);
}

TEST(ExportNames, BasesFramesAndSideTexts)
{
    struct Case {
        const char* chosen;
        const char* base;
        const char* side;
    };
    const Case cases[] = {
        {"/s/x.TIF", "/s/x", "/s/x.txt"},
        {"/s/x.tiff", "/s/x", "/s/x.txt"},    // the whole extension, not four characters
        {"/s/x.t", "/s/x", "/s/x.txt"},
        {"/s/a.b.TIF", "/s/a.b", "/s/a.b.txt"},
        {"/s/.TIF", "/s/.TIF", "/s/.TIF.txt"}, // a leading dot is no extension
        {"/s/x.txt", "/s/x", "/s/x.txt.txt"},  // the side text never replaces the picture
        {"/s/x.TXT", "/s/x", "/s/x.TXT.txt"},
        {"/s.d/x", "/s.d/x", "/s.d/x.txt"},   // a dot in a folder name does not count
        {"C:\\s\\x.Raw", "C:\\s\\x", "C:\\s\\x.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChosenBase(c.chosen), c.base) << c.chosen;
        EXPECT_EQ(SideTextPath(c.chosen), c.side) << c.chosen;
    }
    EXPECT_EQ(ThicknessFrameName("/s/x", 12.5, SeriesFormat::Tif8), "/s/x_12.50.TIF");
    EXPECT_EQ(SideTextPath("/s/x_12.50.TIF"), "/s/x_12.50.txt");
    EXPECT_EQ(ThicknessFrameName("/s/x", 2.0, SeriesFormat::Bmp), "/s/x_2.00.BMP");
    EXPECT_EQ(ThicknessFrameName("/s/x", 1234.567, SeriesFormat::Raw32), "/s/x_1234.57.Raw");
    const ExitWaveNames ew = ExitWaveFileNames("/s/x.TIF");
    EXPECT_EQ(ew.amplitude, "/s/x_amp_.TIF");
    EXPECT_EQ(ew.sine, "/s/x_sin_phase_.TIF");
    EXPECT_EQ(ew.cosine, "/s/x_cos_phase_.TIF");
    EXPECT_EQ(ew.text, "/s/x_EW.txt");
}

namespace {

// A diffraction record of n x n with `count` stored slice waves: slice k has
// the wave value k + x at grid point x (real part), so its intensity is
// (k + x)^2.
DiffractionRecord Slices(int n, int count, double dz)
{
    DiffractionRecord d;
    d.nx = d.ny = n;
    d.sliceThickness = dz;
    EXPECT_TRUE(d.AllocWaveArrays());
    EXPECT_TRUE(d.AllocWaveCopies(count));
    for (int k = 1; k <= count; ++k) {
        std::vector<float>& re = d.sliceWaveRe[static_cast<std::size_t>(k - 1)];
        for (std::size_t i = 0; i < re.size(); ++i)
            re[i] = static_cast<float>(k + static_cast<int>(i % static_cast<std::size_t>(n)));
    }
    d.sliceWaveCount = count;
    d.sliceIndex = 2;
    d.tem.objAperture = 0.7;
    return d;
}

// The stand-in for the panel's apply: the image is the record's intensity.
struct FakeApply {
    ImageWindowState& img;
    DiffractionRecord& d;
    std::vector<double> aperturesSeen;
    std::vector<int> slicesSeen;
    void operator()()
    {
        aperturesSeen.push_back(img.optics.tem.objAperture + d.tem.objAperture);
        slicesSeen.push_back(d.sliceIndex);
        img.optics.tem.objAperture = 0.7;
        d.tem.objAperture = 0.7;
        img.waveRe = d.intensity;
        DoseApplied(img.optics.tem) = -1.0;
        RenderImageWindow(img);
    }
};

} // namespace

TEST(ThicknessSeries, OneFramePerStoredSliceEachTheImageAtThatThickness)
{
    EmulatedDevices devices{1};
    TempDir dir;
    const int n = 8;
    ImageWindowState w = Window(n, 16);
    DiffractionRecord d = Slices(n, 3, 2.0);
    FakeApply apply{w, d, {}, {}};
    std::vector<int> textSlices;
    ThicknessSeriesHooks hooks;
    hooks.formImage = [&] { apply(); };
    hooks.sideText = [&] {
        textSlices.push_back(d.sliceIndex);
        return "slice " + std::to_string(d.sliceIndex);
    };
    orvane_test::WriteFileBytes(dir / "x.Raw", "kept");
    DoseApplied(w.optics.tem) = 30.0;  // a raw series carries no noise whatever the dose
    const ThicknessSeriesOutcome out =
        Export_Thickness_Series(SeriesFormat::Raw32, w, d, (dir / "x.Raw").string(), hooks);
    EXPECT_EQ(out.framesWritten, 3);
    EXPECT_FALSE(out.stopped);
    // Each frame's side text beside it, made at the frame's slice.
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "x_2.00.txt"), "slice 1");
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "x_4.00.txt"), "slice 2");
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "x_6.00.txt"), "slice 3");
    EXPECT_EQ(textSlices, (std::vector<int>{1, 2, 3}));
    // Both apertures were 0 when each frame was formed (the beams are chosen
    // again); afterwards the slice shown before is back, its image formed.
    EXPECT_EQ(apply.aperturesSeen, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(apply.slicesSeen, (std::vector<int>{1, 2, 3, 2}));
    EXPECT_EQ(d.sliceIndex, 2);
    EXPECT_EQ(d.waveRe, d.sliceWaveRe[1]);
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "x.Raw"), "kept");
    for (int k = 1; k <= 3; ++k) {
        const std::vector<float> frame =
            orvane_test::ReadLittleEndianFloats(ThicknessFrameName((dir / "x").string(), 2.0 * k, SeriesFormat::Raw32));
        ASSERT_EQ(frame.size(), 256u);
        // Every pixel is (k + x)^2 of the grid column x it shows, noise-free.
        const std::vector<uint32_t> index = DisplayGridIndices(DisplayGeometryOf(w, w.optics.aStar, w.optics.bStar));
        for (int R = 0; R < 16; ++R)
            for (int c = 0; c < 16; ++c) {
                const int x = static_cast<int>(index[static_cast<std::size_t>((15 - R) * 16 + c)]) % n;
                EXPECT_EQ(frame[static_cast<std::size_t>(R * 16 + c)], static_cast<float>((k + x) * (k + x)));
            }
    }
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ThicknessSeries, AStoppedSeriesKeepsTheWholeFramesAndShowsTheSliceOfBefore)
{
    EmulatedDevices devices{1};
    TempDir dir;
    const int n = 8;
    ImageWindowState w = Window(n, 16);
    DiffractionRecord d = Slices(n, 3, 2.0);
    FakeApply apply{w, d, {}, {}};
    ThicknessSeriesHooks hooks;
    hooks.formImage = [&] { apply(); };
    // The user stops the series once two of its three frames are written.
    orvane_test::StopAtWork user(2, 3);
    hooks.control = &user;
    const ThicknessSeriesOutcome out =
        Export_Thickness_Series(SeriesFormat::Raw32, w, d, (dir / "x.Raw").string(), hooks);
    EXPECT_TRUE(out.aborted);
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.framesWritten, 2);
    EXPECT_TRUE(user.stopped);
    EXPECT_EQ(user.askedAfterStop, 0);
    // The bar from 0, never back, a check point before every move, standing
    // at the two frames of three at the stop.
    ASSERT_FALSE(user.positions.empty());
    EXPECT_EQ(user.positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(user.positions.begin(), user.positions.end()));
    EXPECT_EQ(user.unwatchedMoves, 0);
    EXPECT_EQ(user.positions.back(), RunPosition(2, 3));
    EXPECT_TRUE(std::filesystem::exists(ThicknessFrameName((dir / "x").string(), 4.0, SeriesFormat::Raw32)));
    EXPECT_FALSE(std::filesystem::exists(ThicknessFrameName((dir / "x").string(), 6.0, SeriesFormat::Raw32)));
    // The slice shown before is back, its image formed.
    EXPECT_EQ(apply.slicesSeen, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(d.sliceIndex, 2);
    EXPECT_EQ(d.waveRe, d.sliceWaveRe[1]);
}

// The user stops the image of a frame while it is formed (the panel's apply
// keeps the image of before): that frame is not written, no later one is,
// and the slice shown before comes back through the unstoppable form.
TEST(ThicknessSeries, AFrameWhoseImageWasStoppedIsNotWritten)
{
    EmulatedDevices devices{1};
    TempDir dir;
    const int n = 8;
    ImageWindowState w = Window(n, 16);
    DiffractionRecord d = Slices(n, 4, 2.0);
    FakeApply apply{w, d, {}, {}};
    bool stopping = false;
    std::vector<int> restoredAt;
    ThicknessSeriesHooks hooks;
    // The image of slice 3 is stopped: the picture stays that of slice 2.
    hooks.formImage = [&] {
        stopping = d.sliceIndex == 3;
        if (!stopping)
            apply();
    };
    hooks.imageStopped = [&] { return stopping; };
    hooks.restoreImage = [&] {
        restoredAt.push_back(d.sliceIndex);
        apply();
    };
    hooks.sideText = [&] { return "slice " + std::to_string(d.sliceIndex); };
    const ThicknessSeriesOutcome out =
        Export_Thickness_Series(SeriesFormat::Raw32, w, d, (dir / "x.Raw").string(), hooks);
    EXPECT_TRUE(out.aborted);
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.framesWritten, 2);
    EXPECT_EQ(out.frames, 4);
    for (double t : {2.0, 4.0})
        EXPECT_TRUE(std::filesystem::exists(ThicknessFrameName((dir / "x").string(), t, SeriesFormat::Raw32))) << t;
    for (double t : {6.0, 8.0}) {
        EXPECT_FALSE(std::filesystem::exists(ThicknessFrameName((dir / "x").string(), t, SeriesFormat::Raw32))) << t;
        EXPECT_FALSE(std::filesystem::exists(
            SideTextPath(ThicknessFrameName((dir / "x").string(), t, SeriesFormat::Raw32))))
            << t;
    }
    // The slice shown before, formed by the form that is not stopped.
    EXPECT_EQ(restoredAt, std::vector<int>{2});
    EXPECT_EQ(d.sliceIndex, 2);
    EXPECT_EQ(d.waveRe, d.sliceWaveRe[1]);
    EXPECT_EQ(ThicknessSeriesStoppedNote(out.framesWritten, out.frames),
              "Stopped: 2 of 4 frames written; the image shows the thickness it showed before.");
    EXPECT_EQ(ThicknessSeriesStoppedNote(0, 4),
              "Stopped: no frame was written; the image shows the thickness it showed before.");
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(ThicknessSeries, NoiseOnlyInSixteenBitFramesAndTheFailures)
{
    EmulatedDevices devices{1};
    TempDir dir;
    const int n = 8;
    ImageWindowState w = Window(n, 16);
    DiffractionRecord d = Slices(n, 2, 5.0);
    FakeApply apply{w, d, {}, {}};
    int texts = 0;
    ThicknessSeriesHooks hooks;
    hooks.formImage = [&] { apply(); };
    hooks.sideText = [&] {
        ++texts;
        return std::string("text");
    };

    // The dose is fixed when the series starts (each apply clears the
    // window's dose): every 16-bit frame is noisy, its largest count 65535.
    DoseApplied(w.optics.tem) = 40.0;
    Export_Thickness_Series(SeriesFormat::Tif16, w, d, (dir / "n.TIF").string(), hooks);
    EXPECT_EQ(texts, 2);
    if (orvane_test::HavePil()) {
        for (const char* f : {"n_5.00.TIF", "n_10.00.TIF"}) {
            const std::vector<long> v = orvane_test::ReadPixelsWithPil(dir / f);
            ASSERT_EQ(v.size(), 256u) << f;
            EXPECT_EQ(*std::max_element(v.begin(), v.end()), 65535) << f;
            // Noise: not the clean raster of that slice.
            bool clean = true;
            const std::vector<uint16_t> raster = Make_Image_16(w, 65535);
            for (int R = 0; R < 16 && clean; ++R)
                for (int c = 0; c < 16; ++c)
                    clean = clean && v[static_cast<std::size_t>(R * 16 + c)] ==
                                         raster[static_cast<std::size_t>((15 - R) * 16 + c)];
            EXPECT_FALSE(clean) << f;
        }
    }
    EXPECT_TRUE(Messages().Texts().empty());

    // No stored slices: nothing is written, nothing is formed.
    DiffractionRecord none = Slices(n, 0, 5.0);
    none.sliceIndex = -1;
    FakeApply idle{w, none, {}, {}};
    hooks.formImage = [&] { idle(); };
    texts = 0;
    EXPECT_EQ(Export_Thickness_Series(SeriesFormat::Bmp, w, none, (dir / "e.BMP").string(), hooks).framesWritten, 0);
    EXPECT_TRUE(idle.slicesSeen.empty());
    EXPECT_EQ(texts, 0);
    EXPECT_EQ(none.sliceIndex, -1);

    // A BMP frame that cannot be opened ends the series there; the record
    // keeps that frame's slice.
    hooks.formImage = [&] { apply(); };
    const ThicknessSeriesOutcome stopped =
        Export_Thickness_Series(SeriesFormat::Bmp, w, d, (dir / "no folder" / "b.BMP").string(), hooks);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.framesWritten, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "no folder"));
    EXPECT_EQ(d.sliceIndex, 1);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kCantOpenFileMessage) + "\n" +
                                                           ThicknessFrameName((dir / "no folder" / "b").string(), 5.0,
                                                                              SeriesFormat::Bmp) +
                                                           "\nNo such file or directory" + "\n" + kSetKeptMessage});
    Messages().Clear();
    // A TIFF frame that fails is reported with its name and the series goes
    // on; its side text is not written either.
    d.sliceIndex = 2;
    const std::string failing = (dir / "no folder" / "t.TIF").string();
    const std::vector<std::string> names = ThicknessSeriesFiles(SeriesFormat::Tif8, d, failing);
    ASSERT_EQ(names.size(), 4u);
    const ThicknessSeriesOutcome tif = Export_Thickness_Series(SeriesFormat::Tif8, w, d, failing, hooks);
    EXPECT_FALSE(tif.stopped);
    EXPECT_FALSE(std::filesystem::exists(dir / "no folder"));
    const std::string kept = std::string("\nNo such file or directory\n") + kSetKeptMessage;
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{std::string(kTifFailedMessage) + "\n" + names[0] + kept,
                                                            std::string(kTifFailedMessage) + "\n" + names[2] + kept}));
    // A BMP series written: each frame is the picture of its slice.
    Messages().Clear();
    std::vector<std::vector<uint8_t>> shown;
    hooks.formImage = [&] {
        apply();
        shown.push_back(w.display);
    };
    Export_Thickness_Series(SeriesFormat::Bmp, w, d, (dir / "b.BMP").string(), hooks);
    ASSERT_EQ(shown.size(), 3u);
    for (int k = 1; k <= 2; ++k) {
        CDIB dib;
        ASSERT_TRUE(dib.Read(ThicknessFrameName((dir / "b").string(), 5.0 * k, SeriesFormat::Bmp))) << k;
        EXPECT_TRUE(std::equal(shown[static_cast<std::size_t>(k - 1)].begin(), shown[static_cast<std::size_t>(k - 1)].end(),
                               dib.GetBits()))
            << k;
    }
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(SideTexts, TheClusterBlockOfBothTexts)
{
    ImageWindowState w = Window(8, 8);
    w.name = "cl.xyz";
    w.isCluster = 1;
    w.clusterInfo[0] = 2.0f;
    w.clusterInfo[1] = 45.5f;
    w.clusterInfo[2] = -10.0f;
    w.clusterInfo[5] = 1.25f;
    w.clusterInfo[6] = 0.93f;
    ConditionTextExtras e;
    e.amorphousElement = "C";
    e.amorphousFill = 1;  // filled, no layer: the fill line and the element block
    const std::string block = "cl.xyz\r\nAmp -> 2.00\r\nDir -> 45.50\r\nRot -> -10.00\r\n\r\n"
                              "Specimen is filled with amorphous :C\r\nAmorphous element : C\r\n"
                              "density (g/cm3) : 0.93\r\nB factor (A2) : 1.25\r\n";
    EXPECT_EQ(Condition_Text(w, e).substr(0, block.size() + 13), block + "\r\nTEM image\r\n");
    EXPECT_EQ(Exit_Wave_Text(w, e, {}).substr(0, block.size() + 57),
              block + "\r\nExit Wave saved as: amplitude, sin(phase), cos(phase)\r\n");
    // An upper layer alone: its line (blank before CR LF) and the element block.
    e.amorphousFill = 0;
    w.clusterInfo[4] = 12.0f;
    const std::string upper = Condition_Text(w, e);
    EXPECT_NE(upper.find("\r\n\r\nAmorphous layer upper (A): 12.00 \r\nAmorphous element : C\r\n"), std::string::npos);
    EXPECT_EQ(upper.find("Amorphous layer lower"), std::string::npos);
    EXPECT_EQ(upper.find("filled"), std::string::npos);
    // Without layers and fill: only the orientation lines.
    w.clusterInfo[4] = 0.0f;
    const std::string bare = "cl.xyz\r\nAmp -> 2.00\r\nDir -> 45.50\r\nRot -> -10.00\r\n\r\n\r\nTEM image\r\nSpecimen";
    EXPECT_EQ(Condition_Text(w, e).substr(0, bare.size()), bare);
}
