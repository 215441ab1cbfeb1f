// The "Beam radius calc" panel of the electron-beam simulator: live typing,
// the wheel, the Ronchigram panel's aberration names, Game mode, the
// cluster-cell check and the run entry points, "Reuse Prpt", refused texts
// and the two text exports.
#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPointer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "havrel/core/file_util.h"
#include "havrel/core/text_format.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_panel_link.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/dialogbeamdia.h"
#include "havrel/probe/ui/dlgronchi.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/ronchiview.h"
#include "recording_message_sink.h"
#include "tests/core/ui/save_question.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

using orvane_test::Messages;

namespace {

// A STEM panel that records what the beam panel asks of it.
struct FakeStemPanel : StemPanelLink {
    // This starts at 1 so that ClearReusePotentials dropping it to 0 can be seen. Tests set it
    // back to 1 to detect whether a later step clears it again.
    int reuse = 1;
    // Each counter counts the calls to one override, so a test can assert exactly how many times
    // the beam panel asked for something.
    int clears = 0, shows = 0, collects = 0, detectorChecks = 0, refreshes = 0, scanShown = 0;
    // page is what Page() reports. The tests use 5 for a STEM page and 0 for the "CBD" page.
    int page = 0, displayFlag = 0;
    bool window = true;
    bool HasWindow() const override { return window; }
    void ClearReusePotentials() override
    {
        reuse = 0;
        ++clears;
    }
    void ShowFields() override { ++shows; }
    void CollectFields() override { ++collects; }
    void Check_Detector_Limit() override { ++detectorChecks; }
    int Page() const override { return page; }
    int DisplayFlag() const override { return displayFlag; }
    void Refresh() override { ++refreshes; }
    // This records the last value passed in rather than counting calls.
    void SetScanAreaShown(int on) override { scanShown = on; }
    void Show_Scan_Area() override {}
    void Enable_Run_Buttons(int) override {}
    void MoveTo(int, int) override {}
};

// Members are initialised in declaration order, so service exists before run's WithProbe(service)
// uses it.
struct Panel {
    CProbeService service;
    StartedProgram run{WithProbe(service)};
    CBeamDiaView* view = nullptr;
    DialogBeamDia* dlg = nullptr;
    Panel()
    {
        // The STEM panel writes its scan area into the current structure
        // file: a copy, never the shipped one.
        std::filesystem::copy_file(std::filesystem::path(run.app.crystalFolder) / run.app.currentFile,
                                   run.dir.path() / run.app.currentFile);
        // The trailing slash is kept because the folder is joined to file names as a path prefix.
        run.app.crystalFolder = run.dir.path().string() + "/";
        // OnProbeFormingStem opens the simulator. view is null if beamView is not a CBeamDiaView,
        // and dlg then stays null, which every test catches with ASSERT_NE.
        run.View().OnProbeFormingStem();
        view = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        EXPECT_TRUE(OpeningFinished(view));
        if (view)
            dlg = view->Panel();
    }
    // The destructor body runs before run is destroyed. Clearing m_stemLink here means tearing the
    // simulator down never reaches a FakeStemPanel that the test declared after Panel, which has
    // already been destroyed by then. The chooser is reset so a stub set by one test does not
    // carry into the next.
    ~Panel()
    {
        SetBeamTextChooser({});
        if (view)
            view->m_stemLink = nullptr;
    }
    QLineEdit* Field(int id) const { return dlg->Field(id); }
    std::string Shown(int id) const { return Field(id)->text().toStdString(); }
    // Typing: the field's text becomes `text`, as after a keystroke.
    void Type(int id, const std::string& text)
    {
        // QLineEdit::setText does not emit textEdited, so the signal is emitted by hand to send
        // the text down the same live path a keystroke takes.
        Field(id)->setText(QString::fromStdString(text));
        emit Field(id)->textEdited(Field(id)->text());
    }
    void Focus(int id, bool in)
    {
        // The event is sent straight to the field, so the panel sees focus in or out even though
        // the window may not be active.
        QFocusEvent e(in ? QEvent::FocusIn : QEvent::FocusOut);
        QCoreApplication::sendEvent(Field(id), &e);
    }
    void Wheel(int delta)
    {
        // The angle delta goes in y; 120 is one wheel notch and 60 is half a notch. The event goes
        // to the panel, which steps the field recorded in m_focusField.
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(dlg, &e);
    }
    // No probe or Ronchigram after each step: the tests look at the texts.
    void Unlinked()
    {
        dlg->m_linkBeam = 0;
        dlg->m_linkRonchi = 0;
        dlg->m_linkPixel = 0;
        // ShowFields rewrites the texts after the links are cleared.
        dlg->ShowFields();
    }
};

double TextbookWavelength(double volts)
{
    const double h = 6.62607015e-34, m0 = 9.1093837e-31, e = 1.602176634e-19, c = 299792458.0;
    return h / std::sqrt(2.0 * m0 * e * volts * (1.0 + e * volts / (2.0 * m0 * c * c))) * 1e10;
}

} // namespace

TEST(BeamPanel, OpensBesideTheSimulatorWithTheSimulatorsValues)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    EXPECT_EQ(s.dlg->windowTitle().toStdString(), "Beam radius calc");
    EXPECT_TRUE(s.dlg->isVisible());
    EXPECT_EQ(s.view->BeamRadiusPanel(), s.dlg);
    const ProbeParameters& p = s.view->m_params;
    // The voltage is shown in kV to two decimals, so 120000 V shows as "120.00". The current is
    // shown multiplied by 1000 to five decimals.
    EXPECT_EQ(s.Shown(kFieldKv), StrPrintf("%.2lf", static_cast<double>(p.m_voltage) / 1000.0));
    EXPECT_EQ(s.Shown(kFieldCc), StrPrintf("%.2lf", static_cast<double>(p.m_Cc) / 1e7));
    EXPECT_EQ(s.Shown(kFieldCcCalcFactor), "5");
    EXPECT_EQ(p.m_ccSteps, 5);
    EXPECT_EQ(s.Shown(kFieldBrightness), "7.0");
    EXPECT_EQ(s.Shown(kFieldBrightnessExp), "8");
    EXPECT_EQ(s.dlg->StaticText(kFieldCurrent)->text().toStdString(),
              StrPrintf("%.5lf", static_cast<double>(p.m_current) * 1000.0));
    EXPECT_GT(s.view->m_stats.m_fwhm, 0.0f);
    // To the right of the simulator's frame.
    const QWidget* frame = s.view->parentWidget();
    // The panel's top-left sits one pixel right of the simulator frame, level with the top of the
    // view, in global coordinates.
    EXPECT_EQ(s.dlg->pos(), s.run.View().mapToGlobal(QPoint(frame->geometry().right() + 1, 0)));
    // The TEM dialog's texts appear in the panel; the block waits for an apply.
    const float before = p.m_voltage;
    // These texts fill the fields only; m_voltage stays unchanged until an apply reads them.
    s.view->SetParameterPanelTexts("120.00", "0.50000", "1.10000", "0.40");
    EXPECT_EQ(s.Shown(kFieldKv), "120.00");
    EXPECT_EQ(s.Shown(kFieldCs), "0.50000");
    EXPECT_EQ(p.m_voltage, before);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(BeamPanel, TypingThreeHundredInAccKvRecalculatesAtEachKeystroke)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    FakeStemPanel stem;
    s.view->m_stemLink = &stem;
    const ProbeParameters& p = s.view->m_params;
    // Cs is collected and applied first, so the Scherzer defocus checked at each keystroke uses
    // 1.2.
    s.Field(kFieldCs)->setText("1.2");
    ASSERT_TRUE(s.dlg->Collect());
    s.dlg->Apply_Parameters();
    // The count is reset so that only the clears caused by the three keystrokes are counted.
    stem.clears = 0;
    s.Focus(kFieldKv, true);
    for (const char* typed : {"3", "30", "300"}) {
        s.Type(kFieldKv, typed);
        const double volts = std::atof(typed) * 1000.0;
        EXPECT_EQ(p.m_voltage, static_cast<float>(volts)) << typed;
        EXPECT_NEAR(p.m_lambda, TextbookWavelength(volts), 3e-6 * TextbookWavelength(volts));
        EXPECT_NEAR(s.run.app.tem.wavelength, TextbookWavelength(volts), 3e-6 * TextbookWavelength(volts));
        // The panel is expected to set the defocus to -1.2 sqrt(Cs lambda) for each new voltage;
        // the tolerance is relative plus a small absolute margin.
        const double scherzer = -1.2 * std::sqrt(static_cast<double>(p.m_Cs) * TextbookWavelength(volts));
        EXPECT_NEAR(p.m_df, scherzer, 1e-4 * std::fabs(scherzer) + 1e-3) << typed;
        // The current is shown at once; the typed text is left alone.
        EXPECT_EQ(s.dlg->StaticText(kFieldCurrent)->text().toStdString(),
                  StrPrintf("%.5lf", static_cast<double>(p.m_current) * 1000.0));
        EXPECT_EQ(s.Shown(kFieldKv), typed);
        // While typing, the reformatting of the field is held back (m_pendingShow 1). Focus out
        // releases it, which is why "300" becomes "300.0".
        EXPECT_EQ(s.dlg->m_pendingShow, 1);
    }
    EXPECT_EQ(stem.reuse, 0);
    // One clear for each of the three keystrokes.
    EXPECT_EQ(stem.clears, 3);
    s.Focus(kFieldKv, false);
    EXPECT_EQ(s.Shown(kFieldKv), "300.0");
    EXPECT_EQ(s.Shown(kFieldDf), StrPrintf("%.1lf", static_cast<double>(p.m_df)));
    EXPECT_LT(p.m_df, -500.0f);
    EXPECT_EQ(s.dlg->m_pendingShow, 0);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(BeamPanel, VoltageAndGridChangesClearReusePrptTheOtherFieldsLeaveIt)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    FakeStemPanel stem;
    s.view->m_stemLink = &stem;
    // Unlinked stops each apply from recomputing the probe or the Ronchigram, so the test sees
    // only the field and link effects.
    s.Unlinked();
    // Other fields, applied with Enter: kept.
    s.Field(kFieldDf)->setText("-300");
    s.Field(kFieldA2)->setText("20");
    s.dlg->OnOK();
    EXPECT_EQ(stem.clears, 0);
    EXPECT_EQ(s.view->m_params.m_df, -300.0f);
    // A new voltage through Enter: cleared once, and its controls shown.
    s.Field(kFieldKv)->setText("120");
    s.dlg->OnOK();
    EXPECT_EQ(stem.clears, 1);
    EXPECT_EQ(stem.reuse, 0);
    EXPECT_GE(stem.shows, 1);
    // reuse is set back to 1, and the same 120 is applied again; the count stays at 1, so only a
    // changed voltage clears.
    stem.reuse = 1;
    s.dlg->OnOK();
    EXPECT_EQ(stem.clears, 1);
    // The grid radio: the detector checked, "Reuse Prpt" cleared.
    s.dlg->Control(DialogBeamDia::IDC_GRID_512)->click();
    EXPECT_EQ(s.view->m_params.m_n, 512);
    // The radio for 512 shows up as m_arraySize 1.
    EXPECT_EQ(s.dlg->m_texts.m_arraySize, 1);
    EXPECT_EQ(stem.clears, 2);
    EXPECT_EQ(stem.detectorChecks, 1);
    EXPECT_EQ(stem.reuse, 0);
    // The menu panel's opener selects 256 again.
    s.view->SelectArray256();
    EXPECT_EQ(s.view->m_params.m_n, 256);
    EXPECT_TRUE(s.dlg->Control(DialogBeamDia::IDC_GRID_256)->isChecked());
    EXPECT_EQ(stem.clears, 3);
}

TEST(BeamPanel, CcCalcFactorWheelStopsAtThirtyButFiftyCanBeTyped)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    s.Unlinked();
    s.Field(kFieldCcCalcFactor)->setText("29");
    s.Focus(kFieldCcCalcFactor, true);
    // 31 is the wheel code the panel records for this field.
    EXPECT_EQ(s.dlg->m_focusField, 31);
    // From 29 one notch reaches 30 and the next stays there, because the wheel caps at 30. Typing
    // goes up to 50, and 51 is refused with the range message while the value stays 50.
    s.Wheel(120);
    EXPECT_EQ(s.Shown(kFieldCcCalcFactor), "30");
    s.Wheel(120);
    EXPECT_EQ(s.Shown(kFieldCcCalcFactor), "30");
    EXPECT_EQ(s.view->m_params.m_ccSteps, 30);
    // A high-resolution wheel's part notch changes nothing.
    s.Wheel(-60);
    EXPECT_EQ(s.Shown(kFieldCcCalcFactor), "30");
    // Typed: up to 50; beyond, the framework's range message.
    s.Field(kFieldCcCalcFactor)->setText("50");
    s.dlg->OnOK();
    EXPECT_EQ(s.view->m_params.m_ccSteps, 50);
    s.Field(kFieldCcCalcFactor)->setText("51");
    s.dlg->OnOK();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Enter an integer between 0 and 50."});
    EXPECT_EQ(s.view->m_params.m_ccSteps, 50);
}

TEST(BeamPanel, WheelStepsTheFocusedFieldAndThePhasePlateStaysInsideTheAperture)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    s.Unlinked();
    // With a half angle of 1.00, five notches up from 0.95 must never push the phase-plate radius
    // past 1.0; it ends shown as "1".
    s.Field(kFieldHalfAngle)->setText("1.00");
    s.Field(kFieldPpRadius)->setText("0.95");
    s.Focus(kFieldPpRadius, true);
    for (int i = 0; i < 5; ++i) {
        s.Wheel(120);
        EXPECT_LE(s.dlg->m_texts.m_ppRadius, 1.0);
    }
    EXPECT_EQ(s.Shown(kFieldPpRadius), "1");
    EXPECT_EQ(s.view->m_params.m_ppRadius, 1.0);
    // The Coma4 direction: only that field moves.
    s.Focus(kFieldB4Az, true);
    // Field returns null for ids without an edit, so before and k hold only the existing fields,
    // in id order; the two loops therefore pair up index for index.
    std::vector<std::string> before;
    for (int id = 1237; id <= 1600; ++id)
        if (QLineEdit* e = s.Field(id))
            before.push_back(e->text().toStdString());
    s.Wheel(120);
    size_t k = 0;
    for (int id = 1237; id <= 1600; ++id) {
        if (QLineEdit* e = s.Field(id)) {
            if (id == kFieldB4Az)
                EXPECT_EQ(e->text().toStdString(), "5");
            else
                EXPECT_EQ(e->text().toStdString(), before[k]) << id;
            ++k;
        }
    }
    EXPECT_EQ(s.view->m_params.m_B4Az, 5.0f);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(BeamPanel, SourceSizeWheelOnAStemPageTakesTheGridOfTheRun)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    s.Unlinked();
    FakeStemPanel stem;
    stem.page = 5;
    s.view->m_stemLink = &stem;
    // app.nx is set to 16, unlike the run's 512, so the grid of 512 can only have come from the
    // current slot's record.
    s.run.app.nx = 16;
    const int slot = s.view->Create_Cluster_Window(1.0f);
    ASSERT_GE(slot, 0);
    s.view->m_clusterWnd.At(slot)->m_resultView = std::make_unique<BeamRunRecord>();
    s.view->m_clusterWnd.At(slot)->m_resultView->m_nx = 512;
    s.view->m_clusterWnd.SetCurrent(slot);
    s.Field(kFieldSourceFwhm)->setText("0.10");
    s.Focus(kFieldSourceFwhm, true);
    // Focus on the source-size field sets wheel code 2. On STEM page 5 one notch adds 0.10, giving
    // 0.20. The grid is taken from the run, the STEM panel is refreshed once, and Reuse Prpt is
    // cleared.
    EXPECT_EQ(s.dlg->m_focusField, 2);
    s.Wheel(120);
    EXPECT_EQ(s.Shown(kFieldSourceFwhm), "0.20");
    EXPECT_EQ(s.view->m_params.m_n, 512);
    EXPECT_TRUE(s.dlg->Control(DialogBeamDia::IDC_GRID_512)->isChecked());
    EXPECT_EQ(s.view->m_params.m_nAllocated, 512);
    EXPECT_EQ(stem.refreshes, 1);
    EXPECT_EQ(stem.reuse, 0);
    // On the "CBD" page the grid stays.
    stem.page = 0;
    s.dlg->Control(DialogBeamDia::IDC_GRID_256)->click();
    // On page 0 the notch down returns the text to 0.10, but the grid stays at the clicked 256 and
    // no further refresh happens.
    s.Wheel(-120);
    EXPECT_EQ(s.Shown(kFieldSourceFwhm), "0.10");
    EXPECT_EQ(s.view->m_params.m_n, 256);
    EXPECT_EQ(stem.refreshes, 1);
}

TEST(BeamPanel, GameModeMasksTheEighteenAberrationFields)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    s.Field(kFieldA3)->setText("1.25");
    s.dlg->Control(DialogBeamDia::IDC_GAME_MODE)->click();
    EXPECT_EQ(s.dlg->m_gameMode, 1);
    // Masking changes only how the fields are drawn: each listed field is shown as password dots,
    // and its text "1.25" is left as it was. The second click restores Normal.
    for (int id : DialogBeamDia::kMaskedFields)
        EXPECT_EQ(s.Field(id)->echoMode(), QLineEdit::Password) << id;
    for (int id : {kFieldC5, kFieldT6, kFieldT6Az, kFieldDf, kFieldCs})
        EXPECT_EQ(s.Field(id)->echoMode(), QLineEdit::Normal) << id;
    EXPECT_EQ(s.Shown(kFieldA3), "1.25");
    s.dlg->Control(DialogBeamDia::IDC_GAME_MODE)->click();
    for (int id : DialogBeamDia::kMaskedFields)
        EXPECT_EQ(s.Field(id)->echoMode(), QLineEdit::Normal) << id;
}

TEST(BeamPanel, FocusingAnAberrationNamesItInTheRonchigramPanel)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    auto* ronchi = dynamic_cast<CRonchiView*>(s.view->RonchiWindow());
    ASSERT_NE(ronchi, nullptr);
    CDlgRonchi& panel = ronchi->Panel();
    panel.show();
    s.Field(kFieldS3)->setText("0.40");
    // Collect takes "0.40" into the block, and the Ronchigram panel reads the S3 value from there
    // when S3 is focused again.
    s.dlg->Collect();
    const struct {
        int field;
        const char* name;
    } cases[] = {{kFieldS3, "Q4(um)"}, {kFieldD4Az, "R5(dgr)"}, {kFieldT6, "T5(mm)"}, {kFieldA2, "A2(A)"}};
    for (const auto& c : cases) {
        s.Focus(c.field, true);
        EXPECT_EQ(panel.m_abrName, c.name);
        EXPECT_EQ(panel.StaticText(CDlgRonchi::IDC_ABR_NAME)->text().toStdString(), c.name);
    }
    s.Focus(kFieldS3, true);
    EXPECT_EQ(panel.m_abrValue, "0.40");
    // Other fields only set their wheel code.
    s.Focus(kFieldDf, true);
    EXPECT_EQ(panel.m_abrName, "Q4(um)");
    EXPECT_EQ(s.dlg->m_focusField, 1);
    s.Focus(kFieldBrightnessExp, true);
    EXPECT_EQ(s.dlg->m_focusField, 0);
    panel.hide();
}

TEST(BeamPanel, ClusterCellCheckBeforeTheRuns)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    CHavrelApp& app = s.run.app;
    // Each run first checks the cluster cell: with clusterFlag 0 the run is refused, and a = 0.4
    // is below the 0.5 A limit.
    app.clusterFlag = 0;
    EXPECT_EQ(s.dlg->Run_CBD(), 0);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Firstly, please read the Cluster unit cell "});
    Messages().Clear();
    app.clusterFlag = 1;
    app.a = 0.4;
    EXPECT_EQ(s.dlg->Run_STEM(10, 10, 0.1, 0.1, 50, 200), 0);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Please set:  a <= 10000A, and a >= 0.5A "});
    Messages().Clear();
    // a = 40 A, b = 20 A on the 256 grid: A/pixel 0.15625 and the image grid 256.
    app.a = 40.0;
    app.b = 20.0;
    app.nx = app.ny = 64;
    EXPECT_EQ(s.dlg->Check_Cluster_Cell(), 1);
    EXPECT_EQ(s.dlg->m_texts.Get(kFieldPixel), "0.15625");
    EXPECT_FLOAT_EQ(s.view->m_params.m_pixel, 0.15625f);
    EXPECT_EQ(app.nx, 256);
    EXPECT_EQ(app.ny, 256);
    EXPECT_TRUE(Messages().Texts().empty());
    // The runs reach the simulator: a cell without atoms is told so and
    // nothing is opened.
    app.elementCount = 0;
    EXPECT_EQ(s.dlg->Run_STEM(10, 10, 0.1, 0.1, 50, 200), 0);
    EXPECT_EQ(s.dlg->Run_STEM_FrozenPhonon(10, 10, 0.1, 0.1, 50, 200), 0);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"No atom in the cluster!!", "No atom in the cluster!!"}));
    EXPECT_LT(s.view->m_clusterWnd.Current(), 0);
    Messages().Clear();
    // Zero focal steps never reach a chromatic run.
    s.Field(kFieldCcCalcFactor)->setText("0");
    EXPECT_EQ(s.dlg->Run_STEM_Cc(10, 10, 0.1, 0.1, 50, 200), 0);
    EXPECT_EQ(s.dlg->Run_CBD_Cc(), 0);
    const std::string zero = "Cc.CalcFactor is 0: set 1 or more focal steps for a Cc calculation.";
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{zero, zero}));
    Messages().Clear();
    s.Field(kFieldCcCalcFactor)->setText("2");
    EXPECT_EQ(s.dlg->Run_STEM_Cc(10, 10, 0.1, 0.1, 50, 200), 0);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"No atom in the cluster!!"});
    Messages().Clear();
    // "Open STEM" opens the STEM panel.
    s.dlg->Button(DialogBeamDia::IDC_OPEN_STEM)->click();
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_NE(s.view->StemPanel(), nullptr);
    // No override cursor may be left set once the STEM panel opens.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BeamPanel, TextsThatAreNotNumbersAreRefusedAndKeepTheirValue)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    s.Unlinked();
    const std::string df = s.Shown(kFieldDf);
    const float dfValue = s.view->m_params.m_df;
    // On focus out, a text that is not a number raises "Enter a number." and restores both the
    // field and m_texts to the last accepted text.
    s.Field(kFieldDf)->setText("abc");
    s.Focus(kFieldDf, false);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Enter a number."});
    EXPECT_EQ(s.Shown(kFieldDf), df);
    EXPECT_EQ(s.dlg->m_texts.Get(kFieldDf), df);
    Messages().Clear();
    // Enter with a refused field applies nothing.
    s.Field(kFieldCs)->setText("0.7");
    // One refused field blocks the whole apply, so the Cs of 0.7 is not taken either and the
    // defocus keeps its value. The refused A5 field shows "0" afterwards.
    s.Field(kFieldA5)->setText("1..2");
    s.dlg->OnOK();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Enter a number."});
    EXPECT_EQ(s.view->m_params.m_df, dfValue);
    EXPECT_EQ(s.Shown(kFieldA5), "0");
    Messages().Clear();
    // While typing in a live field, no message and no change; leaving it refuses the text.
    const float volts = s.view->m_params.m_voltage;
    const std::string kv = s.Shown(kFieldKv);
    // While the field is being typed, a lone "-" is allowed without a message; only leaving the
    // field refuses it.
    s.Type(kFieldKv, "-");
    EXPECT_EQ(s.view->m_params.m_voltage, volts);
    EXPECT_TRUE(Messages().Texts().empty());
    s.Focus(kFieldKv, false);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Enter a number."});
    EXPECT_EQ(s.Shown(kFieldKv), kv);
}

// The profile's text exports through the save dialog ask about the file
// they write.
TEST(BeamPanel, TextExportsAskAboutTheFileTheyWrite)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    orvane_test::TempDir dir;
    // Both export buttons go through the same check on the file name the save dialog offers.
    for (int button : {DialogBeamDia::IDC_SAVE_INTENSITY, DialogBeamDia::IDC_SAVE_COMPLEX})
        orvane_test::ExpectAskedAboutTheFileWritten(dir / "profile.csv", dir / "profile.csv.txt",
                                                    [&] { s.dlg->Button(button)->click(); });
}

TEST(BeamPanel, TextExportsOfTheProbeProfile)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    orvane_test::TempDir dir;
    std::string answer;
    // The stub chooser returns answer in place of a file dialog, so the test decides the path; an
    // empty answer means Cancel.
    SetBeamTextChooser([&](QWidget*) { return answer; });
    const ProbeParameters& p = s.view->m_params;
    answer = (dir.path() / "intensity.txt").string();
    s.dlg->Button(DialogBeamDia::IDC_SAVE_INTENSITY)->click();
    auto bytes = ReadWholeFile(answer);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, Intensity_Export_Text(p.m_pixel, s.view->m_arrays.m_lineProfile, p.m_n));
    // rfind with position 0 is a prefix test: the file has to begin with the pixel-size line, and
    // its lines end in CRLF.
    EXPECT_EQ(bytes->rfind(StrPrintf("Pixel size = %.4lf (A/pixel)\r\n", static_cast<double>(p.m_pixel)), 0), 0u);
    // Sample 255 is written as the profile value multiplied by 1000.
    EXPECT_NE(bytes->find(StrPrintf(" 255     %lf\r\n", static_cast<double>(s.view->m_arrays.m_lineProfile[255] * 1000.0f))),
              std::string::npos);
    answer = (dir.path() / "complex.txt").string();
    s.dlg->Button(DialogBeamDia::IDC_SAVE_COMPLEX)->click();
    bytes = ReadWholeFile(answer);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, Complex_Export_Text(p.m_pixel, s.view->m_arrays.m_ampProfile, s.view->m_arrays.m_phaseProfile,
                                          p.m_n));
    EXPECT_TRUE(Messages().Texts().empty());
    // A file that cannot be made: "Err...." with its name and the reason,
    // nothing written.
    answer = (dir.path() / "no such folder" / "x.txt").string();
    s.dlg->OnSaveIntensity();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Err....\n" + answer + "\nNo such file or directory"});
    EXPECT_FALSE(std::filesystem::exists(answer));
    Messages().Clear();
    // Cancel: nothing.
    answer.clear();
    s.dlg->OnSaveComplex();
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(BeamPanel, EnterAppliesAndTheRonchigramPanelEditsThePanelsTexts)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    s.dlg->m_linkBeam = 0;
    s.dlg->ShowFields();
    s.Field(kFieldDf)->setText("-250");
    // A real Return key event sent to the field applies it, and the defocus reaches both the
    // simulator and app.tem.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(s.Field(kFieldDf), &enter);
    EXPECT_EQ(s.view->m_params.m_df, -250.0f);
    EXPECT_EQ(s.run.app.tem.defocus, -250.0);
    // The Ronchigram panel's step lands in the beam panel's field and the block.
    auto* ronchi = dynamic_cast<CRonchiView*>(s.view->RonchiWindow());
    ASSERT_NE(ronchi, nullptr);
    CDlgRonchi& panel = ronchi->Panel();
    panel.show();
    s.Focus(kFieldB4, true);
    EXPECT_EQ(panel.m_abrName, "B4(mm)");
    // One step from the Ronchigram panel writes its value into the focused B4 field and into the
    // parameters, so the field text, m_abrValue and m_B4 all agree.
    panel.OnAberrationStep(true);
    EXPECT_NE(s.Shown(kFieldB4), "0");
    EXPECT_EQ(s.Shown(kFieldB4), panel.m_abrValue);
    EXPECT_FLOAT_EQ(s.view->m_params.m_B4, static_cast<float>(std::atof(panel.m_abrValue.c_str())));
    panel.hide();
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST(BeamPanel, DisplayChoicesRedrawTheSimulator)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    s.dlg->Control(DialogBeamDia::IDC_PLANE_CL)->click();
    // Plane CL is plane 0, and the zoom 4 radio reads back as Zoom() 2.
    EXPECT_EQ(s.view->Plane(), 0);
    s.dlg->Control(DialogBeamDia::IDC_ZOOM_4)->click();
    EXPECT_EQ(s.view->Zoom(), 2);
    // "CBD slice" without a CBED result is just the plane.
    s.dlg->Control(DialogBeamDia::IDC_PLANE_CBD)->click();
    EXPECT_EQ(s.view->Plane(), 2);
    // The probe brings the object plane back; the scaling recomputes it.
    s.dlg->Control(DialogBeamDia::IDC_SCALE_LINEAR)->click();
    EXPECT_EQ(s.view->Plane(), 1);
    EXPECT_EQ(s.view->Choices().scaling, kScalingLinear);
    EXPECT_EQ(s.view->Choices().relativisticSpread, 1);
    EXPECT_FALSE(s.dlg->Control(DialogBeamDia::IDC_REL_FACTOR)->isEnabled());
    // Each of these clicks turns its option off, so each reads back as 0.
    s.dlg->Control(DialogBeamDia::IDC_SHOW_FWHM)->click();
    EXPECT_EQ(s.view->ShowFwhm(), 0);
    s.dlg->Control(DialogBeamDia::IDC_AP_IN_RONCHI)->click();
    EXPECT_EQ(s.view->ApShowInRonchi(), 0);
}

TEST(BeamPanel, CloseTakesTheSimulatorAndThePanel)
{
    Panel s;
    ASSERT_NE(s.dlg, nullptr);
    QPointer<DialogBeamDia> panel = s.dlg;
    // The panel is still there right after the click and gone only once events are processed, so
    // it is deleted later rather than at once. s.view is set to null so the Panel destructor does
    // not touch the closed simulator.
    s.dlg->Button(2)->click();
    EXPECT_FALSE(panel.isNull());
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.isNull());
    EXPECT_EQ(s.run.View().beamView.data(), nullptr);
    s.view = nullptr;
}
