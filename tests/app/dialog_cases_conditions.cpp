/*
 * Appends one case for each condition and multislice dialog to the dialog-field test list. Each
 * DialogCase holds a name and a maker that builds the dialog, registers it through Program::Keep
 * and returns it. It also holds a function listing the dialog's fields as a label, control id,
 * member and test value, and an action that presses the button applying the fields.
 */
#include "tests/app/dialog_fields.h"

#include <QComboBox>

#include <cstdint>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/dialogc.h"
#include "havrel/core/ui/dialogcal.h"
#include "havrel/core/ui/dialogdisp.h"
#include "havrel/core/ui/dialogt.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/dlgcrtilt.h"
#include "havrel/multislice/ui/dlgndiff.h"

namespace dialog_fields {

void AddConditionDialogCases(Program& p, std::vector<DialogCase>& cases)
{
    const DialogCase table[] = {
        // ---- the condition dialogs ----
        {"TEM",
         [&p] {
             auto* d = new CDialogT(nullptr);
             // The TEM dialog is filled from the application's current values before it is handed
             // over.
             d->TemDialogLoad(p.app);
             // Keep also returns the dialog, which serves as the maker's result.
             return p.Keep(d);
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDialogT>(q);
             // Each entry pairs a label with the control id, the member that control fills and the
             // value to be entered.
             return {Single("Acc. kV", CDialogT::IDC_VOLTAGE, d.voltage, 123.45678),
                     Single("df", CDialogT::IDC_DEFOCUS, d.defocus, -1234.5678),
                     Single("Cs", CDialogT::IDC_CS, d.cs, 1.2345678),
                     Single("Cc", CDialogT::IDC_CC, d.cc, 1.4567891),
                     Single("OL Ap", CDialogT::IDC_APERTURE, d.aperture, 0.87654321),
                     Single("alp", CDialogT::IDC_CONVERGENCE, d.convergence, 0.23456789),
                     Single("de", CDialogT::IDC_ENERGY_SPREAD, d.energySpread, 0.76543219)};
         },
         [](QDialog& d) { Click(d, CDialogT::IDC_UPDATE); }},
        {"Calc.",
         [&p] {
             auto* d = new CDialogCal(p.app, nullptr);
             // Thickness comes from the application; the array size and u, v, w are fixed before
             // the dialog is kept.
             d->thickness = p.app.thickness;
             d->arrayX = d->arrayY = 256;
             d->u = 1;
             d->v = 1;
             d->w = 0;
             return p.Keep(d);
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDialogCal>(q);
             return {Real("Thickness", CDialogCal::IDC_THICKNESS, d.thickness, 1234.5678),
                     Real("Cut Off Intensity", CDialogCal::IDC_CUT_OFF, d.cutOffIntensity, 1.2345678e-5)};
         },
         [](QDialog& d) { Click(d, CDialogCal::IDOK_BUTTON); }},
        {"Display",
         [&p] {
             auto* d = new CDialogDisp(p.app, nullptr);
             // The application's index limits are narrowed to the dialog's unsigned 32-bit
             // members.
             d->maxIndexE1 = static_cast<uint32_t>(p.app.maxIndexE1);
             d->maxIndexE2 = static_cast<uint32_t>(p.app.maxIndexE2);
             d->diffWindowSize = p.app.diffWindowSize;
             d->imageWindowSize = p.app.imageWindowSize;
             return p.Keep(d);
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDialogDisp>(q);
             return {Real("DiffMag", CDialogDisp::IDC_DIFF_MAG, d.diffMag, 123.45678),
                     Real("Mini.Intens.", CDialogDisp::IDC_MIN_INTENSITY, d.minIntensity, 0.12345678),
                     Real("Image Mag", CDialogDisp::IDC_IMAGE_MAG, d.imageMag, 12.345678),
                     Real("e*2 and Y axis", CDialogDisp::IDC_ANGLE, d.angleE2ToY, -12.345678)};
         },
         [](QDialog& d) { Click(d, CDialogDisp::IDOK_BUTTON); }},
        {"Crystal editor",
         [&p] {
             // Triclinic, so that the editor ties no lattice value to another.
             auto* d = new CDialogC(p.app, nullptr);
             // The dialog is kept before it is shown and the system changed, so the maker returns
             // d itself rather than Keep's result.
             p.Keep(d);
             d->show();
             // If "Triclinic" is not in the box, findText gives -1 and the selection is cleared.
             d->SystemBox()->setCurrentIndex(d->SystemBox()->findText("Triclinic"));
             return d;
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDialogC>(q);
             return {Single("a", CDialogC::IDC_A, d.a, 5.4312345),
                     Single("b", CDialogC::IDC_B, d.b, 5.4398765),
                     Single("c", CDialogC::IDC_C, d.c, 5.4287654),
                     Single("alpha", CDialogC::IDC_ALP, d.alp, 90.123456),
                     Single("beta", CDialogC::IDC_BET, d.bet, 89.876543),
                     Single("gamma", CDialogC::IDC_GAM, d.gam, 90.234567)};
         },
         [](QDialog& d) { Click(d, CDialogC::IDOK_BUTTON); }},

        // ---- the multislice dialogs ----
        {"n-Diff",
         [&p] {
             auto* d = new CDlgNDiff(nullptr);
             // The display size and count are set before the dialog is kept; the test lists only
             // End and Begin.
             d->m_dispSize = 128;
             d->m_count = 3;
             return p.Keep(d);
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDlgNDiff>(q);
             return {Real("End", CDlgNDiff::IDC_NDIFF_END, d.m_end, 123.45678),
                     Real("Begin", CDlgNDiff::IDC_NDIFF_BEGIN, d.m_begin, 12.345678)};
         },
         [](QDialog& d) { Click(d, CDlgNDiff::IDC_NDIFF_CALC); }},
        {"MisTilt", [&p] { return p.Keep(new CDlgCrtilt(nullptr)); },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDlgCrtilt>(q);
             return {Real("Crystal tilt", CDlgCrtilt::IDC_CRYSTAL_TILT, d.m_crystalTilt, 1.2345678),
                     Real("Crystal tilt dir", CDlgCrtilt::IDC_CRYSTAL_TILT_AZ, d.m_crystalTiltAz, 123.45678),
                     Single("Beam tilt", CDlgCrtilt::IDC_BEAM_TILT, d.m_beamTilt, 2.3456789),
                     Single("Beam tilt dir", CDlgCrtilt::IDC_BEAM_TILT_AZ, d.m_beamTiltAz, -234.56789)};
         },
         [](QDialog& d) { Click(d, CDlgCrtilt::IDC_OK); }},
        {"Cluster MSS calculation", [&p] { return p.Keep(new CClstrPrcs(nullptr)); },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CClstrPrcs>(q);
             return {Real("Slice dz", CClstrPrcs::IDC_CLUSTER_DZ, d.m_sliceThickness, 1.9525123),
                     Real("Tilt", CClstrPrcs::IDC_CLUSTER_TILT_AMPLITUDE, d.m_tiltAmplitude, 12.345678),
                     Real("Tilt dir", CClstrPrcs::IDC_CLUSTER_TILT_DIRECTION, d.m_tiltDirection, -123.45678),
                     Single("Beam tilt", CClstrPrcs::IDC_BEAM_TILT_AMPLITUDE, d.m_beamTiltAmplitude, 1.2345678),
                     Single("Beam tilt dir", CClstrPrcs::IDC_BEAM_TILT_DIRECTION, d.m_beamTiltDirection,
                            234.56789)};
         },
         [](QDialog& d) { Click(d, CClstrPrcs::IDC_CLUSTER_CALC); }},

    };
    // The cases are appended after any already in the list, in table order.
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

} // namespace dialog_fields
