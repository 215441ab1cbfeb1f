// The picture windows of the electron-beam simulator: the probe, the
// Ronchigram, the STEM panel's pages (CBD, STEM, TDS, the potentials) and
// the result windows of its runs.

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgcbdcnt.h"
#include "havrel/res/command_ids.h"
#include "havrel/probe/beam_panel_texts.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/dialogbeamdia.h"
#include "havrel/probe/ui/ronchiview.h"
#include "havrel/probe/ui/stemdlg.h"
#include "tests/app/picture_windows.h"
#include "tests/probe/ui/probe_ui_support.h"

namespace picture_windows {

namespace {

// The electron-beam simulator on a SrTiO3 slab with the source brightness
// typed into its panel: 7 (Tiny), 7e8 (Ordinary) or 7e12 (Huge) A/cm2/sr,
// so that the probe's current and every intensity of its runs take that
// size; the probe formed anew ("Calc beam").
CBeamDiaView* Simulator(Program& p, Size s)
{
    CBeamDiaView* sim = OpenSimulatorOnSrTiO3(p.run, 1);
    DialogBeamDia* panel = sim ? sim->Panel() : nullptr;
    if (!panel)
        return nullptr;
    const char* exponent = s == Size::Tiny ? "0" : s == Size::Huge ? "12" : "8";
    QLineEdit* mantissa = panel->Field(kFieldBrightness);
    QTest::mouseClick(mantissa, Qt::LeftButton);
    QTest::keyClick(mantissa, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(mantissa, "7.0");
    QLineEdit* e = panel->Field(kFieldBrightnessExp);
    QTest::mouseClick(e, Qt::LeftButton);
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e, exponent);
    QTest::mouseClick(panel->Button(DialogBeamDia::IDC_CALC_BEAM), Qt::LeftButton);
    return sim;
}

// The STEM panel set to scan one cell, and a run of `button` ("CBD",
// "STEM") clicked; the panel.
CSTEMdlg* StemRun(Program& p, Size s, int button)
{
    CBeamDiaView* sim = Simulator(p, s);
    if (!sim || !sim->Open_Stem_Panel())
        return nullptr;
    CSTEMdlg* stem = sim->StemDialog();
    SetOneCellScan(*stem, 8);
    QTest::mouseClick(stem->Button(button), Qt::LeftButton);
    return stem;
}

// The STEM panel's page and one notch of the wheel over its "Bright" field.
Opened ShownPage(CSTEMdlg* stem)
{
    Opened o = Shown(stem, [stem] { return stem ? stem->PageDib() : nullptr; });
    if (stem)
        o.contrastStep = [stem] {
            QApplication::setActiveWindow(stem);
            QCoreApplication::processEvents();
            QLineEdit* bright = stem->Field(CSTEMdlg::IDC_BRIGHT);
            QTest::mouseClick(bright, Qt::LeftButton);
            // The wheel over the panel steps the field that has the focus.
            const QPointF at = bright->mapTo(stem, QPointF(bright->width() / 2.0, bright->height() / 2.0));
            QWheelEvent wheel(at, stem->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(stem, &wheel);
        };
    return o;
}

// The projected potentials the current run keeps (real and imaginary)
// scaled to the case's size.
CSTEMdlg* ScalePotentials(CSTEMdlg* stem, CBeamDiaView* sim, Size s)
{
    BeamClusterRecord* w = sim ? sim->m_clusterWnd.CurrentRecord() : nullptr;
    if (!stem || !w)
        return nullptr;
    Scale(w->m_specimen.potRe, Factor(s));
    Scale(w->m_specimen.potIm, Factor(s));
    return stem;
}

// A run's result window and its "CBD" panel's brightness raised from 1 to
// 2 (Enter).
Opened ShownResult(Program& p)
{
    CDiffView* d = p.LastWindow<CDiffView>();
    Opened o = Shown(d, [d] { return &d->Picture(); });
    if (d)
        o.contrastStep = [&p, d] {
            ASSERT_TRUE(Choose(p, d, ID_CONDITION_DIFF_INDEX));
            CDLGCBDcnt& cbd = d->CbdDlg();
            ASSERT_TRUE(cbd.isVisible());
            QLineEdit* brightness = cbd.Field(CDLGCBDcnt::IDC_CBD_BRIGHTNESS);
            brightness->setText("2");
            dialog_fields::ReturnIn(cbd, CDLGCBDcnt::IDC_CBD_BRIGHTNESS);
        };
    return o;
}

CBeamDiaView* SimulatorOf(Program& p) { return dynamic_cast<CBeamDiaView*>(p.run.View().beamView.data()); }

// A page kind chosen by its radio on the STEM panel.
CSTEMdlg* Page(CSTEMdlg* stem, int radio)
{
    if (!stem || !stem->Control(radio)->isEnabled())
        return nullptr;
    QTest::mouseClick(stem->Control(radio), Qt::LeftButton, Qt::NoModifier, QPoint(7, stem->Control(radio)->height() / 2));
    return stem;
}

} // namespace

void AddProbePictureCases(std::vector<PictureCase>& cases)
{
    const PictureCase table[] = {
        {"Probe",
         [](Program& p, Size s) {
             CBeamDiaView* sim = Simulator(p, s);
             Opened o = Shown(sim, [sim] { return &sim->m_arrays.m_dibProbe; });
             if (sim)
                 o.contrastStep = [sim] {
                     // From I(1/2), where the panel starts, to I(1/4).
                     QAbstractButton* quarter = sim->Panel()->Control(DialogBeamDia::IDC_SCALE_QUARTER);
                     QTest::mouseClick(quarter, Qt::LeftButton, Qt::NoModifier, QPoint(7, quarter->height() / 2));
                 };
             return o;
         }},
        {"Ronchigram",
         [](Program& p, Size s) {
             CBeamDiaView* sim = Simulator(p, s);
             CRonchiView* r = sim ? sim->m_ronchiView.data() : nullptr;
             return Shown(r, [r] { return &r->m_ronchiDib; });
         }},
        {"CbdPage", [](Program& p, Size s) { return ShownPage(StemRun(p, s, CSTEMdlg::IDC_CBD)); }},
        {"StemPage", [](Program& p, Size s) { return ShownPage(StemRun(p, s, CSTEMdlg::IDC_STEM)); }},
        {"StemTdsPage",
         [](Program& p, Size s) { return ShownPage(Page(StemRun(p, s, CSTEMdlg::IDC_STEM), CSTEMdlg::IDC_PAGE_TDS)); }},
        // The potentials of a run, of the case's size (the brightness does
        // not change them).
        {"RealPotentialPage",
         [](Program& p, Size s) {
             CSTEMdlg* stem = StemRun(p, Size::Ordinary, CSTEMdlg::IDC_STEM);
             return ShownPage(Page(ScalePotentials(stem, SimulatorOf(p), s), CSTEMdlg::IDC_PAGE_RPT));
         }},
        {"ImaginaryPotentialPage",
         [](Program& p, Size s) {
             CSTEMdlg* stem = StemRun(p, Size::Ordinary, CSTEMdlg::IDC_STEM);
             return ShownPage(Page(ScalePotentials(stem, SimulatorOf(p), s), CSTEMdlg::IDC_PAGE_IPT));
         }},
        {"CbedResultWindow",
         [](Program& p, Size s) {
             StemRun(p, s, CSTEMdlg::IDC_CBD);
             return ShownResult(p);
         }},
        {"StemResultWindow",
         [](Program& p, Size s) {
             StemRun(p, s, CSTEMdlg::IDC_STEM);
             return ShownResult(p);
         }},
    };
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

} // namespace picture_windows
