// The "Electron Beam simulator" window: made by "Probe Forming and STEM",
// its planes and zoom, the measures and the scale bar, its exports, its run
// slots and its life with the main view.
#include <QColor>
#include <QImage>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/disk_full.h"
#include "havrel/core/file_util.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/ronchiview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "tests/core/ui/save_question.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;

namespace {

// Opens the simulator through the main view's command and keeps it for one test; `service` is
// declared before `run` because members are built in declaration order and `run` is built from
// `service`, so swapping them would hand it an unbuilt service.
struct Simulator {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    // Stays null when the beam view is not a CBeamDiaView; each test checks this with ASSERT_NE
    // before using it.
    CBeamDiaView* view = nullptr;
    Simulator()
    {
        run.View().OnProbeFormingStem();
        view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        // EXPECT rather than ASSERT, so the fixture is always built and the test's own null check
        // decides what happens next.
        EXPECT_TRUE(OpeningFinished(view));
    }
    ~Simulator()
    {
        // Tests install chooser and Shift hooks whose lambdas capture their locals by reference;
        // resetting them to empty keeps those captures from outliving the test.
        SetBeamExportChooser({});
        SetShiftKeySource({});
    }
    QImage Shown()
    {
        // "Show FWHM" draws the measure texts and the scale bar over the plane, so it is switched
        // off before the pixels are checked.
        view->Panel()->m_showFwhm = 0;
        return view->grab().toImage();
    }
};

// Exact match on the scale bar's colour (0x80, 0xFF, 0xFF); a pixel of any other shade counts as
// not cyan.
bool IsCyan(QRgb c) { return qRed(c) == 0x80 && qGreen(c) == 0xFF && qBlue(c) == 0xFF; }

// A run with `count` accumulated slices of n x n in the current slot.
BeamRunRecord& AddRun(CBeamDiaView& v, int count, int n, double dz)
{
    // The returned slot index is used to reach the record; the new record gets a fresh result
    // view, replacing anything the slot held.
    const int slot = v.Create_Cluster_Window(static_cast<float>(dz));
    EXPECT_GE(slot, 0);
    BeamClusterRecord* r = v.m_clusterWnd.At(slot);
    r->m_resultView = std::make_unique<BeamRunRecord>();
    BeamRunRecord& res = *r->m_resultView;
    res.m_nx = res.m_ny = n;
    // Reciprocal step 1 / (0.1 n) makes the real-space pixel 1 / (n * step) = 0.1 A; for n = 32
    // the step is 0.3125, and the slice-plane test expects m_pixel 0.1.
    res.m_axisXStep = res.m_axisYStep = 1.0 / (0.1 * n);  // 0.1 A pixels
    res.m_sliceThickness = dz;
    for (int i = 0; i < count; ++i) {
        std::vector<float> b(static_cast<size_t>(n * n), 0.0f);
        for (int k = 0; k < n * n; ++k)
            b[static_cast<size_t>(k)] = static_cast<float>((k * (i + 3)) % 17);
        res.m_accumA.push_back(b);
    }
    // Made current so the exports and the plane-2 refresh work on this run.
    v.m_clusterWnd.SetCurrent(slot);
    return res;
}

} // namespace

TEST(BeamSimulator, ProbeFormingAndStemMakesTheWindowWithItsProbeAndRonchigram)
{
    Simulator s;
    ASSERT_NE(s.view, nullptr);
    EXPECT_EQ(s.view->windowTitle().toStdString(), "Electron Beam simulator");
    EXPECT_EQ(s.view->Kind(), WindowKind::ElectronBeamSimulator);
    // The simulator opens at 512 x 512, the display size the zoom and measure tests assume.
    EXPECT_EQ(s.view->size(), QSize(512, 512));
    // Seeded from the TEM condition, Scherzer defocus, 0.1 A source.
    const ProbeParameters& p = s.view->m_params;
    const TemCondition& tem = s.run.app.tem;
    EXPECT_FLOAT_EQ(p.m_voltage, static_cast<float>(tem.accVoltage));
    EXPECT_FLOAT_EQ(p.m_alpha, static_cast<float>(tem.condenserAperture));
    EXPECT_FLOAT_EQ(p.m_sourceFwhm, 0.1f);
    EXPECT_GT(p.m_current, 0.0f);
    EXPECT_GT(s.view->m_stats.m_fwhm, 0.0f);
    // The total from the computed probe must lie within 20% of the current in the parameters.
    EXPECT_NEAR(s.view->m_stats.m_totalCurrent, p.m_current, 0.2 * p.m_current);
    // The Ronchigram window at (280, 280) with the simulator as its owner.
    CRonchiView* r = dynamic_cast<CRonchiView*>(s.view->RonchiWindow());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Host(), s.view);
    // The position is that of the Ronchigram's parent widget, the frame that holds it.
    EXPECT_EQ(r->parentWidget()->geometry().topLeft(), QPoint(280, 280));
    EXPECT_EQ(s.view->m_ronchiViewOpen, 1);
    // Choosing the command again makes nothing new.
    s.run.View().OnProbeFormingStem();
    EXPECT_EQ(s.run.View().beamView.data(), s.view);
    EXPECT_EQ(s.view->RonchiWindow(), r);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(BeamSimulator, ClosingKeepsTheApertureAndTakesTheRonchigramAlong)
{
    Simulator s;
    ASSERT_NE(s.view, nullptr);
    QPointer<QWidget> ronchi = s.view->RonchiWindow();
    // 17.5 is exact in float and double, so the value handed back to the TEM condition can be
    // compared with EXPECT_EQ.
    s.view->m_params.m_alpha = 17.5f;
    // Deleting the frame closes the view; the QPointer turns null only if the Ronchigram window is
    // destroyed with it.
    delete s.view->parentWidget();
    EXPECT_EQ(s.run.View().beamView.data(), nullptr);
    EXPECT_EQ(s.run.app.tem.condenserAperture, 17.5);
    EXPECT_TRUE(ronchi.isNull());
}

TEST(BeamSimulator, ZoomShowsTheCentralSquareOfThePlane)
{
    Simulator s;
    ASSERT_NE(s.view, nullptr);
    CDIB& probe = s.view->m_arrays.m_dibProbe;
    ASSERT_EQ(probe.Width(), 256);
    // Stride may exceed the width, so Stride * 256 bytes clears every padded row.
    std::memset(probe.GetBits(), 0, static_cast<size_t>(probe.Stride()) * 256);
    // Picture row 96 (stored row 159), column 96: the first pixel of the x8 square.
    probe.GetBits()[159 * probe.Stride() + 96] = 255;
    s.view->Panel()->m_plane = 1;
    s.view->Panel()->m_zoom = 3;
    // At x8 the 512 display shows 512 / 8 = 64 source pixels, starting at (256 - 64) / 2 = 96, so
    // source pixel 96 fills display pixels 0..7.
    EXPECT_EQ(CBeamDiaView::FirstSourcePixel(256, 512, 8), 96);
    QImage shot = s.Shown();
    EXPECT_EQ(qGray(shot.pixel(0, 0)), 255);
    EXPECT_EQ(qGray(shot.pixel(7, 7)), 255);
    EXPECT_EQ(qGray(shot.pixel(8, 8)), 0);
    // x1: the 256 plane sits in the middle at its own size.
    s.view->Panel()->m_zoom = 0;
    shot = s.Shown();
    // At x1 the plane is offset by (512 - 256) / 2 = 128, so source 96 lands at 224.
    EXPECT_EQ(qGray(shot.pixel(128 + 96, 128 + 96)), 255);
    EXPECT_EQ(qGray(shot.pixel(128 + 97, 128 + 96)), 0);
    // x2 fills the display: each pixel twice.
    s.view->Panel()->m_zoom = 1;
    shot = s.Shown();
    // At x2 the first source pixel is 0 and each pixel is doubled, so source 96 covers display 192
    // and 193.
    EXPECT_EQ(qGray(shot.pixel(192, 192)), 255);
    EXPECT_EQ(qGray(shot.pixel(193, 193)), 255);
    EXPECT_EQ(qGray(shot.pixel(194, 194)), 0);
    // Plane 0 is the aperture; another plane value draws none.
    s.view->Panel()->m_plane = 7;
    shot = s.Shown();
    EXPECT_EQ(qGray(shot.pixel(256, 256)), 0);
    // A zoom index beyond those used here gives factor 1.
    EXPECT_EQ(CBeamDiaView::ZoomOf(9), 1);
}

TEST(BeamSimulator, MeasuresAndScaleBar)
{
    BeamStatistics st;
    st.m_totalCurrent = 0.0123456f;
    st.m_fwhm = 0.6452f;
    st.m_d50 = 0.671f;
    st.m_d95 = 2.5f;
    // Seven texts for a 512 display, placed around its centre column 256.
    const auto texts = CBeamDiaView::StatisticTexts(st, 512);
    ASSERT_EQ(texts.size(), 7u);
    // The stored total is shown times 1000 in E notation with four decimals: 0.0123456 becomes
    // 1.2346E+01.
    EXPECT_EQ(texts[0].text, "Total Intensity  -> 1.2346E+01 pA ");
    EXPECT_EQ(texts[0].x, 256 - 82);
    // The first text sits at 170 + 260 and the last at 170 + 60, so the texts run upward from the
    // first one.
    EXPECT_EQ(texts[0].y, 170 + 260);
    EXPECT_EQ(texts[1].text, "FWHM -> 0.645");
    EXPECT_EQ(texts[1].x, 256 - 76);
    EXPECT_EQ(texts[2].text, "D50 -> 0.671");
    EXPECT_EQ(texts[6].text, "D95 -> 2.500");
    EXPECT_EQ(texts[6].y, 170 + 60);

    // 0.2 A at x1: 10 A, 50 pixels; at x4 (0.05 A): 2 A, 40 pixels.
    EXPECT_EQ(CBeamDiaView::ScaleBarFor(0.2f, 1).lengthA, 10.0);
    EXPECT_EQ(CBeamDiaView::ScaleBarFor(0.2f, 1).pixels, 50);
    EXPECT_EQ(CBeamDiaView::ScaleBarFor(0.2f, 4).lengthA, 2.0);
    EXPECT_EQ(CBeamDiaView::ScaleBarFor(0.2f, 4).pixels, 40);
    // Pixel size to bar length in A, stepping 1, 2, 5 and their tenfold; at 10.5 A no length fits
    // and the bar is 0.
    const struct {
        float p;
        double l;
    } table[] = {{0.03f, 1}, {0.05f, 2}, {0.1f, 5}, {0.25f, 10}, {0.6f, 20},
                 {1.0f, 50}, {2.0f, 100}, {6.0f, 200}, {10.0f, 500}, {10.5f, 0}};
    for (const auto& t : table)
        EXPECT_EQ(CBeamDiaView::ScaleBarFor(t.p, 1).lengthA, t.l) << t.p;

    Simulator s;
    ASSERT_NE(s.view, nullptr);
    s.view->m_params.m_pixel = 0.2f;
    s.view->Panel()->m_plane = 1;
    s.view->Panel()->m_zoom = 0;
    s.view->Panel()->m_showFwhm = 1;
    const QImage shot = s.view->grab().toImage();
    // Bar of 50 pixels centred: x0 = (512 - 50) / 2 = 231, y0 = 2 * 512 / 3 = 341 in integer
    // division; it covers x0..x0+49 and y0..y0+9.
    const int x0 = (512 - 50) / 2, y0 = 2 * 512 / 3;
    EXPECT_TRUE(IsCyan(shot.pixel(x0, y0)));
    EXPECT_TRUE(IsCyan(shot.pixel(x0 + 49, y0 + 9)));
    EXPECT_FALSE(IsCyan(shot.pixel(x0 + 50, y0 + 5)));
    EXPECT_FALSE(IsCyan(shot.pixel(x0 + 10, y0 + 10)));
    // The texts' opaque white ground where "FWHM" is written.
    EXPECT_EQ(shot.pixel(256 - 76 + 1, 170 - 20 + 1), qRgb(255, 255, 255));
    // Without "Show FWHM": neither texts nor bar.
    s.view->Panel()->m_showFwhm = 0;
    const QImage bare = s.view->grab().toImage();
    EXPECT_FALSE(IsCyan(bare.pixel(x0, y0)));
}

// Export BMP of a plane through the save dialog asks about the file it writes.
TEST(BeamSimulator, ExportAsksAboutTheFileItWrites)
{
    Simulator s;
    ASSERT_NE(s.view, nullptr);
    orvane_test::TempDir dir;
    s.view->Panel()->m_plane = 1;
    // The helper gets both the name chosen in the dialog and the name actually written, with
    // ".BMP" appended.
    orvane_test::ExpectAskedAboutTheFileWritten(dir / "probe.png", dir / "probe.png.BMP",
                                                [&] { EXPECT_TRUE(s.view->OnCmdMsg(ID_EXPORT_BMP, true)); });
}

TEST(BeamSimulator, BmpExportOfAPlaneAndTheShiftSeriesOfSlices)
{
    Simulator s;
    ASSERT_NE(s.view, nullptr);
    orvane_test::TempDir dir;
    std::vector<std::string> asked;
    std::string answer;
    // The chooser records the folder it was opened in and whether a raw file was asked for;
    // returning an empty answer acts as Cancel.
    SetBeamExportChooser([&](QWidget*, const std::string& folder, bool raw) {
        asked.push_back(folder + (raw ? "|raw" : "|bmp"));
        return answer;
    });
    bool shift = false;
    SetShiftKeySource([&shift] { return shift; });

    // Plane 1: the probe picture as it is.
    s.view->Panel()->m_plane = 1;
    answer = (dir.path() / "probe.BMP").string();
    EXPECT_TRUE(s.view->OnCmdMsg(ID_EXPORT_BMP, true));
    ASSERT_TRUE(std::filesystem::exists(answer));
    // The file must equal the probe picture's BMP bytes exactly.
    EXPECT_EQ(*ReadWholeFile(answer), std::string(reinterpret_cast<const char*>(
                                                      s.view->m_arrays.m_dibProbe.ToBmpBytes().data()),
                                                  s.view->m_arrays.m_dibProbe.ToBmpBytes().size()));
    // Cancel: no message, no file.
    answer.clear();
    s.view->OnExportBmp256gray();
    EXPECT_TRUE(Messages().Texts().empty());

    // Plane 2 with Shift and no run: the failure message, no dialog.
    asked.clear();
    s.view->Panel()->m_plane = 2;
    shift = true;
    // With Shift held, plane 2 exports the slice series, which needs a run; none exists yet.
    s.view->OnExportBmp256gray();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Falied to save DIB"});
    EXPECT_TRUE(asked.empty());
    Messages().Clear();

    // A run of three slices 2.5 A thick: beam_2.50.BMP .. beam_7.50.BMP,
    // and the folder becomes the STEM folder.
    AddRun(*s.view, 3, 32, 2.5);
    s.run.app.stemFolder = "/nowhere/";
    answer = (dir.path() / "beam.BMP").string();
    // Each slice gets the chosen name with its thickness (slice number times 2.5) in two decimals;
    // the chooser starts in the STEM folder.
    s.view->OnExportBmp256gray();
    EXPECT_EQ(asked, std::vector<std::string>{"/nowhere/|bmp"});
    for (const char* name : {"beam_2.50.BMP", "beam_5.00.BMP", "beam_7.50.BMP"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "beam_10.00.BMP"));
    // After the series the STEM folder becomes the folder of the chosen file, with a trailing
    // slash.
    EXPECT_EQ(s.run.app.stemFolder, dir.path().string() + "/");
    CDIB last;
    ASSERT_TRUE(last.Read(dir.path() / "beam_7.50.BMP"));
    EXPECT_EQ(last.Width(), 32);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(BeamSimulator, RawExportWritesTheResampledSlicesAsLittleEndianFloats)
{
    Simulator s;
    ASSERT_NE(s.view, nullptr);
    orvane_test::TempDir dir;
    std::string answer = (dir.path() / "beam.Raw").string();
    bool rawAsked = false;
    SetBeamExportChooser([&](QWidget*, const std::string&, bool raw) {
        rawAsked = raw;
        return answer;
    });
    s.view->Panel()->m_plane = 1;
    // Raw export is allowed only for the slice series of plane 2; plane 1 gets this message.
    s.view->OnExportRaw32bitFloat();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Only the beam series on each slice can be saved. "});
    Messages().Clear();
    // Plane 2 and no run: nothing at all.
    s.view->Panel()->m_plane = 2;
    s.view->OnExportRaw32bitFloat();
    EXPECT_FALSE(rawAsked);

    BeamRunRecord& run = AddRun(*s.view, 2, 16, 1.25);
    // 0.3 A over 0.1 A pixels is a shift of three columns in the resampled slices.
    run.m_stemRun.entranceX = 0.3;  // three pixels of 0.1 A
    s.view->OnExportRaw32bitFloat();
    EXPECT_TRUE(rawAsked);
    // Second slice at 2 * 1.25 A, 16 x 16 floats of four bytes each.
    const auto bytes = ReadWholeFile(dir.path() / "beam_2.50.Raw");
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 16u * 16u * 4u);
    const std::vector<float> expected = Resample_Slice_Raw(run.m_accumA[1].data(), 0.1f, 0.1f, 16, 0.3f, 0.0f);
    for (size_t i = 0; i < expected.size(); ++i) {
        uint32_t u = 0;
        // Byte b is shifted by 8b, reading the file as little-endian whatever the host order;
        // memcpy turns the bits into a float without aliasing the integer.
        for (int b = 0; b < 4; ++b)
            u |= static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[i * 4 + static_cast<size_t>(b)])) << (8 * b);
        float f = 0.0f;
        std::memcpy(&f, &u, 4);
        ASSERT_EQ(f, expected[i]) << i;
    }
    // Shifted by three columns: output (0, 0) holds source column 3.
    EXPECT_EQ(expected[0], run.m_accumA[1][3]);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "beam_1.25.Raw"));
    EXPECT_TRUE(Messages().Texts().empty());

    // A full disk: the first file opens but is not written; the series ends
    // with a message that says write and names that file, the old one stays.
    orvane_test::WriteFileBytes(dir.path() / "beam_1.25.Raw", "old slice");
    // The existing first file is opened but its write fails, so the series stops with that file
    // named.
    orvane_test::WithDiskFull([&] { s.view->OnExportRaw32bitFloat(); });
    EXPECT_EQ(Messages().Texts(),
              std::vector<std::string>{std::string(kCantWriteFileMessage) + "\n" + (dir.path() / "beam_1.25.Raw").string() +
                                       "\nNo space left on device"});
    EXPECT_EQ(orvane_test::ReadFileBytes(dir.path() / "beam_1.25.Raw"), "old slice");
    Messages().Clear();
}

TEST(BeamSimulator, TwentyRunSlotsAndTheSlicePlaneOfTheCurrentRun)
{
    Simulator s;
    ASSERT_NE(s.view, nullptr);
    // New slots take their grid size from the application's nx.
    s.run.app.nx = 16;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(s.view->Create_Cluster_Window(1.0f), i);
    // A 21st creation still returns a slot, index 20.
    EXPECT_EQ(s.view->Create_Cluster_Window(1.0f), 20);
    EXPECT_EQ(s.view->m_clusterWnd.At(3)->m_nx, 16);
    EXPECT_EQ(s.view->m_clusterWnd.At(3)->m_dz, 1.0f);
    s.view->Delete_Cluster_Window(3);
    // Searching forward from -1 past the deleted slot 3 finds slot 0; view 2 shows its real part,
    // view 3 its imaginary part.
    EXPECT_EQ(s.view->Select_Next_Cluster_Window(-1, 2), 0);
    EXPECT_EQ(s.view->m_shownDib, &s.view->m_clusterWnd.At(0)->m_dibRe);
    EXPECT_EQ(s.view->Select_Prev_Cluster_Window(-1, 3), 19);
    EXPECT_EQ(s.view->m_shownDib, &s.view->m_clusterWnd.At(19)->m_dibIm);
    // View 9 moves the slot index but leaves the shown picture as it was.
    EXPECT_EQ(s.view->Select_Prev_Cluster_Window(-1, 9), 18);  // another page: unchanged
    EXPECT_EQ(s.view->m_shownDib, &s.view->m_clusterWnd.At(19)->m_dibIm);
    // The current run's shown slice goes into plane 2.
    for (int i = 0; i < 20; ++i)
        s.view->Delete_Cluster_Window(i);
    BeamRunRecord& run = AddRun(*s.view, 2, 32, 2.0);
    run.m_accumIndex = 1;
    // With a current run, view 5 shows that run's STEM picture.
    EXPECT_EQ(s.view->Select_Next_Cluster_Window(-1, 5), s.view->m_clusterWnd.Current());
    EXPECT_EQ(s.view->m_shownDib, &run.m_stemDib);
    s.view->Panel()->m_plane = 0;
    // Refreshing with a run switches the plane to 2 and takes the shown slice's size and its 0.1 A
    // pixel.
    s.view->Refresh_Beam_View();
    EXPECT_EQ(s.view->Panel()->m_plane, 2);
    EXPECT_EQ(s.view->m_arrays.m_dibSlice.Width(), 32);
    EXPECT_FLOAT_EQ(s.view->m_params.m_pixel, 0.1f);
    // The per-slice tables for the run's slices.
    s.view->m_nSlices = 12;
    // Tables for twelve slices; 1 here means the allocation succeeded.
    EXPECT_EQ(s.view->Alloc_Slice_Buffers(), 1);
    EXPECT_EQ(s.view->m_sliceBufs.Slices(), 12);
    EXPECT_EQ(s.view->m_sliceBufs.GridSize(), 256);
}

TEST(BeamSimulator, Screenshots)
{
    // Screenshots are written only when ORVANE_SHOT_DIR names a folder; otherwise the test is
    // skipped.
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    struct Case {
        const char* name;
        float csMm, alpha, dE, source;
        int zoom, scaling;
    };
    const Case cases[] = {{"airy_20mrad", 0.0f, 20.0f, 0.0f, 0.0f, 1, kScalingLinear},
                          {"airy_20mrad_quarter", 0.0f, 20.0f, 0.0f, 0.0f, 1, kScalingFourthRoot},
                          {"cs1mm_scherzer_10mrad", 1.0f, 10.0f, 0.3f, 0.1f, 0, kScalingLinear},
                          {"cs1mm_scherzer_10mrad_half", 1.0f, 10.0f, 0.3f, 0.1f, 0, kScalingSqrt}};
    for (const Case& c : cases) {
        Simulator s;
        ASSERT_NE(s.view, nullptr);
        ProbeParameters& p = s.view->m_params;
        // Cs is scaled by 1e7 per millimetre before the probe settings are derived.
        p.m_Cs = c.csMm * 1e7f;
        p.m_alpha = c.alpha;
        p.m_dE = c.dE;
        p.m_sourceFwhm = c.source;
        // Defocus and current come from the optics set above, the pixel from their sampling
        // length, and the reduced coefficients last, all before Calc_Beam.
        Calc_Scherzer_Defocus(p);
        Calc_Probe_Current(p);
        Set_Pixel_Size(p, Calc_Sampling_Length(p));
        Reduce_Aberration_Coefficients(p);
        s.view->Panel()->m_zoom = c.zoom;
        s.view->Panel()->m_scaling = c.scaling;
        ASSERT_TRUE(s.view->Calc_Beam());
        // Grabbing the parent frame captures the window as framed; the second shot is the aperture
        // plane.
        s.view->parentWidget()->grab().save(QString(dir) + "/" + c.name + ".png");
        s.view->Panel()->m_plane = 0;
        s.view->grab().save(QString(dir) + "/" + c.name + "_aperture.png");
    }
}
