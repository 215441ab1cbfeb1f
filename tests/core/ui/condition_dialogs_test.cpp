/*
 * Tests for the TEM, calculation and display condition dialogs, plus the TEM command inside a
 * running program with a beam simulator open. Each fixture test gets an application object holding
 * start-up defaults and an empty message recorder. Modal dialogs are driven from inside their own
 * event loop: WhenModal queues a lambda before the dialog opens, and the lambda types into fields,
 * presses Enter or clicks buttons, then closes the dialog. After the dialog returns, the test
 * checks what reached the application, the recorded messages, or a fake CTF target. Display tests
 * also set up three emulated GPU devices.
 */
#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>

#include "havrel/core/data_paths.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/conditioncommands.h"
#include "havrel/core/ui/dialogcal.h"
#include "havrel/core/ui/dialogdisp.h"
#include "havrel/core/ui/dialogt.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/qsettingsprofilestore.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/core/ui/temctftarget.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/res/command_ids.h"
#include "program_fixture.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "data_copy.h"

namespace {

// An application object with the start-up defaults and an empty profile.
struct Defaults : ::testing::Test {
    // Gives each test the application's start-up state, with nothing yet in the message recorder.
    void SetUp() override
    {
        // Called in both SetUp and TearDown, so every test begins and ends with it.
        orvane_test::UseDataCopy();
        // InitAppDefaults writes two outputs through these references, and no test reads them.
        double ux = 0.0, uy = 0.0;
        app.InitAppDefaults(ux, uy);
        // Clearing after the defaults are loaded means Texts() holds only messages raised by the
        // test's own steps.
        orvane_test::Messages().Clear();
    }
    void TearDown() override { orvane_test::UseDataCopy(); }
    // Messages the dialogs raised, such as the range refusals, in the order they were shown.
    std::vector<std::string> Texts() const { return orvane_test::Messages().Texts(); }
    CHavrelApp app;
};

// Drives the next modal dialog once its loop runs.
void WhenModal(std::function<void(QWidget*)> drive)
{
    // A zero-delay timer fires on the next event-loop pass, which for a modal dialog is inside its
    // own loop. So WhenModal must be called before the call that opens the dialog, or the lambda
    // finds no modal widget.
    QTimer::singleShot(0, [drive] {
        QWidget* w = QApplication::activeModalWidget();
        // A failed ASSERT here only leaves the lambda, so nothing drives the dialog.
        ASSERT_NE(w, nullptr) << "no modal dialog";
        drive(w);
    });
}

void PressEnter(QWidget* w)
{
    // sendEvent delivers the key press synchronously, so the dialog's reaction to Return is
    // complete when this returns. No key release is sent.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

void Type(QLineEdit* edit, const QString& text)
{
    // Focus is moved first, as a user typing would move it, so focusWidget() afterwards names the
    // last typed field. The refusal tests rely on this to see focus sent back to the refused
    // field.
    edit->setFocus();
    edit->setText(text);
}

std::string Text(QLabel* label) { return label->text().toStdString(); }

// The textbook relativistic wavelength in angstrom.
double TextbookWavelength(double volts)
{
    // SI values: speed of light, electron rest mass, elementary charge and Planck's constant.
    const double c = 299792458.0, m0 = 9.10938e-31, e = 1.602177e-19, h = 6.626070e-34;
    // de Broglie wavelength with the relativistic factor 1 + eV/(2 m0 c^2), converted from metres
    // to angstrom by 1e10. At 200000 V this gives about 0.0250793 Å, the value the TEM tests
    // expect.
    return h / std::sqrt(2.0 * m0 * e * volts * (1.0 + e * volts / (2.0 * m0 * c * c))) * 1e10;
}

// A CTF target with a fixed 512-wide image at pixel size 0.05. It records what the modeless TEM
// dialog sends, so the test needs no real Fourier-transform window.
struct FakeFtWindow final : TemCtfTarget {
    int ImageWidth() const override { return 512; }
    double PixelSize() const override { return 0.05; }
    // Each call overwrites the recorded values and raises the count, so the fields hold only the
    // latest update.
    void ApplyTemCtf(const TemCtfValues& v, int samples, double step) override
    {
        ++calls;
        values = v;
        sampleCount = samples;
        frequencyStep = step;
    }
    int calls = 0;
    TemCtfValues values;
    int sampleCount = 0;
    double frequencyStep = 0.0;
};

} // namespace

// ---------------------------------------------------------------------------
// TEM dialog

using TemDialog = Defaults;

// Cs starts at 0, so the derived Scherzer value shows as "0.", and the wavelength is the 200 kV
// one.
TEST_F(TemDialog, OpensWithTheDefaultsAndTheirDerivedValues)
{
    CDialogT dlg;
    dlg.TemDialogLoad(app);
    dlg.show();
    const std::pair<int, const char*> shown[] = {
        {CDialogT::IDC_VOLTAGE, "200"}, {CDialogT::IDC_CS, "0"},       {CDialogT::IDC_CC, "1.3"},
        {CDialogT::IDC_DEFOCUS, "0"},   {CDialogT::IDC_APERTURE, "2"}, {CDialogT::IDC_ENERGY_SPREAD, "0.3"},
        {CDialogT::IDC_CONVERGENCE, "0.1"},
    };
    for (const auto& [id, text] : shown)
        EXPECT_EQ(dlg.Field(id)->text(), text) << id;
    EXPECT_EQ(Text(dlg.StaticText(CDialogT::IDC_DEFOCUS_SPREAD)), "19.5");
    EXPECT_EQ(Text(dlg.StaticText(CDialogT::IDC_WAVELENGTH)), "2.508e-02");
    EXPECT_EQ(Text(dlg.StaticText(CDialogT::IDC_SCHERZER)), "0.");
    EXPECT_TRUE(dlg.Field(CDialogT::IDC_VOLTAGE)->isEnabled());
    EXPECT_EQ(dlg.Button(CDialogT::IDC_UPDATE)->text(), "OK");
    EXPECT_EQ(dlg.Button(CDialogT::IDCANCEL_BUTTON)->text(), "Cancel");
    EXPECT_EQ(dlg.windowTitle(), "TEM");
}

TEST_F(TemDialog, DerivedValuesFollowTheClosedForms)
{
    CDialogT dlg;
    // The dialog holds the voltage in kV, so it is scaled by 1000 for the textbook formula. The
    // ratio must match to within 2e-6 from 80 to 1000 kV.
    for (float kv : {80.0f, 200.0f, 300.0f, 1000.0f}) {
        dlg.voltage = kv;
        dlg.CalcWavelength();
        EXPECT_NEAR(dlg.wavelength / TextbookWavelength(1000.0 * kv), 1.0, 2e-6) << kv;
    }
    // Scherzer defocus -1.2 sqrt(Cs lambda): Cs 0.5 mm at 200 kV.
    dlg.voltage = 200.0f;
    // The wavelength is derived first because the Scherzer formula reads it.
    dlg.CalcWavelength();
    dlg.cs = 0.5f;
    dlg.CalcScherzerDefocus();
    // Cs 0.5 mm is 0.5e7 Å. With λ = 0.0250793 Å, 0.5e7 × 0.0250793 = 125396.5, its square root is
    // about 354.11, and × -1.2 gives about -424.93, shown as "-424.9".
    EXPECT_NEAR(dlg.scherzer, -1.2 * std::sqrt(0.5e7 * 0.0250793), 1e-3);
    EXPECT_EQ(CDialogT::FormatDerived(dlg.scherzer), "-424.9");
    // A negative Cs keeps the magnitude and flips the sign of the result.
    dlg.cs = -0.5f;
    dlg.CalcScherzerDefocus();
    EXPECT_EQ(CDialogT::FormatDerived(dlg.scherzer), "424.9");
}

TEST_F(TemDialog, EnterRecomputesWithoutClosingAndCancelKeepsTheVoltage)
{
    std::string shownWavelength;
    bool openAfterEnter = false;
    // Enter inside the modal dialog must recompute the 300 kV wavelength (about 0.01969 Å) while
    // leaving the dialog open. Cancel must then leave the application at 200 kV.
    WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CDialogT*>(w);
        Type(dlg->Field(CDialogT::IDC_VOLTAGE), "300");
        PressEnter(dlg->Field(CDialogT::IDC_VOLTAGE));
        shownWavelength = Text(dlg->StaticText(CDialogT::IDC_WAVELENGTH));
        openAfterEnter = dlg->isVisible();
        dlg->Button(CDialogT::IDCANCEL_BUTTON)->click();
    });
    // The call returns only after the queued lambda has clicked Cancel.
    RunTemConditionsDialog(app, nullptr, 1);
    EXPECT_EQ(shownWavelength, "1.969e-02");
    EXPECT_TRUE(openAfterEnter);
    EXPECT_DOUBLE_EQ(app.tem.accVoltage, 200000.0);
    EXPECT_NEAR(app.tem.wavelength, 0.0250793, 5e-8);
}

TEST_F(TemDialog, NegativeCsGivesAPositiveScherzerDefocus)
{
    CDialogT dlg;
    dlg.TemDialogLoad(app);
    dlg.show();
    Type(dlg.Field(CDialogT::IDC_CS), "-0.5");
    PressEnter(dlg.Field(CDialogT::IDC_CS));
    EXPECT_EQ(Text(dlg.StaticText(CDialogT::IDC_SCHERZER)), "424.9");
    EXPECT_TRUE(Texts().empty());
}

// Voltage 0 is refused even though Enter is pressed in the Cs field. Focus goes back to the
// voltage field, and neither derived value moves from its 200 kV default.
TEST_F(TemDialog, VoltageZeroIsRefusedAndNothingIsDerivedFromIt)
{
    CDialogT dlg;
    dlg.TemDialogLoad(app);
    dlg.show();
    Type(dlg.Field(CDialogT::IDC_VOLTAGE), "0");
    Type(dlg.Field(CDialogT::IDC_CS), "1");
    PressEnter(dlg.Field(CDialogT::IDC_CS));
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "Enter a number between 1 and 10000.");
    EXPECT_EQ(dlg.focusWidget(), dlg.Field(CDialogT::IDC_VOLTAGE));
    EXPECT_EQ(Text(dlg.StaticText(CDialogT::IDC_WAVELENGTH)), "2.508e-02");
    EXPECT_EQ(Text(dlg.StaticText(CDialogT::IDC_SCHERZER)), "0.");
    EXPECT_TRUE(dlg.isVisible());
}

// OK converts the typed units on the way into the application. kV becomes volts (300 to 300000),
// Cs and Cc in mm become Å (1.2 to 1.2e7), and convergence 0.4 becomes 0.0004. The wavelength is
// re-derived for 300 kV.
TEST_F(TemDialog, OkCopiesTheFieldsIntoTheApplicationAndRederivesTheOptics)
{
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<CDialogT*>(w);
        Type(dlg->Field(CDialogT::IDC_VOLTAGE), "300");
        Type(dlg->Field(CDialogT::IDC_CS), "1.2");
        Type(dlg->Field(CDialogT::IDC_CC), "1.1");
        Type(dlg->Field(CDialogT::IDC_DEFOCUS), "-500");
        Type(dlg->Field(CDialogT::IDC_APERTURE), "0.5");
        Type(dlg->Field(CDialogT::IDC_ENERGY_SPREAD), "1.8");
        Type(dlg->Field(CDialogT::IDC_CONVERGENCE), "0.4");
        dlg->Button(CDialogT::IDC_UPDATE)->click();
    });
    RunTemConditionsDialog(app, nullptr);
    EXPECT_DOUBLE_EQ(app.tem.accVoltage, 300000.0);
    EXPECT_NEAR(app.tem.cs, 1.2e7, 1.0);
    EXPECT_NEAR(app.tem.cc, 1.1e7, 1.0);
    EXPECT_DOUBLE_EQ(app.tem.defocus, -500.0);
    EXPECT_NEAR(app.tem.objAperture, 0.5, 1e-7);
    EXPECT_NEAR(app.tem.energySpread, 1.8, 1e-6);
    EXPECT_NEAR(app.tem.convergence, 0.0004, 1e-10);
    EXPECT_NEAR(app.tem.wavelength, 0.019687, 5e-7);
}

// Mode is set to 1 before ShowModeless. In that state the buttons read Update and Close, and
// Update feeds the CTF target instead of the application.
TEST_F(TemDialog, ModelessUpdateDrivesTheCtfAndCloseOnlyHides)
{
    FakeFtWindow ft;
    QWidget ftWindow;
    CDialogT dlg;
    dlg.TemDialogLoad(app);
    dlg.mode = 1;
    EXPECT_FALSE(dlg.HasWindow());
    dlg.ShowModeless(&ft, &ftWindow);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.Button(CDialogT::IDC_UPDATE)->text(), "Update");
    EXPECT_EQ(dlg.Button(CDialogT::IDCANCEL_BUTTON)->text(), "Close");

    Type(dlg.Field(CDialogT::IDC_DEFOCUS), "-300");
    // Update sends values in the application's units: Cc 1.3 becomes 1.3e7 and convergence 0.1
    // becomes 1e-4. The frequency step is 1 / (0.05 × 512) = 0.0390625.
    dlg.Button(CDialogT::IDC_UPDATE)->click();
    ASSERT_EQ(ft.calls, 1);
    EXPECT_DOUBLE_EQ(ft.values.voltage, 200000.0);
    EXPECT_NEAR(ft.values.cs, 0.0, 1e-9);
    EXPECT_NEAR(ft.values.cc, 1.3e7, 1.0);
    EXPECT_DOUBLE_EQ(ft.values.defocus, -300.0);
    EXPECT_NEAR(ft.values.convergence, 1e-4, 1e-10);
    EXPECT_NEAR(ft.values.energySpread, 0.3, 1e-7);
    EXPECT_NEAR(ft.values.wavelength, 0.0250793, 5e-8);
    EXPECT_EQ(ft.sampleCount, 502);
    EXPECT_DOUBLE_EQ(ft.frequencyStep, 1.0 / (0.05 * 512));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_DOUBLE_EQ(app.tem.defocus, 0.0) << "the application's settings are not changed";

    // Enter in a field triggers the same update as the button, raising the call count to 2.
    PressEnter(dlg.Field(CDialogT::IDC_DEFOCUS));
    EXPECT_EQ(ft.calls, 2);

    // Close only hides the dialog. HasWindow stays true, and the typed -300 is still there when
    // ShowModeless is called again.
    dlg.Button(CDialogT::IDCANCEL_BUTTON)->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(dlg.HasWindow());

    // Asked again, the hidden dialog comes back with what it held.
    dlg.ShowModeless(&ft, &ftWindow);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.Field(CDialogT::IDC_DEFOCUS)->text(), "-300");
    // Closing through the window, not the button, also only hides it, so ShowModeless can show it
    // again.
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    dlg.ShowModeless(&ft, &ftWindow);
    EXPECT_TRUE(dlg.isVisible());
}

// ---------------------------------------------------------------------------
// Calculation dialog

using CalcDialog = Defaults;

TEST_F(CalcDialog, ArraySizeIsCorrectedToAPowerOfTwoAndASecondOkCloses)
{
    // With the default setting off, the typed array size is what the dialog checks and stores.
    app.defaultArraySize = 0;
    std::string afterFirstOk;
    bool openAfterFirstOk = false;
    WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CDialogCal*>(w);
        Type(dlg->Field(CDialogCal::IDC_ARRAY_X), "100");
        // The first OK only snaps 100 up to 128 and leaves the dialog open with no message. The
        // second OK then accepts the corrected value.
        dlg->Button(CDialogCal::IDOK_BUTTON)->click();
        afterFirstOk = dlg->Field(CDialogCal::IDC_ARRAY_X)->text().toStdString();
        openAfterFirstOk = dlg->isVisible();
        dlg->Button(CDialogCal::IDOK_BUTTON)->click();
    });
    OnCalcConditions(app);
    EXPECT_EQ(afterFirstOk, "128");
    EXPECT_TRUE(openAfterFirstOk);
    EXPECT_EQ(app.nx, 128);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CalcDialog, ArraySizeBelowTheRangeIsRefusedThenCorrected)
{
    CDialogCal dlg(app);
    dlg.arrayX = app.nx;
    dlg.arrayY = app.ny;
    dlg.show();
    // 20 is below the range, so the dialog raises one message, writes the nearest allowed size 32
    // into the field and stays open.
    Type(dlg.Field(CDialogCal::IDC_ARRAY_X), "20");
    dlg.Button(CDialogCal::IDOK_BUTTON)->click();
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "Enter an integer between 32 and 2048.");
    EXPECT_EQ(dlg.Field(CDialogCal::IDC_ARRAY_X)->text(), "32");
    EXPECT_TRUE(dlg.isVisible());
}

TEST(CalcDialogSnap, PowersOfTwoFrom32To2048)
{
    // Sizes round up to the next power of two and are clamped to [32, 2048]. For example, 33
    // becomes 64, 1500 becomes 2048 and 3000 becomes 2048.
    const std::pair<int, int> cases[] = {{20, 32},     {32, 32},     {33, 64},     {100, 128},   {128, 128},
                                         {129, 256},   {512, 512},   {1500, 2048}, {2048, 2048}, {3000, 2048}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CDialogCal::SnapArraySize(in), out) << in;
}

TEST_F(CalcDialog, UpdateTurnsZoneZeroIntoZ001AndShowsTheApplicationsReflections)
{
    std::map<int, std::string> shown;
    const int ids[] = {CDialogCal::IDC_U,   CDialogCal::IDC_V,   CDialogCal::IDC_W,   CDialogCal::IDC_G1H,
                       CDialogCal::IDC_G1K, CDialogCal::IDC_G1L, CDialogCal::IDC_G2H, CDialogCal::IDC_G2K,
                       CDialogCal::IDC_G2L, CDialogCal::IDC_CUT_OFF};
    // Update turns the zero zone axis 0 0 0 into 0 0 1. The reflection fields then show the
    // application's g1 and g2, and the typed cut-off 0.3 comes back as 0.0001 with no message.
    WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CDialogCal*>(w);
        for (int id : {CDialogCal::IDC_U, CDialogCal::IDC_V, CDialogCal::IDC_W})
            Type(dlg->Field(id), "0");
        Type(dlg->Field(CDialogCal::IDC_CUT_OFF), "0.3");
        dlg->Button(CDialogCal::IDC_UPDATE)->click();
        for (int id : ids)
            shown[id] = dlg->Field(id)->text().toStdString();
        dlg->Button(CDialogCal::IDOK_BUTTON)->click();
    });
    OnCalcConditions(app);
    EXPECT_EQ(shown[CDialogCal::IDC_U], "0");
    EXPECT_EQ(shown[CDialogCal::IDC_V], "0");
    EXPECT_EQ(shown[CDialogCal::IDC_W], "1");
    EXPECT_EQ(app.zoneAxis[0], 0);
    EXPECT_EQ(app.zoneAxis[1], 0);
    EXPECT_EQ(app.zoneAxis[2], 1);
    const std::pair<int, int> reflections[] = {{CDialogCal::IDC_G1H, app.g1[0]}, {CDialogCal::IDC_G1K, app.g1[1]},
                                               {CDialogCal::IDC_G1L, app.g1[2]}, {CDialogCal::IDC_G2H, app.g2[0]},
                                               {CDialogCal::IDC_G2K, app.g2[1]}, {CDialogCal::IDC_G2L, app.g2[2]}};
    for (const auto& [id, value] : reflections)
        EXPECT_EQ(shown[id], std::to_string(value)) << id;
    EXPECT_EQ(shown[CDialogCal::IDC_CUT_OFF], "0.0001");
    EXPECT_DOUBLE_EQ(app.cutOffIntensity, 0.0001);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CalcDialog, ClusterZoneAxisIsAlways001)
{
    // With the cluster flag set, the zone axis is 0 0 1 after Update and again after OK, even when
    // U is retyped between the two.
    app.clusterFlag = 1;
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<CDialogCal*>(w);
        Type(dlg->Field(CDialogCal::IDC_U), "1");
        Type(dlg->Field(CDialogCal::IDC_V), "2");
        Type(dlg->Field(CDialogCal::IDC_W), "3");
        dlg->Button(CDialogCal::IDC_UPDATE)->click();
        EXPECT_EQ(dlg->Field(CDialogCal::IDC_W)->text(), "1");
        Type(dlg->Field(CDialogCal::IDC_U), "2");
        dlg->Button(CDialogCal::IDOK_BUTTON)->click();
    });
    OnCalcConditions(app);
    EXPECT_EQ(app.zoneAxis[0], 0);
    EXPECT_EQ(app.zoneAxis[1], 0);
    EXPECT_EQ(app.zoneAxis[2], 1);
}

TEST_F(CalcDialog, DefaultSettingOverridesATypedArraySize)
{
    // With the default setting on, OK replaces the typed 512. The expected size comes from a fresh
    // application given the same g lengths and cluster flag, so the test does not hard-code the
    // automatic choice.
    app.defaultArraySize = 1;
    app.nx = 64; // not what the automatic choice gives
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<CDialogCal*>(w);
        Type(dlg->Field(CDialogCal::IDC_ARRAY_X), "512");
        dlg->Button(CDialogCal::IDOK_BUTTON)->click();
    });
    OnCalcConditions(app);
    CHavrelApp automatic;
    automatic.g1Length = app.g1Length;
    automatic.g2Length = app.g2Length;
    automatic.clusterFlag = app.clusterFlag;
    automatic.ChooseFftSize();
    EXPECT_EQ(app.nx, automatic.nx);
    EXPECT_NE(app.nx, 512);
}

TEST_F(CalcDialog, OkTakesTheOtherSettings)
{
    app.defaultArraySize = 0;
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<CDialogCal*>(w);
        Type(dlg->Field(CDialogCal::IDC_THICKNESS), "123.5");
        Type(dlg->Field(CDialogCal::IDC_ARRAY_Y), "256");
        // Clicking these controls sets imaging mode 0 and scattering factors 1. The test checks
        // both values after OK.
        dlg->Control(CDialogCal::IDC_TCC)->click();
        dlg->Control(CDialogCal::IDC_DT)->click();
        Type(dlg->Field(CDialogCal::IDC_CUT_OFF), "0.00005");
        dlg->Button(CDialogCal::IDOK_BUTTON)->click();
    });
    OnCalcConditions(app);
    EXPECT_DOUBLE_EQ(app.thickness, 123.5);
    EXPECT_EQ(app.ny, 256);
    EXPECT_EQ(app.imagingMode, 0);
    EXPECT_EQ(app.scatteringFactors, 1);
    EXPECT_DOUBLE_EQ(app.cutOffIntensity, 0.00005);
    EXPECT_EQ(app.defaultArraySize, 0);
}

TEST_F(CalcDialog, UpdateThenCancelRestoresZoneAxisReflectionsAndArraySize)
{
    const int32_t zone[3] = {app.zoneAxis[0], app.zoneAxis[1], app.zoneAxis[2]};
    const int32_t g1[3] = {app.g1[0], app.g1[1], app.g1[2]};
    const int32_t g2[3] = {app.g2[0], app.g2[1], app.g2[2]};
    // 96 by 48 cannot come from snapping or the automatic choice, so matching it after Cancel
    // shows the size was restored, not recomputed.
    app.nx = 96; // neither the automatic choice nor a power of two the dialog would pick
    app.ny = 48;
    const double thickness = app.thickness;
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<CDialogCal*>(w);
        Type(dlg->Field(CDialogCal::IDC_U), "1");
        Type(dlg->Field(CDialogCal::IDC_V), "1");
        Type(dlg->Field(CDialogCal::IDC_W), "1");
        Type(dlg->Field(CDialogCal::IDC_THICKNESS), "999");
        // The default-setting box is checked before Update, so Cancel must undo an automatic size
        // change as well as the zone axis and reflections.
        static_cast<QCheckBox*>(dlg->Control(CDialogCal::IDC_DEFAULT_SETTING))->setChecked(true);
        dlg->Button(CDialogCal::IDC_UPDATE)->click();
        dlg->Button(CDialogCal::IDCANCEL_BUTTON)->click();
    });
    OnCalcConditions(app);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(app.zoneAxis[i], zone[i]);
        EXPECT_EQ(app.g1[i], g1[i]);
        EXPECT_EQ(app.g2[i], g2[i]);
    }
    EXPECT_EQ(app.nx, 96);
    EXPECT_EQ(app.ny, 48);
    EXPECT_DOUBLE_EQ(app.thickness, thickness);
}

// ---------------------------------------------------------------------------
// Display dialog

namespace {

struct DisplayDialog : Defaults {
    void SetUp() override
    {
        Defaults::SetUp();
        // Two devices share a name, which the GPU list test uses to check numbering of duplicates.
        std::vector<gpuhost::EmulatedDevice> devices(3);
        devices[0].name = "Tesla A";
        devices[1].name = "Tesla A";
        devices[2].name = "Quadro B";
        gpuhost::ConfigureDevices(devices);
        BuildGpuDeviceTable(app, 3);
    }
    void TearDown() override
    {
        // Undone in reverse order of SetUp: the table is released before the device count is set
        // back to 1.
        ReleaseGpuDeviceTable(app);
        gpuhost::SetDeviceCount(1);
        Defaults::TearDown();
    }
};

} // namespace

TEST_F(DisplayDialog, WindowSizesAreCheckedAndStoredAsMultiplesOfFour)
{
    struct Case {
        const char* imageWindow;
        const char* diffWindow;
        const char* message; // null: closes with OK
        int storedImage;
        int storedDiff;
    };
    // Accepted sizes are stored rounded down to a multiple of four: 1198 becomes 1196, 258 becomes
    // 256, 255 becomes 252, and 60 and 1200 are kept. 1201 or 59 raises the range message, and
    // both sizes stay at the 512 set before each case.
    const Case cases[] = {
        {"1198", "258", nullptr, 1196, 256},
        {"1200", "255", nullptr, 1200, 252},
        {"60", "1200", nullptr, 60, 1200},
        {"1201", "512", "Enter an integer between 60 and 1200.", 512, 512},
        {"512", "59", "Enter an integer between 60 and 1200.", 512, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imageWindow);
        orvane_test::Messages().Clear();
        app.imageWindowSize = 512;
        app.diffWindowSize = 512;
        bool openAfterOk = false;
        // A refused size leaves the dialog open, so the lambda rejects it to let
        // OnDisplayConditions return before the next case.
        WhenModal([&](QWidget* w) {
            auto* dlg = static_cast<CDialogDisp*>(w);
            Type(dlg->Field(CDialogDisp::IDC_IMAGE_WINDOW), c.imageWindow);
            Type(dlg->Field(CDialogDisp::IDC_DIFF_WINDOW), c.diffWindow);
            dlg->findChild<QPushButton*>("button1")->click();
            openAfterOk = dlg->isVisible();
            if (openAfterOk)
                dlg->reject();
        });
        OnDisplayConditions(app);
        EXPECT_EQ(openAfterOk, c.message != nullptr);
        if (c.message) {
            ASSERT_EQ(Texts().size(), 1u);
            EXPECT_EQ(Texts()[0], c.message);
        }
        EXPECT_EQ(app.imageWindowSize, c.storedImage);
        EXPECT_EQ(app.diffWindowSize, c.storedDiff);
    }
}

// The dialogs as the user sees them: the base reflections B1 and B2 are
// shown as read-only, the disabled view-point radios in grey.
TEST_F(DisplayDialog, DisabledViewPointAndReadOnlyBaseReflectionsLookSo)
{
    CDialogDisp disp(app);
    disp.show();
    for (int id : {CDialogDisp::IDC_TOP_DOWN, CDialogDisp::IDC_BOTTOM_UP}) {
        QAbstractButton* radio = disp.Control(id);
        ASSERT_NE(radio, nullptr);
        EXPECT_FALSE(radio->isEnabled());
        // Alpha is masked off so only the RGB of the disabled text colour is compared.
        EXPECT_EQ(radio->palette().color(QPalette::Disabled, QPalette::WindowText).rgb() & 0xFFFFFF, 0x666666u);
    }
    CDialogCal cal(app);
    cal.show();
    for (int id : {CDialogCal::IDC_G1H, CDialogCal::IDC_G1K, CDialogCal::IDC_G1L, CDialogCal::IDC_G2H,
                   CDialogCal::IDC_G2K, CDialogCal::IDC_G2L}) {
        QLineEdit* field = cal.Field(id);
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_EQ(field->palette().color(QPalette::Base).rgb() & 0xFFFFFF, 0x3C3F41u) << id;
        EXPECT_EQ(field->palette().color(QPalette::Text).rgb() & 0xFFFFFF, 0xFFFFFFu) << id;
    }
    // A normal edit keeps the application palette's base colour, so the read-only colouring
    // applies only to the reflection fields.
    EXPECT_EQ(cal.Field(CDialogCal::IDC_ARRAY_X)->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Base));
}

TEST_F(DisplayDialog, IndexLimitZeroIsRefused)
{
    // The dialog is built directly, so its members are filled in by hand before show(); only E1 is
    // then out of range.
    CDialogDisp dlg(app);
    dlg.maxIndexE1 = 20;
    dlg.maxIndexE2 = 20;
    dlg.diffMag = 80.0;
    dlg.minIntensity = 1.0;
    dlg.diffWindowSize = 512;
    dlg.imageMag = 8.0;
    dlg.imageWindowSize = 512;
    dlg.show();
    Type(dlg.Field(CDialogDisp::IDC_E1), "0");
    // OnOK is called directly and must refuse without closing, putting focus back on E1.
    dlg.OnOK();
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "Enter an integer between 1 and 256.");
    EXPECT_EQ(dlg.focusWidget(), dlg.Field(CDialogDisp::IDC_E1));
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(DisplayDialog, GpuListShowsEveryDeviceAndTheAllGpusEntry)
{
    // currentGpu 1 preselects the second entry.
    app.currentGpu = 1;
    QStringList listed;
    int selected = -1;
    WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CDialogDisp*>(w);
        for (int i = 0; i < dlg->GpuCombo()->count(); ++i)
            listed << dlg->GpuCombo()->itemText(i);
        selected = dlg->GpuCombo()->currentIndex();
        dlg->GpuCombo()->setCurrentIndex(3);
        dlg->findChild<QPushButton*>("button1")->click();
    });
    OnDisplayConditions(app);
    // Duplicate names get a 1-based suffix, a unique name stays plain, and the all-GPUs entry
    // follows the last device. Choosing that entry (index 3) sets multiGpu.
    EXPECT_EQ(listed, QStringList({"Tesla A 1", "Tesla A 2", "Quadro B", " Multi GPU "}));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(app.multiGpu, 1);

    // The all-GPUs choice is shown again next time.
    WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CDialogDisp*>(w);
        selected = dlg->GpuCombo()->currentIndex();
        dlg->reject();
    });
    OnDisplayConditions(app);
    EXPECT_EQ(selected, 3);
}

TEST_F(DisplayDialog, RemoveActsAtOnceAndCancelDoesNotUndoIt)
{
    bool removedWhileOpen = false;
    WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CDialogDisp*>(w);
        dlg->GpuCombo()->setCurrentIndex(2);
        // The remove button takes the selected device out of use before any OK. The test checks
        // this while the dialog is still open, then leaves with the other button.
        dlg->findChild<QPushButton*>("button1676")->click();
        removedWhileOpen = app.gpuUsable[2] == 0;
        dlg->findChild<QPushButton*>("button2")->click();
    });
    OnDisplayConditions(app);
    EXPECT_TRUE(removedWhileOpen);
    // The removed device stays in the table as unusable, renamed " No use ", and the usable count
    // drops from 3 to 2.
    EXPECT_EQ(app.gpuUsable[2], 0);
    EXPECT_EQ(app.gpuNames[2], " No use ");
    EXPECT_EQ(app.usableCount, 2);
}

TEST_F(DisplayDialog, OkCopiesTheDisplayValuesBack)
{
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<CDialogDisp*>(w);
        Type(dlg->Field(CDialogDisp::IDC_E1), "7");
        Type(dlg->Field(CDialogDisp::IDC_E2), "9");
        Type(dlg->Field(CDialogDisp::IDC_DIFF_MAG), "120.5");
        Type(dlg->Field(CDialogDisp::IDC_MIN_INTENSITY), "0.25");
        Type(dlg->Field(CDialogDisp::IDC_IMAGE_MAG), "12");
        Type(dlg->Field(CDialogDisp::IDC_ANGLE), "-33.5");
        // Clicking these controls gives display type 1 and abort mode 2. The view-point and
        // orientation values and the GPU choice keep their defaults.
        dlg->Control(CDialogDisp::IDC_LOG)->click();
        dlg->Control(CDialogDisp::IDC_MESSAGE_BOX)->click();
        dlg->findChild<QPushButton*>("button1")->click();
    });
    OnDisplayConditions(app);
    EXPECT_EQ(app.maxIndexE1, 7);
    EXPECT_EQ(app.maxIndexE2, 9);
    EXPECT_DOUBLE_EQ(app.diffMag, 120.5);
    EXPECT_DOUBLE_EQ(app.minIntensity, 0.25);
    EXPECT_DOUBLE_EQ(app.imageMag, 12.0);
    EXPECT_DOUBLE_EQ(app.angleE2ToY, -33.5);
    EXPECT_EQ(app.displayType, 1);
    EXPECT_EQ(app.abortMode, 2);
    EXPECT_EQ(app.viewpoint, 0);
    EXPECT_EQ(app.normalOrientation, 1);
    EXPECT_EQ(app.multiGpu, 0);
    EXPECT_EQ(app.currentGpu, 0);
}

// ---------------------------------------------------------------------------
// The TEM command of the running program, with the beam simulator open.

namespace {

// The last four texts the beam panel received, plus how many times it received them.
struct PanelTexts {
    std::string kv, cs, cc, de;
    int calls = 0;
};

// A beam simulator that records the parameter texts it receives. Its other hooks do nothing or
// return fixed values.
class RecordingBeam final : public BeamSimulatorWindow {
public:
    RecordingBeam(CHavrelView* view, PanelTexts& texts) : BeamSimulatorWindow(view), texts_(texts) {}
    int DisplaySize() const override { return 512; }
    void SetUp() override {}
    void ShowAgain() override {}
    void SetParameterPanelTexts(const std::string& kv, const std::string& cs, const std::string& cc,
                                const std::string& de) override
    {
        // The strings are replaced and the count raised in one assignment, so calls counts every
        // update.
        texts_ = {kv, cs, cc, de, texts_.calls + 1};
    }
    void SelectArray256() override {}
    QWidget* StemPanel() const override { return nullptr; }
    QWidget* BeamRadiusPanel() const override { return nullptr; }
    QWidget* RonchiWindow() const override { return nullptr; }

private:
    PanelTexts& texts_;
};

// Gives the view a RecordingBeam whenever it asks for a beam simulator, with the panel texts
// written into this object's texts.
struct BeamOnly final : ProbeService {
    BeamSimulatorWindow* NewElectronBeamSimulator(CHavrelView& view) override
    {
        return new RecordingBeam(&view, texts);
    }
    PanelTexts texts;
};

struct RunningProgram {
    // Members are built in declaration order, so probe already exists when run is built with a
    // pointer to it. app is bound after run, so reordering these members would break both.
    RunningProgram() : run({.services = Services(probe)}) { orvane_test::Messages().Clear(); }
    static MainViewServices Services(BeamOnly& probe)
    {
        MainViewServices services;
        services.probe = &probe;
        return services;
    }
    CHavrelView& View() { return run.View(); }
    BeamOnly probe;
    StartedProgram run;
    CHavrelApp& app = run.app;
};

} // namespace

// Opening the STEM probe command creates the beam view that the TEM dialog later updates.
TEST(TemCommand, EnterSendsTheTypedValuesToTheOpenBeamPanelEvenWhenCancelled)
{
    RunningProgram program;
    program.View().OnCmdMsg(ID_CALC_PROBE_STEM, true);
    ASSERT_TRUE(program.View().beamView);
    WhenModal([](QWidget* w) {
        auto* dlg = static_cast<CDialogT*>(w);
        Type(dlg->Field(CDialogT::IDC_VOLTAGE), "300");
        Type(dlg->Field(CDialogT::IDC_CS), "1.25");
        // Enter pushes the typed values to the open beam panel at once, in their own formats.
        // Voltage shows two decimals, Cs and Cc five, and the energy spread 0.3 as "0.30".
        PressEnter(dlg->Field(CDialogT::IDC_CS));
        dlg->Button(CDialogT::IDCANCEL_BUTTON)->click();
    });
    program.View().OnCmdMsg(ID_CONDITION_TEM, true);
    const PanelTexts& t = program.probe.texts;
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.kv, "300.00");
    EXPECT_EQ(t.cs, "1.25000");
    EXPECT_EQ(t.cc, "1.30000");
    EXPECT_EQ(t.de, "0.30");
    // Cancel leaves the application at its defaults, even though the beam panel was already
    // updated.
    EXPECT_DOUBLE_EQ(program.app.tem.accVoltage, 200000.0);
    EXPECT_DOUBLE_EQ(program.app.tem.cs, 0.0);
}

TEST(TemCommand, FromADiffractionWindowTheVoltageStaysEditableAndOkChangesTheApplication)
{
    RunningProgram program;
    bool editable = false;
    WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CDialogT*>(w);
        editable = dlg->Field(CDialogT::IDC_VOLTAGE)->isEnabled();
        Type(dlg->Field(CDialogT::IDC_VOLTAGE), "120");
        dlg->Button(CDialogT::IDC_UPDATE)->click();
    });
    // Called on the view, not the free function. The voltage field must be enabled, and OK stores
    // 120 kV as 120000 V with the matching wavelength.
    program.View().RunTemConditionsDialog(1);
    EXPECT_TRUE(editable);
    EXPECT_DOUBLE_EQ(program.app.tem.accVoltage, 120000.0);
    EXPECT_NEAR(program.app.tem.wavelength / TextbookWavelength(120000.0), 1.0, 2e-6);
}
