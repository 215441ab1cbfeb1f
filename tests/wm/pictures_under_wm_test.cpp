// What the user sees of the windows a command opens, under a real window
// manager at the harness's screen size: eight crystal image runs from the
// Menus panel leave every Image Control's caption and close box in sight
// (the panels cascade where no place keeps them all); a cluster image run
// from the New Cluster dialog opens its picture where the other windows
// hide the least of it. The windows are read from the X server
// (wm_invariants.h); the place that hides the least is the test's own
// search (MostInSight, wm_free_place.h).
#include <QMdiSubWindow>
#include <QRegion>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "tests/wm/program_steps.h"
#include "tests/wm/whole_program_wm.h"

using namespace whole_program_wm;

namespace {

// What of `part` of the window at `i` (bottom first) the windows in front
// leave in sight.
QRegion LeftInSight(const std::vector<wm::ShownWindow>& windows, std::size_t i, const QRect& part)
{
    QRegion left(part);
    for (std::size_t k = i + 1; k < windows.size(); ++k)
        left -= windows[k].frame;
    return left;
}

// Every Image Control's caption and close box, each wholly in sight; the
// ones that are not, one line each ("" when all are).
std::string PanelsNotInSight(WholeProgram& p)
{
    const std::vector<wm::ShownWindow> windows = wm::ShownWindows(p.Windows());
    std::string out;
    for (CImgView* image : p.Results<CImgView>()) {
        const QWidget* panel = image->Panel();
        if (!panel || !panel->isVisible())
            continue;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (windows[i].widget != panel)
                continue;
            const wm::ShownWindow& s = windows[i];
            for (const auto& [part, what] : {std::make_pair(s.caption, "caption"), std::make_pair(s.closeBox, "close box")})
                if (LeftInSight(windows, i, part) != QRegion(part))
                    out += "\"" + s.title + "\" at " + wm::At(s.frame) + ": its " + what + " " + wm::At(part) +
                           " not whole in sight\n";
        }
    }
    return out;
}

}  // namespace

// Eight runs of Calc TEM Image from the Menus panel: after each, every
// Image Control shows its whole caption (its title) and its whole close
// box, whichever run it belongs to.
TEST(PicturesUnderWm, EightCrystalImageRunsLeaveEveryPanelsTitleAndCloseBoxInSight)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    for (std::size_t run = 1; run <= 8; ++run)
        p.Step("Menus panel: Calc TEM Image, run " + std::to_string(run), [&] {
            p.MenusButton(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
            p.Expect([&] {
                const std::vector<CImgView*> images = p.Results<CImgView>();
                return images.size() == run && images.back()->Panel() && images.back()->Panel()->isVisible();
            }, "the run's image and its Image Control");
            ASSERT_TRUE(wm::WaitSettled(p.Windows()));
            EXPECT_EQ(PanelsNotInSight(p), "") << wm::ScreenName() << " after run " << run << "\n"
                                               << wm::Layout(p.Windows());
        });
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}

// Display Crystal Model, the 3-D view's Cluster: Save or Imaging, New
// Cluster's TEM Imaging: the cluster's image opens where the windows of
// their own (the 3-D view, New Cluster, the Menus panel, its Image
// Control) hide the least of its picture: as much of it in sight as the
// test's own search finds anywhere in the main window's area where its
// caption and close box are in sight (up to three quarters, a grid step's
// worth less at most).
TEST(PicturesUnderWm, ANewClusterImageOpensWhereItsPictureIsHiddenTheLeast)
{
    WholeProgram p;
    ASSERT_NO_FATAL_FAILURE(StartWithSilicon(p));
    NewClusterFromTheMenusPanel(p);
    p.Step("New Cluster: TEM Imaging, Calc", [&] {
        p.answers.ExpectClick("Cluster MSS calculation", "Calc");
        p.Click(ShownWindowTitled("New Cluster X Y Z"), "TEM Imaging");
        p.Expect([&] { return !p.Results<CImgView>().empty() && p.Results<CImgView>().back()->Panel(); },
                 "the cluster's image and its Image Control");
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(wm::WaitSettled(p.Windows()));
    const std::vector<wm::ShownWindow> windows = wm::ShownWindows(p.Windows());
    const QWidget* sub = p.Results<CImgView>().back()->parentWidget();
    std::size_t at = windows.size();
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].widget == sub)
            at = i;
    ASSERT_LT(at, windows.size()) << wm::Layout(p.Windows());
    const std::vector<wm::PlainWindow> plain = wm::AsPlain(p.Windows(), windows);
    const double share = wm::ShareInSight(plain, at);
    const auto [best, most] = wm::MostInSight(plain, at);
    ASSERT_TRUE(best.has_value());
    EXPECT_GE(share, std::min(0.75, most) - 0.02)
        << "the image at " << wm::At(windows[at].frame) << " shows " << share * 100 << " % of its picture; at "
        << best->x() << "," << best->y() << " it would show " << most * 100 << " %\n"
        << wm::Layout(p.Windows());
    EXPECT_TRUE(p.answers.Unused().empty()) << p.answers.Unused().front();
}
