/*
 * Adds three probe dialog cases: the beam panel and the STEM dialog of the electron-beam
 * simulator, and a Ronchi panel made on its own. The simulator is opened once through the view's
 * probe-forming STEM command and cached in `p.simulator`, and both of its cases reach their
 * dialogs through it. Most beam panel fields are kept as text in a `BeamPanelTexts` keyed by field
 * id and reached through its `Set` and `Get`. The beam panel's OK calls `OnOK` directly, while the
 * other two cases press Return in a field.
 */
#include "tests/app/dialog_fields.h"

#include "havrel/probe/beam_panel_texts.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/dialogbeamdia.h"
#include "havrel/probe/ui/dlgronchi.h"
#include "havrel/probe/ui/stemdlg.h"

namespace dialog_fields {

namespace {

// The electron-beam simulator (opened once) with its beam and STEM panels.
CBeamDiaView* Simulator(Program& p)
{
    // `dynamic_cast` yields null if the view's beam window is not a `CBeamDiaView`. `p.simulator`
    // then stays null, and the next call runs the command again.
    if (!p.simulator) {
        p.run.View().OnProbeFormingStem();
        p.simulator = dynamic_cast<CBeamDiaView*>(p.run.View().beamView.data());
    }
    return p.simulator;
}

} // namespace

void AddProbeDialogCases(Program& p, std::vector<DialogCase>& cases)
{
    const DialogCase table[] = {
        // ---- the probe, STEM and Ronchigram panels ----
        {"Beam panel",
         [&p]() -> QDialog* {
             CBeamDiaView* sim = Simulator(p);
             // With no simulator, the case opens nothing and the test's check on the dialog fails.
             return sim ? sim->Panel() : nullptr;
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<DialogBeamDia>(q);
             BeamPanelTexts& t = d.m_texts;
             // `text` adapts the keyed store to the function-pair `Text`. The field id serves both
             // as the control id and as the key into `t`. `t` is captured by reference and lives
             // inside the dialog, which outlives the check.
             auto text = [&t](const char* label, int id, const char* value) {
                 return Text(label, id, [&t, id](const std::string& v) { t.Set(id, v); },
                             [&t, id] { return t.Get(id); }, value);
             };
             // The kept check compares strings exactly, so each value must come back with the same
             // characters. The two pupil-plate entries at the end are double members of the same
             // text store and are checked with `Real`.
             return {text("Acc.kV", kFieldKv, "300.12345"),
                     text("Cs(mm)", kFieldCs, "1.23456789"),
                     text("df(A)", kFieldDf, "-543.21987"),
                     text("Cc(mm)", kFieldCc, "1.45678912"),
                     text("dE(ev) FWHM", kFieldDE, "0.76543219"),
                     text("alpha(mrad)", kFieldHalfAngle, "21.2345678"),
                     text("A2", kFieldA2, "12.3456789"),
                     text("A2 dir", kFieldA2Az, "23.4567891"),
                     text("A3", kFieldA3, "1.23456789"),
                     text("A3 dir", kFieldA3Az, "34.5678912"),
                     text("B2", kFieldB2, "0.12345678"),
                     text("S3", kFieldS3, "1.23456789"),
                     text("C5", kFieldC5, "1.23456789"),
                     Real("p/p radius", kFieldPpRadius, t.m_ppRadius, 0.12345678),
                     Real("p/p phase", kFieldPpPhase, t.m_ppPhase, 0.51234567)};
         },
         [](QDialog& d) { As<DialogBeamDia>(d).OnOK(); }},
        {"STEM",
         [&p]() -> QDialog* {
             CBeamDiaView* sim = Simulator(p);
             return sim ? sim->StemDialog() : nullptr;
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CSTEMdlg>(q);
             // Slice dz, Inner and Outer are float members checked with `Single`, and the rest are
             // doubles. The two start values are negative, which exercises the sign.
             return {Real("Scan start x", CSTEMdlg::IDC_SCAN_START_X, d.m_scanStartX, -1.2345678),
                     Real("Scan start y", CSTEMdlg::IDC_SCAN_START_Y, d.m_scanStartY, -2.3456789),
                     Single("Slice dz", CSTEMdlg::IDC_DZ, d.m_dz, 1.9525123),
                     Real("Bright", CSTEMdlg::IDC_BRIGHT, d.m_bright, 1.2345678),
                     Single("Inner", CSTEMdlg::IDC_INNER, d.m_inner, 1.2345678),
                     Single("Outer", CSTEMdlg::IDC_OUTER, d.m_outer, 2.3456789),
                     Real("Scan area x", CSTEMdlg::IDC_SCAN_AREA_X, d.m_scanAreaX, 3.9051234),
                     Real("Scan area y", CSTEMdlg::IDC_SCAN_AREA_Y, d.m_scanAreaY, 3.9056789),
                     Real("Mag", CSTEMdlg::IDC_MAG, d.m_mag, 1.2345678),
                     Real("Tilt", CSTEMdlg::IDC_TILT_AMP, d.m_tiltAmp, 1.2345678),
                     Real("Tilt dir", CSTEMdlg::IDC_TILT_AZM, d.m_tiltAzm, 123.45678),
                     Real("Off axis x", CSTEMdlg::IDC_OFF_AXIS_X, d.m_offAxisX, 0.12345678),
                     Real("Off axis y", CSTEMdlg::IDC_OFF_AXIS_Y, d.m_offAxisY, -0.23456789)};
         },
         [](QDialog& d) { ReturnIn(d, CSTEMdlg::IDC_BRIGHT); }},
        {"Ronchi panel", [&p] { return p.Keep(new CDlgRonchi(nullptr)); },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDlgRonchi>(q);
             // These members are `std::string`, and each is compared with its text, so -543.219876
             // must come back as written.
             return {Text("value", CDlgRonchi::IDC_ABR_VALUE, d.m_abrValue, "1.23456789"),
                     Text("Cs", CDlgRonchi::IDC_CS, d.m_cs, "1.23456789"),
                     Text("df", CDlgRonchi::IDC_DF, d.m_df, "-543.219876")};
         },
         [](QDialog& d) { ReturnIn(d, CDlgRonchi::IDC_DF); }},

    };
    // The cases are appended after the earlier ones, and their lambdas keep `p` by reference.
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

} // namespace dialog_fields
