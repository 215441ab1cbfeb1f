// The main view's CTF display: "Show CTF" opens the window and its panel
// and closes them again, the modes draw curves or maps, "Save to txt".

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "tests/core/ui/program_fixture.h"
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
