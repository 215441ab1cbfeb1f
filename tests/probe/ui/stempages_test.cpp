// The STEM panel's result pages: the page kinds of a CBD and a STEM run,
// the page stretched to 512 x 512 in the middle of the picture control with
// the detector circles, the statistics statics, the Imax lock, the slice
// arrows, stepping through and deleting runs, and the "Save as" group with
// its reports (read back by an independent reader where it matters).
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/disk_full.h"
#include "havrel/core/file_util.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_page_output.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "recording_message_sink.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/core/ui/save_question.h"
#include "tests/probe/ui/probe_ui_support.h"
#include "tests/support/python_reader.h"
#include "tests/support/temp_dir.h"

using orvane_test::Messages;
namespace fs = std::filesystem;

using orvane_test::ReadFileBytes;
using orvane_test::RunPython;

namespace {

constexpr int kGrid = 256;

// A CBD result: a 256 grid, three recorded slices of 2.5 A, the centred
// pattern a bright disc whose brightness grows with the slice.
std::unique_ptr<BeamRunRecord> CbdResult()
{
    auto r = std::make_unique<BeamRunRecord>();
    r->m_kind = 2;
    r->m_nx = r->m_ny = kGrid;
    r->m_tem.voltage = 200000.0;
    r->m_tem.lambda = 0.0251;
    r->m_sliceThickness = 2.5;
    r->m_stemRun.sliceDz = 2.5;
    r->m_stemRun.gridN = kGrid;
    r->m_axisYStep = 0.04;
    r->m_scanStep = 0.2;
    r->m_stemRun.entranceX = 12.0;
    r->m_stemRun.entranceY = 14.0;
    DiffractionRecord& d = r->m_diff;
    d.nx = d.ny = kGrid;
    d.axisX.step = d.axisY.step = 10.24 / kGrid;  // the pattern spans the grid at Mag 1
    d.accumCount = 3;
    for (int s = 0; s < 3; ++s) {
        std::vector<float>& b = d.accumB[static_cast<std::size_t>(s)];
        b.assign(kGrid * kGrid, 0.0f);
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                const int dx = x - kGrid / 2, dy = y - kGrid / 2;
                if (dx * dx + dy * dy <= 40 * 40)
                    b[static_cast<std::size_t>(y * kGrid + x)] = static_cast<float>(s + 1);
            }
        r->m_accumA.push_back(b);
    }
    return r;
}

// A STEM result: 8 x 8 scan points of 0.5 A, two recorded slices of 2.5 A;
// the elastic image is 1 .. 64, the TDS image 100 everywhere.
std::unique_ptr<BeamRunRecord> StemResult()
{
    auto r = std::make_unique<BeamRunRecord>();
    r->m_kind = 3;
    r->m_nx = r->m_ny = kGrid;
    r->m_tem.voltage = 200000.0;
    r->m_tem.lambda = 0.0251;
    r->m_tem.defocus = -44.0;
    r->m_tem.Cs = 12000.0;
    r->m_sliceThickness = 2.5;
    r->m_scanStep = 0.5;
    r->m_stemRun.sliceDz = 2.5;
    r->m_stemRun.gridN = kGrid;
    r->m_stemRun.detInner = 25.0;
    r->m_stemRun.detOuter = 30.0;
    r->m_stemRun.runKind = 4;
    DiffractionRecord& d = r->m_diff;
    d.nx = d.ny = kGrid;
    d.stemWidth = d.stemHeight = 8;
    d.scanStep = d.scanPixel = 0.5;
    d.cosGammaStar = 0.0;
    d.sinGammaStar = 1.0;
    d.stemImage1.resize(64);
    d.stemImage2.assign(64, 100.0f);
    for (int i = 0; i < 64; ++i)
        d.stemImage1[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    d.sliceImages1 = {d.stemImage1, d.stemImage1};
    for (float& v : d.sliceImages1[0])
        v *= 0.5f;
    d.sliceImages2 = {std::vector<float>(64, 50.0f), d.stemImage2};
    d.sliceImageCount = 2;
    d.sliceImageIndex = 1;
    return r;
}

// Potentials of the slot's specimen (both arrays) on a square 0.2 A grid.
void AddPotentials(BeamClusterRecord& w)
{
    ClusterSpecimen& s = w.m_specimen;
    s.nx = s.ny = kGrid;
    s.g1.length = s.g2.length = 1.0 / (kGrid * 0.2);
    s.cosGammaStar = 0.0;
    s.sinGammaStar = 1.0;
    s.potRe.resize(kGrid * kGrid);
    s.potIm.resize(kGrid * kGrid);
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            const double x = 2.0 * M_PI * i / 32.0, y = 2.0 * M_PI * j / 32.0;
            const double v = 10.0 * std::pow(std::cos(x / 2) * std::cos(y / 2), 8);
            s.potRe[static_cast<std::size_t>(j * kGrid + i)] = static_cast<float>(v);
            s.potIm[static_cast<std::size_t>(j * kGrid + i)] = static_cast<float>(0.1 * v + 0.01);
        }
    w.m_dibRe.Create(kGrid, kGrid);
    w.m_dibIm.Create(kGrid, kGrid);
}

struct Pages {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* view = nullptr;
    CSTEMdlg* dlg = nullptr;
    fs::path dir;
    Pages()
    {
        run.View().OnProbeFormingStem();
        view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        dlg = view ? view->StemDialog() : nullptr;
        dir = fs::temp_directory_path() / ("orvane_stempages_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (dlg) {
            dlg->m_inner = 25.0f;
            dlg->m_outer = 30.0f;
            dlg->m_convoluteGauss = 0;
            dlg->UpdateData(false);
        }
        Messages().Clear();
    }
    ~Pages()
    {
        SetShiftKeySource({});
        SetStemSaveChooser({});
        fs::remove_all(dir);
    }
    // A run in a new slot, shown as the end of a run shows it: its slot,
    // -1 where the slot table refused it.
    int Add(std::unique_ptr<BeamRunRecord> result, bool potentials = false)
    {
        const int slot = view->m_clusterWnd.Create(
            [](int s) {
                auto w = std::make_unique<BeamClusterRecord>();
                w->m_slot = s;
                w->m_name = "Si110.txt";
                w->m_nx = w->m_ny = kGrid;
                return w;
            },
            nullptr);
        BeamClusterRecord* w = view->m_clusterWnd.At(slot);
        // A run the slot table refused: the tests stop at ASSERT_GE(Add(...), 0).
        if (!w)
            return -1;
        w->m_resultView = std::move(result);
        if (potentials)
            AddPotentials(*w);
        view->m_clusterWnd.SetCurrent(slot);
        dlg->Show_New_Result();
        dlg->OnOK();
        return slot;
    }
    CHavrelApp& App() { return run.View().App(); }
    BeamRunRecord& Result() { return *view->m_clusterWnd.CurrentRecord()->m_resultView; }
    std::string Static(int id) { return dlg->StaticString(id); }
    QImage Painted() { return dlg->findChild<QWidget*>("picture1377")->grab().toImage(); }
    void Choose(const fs::path& p)
    {
        SetStemSaveChooser([p](QWidget*, const std::string&, int) { return p.string(); });
    }
};

bool IsGreen(QRgb c) { return qRed(c) == 0 && qGreen(c) == 255 && qBlue(c) == 0; }

} // namespace

TEST(StemPages, ACbdPageIsStretchedToThePageSideInTheMiddleWithItsDetectorCirclesAtThatScale)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(CbdResult()), 0) << orvane_test::SaidSoFar();
    EXPECT_EQ(p.dlg->m_pageKind, 0);
    ASSERT_EQ(p.dlg->PageDib(), &p.Result().m_dib);
    ASSERT_EQ(p.dlg->PageDib()->Height(), kGrid);
    const QImage img = p.Painted();
    const int side = CSTEMdlg::kPageSide;
    // The whole picture fits the control with a margin round it.
    ASSERT_GT(img.width(), side);
    ASSERT_GT(img.height(), side);
    const int W = img.width(), H = img.height();
    const int x0 = W / 2 - side / 2, y0 = H / 2 - side / 2;
    const QRgb bg = img.pixel(x0 - 1, y0 - 1);
    // The picture: the page's corner pixels (black) at both ends of the
    // square; outside it the control's background.
    EXPECT_EQ(img.pixel(x0, y0), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(x0 + side - 1, y0 + side - 1), qRgb(0, 0, 0));
    EXPECT_NE(img.pixel(x0 - 1, y0 + 100), qRgb(0, 0, 0));
    EXPECT_NE(img.pixel(x0 + side, y0 + 100), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(x0 + side, y0 + 100), bg);
    // The centre of the disc (white at Bright 1: the last slice is shown).
    EXPECT_EQ(qGreen(img.pixel(W / 2 + 20, H / 2 + 20)), 255);
    EXPECT_EQ(qRed(img.pixel(W / 2 + 20, H / 2 + 20)), 255);
    // Green circles on the centre row. On a page shown 512 wide there are
    // k = 0.05 Mag nx / (Hp lambda) = 1.99 pixels per mrad (30 mrad at 59 px,
    // 25 mrad at 49 px); shown `side` wide, side / 512 of that.
    const double k = 1.99 * side / 512.0;
    const int outer = static_cast<int>(k * 30.0), innerR = static_cast<int>(k * 25.0);
    const int cy = H / 2 - 1;
    int farthest = 0;
    std::vector<int> radii;
    for (int x = 0; x < W; ++x)
        if (IsGreen(img.pixel(x, cy))) {
            radii.push_back(x - W / 2);
            farthest = std::max(farthest, std::abs(x - W / 2));
        }
    ASSERT_FALSE(radii.empty());
    EXPECT_GE(farthest, outer - 1);
    EXPECT_LE(farthest, outer + 1);
    bool inner = false;
    for (int r : radii)
        inner = inner || (std::abs(r) >= innerR - 1 && std::abs(r) <= innerR + 1);
    EXPECT_TRUE(inner);
    // Off the detector's display: no circles.
    p.dlg->m_showDetector = 0;
    p.dlg->UpdateData(false);
    p.dlg->OnOK();
    const QImage plain = p.Painted();
    for (int x = 0; x < W; ++x)
        ASSERT_FALSE(IsGreen(plain.pixel(x, cy)));
}

TEST(StemPages, WithoutAPageThePictureIsLeftAlone)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    p.dlg->OnOK();
    EXPECT_EQ(p.dlg->PageDib(), nullptr);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), "0.0");
    const QImage img = p.Painted();
    EXPECT_NE(img.pixel(img.width() / 2, img.height() / 2), qRgb(0, 0, 0));
}

TEST(StemPages, StemPageStatisticsRadiosAndTheImaxLock)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(StemResult(), true), 0) << orvane_test::SaidSoFar();
    // A STEM run turns the CBD page kind into STEM(E+T).
    EXPECT_EQ(p.dlg->m_pageKind, 5);
    EXPECT_EQ(p.dlg->PageDib(), &p.Result().m_stemDib);
    EXPECT_FALSE(p.dlg->Control(CSTEMdlg::IDC_PAGE_CBD)->isEnabled());
    EXPECT_TRUE(p.dlg->Control(CSTEMdlg::IDC_PAGE_TDS)->isEnabled());
    EXPECT_TRUE(p.dlg->Control(CSTEMdlg::IDC_PAGE_RPT)->isEnabled());
    // Slice 1: elastic 1 .. 64 plus TDS 100.
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), "1.6400e+02\n");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MIN), "1.0100e+02\n");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MEAN), "1.3250e+02\n");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_SPREAD), "0.4755\n");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_UNIT1), "(pA)");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_THICK), "5.00");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_KV), "200.00");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_FP_LABEL), "F.P. n= ");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_FP_COUNT), "4");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_GIMG), "Null");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_A2), "A2(A)= 0.00");
    // The page's brightest pixel is the largest value times 255 / max.
    const CDIB& page = p.Result().m_stemDib;
    int top = 0;
    for (int r = 0; r < page.Height(); ++r)
        for (int c = 0; c < page.Width(); ++c)
            top = std::max<int>(top, page.GetBits()[static_cast<std::size_t>(r) * page.Stride() + c]);
    EXPECT_EQ(top, 255);

    // Elastic alone; then the lock keeps its maximum for the next result.
    p.dlg->OnPageElastic();
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), "6.4000e+01\n");
    p.dlg->Control(CSTEMdlg::IDC_IMAX_LOCK)->setChecked(true);
    p.dlg->OnImaxLock();
    EXPECT_EQ(p.App().displayMaxLocks[1], 64.0);
    for (float& v : p.Result().m_diff.sliceImages1[1])
        v *= 2.0f;
    p.dlg->OnOK();
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), "6.4000e+01\n");   // the lock is shown
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MIN), "2.0000e+00\n");
    p.dlg->Control(CSTEMdlg::IDC_IMAX_LOCK)->setChecked(false);
    p.dlg->OnImaxLock();
    for (double l : p.App().displayMaxLocks)
        EXPECT_EQ(l, -1.0);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), "1.2800e+02\n");

    // The potential pages.
    p.dlg->OnPageRealPotential();
    EXPECT_EQ(p.dlg->PageDib(), &p.view->m_clusterWnd.CurrentRecord()->m_dibRe);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_UNIT2), "(V)");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), "1.0000e+01\n");
    EXPECT_FALSE(p.dlg->Stem_Slice_Arrows_Shown());
    p.dlg->OnPageImaginaryPotential();
    EXPECT_EQ(p.dlg->PageDib(), &p.view->m_clusterWnd.CurrentRecord()->m_dibIm);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MIN), "1.0000e-02\n");
}

TEST(StemPages, TheCbdLockKeepsThePatternAndTheSlicePlaneMaxima)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(CbdResult()), 0) << orvane_test::SaidSoFar();
    p.view->m_sliceMapping.lastMappedMax = 7.5;
    p.dlg->Control(CSTEMdlg::IDC_IMAX_LOCK)->setChecked(true);
    p.dlg->OnImaxLock();
    EXPECT_EQ(p.App().displayMaxLocks[0], 1.0);  // the first slice's disc
    EXPECT_EQ(p.dlg->m_lockedBeamMax, 7.5);
    EXPECT_EQ(p.view->m_sliceMapping.imaxLock, 1);
    // A brighter slice is drawn against the locked maximum: saturated.
    p.dlg->OnCbdSliceNext();
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), "1.0000e+00\n");
    p.dlg->Control(CSTEMdlg::IDC_IMAX_LOCK)->setChecked(false);
    p.dlg->OnImaxLock();
    EXPECT_EQ(p.view->m_sliceMapping.imaxLock, 0);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), "2.0000e+00\n");
}

TEST(StemPages, SliceArrowsStayWithinTheRecordedSlices)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(CbdResult()), 0) << orvane_test::SaidSoFar();
    BeamRunRecord& r = p.Result();
    EXPECT_TRUE(p.dlg->Cbd_Slice_Arrows_Shown());
    EXPECT_FALSE(p.dlg->Stem_Slice_Arrows_Shown());
    Set_Cbd_Record_Index(r, 0);
    p.dlg->OnCbdSlicePrev();
    EXPECT_EQ(r.m_diff.accumIndex, 0);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_THICK), "2.50");
    for (int i = 0; i < 5; ++i)
        p.dlg->OnCbdSliceNext();
    EXPECT_EQ(r.m_diff.accumIndex, 2);
    EXPECT_EQ(r.m_accumIndex, 2);  // the simulator's slice plane shows the same record
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_THICK), "7.50");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_CBD_THICK), "7.50");

    ASSERT_GE(p.Add(StemResult()), 0) << orvane_test::SaidSoFar();
    BeamRunRecord& s = p.Result();
    EXPECT_TRUE(p.dlg->Stem_Slice_Arrows_Shown());
    EXPECT_FALSE(p.dlg->Cbd_Slice_Arrows_Shown());
    p.dlg->OnStemSliceNext();
    EXPECT_EQ(s.m_diff.sliceImageIndex, 1);
    p.dlg->OnStemSlicePrev();
    p.dlg->OnStemSlicePrev();
    EXPECT_EQ(s.m_diff.sliceImageIndex, 0);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_STEM_THICK), "2.50");
}

TEST(StemPages, SteppingBothWaysKeepsTheProbeGridAndDeletingTheOnlyRunLeavesNoPage)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    const int cbd = p.Add(CbdResult());
    ASSERT_GE(cbd, 0) << orvane_test::SaidSoFar();
    const int stem = p.Add(StemResult());
    ASSERT_GE(stem, 0) << orvane_test::SaidSoFar();
    p.view->m_params.m_n = 128;
    // To the previous run (the CBD one): page kind 0, the entrance beam
    // position that run recorded, as the panel held it.
    p.dlg->OnDeltaposWindowSpin(+1);
    EXPECT_EQ(p.dlg->m_window, cbd);
    EXPECT_EQ(p.dlg->m_pageKind, 0);
    EXPECT_EQ(p.dlg->PageDib(), &p.Result().m_dib);
    EXPECT_DOUBLE_EQ(p.dlg->m_scanStartX, 12.0);
    EXPECT_EQ(p.view->m_params.m_n, 128);
    // To the next (the STEM one): kind 0 becomes 5.
    p.dlg->OnDeltaposWindowSpin(-1);
    EXPECT_EQ(p.dlg->m_window, stem);
    EXPECT_EQ(p.dlg->m_pageKind, 5);
    EXPECT_EQ(p.view->m_params.m_n, 128);
    // And back the other way round the ring: the same, the grid untouched.
    p.dlg->OnDeltaposWindowSpin(-1);
    EXPECT_EQ(p.dlg->m_window, cbd);
    p.dlg->OnDeltaposWindowSpin(+1);
    EXPECT_EQ(p.dlg->m_window, stem);
    EXPECT_EQ(p.view->m_params.m_n, 128);
    p.dlg->OnDeltaposWindowSpin(0);
    EXPECT_EQ(p.dlg->m_window, stem);

    // Deleting one of two shows the other.
    p.dlg->OnDelete();
    EXPECT_EQ(p.dlg->m_window, cbd);
    EXPECT_EQ(p.view->m_clusterWnd.At(stem), nullptr);
    ASSERT_NE(p.dlg->PageDib(), nullptr);
    // Deleting the only one leaves no page.
    p.dlg->OnDelete();
    EXPECT_EQ(p.dlg->m_window, -1);
    EXPECT_EQ(p.dlg->PageDib(), nullptr);
    EXPECT_EQ(p.view->m_clusterWnd.Current(), -1);
    EXPECT_EQ(p.view->m_clusterWnd.OpenCount(), 0);
    // With no page, Redraw leaves the page statics as they are.
    const std::string thick = p.Static(CSTEMdlg::IDC_ST_THICK), max = p.Static(CSTEMdlg::IDC_ST_MAX);
    p.dlg->OnOK();
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_THICK), thick);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), max);
}

TEST(StemPages, RawOfAStemPageIsItsResampledImageOverALongerFile)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(StemResult()), 0) << orvane_test::SaidSoFar();
    const fs::path path = p.dir / "img.Raw";
    std::ofstream(path, std::ios::binary) << std::string(400000, 'z');
    p.Choose(path);
    p.dlg->OnSaveRaw();
    EXPECT_TRUE(Messages().Texts().empty());
    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 262144u);
    std::vector<float> image(64);
    for (int i = 0; i < 64; ++i)
        image[static_cast<std::size_t>(i)] = static_cast<float>(i + 1) + 100.0f;
    std::vector<float> expected(kGrid * kGrid);
    ASSERT_TRUE(Resample_Stem_Image(p.Result().m_diff, expected.data(), image.data(), 1.0));
    std::vector<float> got(kGrid * kGrid);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    EXPECT_EQ(got, expected);
    // The report beside it, and the STEM folder follows the chosen path.
    EXPECT_TRUE(fs::exists(p.dir / "img.txt"));
    EXPECT_EQ(p.App().stemFolder, p.dir.string() + "/");
    EXPECT_EQ(ReadFileBytes(p.dir / "img.txt").rfind("Si110.txt\r\n\r\nSTEM(elastic + TDS)\r\nkV = 200.00\r\n", 0), 0u);
}

// A page and its report are replaced together: on a full disk, with room
// for the page only, or with a report that cannot be opened, a page saved
// as raw, BMP or 16-bit TIFF keeps the old file and the old report byte for
// byte, and the one message names the file that could not be written and
// why.
TEST(StemPages, AReportIsWrittenOnlyWithItsPageAndFailuresNameTheFile)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(StemResult()), 0) << orvane_test::SaidSoFar();
    const fs::path report = p.dir / "keep.txt";
    const std::string kept = std::string("\n") + kSetKeptMessage;
    const std::string full = "\nNo space left on device";
    struct Case {
        std::function<void()> save;
        const char* file;
        std::string failed;
    };
    const Case cases[] = {
        {[&] { p.dlg->OnSaveRaw(); }, "keep.Raw", kCantWriteFileMessage},
        {[&] { p.dlg->OnSaveBmp(); }, "keep.BMP", "Falied to save DIB"},
        {[&] { p.dlg->OnClickedButtonSaveAs16Tif(); }, "keep.TIF", "Falied to save 16-bit TIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path page = p.dir / c.file;
        auto oldFiles = [&] {
            fs::remove_all(report);
            orvane_test::WriteFileBytes(page, "old page");
            orvane_test::WriteFileBytes(report, "old report");
        };
        p.Choose(page);
        oldFiles();
        Messages().Clear();
        orvane_test::WithDiskFull(c.save);
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{c.failed + "\n" + page.string() + full + kept});
        EXPECT_EQ(ReadFileBytes(page), "old page");
        EXPECT_EQ(ReadFileBytes(report), "old report");

        oldFiles();
        Messages().Clear();
        orvane_test::WithRoomFor(1, c.save);
        EXPECT_EQ(Messages().Texts(),
                  std::vector<std::string>{std::string(kCantWriteFileMessage) + "\n" + report.string() + full + kept});
        EXPECT_EQ(ReadFileBytes(page), "old page");
        EXPECT_EQ(ReadFileBytes(report), "old report");

        // A report that cannot be opened (a folder of its name) says so
        // with its path.
        oldFiles();
        fs::remove(report);
        fs::create_directory(report);
        Messages().Clear();
        c.save();
        EXPECT_EQ(Messages().Texts(),
                  std::vector<std::string>{"Can't open the File.\n" + report.string() + "\nIs a directory" + kept});
        EXPECT_EQ(ReadFileBytes(page), "old page");
    }
    fs::remove_all(report);
    Messages().Clear();
}

TEST(StemPages, ABmpSaveWithoutAPageLeavesAnExistingFileAsItWas)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    const fs::path path = p.dir / "keep.BMP";
    std::ofstream(path, std::ios::binary) << "precious";
    p.Choose(path);
    p.dlg->OnSaveBmp();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"No image to save DIB"});
    EXPECT_EQ(ReadFileBytes(path), "precious");
    EXPECT_FALSE(fs::exists(p.dir / "keep.txt"));
    Messages().Clear();
    p.dlg->OnSaveRaw();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"No image to save"});
}

TEST(StemPages, BmpAndSixteenBitTiffReadBackTopRowFirst)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(StemResult()), 0) << orvane_test::SaidSoFar();
    p.dlg->m_bright = 0.5;  // a 16-bit TIFF of a STEM page ignores Bright
    p.dlg->UpdateData(false);
    p.dlg->OnOK();
    const fs::path bmp = p.dir / "page.BMP", tif = p.dir / "page.TIF";
    p.Choose(bmp);
    p.dlg->OnSaveBmp();
    p.Choose(tif);
    p.dlg->OnClickedButtonSaveAs16Tif();
    EXPECT_TRUE(Messages().Texts().empty());
    ASSERT_TRUE(fs::exists(p.dir / "page.txt"));
    const std::string out = RunPython(
        "from PIL import Image; b=Image.open('" + bmp.string() + "'); t=Image.open('" + tif.string() +
        "'); print(b.size[0], b.size[1], t.size[0], t.size[1], t.mode); "
        "print(' '.join(str(b.getpixel((x,0))) for x in range(0,256,8))); "
        "print(' '.join(str(t.getpixel((x,0))) for x in range(0,256,8))); "
        "print(' '.join(str(t.getpixel((x,255))) for x in range(0,256,8)))");
    if (out.empty())
        GTEST_SKIP() << "python3 with PIL is not available";
    std::istringstream in(out);
    int bw = 0, bh = 0, tw = 0, th = 0;
    std::string mode;
    in >> bw >> bh >> tw >> th >> mode;
    EXPECT_EQ(bw, 256);
    EXPECT_EQ(bh, 256);
    EXPECT_EQ(tw, 256);
    EXPECT_EQ(th, 256);
    EXPECT_EQ(mode, "I;16");
    const CDIB& page = p.Result().m_stemDib;
    const uint8_t* shownTop = page.GetBits() + static_cast<std::size_t>(page.Height() - 1) * page.Stride();
    std::vector<uint16_t> raster;
    const double locks[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(Stem_Page_To_16Bit(p.Result(), 5, 1.0, false, 0.0f, locks, raster));
    for (int x = 0; x < 256; x += 8) {
        int b = 0;
        in >> b;
        EXPECT_EQ(b, shownTop[x]) << x;
    }
    for (int x = 0; x < 256; x += 8) {
        int t = 0;
        in >> t;
        EXPECT_EQ(t, raster[static_cast<std::size_t>(x)]) << x;
        // The same picture as the BMP's top row: 8-bit at Bright 0.5, 16-bit at full scale.
        EXPECT_NEAR(t / 65535.0 * 0.5 * 255.0, shownTop[x], 1.0) << x;
    }
    for (int x = 0; x < 256; x += 8) {
        int t = 0;
        in >> t;
        EXPECT_EQ(t, raster[static_cast<std::size_t>(255 * 256 + x)]) << x;
    }
}

// A name of another format is given the TIFF extension: the page is written
// as a TIFF, and its report beside it never replaces it.
TEST(StemPages, ANameOfAnotherFormatGetsTheTiffExtension)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(StemResult()), 0) << orvane_test::SaidSoFar();
    for (const char* chosen : {"page.xyz", "page.txt"}) {
        SCOPED_TRACE(chosen);
        Messages().Clear();
        p.Choose(p.dir / chosen);
        p.dlg->OnClickedButtonSaveAs16Tif();
        EXPECT_TRUE(Messages().Texts().empty());
        EXPECT_FALSE(fs::exists(p.dir / chosen));
        const std::string tif = orvane_test::ReadFileBytes(p.dir / (std::string(chosen) + ".TIF"));
        EXPECT_EQ(tif.substr(0, 3), "II*");
        EXPECT_TRUE(fs::exists(p.dir / (std::string(chosen) == "page.xyz" ? "page.xyz.txt" : "page.txt.txt")));
    }
}

// The page's three saves through the save dialog, the name typed with
// another extension: the question about replacing a file is about the file
// written; No leaves it (and its side text) as it was, Yes replaces it.
TEST(StemPages, EverySaveAsksAboutTheFileItWrites)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(StemResult()), 0) << orvane_test::SaidSoFar();
    struct Case {
        int button;
        const char* written;
    };
    for (const Case& c : {Case{CSTEMdlg::IDC_SAVE_RAW, "x.jpg.Raw"}, Case{CSTEMdlg::IDC_SAVE_BMP, "x.jpg.BMP"},
                          Case{CSTEMdlg::IDC_SAVE_TIFF, "x.jpg.TIF"}})
        orvane_test::ExpectAskedAboutTheFileWritten(p.dir / "x.jpg", p.dir / c.written,
                                                    [&] { p.dlg->Button(c.button)->click(); },
                                                    {p.dir / "x.jpg.txt"});
}

TEST(StemPages, ShiftSavesASeriesNamedByThicknessAndKeepsTheShownSlice)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(StemResult()), 0) << orvane_test::SaidSoFar();
    SetShiftKeySource([] { return true; });
    p.Choose(p.dir / "scan.TIF");
    p.dlg->OnClickedButtonSaveAs16Tif();
    EXPECT_TRUE(Messages().Texts().empty());
    for (const char* name : {"scan_2.50.TIF", "scan_2.50.txt", "scan_5.00.TIF", "scan_5.00.txt"})
        EXPECT_TRUE(fs::exists(p.dir / name)) << name;
    EXPECT_FALSE(fs::exists(p.dir / "scan.TIF"));
    EXPECT_FALSE(fs::exists(p.dir / "scan_7.50.TIF"));
    EXPECT_EQ(p.Result().m_diff.sliceImageIndex, 1);
    EXPECT_NE(ReadFileBytes(p.dir / "scan_2.50.txt").find("Crystal thickness (A) = 2.50\r\n"), std::string::npos);
    EXPECT_NE(ReadFileBytes(p.dir / "scan_5.00.txt").find("Crystal thickness (A) = 5.00\r\n"), std::string::npos);
    // The BMP series: one 8-bit page per slice; a raw series of the real
    // potential does nothing.
    p.Choose(p.dir / "b.BMP");
    p.dlg->OnSaveBmp();
    EXPECT_TRUE(fs::exists(p.dir / "b_2.50.BMP"));
    EXPECT_TRUE(fs::exists(p.dir / "b_5.00.BMP"));
    p.dlg->m_pageKind = 2;
    p.Choose(p.dir / "r.Raw");
    p.dlg->OnSaveRaw();
    EXPECT_FALSE(fs::exists(p.dir / "r_2.50.Raw"));
}

// A real CBED run shown on the CBD page: the direct disc in the middle of
// the picture control; the picture of each page kind is saved for a look
// when ORVANE_SHOT_DIR is set.
TEST(StemPages, ARealCbedRunOnTheCbdPage)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    CbedRunSettings s = Silicon110();
    s.detInner = 10.0f;
    s.detOuter = 20.0f;
    ASSERT_EQ(p.view->Run_Cbed(CBeamDiaView::CbedRunKind::Plain, s), 1);
    p.dlg->m_inner = 10.0f;
    p.dlg->m_outer = 20.0f;
    p.dlg->m_mag = 2.0;
    p.dlg->UpdateData(false);
    p.dlg->Show_New_Result();
    p.dlg->OnOK();
    EXPECT_EQ(p.dlg->m_pageKind, 0);
    ASSERT_EQ(p.dlg->PageDib(), &p.Result().m_dib);
    EXPECT_TRUE(p.dlg->Cbd_Slice_Arrows_Shown());
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_TITLE), "Si110");
    const QImage img = p.Painted();
    const QRgb centre = img.pixel(img.width() / 2, img.height() / 2);
    EXPECT_GT(qGray(centre), 100);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_UNIT1), "(pA)");
    EXPECT_NE(p.Static(CSTEMdlg::IDC_ST_MAX), "0.0");
    if (const char* dir = std::getenv("ORVANE_SHOT_DIR")) {
        p.dlg->grab().save(QString(dir) + "/stem_pages_cbd.png");
        // The STEM and potential pages of a run filled here.
        ASSERT_GE(p.Add(StemResult(), true), 0) << orvane_test::SaidSoFar();
        // Columns of atoms for the look: 32 x 32 scan points, a column every 8.
        DiffractionRecord& d = p.Result().m_diff;
        d.stemWidth = d.stemHeight = 32;
        d.scanStep = d.scanPixel = 0.125;
        std::vector<float> el(32 * 32), tds(32 * 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const double rx = (x % 8) - 3.5, ry = (y % 8) - 3.5;
                const double g = std::exp(-(rx * rx + ry * ry) / 3.0);
                el[static_cast<std::size_t>(y * 32 + x)] = static_cast<float>(0.2 + g);
                tds[static_cast<std::size_t>(y * 32 + x)] = static_cast<float>(0.5 * g);
            }
        d.stemImage1 = el;
        d.stemImage2 = tds;
        d.sliceImages1 = {el, el};
        d.sliceImages2 = {tds, tds};
        for (int kind : {1, 4, 5, 2, 3}) {
            p.dlg->m_pageKind = kind;
            p.dlg->UpdateData(false);
            p.view->ShowPictureOfPage(kind);
            p.dlg->OnOK();
            p.dlg->grab().save(QString(dir) + QString("/stem_pages_kind%1.png").arg(kind));
        }
        if (const char* hold = std::getenv("ORVANE_HOLD_MS")) {
            p.dlg->OnDeltaposWindowSpin(+1);
            p.dlg->show();
            p.dlg->raise();
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < std::atoi(hold))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
}

// A CBED run of a single slice (five Si atoms, slices of 5 A): its only
// pattern is on the CBD page and in the saved raw file. At Mag 0.8192 the
// 128 raster pixels span the grid's 12.5 1/A one to one, so the file holds
// the centred pattern itself (rows flipped) and its sum is the probe's
// current: B pi^2 alpha^2 0.36 FWHM^2 (pA), less the little the slice
// absorbs.
TEST(StemPages, AOneSliceCbedRunShowsAndWritesItsPattern)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    CbedRunSettings s = Silicon110();
    s.box = {10.24, 10.24, 4.0};
    s.species[0].positions = {{0.25f, 0.25f, 0.3f}, {0.75f, 0.25f, 0.5f}, {0.5f, 0.5f, 0.45f},
                              {0.25f, 0.75f, 0.6f}, {0.75f, 0.75f, 0.4f}};
    s.sliceDz = 5.0f;
    s.probe.m_alpha = 20.0f;  // a disc of 8 pixels' radius
    s.entranceX = 5.12;
    s.entranceY = 5.12;
    ASSERT_EQ(p.view->Run_Cbed(CBeamDiaView::CbedRunKind::Plain, s), 1);
    p.dlg->m_mag = 0.8192;
    p.dlg->UpdateData(false);
    p.dlg->Show_New_Result();
    p.dlg->OnOK();
    const int n = s.probe.m_n;
    const DiffractionRecord& d = p.Result().m_diff;
    ASSERT_EQ(d.accumCount, 1);
    ASSERT_EQ(d.accumB[0].size(), static_cast<std::size_t>(n * n));
    const double alpha = s.probe.m_alpha, fwhm = s.probe.m_sourceFwhm;
    const double current = s.probe.m_brightness * M_PI * M_PI * alpha * alpha * 0.36 * fwhm * fwhm * 1e-13 * 1000.0;
    double sum = 0.0;
    for (float v : d.accumB[0])
        sum += v;
    EXPECT_NEAR(sum, current, 0.03 * current);

    // The page: the pattern's disc in the middle, its maximum in the statics.
    EXPECT_EQ(p.dlg->m_pageKind, 0);
    ASSERT_EQ(p.dlg->PageDib(), &p.Result().m_dib);
    const QImage img = p.Painted();
    EXPECT_GT(qGray(img.pixel(img.width() / 2, img.height() / 2)), 100);
    const float top = *std::max_element(d.accumB[0].begin(), d.accumB[0].end());
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MAX), Stat_Value_Text(top));

    // The raw file: the pattern, pixel for pixel.
    const fs::path path = p.dir / "one.Raw";
    p.Choose(path);
    p.dlg->OnSaveRaw();
    EXPECT_TRUE(Messages().Texts().empty());
    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(n * n) * sizeof(float));
    std::vector<float> raw(static_cast<std::size_t>(n * n));
    std::memcpy(raw.data(), bytes.data(), bytes.size());
    double rawSum = 0.0;
    for (float v : raw)
        rawSum += v;
    EXPECT_NEAR(rawSum, sum, 1e-6 * sum);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            ASSERT_EQ(raw[static_cast<std::size_t>((n - 1 - r) * n + c)], d.accumB[0][static_cast<std::size_t>(r * n + c)])
                << r << "," << c;
}

TEST(StemPages, APageOfARunThatHasGoneIsNoPage)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    const int slot = p.Add(StemResult());
    ASSERT_GE(slot, 0) << orvane_test::SaidSoFar();
    ASSERT_NE(p.dlg->PageDib(), nullptr);
    // The slot table drops the run behind the panel's back.
    p.view->m_clusterWnd.Delete(slot);
    EXPECT_EQ(p.dlg->PageDib(), nullptr);
    p.dlg->OnOK();
    (void)p.Painted();
    // Through the simulator the shown page is let go as well.
    const int again = p.Add(StemResult());
    ASSERT_GE(again, 0) << orvane_test::SaidSoFar();
    p.view->Delete_Cluster_Window(again);
    EXPECT_EQ(p.view->m_shownDib, nullptr);
}

// A save whose report alone exists (the user's own notes under the page's
// base name): one question names it; No keeps it byte for byte and writes no
// page, Yes writes the page and its report. A series asks once, before its
// first slice, about the one report of a later slice that exists.
TEST(StemPages, AnExistingReportIsAskedAboutBeforeAnythingIsWritten)
{
    Pages p;
    ASSERT_NE(p.dlg, nullptr);
    ASSERT_GE(p.Add(StemResult()), 0) << orvane_test::SaidSoFar();
    struct Case {
        int button;
        const char* page;
        const char* report;
    };
    for (const Case& c : {Case{CSTEMdlg::IDC_SAVE_RAW, "a.Raw", "a.txt"}, Case{CSTEMdlg::IDC_SAVE_BMP, "b.BMP", "b.txt"},
                          Case{CSTEMdlg::IDC_SAVE_TIFF, "c.TIF", "c.txt"}})
        orvane_test::ExpectOneQuestionAboutTheFilesReplaced(p.dir / c.page, {p.dir / c.report}, {p.dir / c.page},
                                                            [&] { p.dlg->Button(c.button)->click(); });
    SetShiftKeySource([] { return true; });
    orvane_test::ExpectOneQuestionAboutTheFilesReplaced(
        p.dir / "s.TIF", {p.dir / "s_5.00.txt"}, {p.dir / "s_2.50.TIF", p.dir / "s_2.50.txt", p.dir / "s_5.00.TIF"},
        [&] { p.dlg->Button(CSTEMdlg::IDC_SAVE_TIFF)->click(); });
    EXPECT_FALSE(fs::exists(p.dir / "s.TIF"));
}
