// Return in every dialog that has an OK button (or its OK under another
// name: "Calc", "Yes") does what OK does: typed into a field and ended with
// Return, a dialog that OK ends is accepted with the typed value taken; a
// panel whose OK applies applies it and stays open; the dialogs where Enter
// applies without closing (the TEM dialog, Sampling) do that. The dialogs of
// every subsystem are here, so this test links the image-processing windows
// beside the probe windows.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "data_copy.h"
#include "havrel/core/dib.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/aboutdlg.h"
#include "havrel/core/ui/dialogc.h"
#include "havrel/core/ui/dialogcal.h"
#include "havrel/core/ui/dialogdisp.h"
#include "havrel/core/ui/dialogt.h"
#include "havrel/imageproc/ui/dlgimgrot.h"
#include "havrel/imageproc/ui/dlglp.h"
#include "havrel/imageproc/ui/dlgsmpl.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imaging/ui/ctfcontdlg.h"
#include "havrel/imaging/ui/dlgcbdcnt.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/multislice/ui/dlgcrtilt.h"
#include "havrel/multislice/ui/dlgndiff.h"
#include "havrel/probe/ui/dlgronchi.h"
#include "recording_message_sink.h"

namespace {

// Each case's end is checked after Return: Accepted expects result() to be Accepted and the dialog
// hidden, and StaysOpen expects result() not Accepted and the dialog still visible.
enum class Ends {
    Accepted,   // OK ends the dialog
    StaysOpen,  // OK (or Enter) applies and the dialog stays
};

// One row of the table. The loop builds the dialog with make, optionally types into the field,
// presses Return, then checks ends and took in that order.
struct ReturnCase {
    const char* dialog;
    // The dialog with its start values, not shown yet.
    std::function<std::unique_ptr<QDialog>()> make;
    // A non-zero id is looked up through ThemedDialog::Field, so such a dialog has to derive from
    // ThemedDialog or the case fails at the ASSERT.
    int field;  // the field typed into; 0: none, Return goes to the dialog
    const char* typed;
    Ends ends;
    // Whether the dialog took (or applied) the typed value.
    std::function<bool(QDialog&)> took;
};

// A reference dynamic_cast throws std::bad_cast when the row's type does not match the dialog it
// built, so a wrong row fails loudly instead of reading the wrong members.
template <class D>
D& As(QDialog& d)
{
    return dynamic_cast<D&>(d);
}

// Builds D from the forwarded constructor arguments and runs start on it before it is ever shown,
// so the start values are in place when the dialog fills its fields. An empty std::function,
// written as {} in the table, skips that step.
template <class D, class... Args>
std::unique_ptr<QDialog> Make(std::function<void(D&)> start, Args&&... args)
{
    auto d = std::make_unique<D>(std::forward<Args>(args)...);
    if (start)
        start(*d);
    return d;
}

class DialogReturn : public ::testing::Test {
protected:
    // Each case checks that no message was recorded, so the sink is cleared here first. The 600 x
    // 600 picture is made here before any case uses it.
    void SetUp() override
    {
        orvane_test::UseDataCopy();
        double ux = 0.0, uy = 0.0;
        app.InitAppDefaults(ux, uy);
        orvane_test::Messages().Clear();
        source.Create(600, 600);
    }
    void TearDown() override { orvane_test::UseDataCopy(); }
    // The Calculation, Display and Crystal editor rows read and check this object through their
    // [this] captures.
    CHavrelApp app;
    // The Sampling dialog receives a pointer to this picture, and its 600 x 600 size is what
    // limits the checked size.
    CDIB source;
};

} // namespace

TEST_F(DialogReturn, ReturnDoesWhatOkDoesInEveryDialogWithOk)
{
    // Each typed value differs from the start value the row sets, so took can only pass if Return
    // actually carried the typed text into the member.
    const ReturnCase cases[] = {
        {"Rotation angle", [] { return Make<CDlg_Img_Rot>({}, nullptr); }, CDlg_Img_Rot::IDC_ANGLE, "45",
         Ends::Accepted, [](QDialog& d) { return As<CDlg_Img_Rot>(d).m_angle == 45; }},
        {"Cross Correlation", [] { return Make<CDlgXCF>({}, nullptr); }, CDlgXCF::IDC_REAL, "0.5", Ends::Accepted,
         [](QDialog& d) { return As<CDlgXCF>(d).realWeight == 0.5; }},
        {"Line profile", [] { return Make<CDlgLP>({}, nullptr); }, 0, "", Ends::Accepted,
         [](QDialog&) { return true; }},
        {"n-Images",
         [] {
             // The begin field is typed and the other members are set beforehand; the row checks
             // only m_begin.
             return Make<CDlgNImg>(
                 [](CDlgNImg& d) {
                     d.m_end = 100.0;
                     d.m_inc = 10.0;
                     d.m_imageSize = 128;
                 },
                 nullptr);
         },
         CDlgNImg::IDC_NIMG_BEGIN, "-100", Ends::Accepted,
         [](QDialog& d) { return As<CDlgNImg>(d).m_begin == -100.0; }},
        {"n-Diff (Return presses Calc, which ends it with OK)",
         [] {
             // The typed end of 250 stays above the begin of 100.
             return Make<CDlgNDiff>(
                 [](CDlgNDiff& d) {
                     d.m_begin = 100.0;
                     d.m_end = 150.0;
                 },
                 nullptr);
         },
         CDlgNDiff::IDC_NDIFF_END, "250", Ends::Accepted, [](QDialog& d) { return As<CDlgNDiff>(d).m_end == 250.0; }},
        {"MisTilt", [] { return Make<CDlgCrtilt>({}, nullptr); }, CDlgCrtilt::IDC_CRYSTAL_TILT, "1.5", Ends::Accepted,
         [](QDialog& d) { return As<CDlgCrtilt>(d).m_crystalTilt == 1.5; }},
        {"Cluster MSS calculation", [] { return Make<CClstrPrcs>({}, nullptr); }, CClstrPrcs::IDC_CLUSTER_DZ, "2.5",
         Ends::Accepted, [](QDialog& d) { return As<CClstrPrcs>(d).m_sliceThickness == 2.5; }},
        {"Calculation",
         [this] {
             // Only thickness is typed, so the other values are set here to give the dialog a
             // complete starting state. u, v and w are 1, 1 and 0.
             return Make<CDialogCal>(
                 [this](CDialogCal& d) {
                     d.thickness = app.thickness;
                     d.arrayX = d.arrayY = 256;
                     d.u = 1;
                     d.v = 1;
                     d.w = 0;
                 },
                 app, nullptr);
         },
         CDialogCal::IDC_THICKNESS, "123", Ends::Accepted, [](QDialog& d) { return As<CDialogCal>(d).thickness == 123.0; }},
        {"Display",
         [this] {
             // The start values are copied from app so that only the typed diffMag differs from
             // them.
             return Make<CDialogDisp>(
                 [this](CDialogDisp& d) {
                     d.maxIndexE1 = static_cast<uint32_t>(app.maxIndexE1);
                     d.maxIndexE2 = static_cast<uint32_t>(app.maxIndexE2);
                     d.diffMag = app.diffMag;
                     d.diffWindowSize = app.diffWindowSize;
                     d.imageMag = app.imageMag;
                     d.imageWindowSize = app.imageWindowSize;
                     d.minIntensity = app.minIntensity;
                     d.angleE2ToY = app.angleE2ToY;
                 },
                 app, nullptr);
         },
         CDialogDisp::IDC_DIFF_MAG, "2", Ends::Accepted, [](QDialog& d) { return As<CDialogDisp>(d).diffMag == 2.0; }},
        {"Crystal editor", [this] { return Make<CDialogC>({}, app, nullptr); }, CDialogC::IDC_A, "5.5", Ends::Accepted,
         [this](QDialog&) { return app.a == 5.5; }},
        {"About", [] { return std::unique_ptr<QDialog>(new CAboutDlg(nullptr)); }, 0, "", Ends::Accepted,
         [](QDialog&) { return true; }},
        {"CTF panel", [] { return Make<CCtfContDlg>({}, nullptr, nullptr); }, 0, "", Ends::Accepted,
         [](QDialog&) { return true; }},
        {"CBD panel", [] { return Make<CDLGCBDcnt>({}, nullptr); }, CDLGCBDcnt::IDC_CBD_BRIGHTNESS, "2.5",
         Ends::StaysOpen, [](QDialog& d) { return As<CDLGCBDcnt>(d).m_brightness == 2.5; }},
        {"Ronchi panel", [] { return Make<CDlgRonchi>({}, nullptr); }, CDlgRonchi::IDC_DF, "-300", Ends::StaysOpen,
         [](QDialog& d) { return As<CDlgRonchi>(d).m_df == "-300"; }},
        // Enter recomputes the derived values and the dialog stays open:
        // 300 kV gives the wavelength 1.969e-02.
        {"TEM",
         [this] { return Make<CDialogT>([this](CDialogT& d) { d.TemDialogLoad(app); }, nullptr); },
         CDialogT::IDC_VOLTAGE, "300", Ends::StaysOpen,
         [](QDialog& d) { return As<CDialogT>(d).StaticText(CDialogT::IDC_WAVELENGTH)->text() == "1.969e-02"; }},
        // Enter checks the size: 1024 at magnification 1.0 on a 600 x 600
        // picture comes down to 512, and the dialog stays open.
        {"Sampling",
         [this] {
             // The dialog is shown first, and OnSizeChanged is called right after the list index
             // is set, so the dialog's size state reflects entry 3 before Return is pressed.
             return Make<CDlgSmpl>(
                 [](CDlgSmpl& d) {
                     d.show();
                     auto* list = d.findChild<QComboBox*>("combo1220");
                     list->setCurrentIndex(3);
                     d.OnSizeChanged();
                 },
                 nullptr, &source);
         },
         CDlgSmpl::IDC_MAG, "1.0", Ends::StaysOpen, [](QDialog& d) { return As<CDlgSmpl>(d).state.size == 512; }},
    };
    // SCOPED_TRACE attaches the row's name to every failure reported inside this iteration.
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.dialog);
        std::unique_ptr<QDialog> d = c.make();
        ASSERT_NE(d, nullptr);
        // Showing the dialog and handling pending events settles focus and the default button
        // before any key arrives.
        d->show();
        QApplication::processEvents();
        QWidget* target = d.get();
        if (c.field) {
            auto* themed = dynamic_cast<ThemedDialog*>(d.get());
            ASSERT_NE(themed, nullptr);
            QLineEdit* edit = themed->Field(c.field);
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            // selectAll makes the typed characters replace the start text rather than add to it.
            edit->selectAll();
            QTest::keyClicks(edit, c.typed);
            target = edit;
        } else if (QWidget* focus = d->focusWidget()) {
            target = focus;
        }
        QTest::keyClick(target, Qt::Key_Return);
        if (c.ends == Ends::Accepted) {
            EXPECT_EQ(d->result(), QDialog::Accepted);
            EXPECT_FALSE(d->isVisible());
        } else {
            // A dialog that was never ended keeps QDialog's initial Rejected result, so any value
            // other than Accepted passes here.
            EXPECT_NE(d->result(), QDialog::Accepted);
            EXPECT_TRUE(d->isVisible());
        }
        EXPECT_TRUE(c.took(*d));
        // gtest evaluates the streamed text only when the check fails, so front() is reached only
        // when the list is non-empty.
        EXPECT_TRUE(orvane_test::Messages().Texts().empty()) << orvane_test::Messages().Texts().front();
        orvane_test::Messages().Clear();
        // Hiding the dialog keeps it from lingering while the next case shows its own; the
        // unique_ptr deletes it when the iteration ends.
        d->hide();
    }
}
