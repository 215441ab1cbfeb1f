// Image Control and the CTF panel under a real window manager (Xvfb with
// openbox, at the harness's screen size): framed where they were placed,
// captions on the screen, no panel over another's close box or the Menus
// panel, and a click on an image's caption brings its own panel forward.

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
#include "wm_wait.h"

namespace wm = orvane::test::wm;

namespace {

std::string At(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

QRect CloseBox(const QRect& frame, int caption)
{
    return QRect(frame.right() + 1 - kCaptionButtonsWidth, frame.top(), kCaptionButtonsWidth, caption);
}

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
    const QRect screen(QPoint(0, 0), wm::Screen());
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
        EXPECT_TRUE(screen.contains(f)) << wm::ScreenName() << ": panel " << panels.size() << " at " << At(f);
        for (std::size_t older = 0; older < panels.size(); ++older)
            EXPECT_FALSE(f.intersects(CloseBox(panels[older], caption)))
                << wm::ScreenName() << ": panel " << panels.size() << " at " << At(f) << " over the close box of panel "
                << older << " at " << At(panels[older]);
        EXPECT_FALSE(f.intersects(menus)) << wm::ScreenName() << ": panel " << panels.size() << " over the Menus panel";
        for (QMdiSubWindow* sub : u.p.run.View().subWindowList())
            if (sub->isVisible() && !sub->isMinimized() && sub->widget() != menusPanel) {
                EXPECT_FALSE(f.intersects(CloseBox(ScreenFrameOf(sub), sub->contentsMargins().top())))
                    << wm::ScreenName() << ": panel " << panels.size() << " over the close box of "
                    << sub->windowTitle().toStdString() << " at " << At(ScreenFrameOf(sub)) << " view origin "
                    << At(QRect(u.p.run.View().viewport()->mapToGlobal(QPoint(0, 0)), QSize(1, 1)));
            }
        panels.push_back(f);
    }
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
    const QRect screen(QPoint(0, 0), wm::Screen());
    EXPECT_TRUE(screen.contains(f)) << wm::ScreenName() << ": the CTF panel at " << At(f);
    EXPECT_FALSE(f.intersects(imageControl)) << wm::ScreenName() << ": the CTF panel at " << At(f)
                                             << " over Image Control at " << At(imageControl);
    for (QMdiSubWindow* sub : u.p.run.View().subWindowList())
        if (sub->isVisible() && !sub->isMinimized() && sub != ctf->WindowFrame()) {
            EXPECT_FALSE(f.intersects(QRect(ScreenFrameOf(sub).topLeft(),
                                            QSize(sub->width(), sub->contentsMargins().top()))))
                << wm::ScreenName() << ": the CTF panel over the caption of " << sub->windowTitle().toStdString();
        }
}
