// Import Image through the main view, the imported-image window, its
// Fourier-transform window and the transform window's own commands and
// dialogs.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "tests/support/disk_full.h"
#include "havrel/core/dib.h"
#include "havrel/core/file_util.h"
#include "havrel/core/ui/dialogt.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imageproc/image_import.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "allocation_limit.h"
#include "recording_message_sink.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/tiff_bytes.h"
#include "tests/imageproc/ui/imageproc_program.h"
#include "tests/core/ui/save_question.h"

using orvane_test::Messages;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Program {
    Program() : run({.services = ImageProcServices(service)})
    {
        run.Frame().resize(1000, 700);
        run.Frame().show();
        service.SetChooser([this](QWidget*, const std::string& folder) {
            ++chooserCalls;
            lastFolder = folder;
            return nextPath;
        });
    }
    // An 8-bit 64 x 64 BMP of a cosine of 3 cycles across and 2 down.
    std::string WriteCosineBmp(const std::string& name)
    {
        CDIB d;
        d.Create(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                d.GetBits()[y * d.Stride() + x] =
                    static_cast<uint8_t>(128.0 + 100.0 * std::cos(2.0 * kPi * (3.0 * x + 2.0 * y) / 64.0));
        const std::filesystem::path p = run.dir.path() / name;
        d.Write(p);
        return p.string();
    }
    CImpView* Imported(int slot) { return dynamic_cast<CImpView*>(run.View().importWindows.At(slot)); }
    bool Import(const std::string& path)
    {
        nextPath = path;
        return run.Frame().Dispatch(ID_IMPORT_IMAGE);
    }
    // Imports `path` from the menu into a new window; where none opens, a
    // failure that says what the program said instead.
    ::testing::AssertionResult Opens(const std::string& path)
    {
        const int before = run.View().importWindows.OpenCount();
        if (!Import(path))
            return ::testing::AssertionFailure() << "Import Image was not dispatched";
        if (run.View().importWindows.OpenCount() == before + 1)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no window opened for " << path << "; the program said "
                                             << orvane_test::SaidSoFar();
    }

    CImageProcService service;
    StartedProgram run;
    std::string nextPath;
    std::string lastFolder;
    int chooserCalls = 0;
};

} // namespace

TEST(ImportImage, OpensAWindowInTheFirstFreeSlot)
{
    Program p;
    p.run.app.importFolder = "/nowhere";
    const std::string path = p.WriteCosineBmp("cosine.bmp");
    ASSERT_TRUE(p.Opens(path));
    EXPECT_EQ(p.lastFolder, "/nowhere");
    EXPECT_EQ(p.run.app.importFolder, p.run.dir.path().string());
    CImpView* w = p.Imported(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "cosine");
    EXPECT_EQ(w->name, "cosine");
    EXPECT_EQ(w->slot, 0);
    EXPECT_EQ(w->size(), QSize(64, 64));
    EXPECT_EQ(w->lineX0, 16);
    EXPECT_EQ(w->lineY0, 32);
    EXPECT_EQ(w->lineX1, 48);
    EXPECT_EQ(w->lineY1, 32);
    EXPECT_EQ(p.run.Active(), w);
    EXPECT_TRUE(Messages().Texts().empty());

    // Cancel: nothing opens; a refused file: its message and no window, the
    // folder is still taken.
    p.Import("");
    EXPECT_EQ(p.run.View().importWindows.OpenCount(), 1);
    std::filesystem::create_directories(p.run.dir.path() / "sub");
    std::ofstream(p.run.dir.path() / "sub" / "x.tiff") << "x";
    p.Import((p.run.dir.path() / "sub" / "x.tiff").string());
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kImportFormatMessage});
    EXPECT_EQ(p.run.View().importWindows.OpenCount(), 1);
    EXPECT_EQ(p.run.app.importFolder, (p.run.dir.path() / "sub").string());

    // Closing the window frees its slot.
    delete w->parentWidget();
    EXPECT_EQ(p.run.View().importWindows.OpenCount(), 0);
}

// A picture the memory cannot hold is said to be so, not to be a file that
// cannot be opened or loaded: a 16-bit TIFF (whose decoder reports its own
// failed allocation as an empty picture) and an 8-bit BMP; no window opens.
TEST(ImportImage, APictureBeyondTheMemoryLeftIsSaidToBeSo)
{
    Program p;
    constexpr int kSide = 2048;
    const std::filesystem::path tif = p.run.dir.path() / "large.tif";
    {
        const std::vector<uint8_t> bytes =
            orvane_test::Tiff(kSide, kSide, 16, 1, std::vector<unsigned>(std::size_t{kSide} * kSide, 40000));
        std::ofstream(tif, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    const std::filesystem::path bmp = p.run.dir.path() / "large.bmp";
    {
        CDIB d;
        ASSERT_TRUE(d.Create(kSide, kSide));
        ASSERT_TRUE(d.Write(bmp));
    }
    for (const std::filesystem::path& file : {tif, bmp}) {
        Messages().Clear();
        {
            const orvane_test::AllocationLimit limit(1u << 20);
            p.Import(file.string());
            EXPECT_GT(orvane_test::AllocationLimit::Refused(), 0) << file;
        }
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kImportMemoryMessage}) << file;
        EXPECT_EQ(p.run.View().importWindows.OpenCount(), 0) << file;
        // With the memory back, the same file opens.
        Messages().Clear();
        p.Import(file.string());
        EXPECT_TRUE(Messages().Texts().empty()) << file;
        ASSERT_EQ(p.run.View().importWindows.OpenCount(), 1) << file;
        delete p.Imported(0)->parentWidget();
    }
}

TEST(ImportImage, ThirtyWindowsAreTheLimit)
{
    Program p;
    std::vector<uint8_t> pixels(8 * 4, 9);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(OpenImageWindowFromData(p.run.View(), pixels.data(), "R", 8, 4), i);
    Messages().Clear();
    p.Import(p.WriteCosineBmp("c.bmp"));
    EXPECT_EQ(p.chooserCalls, 0);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kImportTooManyWindows});
    EXPECT_EQ(OpenImageWindowFromData(p.run.View(), pixels.data(), "R", 8, 4), -1);
    EXPECT_EQ(OpenImageWindowFromFile(p.run.View(), "best", p.nextPath, 0.5), -1);
    delete p.Imported(3)->parentWidget();
    EXPECT_EQ(OpenImageWindowFromFile(p.run.View(), "best", p.nextPath, 0.98765), 3);
    EXPECT_EQ(p.Imported(3)->windowTitle(), "best 0.9877");
    EXPECT_EQ(p.Imported(3)->name, "best");
}

// FT/IFT of the imported cosine: a spectrum with offset 450 and gain 3 and
// two bright spots at +-(3, 2) about the centre; FT/IFT again replaces it;
// FT/IFT of the spectrum gives the picture back.
TEST(FtWindow, TransformsOfAnImportedImage)
{
    Program p;
    ASSERT_TRUE(p.Opens(p.WriteCosineBmp("cosine.bmp")));
    CImpView* imp = p.Imported(0);
    ASSERT_NE(imp, nullptr);
    FtView* ft = imp->OnFtIft();
    ASSERT_NE(ft, nullptr);
    EXPECT_EQ(ft->DataKind(), kFtImageTransform);
    EXPECT_EQ(ft->data.displayOffset, 450);
    EXPECT_EQ(ft->data.displayGain, 3.0);
    EXPECT_EQ(ft->windowTitle(), "cosine+FT");
    EXPECT_EQ(ft->size(), QSize(64, 64));
    // The place asked for, 10 pixels right of and below the picture, would
    // cover the picture's caption: a caption further down the diagonal.
    EXPECT_EQ(ft->parentWidget()->pos(), imp->parentWidget()->pos() + QPoint(34, 34));
    EXPECT_EQ(p.run.Active(), ft);
    // Bitmap row y is array row y: the spots sit at (32 +- 3, 32 +- 2).
    const CDIB& pic = ft->Picture();
    auto at = [&](int x, int y) { return int(pic.GetBits()[y * pic.Stride() + x]); };
    EXPECT_EQ(at(35, 34), 255);
    EXPECT_EQ(at(29, 30), 255);
    EXPECT_EQ(at(35, 30), 0);
    EXPECT_EQ(at(10, 50), 0);

    QPointer<FtView> first = ft;
    FtView* again = imp->OnFtIft();
    EXPECT_FALSE(first);
    ASSERT_NE(again, nullptr);

    FtView* back = again->OnFtIft();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->DataKind(), kFtRealImage);
    EXPECT_EQ(back->windowTitle(), "cosine+FT-FT");
    EXPECT_EQ(back->ParentFt(), again);
    EXPECT_EQ(again->FtChild(), back);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 5)
            EXPECT_NEAR(ShownValue(back->data, y * 64 + x), imp->m_dib.GetBits()[y * imp->m_dib.Stride() + x], 1e-3);
    // On a real image the menu offers no C/B or Mask, and they do nothing;
    // under "Process" only FT/IFT and the two correlations.
    EXPECT_EQ(back->ContextMenuEntries(),
              (std::vector<std::string>{"Process/FT/IFT", "Process/A.Corre.", "Process/X.Corre.",
                                        "Export/Export BMP (256 gray)", "Align"}));
    back->OnContrastBrightness();
    back->OnMask();
    EXPECT_FALSE(back->CbDialog()->isVisible());
    EXPECT_FALSE(back->MaskDialog()->isVisible());
    // Closing the parent leaves the child open with its link cleared.
    delete again->parentWidget();
    EXPECT_EQ(back->ParentFt(), nullptr);
    EXPECT_EQ(imp->FtWindow(), nullptr);
}

TEST(FtWindow, ContrastBrightnessDialogRendersAgain)
{
    Program p;
    ASSERT_TRUE(p.Opens(p.WriteCosineBmp("cosine.bmp")));
    FtView* ft = p.Imported(0)->OnFtIft();
    ASSERT_NE(ft, nullptr);
    ft->OnContrastBrightness();
    CBDialog* cb = ft->CbDialog();
    ASSERT_TRUE(cb->isVisible());
    EXPECT_EQ(cb->Field(CBDialog::IDC_BRIGHTNESS)->text(), "450");
    EXPECT_EQ(cb->Field(CBDialog::IDC_CONTRAST)->text(), "3");
    ShotIfAsked(cb, "cb_dialog");
    // Brightness 0 lifts the dark background.
    cb->Field(CBDialog::IDC_BRIGHTNESS)->setText("0");
    cb->OnOK();
    EXPECT_EQ(ft->data.displayOffset, 0);
    const CDIB& pic = ft->Picture();
    EXPECT_EQ(pic.GetBits()[50 * pic.Stride() + 10], LogGrey(ShownValue(ft->data, 50 * 64 + 10), ft->data.displayMax, 3.0, 0));
    cb->Field(CBDialog::IDC_BRIGHTNESS)->setText("-490");
    cb->OnSpinBrightness(+1);
    EXPECT_EQ(ft->data.displayOffset, -500);
    cb->OnSpinBrightness(+1);
    EXPECT_EQ(ft->data.displayOffset, -500);
    cb->Field(CBDialog::IDC_CONTRAST)->setText("250");
    cb->OnOK();
    EXPECT_EQ(ft->data.displayGain, 250.0);
    cb->OnSpinContrast(-1);
    EXPECT_EQ(ft->data.displayGain, 200.0);
    cb->OnCancel();
    EXPECT_FALSE(cb->isVisible());
}

TEST(FtWindow, MaskDialogAddsEditsAndAppliesMasks)
{
    Program p;
    ASSERT_TRUE(p.Opens(p.WriteCosineBmp("cosine.bmp")));
    FtView* ft = p.Imported(0)->OnFtIft();
    ASSERT_NE(ft, nullptr);
    ft->OnMask();
    CMDialog* md = ft->MaskDialog();
    ASSERT_TRUE(md->isVisible());
    EXPECT_EQ(ft->maskMode, 1);
    EXPECT_FALSE(md->EditShown(CMDialog::IDC_SIZE));
    EXPECT_TRUE(md->Control(CMDialog::IDC_EDIT)->isChecked());
    // In Edit mode a click adds nothing.
    ft->ClickAt(35, 34);
    EXPECT_EQ(ft->masks.Count(), 0);
    md->Field(CMDialog::IDC_SIZE)->setText("4");
    md->Control(CMDialog::IDC_PAIR)->click();
    EXPECT_EQ(md->m_size, 10);  // Pair sets 10
    EXPECT_TRUE(md->EditShown(CMDialog::IDC_SIZE));
    md->Field(CMDialog::IDC_SIZE)->setText("3");
    // The spot at display (35, 34) is client (35, 64 - 1 - 34).
    ft->ClickAt(35, 29);
    ASSERT_EQ(ft->masks.Count(), 1);
    EXPECT_EQ(ft->masks.masks[0].radius, 3);
    EXPECT_TRUE(md->EditShown(CMDialog::IDC_POSX));
    EXPECT_EQ(md->Field(CMDialog::IDC_POSX)->text(), "3");
    ShotIfAsked(p.run.View().viewport(), "mask_window");
    ShotIfAsked(md, "mask_dialog");

    FtView* child = nullptr;
    md->Button(CMDialog::IDC_APPLY)->click();
    child = ft->MaskChild();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->windowTitle(), "Mask ");
    EXPECT_EQ(child->MaskSource(), ft);
    // Both Friedel mates pass, the zero frequency does not.
    // Client (35, 29) is frequency (3, -2) about (32, 31): column 3, row 2;
    // its mate column 61, row 62.
    for (std::size_t spot : {std::size_t{2 * 64 + 3}, std::size_t{62 * 64 + 61}}) {
        EXPECT_GT(std::fabs(ft->data.re[spot]), 40.0) << spot;
        EXPECT_EQ(child->data.re[spot], ft->data.re[spot]) << spot;
        EXPECT_EQ(child->data.im[spot], ft->data.im[spot]) << spot;
    }
    EXPECT_EQ(child->data.re[0], 0.0);
    // Its transform back is the cosine without its mean: real up to rounding.
    FtView* filtered = child->OnFtIft();
    ASSERT_NE(filtered, nullptr);
    double imagMax = 0.0;
    for (double v : filtered->data.im)
        imagMax = std::max(imagMax, std::fabs(v));
    EXPECT_LT(imagMax, 1e-3);
    EXPECT_NEAR(filtered->data.re[0], 100.0, 1.0);  // the 8-bit picture's cosine

    // Edit: Enter after typing Pos.X 20 moves the centre to x = 32 + 20.
    md->Control(CMDialog::IDC_EDIT)->click();
    md->Field(CMDialog::IDC_POSX)->setText("20");
    md->OnOK();
    EXPECT_EQ(ft->masks.masks[0].cx, 52);
    // The size spin stops at 1.
    for (int i = 0; i < 5; ++i)
        md->OnSpin(CMDialog::IDC_SPIN_SIZE, +1);
    EXPECT_EQ(ft->masks.masks[0].radius, 1);
    md->OnCancel();
    EXPECT_EQ(ft->maskMode, -1);
    EXPECT_EQ(ft->masks.Count(), 1);
    // Applying again replaces the mask child.
    QPointer<FtView> old = child;
    ft->Make_Mask_View();
    EXPECT_FALSE(old);
}

// The CTF overlay from the TEM condition: "Show " with 1 A pixels on a
// 64-pixel window makes a table of 54 values at 1/64 per angstrom and draws
// 27 of them; the CTF mask adds the defocus to the masked window's caption.
TEST(FtWindow, CtfOverlayAndCtfMask)
{
    Program p;
    p.run.app.tem.defocus = -500.0;
    ASSERT_TRUE(p.Opens(p.WriteCosineBmp("cosine.bmp")));
    FtView* ft = p.Imported(0)->OnFtIft();
    ASSERT_NE(ft, nullptr);
    // Without a pixel size the CTF controls stay disabled.
    ft->OnMask();
    CMDialog* md = ft->MaskDialog();
    EXPECT_FALSE(md->Button(CMDialog::IDC_SHOW)->isEnabled());
    md->OnCancel();
    ft->pixelSize = 1.0;
    ft->OnMask();
    ASSERT_TRUE(md->Button(CMDialog::IDC_SHOW)->isEnabled());
    md->Button(CMDialog::IDC_SHOW)->click();
    EXPECT_EQ(ft->ctfOverlay, 1);
    EXPECT_EQ(md->Button(CMDialog::IDC_SHOW)->text(), "Hide");
    EXPECT_EQ(ft->ctf.m_count, 54);
    EXPECT_DOUBLE_EQ(ft->ctf.m_ctfStep, 1.0 / 64.0);
    EXPECT_EQ(ft->ctf.m_ctfDf, -500.0);
    ASSERT_EQ(ft->ctf.m_values.size(), 54u);
    EXPECT_EQ(ft->MarkerCurve().size(), 27u);
    // The curve starts at the centre and runs toward the marker end (right).
    EXPECT_EQ(ft->MarkerCurve().front(), QPoint(32, 32));
    EXPECT_EQ(ft->MarkerLine().back(), QPoint(59, 32));
    // Dragging the marker end to the top edge: the circle of radius 27.
    ft->PressAt(59, 32);
    EXPECT_TRUE(ft->Dragging());
    ft->DragTo(32, 0);
    ft->Release();
    EXPECT_EQ(ft->markerX, 27);
    EXPECT_EQ(ft->markerY, 0);
    EXPECT_LT(ft->MarkerCurve().back().y(), 32);

    md->Control(CMDialog::IDC_PAIR)->click();
    ft->ClickAt(35, 29);
    md->Control(CMDialog::IDC_CTF_ON)->click();
    md->Button(CMDialog::IDC_APPLY)->click();
    ASSERT_NE(ft->MaskChild(), nullptr);
    EXPECT_EQ(ft->MaskChild()->windowTitle(), "Mask -500");
    // Hidden overlay: no correction, the plain caption.
    md->Button(CMDialog::IDC_SHOW)->click();
    EXPECT_EQ(md->Button(CMDialog::IDC_SHOW)->text(), "Show");
    md->Button(CMDialog::IDC_APPLY)->click();
    EXPECT_EQ(ft->MaskChild()->windowTitle(), "Mask ");

    // "TEM" opens the TEM dialog; once its "Close" hid it, "TEM" shows it again.
    md->Button(CMDialog::IDC_TEM)->click();
    EXPECT_TRUE(md->TemDialog().isVisible());
    EXPECT_EQ(md->TemDialog().Button(CDialogT::IDCANCEL_BUTTON)->text(), "Close");
    md->TemDialog().Button(CDialogT::IDCANCEL_BUTTON)->click();
    EXPECT_FALSE(md->TemDialog().isVisible());
    md->Button(CMDialog::IDC_TEM)->click();
    EXPECT_TRUE(md->TemDialog().isVisible());
}

// Export BMP proposes "FT-" + the title, writes the picture as shown and
// takes the folder as the export folder; an unwritable path is reported.
// Align brings the parent window to this one's corner plus (10, 10).
TEST(FtWindow, ExportBmpAndAlign)
{
    Program p;
    ASSERT_TRUE(p.Opens(p.WriteCosineBmp("cosine.bmp")));
    FtView* ft = p.Imported(0)->OnFtIft();
    ASSERT_NE(ft, nullptr);
    std::string proposed;
    std::string target = (p.run.dir.path() / "out" / "spectrum.BMP").string();
    std::filesystem::create_directories(p.run.dir.path() / "out");
    ft->SetBmpChooser([&](QWidget*, const std::string& name) {
        proposed = name;
        return target;
    });
    ft->OnExportBmp256gray();
    EXPECT_EQ(proposed, "FT-cosine");
    EXPECT_EQ(p.run.app.exportFolder, (p.run.dir.path() / "out").string());
    CDIB written;
    ASSERT_TRUE(written.Read(std::filesystem::path(target)));
    EXPECT_EQ(written.ToBmpBytes(), ft->Picture().ToBmpBytes());
    EXPECT_TRUE(Messages().Texts().empty());
    target = (p.run.dir.path() / "missing" / "x.BMP").string();
    ft->OnExportBmp256gray();
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kFtExportOpenMessage) + "\n" + target + "\nNo such file or directory"});

    FtView* child = ft->OnFtIft();
    ASSERT_NE(child, nullptr);
    child->SetBmpChooser([&](QWidget*, const std::string& name) {
        proposed = name;
        return std::string();
    });
    child->OnExportBmp256gray();
    EXPECT_EQ(proposed, "FT-");  // a window made by FT/IFT of a window has no title
    child->parentWidget()->move(300, 200);
    child->OnAlign();
    EXPECT_EQ(ft->parentWidget()->pos(), QPoint(310, 210));
    // The family from (50, 60): the imported window, then the FT child, each
    // 10 pixels further right.
    ft->Arrange_Related_Windows(50, 60, nullptr);
    EXPECT_EQ(p.Imported(0)->parentWidget()->pos(), QPoint(60, 60));
    EXPECT_EQ(child->parentWidget()->pos(), QPoint(70, 60));
}

// The screen of an imported image with its transform, for looking at: a
// 256 x 256 16-bit TIFF of a square lattice with a slow background.
TEST(FtWindow, Screenshot)
{
    const char* dir = std::getenv("ORVANE_SHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "ORVANE_SHOT_DIR not set";
    Program p;
    const int n = 256;
    const CDIB lattice = LatticePicture(n);
    const std::filesystem::path path = p.run.dir.path() / "lattice.bmp";
    lattice.Write(path);
    ASSERT_TRUE(p.Opens(path.string()));
    FtView* ft = p.Imported(0)->OnFtIft();
    ASSERT_NE(ft, nullptr);
    ft->OnContrastBrightness();
    ft->CbDialog()->move(500, 100);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString("%1/import_ft_cb.png").arg(dir));
    ft->CbDialog()->OnCancel();
    ft->pixelSize = 0.5;
    ft->OnMask();
    ft->MaskDialog()->move(700, 100);
    ft->MaskDialog()->Control(CMDialog::IDC_PAIR)->click();
    ft->ClickAt(128 + 16, 127 - 16);
    ft->MaskDialog()->Button(CMDialog::IDC_SHOW)->click();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString("%1/import_ft_screen.png").arg(dir));
    ft->grab().save(QString("%1/ft_window.png").arg(dir));
}

// The BMP exports of the imported-image and FT windows, the name typed with
// another extension: the question about replacing a file is about the file
// written; No leaves it byte for byte, Yes replaces it.
TEST(FtWindow, ExportsAskAboutTheFileTheyWrite)
{
    Program p;
    ASSERT_TRUE(p.Opens(p.WriteCosineBmp("cosine.bmp")));
    CImpView* image = p.Imported(0);
    FtView* ft = image->OnFtIft();
    ASSERT_NE(ft, nullptr);
    const std::filesystem::path typed = p.run.dir.path() / "x.jpg", written = p.run.dir.path() / "x.jpg.BMP";
    orvane_test::ExpectAskedAboutTheFileWritten(typed, written, [&] { image->OnExportBmp256gray(); });
    orvane_test::ExpectAskedAboutTheFileWritten(typed, written, [&] { ft->OnExportBmp256gray(); });
}

// The FT window's Export BMP replaces the file as a whole or not at all: a
// write that fails on its way (a full disk) keeps the old picture.
TEST(FtWindow, AFailedExportKeepsTheOldFile)
{
    Program p;
    ASSERT_TRUE(p.Opens(p.WriteCosineBmp("cosine.bmp")));
    FtView* ft = p.Imported(0)->OnFtIft();
    ASSERT_NE(ft, nullptr);
    const std::filesystem::path target = p.run.dir.path() / "spectrum.BMP";
    const std::string old = "the old picture";
    orvane_test::WriteFileBytes(target, old);
    ft->SetBmpChooser([&](QWidget*, const std::string&) { return target.string(); });
    Messages().Clear();
    orvane_test::WithDiskFull([&] { ft->OnExportBmp256gray(); });
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kFtExportWriteMessage) + "\n" + target.string() +
                                                           "\nNo space left on device"});
    EXPECT_EQ(orvane_test::ReadFileBytes(target), old);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(p.run.dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(std::count(names.begin(), names.end(), "spectrum.BMP"), 1);
    for (const std::string& n : names)
        EXPECT_EQ(n.find(".spectrum.BMP."), std::string::npos) << n; // no temporary left
    // Written in full once the disk takes it.
    Messages().Clear();
    ft->OnExportBmp256gray();
    EXPECT_TRUE(Messages().Texts().empty());
    const std::vector<uint8_t> bytes = ft->Picture().ToBmpBytes();
    EXPECT_EQ(orvane_test::ReadFileBytes(target), std::string(bytes.begin(), bytes.end()));

    // The imported image's export on a full disk: the file opened well, so
    // the message says that it could not be written, and names it.
    CImpView* image = p.Imported(0);
    ImpPrompts().bmpPath = [&](QWidget*, const std::string&) { return target.string(); };
    orvane_test::WriteFileBytes(target, old);
    Messages().Clear();
    orvane_test::WithDiskFull([&] { image->OnExportBmp256gray(); });
    ImpPrompts().bmpPath = nullptr;
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{std::string(kCantWriteFileMessage) + "\n" + target.string() +
                                                           "\nNo space left on device"});
    EXPECT_EQ(orvane_test::ReadFileBytes(target), old);
}
