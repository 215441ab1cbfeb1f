/*
 * Appends cases for the image-processing windows, most of which open from a picture window.
 * Picture imports and calibrates a 64 by 64 synthetic lattice once, and Transform makes its FT
 * window once. Each maker then dispatches the opening command through the frame and returns the
 * dialog that window holds, or null when the window could not be made. Sampling and Cross
 * Correlation are built directly.
 */
#include "tests/app/dialog_fields.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstdint>

#include "havrel/core/dib.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/dialogovsdemo.h"
#include "havrel/imageproc/ui/dlgcalib.h"
#include "havrel/imageproc/ui/dlgsmpl.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"

namespace dialog_fields {

namespace {

// An imported 64 x 64 lattice picture (opened once).
CImpView* Picture(Program& p)
{
    // The picture is cached in p.picture, so later calls reuse it.
    if (!p.picture) {
        std::vector<uint8_t> px(64 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                px[static_cast<std::size_t>(y * 64 + x)] =
                    static_cast<uint8_t>(100 + 60 * std::cos(x * 0.8) * std::cos(y * 0.8));
        const int slot = OpenImageWindowFromData(p.run.View(), px.data(), "lattice", 64, 64);
        // If the window at that slot is not a CImpView, the cast gives null, calibration is
        // skipped and null is returned.
        p.picture = dynamic_cast<CImpView*>(p.run.View().importWindows.At(slot));
        // Calibrated as a user does (the default line is 32 pixels long):
        // 3.125 A a pixel, which the FT window and its CTF take.
        if (p.picture) {
            p.app.ActivateView(p.picture);
            p.run.Frame().Dispatch(ID_PROCESS_CALIB);
            // grab renders the window into a pixmap that is thrown away.
            p.picture->grab();
            if (CDlgCalib* calib = p.picture->CalibDialog()) {
                calib->Field(CDlgCalib::IDC_REAL_LENGTH)->setText("100");
                // Return in the length field applies the value; the calibration dialog is then
                // hidden.
                QTest::keyClick(calib->Field(CDlgCalib::IDC_REAL_LENGTH), Qt::Key_Return);
                calib->hide();
            }
        }
    }
    return p.picture;
}

// Its FT window (made once, after the picture's calibration case: the mask
// dialog's CTF needs a pixel size).
FtView* Transform(Program& p)
{
    // The first Picture call creates the picture if needed; the second returns the cached window.
    if (!p.ft && Picture(p)) {
        p.app.ActivateView(Picture(p));
        p.run.Frame().Dispatch(ID_PROCESS_FT_IFT);
        // The FT window is taken as the newest window of that type.
        p.ft = p.LastWindow<FtView>();
    }
    return p.ft;
}

} // namespace

void AddImageProcDialogCases(Program& p, std::vector<DialogCase>& cases)
{
    // The picture the Sampling dialog samples.
    static CDIB source;
    source.Create(600, 600);
    const DialogCase table[] = {
        // ---- the image-processing windows ----
        {"Contrast/Brightness",
         [&p]() -> QDialog* {
             FtView* ft = Transform(p);
             if (!ft)
                 return nullptr;
             p.app.ActivateView(ft);
             p.run.Frame().Dispatch(ID_PROCESS_PSC_B);
             // This dialog belongs to the FT window and is not passed to Keep.
             return ft->CbDialog();
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CBDialog>(q);
             return {Real("Contrast", CBDialog::IDC_CONTRAST, d.m_contrast, 12.345678)};
         },
         [](QDialog& d) { ReturnIn(d, CBDialog::IDC_CONTRAST); }},
        {"Mask",
         [&p]() -> QDialog* {
             FtView* ft = Transform(p);
             if (!ft)
                 return nullptr;
             p.app.ActivateView(ft);
             p.run.Frame().Dispatch(ID_PROCESS_MASK);
             return ft->MaskDialog();
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CMDialog>(q);
             return {Real("1/MTF", CMDialog::IDC_MTF, d.m_mtf, 1.2345678),
                     Real("Phase", CMDialog::IDC_PHASE, d.m_phase, 0.51234567),
                     Real("Amp", CMDialog::IDC_AMP, d.m_amp, 0.87654321)};
         },
         [](QDialog& d) { Click(d, CMDialog::IDC_APPLY); }},
        {"CTF (the mask's TEM)",
         [&p]() -> QDialog* {
             FtView* ft = Transform(p);
             CMDialog* mask = ft ? ft->MaskDialog() : nullptr;
             if (!mask)
                 return nullptr;
             // The mask dialog is reopened only if it is hidden, so that its TEM button can be
             // clicked.
             if (!mask->isVisible()) {
                 p.app.ActivateView(ft);
                 p.run.Frame().Dispatch(ID_PROCESS_MASK);
             }
             Click(*mask, CMDialog::IDC_TEM);
             return &mask->TemDialog();
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDialogT>(q);
             return {Single("Acc. kV", CDialogT::IDC_VOLTAGE, d.voltage, 234.56789),
                     Single("df", CDialogT::IDC_DEFOCUS, d.defocus, -543.21987),
                     Single("Cs", CDialogT::IDC_CS, d.cs, 1.2345678),
                     Single("Cc", CDialogT::IDC_CC, d.cc, 1.4567891),
                     Single("OL Ap", CDialogT::IDC_APERTURE, d.aperture, 0.87654321),
                     Single("alp", CDialogT::IDC_CONVERGENCE, d.convergence, 0.23456789),
                     Single("de", CDialogT::IDC_ENERGY_SPREAD, d.energySpread, 0.76543219)};
         },
         [](QDialog& d) { Click(d, CDialogT::IDC_UPDATE); }},
        {"Over sampling Demo",
         [&p]() -> QDialog* {
             CImpView* w = Picture(p);
             if (!w)
                 return nullptr;
             w->Open_Oversampling_Demo();
             return w->OversamplingDemo();
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDialog_OVS_demo>(q);
             // One iteration is set on the open dialog before its fields are listed.
             d.m_iterations = 1;
             return {Real("1st order", CDialog_OVS_demo::IDC_FIRST_ORDER, d.m_firstOrder, -5.1234567),
                     Real("Outer", CDialog_OVS_demo::IDC_OUTER, d.m_outer, 0.31234567),
                     Real("Inner", CDialog_OVS_demo::IDC_INNER, d.m_inner, 0.32345678),
                     Real("Image", CDialog_OVS_demo::IDC_IMAGE, d.m_image, 0.33456789),
                     Real("3rd order", CDialog_OVS_demo::IDC_THIRD_ORDER, d.m_thirdOrder, 1.2345678),
                     Real("Blur", CDialog_OVS_demo::IDC_BLUR, d.m_blur, 0.12345678)};
         },
         [](QDialog& d) { Click(d, CDialog_OVS_demo::IDC_PROCESS); }},
        {"Sampling",
         [&p]() -> QDialog* {
             // It takes its size and magnification from the picture when it
             // opens: the value is given to the open dialog.
             QDialog* d = p.Keep(new CDlgSmpl(nullptr, &source));
             d->show();
             return d;
         },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDlgSmpl>(q);
             return {Real("Mag", CDlgSmpl::IDC_MAG, d.state.mag, 1.2345678)};
         },
         [](QDialog& d) { ReturnIn(d, CDlgSmpl::IDC_MAG); }},
        {"Cross Correlation", [&p] { return p.Keep(new CDlgXCF(nullptr)); },
         [](QDialog& q) -> std::vector<FieldCase> {
             auto& d = As<CDlgXCF>(q);
             return {Real("Real", CDlgXCF::IDC_REAL, d.realWeight, 0.12345678),
                     Real("Img", CDlgXCF::IDC_IMG, d.imgWeight, -0.23456789)};
         },
         [](QDialog& d) { ReturnIn(d, CDlgXCF::IDC_REAL); }},
    };
    // The cases are appended after those already present, in table order.
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

} // namespace dialog_fields
