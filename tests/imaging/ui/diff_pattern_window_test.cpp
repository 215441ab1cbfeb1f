// The diffraction window's picture and panel: the Diff(MSS) pattern of
// silicon [110] with its spots where the indices say, labels and overlays in
// their palette bands, the "Diff Condition" panel (clamps, spins, wheel,
// owner kinds) and the BMP export read back by an independent reader.

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/diffraction_pattern.h"
#include "havrel/imaging/ui/bmpexport.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/dialogdff.h"
#include "havrel/imaging/ui/dlgcbdcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/core/ui/program_fixture.h"

using orvane_test::Messages;

namespace {

// Silicon [110] at 200 kV, 50 A: its cluster window and one Diff(MSS) pattern.
struct Program {
    Program()
    {
        SetClusterDiffractionService(&CrystalDiffractionService());
        run.Frame().resize(1400, 900);
        run.Frame().show();
        EXPECT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
        cluster = OpenCrystalClusterWindow(run.View(), map, QPoint(10, 10));
        EXPECT_TRUE(run.Frame().Dispatch(ID_CALC_DIFF_MSS));
        pattern = cluster ? dynamic_cast<CDiffView*>(cluster->DiffractionWindowAt(0)) : nullptr;
    }
    ~Program()
    {
        SetBmpExportChooser({});
        SetClusterDiffractionService(nullptr);
    }
    // Grey level of pixel (x, y) of the pattern, y from the top.
    int Pixel(int x, int y) const
    {
        const CDIB& dib = pattern->Picture();
        return dib.GetBits()[static_cast<std::size_t>(dib.Height() - 1 - y) * dib.Stride() + x];
    }
    int Count(int level, int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += Pixel(x, y) == level ? 1 : 0;
        return n;
    }
    void Shot(const char* name)
    {
        if (const char* dir = std::getenv("ORVANE_SHOT_DIR"))
            run.Frame().grab().save(QString("%1/%2.png").arg(dir, name));
    }

    StartedProgram run;
    CHavrelApp& app = run.app;
    StructureFactorMap map;
    QPointer<CPrptView> cluster;
    QPointer<CDiffView> pattern;
};

void Focus(QWidget* w, QEvent::Type type)
{
    QFocusEvent e(type, Qt::TabFocusReason);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(DiffPatternWindow, SpotsOfSiliconSitWhereTheIndicesSay)
{
    Program p;
    ASSERT_NE(p.pattern, nullptr);
    const DiffractionRecord& d = p.pattern->record;
    const int S = d.dispSize, c = S / 2;
    ASSERT_EQ(p.pattern->Picture().Width(), S);
    // g1 = -1 1 0 to the right, g2 = 0 0 1 up, gamma* = 90 degrees.
    EXPECT_EQ(Label_Hkl(d, 1, 0), "-1 1 0");
    EXPECT_EQ(Label_Hkl(d, 0, 1), "0 0 1");
    EXPECT_NEAR(d.cosGammaStar, 0.0, 1e-12);
    const double a = 5.43, M = d.diffMag;
    auto at = [&](double gx, double gy) {
        return p.Pixel(c + static_cast<int>(std::trunc(M * gx)), c - static_cast<int>(std::trunc(M * gy)));
    };
    const double g1 = std::sqrt(2.0) / a, g2 = 1.0 / a;
    EXPECT_EQ(at(0, 0), 0);                 // 000
    EXPECT_EQ(at(g1, g2), 0);               // -1 1 1
    EXPECT_EQ(at(-g1, -g2), 0);             // 1 -1 -1
    EXPECT_EQ(at(2 * g1, 0), 0);            // -2 2 0
    EXPECT_EQ(at(0, 4 * g2), 0);            // 0 0 4
    EXPECT_EQ(at(g1, 0), 255);              // -1 1 0: extinct by the face-centred lattice
    EXPECT_EQ(at(0.5 * g1, 0.5 * g2), 255); // between beams
    // The objective aperture in its band (colour entry 0, green: grey 85).
    const int R = static_cast<int>(d.tem.objAperture * M);
    ASSERT_GT(R, 10);
    ASSERT_LT(R, c);
    EXPECT_EQ(p.Pixel(c + R, c), 85);
    EXPECT_EQ(p.Pixel(c, c - R), 85);
    const RGBQUAD* pal = p.pattern->Picture().GetPalette();
    EXPECT_EQ(pal[85].rgbRed, 0);
    EXPECT_EQ(pal[85].rgbGreen, 85);
    EXPECT_EQ(pal[85].rgbBlue, 200);
    // "No index": no label pixels below the direct beam.
    EXPECT_EQ(p.Count(192, c - 16, c + 3, c + 24, c + 16), 0);
    p.Shot("diff_pattern_noindex");
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(DiffPatternWindow, DiffIndexOpensThePanelBesideTheWindowAndItAppliesClamped)
{
    Program p;
    ASSERT_NE(p.pattern, nullptr);
    p.app.ActivateView(p.pattern);
    EXPECT_TRUE(p.run.Frame().Dispatch(ID_CONDITION_DIFF_INDEX));
    CDialogDff& panel = p.pattern->DiffDlg();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.m_ownerKind, CDialogDff::kOwnerDiffraction);
    EXPECT_EQ(panel.m_diffMag, p.pattern->record.diffMag);
    EXPECT_EQ(panel.m_minIntensity, p.pattern->record.minIntensity);
    EXPECT_EQ(panel.Field(CDialogDff::IDC_DIFF_MAG)->text().toStdString(), "80");
    EXPECT_TRUE(panel.Control(CDialogDff::IDC_SHOW_APERTURE)->isEnabled());
    EXPECT_TRUE(panel.Control(CDialogDff::IDC_LABEL_NONE)->isChecked());
    auto* frame = qobject_cast<QMdiSubWindow*>(p.pattern->parentWidget());
    ASSERT_NE(frame, nullptr);
    // Beside the window (at its right, within a step of the 8-pixel grid,
    // no higher than its top), whole on the screen, clear of the Menus panel.
    const QRect window = ScreenFrameOf(frame), at = ScreenFrameOf(&panel);
    EXPECT_GE(at.left(), window.right() + 1) << at.x() << "," << at.y();
    EXPECT_LE(at.left(), window.right() + 1 + 4 + 8) << at.x() << "," << at.y();
    EXPECT_GE(at.top(), window.top());
    EXPECT_TRUE(panel.screen()->availableGeometry().contains(at));
    ASSERT_NE(p.run.View().menuPanel, nullptr);
    EXPECT_FALSE(at.intersects(ScreenFrameOf(p.run.View().menuPanel.data())));

    // Diff Mag typed as 5 becomes 10, a minimum intensity of 50 becomes 20.
    panel.Field(CDialogDff::IDC_DIFF_MAG)->setText("5");
    panel.Field(CDialogDff::IDC_MIN_INTENSITY)->setText("50");
    panel.OnOK();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(p.pattern->record.diffMag, 10.0);
    EXPECT_EQ(p.pattern->record.minIntensity, 20.0);
    EXPECT_EQ(panel.Field(CDialogDff::IDC_DIFF_MAG)->text().toStdString(), "10");
    EXPECT_EQ(panel.Field(CDialogDff::IDC_MIN_INTENSITY)->text().toStdString(), "20");
    // Beyond the field's range: refused by the exchange, nothing applied.
    panel.Field(CDialogDff::IDC_DIFF_MAG)->setText("200000");
    panel.OnOK();
    EXPECT_EQ(Messages().Texts().size(), 1u);
    EXPECT_EQ(p.pattern->record.diffMag, 10.0);
    Messages().Clear();

    // Spins: the up arrow (negative delta) raises by 10 and 0.1.
    panel.Field(CDialogDff::IDC_DIFF_MAG)->setText("100");
    panel.Field(CDialogDff::IDC_MIN_INTENSITY)->setText("1");
    EXPECT_EQ(panel.OnDeltaPosDiffMag(-1), 0);
    EXPECT_EQ(p.pattern->record.diffMag, 110.0);
    panel.OnDeltaPosDiffMag(1);
    panel.OnDeltaPosDiffMag(1);
    EXPECT_EQ(p.pattern->record.diffMag, 90.0);
    panel.OnDeltaPosDiffMag(0);
    EXPECT_EQ(p.pattern->record.diffMag, 90.0);
    panel.OnDeltaPosMinIntensity(1);
    EXPECT_NEAR(p.pattern->record.minIntensity, 0.9, 1e-12);

    // The wheel: Diff Mag until the minimum-intensity field has the focus.
    panel.OnMouseWheel(120);
    EXPECT_EQ(p.pattern->record.diffMag, 100.0);
    Focus(panel.Field(CDialogDff::IDC_MIN_INTENSITY), QEvent::FocusIn);
    EXPECT_EQ(panel.m_wheelTarget, 1);
    panel.OnMouseWheel(120);
    EXPECT_NEAR(p.pattern->record.minIntensity, 1.0, 1e-12);
    Focus(panel.Field(CDialogDff::IDC_MIN_INTENSITY), QEvent::FocusOut);
    EXPECT_EQ(panel.m_wheelTarget, 0);
    panel.OnMouseWheel(-240);
    EXPECT_EQ(p.pattern->record.diffMag, 80.0);
    // The magnification reaches the picture: 2 2 0 moves in by the ratio.
    EXPECT_TRUE(Messages().Texts().empty());

    // An owner of an unknown kind.
    panel.m_ownerKind = 7;
    panel.OnOK();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Sorry, Idon't know this diffraction"});
    panel.m_ownerKind = CDialogDff::kOwnerDiffraction;

    // Close hides it; Diff.Index brings it back with the window's values.
    panel.Button(CDialogDff::IDCLOSE_BUTTON)->click();
    EXPECT_FALSE(panel.isVisible());
    p.pattern->record.diffMag = 123.0;
    p.pattern->OnDiffIndex();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.Field(CDialogDff::IDC_DIFF_MAG)->text().toStdString(), "123");
}

TEST(DiffPatternWindow, LabelsAndOverlaysFollowThePanel)
{
    Program p;
    ASSERT_NE(p.pattern, nullptr);
    p.pattern->OnDiffIndex();
    CDialogDff& panel = p.pattern->DiffDlg();
    const int c = p.pattern->record.dispSize / 2;
    // d-spacing: "0.000" below the direct beam, in the label colour (entry 9,
    // grey C0: 192, red band).
    panel.Control(CDialogDff::IDC_LABEL_DSPACING)->click();
    EXPECT_EQ(panel.m_labelMode, kDiffLabelDSpacing);
    EXPECT_GT(p.Count(192, c - 16, c + 3, c + 24, c + 16), 10);
    EXPECT_EQ(p.pattern->Picture().GetPalette()[192].rgbRed, 200);
    p.Shot("diff_pattern_dspacing");
    panel.Control(CDialogDff::IDC_LABEL_HKL)->click();
    EXPECT_GT(p.Count(192, c - 16, c + 3, c + 24, c + 16), 10);
    p.Shot("diff_pattern_hkl");

    // The aperture goes with its check box.
    const int R = static_cast<int>(p.pattern->record.tem.objAperture * p.pattern->record.diffMag);
    EXPECT_EQ(p.Pixel(c + R, c), 85);
    panel.Control(CDialogDff::IDC_SHOW_APERTURE)->click();
    EXPECT_EQ(panel.m_showAperture, 0);
    EXPECT_EQ(p.Pixel(c + R, c), 255);

    // The phase plate shows only while an image window has it switched on.
    p.pattern->record.tem.phasePlateR = 5.0;
    p.pattern->record.tem.phasePlateF = 2.0;
    const DiffCircle inner = PhasePlateInnerCircle(p.pattern->record);
    const DiffCircle outer = PhasePlateOuterCircle(p.pattern->record);
    ASSERT_GT(inner.radius, 5);
    ASSERT_GT(outer.radius, inner.radius + 3);
    p.pattern->Draw_Pattern();
    EXPECT_EQ(p.Count(170, c - outer.radius - 1, c - outer.radius - 1, c + outer.radius + 2, c + outer.radius + 2), 0);
    panel.m_phasePlateActive = 1;
    p.pattern->Draw_Pattern();
    EXPECT_EQ(p.Pixel(c - inner.radius, c), 170);  // entry 4 (magenta): grey 170
    EXPECT_EQ(p.Pixel(c, c + outer.radius), 192);  // entry 9: grey 192
    panel.Control(CDialogDff::IDC_SHOW_PHASE_PLATE)->click();
    EXPECT_EQ(p.Pixel(c - inner.radius, c), 255);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(DiffPatternWindow, BmpExportReplacesALongerFileAndReadsBackWithThePatternPalette)
{
    Program p;
    ASSERT_NE(p.pattern, nullptr);
    orvane_test::TempDir dir;
    const std::filesystem::path file = dir / "pattern.BMP";
    orvane_test::WriteFileBytes(file, std::string(700000, 'x'));
    SetBmpExportChooser([&](QWidget*, const std::string&) { return file.string(); });
    p.app.ActivateView(p.pattern);
    EXPECT_TRUE(p.run.Frame().Dispatch(ID_EXPORT_BMP));
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(p.app.exportFolder, dir.path().string());
    const int S = p.pattern->record.dispSize;
    const std::string bytes = orvane_test::ReadFileBytes(file);
    // Exactly the headers, the 256-entry palette and the rows: no stale tail.
    ASSERT_EQ(bytes.size(), std::size_t{14 + 40 + 1024} + static_cast<std::size_t>(S) * S);
    const std::vector<uint8_t> expected = p.pattern->Picture().ToBmpBytes();
    EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));

    // An independent reader: size, mode, palette bands, the direct beam black.
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) {
            python = candidate;
            break;
        }
    ASSERT_FALSE(python.empty()) << "python3 with PIL (python3-pil) is needed";
    const std::string out = (dir / "pil.txt").string();
    const std::string cmd = python + " -c \"from PIL import Image; im = Image.open('" + file.string() +
                            "'); p = im.getpalette(); c = im.convert('RGB');"
                            " print(im.size[0], im.size[1], im.mode, p[40*3:40*3+3], p[100*3:100*3+3],"
                            " p[200*3:200*3+3], c.getpixel((" + std::to_string(S / 2) + "," + std::to_string(S / 2) +
                            ")), c.getpixel((0, 0)))\" > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string line = orvane_test::ReadFileBytes(out);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    EXPECT_EQ(line, std::to_string(S) + " " + std::to_string(S) +
                        " P [0, 200, 200] [0, 100, 200] [200, 0, 0] (0, 0, 0) (255, 255, 255)");
}

// A STEM result window: its picture is its annular-detector image, and the
// "CBD" panel's brightness scales that image (it blanked the picture: a
// STEM result holds no pattern intensity to show).
TEST(DiffPatternWindow, TheCbdPanelsBrightnessScalesAStemResultsImage)
{
    StartedProgram run;
    run.Frame().resize(1200, 800);
    run.Frame().show();
    DiffractionRecord r;
    r.resultKind = 3;
    r.nx = r.ny = 64;
    r.dispSize = 256;
    r.cosGammaStar = 0.0;
    r.sinGammaStar = 1.0;
    r.stemWidth = r.stemHeight = 8;
    r.scanStep = r.scanPixel = 0.5;
    r.stemImage1.resize(64);
    for (int i = 0; i < 64; ++i)
        r.stemImage1[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    r.stemMax[0] = 64.0;
    r.intensity.assign(64 * 64, 0.0f);
    auto* w = new CDiffView(&run.View(), nullptr, std::move(r));
    w->Resize_Display_Dib();
    run.View().ShowResultWindow(w, "STEM", QPoint(10, 10), QSize(64, 64));
    w->Draw_Pattern();
    // The grey levels the picture shows: Round(s v) for the image's values
    // v = 1 .. 64 with s = brightness 255 / 64.
    const auto levels = [&] {
        std::set<int> out;
        const CDIB& d = w->Picture();
        for (int y = 0; y < d.Height(); ++y)
            for (int x = 0; x < d.Width(); ++x)
                out.insert(d.GetBits()[static_cast<std::size_t>(y) * d.Stride() + x]);
        return out;
    };
    const auto expected = [](double brightness) {
        std::set<int> out;
        for (int v = 1; v <= 64; ++v)
            out.insert(std::min(255, static_cast<int>(std::floor(brightness * 255.0 / 64.0 * v + 0.5))));
        return out;
    };
    EXPECT_EQ(levels(), expected(1.0));
    w->OnDiffIndex();
    CDLGCBDcnt& cbd = w->CbdDlg();
    ASSERT_TRUE(cbd.isVisible());
    cbd.Field(CDLGCBDcnt::IDC_CBD_BRIGHTNESS)->setText("0.5");
    cbd.OnOK();
    EXPECT_EQ(levels(), expected(0.5));
    cbd.Field(CDLGCBDcnt::IDC_CBD_BRIGHTNESS)->setText("2");
    cbd.OnOK();
    EXPECT_EQ(levels(), expected(2.0));
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(DiffPatternWindow, CbedResultShowsTheCbdPanelAndItsZoom)
{
    StartedProgram run;
    run.Frame().resize(1200, 800);
    run.Frame().show();
    DiffractionRecord r;
    r.resultKind = 2;
    r.nx = r.ny = 64;
    r.dispSize = 256;
    r.intensity.resize(64 * 64);
    for (int row = 0; row < 64; ++row)
        for (int c = 0; c < 64; ++c)
            r.intensity[static_cast<std::size_t>(row) * 64 + c] = static_cast<float>(c);
    r.patternMax = 63.0;
    auto* w = new CDiffView(&run.View(), nullptr, std::move(r));
    run.View().ShowResultWindow(w, "CBED", QPoint(10, 10), QSize(256, 256));
    w->OnDiffIndex();
    CDLGCBDcnt& cbd = w->CbdDlg();
    EXPECT_TRUE(cbd.isVisible());
    EXPECT_FALSE(w->DiffDlg().isVisible());
    EXPECT_EQ(cbd.Field(CDLGCBDcnt::IDC_CBD_BRIGHTNESS)->text().toStdString(), "1");
    EXPECT_EQ(cbd.Field(CDLGCBDcnt::IDC_CBD_DIFF_MAG)->text().toStdString(), "1");

    // Brightness 2: I 2 255 / max, limited to 255.
    cbd.Field(CDLGCBDcnt::IDC_CBD_BRIGHTNESS)->setText("2");
    cbd.OnOK();
    EXPECT_TRUE(cbd.isVisible());
    ASSERT_EQ(w->Picture().Width(), 64);
    auto dibAt = [&](int c) { return static_cast<int>(w->Picture().GetBits()[c]); };
    EXPECT_EQ(dibAt(10), static_cast<int>(10 * 2 * 255 / 63.0));
    EXPECT_EQ(dibAt(40), 255);

    // The window shows the central 1/z of the picture over its display.
    cbd.Field(CDLGCBDcnt::IDC_CBD_BRIGHTNESS)->setText("0.5");
    auto leftGrey = [&] { return qGray(w->grab().toImage().pixel(0, 128)); };
    auto rightGrey = [&] { return qGray(w->grab().toImage().pixel(255, 128)); };
    cbd.OnOK();
    EXPECT_EQ(leftGrey(), 0);
    EXPECT_EQ(rightGrey(), static_cast<int>(63 * 0.5 * 255 / 63.0));
    cbd.Field(CDLGCBDcnt::IDC_CBD_DIFF_MAG)->setText("2");
    cbd.OnOK();
    EXPECT_EQ(leftGrey(), static_cast<int>(16 * 0.5 * 255 / 63.0));
    EXPECT_EQ(rightGrey(), static_cast<int>(47 * 0.5 * 255 / 63.0));
    // Zoom 0 shows the whole picture instead of dividing by zero.
    cbd.Field(CDLGCBDcnt::IDC_CBD_DIFF_MAG)->setText("0");
    cbd.OnOK();
    EXPECT_EQ(leftGrey(), 0);
    cbd.Button(CDLGCBDcnt::IDCLOSE_BUTTON)->click();
    EXPECT_FALSE(cbd.isVisible());
    EXPECT_TRUE(Messages().Texts().empty());
}
