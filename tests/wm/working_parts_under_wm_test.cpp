// The windows a user works in, under a real window manager at the
// harness's screen size: a panel opens off the run buttons of the other
// panels and off the picture it works on, the windows already on the
// screen stay where the user saw them, and each new picture shows.
#include <QAbstractButton>
#include <QImage>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRegion>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/imageproc/ui/impview.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "tests/wm/program_steps.h"
#include "tests/wm/whole_program_wm.h"

using namespace whole_program_wm;

namespace {

// A small cluster: two carbon atoms in a 40 x 30 x 20 box.
std::string ClusterFile(WholeProgram& p)
{
    const std::filesystem::path to = p.Folder() / "two_carbons.txt";
    std::ofstream(to, std::ios::binary) << "6\r\np1\r\n1\r\na=40.00000\r\nb=30.00000\r\nc=20.00000\r\n"
                                           "alp=90.00\r\nbeta=90.00\r\ngam=90.00\r\n"
                                           "NO of atomic sites: 2\r\nElement: C\r\nSite ocp.: 1.00\r\n"
                                           "Dby fctr.: 0.3000\r\nAtomic coordinate( x  y  z)\r\n"
                                           "0.50000   0.50000   0.50000\r\n0.53000   0.50000   0.50000\r\n"
                                           "Cluster\r\nunit X (in A) = 40.0000\r\nunit Y (in A) = 30.0000\r\n";
    return to.string();
}

// Where a window is on the screen as the X server has it (a result
// window: its sub-window in the main window).
QRect FrameOnScreen(WholeProgram& p, const QWidget* w)
{
    for (const wm::ShownWindow& s : wm::ShownWindows(p.Windows()))
        if (s.widget == w || (s.subWindow && s.widget && s.widget->isAncestorOf(w)))
            return s.frame;
    return QRect();
}

// Whether `front` is in front of `back` on the screen.
bool InFront(WholeProgram& p, const QWidget* front, const QWidget* back)
{
    int f = -1, b = -1, i = 0;
    for (const wm::ShownWindow& s : wm::ShownWindows(p.Windows())) {
        if (s.widget == front || (s.subWindow && s.widget && s.widget->isAncestorOf(front)))
            f = i;
        if (s.widget == back || (s.subWindow && s.widget && s.widget->isAncestorOf(back)))
            b = i;
        ++i;
    }
    return f > b && b >= 0;
}

// The caption and the run buttons of a window of its own, on the screen.
std::vector<QRect> CaptionAndRunButtons(WholeProgram& p, QWidget* w)
{
    std::vector<QRect> parts = WholeProgram::RunButtonsOf(w);
    for (const wm::ShownWindow& s : wm::ShownWindows(p.Windows()))
        if (s.widget == w)
            parts.push_back(s.caption);
    return parts;
}

// What of `parts` the frame `front` comes over, one line each.
std::string Covered(const QRect& front, const std::vector<QRect>& parts)
{
    std::string out;
    for (const QRect& r : parts)
        if (front.intersects(r))
            out += "  over " + wm::At(r) + "\n";
    return out;
}

// The Ronchigram's aperture label as drawn: where the picture drawn with
// the aperture shown ("Ap Show in Ronchi" on) turned white against the
// picture drawn without it. Its bounding box in the window's own
// coordinates (empty: no label drawn).
QRect RonchiLabel(WholeProgram& p)
{
    QWidget* ronchi = p.View().beamView ? p.View().beamView->RonchiWindow() : nullptr;
    QWidget* beam = ShownWindowTitled("Beam radius calc");
    if (!ronchi || !beam)
        return QRect();
    const QImage with = ronchi->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QAbstractButton* show = ButtonOf(beam, "Ap Show in Ronchi");
    if (!show)
        return QRect();
    ClickOn(show, show->rect().center());
    wm::WaitUntil([&] { return !show->isChecked(); });
    const QImage without = ronchi->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ClickOn(show, show->rect().center());
    wm::WaitUntil([&] { return show->isChecked(); });
    QRect label;
    for (int y = 0; y < with.height() && y < without.height(); ++y)
        for (int x = 0; x < with.width() && x < without.width(); ++x)
            if (with.pixel(x, y) == qRgb(255, 255, 255) && without.pixel(x, y) != with.pixel(x, y))
                label |= QRect(x, y, 1, 1);
    return label;
}

// The label whole: drawn, and ending inside the window at both sides.
void ExpectRonchiLabelWhole(WholeProgram& p)
{
    QWidget* ronchi = p.View().beamView ? p.View().beamView->RonchiWindow() : nullptr;
    ASSERT_NE(ronchi, nullptr);
    const QRect label = RonchiLabel(p);
    EXPECT_FALSE(label.isEmpty()) << "no aperture label on the Ronchigram";
    EXPECT_GT(label.left(), 0) << "the label " << wm::At(label) << " cut at the left of the Ronchigram "
                               << ronchi->width() << "x" << ronchi->height();
    EXPECT_LT(label.right(), ronchi->width() - 1) << "the label " << wm::At(label) << " cut at the right of the Ronchigram "
                                                  << ronchi->width() << "x" << ronchi->height();
}

}  // namespace

// After a crystal image, a cluster image and an imported picture with its
// transform, Open STEM & CBD: Beam radius calc opens off the STEM panel's
// caption and run buttons, the Ronchigram shows its label whole; Open STEM
// and Img.Cntrl bring the panels shown already forward where they are; the
// transform's mask dialog then opens off the transform.
TEST(WorkingPartsUnderWm, OpenStemAndCbdAmongResults)
{
    WholeProgram p;
    p.seenWindowsStay = true;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    p.Step("Menus panel: Calc TEM Image", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() == 1 && p.Results<CImgView>().back()->Panel(); },
                 "the run's image and its Image Control");
    });
    const std::string cluster = ClusterFile(p);
    p.Step("File > Open Crystal file... two_carbons.txt", [&] {
        p.answers.ExpectFile(cluster);
        p.Menu(ID_FILE_OPEN);
        p.Expect([&] { return p.App().clusterFlag == 1; }, "the cluster read");
    });
    p.Step("Calc > Cluster Image Calc, Calc", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.answers.ExpectClick("Cluster MSS calculation", "Calc");
        p.Menu(ID_CALC_CLUSTER_IMAGE);
        p.Expect([&] { return p.Results<CImgView>().size() > before; }, "the cluster's image");
    });
    const std::string image = CosineBmp(p, "picture.bmp", 512, 512, 8);
    ImportWithItsTransform(p, image);
    p.Step("Menus panel: Open STEM & CBD", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_OPEN_STEM_CBD);
        p.Expect([&] { return ShownWindowTitled("STEM") && ShownWindowTitled("Beam radius calc"); },
                 "the STEM panel and Beam radius calc");
        ASSERT_TRUE(wm::WaitSettled(p.Windows()));
        QWidget* stem = ShownWindowTitled("STEM");
        QWidget* beam = ShownWindowTitled("Beam radius calc");
        if (InFront(p, beam, stem)) {
            EXPECT_EQ(Covered(FrameOnScreen(p, beam), CaptionAndRunButtons(p, stem)), "")
                << "Beam radius calc over the STEM panel's caption or run buttons\n"
                << wm::Layout(p.Windows());
        }
    });
    wm::SaveScreen("stem-among-results");
    p.Step("the Ronchigram's aperture label", [&] { ExpectRonchiLabelWhole(p); });
    // The panels shown already come forward where the user has them.
    p.Step("Beam radius calc: Open STEM", [&] { p.Click(ShownWindowTitled("Beam radius calc"), "Open STEM"); });
    p.Step("the crystal image: Condition > Img.Cntrl", [&] {
        p.Activate(p.Results<CImgView>().front());
        p.Menu(ID_CONDITION_IMG_CNTRL);
        p.Expect([&] { return InFront(p, p.Results<CImgView>().front()->Panel(), ShownWindowTitled("STEM")); },
                 "the image's Image Control in front of the STEM panel");
    });
    p.Step("the transform: Process > Mask", [&] {
        p.Activate(p.Results<FtView>().front());
        p.Menu(ID_PROCESS_MASK);
        p.Expect([&] { return ShownWindowTitled("Mask") != nullptr; }, "the mask dialog");
    });
    wm::SaveScreen("mask-among-results");
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// The 3-D view and its New Cluster dialog: the view stays where it opened,
// New Cluster's image shows; Open STEM & CBD keeps off New Cluster's STEM
// buttons (the only ones that run then); New Cluster's STEM run opens its
// window off the simulator's and the Ronchigram's captions and close boxes.
TEST(WorkingPartsUnderWm, NewClusterWithTheStemPanels)
{
    WholeProgram p;
    p.seenWindowsStay = true;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    NewClusterFromTheMenusPanel(p);
    wm::SaveScreen("new-cluster");
    p.Step("New Cluster: TEM Imaging, Calc", [&] {
        const std::size_t before = p.Results<CImgView>().size();
        p.answers.ExpectClick("Cluster MSS calculation", "Calc");
        p.Click(ShownWindowTitled("New Cluster X Y Z"), "TEM Imaging");
        p.Expect([&] { return p.Results<CImgView>().size() > before; }, "the cluster's image");
    });
    wm::SaveScreen("new-cluster-image");
    p.Step("Menus panel: Open STEM & CBD", [&] {
        p.MenusButton(CExtrMnuDlg::IDC_OPEN_STEM_CBD);
        p.Expect([&] { return ShownWindowTitled("STEM") && ShownWindowTitled("Beam radius calc"); },
                 "the STEM panel and Beam radius calc");
        ASSERT_TRUE(wm::WaitSettled(p.Windows()));
        QWidget* cluster = ShownWindowTitled("New Cluster X Y Z");
        QWidget* beam = ShownWindowTitled("Beam radius calc");
        if (InFront(p, beam, cluster)) {
            EXPECT_EQ(Covered(FrameOnScreen(p, beam), WholeProgram::RunButtonsOf(cluster)), "")
                << "Beam radius calc over New Cluster's run buttons\n"
                << wm::Layout(p.Windows());
        }
    });
    wm::SaveScreen("new-cluster-stem-cbd");
    p.Step("the Ronchigram's aperture label", [&] { ExpectRonchiLabelWhole(p); });
    p.Step("New Cluster: STEM", [&] {
        const std::size_t before = p.Results<CDiffView>().size();
        p.Click(ShownWindowTitled("New Cluster X Y Z"), "STEM");
        p.Expect([&] { return p.Results<CDiffView>().size() > before; }, "the STEM run's window");
        ASSERT_TRUE(wm::WaitSettled(p.Windows()));
        const QRect run = FrameOnScreen(p, p.Results<CDiffView>().back());
        const std::vector<wm::ShownWindow> shown = wm::ShownWindows(p.Windows());
        for (const wm::ShownWindow& s : shown)
            if (s.title == "Electron Beam simulator" || s.title == "Ronchi") {
                // What the user sees of them: the windows of their own are
                // in front of every result window.
                QRegion caption(s.caption), closeBox(s.closeBox);
                for (const wm::ShownWindow& o : shown)
                    if (!o.subWindow && o.widget != &p.Frame()) {
                        caption -= o.frame;
                        closeBox -= o.frame;
                    }
                EXPECT_FALSE(caption.intersects(run) || closeBox.intersects(run))
                    << "the STEM run's window over the caption or close box of \"" << s.title << "\"\n"
                    << wm::Layout(p.Windows());
            }
    });
    wm::SaveScreen("new-cluster-stem-run");
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// An imported picture's transform and its mask dialog: the dialog opens
// off the transform.
TEST(WorkingPartsUnderWm, TheMaskDialogBesideItsTransform)
{
    WholeProgram p;
    p.seenWindowsStay = true;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    const std::string image = CosineBmp(p, "picture.bmp", 512, 512, 8);
    ImportWithItsTransform(p, image);
    p.Step("the transform: Process > Mask", [&] {
        p.Activate(p.Results<FtView>().front());
        p.Menu(ID_PROCESS_MASK);
        p.Expect([&] { return ShownWindowTitled("Mask") != nullptr; }, "the mask dialog");
        ASSERT_TRUE(wm::WaitSettled(p.Windows()));
        QWidget* ft = p.Results<FtView>().front();
        const QRect picture(ft->mapToGlobal(QPoint(0, 0)), ft->size());
        EXPECT_FALSE(FrameOnScreen(p, ShownWindowTitled("Mask")).intersects(picture))
            << "the mask dialog over its transform\n"
            << wm::Layout(p.Windows());
    });
    wm::SaveScreen("mask");
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// A picture larger than the screen: its window opens with its caption's
// boxes in sight, off the Menus panel.
TEST(WorkingPartsUnderWm, ALargePictureKeepsItsCaptionBoxesInSight)
{
    WholeProgram p;
    p.seenWindowsStay = true;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    const std::string image = CosineBmp(p, "large.bmp", 4096, 4096, 8);
    p.Step("Import/Export > Import Image large.bmp", [&] {
        p.answers.ExpectFile(image);
        p.Menu(ID_IMPORT_IMAGE);
        p.Expect([&] { return p.Results<CImpView>().size() == 1; }, "the imported image");
        ASSERT_TRUE(wm::WaitSettled(p.Windows()));
        const QRect menus = FrameOnScreen(p, p.View().menuPanel.data());
        for (const wm::ShownWindow& s : wm::ShownWindows(p.Windows()))
            if (s.title == "large") {
                EXPECT_FALSE(s.caption.intersects(menus))
                    << "the picture's caption " << wm::At(s.caption) << " under the Menus panel\n"
                    << wm::Layout(p.Windows());
            }
    });
    wm::SaveScreen("large-import");
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}
