// The STEM panel with real runs on a small SrTiO3 cluster, driven by mouse
// clicks and typing on its widgets: the "Reuse Prpt" option and the stored
// potentials follow every change of the model, opening a structure file
// takes its cluster unit as the scan area, the results keep their
// potentials (the "rPt (v)" and "i pt (v)" pages) and the panel's entrance
// position, Mag, Bright and band limit, reopening after "Quit" does every
// opening step, and an entry out of its range stops a run with one message.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "havrel/core/crystal_text.h"
#include "havrel/core/element_tables.h"
#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/dialogc.h"
#include "havrel/core/ui/savecrystaltext.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/probe/stem_page_output.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/dialogbeamdia.h"
#include "havrel/probe/ui/stemdlg.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;

namespace {

constexpr double kCell = 3.905;

// The simulator with its STEM panel on a SrTiO3 cluster of cells x cells x 1
// unit cells at 200 kV, the panel the active window. The stored cluster unit
// is one cell, so that the STEM runs write nothing into a structure file.
struct ModelPanel {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* view = nullptr;
    CSTEMdlg* dlg = nullptr;
    explicit ModelPanel(int cells = 2, double apertureMrad = 20.0)
    {
        CHavrelApp& app = App();
        app.tem.accVoltage = 200000.0;
        app.tem.condenserAperture = apertureMrad;
        app.tem.cs = 0.0;
        app.tem.defocus = 0.0;
        app.scatteringFactors = 1;
        LoadSrTiO3(app, cells, 1);
        run.View().unitX = run.View().unitY = kCell;
        app.CalcElectronWavelength();
        run.View().OnProbeFormingStem();
        view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        dlg = view ? view->StemDialog() : nullptr;
        if (!dlg)
            return;
        dlg->SetFreeMemorySource([] { return std::optional<uint64_t>(uint64_t(64) << 30); });
        Activate();
        Messages().Clear();
    }
    ~ModelPanel()
    {
        SetCrystalOpenChooser({});
        SetStemSaveChooser({});
    }
    CHavrelApp& App() { return run.View().App(); }
    void Activate()
    {
        QApplication::setActiveWindow(dlg);
        QCoreApplication::processEvents();
    }
    // The user clicks into a field, selects its text and types `text`.
    void Type(int id, const QString& text)
    {
        QLineEdit* e = dlg->Field(id);
        QTest::mouseClick(e, Qt::LeftButton);
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, text);
    }
    // Buttons in their middle, check boxes and radios on their box.
    void Click(int id)
    {
        QAbstractButton* b = dlg->Control(id);
        const bool box = qobject_cast<QPushButton*>(b) == nullptr;
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, box ? QPoint(7, b->height() / 2) : QPoint());
    }
    std::string Text(int id) { return dlg->Field(id)->text().toStdString(); }
    std::string Static(int id) { return dlg->StaticString(id); }
    BeamRunRecord* Result()
    {
        BeamClusterRecord* w = view->m_clusterWnd.CurrentRecord();
        return w ? w->m_resultView.get() : nullptr;
    }
    BeamClusterRecord* Window() { return view->m_clusterWnd.CurrentRecord(); }
    // The diffraction window of the last run.
    CDiffView* LastResultWindow()
    {
        CDiffView* last = nullptr;
        for (QWidget* child : run.View().findChildren<QWidget*>())
            if (auto* v = dynamic_cast<CDiffView*>(child))
                last = v;
        return last;
    }
    // A small CBD run: slices of half a cell.
    void RunCbd()
    {
        Type(CSTEMdlg::IDC_DZ, "1.9525");
        Click(CSTEMdlg::IDC_CBD);
    }
};

// Drives the next modal crystal editor once its loop runs.
void WhenEditorShows(std::function<void(CDialogC&)> drive)
{
    QTimer::singleShot(0, [drive] {
        auto* dlg = dynamic_cast<CDialogC*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr) << "no crystal editor";
        drive(*dlg);
    });
}

bool ReuseTicked(ModelPanel& p) { return p.dlg->Control(CSTEMdlg::IDC_REUSE_PRPT)->isChecked(); }

} // namespace

TEST(StemPanelModel, EveryChangeOfTheModelClearsReuseAndAnEditedModelIsBuiltAnew)
{
    ModelPanel p;
    ASSERT_NE(p.dlg, nullptr);
    p.RunCbd();
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    ASSERT_NE(p.Result(), nullptr);
    EXPECT_TRUE(ReuseTicked(p));
    const double before = p.Result()->m_diff.patternMax;

    // The crystal editor's OK.
    WhenEditorShows([](CDialogC& dlg) { dlg.Button(CDialogC::IDOK_BUTTON)->click(); });
    EXPECT_TRUE(p.run.View().OnCmdMsg(ID_CONDITION_CRYSTAL, true));
    EXPECT_EQ(p.dlg->m_reusePrpt, 0);
    EXPECT_FALSE(ReuseTicked(p));

    // An edit the editor makes keeps the atom count and the box: the Sr
    // Debye-Waller factor. Ticked by hand, the option still does not bring
    // back the potentials of the model as it was.
    p.App().elements[0].debyeB = 3.0f;
    p.Activate();
    p.Click(CSTEMdlg::IDC_REUSE_PRPT);
    ASSERT_TRUE(ReuseTicked(p));
    p.Click(CSTEMdlg::IDC_CBD);
    const double edited = p.Result()->m_diff.patternMax;
    EXPECT_NE(edited, before);
    // The same model built without the option: the same pattern.
    p.Click(CSTEMdlg::IDC_REUSE_PRPT);
    ASSERT_FALSE(ReuseTicked(p));
    p.Click(CSTEMdlg::IDC_CBD);
    EXPECT_EQ(p.Result()->m_diff.patternMax, edited);
    // Unchanged since: the option set by that run reuses, to the bit.
    ASSERT_TRUE(ReuseTicked(p));
    p.Click(CSTEMdlg::IDC_CBD);
    EXPECT_EQ(p.Result()->m_diff.patternMax, edited);

    // A new structure (the editor's OK after New).
    WhenEditorShows([](CDialogC& dlg) {
        dlg.Field(CDialogC::IDC_ELEMENT)->setText("Ga");
        dlg.Button(CDialogC::IDOK_BUTTON)->click();
    });
    EXPECT_TRUE(p.run.Frame().Dispatch(ID_FILE_NEW));
    EXPECT_FALSE(ReuseTicked(p));
    EXPECT_EQ(p.dlg->m_reusePrpt, 0);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(StemPanelModel, OpeningAClusterFileTakesItsUnitPointsAndDetectorLimit)
{
    ModelPanel p;
    ASSERT_NE(p.dlg, nullptr);
    CHavrelApp& app = p.App();
    // A file of 3 x 3 cells whose cluster unit is 5.5 x 4.5 A.
    LoadSrTiO3(app, 3, 1);
    app.crystalSystem = 6;
    app.spaceGroup = "p1";
    const std::string text =
        FormatCrystalText(app, {}) + "Cluster\r\nunit X (in A) = 5.5\r\nunit Y (in A) = 4.5\r\n";
    LoadSrTiO3(app, 2, 1);
    const std::filesystem::path file = p.run.dir / "sto33.txt";
    ASSERT_TRUE(WriteFileAtomically(file, text));
    app.spaceGroupFolder = ORVANE_SOURCE_DATA_DIR "/Spg";
    const std::string limitBefore = p.dlg->StaticText(CSTEMdlg::IDC_MAX_DETECT)->text().toStdString();
    p.Click(CSTEMdlg::IDC_REUSE_PRPT);
    ASSERT_TRUE(ReuseTicked(p));

    SetCrystalOpenChooser([&](QWidget*, const std::string&) { return file.string(); });
    EXPECT_TRUE(p.run.Frame().Dispatch(ID_FILE_OPEN));
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    ASSERT_NEAR(app.a, 3 * kCell, 1e-9);

    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_AREA_X), "5.5");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_AREA_Y), "4.5");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_X), "-2.75");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_Y), "-2.25");
    StemDialogFields expected;
    expected.m_scanAreaX = 5.5;
    expected.m_scanAreaY = 4.5;
    Default_Scan_Points(expected, p.view->m_params.m_n, app.a, app.b);
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_PIXELS_X), std::to_string(expected.m_pixelsX));
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_PIXELS_Y), std::to_string(expected.m_pixelsY));
    // trunc(5.5 x 256 / (2 x 11.715)) = 60 points would be closer than
    // 0.1 A: trunc(2 x 5.5) = 11.
    EXPECT_EQ(expected.m_pixelsX, 11);
    const std::string limit = p.dlg->StaticText(CSTEMdlg::IDC_MAX_DETECT)->text().toStdString();
    EXPECT_EQ(limit, Detector_Limit_Text(Detector_Limit_Mrad(p.view->m_params.m_lambda, p.view->m_params.m_n,
                                                             app.a, app.b)));
    EXPECT_NE(limit, limitBefore);
    EXPECT_FALSE(ReuseTicked(p));
    EXPECT_EQ(p.dlg->m_showScanArea, 1);
}

TEST(StemPanelModel, CbdAndStemResultsKeepTheirPotentialPages)
{
    ModelPanel p;
    ASSERT_NE(p.dlg, nullptr);
    p.RunCbd();
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    QAbstractButton* real = p.dlg->Control(CSTEMdlg::IDC_PAGE_RPT);
    QAbstractButton* imaginary = p.dlg->Control(CSTEMdlg::IDC_PAGE_IPT);
    EXPECT_TRUE(real->isEnabled());
    EXPECT_TRUE(imaginary->isEnabled());

    // The real potential: its page, in volts. The mean over the box is the
    // mean inner potential 47.87767 sum f(0) / volume, the volume the box
    // face times the thickness the probe crosses, N dz: the atoms lie in N
    // layers, one per slice of dz = c / 2 (not the N - 1 layer spacings they
    // span); f(0) is the sum of the Doyle-Turner a's.
    p.Click(CSTEMdlg::IDC_PAGE_RPT);
    BeamClusterRecord* w = p.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(p.dlg->PageDib(), &w->m_dibRe);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_UNIT1), "(V)");
    const ClusterSpecimen& sp = w->m_specimen;
    ASSERT_EQ(sp.potRe.size(), static_cast<std::size_t>(256 * 256));
    CHavrelApp& app = p.App();
    double sumF0 = 0.0;
    std::vector<double> layers;
    for (int e = 0; e < app.elementCount; ++e) {
        ElementLookup lookup;
        ASSERT_GT(lookup.LookUpDoyleTurnerParams(app.elements[e].name), 0);
        const double f0 = lookup.dtCoefA[0] + lookup.dtCoefA[1] + lookup.dtCoefA[2] + lookup.dtCoefA[3];
        sumF0 += f0 * app.elements[e].siteCount;
        for (int i = 0; i < app.elements[e].siteCount; ++i) {
            const double z = app.elements[e].sites[i].z * app.c;
            if (std::none_of(layers.begin(), layers.end(), [z](double l) { return std::fabs(l - z) < 1e-3; }))
                layers.push_back(z);
        }
    }
    ASSERT_EQ(layers.size(), 2u);  // z = 0 and c / 2
    const double dz = 1.9525, thickness = static_cast<double>(layers.size()) * dz;
    const double inner = 47.87767 * sumF0 / (app.a * app.b * thickness);
    // The result carries the same thickness.
    EXPECT_NEAR(p.Result()->m_diff.thickness, thickness, 1e-6);
    EXPECT_NEAR(sp.potReMean, inner, 0.02 * inner);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_MEAN), Stat_Value_Text(sp.potReMean));
    EXPECT_GT(sp.potReMax, 5.0 * sp.potReMean);

    // Its raster and report.
    const std::filesystem::path raw = p.run.dir / "rpt.Raw";
    SetStemSaveChooser([&](QWidget*, const std::string&, int) { return raw.string(); });
    p.Click(CSTEMdlg::IDC_SAVE_RAW);
    EXPECT_TRUE(Messages().Texts().empty());
    ASSERT_TRUE(std::filesystem::exists(raw));
    EXPECT_EQ(std::filesystem::file_size(raw), static_cast<std::uintmax_t>(256 * 256 * 4));
    const auto report = ReadWholeFile(Report_Path_Of(raw.string()));
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->find("Max  Intensity :  " + StrPrintf("%.4le", sp.potReMax)), std::string::npos) << *report;

    // The absorptive potential of a plain CBD run is there as well.
    p.Click(CSTEMdlg::IDC_PAGE_IPT);
    EXPECT_EQ(p.dlg->PageDib(), &w->m_dibIm);
    EXPECT_GT(sp.potImMax, 0.0);

    // A STEM run of 2 x 2 points keeps its potentials too.
    p.Type(CSTEMdlg::IDC_PIXELS_X, "2");
    p.Type(CSTEMdlg::IDC_PIXELS_Y, "2");
    p.Click(CSTEMdlg::IDC_STEM);
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    ASSERT_EQ(p.Result()->m_kind, 3);
    EXPECT_TRUE(real->isEnabled());
    p.Click(CSTEMdlg::IDC_PAGE_RPT);
    EXPECT_EQ(p.dlg->PageDib(), &p.Window()->m_dibRe);
    EXPECT_NEAR(p.Window()->m_specimen.potReMean, inner, 0.02 * inner);
    EXPECT_NEAR(p.Result()->m_diff.thickness, thickness, 1e-6);
}

TEST(StemPanelModel, CbdResultsRecordThePanelsEntrancePositionMagBrightAndBandLimit)
{
    ModelPanel p;
    ASSERT_NE(p.dlg, nullptr);
    p.Type(CSTEMdlg::IDC_MAG, "2");
    p.Type(CSTEMdlg::IDC_BRIGHT, "1.5");
    p.Type(CSTEMdlg::IDC_SCAN_START_X, "-1");
    p.Type(CSTEMdlg::IDC_SCAN_START_Y, "-0.5");
    p.RunCbd();
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    BeamRunRecord* r = p.Result();
    ASSERT_NE(r, nullptr);
    CDiffView* window = p.LastResultWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(r->m_stemRun.mag, 2.0);
    EXPECT_EQ(r->m_stemRun.bright, 1.5);
    EXPECT_EQ(r->m_stemRun.entranceX, -1.0);
    EXPECT_EQ(r->m_stemRun.entranceY, -0.5);
    EXPECT_GT(r->m_stemRun.bandLimit, 0.0);
    EXPECT_EQ(r->m_stemRun.bandLimit, window->record.stemRun.bandLimitMrad);
    const std::string rap = StrPrintf("%.2lf", r->m_stemRun.bandLimit);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_RAP), rap);
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_STX), "-1.0000");
    // The report of the CBD page names the band limit.
    const std::filesystem::path bmp = p.run.dir / "cbd.BMP";
    SetStemSaveChooser([&](QWidget*, const std::string&, int) { return bmp.string(); });
    p.Click(CSTEMdlg::IDC_SAVE_BMP);
    const auto report = ReadWholeFile(Report_Path_Of(bmp.string()));
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->find("Reciprocal Aperture radius in calclation (mrad) = " + rap), std::string::npos)
        << *report;

    // A STEM run from elsewhere, then back to the CBD result: the panel takes
    // the entrance position that run had.
    p.Type(CSTEMdlg::IDC_SCAN_START_X, "-1.9525");
    p.Type(CSTEMdlg::IDC_SCAN_START_Y, "-1.9525");
    p.Type(CSTEMdlg::IDC_PIXELS_X, "2");
    p.Type(CSTEMdlg::IDC_PIXELS_Y, "2");
    p.Click(CSTEMdlg::IDC_STEM);
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    ASSERT_EQ(p.Result()->m_kind, 3);
    EXPECT_EQ(p.Result()->m_stemRun.entranceX, -1.9525);
    QWidget* spin = p.dlg->findChild<QWidget*>("spin1725");
    ASSERT_NE(spin, nullptr);
    const QList<QToolButton*> arrows = spin->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    QTest::mouseClick(arrows[1], Qt::LeftButton);  // the previous run
    ASSERT_EQ(p.Result()->m_kind, 2);
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_X), "-1");
    EXPECT_EQ(p.Text(CSTEMdlg::IDC_SCAN_START_Y), "-0.5");
    EXPECT_EQ(p.Static(CSTEMdlg::IDC_ST_RAP), rap);
}

// A CBD run clicked on the panel, 200 kV and a 25 mrad aperture on the 256
// grid of a 6 x 6 x 5 cell cluster, slices of 2 A: the incident probe holds the
// probe current the beam panel shows, and a pattern, made by phase objects
// and propagation (no absorption), holds no more than that current: what
// the propagator's band limit removed is gone, a little, nothing is added.
TEST(StemPanelModel, TheCbdPatternHoldsNoMoreThanTheProbeCurrentTheBeamPanelShows)
{
    ModelPanel p(6, 25.0);
    ASSERT_NE(p.dlg, nullptr);
    // Five cells deep (19.5 A): nine slices.
    LoadSrTiO3(p.App(), 6, 5);
    p.Click(CSTEMdlg::IDC_POOL_INTENSITY);
    ASSERT_TRUE(p.dlg->Control(CSTEMdlg::IDC_POOL_INTENSITY)->isChecked());
    p.Type(CSTEMdlg::IDC_DZ, "2");
    p.Click(CSTEMdlg::IDC_CBD);
    ASSERT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    CDiffView* window = p.LastResultWindow();
    ASSERT_NE(window, nullptr);
    const DiffractionRecord& d = window->record;
    ASSERT_EQ(d.nx, 256);
    ASSERT_GE(d.accumCount, 2);
    // The current as the beam panel shows it (pA), and as the source gives it.
    const std::string shown = p.view->Panel()->StaticText(kFieldCurrent)->text().toStdString();
    const double shownPa = std::atof(shown.c_str());
    const ProbeParameters& q = p.view->m_params;
    const double kPi = 3.14159265358979323846;
    const double currentPa = static_cast<double>(q.m_brightness) * kPi * kPi * q.m_alpha * q.m_alpha * 0.36 *
                             q.m_sourceFwhm * q.m_sourceFwhm * 1e-13 * 1000.0;
    ASSERT_GT(currentPa, 0.0);
    EXPECT_NEAR(shownPa, currentPa, 1e-5 * currentPa) << shown;
    auto total = [](const std::vector<float>& pattern) {
        double sum = 0.0;
        for (float v : pattern)
            sum += v;
        return sum;
    };
    // The real-space intensity entering the first slice (the unscaled
    // inverse transform: N^2 times the current).
    EXPECT_NEAR(total(d.accumA[0]) / (256.0 * 256.0), currentPa, 1e-5 * currentPa);
    const double last = total(d.accumB[static_cast<std::size_t>(d.accumCount - 1)]);
    EXPECT_LE(last, currentPa * (1.0 + 1e-5));
    EXPECT_GT(last, 0.99 * currentPa);
}

TEST(StemPanelModel, ReopeningAfterQuitSelectsTheGrid256AndItsPixelSize)
{
    ModelPanel p;
    ASSERT_NE(p.dlg, nullptr);
    DialogBeamDia* beam = p.view->Panel();
    ASSERT_NE(beam, nullptr);
    p.Click(CSTEMdlg::IDC_QUIT);
    ASSERT_FALSE(p.dlg->HasWindow());
    // The user takes the 512 grid and another pixel size in the beam panel.
    QApplication::setActiveWindow(beam);
    QTest::mouseClick(beam->Control(DialogBeamDia::IDC_GRID_512), Qt::LeftButton);
    ASSERT_EQ(p.view->m_params.m_n, 512);
    p.App().nx = p.App().ny = 512;
    beam->m_texts.Set(kFieldPixel, "0.02000");
    beam->ShowFields();

    QTest::mouseClick(beam->Control(DialogBeamDia::IDC_OPEN_STEM), Qt::LeftButton);
    ASSERT_TRUE(p.dlg->HasWindow());
    EXPECT_TRUE(p.dlg->isVisible());
    EXPECT_EQ(p.view->m_params.m_n, 256);
    EXPECT_TRUE(beam->Control(DialogBeamDia::IDC_GRID_256)->isChecked());
    EXPECT_EQ(beam->m_texts.Get(kFieldPixel), StrPrintf("%.5lf", p.App().b / 256));
    EXPECT_EQ(p.App().nx, 256);
    EXPECT_EQ(p.App().ny, 256);
    EXPECT_EQ(p.view->m_nLastRun, 256);
    // The scan area is shown again, and so is its option.
    EXPECT_EQ(p.dlg->m_showScanArea, 1);
    EXPECT_TRUE(p.dlg->Control(CSTEMdlg::IDC_SHOW_SCAN_AREA)->isChecked());
    // The scan points follow the 256 grid.
    StemDialogFields expected;
    expected.m_scanAreaX = expected.m_scanAreaY = kCell;
    Default_Scan_Points(expected, 256, p.App().a, p.App().b);
    EXPECT_EQ(p.dlg->m_pixelsX, expected.m_pixelsX);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(StemPanelModel, AnEntryOutOfItsRangeStopsTheRunWithOneMessage)
{
    ModelPanel p;
    ASSERT_NE(p.dlg, nullptr);
    CHavrelApp& app = p.App();
    // The structure file the STEM runs would write a changed scan area into.
    const std::string file = "x\r\nCluster\r\nunit X (in A) = 3.9050\r\nunit Y (in A) = 3.9050\r\n";
    ASSERT_TRUE(WriteFileAtomically(p.run.dir / "c.txt", file));
    app.crystalFolder = p.run.dir.path().string() + "/";
    app.currentFile = "c.txt";
    struct Case {
        int field;
        const char* text;
        int button;
        const char* message;
    };
    const Case cases[] = {
        {CSTEMdlg::IDC_SCAN_AREA_X, "0", CSTEMdlg::IDC_STEM, "Enter a number between 1 and 10000."},
        {CSTEMdlg::IDC_DZ, "0", CSTEMdlg::IDC_CBD, "Enter a number between 0.001 and 10000."},
        {CSTEMdlg::IDC_DZ, "0", CSTEMdlg::IDC_STEM_CC, "Enter a number between 0.001 and 10000."},
        {CSTEMdlg::IDC_PIXELS_Y, "5000", CSTEMdlg::IDC_STEM_FROZEN_PHONON, "Enter an integer between 0 and 2048."},
        {CSTEMdlg::IDC_ITERATION, "0", CSTEMdlg::IDC_CBD_FROZEN_PHONON, "Enter an integer between 1 and 100."},
        // The entrance X field is also read when it loses the focus.
        {CSTEMdlg::IDC_SCAN_START_X, "20000", CSTEMdlg::IDC_STEM, "Enter a number between -10000 and 10000."},
        {CSTEMdlg::IDC_SCAN_START_X, "20000", CSTEMdlg::IDC_CBD_CC, "Enter a number between -10000 and 10000."},
        {CSTEMdlg::IDC_MAG, "50", CSTEMdlg::IDC_REDRAW, "Enter a number between 0.1 and 20."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.field) + ", button " +
                     std::to_string(c.button));
        p.dlg->ShowFields();
        const StemDialogFields before = *p.dlg;
        const std::string shownBefore = p.Text(c.field);
        Messages().Clear();
        p.Type(c.field, c.text);
        p.Click(c.button);
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{c.message});
        // Nothing ran, nothing was written, no watcher is left.
        EXPECT_EQ(p.view->m_clusterWnd.OpenCount(), 0);
        EXPECT_EQ(p.LastResultWindow(), nullptr);
        EXPECT_EQ(orvane_test::ReadFileBytes(p.run.dir / "c.txt"), file);
        EXPECT_EQ(p.run.View().unitX, kCell);
        EXPECT_FALSE(p.dlg->AbortWatch()->Watching());
        // The member keeps its value; the field keeps the entry and the focus.
        const StemDialogFields& now = *p.dlg;
        EXPECT_EQ(now.m_scanAreaX, before.m_scanAreaX);
        EXPECT_EQ(now.m_scanStartX, before.m_scanStartX);
        EXPECT_EQ(now.m_dz, before.m_dz);
        EXPECT_EQ(now.m_pixelsY, before.m_pixelsY);
        EXPECT_EQ(now.m_iteration, before.m_iteration);
        EXPECT_EQ(now.m_mag, before.m_mag);
        EXPECT_EQ(p.Text(c.field), c.text);
        EXPECT_EQ(QApplication::focusWidget(), p.dlg->Field(c.field));
        // Put right, the field is taken again.
        p.Type(c.field, QString::fromStdString(shownBefore));
        p.dlg->UpdateData(true);
    }
    // A good entry after all that runs.
    Messages().Clear();
    p.RunCbd();
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(p.view->m_clusterWnd.OpenCount(), 1);
}

TEST(StemPanelModel, TheStemPanelOpensClearOfTheSimulatorAndTheBeamPanel)
{
    ModelPanel p;
    ASSERT_NE(p.dlg, nullptr);
    DialogBeamDia* beam = p.view->Panel();
    ASSERT_NE(beam, nullptr);
    auto onScreen = [](const QWidget* w) {
        const QRect f = w->frameGeometry();
        return w->isWindow() ? f : QRect(w->parentWidget()->mapToGlobal(f.topLeft()), f.size());
    };
    QWidget* simulator = p.view->parentWidget();
    ASSERT_NE(simulator, nullptr);
    // The beam panel where the simulator put it, then where "Open STEM &
    // CBD" puts it on a small screen (the view's lower right corner).
    struct Case {
        QSize view;
        bool beamInCorner;
    };
    for (const Case c : {Case{QSize(2800, 1500), false}, Case{QSize(1600, 962), false}, Case{QSize(1600, 962), true}}) {
        const QSize size = c.view;
        SCOPED_TRACE(std::to_string(size.width()) + (c.beamInCorner ? " corner" : ""));
        p.run.View().setFixedSize(size);
        if (c.beamInCorner)
            beam->move(p.run.View().mapToGlobal(QPoint(size.width(), size.height())) -
                       QPoint(beam->frameGeometry().width(), beam->frameGeometry().height()));
        p.Click(CSTEMdlg::IDC_QUIT);
        ASSERT_FALSE(p.dlg->HasWindow());
        QApplication::setActiveWindow(beam);
        QTest::mouseClick(beam->Control(DialogBeamDia::IDC_OPEN_STEM), Qt::LeftButton);
        ASSERT_TRUE(p.dlg->HasWindow());
        const QRect stem = onScreen(p.dlg);
        const QRect view(p.run.View().mapToGlobal(QPoint(0, 0)), size);
        EXPECT_TRUE(view.contains(stem));
        // The beam panel's Close button (its close box is disabled) stays
        // in sight; the simulator is left clear too where that leaves room
        // (beside the simulator on the small view it does not: the panel
        // then covers part of the simulator's picture).
        QPushButton* close = beam->Button(2);
        ASSERT_NE(close, nullptr);
        EXPECT_FALSE(stem.intersects(QRect(close->mapToGlobal(QPoint(0, 0)), close->size())));
        if (c.beamInCorner || size.width() >= 2800) {
            EXPECT_FALSE(stem.intersects(onScreen(simulator)));
        }
        // With room for all three, the beam panel is left clear as well.
        if (size.width() >= 2800) {
            EXPECT_FALSE(stem.intersects(onScreen(beam)));
        }
    }
}
