// The main view's CTF display: "Show CTF" opens the window and its panel
// and closes them again, the modes draw curves or maps, "Save to txt".

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QPushButton>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/dialogt.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/res/command_ids.h"
#include "modal_dialog_driver.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "tests/core/ui/save_question.h"

namespace {

using orvane_test::Messages;

struct Program {
    Program() : run({.services = Services(imaging)}) {}
    ~Program() { CCtfDisplay::SetTextFileChooser({}); }
    static MainViewServices Services(CImagingService& imaging)
    {
        MainViewServices s;
        s.imaging = &imaging;
        return s;
    }
    CCtfDisplay& Ctf() { return *dynamic_cast<CCtfDisplay*>(run.View().GetCtfDisplay()); }
    bool ShowCtf() { return run.Frame().Dispatch(ID_CALC_SHOW_CTF); }
    // 200 kV, Cs 1 mm at Scherzer defocus, as a panel apply stores it.
    void StoreScherzerCopies()
    {
        CHavrelApp& a = run.app;
        a.tem.accVoltage = 200000.0;
        a.CalcElectronWavelength();
        a.tem.cs = 1e7;
        a.tem.defocus = -1.2 * std::sqrt(1e7 * a.tem.wavelength);
        a.tem.objAperture = 0.6;
        a.tem.convergence = 0.3e-3;
        a.tem.energySpread = 0.8;
        a.ctfAberrations.df = a.tem.defocus;
        a.ctfAberrations.Cs = a.tem.cs;
        a.ctfAberrations.Cc = 1.2e7;
    }
    void Pump() { QApplication::processEvents(); }

    CImagingService imaging;
    StartedProgram run;
};

QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// The textbook relativistic wavelength in angstrom.
double TextbookWavelength(double volts)
{
    const double c = 299792458.0, m0 = 9.10938e-31, e = 1.602177e-19, h = 6.626070e-34;
    return h / std::sqrt(2.0 * m0 * e * volts * (1.0 + e * volts / (2.0 * m0 * c * c))) * 1e10;
}

// The transfer function of a weak phase object without envelopes, in this
// program's convention (the image spectrum is the wave times exp(+i chi)):
// sin chi with chi = pi lambda df k^2 + pi/2 Cs lambda^3 k^4.
double SinChi(double k, double lambda, double df, double cs)
{
    const double pi = 3.14159265358979;
    return std::sin(pi * lambda * df * k * k + 0.5 * pi * cs * lambda * lambda * lambda * k * k * k * k);
}

// Checks the real-part curve of the 1-D picture at frequencies `ks`: the
// curve's pixels in the column of k lie between the rows of sin chi at the
// neighbouring columns (the curve is a polyline through y0 - h value).
void ExpectCurveIsSinChi(const QImage& picture, double aperture, double lambda, double df, double cs,
                         std::initializer_list<double> ks)
{
    const QRgb real = qRgb(100, 150, 200) & 0xFFFFFF;
    const CtfCurveFrame f = CurveFrame(picture.width(), picture.height(), aperture);
    ASSERT_GT(f.dk, 0.0);
    for (double k : ks) {
        const int i = static_cast<int>(std::lround(k / f.dk));
        ASSERT_GT(i, 0);
        ASSERT_LT(i + 1, f.right - f.left);
        int lo = picture.height(), hi = -1;
        for (int j = i - 1; j <= i + 1; ++j) {
            const int y = f.y0 - static_cast<int>(f.h * SinChi(j * f.dk, lambda, df, cs));
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
        int shownLo = picture.height(), shownHi = -1;
        for (int y = f.top; y <= f.bottom; ++y)
            if (At(picture, f.left + i, y) == real) {
                shownLo = std::min(shownLo, y);
                shownHi = std::max(shownHi, y);
            }
        ASSERT_GE(shownHi, 0) << "no curve at k = " << k;
        EXPECT_GE(shownLo, lo - 1) << "k = " << k << ", sin chi " << SinChi(k, lambda, df, cs);
        EXPECT_LE(shownHi, hi + 1) << "k = " << k << ", sin chi " << SinChi(k, lambda, df, cs);
    }
}

// The frequencies checked: where sin chi of Cs 1 mm, df -601 A at 200 kV
// stands well away from zero.
constexpr std::initializer_list<double> kCheckedK = {0.12, 0.2, 0.27, 0.36, 0.43};


} // namespace

TEST(CtfDisplayWindow, ShowCtfOpensTheWindowAndPanelAndClosesThem)
{
    Program program;
    ASSERT_NE(program.run.View().GetCtfDisplay(), nullptr);
    CCtfDisplay& ctf = program.Ctf();
    EXPECT_FALSE(ctf.IsShown());
    ASSERT_TRUE(program.ShowCtf());
    EXPECT_TRUE(ctf.IsShown());
    EXPECT_EQ(program.run.Frame().ctfShown, 1);
    ASSERT_NE(ctf.Window(), nullptr);
    ASSERT_NE(ctf.WindowFrame(), nullptr);
    EXPECT_EQ(ctf.WindowFrame()->windowTitle().toStdString(), "CTF for linear imaging approximation.");
    EXPECT_EQ(ctf.WindowFrame()->geometry(), QRect(10, 10, 600, 400));
    EXPECT_EQ(ctf.Picture().size(), ctf.Window()->size());
    ASSERT_NE(ctf.Panel(), nullptr);
    EXPECT_TRUE(ctf.Panel()->isVisible());
    EXPECT_EQ(ctf.Panel()->windowTitle().toStdString(), "CTF ");
    EXPECT_TRUE(ctf.Panel()->Control(CCtfContDlg::IDC_MODE_1D)->isChecked());
    EXPECT_EQ(ctf.Panel()->Button(CCtfContDlg::IDC_SAVE_TXT)->text().toStdString(), "Save to txt");

    ASSERT_TRUE(program.ShowCtf());
    program.Pump();
    EXPECT_FALSE(ctf.IsShown());
    EXPECT_EQ(program.run.Frame().ctfShown, 0);
    EXPECT_EQ(ctf.Window(), nullptr);
    EXPECT_FALSE(ctf.Panel()->isVisible());

    // The image window's toggle opens and closes without drawing.
    EXPECT_EQ(ctf.ShowCtfWindow(), 1);
    EXPECT_EQ(ctf.ShowCtfWindow(), 0);
    EXPECT_TRUE(Messages().Texts().empty());

    // The window's close box turns the display off as "Show CTF" does.
    ASSERT_TRUE(program.ShowCtf());
    ASSERT_NE(ctf.WindowFrame(), nullptr);
    EXPECT_TRUE(ctf.WindowFrame()->windowFlags() & Qt::WindowCloseButtonHint);
    ctf.WindowFrame()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    program.Pump();
    EXPECT_FALSE(ctf.IsShown());
    EXPECT_EQ(program.run.Frame().ctfShown, 0);
    EXPECT_FALSE(ctf.Panel()->isVisible());
    ASSERT_TRUE(program.ShowCtf());
    EXPECT_TRUE(ctf.IsShown()) << "and opens again";
}

TEST(CtfDisplayWindow, TheCurvesAndTheMapsFollowTheModeButtons)
{
    Program program;
    program.StoreScherzerCopies();
    ASSERT_TRUE(program.ShowCtf());
    CCtfDisplay& ctf = program.Ctf();
    const QImage curves = ctf.Picture();
    const int W = curves.width(), H = curves.height();
    const CtfCurveFrame f = CurveFrame(W, H, ctf.Aperture());
    // The real part (drawn last) where the CTF is 0 at k = 0; the frame is black.
    EXPECT_EQ(At(curves, f.left + 1, f.y0), qRgb(100, 150, 200) & 0xFFFFFF);
    EXPECT_EQ(At(curves, f.right, (f.top + f.y0) / 2 + 7), 0u);
    // Near the first zero the real curve crosses the middle line.
    const int i0 = static_cast<int>(0.4371 / f.dk);
    const CtfValues v = ctf.Values();
    EXPECT_LT(CtfWithTilt(v, (i0 - 3) * f.dk, 0.0)[0], 0.0);
    EXPECT_GT(CtfWithTilt(v, (i0 + 3) * f.dk, 0.0)[0], 0.0);

    // "2D - real": the map's centre is CTF(0) = 0, grey 127.
    ctf.Panel()->Control(CCtfContDlg::IDC_MODE_REAL)->click();
    EXPECT_EQ(ctf.Mode(), kCtfRealMap);
    const QImage real = ctf.Picture();
    const CtfMapGeometry g = MapGeometry(W, H, ctf.Aperture());
    EXPECT_EQ(At(real, g.cx, g.cy), qRgb(127, 127, 127) & 0xFFFFFF);
    // A pixel on the +kx axis shows the CTF there; the corner stays white.
    const std::array<double, 2> t = CtfWithTilt(v, 60 * g.dk, 0.0);
    const int level = CtfGreyLevel(kCtfRealMap, t[0], t[1]);
    EXPECT_EQ(At(real, g.cx + 60, g.cy), qRgb(level, level, level) & 0xFFFFFF);
    EXPECT_EQ(At(real, 2, 2), 0xFFFFFFu);

    ctf.Panel()->Control(CCtfContDlg::IDC_MODE_POWER)->click();
    EXPECT_EQ(ctf.Mode(), kCtfPowerMap);
    EXPECT_EQ(At(ctf.Picture(), g.cx, g.cy), 0u);  // no transfer at k = 0

    // The mode stays with the panel when the display is closed and opened.
    ASSERT_TRUE(program.ShowCtf());
    ASSERT_TRUE(program.ShowCtf());
    EXPECT_EQ(ctf.Mode(), kCtfPowerMap);
    EXPECT_TRUE(ctf.Panel()->Control(CCtfContDlg::IDC_MODE_POWER)->isChecked());
}

TEST(CtfDisplayWindow, SaveToTxtWritesTheCurveText)
{
    Program program;
    program.StoreScherzerCopies();
    ASSERT_TRUE(program.ShowCtf());
    CCtfDisplay& ctf = program.Ctf();
    orvane_test::TempDir dir;
    const std::string path = (dir.path() / "ctf.txt").string();
    CCtfDisplay::SetTextFileChooser([&](QWidget*) { return std::string(); });
    ctf.Panel()->Button(CCtfContDlg::IDC_SAVE_TXT)->click();
    EXPECT_FALSE(std::filesystem::exists(path));
    CCtfDisplay::SetTextFileChooser([&](QWidget*) { return path; });
    ctf.Panel()->Button(CCtfContDlg::IDC_SAVE_TXT)->click();
    const std::string text = ReadWholeFile(path, 1 << 20).value_or("");
    EXPECT_EQ(text, CtfText(ctf.Values()));
    EXPECT_EQ(text.substr(0, 17), "Kv = 200.00(kV)\r\n");
    EXPECT_TRUE(Messages().Texts().empty());
}

// Save to txt through the save dialog asks about the file it writes.
TEST(CtfDisplayWindow, SaveToTxtAsksAboutTheFileItWrites)
{
    Program program;
    program.StoreScherzerCopies();
    ASSERT_TRUE(program.ShowCtf());
    CCtfDisplay& ctf = program.Ctf();
    orvane_test::TempDir dir;
    orvane_test::ExpectAskedAboutTheFileWritten(dir / "ctf.csv", dir / "ctf.csv.txt", [&] {
        ctf.Panel()->Button(CCtfContDlg::IDC_SAVE_TXT)->click();
    });
}

// Pictures of the screen in every mode, for looking at under a real window
// system: set ORVANE_CTF_SHOTS to a folder (skipped otherwise).
TEST(CtfDisplayWindow, ScreenPictures)
{
    const char* folder = std::getenv("ORVANE_CTF_SHOTS");
    if (!folder)
        GTEST_SKIP() << "ORVANE_CTF_SHOTS not set";
    Program program;
    program.StoreScherzerCopies();
    program.run.Frame().setGeometry(0, 0, 1200, 700);
    program.run.Frame().show();
    for (int i = 0; i < 20; ++i) {
        program.Pump();
        QThread::msleep(20);
    }
    ASSERT_TRUE(program.ShowCtf());
    const char* names[] = {"ctf_1d.png", "ctf_2d_power.png", "ctf_2d_real.png", "ctf_2d_imaginary.png"};
    const int ids[] = {CCtfContDlg::IDC_MODE_1D, CCtfContDlg::IDC_MODE_POWER, CCtfContDlg::IDC_MODE_REAL,
                       CCtfContDlg::IDC_MODE_IMAGINARY};
    for (int m = 0; m < 4; ++m) {
        program.Ctf().Panel()->Control(ids[m])->click();
        for (int i = 0; i < 20; ++i) {
            program.Pump();
            QThread::msleep(20);
        }
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString(folder) + "/" + names[m]);
    }
}

// The TEM condition set in Condition › TEM (200 kV, Cs 1 mm, df -601 A,
// without envelopes), then Calc › Show CTF from the main view: the curve is
// the transfer function of that condition, on a fresh program where no image
// window has stored its aberrations.
TEST(CtfDisplayWindow, ShowCtfFromTheMainViewShowsTheTemCondition)
{
    Program program;
    program.run.Frame().show();
    orvane_test::ModalDialogDriver driver;
    bool filled = false;
    std::vector<std::pair<int, const char*>> fields = {
        {CDialogT::IDC_VOLTAGE, "200"},  {CDialogT::IDC_CS, "1"},            {CDialogT::IDC_DEFOCUS, "-601"},
        {CDialogT::IDC_APERTURE, "0.5"}, {CDialogT::IDC_ENERGY_SPREAD, "0"}, {CDialogT::IDC_CONVERGENCE, "0"}};
    driver.other = [&](QDialog* d) {
        auto* dlg = dynamic_cast<CDialogT*>(d);
        if (!dlg || filled)
            return false;
        for (const auto& [id, text] : fields) {
            QLineEdit* e = dlg->Field(id);
            e->setFocus();
            e->selectAll();
            QTest::keyClicks(e, text);
        }
        filled = true;
        QTest::mouseClick(dlg->Button(CDialogT::IDC_UPDATE), Qt::LeftButton);
        return true;
    };
    QMenuBar& bar = *program.run.Frame().menuBar();
    ASSERT_TRUE(ChooseFromMenuBar(bar, ID_CONDITION_TEM));
    ASSERT_TRUE(filled);
    ASSERT_DOUBLE_EQ(program.run.app.tem.defocus, -601.0);
    ASSERT_TRUE(ChooseFromMenuBar(bar, ID_CALC_SHOW_CTF));
    CCtfDisplay& ctf = program.Ctf();
    ASSERT_TRUE(ctf.IsShown());
    EXPECT_NEAR(ctf.Aperture(), 0.5, 1e-7);
    const double lambda = TextbookWavelength(200000.0);
    ExpectCurveIsSinChi(ctf.Picture(), ctf.Aperture(), lambda, -601.0, 1e7, kCheckedK);
    // The CTF copies (a cluster series takes its base defocus from them)
    // stay as no image window has stored them.
    EXPECT_EQ(program.run.app.ctfAberrations.df, 0.0);
    EXPECT_EQ(program.run.app.ctfAberrations.Cs, 0.0);

    // A redraw (a click on the main view) keeps it.
    QTest::mouseClick(program.run.View().viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(900, 500));
    ExpectCurveIsSinChi(ctf.Picture(), ctf.Aperture(), lambda, -601.0, 1e7, kCheckedK);

    // A new condition while it shows: the display follows.
    fields = {{CDialogT::IDC_DEFOCUS, "-450"}, {CDialogT::IDC_APERTURE, "0.6"}};
    filled = false;
    ASSERT_TRUE(ChooseFromMenuBar(bar, ID_CONDITION_TEM));
    ASSERT_TRUE(filled);
    ASSERT_TRUE(ctf.IsShown());
    EXPECT_NEAR(ctf.Aperture(), 0.6, 1e-7);
    ExpectCurveIsSinChi(ctf.Picture(), ctf.Aperture(), lambda, -450.0, 1e7, kCheckedK);
    EXPECT_TRUE(Messages().Texts().empty());
}

// A defocus typed into an image window's Image Control panel, then Return.
void TypeInPanel(CImgView& img, const char* defocus)
{
    CDialogCnt* panel = img.Panel();
    ASSERT_NE(panel, nullptr);
    QLineEdit* df = panel->Field(1016);
    ASSERT_NE(df, nullptr);
    df->setFocus();
    df->selectAll();
    QTest::keyClicks(df, defocus);
    QTest::keyClick(df, Qt::Key_Return);
}

// Calc › Show CTF with an image window active shows that window's transfer
// function, not the copies another window's panel stored last; a later
// apply of its panel updates the display.
TEST(CtfDisplayWindow, ShowCtfFromAnImageWindowShowsItsAberrations)
{
    CrystalRoadProgram program(1600, 1000, 256);
    CHavrelApp& app = program.app;
    app.tem.accVoltage = 200000.0;
    app.CalcElectronWavelength();
    app.tem.cs = 1e7;
    app.tem.defocus = -601.0;
    app.tem.objAperture = 0.5;
    app.tem.convergence = 0.0;
    app.tem.energySpread = 0.0;
    // The road's window at -601 A and an n-Images series of two beside it;
    // the last one's panel applied at 250 A stores its copies.
    CDiffView* diff = program.PatternWithThreeImages();
    ASSERT_NE(diff, nullptr);
    const std::vector<QPointer<CImgView>> images = ImageWindows(*diff);
    ASSERT_EQ(images.size(), 3u);
    CImgView* road = images[0];
    ASSERT_DOUBLE_EQ(road->State()->optics.aberr.df, -601.0);
    program.app.ActivateView(images[2]);
    QMenuBar& bar = *program.run.Frame().menuBar();
    ASSERT_TRUE(ChooseFromMenuBar(bar, ID_CONDITION_TEM)) << "its Image Control";
    TypeInPanel(*images[2], "250");
    ASSERT_DOUBLE_EQ(app.ctfAberrations.df, 250.0) << "the copies are another window's";

    program.app.ActivateView(road);
    ASSERT_TRUE(ChooseFromMenuBar(bar, ID_CALC_SHOW_CTF));
    auto* ctf = dynamic_cast<CCtfDisplay*>(program.run.View().GetCtfDisplay());
    ASSERT_NE(ctf, nullptr);
    ASSERT_TRUE(ctf->IsShown());
    EXPECT_NEAR(ctf->Aperture(), 0.5, 1e-7);
    const double lambda = TextbookWavelength(200000.0);
    ExpectCurveIsSinChi(ctf->Picture(), ctf->Aperture(), lambda, -601.0, 1e7, kCheckedK);

    // Typing a defocus and Enter in its panel: the display follows.
    TypeInPanel(*road, "-450");
    ASSERT_DOUBLE_EQ(road->State()->optics.aberr.df, -450.0);
    ExpectCurveIsSinChi(ctf->Picture(), ctf->Aperture(), lambda, -450.0, 1e7, kCheckedK);
}
