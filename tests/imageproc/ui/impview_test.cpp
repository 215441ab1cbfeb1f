// The imported-image window's commands: correlations with their line
// profiles, calibration, sampling, rotation, export, Align and the
// measurement window; the FT window's A.Corre. and X.Corre.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QScreen>
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QComboBox>
#include <QScrollBar>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fstream>

#include "havrel/core/dib.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/dlgcalib.h"
#include "havrel/imageproc/ui/dlgimgrot.h"
#include "havrel/imageproc/ui/dlglp.h"
#include "havrel/imageproc/ui/dlgsmpl.h"
#include "havrel/imageproc/ui/dlgxcf.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "allocation_limit.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::Messages;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A program with the image-processing service, and the prompts answered by
// the test: the XCF dialog takes `partner` (an index into its list, -1 =
// Cancel), the line profile is saved to `profilePath` when it is not empty.
struct ImpProgram {
    ImpProgram() : run({.services = ImageProcServices(service)})
    {
        run.Frame().resize(1200, 800);
        run.Frame().show();
        ImpViewPrompts& pr = ImpPrompts();
        pr = {};
        pr.crossCorrelation = [this](CDlgXCF& d) {
            entries = d.Entries();
            ++xcfRuns;
            if (partner < 0)
                return false;
            d.selection = partner;
            d.realWeight = realWeight;
            return true;
        };
        pr.saveLineProfile = [this](QWidget*) {
            ++profileQuestions;
            return !profilePath.empty();
        };
        pr.lineProfilePath = [this](QWidget*) { return profilePath; };
        Messages().Clear();
    }
    ~ImpProgram() { ImpPrompts() = {}; }
    CImpView* Open(const CDIB& image, const std::string& title)
    {
        const std::vector<uint8_t> px = ImagePixels(image);
        const int slot = OpenImageWindowFromData(run.View(), px.data(), title, image.Width(), image.Height());
        return dynamic_cast<CImpView*>(run.View().importWindows.At(slot));
    }

    CImageProcService service;
    StartedProgram run;
    int partner = 0;
    double realWeight = 1.0;
    int xcfRuns = 0;
    int profileQuestions = 0;
    std::string profilePath;
    std::vector<std::string> entries;
};

CDIB Pattern(int w, int h)
{
    CDIB d;
    d.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = 120.0 + 60.0 * std::cos(2.0 * kPi * (3.0 * x) / w) * std::sin(2.0 * kPi * 2.0 * y / h) +
                             50.0 * std::exp(-((x - 0.3 * w) * (x - 0.3 * w) + (y - 0.6 * h) * (y - 0.6 * h)) / 40.0);
            d.GetBits()[y * d.Stride() + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return d;
}

std::vector<std::string> Lines(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

} // namespace

TEST(ImportedWindow, ContextMenuAndOwnCommands)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(64, 64), "pat");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ContextMenuEntries(),
              (std::vector<std::string>{"Process/FT/IFT", "Process/A.Corre.", "Process/X.Corre.",
                                        "Process/X.Angle-Corre.", "Process/Calib.", "Process/Rotate Image",
                                        "Process/Sampling", "Process/-", "Process/Img Match 2D",
                                        "Process/Img Match 1D", "Process/Img Match 1D folders", "Process/-",
                                        "Process/Over sampling Demo", "Export/Export BMP (256 gray)", "Align"}));
    // The main menu's commands reach the active imported window.
    p.partner = -1;
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_A_CORRE));
    ASSERT_NE(w->AutoCorrelationWindow(), nullptr);
    EXPECT_EQ(p.profileQuestions, 1);
}

// A.Corre.: the peak at (0, 0) in the title, the map placed 10 pixels right
// of and below the picture with the same client size; again replaces it;
// the line profile through the centre has 3 + 64 + 2 + 64 lines.
TEST(ImportedWindow, AutoCorrelationWindowAndLineProfile)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(64, 64), "pat");
    w->pixelSize = 0.25;
    p.profilePath = (p.run.dir.path() / "acf.txt").string();
    FtView* ac = w->OnACorre();
    ASSERT_NE(ac, nullptr);
    EXPECT_EQ(ac->windowTitle().toStdString(), "pat+ACF   0,   0");
    EXPECT_EQ(ac->DataKind(), kFtCorrelationMap);
    EXPECT_EQ(ac->pixelSize, 0.25);
    EXPECT_EQ(ac->size(), QSize(64, 64));
    // The place asked for, 10 pixels right of and below the picture, would
    // cover the picture's caption: a caption further down the diagonal.
    EXPECT_EQ(ac->parentWidget()->pos(), w->parentWidget()->pos() + QPoint(34, 34));
    EXPECT_EQ(p.run.Active(), ac);
    const std::vector<std::string> lines = Lines(p.profilePath);
    ASSERT_EQ(lines.size(), 3u + 64u + 2u + 64u);
    EXPECT_EQ(lines[0], "Pixel   Intensity\r");
    EXPECT_EQ(lines[3 + 32], "32   1.000000\r");  // the centre is the maximum

    QPointer<FtView> first = ac;
    p.profilePath.clear();
    FtView* again = w->OnACorre();
    EXPECT_FALSE(first);
    EXPECT_EQ(w->AutoCorrelationWindow(), again);
    // A file that cannot be written: "Err...." with its name and the reason.
    p.profilePath = (p.run.dir.path() / "none" / "a.txt").string();
    Messages().Clear();
    w->OnACorre();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kLineProfileFileMessage) + "\n" + p.profilePath +
                                                           "\nNo such file or directory"});
}

// X.Corre. with itself: peak 0, 0 and fit 1.0000; the partners offered are
// the windows of the same size; an unsuitable picture shows its size
// message twice; Cancel leaves the earlier map.
TEST(ImportedWindow, CrossCorrelationPartnersAndFit)
{
    ImpProgram p;
    CImpView* other = p.Open(Pattern(32, 32), "small");
    CImpView* odd = p.Open(Pattern(30, 30), "odd");
    CImpView* w = p.Open(Pattern(64, 64), "pat");
    ASSERT_TRUE(other && odd && w);
    Messages().Clear();
    p.partner = 0;
    FtView* xc = w->OnXCorre();
    ASSERT_NE(xc, nullptr);
    EXPECT_EQ(p.entries, std::vector<std::string>{"pat"});
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kFtSizeNotEffectiveMessage, kFtSizeNotEffectiveMessage}));
    EXPECT_EQ(xc->windowTitle().toStdString(), "pat+XCF   0,   0 fit= 1.0000");
    FtView* ac = w->OnACorre();
    for (std::size_t i = 0; i < ac->data.Size(); ++i)
        ASSERT_NEAR(ShownValue(xc->data, i), ShownValue(ac->data, i), 1e-6 * ac->data.displayMax);

    // A shifted copy as partner peaks at the shift.
    CDIB shifted;
    shifted.Create(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            shifted.GetBits()[y * 64 + x] = w->m_dib.GetBits()[((y + 64 - 4) % 64) * 64 + (x + 64 - 6) % 64];
    CImpView* moved = p.Open(shifted, "moved");
    w->parentWidget()->raise();
    p.partner = 1;  // pat, then moved (below it), then the FT windows
    xc = w->OnXCorre();
    ASSERT_NE(xc, nullptr);
    ASSERT_EQ(p.entries.size(), 4u);
    EXPECT_EQ(p.entries[1], "moved");
    EXPECT_EQ(xc->windowTitle().toStdString(), "pat+XCF   6,   4 fit= 1.0000");
    (void)moved;

    QPointer<FtView> kept = xc;
    p.partner = -1;
    EXPECT_EQ(w->OnXCorre(), nullptr);
    EXPECT_TRUE(kept);
    EXPECT_EQ(w->CrossCorrelationWindow(), kept.data());
}

// The contrast-inverted copy as partner: both correlations report the match
// at (0, 0) with a score of -1, not the map's maximum elsewhere.
TEST(ImportedWindow, CorrelationsWithAnInvertedCopyReportTheMatchWithItsSign)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(64, 64), "pat");
    ASSERT_NE(w, nullptr);
    CDIB inverted;
    inverted.Create(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            inverted.GetBits()[y * 64 + x] = static_cast<uint8_t>(255 - w->m_dib.GetBits()[y * 64 + x]);
    ASSERT_NE(p.Open(inverted, "negative"), nullptr);
    w->parentWidget()->raise();
    p.partner = 1;  // pat, then the negative
    FtView* xc = w->OnXCorre();
    ASSERT_NE(xc, nullptr);
    ASSERT_GE(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[1], "negative");
    EXPECT_EQ(xc->windowTitle().toStdString(), "pat+XCF   0,   0 fit= -1.0000");

    w->parentWidget()->raise();
    p.entries.clear();
    p.partner = 1;
    FtView* ac = w->OnXAngleCorre();
    ASSERT_NE(ac, nullptr);
    ASSERT_GE(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[1], "negative");
    EXPECT_EQ(ac->windowTitle().toStdString(), "dx,dy = 0, 0 angle = 0  (Mch = -1.000000)");
}

TEST(ImportedWindow, AngleCorrelationWithItself)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(32, 32), "pat");
    p.partner = 0;
    FtView* xc = w->OnXAngleCorre();
    ASSERT_NE(xc, nullptr);
    const std::string title = xc->windowTitle().toStdString();
    // A picture matched with itself scores 1.
    EXPECT_EQ(title, "dx,dy = 0, 0 angle = 0  (Mch = 1.000000)");
    // An FT window chosen as partner gives no result.
    FtView* ft = w->OnACorre();
    ASSERT_NE(ft, nullptr);
    w->parentWidget()->raise();
    QPointer<FtView> before = w->CrossCorrelationWindow();
    p.partner = 1;
    EXPECT_EQ(w->OnXAngleCorre(), nullptr);
    EXPECT_TRUE(before);
    // A picture that is not square ends silently.
    CImpView* wide = p.Open(Pattern(64, 32), "wide");
    Messages().Clear();
    const int runs = p.xcfRuns;
    EXPECT_EQ(wide->OnXAngleCorre(), nullptr);
    EXPECT_EQ(p.xcfRuns, runs);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kFtUnequalSizeMessage});
}

// The default line of a 64-wide picture is 32 long: "Update" with 100 gives
// 3.125 A per pixel, handed on to the FT window; a second Calib. shows the
// same dialog; Close ends the mode.
TEST(ImportedWindow, CalibrationFromTheLine)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(64, 64), "pat");
    FtView* ft = w->OnFtIft();
    ASSERT_NE(ft, nullptr);
    ft->OnMask();  // without a pixel size: no CTF controls
    EXPECT_FALSE(ft->MaskDialog()->Control(CMDialog::IDC_SHOW)->isEnabled());
    w->OnCalib();
    CDlgCalib* d = w->CalibDialog();
    ASSERT_TRUE(d->isVisible());
    EXPECT_EQ(w->calibMode, 1);
    w->grab();  // a repaint puts the line back and shows its length
    EXPECT_EQ(d->StaticText(CDlgCalib::IDC_LINE)->text(), "32.00");
    d->Field(CDlgCalib::IDC_REAL_LENGTH)->setText("100");
    d->OnOK();
    EXPECT_EQ(w->pixelSize, 3.125);
    EXPECT_EQ(ft->pixelSize, 3.125);
    // The FT window's open mask dialog has its CTF controls now.
    EXPECT_TRUE(ft->MaskDialog()->Control(CMDialog::IDC_SHOW)->isEnabled());
    EXPECT_EQ(d->Field(CDlgCalib::IDC_REAL_LENGTH)->text().toDouble(), 100.0);
    w->OnCalib();
    EXPECT_TRUE(d->isVisible());

    // Dragging end 2 to (40, 40): 8^2 + 24^2 ... from (16, 32): sqrt(24^2 + 8^2).
    w->PressAt(48, 33);
    EXPECT_EQ(w->dragEnd1, 1);
    w->DragTo(40, 40);
    EXPECT_EQ(w->lineX1, 40);
    EXPECT_EQ(w->lineY1, 40);
    // Out of the picture: released at the last place inside.
    w->DragTo(70, 40);
    EXPECT_EQ(w->dragEnd1, 0);
    EXPECT_EQ(w->lineX1, 40);
    w->grab();
    EXPECT_EQ(d->StaticText(CDlgCalib::IDC_LINE)->text(), "25.30");
    // Zero length: Update keeps the pixel size.
    w->lineX1 = w->lineX0;
    w->lineY1 = w->lineY0;
    d->OnOK();
    EXPECT_EQ(w->pixelSize, 3.125);

    d->OnCancel();
    EXPECT_EQ(w->calibMode, 0);
    EXPECT_FALSE(d->isVisible());
}

// Sampling from the dialog's start (256, magnification 1, centred) gives the
// middle of a 512 picture; the new window is outside the table, linked both
// ways, and a second sampling replaces it.
TEST(ImportedWindow, SamplingMakesALinkedWindow)
{
    ImpProgram p;
    CDIB big;
    big.Create(512, 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            big.GetBits()[y * 512 + x] = static_cast<uint8_t>((x * 3 + y * 5) % 256);
    CImpView* w = p.Open(big, "big");
    w->pixelSize = 2.0;
    std::string name;
    ImpPrompts().sampling = [&](CDlgSmpl& d) {
        d.show();  // the dialog's start
        name = d.Field(CDlgSmpl::IDC_NEW_NAME)->text().toStdString();
        d.OnOkButton();
        return d.result() == QDialog::Accepted;
    };
    CImpView* s = w->OnSampling();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(name, "Smpl_big");
    EXPECT_EQ(s->windowTitle(), "Smpl_big");
    EXPECT_EQ(s->name, "");
    EXPECT_EQ(s->outsideTable, 1);
    EXPECT_EQ(s->SamplingSource(), w);
    EXPECT_EQ(w->SampledWindow(), s);
    EXPECT_EQ(s->pixelSize, 2.0);
    EXPECT_EQ(s->m_dib.Width(), 256);
    EXPECT_EQ(p.run.View().importWindows.OpenCount(), 1);
    for (int y = 0; y < 256; y += 17)
        for (int x = 0; x < 256; x += 13)
            ASSERT_EQ(s->m_dib.GetBits()[y * 256 + x], big.GetBits()[(y + 128) * 512 + x + 128]);

    QPointer<CImpView> first = s;
    CImpView* again = w->OnSampling();
    EXPECT_FALSE(first);
    delete again->parentWidget();
    EXPECT_EQ(w->SampledWindow(), nullptr);
    EXPECT_NE(w->OnSampling(), nullptr);
}

TEST(ImportedWindow, RotateImageOpensTest)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(32, 32), "pat");
    ImpPrompts().rotation = [](CDlg_Img_Rot& d) {
        d.m_angle = 90;
        return true;
    };
    const int slot = w->OnRotateImage();
    ASSERT_EQ(slot, 1);
    auto* r = dynamic_cast<CImpView*>(p.run.View().importWindows.At(slot));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->windowTitle(), "Test");
    const auto mean = static_cast<uint8_t>(Image_Mean(w->m_dib));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(r->m_dib.GetBits()[y * 32 + x], y == 0 ? mean : w->m_dib.GetBits()[x * 32 + 32 - y]);
    ImpPrompts().rotation = [](CDlg_Img_Rot&) { return false; };
    EXPECT_EQ(w->OnRotateImage(), -1);
}

TEST(ImportedWindow, ExportAlignAndMeasureWindow)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(32, 16), "pat");
    std::filesystem::create_directories(p.run.dir.path() / "out");
    std::string target = (p.run.dir.path() / "out" / "pat.BMP").string();
    ImpPrompts().bmpPath = [&](QWidget*, const std::string&) { return target; };
    w->OnExportBmp256gray();
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_EQ(p.run.app.exportFolder, (p.run.dir.path() / "out").string() + "/");
    CDIB back;
    ASSERT_TRUE(back.Read(std::filesystem::path(target)));
    EXPECT_EQ(back.ToBmpBytes(), w->m_dib.ToBmpBytes());
    target = (p.run.dir.path() / "missing" / "x.BMP").string();
    w->OnExportBmp256gray();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kImpExportOpenMessage) + "\n" + target + "\nNo such file or directory"});

    // Align: FT window at +10/+10, then the auto-correlation 10 lower.
    FtView* ft = w->OnFtIft();
    FtView* ac = w->OnACorre();
    ASSERT_TRUE(ft && ac);
    w->parentWidget()->move(200, 100);
    ac->OnAlign();  // no parent FtView: the image window arranges the family
    EXPECT_EQ(ft->parentWidget()->pos(), QPoint(210, 110));
    EXPECT_EQ(ac->parentWidget()->pos(), QPoint(210, 120));

    const int slot = OpenMeasureWindow(p.run.View(), Pattern(20, 10), 0.8);
    auto* m = dynamic_cast<CImpView*>(p.run.View().importWindows.At(slot));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->windowTitle(), "Measure");
    EXPECT_EQ(m->name, "Measure");
    EXPECT_EQ(m->m_dib.Width(), 40);
    EXPECT_EQ(m->pixelSize, 0.4);
    EXPECT_EQ(m->calibMode, 1);
    EXPECT_TRUE(m->CalibDialog()->isVisible());
    EXPECT_EQ(m->CalibDialog()->StaticText(CDlgCalib::IDC_REAL_LABEL)->text(), "Length (mm) = ");
}

// The FT window's own correlations: A.Corre. of reciprocal data is refused
// after the size message; X.Corre. of a real window with itself is its
// A.Corre.
TEST(ImportedWindow, FtWindowCorrelations)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(64, 64), "pat");
    FtView* ft = w->OnFtIft();
    ASSERT_NE(ft, nullptr);
    Messages().Clear();
    EXPECT_EQ(ft->OnACorre(), nullptr);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kFtAcfReciprocalMessage});
    Messages().Clear();
    EXPECT_EQ(ft->OnXCorre(), nullptr);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kFtXcfReciprocalMessage});

    FtView* real = ft->OnFtIft();
    ASSERT_NE(real, nullptr);
    FtView* ac = real->OnACorre();
    ASSERT_NE(ac, nullptr);
    EXPECT_EQ(ac->windowTitle().toStdString(), "pat+FT-FT+ACF 0, 0");
    EXPECT_EQ(real->AutoCorrelationChild(), ac);
    real->parentWidget()->raise();
    p.partner = 1;  // images: pat; FT windows: this one, its A.Corre.
    FtView* xc = real->OnXCorre();
    ASSERT_NE(xc, nullptr);
    EXPECT_EQ(xc->windowTitle().toStdString(), "pat+FT-FT+XCF");
    for (std::size_t i = 0; i < ac->data.Size(); ++i)
        ASSERT_NEAR(ShownValue(xc->data, i), ShownValue(ac->data, i), 1e-3 * std::fabs(ac->data.displayMax));
}

// The dialog itself: on a 600 x 600 picture, 1024 raises the magnification;
// magnification 1.0 and Enter lower the size to 512 and keep the dialog
// open; a line step moves the region by 5, a page step not at all.
TEST(ImportedWindow, SamplingDialogRules)
{
    ImpProgram p;
    CDIB src;
    src.Create(600, 600);
    CDlgSmpl d(nullptr, &src);
    d.show();
    EXPECT_EQ(d.state.size, 256);
    EXPECT_EQ(d.state.left, (600 - 256) / 2);
    auto* list = d.findChild<QComboBox*>("combo1220");
    ASSERT_NE(list, nullptr);
    list->setCurrentIndex(3);
    d.OnSizeChanged();
    EXPECT_EQ(d.state.size, 1024);
    EXPECT_DOUBLE_EQ(d.state.mag, 1024.0 / 600.0);
    d.Field(CDlgSmpl::IDC_MAG)->setText("1.0");
    d.OnEnter();
    EXPECT_EQ(d.state.size, 512);
    EXPECT_EQ(list->currentText(), "512x512");
    EXPECT_TRUE(d.isVisible());
    const int left = d.state.left;
    d.ScrollLine(true, 1);
    EXPECT_EQ(d.state.left, std::min(left + 5, d.state.rangeX));
    d.ScrollLine(true, -1);
    EXPECT_EQ(d.state.left, left);
    auto* bar = d.findChild<QScrollBar*>("scroll1222");
    ASSERT_NE(bar, nullptr);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(d.state.left, left);
    // Out of range: the dialog's range message and the dialog stays open.
    d.Field(CDlgSmpl::IDC_MAG)->setText("200");
    Messages().Clear();
    d.OnOkButton();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Messages().Texts().size(), 1u);
    d.reject();
}

// The window with its menu, a correlation map, the calibration line and the
// dialogs, for looking at.
TEST(ImportedWindow, Screenshot)
{
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    ImpProgram p;
    const int n = 256;
    const CDIB lattice = LatticePicture(n);
    CImpView* w = p.Open(lattice, "lattice");
    CImpView* moved = p.Open(lattice, "lattice moved");
    moved->parentWidget()->move(700, 420);
    w->parentWidget()->raise();
    p.partner = 0;
    FtView* xc = w->OnXCorre();
    ASSERT_NE(xc, nullptr);
    xc->parentWidget()->move(400, 100);
    w->parentWidget()->raise();
    w->OnCalib();
    w->CalibDialog()->move(720, 120);
    CDlgXCF xcf(w);
    CImpView::Collect_Partners(w, n, n, xcf.imageWindows, xcf.ftWindows);
    xcf.title = "lattice";
    xcf.show();
    xcf.move(720, 260);
    auto grabScreen = [&](const char* name) {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(QString("%1/%2.png").arg(dir, name));
    };
    grabScreen("impview_xcf");
    xcf.hide();
    // The context menu, open over the picture.
    QTimer::singleShot(300, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* process = menu->actions().front();
        menu->setActiveAction(process);
        process->menu()->popup(menu->mapToGlobal(menu->actionGeometry(process).topRight()));
        QTimer::singleShot(300, [&, menu] {
            grabScreen("impview_menu");
            menu->close();
        });
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(60, 60), w->mapToGlobal(QPoint(60, 60)));
    QCoreApplication::sendEvent(w, &menuEvent);
    CDlgLP ask(w);
    ask.show();
    ask.move(720, 260);
    grabScreen("impview_lp");
    ask.hide();
    Write_Line_Profile(QString("%1/impview_profile.txt").arg(dir).toStdString(), xc->data,
                       xc->data.ny / 2 + xc->data.peakY, xc->data.nx / 2 + xc->data.peakX);

    // The sampling dialog at its start, then at magnification 2 moved by
    // the scroll bars; and a picture turned by 30 degrees.
    CDlgSmpl smpl(w, &w->m_dib);
    smpl.sourceName = "lattice";
    smpl.newName = "Smpl_lattice";
    smpl.show();
    smpl.move(720, 260);
    smpl.Field(CDlgSmpl::IDC_MAG)->setText("2");
    smpl.OnEnter();
    smpl.ScrollLine(true, 1);
    smpl.ScrollLine(false, -1);
    ImpPrompts().rotation = [](CDlg_Img_Rot& d) {
        d.m_angle = 30;
        return true;
    };
    w->OnRotateImage();
    grabScreen("impview_sampling");
}

// The Enter key, pressed in the magnification field, checks the size once:
// on a 200 x 200 picture, 1024 at magnification 1.0 goes down one step to
// 512, not two.
TEST(ImportedWindow, SamplingEnterKeyStepsTheSizeOnce)
{
    ImpProgram p;
    CDIB src;
    src.Create(200, 200);
    CDlgSmpl d(nullptr, &src);
    d.show();
    auto* list = d.findChild<QComboBox*>("combo1220");
    ASSERT_NE(list, nullptr);
    list->setCurrentIndex(3);
    d.OnSizeChanged();
    ASSERT_EQ(d.state.size, 1024);
    QLineEdit* mag = d.Field(CDlgSmpl::IDC_MAG);
    mag->setText("1.0");
    mag->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(mag, &press);
    EXPECT_EQ(d.state.size, 512);
    EXPECT_EQ(list->currentText(), "512x512");
    EXPECT_TRUE(d.isVisible());
    // Enter on another control reads and checks the fields just the same.
    mag->setText("0.9");
    QAbstractButton* smooth = d.Control(CDlgSmpl::IDC_SMOOTH);
    smooth->setFocus();
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(smooth, &again);
    EXPECT_EQ(d.state.mag, 0.9);
    EXPECT_EQ(d.state.size, 256);
    EXPECT_TRUE(d.isVisible());
    d.reject();
}

// FT/IFT of a 500 x 400 picture: the size message, then the transform
// window all the same (the discrete transform).
TEST(ImportedWindow, FtOfAnUnsuitableSizeStillOpens)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(500, 400), "odd");
    Messages().Clear();
    FtView* ft = w->OnFtIft();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kFtSizeNotEffectiveMessage});
    ASSERT_NE(ft, nullptr);
    EXPECT_EQ(ft->data.nx, 500);
    EXPECT_EQ(ft->data.ny, 400);
    EXPECT_EQ(ft->DataKind(), kFtImageTransform);
    EXPECT_EQ(ft->windowTitle().toStdString(), "odd+FT");
}

// FT/IFT of a camera-size picture when its arrays cannot be allocated: the
// command ends with the memory message and leaves no window; the program
// goes on, and with the memory there the same command opens the transform
// (the general-size FFT, no size limit of the GPU DFT).
TEST(ImportedWindow, FtWithoutMemoryEndsTheCommandWithAMessage)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(1500, 1100), "camera");
    ASSERT_NE(w, nullptr);
    Messages().Clear();
    {
        // The picture's arrays are 13.2 MB each.
        const orvane_test::AllocationLimit limit(8u << 20);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_FT_IFT));
        EXPECT_GT(orvane_test::AllocationLimit::Refused(), 0);
    }
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kFtSizeNotEffectiveMessage, kNoMemoryMessage}));
    EXPECT_EQ(w->FtWindow(), nullptr);
    Messages().Clear();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_FT_IFT));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kFtSizeNotEffectiveMessage});
    ASSERT_NE(w->FtWindow(), nullptr);
    EXPECT_EQ(w->FtWindow()->data.nx, 1500);
    EXPECT_EQ(w->FtWindow()->windowTitle().toStdString(), "camera+FT");
}

// A closed result window of an imported picture gives the active-view role
// back to the main view, not to the picture's window.
TEST(ImportedWindow, ClosingAResultWindowActivatesTheMainView)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(32, 32), "pat");
    QPointer<FtView> ft = w->OnFtIft();
    ASSERT_TRUE(ft);
    ASSERT_EQ(p.run.Active(), ft.data());
    ft->parentWidget()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.run.Active(), static_cast<CView*>(&p.run.View()));
    EXPECT_EQ(w->FtWindow(), nullptr);
    // The image window itself still works.
    EXPECT_NE(w->OnACorre(), nullptr);
}

// A real length of 0 or less is refused with a message: the pixel size (and
// the FT window's) stays, no negative size reaches the other windows.
TEST(ImportedWindow, CalibrationRefusesARealLengthOfZeroOrLess)
{
    ImpProgram p;
    CImpView* w = p.Open(Pattern(64, 64), "pat");
    FtView* ft = w->OnFtIft();
    ASSERT_NE(ft, nullptr);
    w->OnCalib();
    CDlgCalib* d = w->CalibDialog();
    ASSERT_NE(d, nullptr);
    w->grab();
    QPushButton* update = nullptr;
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == "Update")
            update = b;
    ASSERT_NE(update, nullptr);
    d->Field(CDlgCalib::IDC_REAL_LENGTH)->setText("100");
    update->click();
    ASSERT_EQ(w->pixelSize, 3.125);
    for (const char* typed : {"0", "-50", "-0.001"}) {
        SCOPED_TRACE(typed);
        Messages().Clear();
        d->Field(CDlgCalib::IDC_REAL_LENGTH)->setText(typed);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(d->Field(CDlgCalib::IDC_REAL_LENGTH), &press);
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kCalibRealLengthMessage});
        EXPECT_EQ(w->pixelSize, 3.125);
        EXPECT_EQ(ft->pixelSize, 3.125);
        // The field shows again what the line covers.
        EXPECT_EQ(d->Field(CDlgCalib::IDC_REAL_LENGTH)->text().toDouble(), 100.0);
    }
    d->OnCancel();
}

// Windows made from a minimised picture, and a picture larger than the main
// view, open whole inside the view: caption, close box and borders in sight.
TEST(ImportedWindow, ResultWindowsOpenWholeInsideTheView)
{
    ImpProgram p;
    QCoreApplication::processEvents();
    const QRect view = p.run.View().viewport()->rect();
    CImpView* w = p.Open(Pattern(256, 256), "small");
    ASSERT_NE(w, nullptr);
    auto* source = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    ASSERT_NE(source, nullptr);
    source->showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(source->isMinimized());
    // Minimised, its frame lies along the bottom edge of the view.
    EXPECT_GT(source->y() + 10 + 256, view.bottom());
    p.run.app.ActivateView(w);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_PROCESS_FT_IFT));
    ASSERT_NE(w->FtWindow(), nullptr);
    const QWidget* ft = w->FtWindow()->parentWidget();
    EXPECT_TRUE(view.contains(ft->geometry())) << "the transform of a minimised picture";
    EXPECT_EQ(w->FtWindow()->size(), QSize(256, 256));

    // A camera picture larger than the view (1200 x 800 main window).
    CImpView* big = p.Open(Pattern(1500, 1100), "camera");
    ASSERT_NE(big, nullptr);
    const QWidget* frame = big->parentWidget();
    EXPECT_TRUE(view.contains(frame->geometry())) << "fitted to the view";
    EXPECT_EQ(frame->size(), frame->size().boundedTo(view.size()));
    EXPECT_LT(big->width(), 1500);
}

// Turning a large picture is a run: the progress dialog shows while its
// bands of rows go, Cancel in the abort box stops it, and no window opens.
TEST(ImportedWindow, CancelStopsTheRotationOfALargePicture)
{
    ImpProgram p;
    const int w = 4096, h = 2560;
    CImpView* src = p.Open(Pattern(w, h), "big");
    ASSERT_NE(src, nullptr);
    ASSERT_LT(kRotateBandPixels / w, h / 2);  // a few bands
    ImpPrompts().rotation = [](CDlg_Img_Rot& d) {
        d.m_angle = 30;
        return true;
    };
    p.run.app.abortMode = 2;
    const int open = p.run.View().importWindows.OpenCount();
    {
        orvane_test::CancelAt user(1);
        p.run.app.ActivateView(src);
        ASSERT_TRUE(src->OnCmdMsg(ID_PROCESS_ROTATE_IMAGE, true));
        EXPECT_TRUE(user.clicked);
        EXPECT_TRUE(user.progressShown);
    }
    EXPECT_EQ(p.run.View().importWindows.OpenCount(), open);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_EQ(orvane_test::ShownCalcBox(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    EXPECT_TRUE(Messages().Texts().empty());
}

// The FT of a picture past the sizes of the fast transforms is a run: the
// progress dialog shows, Cancel in the abort box stops it and no transform
// window opens; let go on, the same command opens it.
TEST(ImportedWindow, CancelStopsTheTransformOfALargePicture)
{
    ImpProgram p;
    const int w = 1500, h = 1100;
    CImpView* src = p.Open(Pattern(w, h), "big");
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(TransformTakesLong(w, h, false));
    p.run.app.abortMode = 2;
    {
        orvane_test::CancelAt user(2);
        p.run.app.ActivateView(src);
        ASSERT_TRUE(src->OnCmdMsg(ID_PROCESS_FT_IFT, true));
        EXPECT_TRUE(user.clicked);
        EXPECT_TRUE(user.progressShown);
    }
    EXPECT_EQ(src->FtWindow(), nullptr);
    EXPECT_EQ(orvane_test::ShownProgress(), nullptr);
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    Messages().Clear();  // the size check's note
    {
        orvane_test::CancelAt nobody(-1);
        ASSERT_TRUE(src->OnCmdMsg(ID_PROCESS_FT_IFT, true));
        EXPECT_TRUE(nobody.progressShown);
    }
    ASSERT_NE(src->FtWindow(), nullptr);
    EXPECT_EQ(src->FtWindow()->data.nx, w);
}
