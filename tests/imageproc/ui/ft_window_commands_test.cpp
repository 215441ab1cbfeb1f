// The Fourier-transform window driven as a user drives it: its commands
// through the main menu bar while it is the active window, its right-click
// menu, mask clicks on the picture of an enlarged window, and its family
// links when the window it came from closes first.

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/cmdialog.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "tests/core/ui/context_menu_driver.h"
#include "tests/core/ui/menu_items.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/imageproc/ui/imageproc_program.h"

using orvane_test::Messages;

namespace {

struct Program {
    Program() : run({.services = ImageProcServices(service)})
    {
        run.Frame().resize(1000, 700);
        run.Frame().show();
        service.SetChooser([this](QWidget*, const std::string&) { return nextPath; });
    }
    // Imports an n x n lattice picture through the main menu; its window.
    CImpView* ImportLattice(int n)
    {
        const std::filesystem::path path = run.dir.path() / ("lattice" + std::to_string(n) + ".bmp");
        LatticePicture(n).Write(path);
        nextPath = path.string();
        if (!Choose(ID_IMPORT_IMAGE))
            return nullptr;
        return dynamic_cast<CImpView*>(run.View().importWindows.At(0));
    }
    bool Choose(int id) { return ChooseFromMenuBar(*run.Frame().menuBar(), id); }
    bool Enabled(int id) { return MenuItemEnabled(*run.Frame().menuBar(), id); }
    FtView* ActiveFt() { return dynamic_cast<FtView*>(run.Active()); }

    CImageProcService service;
    StartedProgram run;
    std::string nextPath;
};

QWidget* Frame(QWidget* w) { return w->parentWidget() ? w->parentWidget() : w; }

// A left click on `w` at `at` (press and release).
void Click(QWidget* w, QPoint at)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Closes a result window through its sub-window, as its close box does,
// and lets the deferred deletions run.
void CloseWindow(QWidget* w)
{
    Frame(w)->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

} // namespace

// The C/B and Mask dialogs of a transform open beside its window, whole on
// the screen, the second clear of the first's caption (it opened over it).
TEST(FtWindowCommands, ItsDialogsOpenBesideItAndClearOfEachOther)
{
    Program p;
    CImpView* imp = p.ImportLattice(64);
    ASSERT_NE(imp, nullptr);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    FtView* ft = p.ActiveFt();
    ASSERT_NE(ft, nullptr);
    ASSERT_TRUE(p.Choose(ID_PROCESS_PSC_B));
    ASSERT_TRUE(p.Choose(ID_PROCESS_MASK));
    QApplication::processEvents();
    const QRect window = ScreenFrameOf(Frame(ft));
    const QRect cb = ScreenFrameOf(ft->CbDialog()), mask = ScreenFrameOf(ft->MaskDialog());
    const QRect screen = ft->screen()->availableGeometry();
    for (const QRect& r : {cb, mask}) {
        EXPECT_TRUE(screen.contains(r)) << r.x() << "," << r.y();
        EXPECT_FALSE(r.intersects(window)) << r.x() << "," << r.y() << " over the transform's window";
    }
    const int caption = FrameMarginsOf(ft->CbDialog()).top();
    EXPECT_FALSE(mask.intersects(QRect(cb.topLeft(), QSize(cb.width(), caption))))
        << "Mask at " << mask.x() << "," << mask.y() << " over the caption of C/B at " << cb.x() << "," << cb.y();
}

// With a transform active, the main menu's Process and Import/Export items
// of the window are offered and run its own handlers; the correlations are
// offered only on real-space data, C/B and Mask only on transforms.
TEST(FtWindowCommands, TheMainMenuReachesTheActiveTransform)
{
    Program p;
    CImpView* imp = p.ImportLattice(64);
    ASSERT_NE(imp, nullptr);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    FtView* ft = p.ActiveFt();
    ASSERT_NE(ft, nullptr);
    ASSERT_EQ(ft->DataKind(), kFtImageTransform);

    struct Case {
        int id;
        bool onTransform, onRealImage;
    };
    const Case cases[] = {
        {ID_PROCESS_FT_IFT, true, true},   {ID_PROCESS_PSC_B, true, false}, {ID_PROCESS_MASK, true, false},
        {ID_PROCESS_A_CORRE, false, true}, {ID_PROCESS_X_CORRE, false, true}, {ID_EXPORT_BMP, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.Enabled(c.id), c.onTransform) << "transform, command " << c.id;

    ASSERT_TRUE(p.Choose(ID_PROCESS_PSC_B));
    EXPECT_TRUE(ft->CbDialog()->isVisible());
    EXPECT_EQ(ft->CbDialog()->Field(CBDialog::IDC_BRIGHTNESS)->text(), "450");
    ASSERT_TRUE(p.Choose(ID_PROCESS_MASK));
    EXPECT_TRUE(ft->MaskDialog()->isVisible());
    EXPECT_EQ(ft->maskMode, 1);

    std::string proposed;
    const std::filesystem::path target = p.run.dir.path() / "spectrum.BMP";
    ft->SetBmpChooser([&](QWidget*, const std::string& name) {
        proposed = name;
        return target.string();
    });
    p.run.app.ActivateView(ft);
    ASSERT_TRUE(p.Choose(ID_EXPORT_BMP));
    EXPECT_EQ(proposed, "FT-lattice64");
    CDIB written;
    ASSERT_TRUE(written.Read(target));
    EXPECT_EQ(written.ToBmpBytes(), ft->Picture().ToBmpBytes());

    // FT/IFT from the menu: the real-space child becomes the active window.
    p.run.app.ActivateView(ft);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    FtView* back = p.ActiveFt();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back, ft->FtChild());
    EXPECT_EQ(back->DataKind(), kFtRealImage);
    for (const Case& c : cases)
        EXPECT_EQ(p.Enabled(c.id), c.onRealImage) << "real image, command " << c.id;
    ASSERT_TRUE(p.Choose(ID_PROCESS_A_CORRE));
    ASSERT_NE(back->AutoCorrelationChild(), nullptr);
    EXPECT_EQ(p.ActiveFt(), back->AutoCorrelationChild());
    EXPECT_TRUE(Messages().Texts().empty());
}

// Closing the window a transform was made from, first: the child keeps
// working with no link to it; Align in it then does nothing. Run under the
// address sanitizer this also shows that nothing reads the closed window.
TEST(FtWindowCommands, ClosingTheParentFirstClearsTheChildsLinks)
{
    Program p;
    ASSERT_NE(p.ImportLattice(64), nullptr);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    QPointer<FtView> ft = p.ActiveFt();
    ASSERT_TRUE(ft);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    QPointer<FtView> back = ft->FtChild();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Source(), static_cast<CView*>(ft.data()));
    // A mask child of the transform too.
    p.run.app.ActivateView(ft);
    ASSERT_TRUE(p.Choose(ID_PROCESS_MASK));
    CMDialog* md = ft->MaskDialog();
    md->Control(CMDialog::IDC_PAIR)->click();
    Click(ft, QPoint(32 + 16, 31 - 16));
    md->Button(CMDialog::IDC_APPLY)->click();
    QPointer<FtView> masked = ft->MaskChild();
    ASSERT_TRUE(masked);

    CloseWindow(ft);
    ASSERT_FALSE(ft);
    for (FtView* child : {back.data(), masked.data()}) {
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->Source(), nullptr);
        EXPECT_EQ(child->ParentFt(), nullptr);
        EXPECT_EQ(child->MaskSource(), nullptr);
        const QPoint before = Frame(child)->pos();
        const ContextMenuChoice align = ChooseFromContextMenu(*child, QPoint(20, 20), {"Align"});
        EXPECT_TRUE(align.found);
        EXPECT_EQ(Frame(child)->pos(), before);
    }
    // The children still work: FT/IFT of the real image from its menu.
    p.run.app.ActivateView(back);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    EXPECT_NE(back->FtChild(), nullptr);

    // The other order: a child that closes first leaves its parent's links empty.
    FtView* again = back->FtChild();
    QPointer<FtView> grandChild = again->OnFtIft();
    ASSERT_TRUE(grandChild);
    CloseWindow(grandChild);
    EXPECT_EQ(again->FtChild(), nullptr);
    const QPoint before = Frame(again)->pos();
    EXPECT_TRUE(ChooseFromContextMenu(*again, QPoint(5, 5), {"Align"}).found);
    EXPECT_EQ(Frame(back)->pos(), before + QPoint(10, 10));
}

// On a maximised transform window the picture keeps its size at the client
// origin; a Single mask clicked 40 pixels right of the zero frequency has
// radius 40, is drawn there and passes what lies within 40 of it.
TEST(FtWindowCommands, MasksStayInThePicturesPixelsOnAMaximisedWindow)
{
    Program p;
    ASSERT_NE(p.ImportLattice(256), nullptr);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    FtView* ft = p.ActiveFt();
    ASSERT_NE(ft, nullptr);
    auto* sub = qobject_cast<QMdiSubWindow*>(ft->parentWidget());
    ASSERT_NE(sub, nullptr);
    sub->showMaximized();
    QApplication::processEvents();
    ASSERT_GT(ft->width(), 400);
    ASSERT_GT(ft->height(), 300);

    ASSERT_TRUE(p.Choose(ID_PROCESS_MASK));
    CMDialog* md = ft->MaskDialog();
    md->Control(CMDialog::IDC_SINGLE)->click();
    Click(ft, QPoint(128 + 40, 128));
    ASSERT_EQ(ft->masks.Count(), 1);
    EXPECT_EQ(ft->masks.masks[0].radius, 40);
    EXPECT_EQ(ft->masks.masks[0].cx, 128);
    EXPECT_EQ(ft->masks.masks[0].cy, 128);
    EXPECT_EQ(md->Field(CMDialog::IDC_SIZE)->text(), "40");
    // A click beside the picture makes no mask.
    Click(ft, QPoint(ft->width() - 3, 128));
    EXPECT_EQ(ft->masks.Count(), 1);
    ShotIfAsked(p.run.View().viewport(), "mask_on_maximised_window");

    // Drawn about the picture's centre: green on row 128 at x = 168, none
    // beyond the circle.
    const QImage shown = ft->grab().toImage();
    auto green = [&](int x, int y) { return shown.pixelColor(x, y) == QColor(0, 255, 0); };
    bool onCircle = false;
    for (int x = 166; x <= 170; ++x)
        onCircle = onCircle || green(x, 128);
    EXPECT_TRUE(onCircle);
    for (int x = 175; x < shown.width(); ++x)
        ASSERT_FALSE(green(x, 128)) << x;

    md->Button(CMDialog::IDC_APPLY)->click();
    EXPECT_TRUE(Messages().Texts().empty());
    FtView* masked = ft->MaskChild();
    ASSERT_NE(masked, nullptr);
    // The masked window opens with its frame, not maximised like the window
    // it came from, whole in the view; not at (100, 100), which holds the
    // imported picture, and clear of the Mask panel in front.
    EXPECT_FALSE(Frame(masked)->isMaximized());
    EXPECT_TRUE(p.run.View().viewport()->rect().contains(Frame(masked)->geometry()));
    EXPECT_NE(Frame(masked)->pos(), QPoint(100, 100));
    const QRect maskPanel(p.run.View().viewport()->mapFromGlobal(md->frameGeometry().topLeft()),
                          md->frameGeometry().size());
    EXPECT_FALSE(Frame(masked)->geometry().intersects(maskPanel));
    EXPECT_EQ(masked->size(), QSize(256, 256));
    // Frequencies (kx, 0) are column kx of row 0; the applied centre is one
    // row above the drawn one: within radius 40 of (0, 1) passes.
    const int n = 256;
    for (int kx : {0, 5, 30, 39}) {
        const std::size_t e = static_cast<std::size_t>(kx);
        EXPECT_EQ(masked->data.re[e], ft->data.re[e]) << kx;
        EXPECT_EQ(masked->data.im[e], ft->data.im[e]) << kx;
    }
    for (int kx : {41, 60, 100}) {
        const std::size_t e = static_cast<std::size_t>(kx);
        EXPECT_NE(ft->data.re[e], 0.0) << kx;
        EXPECT_EQ(masked->data.re[e], 0.0) << kx;
        EXPECT_EQ(masked->data.re[static_cast<std::size_t>(n - kx)], 0.0) << kx;
    }
}

// A low-pass on a 1024 x 1024 spectrum: a Single mask of radius 300 is an
// ordinary size there; the dialog takes it, the next click and Apply work.
TEST(FtWindowCommands, ASingleMaskMayReachHalfTheSpectrumsSide)
{
    Program p;
    ASSERT_NE(p.ImportLattice(1024), nullptr);
    ASSERT_TRUE(p.Choose(ID_PROCESS_FT_IFT));
    FtView* ft = p.ActiveFt();
    ASSERT_NE(ft, nullptr);
    ASSERT_TRUE(p.Choose(ID_PROCESS_MASK));
    CMDialog* md = ft->MaskDialog();
    md->Control(CMDialog::IDC_SINGLE)->click();
    Click(ft, QPoint(512 + 300, 512));
    ASSERT_EQ(ft->masks.Count(), 1);
    EXPECT_EQ(ft->masks.masks[0].radius, 300);
    EXPECT_EQ(md->Field(CMDialog::IDC_SIZE)->text(), "300");
    Click(ft, QPoint(512, 512 + 512 - 1));
    ASSERT_EQ(ft->masks.Count(), 2);
    EXPECT_EQ(ft->masks.masks[1].radius, 511);
    md->Button(CMDialog::IDC_APPLY)->click();
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_NE(ft->MaskChild(), nullptr);
    // Typed in Edit mode, the whole side is refused with the range message
    // only beyond half the diagonal.
    md->Control(CMDialog::IDC_EDIT)->click();
    md->Field(CMDialog::IDC_SIZE)->setText("512");
    md->OnOK();
    EXPECT_EQ(ft->masks.Current()->radius, 512);
    EXPECT_TRUE(Messages().Texts().empty());
    md->Field(CMDialog::IDC_SIZE)->setText("800");
    md->OnOK();
    EXPECT_EQ(ft->masks.Current()->radius, 512);
    EXPECT_EQ(Messages().Texts().size(), 1u);
}
