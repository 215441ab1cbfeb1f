// Image Control and the CTF panel under a real window manager (Xvfb with
// openbox, at the harness's screen size): framed where they were placed,
// keeping what must always hold of the windows (wm_invariants.h), and a
// click on an image's caption brings its own panel forward.

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "wm_invariants.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;
using wm::At;

namespace {

// The program maximised on the screen, framed by the window manager.
struct ProgramUnderWm {
    ProgramUnderWm() : p(wm::Screen().width(), wm::Screen().height(), 256)
    {
        p.run.Frame().showMaximized();
        framed = wm::WaitFramed(&p.run.Frame()) && wm::WaitUntil([this] {
            return p.run.Frame().isMaximized() && wm::FrameRect(&p.run.Frame()).width() == wm::Screen().width();
        });
    }
    // A panel framed, and at the place the program gave its frame (once
    // the window manager has carried out the last move).
    bool Settled(QWidget* panel)
    {
        return wm::WaitFramed(panel) &&
               wm::WaitUntil([panel] { return wm::FrameRect(panel) == ScreenFrameOf(panel); });
    }
    wm::ProgramWindows Windows()
    {
        wm::ProgramWindows w;
        w.mainWindow = &p.run.Frame();
        w.area = &p.run.View();
        w.menusPanel = p.run.View().menuPanel.data();
        w.placedFrame = [](QWidget* widget) { return ScreenFrameOf(widget); };
        return w;
    }
    std::vector<CImgView*> Images()
    {
        std::vector<CImgView*> images;
        for (QMdiSubWindow* s : p.run.View().subWindowList(QMdiArea::CreationOrder))
            if (auto* w = dynamic_cast<CImgView*>(s->widget()))
                images.push_back(w);
        return images;
    }
    CrystalRoadProgram p;
    bool framed = false;
};

// The boxes at the right end of a caption `caption` high.
QRect CaptionBoxes(const QRect& frame, int caption)
{
    return QRect(frame.right() + 1 - kCaptionButtonsWidth, frame.top(), kCaptionButtonsWidth, caption);
}

} // namespace

TEST(PanelsUnderWm, ThreeImageControlPanelsAreFramedWhereTheyWerePlacedAndLeaveCloseBoxesInSight)
{
    ProgramUnderWm u;
    ASSERT_TRUE(u.framed) << wm::ScreenName();
    // Three runs, one after the other as a user starts them: each once the
    // last one's image and panel are on the screen.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(u.p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
        ASSERT_TRUE(wm::WaitUntil([&] {
            const std::vector<CImgView*> made = u.Images();
            return made.size() == static_cast<std::size_t>(run + 1) && made.back()->Panel() &&
                   made.back()->Panel()->isVisible();
        })) << wm::ScreenName() << ": run " << run;
        ASSERT_TRUE(u.Settled(u.Images().back()->Panel())) << wm::ScreenName() << ": run " << run;
    }
    const std::vector<CImgView*> images = u.Images();
    ASSERT_EQ(images.size(), 3u);
    CExtrMnuDlg* menusPanel = u.p.run.View().menuPanel;
    ASSERT_NE(menusPanel, nullptr);
    const QRect menus = ScreenFrameOf(menusPanel);
    std::vector<QRect> panels;
    for (CImgView* img : images) {
        CDialogCnt* panel = img->Panel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(u.Settled(panel)) << wm::ScreenName() << ": panel " << panels.size();
        const QRect f = wm::FrameRect(panel);
        const int caption = wm::FrameExtents(wm::WindowOf(panel)).top();
        // Three panels find room clear of every caption's boxes and of the
        // whole Menus panel at either size.
        for (std::size_t older = 0; older < panels.size(); ++older)
            EXPECT_FALSE(f.intersects(CaptionBoxes(panels[older], caption)))
                << wm::ScreenName() << ": panel " << panels.size() << " at " << At(f) << " over the boxes of panel "
                << older << " at " << At(panels[older]);
        EXPECT_FALSE(f.intersects(menus)) << wm::ScreenName() << ": panel " << panels.size() << " at " << At(f)
                                          << " over the Menus panel at " << At(menus);
        for (QMdiSubWindow* sub : u.p.run.View().subWindowList())
            if (sub->isVisible() && !sub->isMinimized() && sub->widget() != menusPanel) {
                EXPECT_FALSE(f.intersects(CaptionBoxes(ScreenFrameOf(sub), sub->contentsMargins().top())))
                    << wm::ScreenName() << ": panel " << panels.size() << " at " << At(f) << " over the boxes of "
                    << sub->windowTitle().toStdString() << " at " << At(ScreenFrameOf(sub));
            }
        panels.push_back(f);
    }
    // Each panel whole on the screen, none over another's caption or close
    // box, a result window's or the Menus panel's buttons.
    EXPECT_EQ(wm::BrokenRules(u.Windows()), "") << wm::Layout(u.Windows());
    // The first panel beside its image, frame top on the image's frame top:
    // placed by its frame, not by its client area.
    const QRect firstImage = ScreenFrameOf(images[0]->parentWidget());
    EXPECT_EQ(panels[0].top(), firstImage.top()) << wm::ScreenName() << ": the first panel at " << At(panels[0])
                                                 << " beside its image at " << At(firstImage);
    // A real click on the first image's caption brings its panel in front of
    // the other two.
    QWidget* first = images[0]->parentWidget();
    wm::Click(first->mapToGlobal(QPoint(first->width() / 3, first->contentsMargins().top() / 2)));
    const std::uint32_t mine = wm::WindowOf(images[0]->Panel());
    EXPECT_TRUE(wm::WaitUntil([&] {
        return wm::StackIndex(mine) > wm::StackIndex(wm::WindowOf(images[1]->Panel())) &&
               wm::StackIndex(mine) > wm::StackIndex(wm::WindowOf(images[2]->Panel()));
    })) << wm::ScreenName() << ": the first image's panel not in front after a click on its caption";
}

TEST(PanelsUnderWm, TheCtfPanelIsFramedOnTheScreenClearOfImageControl)
{
    ProgramUnderWm u;
    ASSERT_TRUE(u.framed) << wm::ScreenName();
    CImgView* img = u.p.Road();
    ASSERT_NE(img, nullptr);
    ASSERT_NE(img->Panel(), nullptr);
    ASSERT_TRUE(u.Settled(img->Panel()));
    const QRect imageControl = wm::FrameRect(img->Panel());
    ASSERT_TRUE(u.p.run.Frame().Dispatch(ID_CALC_SHOW_CTF));
    auto* ctf = dynamic_cast<CCtfDisplay*>(u.p.run.View().GetCtfDisplay());
    ASSERT_NE(ctf, nullptr);
    ASSERT_NE(ctf->Panel(), nullptr);
    ASSERT_TRUE(u.Settled(ctf->Panel())) << wm::ScreenName();
    const QRect f = wm::FrameRect(ctf->Panel());
    EXPECT_FALSE(f.intersects(imageControl)) << wm::ScreenName() << ": the CTF panel at " << At(f)
                                             << " over Image Control at " << At(imageControl);
    EXPECT_EQ(wm::BrokenRules(u.Windows()), "") << wm::Layout(u.Windows());
}
