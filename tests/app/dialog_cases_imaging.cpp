/*
 * Adds four imaging dialog cases to the caller's table: the Image Control panel of the image
 * window, the diffraction display dialog, the CBD panel and the n-Images dialog. Each case has
 * three parts: an opener that returns the dialog or nullptr, a field list that binds each member
 * to a value of eight or more significant digits, and an OK action that presses Return in one
 * field. The image window is made by the first case that needs it and cached in `p.image`, and the
 * diffraction case reaches its view through that same window. The cases are appended in table
 * order.
 */
#include "tests/app/dialog_fields.h"

#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/dialogdff.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgcbdcnt.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"

namespace dialog_fields {

namespace {

// The image window of the crystal road (made once), its panel open.
CImgView* Image(Program& p)
{
    // Made only on the first call. `LastWindow` takes the newest `CImgView` in creation order,
    // which is the one the dispatch has just opened. If no such window exists, `p.image` stays
    // null and the next call dispatches again.
    if (!p.image) {
        p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE);
        p.image = p.LastWindow<CImgView>();
    }
    return p.image;
}

} // namespace

void AddImagingDialogCases(Program& p, std::vector<DialogCase>& cases)
{
    const DialogCase table[] = {
        // ---- diffraction and image windows ----
        {"Image Control",
         [&p]() -> QDialog* {
             CImgView* img = Image(p);
             // A null return here makes the test's check on the opened dialog fail for this case.
             if (!img || !img->Panel())
                 return nullptr;
             // The window's own aperture and its misalignment are the
             // panel's values, so that the apply keeps its beams.
             ImageWindowState* s = img->State();
             // Each value is passed through float and back to double, so the window state holds
             // the nearest float and not 1.2345678 itself. This is the same value a
             // single-precision panel field keeps.
             s->optics.tem.objAperture = static_cast<double>(static_cast<float>(1.2345678));
             s->optics.tem.apertureShiftAmp = static_cast<double>(static_cast<float>(1.2345678));
             // The direction is negative, so a sign lost between the state and the panel would
             // show as a mismatch.
             s->optics.tem.apertureShiftDir = -static_cast<double>(static_cast<float>(12.345678));
             return img->Panel();
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             // `field` maps each field code to the id of its edit control, and that id is the id
             // the test reads the shown text from.
             ImageControlFields& f = As<CDialogCnt>(q).m_fields;
             auto field = [](int code) { return EditIdOfField(code); };
             // Every entry is `Single`, so each member is a float. The kept check compares it with
             // the float nearest the given double, not with the double.
             return {Single("df", field(kFieldDf), f.m_df, -1234.5678),
                     Single("de", field(kFieldDE), f.m_dE, 0.12345678),
                     Single("alp", field(kFieldAlpha), f.m_alpha, 0.23456789),
                     Single("Mag", field(kFieldMag), f.m_mag, 1.2345678),
                     Single("A2", field(kFieldA2), f.m_A2, 12.345678),
                     Single("A2 dir", field(kFieldA2az), f.m_A2az, 23.456789),
                     Single("A3", field(kFieldA3), f.m_A3, 1.2345678),
                     Single("A3 dir", field(kFieldA3az), f.m_A3az, 34.567891),
                     Single("tilt", field(kFieldTilt), f.m_tilt, 0.12345678),
                     Single("tilt dir", field(kFieldTiltAz), f.m_tiltAz, 45.678912),
                     Single("pai", field(kFieldPpPhase), f.m_ppPhase, 0.51234567),
                     Single("Radius", field(kFieldPpRadius), f.m_ppRadius, 0.12345678),
                     Single("Cs", field(kFieldCs), f.m_Cs, 1.2345678),
                     Single("Cc", field(kFieldCc), f.m_Cc, 1.4567891),
                     Single("3 lobe", field(kFieldD4), f.m_D4, 0.12345678),
                     Single("3 lobe dir", field(kFieldD4az), f.m_D4az, 56.789123),
                     Single("A4", field(kFieldA4), f.m_A4, 1.2345678),
                     Single("A4 dir", field(kFieldA4az), f.m_A4az, 67.891234),
                     Single("A5 dir", field(kFieldA5az), f.m_A5az, 78.912345),
                     Single("A5", field(kFieldA5), f.m_A5, 0.12345678),
                     Single("A6", field(kFieldA6), f.m_A6, 1.2345678),
                     Single("A6 dir", field(kFieldA6az), f.m_A6az, 89.123456),
                     Single("C5", field(kFieldC5), f.m_C5, 1.2345678),
                     Single("Coma", field(kFieldB2), f.m_B2, 0.12345678),
                     Single("Coma dir", field(kFieldB2az), f.m_B2az, 91.234567),
                     Single("Coma 4th", field(kFieldB4), f.m_B4, 0.12345678),
                     Single("Coma 4th dir", field(kFieldB4az), f.m_B4az, 101.23456),
                     Single("Star", field(kFieldS3), f.m_S3, 1.2345678),
                     Single("Star dir", field(kFieldS3az), f.m_S3az, 111.23456),
                     Single("OL Ap", field(kFieldAperture), f.m_aperture, 1.2345678),
                     Single("Rotation", field(kFieldRotation), f.m_rotation, 12.345678),
                     Single("Fringe factor", field(kFieldPpFringeFactor), f.m_ppFringeFactor, 1.2345678),
                     Single("T6", field(kFieldT6), f.m_T6, 1.2345678),
                     Single("T6 dir", field(kFieldT6az), f.m_T6az, 121.23456),
                     Single("Fringe", field(kFieldPpFringe), f.m_ppFringe, 0.12345678),
                     Single("Total dose", 1651, f.m_dose, 12.345678),
                     Single("OL Ap mis-alignment dir", field(kFieldApMisalignAz), f.m_apMisalignAz, 12.345678),
                     Single("OL Ap mis-alignment", field(kFieldApMisalign), f.m_apMisalign, 1.2345678)};
         },
         [](QDialog& d) { ReturnIn(d, EditIdOfField(kFieldDf)); }},
        {"Diffraction display",
         [&p]() -> QDialog* {
             CImgView* img = Image(p);
             // A missing image window gives a null diffraction view, and the case then opens
             // nothing.
             CDiffView* diff = img ? img->DiffView() : nullptr;
             if (!diff)
                 return nullptr;
             // The view is made active before the command is dispatched, and its `DiffDlg` is then
             // the dialog under test.
             p.app.ActivateView(diff);
             p.run.Frame().Dispatch(ID_CONDITION_DIFF_INDEX);
             return &diff->DiffDlg();
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDialogDff>(q);
             // Both members are doubles, so `Real` requires them to come back bit for bit.
             return {Real("DiffMag", CDialogDff::IDC_DIFF_MAG, d.m_diffMag, 123.45678),
                     Real("Mini.Intens.", CDialogDff::IDC_MIN_INTENSITY, d.m_minIntensity, 0.12345678)};
         },
         [](QDialog& d) { ReturnIn(d, CDialogDff::IDC_DIFF_MAG); }},
        {"CBD panel", [&p] { return p.Keep(new CDLGCBDcnt(nullptr)); },
         [](QDialog& q) -> std::vector<FieldCase> {
             // The CBD panel is built with no parent. `Keep` hands it to `p.made`, so it lives
             // until the `Program` is destroyed.
             auto& d = As<CDLGCBDcnt>(q);
             return {Real("Brightness", CDLGCBDcnt::IDC_CBD_BRIGHTNESS, d.m_brightness, 1.2345678),
                     Real("Contrast", CDLGCBDcnt::IDC_CBD_CONTRAST, d.m_contrast, 2.3456789)};
         },
         [](QDialog& d) { ReturnIn(d, CDLGCBDcnt::IDC_CBD_BRIGHTNESS); }},
        {"n-Images",
         [&p] {
             // `m_imageSize` is set before the dialog is kept and shown.
             auto* d = new CDlgNImg(nullptr);
             d->m_imageSize = 128;
             return p.Keep(d);
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDlgNImg>(q);
             // The begin value is negative and the increment is positive. All three are doubles,
             // so each must come back exact.
             return {Real("Begin", CDlgNImg::IDC_NIMG_BEGIN, d.m_begin, -123.45678),
                     Real("End", CDlgNImg::IDC_NIMG_END, d.m_end, 1234.5678),
                     Real("Inc.", CDlgNImg::IDC_NIMG_INC, d.m_inc, 12.345678)};
         },
         [](QDialog& d) { ReturnIn(d, CDlgNImg::IDC_NIMG_BEGIN); }},

    };
    // The cases are copied out of the local table. Their lambdas hold `p` by reference, so `p`
    // must outlive `cases`.
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

} // namespace dialog_fields
